/*
 * Looks up the text of XML elements by path, ignoring letter case. XmlQueryAll parses the text
 * anew for each query, taking memory from a temporary pool made from one shared, reference-counted
 * caching pool. A single mutex guards that pool and its count and is held for a whole batch, so
 * batches run one after another.
 */
#include "discovery/Search/XmlQuery.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <pugixml.hpp>

using namespace netlib;

namespace {

std::mutex xmlPoolLock;
CachingPool* xmlCachingPool = nullptr;
std::uint16_t xmlPoolRefCount = 0;

// The first child element of `node` whose name equals `name`, letter case ignored.
pugi::xml_node FindChild(pugi::xml_node node, const char* name) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element && strcasecmp(child.name(), name) == 0) {
            return child;
        }
    }
    return {};
}

}  // namespace

int XmlPoolAcquire() {
    std::lock_guard<std::mutex> guard(xmlPoolLock);
    if (xmlPoolRefCount == 0) {
        if (CachingPoolCreate(kXmlCachingPoolCapacity, &xmlCachingPool) != kSuccess) {
            xmlCachingPool = nullptr;
        }
    }
    // Counted even when the creation failed, so that every acquire still pairs with one release.
    ++xmlPoolRefCount;
    return 0;
}

int XmlPoolRelease() {
    std::lock_guard<std::mutex> guard(xmlPoolLock);
    // Keeps a surplus release from wrapping the unsigned count from 0 to 65535.
    if (xmlPoolRefCount == 0) return 0;
    if (xmlPoolRefCount == 1) {
        if (xmlCachingPool != nullptr) CachingPoolDestroy(xmlCachingPool);
        xmlCachingPool = nullptr;
    }
    --xmlPoolRefCount;
    return 0;
}

std::uint16_t XmlPoolReferences() {
    std::lock_guard<std::mutex> guard(xmlPoolLock);
    return xmlPoolRefCount;
}

int XmlQueryPath(const char* text, std::size_t length, XmlQuery* query, Pool* pool) {
    if (query->depth < 0 || query->depth > kXmlQueryMaxDepth) return -1;
    // The parse works in place on a copy; the copy must outlive the document.
    char* copy = pool != nullptr ? static_cast<char*>(PoolAlloc(pool, length + 1))
                                 : new (std::nothrow) char[length + 1];
    if (copy == nullptr) return -2;
    if (length > 0) std::memcpy(copy, text, length);
    copy[length] = '\0';

    int result = 0;
    {
        // The inner scope destroys the document before the copy it points into is freed.
        pugi::xml_document document;
        const pugi::xml_parse_result parsed =
            document.load_buffer_inplace(copy, length, pugi::parse_default, pugi::encoding_utf8);
        pugi::xml_node node = document.document_element();
        if (parsed.status != pugi::status_ok || !node) {
            result = -2;
        } else {
            // The path starts below the root element, so depth 0 reads the root's own text.
            for (int i = 0; i < query->depth; ++i) {
                char name[kXmlQueryNameSize];
                // The stored name may fill its array without a terminator, so a terminated copy is
                // used.
                std::memcpy(name, query->names[i], sizeof name);
                name[sizeof name - 1] = '\0';
                // Only the first match on each level is followed; a later sibling of the same name
                // is not tried.
                node = FindChild(node, name);
                if (!node) {
                    std::printf("%s Not Found\n", name);
                    result = -1;
                    break;
                }
            }
            if (result == 0) {
                const char* value = node.child_value();
                // Longer text is cut, and no terminator is written, so the caller must pass
                // `value` zeroed.
                const std::size_t size = strnlen(value, kXmlQueryValueSize - 1);
                std::memcpy(query->value, value, size);
            }
        }
    }
    // Pool memory is given back when the caller releases the pool.
    if (pool == nullptr) delete[] copy;
    return result;
}

int XmlQueryAll(const char* text, std::size_t length, std::uint16_t count, XmlQuery* queries) {
    // Held throughout, so that the caching pool outlives the query pool made from it.
    std::lock_guard<std::mutex> guard(xmlPoolLock);
    Pool* pool = PoolCreate(xmlCachingPool, "XMLParser", kXmlQueryPoolSize, kXmlQueryPoolSize);
    // Single results are dropped: a query that fails leaves its `value` as it was. With a null
    // pool each query uses the heap instead.
    for (std::uint16_t i = 0; i < count; ++i) XmlQueryPath(text, length, &queries[i], pool);
    if (pool != nullptr) PoolRelease(pool);
    return 0;
}
