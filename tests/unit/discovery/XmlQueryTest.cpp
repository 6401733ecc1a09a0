/*
 * Checks the XML path query that reads device descriptions. A query holds a list of element names
 * below the root element and receives the text of the element they lead to. The result is 0 when
 * the path is found, -1 when it is not and -2 when the text does not parse. A missing name is also
 * printed to standard output, so the helper captures that along with the value. The last tests
 * cover running several queries at once and the shared pool's reference count.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "discovery/Search/XmlQuery.h"

namespace {

// Clears the whole query first, so an untouched value reads as an empty string. The names are
// copied without a length check: each must fit its field and the path must fit the array.
XmlQuery Query(std::initializer_list<const char*> path) {
    XmlQuery q;
    std::memset(&q, 0, sizeof q);
    for (const char* name : path) std::strcpy(q.names[q.depth++], name);
    return q;
}

struct QueryResult {
    int result;
    std::string value;
    std::string printed;
};

QueryResult RunQuery(const std::string& text, std::initializer_list<const char*> path) {
    XmlQuery q = Query(path);
    testing::internal::CaptureStdout();
    const int result = XmlQueryPath(text.data(), text.size(), &q, nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    // The last byte must be null even after a cut value, because the line below reads the value as
    // a C string.
    EXPECT_EQ(q.value[kXmlQueryValueSize - 1], '\0');
    return {result, q.value, printed};
}

// Built with traps: tags whose case differs from the queried names, an empty element, a device
// nested in the first one, and a second device. A query that wandered off the first device would
// find a modelNumber there.
constexpr char kDescription[] =
    "<?xml version=\"1.0\"?>\r\n"
    "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\r\n"
    "<specVersion><major>1</major></specVersion>\r\n"
    "<device>\r\n"
    "<FriendlyName>Front door</FriendlyName>\r\n"
    "<MODELNAME>N16</MODELNAME>\r\n"
    "<serialNumber></serialNumber>\r\n"
    "<deviceList><device><modelNumber>inner</modelNumber></device></deviceList>\r\n"
    "</device>\r\n"
    "<device><friendlyName>second</friendlyName><modelNumber>second</modelNumber></device>\r\n"
    "</root>\r\n";

TEST(XmlQueryTest, PathsFromTheRootElement) {
    struct Case {
        std::initializer_list<const char*> path;
        int result;
        const char* value;
        const char* printed;
    };
    const Case cases[] = {
        // names match without regard to case
        {{"device", "friendlyName"}, 0, "Front door", ""},
        {{"DEVICE", "modelname"}, 0, "N16", ""},
        // present but empty
        {{"device", "serialNumber"}, 0, "", ""},
        // only the first device is followed; embedded devices lie outside depth 2
        {{"device", "modelNumber"}, -1, "", "modelNumber Not Found\n"},
        {{"device", "deviceList", "device", "modelNumber"}, 0, "inner", ""},
        {{"specVersion", "minor"}, -1, "", "minor Not Found\n"},
        {{"nothing", "major"}, -1, "", "nothing Not Found\n"},
    };
    for (const Case& c : cases) {
        const QueryResult r = RunQuery(kDescription, c.path);
        // The message reads two names, so every path in the table needs at least two.
        EXPECT_EQ(r.result, c.result) << *c.path.begin() << "/" << *(c.path.begin() + 1);
        EXPECT_EQ(r.value, c.value);
        // The printed name is the step at which the search stopped: nothing/major reports
        // "nothing", not "major".
        EXPECT_EQ(r.printed, c.printed);
    }
}

// A parse failure gives -2 and prints nothing, unlike a path that is not found. The fourth text
// fails because XML end tags must match in case, even though the queries ignore it.
TEST(XmlQueryTest, TextsThatDoNotParseLeaveTheValueAlone) {
    const std::string texts[] = {
        "",
        "not xml at all",
        "<root><device><friendlyName>cut",  // a partial tree is never read
        "<root><device><friendlyName>x</FriendlyName></device></root>",
        "<!-- only a comment -->",
    };
    for (const std::string& text : texts) {
        const QueryResult r = RunQuery(text, {"device", "friendlyName"});
        EXPECT_EQ(r.result, -2) << text;
        EXPECT_EQ(r.value, "") << text;
        EXPECT_EQ(r.printed, "") << text;
    }
}

TEST(XmlQueryTest, ParsesExactlyTheGivenLength) {
    const std::string text = "<r><device><a>x</a></device></r><<<garbage";
    XmlQuery q = Query({"device", "a"});
    // The length passed ends right after the root element. The garbage follows directly in memory,
    // so the parser has to stop at the length and cannot wait for a null.
    EXPECT_EQ(XmlQueryPath(text.data(), text.find("<<<"), &q, nullptr), 0);
    EXPECT_STREQ(q.value, "x");
    // The full text is not well-formed.
    XmlQuery whole = Query({"device", "a"});
    EXPECT_EQ(XmlQueryPath(text.data(), text.size(), &whole, nullptr), -2);
}

TEST(XmlQueryTest, ValueIsCutAt511Bytes) {
    const std::string longText(700, 'v');
    // 700 characters are cut to 511 and a null. The result is still 0, so the caller is not told
    // of the cut.
    const QueryResult r = RunQuery("<r><device><a>" + longText + "</a></device></r>", {"device", "a"});
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.value, std::string(511, 'v'));
}

TEST(XmlQueryTest, EscapesCdataBomAndDeclarations) {
    struct Case {
        std::string text;
        int result;
        const char* value;
    };
    const Case cases[] = {
        {"<r><device><a>Tom &amp; Jerry &lt;1&gt;</a></device></r>", 0, "Tom & Jerry <1>"},
        {"<r><device><a><![CDATA[<b>raw</b>]]></a></device></r>", 0, "<b>raw</b>"},
        {"\xEF\xBB\xBF<r><device><a>bom</a></device></r>", 0, "bom"},
        // declared entities are not expanded
        {"<!DOCTYPE r [<!ENTITY e \"expanded\">]><r><device><a>&e;</a></device></r>", 0, "&e;"},
        // bytes that are not UTF-8 pass through unchanged
        {"<r><device><a>\xff\xfe\xc3</a></device></r>", 0, "\xff\xfe\xc3"},
        // the root element's own name is not looked at
        {"<anything><device><a>1</a></device></anything>", 0, "1"},
    };
    for (const Case& c : cases) {
        const QueryResult r = RunQuery(c.text, {"device", "a"});
        EXPECT_EQ(r.result, c.result) << c.text;
        EXPECT_EQ(r.value, c.value) << c.text;
    }
}

TEST(XmlQueryTest, DeepNestingAndDepthLimits) {
    std::string deep;
    for (int i = 0; i < 20000; ++i) deep += "<device>";
    for (int i = 0; i < 20000; ++i) deep += "</device>";
    // The outermost device is the root, so the path's first name matches the second level, which
    // has no friendlyName: not found, but parsed through all 20000 levels.
    EXPECT_EQ(RunQuery(deep, {"device", "friendlyName"}).result, -1);
    // The 9 characters removed are the last end tag. The path device/device does exist in the
    // text, yet an incomplete document gives -2.
    EXPECT_EQ(RunQuery(deep.substr(0, deep.size() - 9), {"device", "device"}).result, -2);

    const std::string text = "<r>root text<device><a>x</a></device></r>";
    // An empty path stays on the root and returns its own text up to the first child.
    XmlQuery root = Query({});
    EXPECT_EQ(XmlQueryPath(text.data(), text.size(), &root, nullptr), 0);
    EXPECT_STREQ(root.value, "root text");
    XmlQuery tooDeep = Query({"a", "b", "c", "d", "e", "f", "g"});
    // Raised by hand, since the helper stores only the seven names given to it. A depth of 8 must
    // give -1.
    tooDeep.depth = 8;
    EXPECT_EQ(XmlQueryPath(text.data(), text.size(), &tooDeep, nullptr), -1);
}

TEST(XmlQueryTest, QueryAllRunsEveryQueryFromOnePool) {
    const std::string text = "<r><device><a>1</a><b>2</b></device></r>";
    XmlQuery queries[3] = {Query({"device", "a"}), Query({"device", "missing"}),
                           Query({"device", "b"})};
    testing::internal::CaptureStdout();
    ASSERT_EQ(XmlPoolAcquire(), 0);
    // The miss in the middle neither stops the third query nor changes the overall result. Callers
    // have to look at each value.
    EXPECT_EQ(XmlQueryAll(text.data(), text.size(), 3, queries), 0);
    EXPECT_EQ(XmlPoolRelease(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "missing Not Found\n");
    EXPECT_STREQ(queries[0].value, "1");
    EXPECT_STREQ(queries[1].value, "");
    EXPECT_STREQ(queries[2].value, "2");
}

TEST(XmlQueryTest, PoolReferenceCount) {
    // The count is shared by the whole process, so this also checks that the tests run before it
    // gave back what they acquired.
    ASSERT_EQ(XmlPoolReferences(), 0);
    EXPECT_EQ(XmlPoolAcquire(), 0);
    EXPECT_EQ(XmlPoolAcquire(), 0);
    EXPECT_EQ(XmlPoolReferences(), 2);
    EXPECT_EQ(XmlPoolRelease(), 0);
    EXPECT_EQ(XmlPoolReferences(), 1);
    EXPECT_EQ(XmlPoolRelease(), 0);
    EXPECT_EQ(XmlPoolReferences(), 0);
    EXPECT_EQ(XmlPoolRelease(), 0);  // nothing held: nothing happens
    EXPECT_EQ(XmlPoolReferences(), 0);
    // Queries work without a pool as well (the heap).
    XmlQuery q = Query({"device", "a"});
    const std::string text = "<r><device><a>1</a></device></r>";
    EXPECT_EQ(XmlQueryAll(text.data(), text.size(), 1, &q), 0);
    EXPECT_STREQ(q.value, "1");
}

}  // namespace
