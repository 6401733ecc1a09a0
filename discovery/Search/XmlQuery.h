#pragma once

// XML path query: parses an XML text and copies the text of one element, reached from the
// document's root element by a path of child element names, into a fixed buffer. Also owns the
// library's caching pool for query memory, kept alive by a reference count.

#include <cstddef>
#include <cstdint>

#include "netlib/pool.h"

constexpr int kXmlQueryMaxDepth = 7;
constexpr std::size_t kXmlQueryNameSize = 64;
constexpr std::size_t kXmlQueryValueSize = 512;  // 511 characters and room for a terminator
constexpr std::size_t kXmlCachingPoolCapacity = 10000;
constexpr std::size_t kXmlQueryPoolSize = 1000;

// One query, zeroed by the caller before use.
struct XmlQuery {
    std::int32_t depth;                               // names in the path (1 to 7)
    char names[kXmlQueryMaxDepth][kXmlQueryNameSize];  // NUL-terminated element names
    char value[kXmlQueryValueSize];                   // the element's text, at most 511 bytes
};

// 0; the first call creates the caching pool, every call counts up.
int XmlPoolAcquire();
// 0; the last reference destroys the caching pool; without a reference nothing happens.
int XmlPoolRelease();
// References held now.
std::uint16_t XmlPoolReferences();

// Parses `length` bytes of `text` (no terminator needed) and follows the query's path from the
// root element, each name matched against the children's names without regard to case (the
// first match is followed). 0: the element's text copied into the value (at most 511 bytes);
// -1: an element of the path is missing ("NAME Not Found" on standard output) or the depth is
// outside 0 to 7; -2: the text is not well-formed XML (nothing of a partial tree is used).
// Depth 0 reads the root element's own text. The pool holds the parse's copy of the text; null
// means the heap.
int XmlQueryPath(const char* text, std::size_t length, XmlQuery* query, netlib::Pool* pool);
// Runs every query of the list on the text, with one pool from the caching pool. 0.
int XmlQueryAll(const char* text, std::size_t length, std::uint16_t count, XmlQuery* queries);
