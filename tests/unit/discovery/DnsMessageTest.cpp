// The DNS message parser on well-formed and hostile messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "discovery/Search/DnsMessage.h"
#include "tests/unit/discovery/DnsWire.h"

using namespace netlib;
using dnswire::Builder;
using dnswire::Bytes;
using dnswire::TextOf;

namespace {

// Feeds hand-built DNS messages to ParseDnsMessage, DnsNameLength and DnsReadName and checks the
// status, the output pointers and the parsed fields. A dnswire::Builder lays out the bytes, Parse
// hands them over together with the fixture's pool, and the tests read the result before TearDown
// releases that pool. Several pointer targets and rdlengths are counted by hand from the layout,
// so a field inserted ahead of them means counting again. Tests that measure or exhaust memory
// create their own pools instead of using pool_.
class DnsParse : public ::testing::Test {
  protected:
    void SetUp() override {
        pool_ = PoolCreate(nullptr, "dns-test", 1000, 1000);
        ASSERT_NE(pool_, nullptr);
    }
    void TearDown() override { PoolRelease(pool_); }

    // Each call parses into the same pool_, so two messages of one test can be held side by side,
    // as the round trip test does.
    Status Parse(const Bytes& bytes, DnsMessage** out) {
        return ParseDnsMessage(pool_, bytes.data(), bytes.size(), out);
    }

    Pool* pool_ = nullptr;
};

// One answer whose owner name is the given bytes, then type A and a 4-byte address.
Bytes AnswerNamed(const Bytes& name) {
    Builder b;
    // The name starts at offset 12, right behind the header, so the name {0xC0, 12} points to
    // itself. After the name come 14 bytes: 10 of fixed fields and 4 of address.
    b.Header(0, 1, 0, 0).Raw(name).Fixed(kDnsTypeA, 1, 10, 4).Raw({10, 0, 0, 1});
    return b.Data();
}

// A TXT answer whose data holds "\x03cam\x00" and then `pointers` chained pointers, each to
// the one before; then an A answer named by the last pointer of the chain.
Bytes PointerChain(int pointers) {
    Builder b;
    // The chain sits in TXT data, which is not read as a name, until the second answer points into
    // it. The rdlength must cover "cam" (5 bytes) and 2 bytes for each pointer, 23 for nine
    // pointers, or the second answer would be looked for in the wrong place.
    b.Header(0, 2, 0, 0)
        .Name("")
        .Fixed(kDnsTypeTxt, 1, 10, static_cast<std::uint16_t>(5 + 2 * pointers));
    // Header (12), root name (1) and fixed fields (10) put the data at offset 23. "cam" takes 23
    // to 27, so the first pointer lies at 28 and leads to 23, the second lies at 30 and leads to
    // 28.
    std::uint16_t target = b.Offset();
    b.Name("cam");
    for (int i = 0; i < pointers; ++i) {
        const std::uint16_t here = b.Offset();
        b.Pointer(target);
        target = here;
    }
    // The owner name is itself one more pointer: PointerChain(9) takes ten pointers to resolve,
    // PointerChain(10) eleven.
    b.Pointer(target).Fixed(kDnsTypeA, 1, 10, 4).Raw({10, 0, 0, 2});
    return b.Data();
}

// One malformed message and the status it must give; `what` names the case when an expectation
// fails.
struct HostileCase {
    const char* what;
    Bytes bytes;
    Status expected;
};

}  // namespace

TEST_F(DnsParse, ArgumentsAndHeader) {
    DnsMessage* message = nullptr;
    const std::uint8_t byte = 0;
    // One byte is too short for a header as well, so these calls also show that arguments are
    // checked before the size.
    EXPECT_EQ(ParseDnsMessage(nullptr, &byte, 1, &message), kInvalidArgument);
    // The length would be enough for a header, which leaves the null data as the only fault.
    EXPECT_EQ(ParseDnsMessage(pool_, nullptr, 12, &message), kInvalidArgument);
    EXPECT_EQ(ParseDnsMessage(pool_, &byte, 0, &message), kInvalidArgument);
    EXPECT_EQ(ParseDnsMessage(pool_, &byte, 1, nullptr), kInvalidArgument);
    EXPECT_EQ(message, nullptr);

    // The header is exactly 12 bytes. Without its last byte it is refused; whole and with all
    // counts at 0 it is a valid message whose four sections are null.
    const Bytes header = Builder().Header(0, 0, 0, 0, 0x8400, 0x1234).Data();
    const Bytes eleven(header.begin(), header.end() - 1);
    EXPECT_EQ(Parse(eleven, &message), kDnsBadSize);
    EXPECT_EQ(message, nullptr);

    ASSERT_EQ(Parse(header, &message), kSuccess);
    EXPECT_EQ(message->header.id, 0x1234);
    EXPECT_EQ(message->header.flags, 0x8400);
    EXPECT_EQ(message->questions, nullptr);
    EXPECT_EQ(message->answers, nullptr);
    EXPECT_EQ(message->authority, nullptr);
    EXPECT_EQ(message->additional, nullptr);
}

TEST_F(DnsParse, HostileMessagesFail) {
    // Where a name is cut short, the filler labels keep at least 11 bytes behind the header, the
    // size of the smallest record (root name 1, fixed fields 10), so comparing the count with the
    // size is not enough to refuse the message. In the PTR and SRV cases with a long name all
    // bytes are present, but the name overruns its rdlength: "host.local" takes 12 bytes where 3
    // are announced.
    std::vector<HostileCase> cases = {
        {"an empty name region", Builder().Header(1, 0, 0, 0).Data(), kDnsBadSize},
        {"a self-pointer", AnswerNamed({0xC0, 12}), kDnsBadName},
        {"a two-pointer loop",
         Builder().Header(0, 1, 0, 0).Pointer(14).Pointer(12).Fixed(1, 1, 0, 4).U32(0).Data(),
         kDnsBadName},
        {"eleven chained pointers", PointerChain(10), kDnsBadName},
        {"a pointer to the end", AnswerNamed({0xC0, 12 + 2 + 10 + 4}), kDnsBadName},
        {"a pointer without its second byte",
         Builder().Header(0, 1, 0, 0).Label("abcdefghij").U8(0xC0).Data(), kDnsBadSize},
        {"a label past the end",
         Builder().Header(0, 1, 0, 0).Label("abcdefghij").U8(5).Text("ab").Data(), kDnsBadSize},
        {"a label with nothing after it", Builder().Header(0, 1, 0, 0).Label("abcdefghijkl").Data(),
         kDnsBadSize},
        {"label length 0x40 in a short message", AnswerNamed({0x40, 'a', 0}), kDnsBadName},
        {"label length 0x80 in a short message", AnswerNamed({0x80, 'a', 0}), kDnsBadName},
        {"a name with no end",
         Builder().Header(0, 1, 0, 0).Label("abcde").Label("fghij").Label("k").Data(), kDnsBadSize},
        {"fixed fields cut short",
         Builder().Header(0, 1, 0, 0).Name("abcdefgh").U16(1).U16(1).Data(), kDnsBadSize},
        {"question fields cut short", Builder().Header(1, 0, 0, 0).Name("a").U16(12).Data(),
         kDnsBadSize},
        {"rdata past the end",
         Builder().Header(0, 1, 0, 0).Name("a").Fixed(kDnsTypeTxt, 1, 0, 9).Text("abc").Data(),
         kDnsBadSize},
        {"A with rdlength 0", Builder().Header(0, 1, 0, 0).Record("a", kDnsTypeA, {}).Data(),
         kDnsBadSize},
        {"A with rdlength 3", Builder().Header(0, 1, 0, 0).Record("a", kDnsTypeA, {1, 2, 3}).Data(),
         kDnsBadSize},
        {"SRV with rdlength 6",
         Builder().Header(0, 1, 0, 0).Record("a", kDnsTypeSrv, {0, 0, 0, 0, 0, 80}).Data(),
         kDnsBadSize},
        {"a PTR name longer than its rdlength",
         Builder()
             .Header(0, 1, 0, 0)
             .Name("a")
             .Fixed(kDnsTypePtr, 1, 0, 3)
             .Name("host.local")
             .Data(),
         kDnsBadSize},
        {"an SRV target longer than its rdlength",
         Builder()
             .Header(0, 1, 0, 0)
             .Name("a")
             .Fixed(kDnsTypeSrv, 1, 0, 8)
             .Raw(dnswire::SrvData(0, 0, 80, "cam.local"))
             .Data(),
         kDnsBadSize},
        {"class 3", Builder().Header(0, 1, 0, 0).Record("a", kDnsTypeA, {1, 2, 3, 4}, 3).Data(),
         kDnsBadClass},
        {"class 255", Builder().Header(0, 1, 0, 0).Record("a", kDnsTypeA, {1, 2, 3, 4}, 255).Data(),
         kDnsBadClass},
        {"more records announced than present",
         Builder().Header(0, 1, 0, 2).Record("a", kDnsTypeA, {1, 2, 3, 4}).Data(), kDnsBadSize},
        {"a bad additional record after good ones",
         Builder()
             .Header(0, 1, 0, 1)
             .Record("a", kDnsTypeA, {1, 2, 3, 4})
             .Record("b", kDnsTypeA, {1, 2, 3, 4}, 4)
             .Data(),
         kDnsBadClass},
    };
    // The result starts as null for each case and must still be null afterwards, even when good
    // records came before the bad one.
    for (const HostileCase& c : cases) {
        DnsMessage* message = nullptr;
        EXPECT_EQ(Parse(c.bytes, &message), c.expected) << c.what;
        EXPECT_EQ(message, nullptr) << c.what;
    }
}

// Runs the length pass and the copying pass over the same broken names; both must stop with the
// same status. The expected codes differ by cause: in 3 bytes, a label of 5 exceeds the whole
// message and is a bad name, while a label of 2 fits but leaves no room for the next length byte
// and is a bad size.
TEST(DnsNameLength, EveryByteReadLiesInsideTheMessage) {
    struct NameCase {
        const char* what;
        Bytes bytes;
        Status expected;
    };
    const std::vector<NameCase> cases = {
        {"nothing", {}, kDnsBadSize},
        {"a pointer without its second byte", {0xC0}, kDnsBadSize},
        {"a pointer to itself", {0xC0, 0x00}, kDnsBadName},
        {"a pointer to the end", {0xC0, 0x02}, kDnsBadName},
        {"a label reaching the end", {0x02, 'a', 'b'}, kDnsBadSize},
        {"a label longer than the message", {0x05, 'a', 'b'}, kDnsBadName},
        {"a label with nothing after it", {0x03, 'a', 'b', 'c'}, kDnsBadSize},
        {"0x40 in a short message", {0x40, 'a', 0}, kDnsBadName},
        {"a name with no end", {0x01, 'a', 0x01, 'b'}, kDnsBadSize},
        {"a label then a pointer without its second byte", {0x01, 'a', 0xC0}, kDnsBadSize},
    };
    for (const NameCase& c : cases) {
        // The bytes are copied to a buffer of their exact size, so a read beyond shows in ASan.
        std::vector<std::uint8_t> exact(c.bytes);
        const std::uint8_t* start = exact.data();
        // 99 is a marker: a failed call must leave `encoded` as it was. `text` is not checked
        // after a failure.
        std::size_t encoded = 99, text = 99;
        EXPECT_EQ(DnsNameLength(0, start, start, start + exact.size(), &encoded, &text), c.expected)
            << c.what;
        EXPECT_EQ(encoded, 99u) << c.what;
        char buffer[16];
        DnsText out{buffer, 0};
        EXPECT_EQ(DnsReadName(0, start, start, start + exact.size(), &out, sizeof buffer),
                  c.expected)
            << c.what;
    }
}

// Announces 65535 entries in one section at a time while only one 17-byte record follows the
// header. Even the smallest question takes 5 bytes, so the count can be refused from the message
// size alone.
TEST_F(DnsParse, HugeCountsFailBeforeAllocating) {
    for (int section = 0; section < 4; ++section) {
        std::uint16_t counts[4] = {0, 0, 0, 0};
        counts[section] = 65535;
        Builder b;
        b.Header(counts[0], counts[1], counts[2], counts[3]).Record("a", kDnsTypeA, {1, 2, 3, 4});
        // A new pool for each section, so that the capacity measured below comes from this one
        // parse.
        Pool* pool = PoolCreate(nullptr, "counts", 1000, 1000);
        DnsMessage* message = nullptr;
        EXPECT_EQ(ParseDnsMessage(pool, b.Data().data(), b.Data().size(), &message), kDnsBadSize)
            << "section " << section;
        // Nothing near 65535 entries was allocated.
        EXPECT_LT(PoolCapacity(pool), 4000u) << "section " << section;
        PoolRelease(pool);
    }
}

TEST_F(DnsParse, PointerDepthLimit) {
    // Ten nested pointers are followed, the eleventh is not.
    DnsMessage* message = nullptr;
    // Nine pointers in the TXT data plus the owner name's own make ten. The name under test
    // belongs to answers[1]; answers[0] is the TXT record that carries the chain.
    ASSERT_EQ(Parse(PointerChain(9), &message), kSuccess);
    EXPECT_EQ(TextOf(message->answers[1].name), "cam");
    EXPECT_EQ(Parse(PointerChain(10), &message), kDnsBadName);
}

TEST_F(DnsParse, NamesAndPointers) {
    // A question of class 0x8001 (not tested), a label followed by a pointer to an earlier name,
    // a forward pointer, the root name.
    Builder b;
    b.Header(1, 3, 0, 0);
    // The question name begins at 12 with the 4 bytes of "cam", so "local" starts at 16, and
    // "axis" followed by a pointer there reads as "axis.local".
    const std::uint16_t local = static_cast<std::uint16_t>(b.Offset() + 4);
    b.Question("cam.local", kDnsTypePtr, 0x8001);
    b.Label("axis").Pointer(local).Fixed(kDnsTypeA, kDnsClassInFlush, 7, 4).Raw({10, 1, 2, 3});
    const std::uint16_t forwardAt = b.Offset();
    // The target is not known yet, so a pointer to 0 holds the place and is overwritten below.
    b.Pointer(0).Fixed(kDnsTypeA, 1, 7, 4).Raw({10, 1, 2, 4});
    b.Record("", kDnsTypeA, {10, 1, 2, 5});
    const std::uint16_t forwardTarget = b.Offset();
    // These bytes lie behind the last announced record. They are reached only through the pointer,
    // and the parse must accept them as trailing data.
    b.Name("later.local");
    Bytes bytes = b.Data();
    // Patches a copy, as Data() gives read-only access. The target is 79 (0x4F), so the two bytes
    // become 0xC0 0x4F: the pointer mark with the high bits of the offset, then its low byte.
    bytes[forwardAt] = static_cast<std::uint8_t>(0xC0 | (forwardTarget >> 8));
    bytes[forwardAt + 1] = static_cast<std::uint8_t>(forwardTarget);

    DnsMessage* message = nullptr;
    ASSERT_EQ(Parse(bytes, &message), kSuccess);
    EXPECT_EQ(TextOf(message->questions[0].name), "cam.local");
    EXPECT_EQ(message->questions[0].dnsClass, 0x8001);
    EXPECT_EQ(TextOf(message->answers[0].name), "axis.local");
    EXPECT_EQ(message->answers[0].dnsClass, kDnsClassInFlush);
    EXPECT_EQ(TextOf(message->answers[1].name), "later.local");
    EXPECT_EQ(TextOf(message->answers[2].name), "");
    EXPECT_EQ(message->answers[2].rdata.a[3], 5);

    std::size_t encoded = 0, text = 0;
    // The smallest complete name: one byte read, no text produced.
    const std::uint8_t root = 0;
    ASSERT_EQ(DnsNameLength(0, &root, &root, &root + 1, &encoded, &text), kSuccess);
    EXPECT_EQ(encoded, 1u);
    EXPECT_EQ(text, 0u);
}

// A first byte of 0x40 is above the 63 that the DNS standard allows for a label, yet it is taken
// as a plain length when the message is long enough. This one has 92 bytes (12 + 66 + 14), so the
// 64 characters fit; the short messages with 0x40 above are refused.
TEST_F(DnsParse, LongLabelLengthsCountAsLengths) {
    const std::string label(0x40, 'x');
    Bytes name = {0x40};
    name.insert(name.end(), label.begin(), label.end());
    name.push_back(0);
    DnsMessage* message = nullptr;
    ASSERT_EQ(Parse(AnswerNamed(name), &message), kSuccess);
    EXPECT_EQ(TextOf(message->answers[0].name), label);
}

TEST_F(DnsParse, RdataForms) {
    Builder b;
    b.Header(0, 3, 1, 3);
    // An A record may carry more than 4 bytes: the first four are the address, rdlength stays 16
    // as sent, and `data` stays null.
    b.Record("a.local", kDnsTypeA, {10, 61, 1, 5, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
    b.Record("cam._x._tcp.local", kDnsTypeSrv, dnswire::SrvData(1, 2, 8080, "cam.local"));
    b.Record("cam._x._tcp.local", kDnsTypeTxt, dnswire::TxtData({"a=1", "", "mac=00"}));
    b.Record("local", kDnsTypeNs, dnswire::NameBytes("ns.local"));
    // A PTR whose name is shorter than its rdlength: the record still ends at its rdlength.
    Bytes ptr = dnswire::NameBytes("cam.local");
    // If parsing went on from the end of the name instead of the rdlength, these two bytes would
    // be read as the start of the CNAME record, and the checks on additional[1] would fail.
    ptr.push_back(0xAA);
    ptr.push_back(0xBB);
    b.Record("_x._tcp.local", kDnsTypePtr, ptr);
    b.Record("www.local", kDnsTypeCname, dnswire::NameBytes("cam.local"));
    b.Record("a.local", kDnsTypeAaaa, Bytes(16, 0xFE));

    DnsMessage* message = nullptr;
    ASSERT_EQ(Parse(b.Data(), &message), kSuccess);
    const DnsRecord& a = message->answers[0];
    EXPECT_EQ(a.rdlength, 16);
    EXPECT_EQ(Bytes(a.rdata.a, a.rdata.a + 4), (Bytes{10, 61, 1, 5}));
    EXPECT_EQ(a.data, nullptr);
    const DnsRecord& srv = message->answers[1];
    EXPECT_EQ(srv.rdata.srv.priority, 1);
    EXPECT_EQ(srv.rdata.srv.weight, 2);
    EXPECT_EQ(srv.rdata.srv.port, 8080);
    EXPECT_EQ(TextOf(srv.rdata.srv.target), "cam.local");
    const DnsRecord& txt = message->answers[2];
    ASSERT_EQ(txt.rdlength, 12);
    // The length 12 is 4 + 1 + 7 and is given explicitly because the empty string contributes a
    // zero byte. The literal is split after \x03 because the following "a" would otherwise be read
    // as another hex digit.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(txt.data), txt.rdlength),
              std::string("\x03"
                          "a=1\x00\x06mac=00",
                          12));
    EXPECT_EQ(TextOf(message->authority[0].rdata.name), "ns.local");
    EXPECT_EQ(TextOf(message->additional[0].rdata.name), "cam.local");
    EXPECT_EQ(TextOf(message->additional[1].rdata.name), "cam.local");
    EXPECT_EQ(message->additional[2].type, kDnsTypeAaaa);
    EXPECT_EQ(message->additional[2].rdlength, 16);
    EXPECT_EQ(message->additional[2].data[15], 0xFE);
    EXPECT_EQ(message->additional[2].ttl, 120u);
}

TEST_F(DnsParse, RoundTripWithoutCompression) {
    // A compressed response as a responder sends it; its uncompressed encoding parses equal.
    Builder b;
    b.Header(0, 2, 0, 3, 0x8400, 7);
    const std::uint16_t service = b.Offset();
    b.Name("_axis-video._tcp.local");
    // The rdlength 13 is the label "AXIS M1011" with its length byte (11) and a pointer (2).
    b.Fixed(kDnsTypePtr, 1, 4500, 13);
    const std::uint16_t instance = b.Offset();
    b.Label("AXIS M1011").Pointer(service);
    b.Pointer(instance).Fixed(kDnsTypeTxt, kDnsClassInFlush, 4500, 24);
    b.Raw(dnswire::TxtData({"macaddress=00408C123456"}));
    b.Pointer(instance).Fixed(kDnsTypeSrv, kDnsClassInFlush, 120, 12);
    // The target name starts behind the 6 bytes of priority, weight and port; the A record below
    // uses this offset as its owner name.
    const std::uint16_t host = static_cast<std::uint16_t>(b.Offset() + 6);
    // "_axis-video" takes 12 bytes and "_tcp" 5, so service + 17 is where "local" starts.
    b.U16(0).U16(0).U16(80).Label("cam").Pointer(static_cast<std::uint16_t>(service + 17));
    b.Pointer(host).Fixed(kDnsTypeA, kDnsClassInFlush, 120, 4).Raw({10, 61, 1, 7});
    b.Record("local", kDnsTypeCname, dnswire::NameBytes("x"));

    DnsMessage* first = nullptr;
    ASSERT_EQ(Parse(b.Data(), &first), kSuccess);
    EXPECT_EQ(TextOf(first->answers[1].name), "AXIS M1011._axis-video._tcp.local");
    EXPECT_EQ(TextOf(first->additional[0].rdata.srv.target), "cam.local");
    const Bytes plain = dnswire::Encode(*first);
    DnsMessage* second = nullptr;
    ASSERT_EQ(Parse(plain, &second), kSuccess);
    // The messages hold pointers into the pool and cannot be compared directly, so their encodings
    // are compared. This covers the header, the names and the data of every record.
    EXPECT_EQ(dnswire::Encode(*second), plain);
    EXPECT_GT(plain.size(), b.Data().size());
    EXPECT_EQ(TextOf(second->answers[0].rdata.name), "AXIS M1011._axis-video._tcp.local");
    ASSERT_EQ(second->answers[1].rdlength, 24);
    EXPECT_EQ(std::memcmp(second->answers[1].data, "\x17macaddress=00408C123456", 24), 0);
}

TEST_F(DnsParse, NestedPointersGrowTheTextBeyondTheMessage) {
    // Eleven names, each a 63-byte label and a pointer to the one before: the last one's text
    // is far longer than the message, and is read whole.
    Builder b;
    b.Header(0, 1, 0, 0).Name("").Fixed(kDnsTypeTxt, 1, 0, 0);
    const std::string label(63, 'q');
    std::uint16_t previous = b.Offset();
    b.Label(label).U8(0);
    for (int i = 0; i < 10; ++i) {
        const std::uint16_t here = b.Offset();
        b.Label(label).Pointer(previous);
        previous = here;
    }
    // A reference into the builder: appending to b from here on could move the bytes under the
    // pointers passed below.
    const Bytes& bytes = b.Data();
    std::size_t encoded = 0, text = 0;
    ASSERT_EQ(DnsNameLength(0, bytes.data(), bytes.data() + previous, bytes.data() + bytes.size(),
                            &encoded, &text),
              kSuccess);
    // Only the name's own bytes count: a label of 64 with its length byte and a pointer of 2. The
    // text is 11 labels of 63 with 10 dots between them, 703 characters.
    EXPECT_EQ(encoded, 66u);
    EXPECT_EQ(text, 11u * 64 - 1);

    // The capacity passed is exactly the text length, so a name that just fits must be accepted.
    // The extra '#' shows that nothing, not even a terminating zero, is written behind it.
    std::vector<char> buffer(text + 1, '#');
    DnsText out{buffer.data(), 0};
    ASSERT_EQ(DnsReadName(0, bytes.data(), bytes.data() + previous, bytes.data() + bytes.size(),
                          &out, text),
              kSuccess);
    EXPECT_EQ(out.length, text);
    EXPECT_EQ(buffer[text], '#');

    // A buffer too small for the name is never written beyond.
    std::vector<char> small(100, '#');
    DnsText cut{small.data(), 0};
    EXPECT_EQ(DnsReadName(0, bytes.data(), bytes.data() + previous, bytes.data() + bytes.size(),
                          &cut, 70),
              kDnsBadName);
    EXPECT_LE(cut.length, 70u);
    EXPECT_EQ(small[70], '#');
}

// A pool that cannot grow runs out part-way through the message: the parse fails with
// kNoMemory and writes neither the result nor through the missing allocation.
TEST(DnsParseMemory, FailedAllocationFailsTheMessage) {
    Builder b;
    b.Header(1, 2, 0, 2).Question("_axis-video._tcp.local", kDnsTypePtr);
    b.Record("_axis-video._tcp.local", kDnsTypePtr,
             dnswire::NameBytes("cam._axis-video._tcp.local"));
    b.Record("cam._axis-video._tcp.local", kDnsTypeTxt,
             dnswire::TxtData({"macaddress=00408C000001"}));
    b.Record("cam._axis-video._tcp.local", kDnsTypeSrv, dnswire::SrvData(0, 0, 80, "cam.local"));
    b.Record("cam.local", kDnsTypeA, {10, 0, 0, 1});
    const Bytes& bytes = b.Data();
    int failures = 0, successes = 0;
    // Stepping the fixed size by 8 moves the point of failure through the allocations of the
    // parse, from the smallest pool up to one that holds the whole message.
    for (std::size_t size = 16; size <= 4096; size += 8) {
        Pool* pool = PoolCreate(nullptr, "fixed", size, 0);
        ASSERT_NE(pool, nullptr);
        DnsMessage sentinel{};
        // Not null on purpose: a failed parse that stored anything, even null, would be noticed.
        DnsMessage* message = &sentinel;
        const Status status = ParseDnsMessage(pool, bytes.data(), bytes.size(), &message);
        if (status == kSuccess) {
            ++successes;
            EXPECT_EQ(TextOf(message->additional[0].rdata.srv.target), "cam.local") << size;
        } else {
            ++failures;
            // The message is well formed, so running out of memory is the only failure allowed.
            EXPECT_EQ(status, kNoMemory) << size;
            EXPECT_EQ(message, &sentinel) << size;
        }
        PoolRelease(pool);
    }
    // Both outcomes must occur, or the range of sizes would no longer cover the limit and the loop
    // would prove nothing.
    EXPECT_GT(failures, 0);
    EXPECT_GT(successes, 0);
}
