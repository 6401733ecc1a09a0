// The Axis query bytes and the mapping of mDNS responses to device records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "discovery/Search/AxisReply.h"
#include "discovery/Search/DnsMessage.h"
#include "tests/unit/discovery/DnsWire.h"

using dnswire::Builder;
using dnswire::Bytes;

namespace {

constexpr char kService[] = "_axis-video._tcp.local";
// The text before the service suffix is what the parser should store as the model.
constexpr char kInstance[] = "AXIS M3045-V - 00408C1A2B3C._axis-video._tcp.local";
constexpr char kHost[] = "axis-00408c1a2b3c.local";
// mDNS sets the cache-flush bit in the class of records that belong to one host. The parser has to
// accept the class with and without it.
constexpr std::uint16_t kFlush = kDnsClassInFlush;

// One resource record before encoding. The class defaults to plain IN, which the PTR records use.
struct Rr {
    std::string name;
    std::uint16_t type;
    Bytes rdata;
    std::uint16_t dnsClass = kDnsClassIn;
};

// The owner can be changed to build PTR records of other services or of the service enumeration.
Rr Ptr(const std::string& target, const std::string& owner = kService) {
    return {owner, kDnsTypePtr, dnswire::NameBytes(target)};
}
Rr A(std::initializer_list<std::uint8_t> address, std::uint16_t dnsClass = kFlush) {
    return {kHost, kDnsTypeA, Bytes(address), dnsClass};
}
Rr Txt(std::initializer_list<std::string_view> strings) {
    return {kInstance, kDnsTypeTxt, dnswire::TxtData(strings), kFlush};
}
Rr Srv(std::uint16_t port) {
    return {kInstance, kDnsTypeSrv, dnswire::SrvData(0, 0, port, kHost), kFlush};
}
// A link-local IPv6 address that the parser must pass over without disturbing the IPv4 result.
Rr Aaaa() {
    return {kHost, kDnsTypeAaaa,
            Bytes{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 2, 0x40, 0x8c, 0xff, 0xfe, 0x1a, 0x2b, 0x3c},
            kFlush};
}

Bytes Response(const std::vector<Rr>& answers, const std::vector<Rr>& additional) {
    Builder b;
    // The counts must match the records written below, or the message would be malformed.
    // Questions and authority records are both 0.
    b.Header(0, static_cast<std::uint16_t>(answers.size()), 0,
             static_cast<std::uint16_t>(additional.size()));
    for (const Rr& r : answers) b.Record(r.name, r.type, r.rdata, r.dnsClass);
    for (const Rr& r : additional) b.Record(r.name, r.type, r.rdata, r.dnsClass);
    return b.Data();
}

// The standard response: the PTR answer, the rest additional.
Bytes Standard(const std::string& macText = "macaddress=00408C1A2B3C") {
    return Response({Ptr(kInstance)}, {Txt({"txtvers=1", macText}), Srv(80), A({10, 61, 1, 5})});
}

// Keeps a small device table the way a receiving loop would: each accepted response takes the next
// slot and later ones are checked against it. The table has four slots, so a test that needs more
// than four accepted responses must reset count_.
class AxisParse : public ::testing::Test {
  protected:
    // Parses into slot count_ and moves on only when the result is 0, so a rejected response
    // leaves its slot to be used again.
    int Parse(const Bytes& bytes, DeviceTypeMask mask = 0) {
        // As the receive path does: the datagram in a cleared 1500-byte buffer.
        std::memset(buffer_, 0, sizeof buffer_);
        std::memcpy(buffer_, bytes.data(), bytes.size());
        DeviceRecord* record = &table_[count_];
        const int result = AXIS_ParseReply(nullptr, buffer_, static_cast<ssize_t>(bytes.size()),
                                           record, table_, count_, mask);
        if (result == 0) ++count_;
        return result;
    }
    // Valid only after at least one accepted response, since with count_ at 0 the index would be
    // -1.
    const DeviceRecord& Last() const { return table_[count_ - 1]; }
    std::string Mac(const DeviceRecord& r) const {
        char text[13];
        // Each call writes two digits and a zero, and the next call overwrites that zero. Twelve
        // digits and the last zero fill the 13 bytes.
        for (int i = 0; i < 6; ++i) std::snprintf(text + 2 * i, 3, "%02X", r.macAddress[i]);
        return text;
    }

    std::uint8_t buffer_[1500];
    DeviceRecord table_[4] = {};
    std::uint16_t count_ = 0;
};

}  // namespace

TEST(AxisQuery, FortyBytes) {
    // Forty bytes are the 12-byte header, 24 for the name with its length bytes and final zero,
    // and 4 for type and class.
    const Bytes expected = Builder().Header(1, 0, 0, 0, 0, 0).Question(kService, 12, 1).Data();
    ASSERT_EQ(expected.size(), 40u);
    std::uint8_t buffer[1500];
    std::memset(buffer, 0xAA, sizeof buffer);
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    std::uint32_t length = sizeof buffer;
    ASSERT_EQ(AXIS_BuildQuery(buffer, &length), 0);
    ASSERT_EQ(length, 40u);
    EXPECT_EQ(Bytes(buffer, buffer + 40), expected);
    // The first label follows the header directly; its length byte 0x0B is 11, for "_axis-video".
    EXPECT_EQ(buffer[12], 0x0B);
    EXPECT_EQ(buffer[40], 0xAA);

    // One byte too few: the builder must fail and report length 0, so that nothing is sent by
    // mistake.
    std::uint8_t small[39];
    length = sizeof small;
    EXPECT_EQ(AXIS_BuildQuery(small, &length), -1);
    EXPECT_EQ(length, 0u);
}

TEST_F(AxisParse, StandardResponseFillsEveryField) {
    ASSERT_EQ(Parse(Standard()), 0);
    const DeviceRecord& r = Last();
    EXPECT_STREQ(r.manufacturer, "AXIS");
    EXPECT_STREQ(r.model, "AXIS M3045-V - 00408C1A2B3C");
    EXPECT_STREQ(r.ipAddress, "10.61.1.5");
    EXPECT_EQ(Mac(r), "00408C1A2B3C");
    EXPECT_EQ(r.httpPort, 80);
    EXPECT_EQ(r.deviceType, DEVICE_TYPE_CAMERA);
    // The response carries neither a subnet mask nor a device name, so both stay empty.
    EXPECT_STREQ(r.subnetMask, "");
    EXPECT_STREQ(r.deviceName, "");
}

TEST_F(AxisParse, ResponderLayouts) {
    struct LayoutCase {
        const char* what;
        Bytes bytes;
    };
    // The same camera described in different ways: the records may stand among the answers or the
    // additional ones, and in differing order. The result must be identical.
    const std::vector<LayoutCase> cases = {
        // avahi-daemon: everything as answers, AAAA among them.
        {"avahi", Response({Ptr(kInstance), Txt({"txtvers=1", "macaddress=00408C1A2B3C"}), Srv(80),
                            Aaaa(), A({10, 61, 1, 5})},
                           {})},
        // mdnsd: the service enumeration PTR first, then the instance.
        {"mdnsd", Response({Ptr(kService, "_services._dns-sd._udp.local"), Ptr(kInstance), Srv(80),
                            Txt({"macaddress=00408C1A2B3C"})},
                           {A({10, 61, 1, 5})})},
        // An answer of another type beside the instance PTR is ignored.
        {"PTR and AAAA answers",
         Response({Ptr(kInstance), Aaaa()},
                  {Txt({"macaddress=00408C1A2B3C"}), Srv(80), A({10, 61, 1, 5}, kDnsClassIn)})},
    };
    for (const LayoutCase& c : cases) {
        // Without the reset, the second layout would be rejected as a repeat of the first.
        count_ = 0;
        ASSERT_EQ(Parse(c.bytes), 0) << c.what;
        const DeviceRecord& r = Last();
        EXPECT_STREQ(r.model, "AXIS M3045-V - 00408C1A2B3C") << c.what;
        EXPECT_STREQ(r.ipAddress, "10.61.1.5") << c.what;
        EXPECT_EQ(Mac(r), "00408C1A2B3C") << c.what;
        EXPECT_EQ(r.httpPort, 80) << c.what;
    }
}

TEST_F(AxisParse, Rejections) {
    // Exactly the size the query needs. A host can receive its own multicast query, which must not
    // become a device.
    std::uint8_t query[40];
    std::uint32_t length = sizeof query;
    AXIS_BuildQuery(query, &length);
    struct RejectCase {
        const char* what;
        Bytes bytes;
    };
    // Apart from the last case these are well-formed messages, turned down for what they say. One
    // foreign PTR answer is enough to reject a response that also names an Axis instance, and the
    // service suffix is compared with letter case.
    const std::vector<RejectCase> cases = {
        {"own query", Bytes(query, query + 40)},
        {"a response that still has a question",
         Builder()
             .Header(1, 1, 0, 0)
             .Question(kService, 12)
             .Record(kService, kDnsTypePtr, dnswire::NameBytes(kInstance))
             .Data()},
        {"another service",
         Response({Ptr("printer._ipp._tcp.local", "_ipp._tcp.local")}, {A({10, 61, 1, 5})})},
        {"an Axis instance and another service's PTR",
         Response({Ptr(kInstance), Ptr("printer._ipp._tcp.local", "_ipp._tcp.local")},
                  {A({10, 61, 1, 5})})},
        {"only the service type PTR",
         Response({Ptr(kService, "_services._dns-sd._udp.local")}, {A({10, 61, 1, 5})})},
        {"an A answer without an instance PTR", Response({A({10, 61, 1, 5})}, {})},
        {"the suffix in another case",
         Response({Ptr("AXIS M1011._AXIS-video._tcp.local")}, {A({10, 61, 1, 5})})},
        {"a PTR-only repeat (no address)", Response({Ptr(kInstance)}, {})},
        {"only a link-local address", Response({Ptr(kInstance)}, {A({169, 254, 3, 4})})},
        {"not a DNS message", Bytes{'I', 'P', 'C', 'a', 'm', 0, 0, 0, 0, 0, 0}},
    };
    for (const RejectCase& c : cases) {
        DeviceRecord& slot = table_[count_];
        // The slot is cleared first, so the comparison below proves that a rejected response left
        // no half-filled record behind.
        std::memset(&slot, 0, sizeof slot);
        // The last case makes the parser print an error. The output is captured and thrown away
        // here, and checked in ParseErrorsArePrinted.
        testing::internal::CaptureStdout();
        EXPECT_EQ(Parse(c.bytes), 1) << c.what;
        testing::internal::GetCapturedStdout();
        const DeviceRecord zero{};
        EXPECT_EQ(std::memcmp(&slot, &zero, sizeof zero), 0) << c.what;
    }
    EXPECT_EQ(count_, 0);
}

TEST_F(AxisParse, ParseErrorsArePrinted) {
    testing::internal::CaptureStdout();
    // Called directly with length 0 and an empty table, as the plainest failure.
    EXPECT_EQ(AXIS_ParseReply(nullptr, buffer_, 0, &table_[0], table_, 0, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Parse Packet Error:70004, Packet Length:0\n");
    // One byte short of the 12-byte DNS header, so not even the header can be read.
    Bytes eleven(11, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Parse(eleven), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Parse Packet Error:320041, Packet Length:11\n");
    // Under the NVR mask a parse error is still printed.
    testing::internal::CaptureStdout();
    // Printing here means that the message is parsed before the mask is looked at.
    EXPECT_EQ(Parse(eleven, DEVICE_TYPE_NVR), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Parse Packet Error:320041, Packet Length:11\n");
}

TEST_F(AxisParse, Addresses) {
    struct AddressCase {
        const char* what;
        std::vector<Rr> additional;
        const char* expected;
    };
    const std::vector<AddressCase> cases = {
        {"link-local first", {A({169, 254, 1, 1}), A({10, 61, 1, 5})}, "10.61.1.5"},
        {"link-local last", {A({10, 61, 1, 5}), A({169, 254, 1, 1})}, "10.61.1.5"},
        {"the later address wins", {A({10, 61, 1, 5}), A({10, 61, 1, 6})}, "10.61.1.6"},
        {"255.255.255.255", {A({255, 255, 255, 255})}, "255.255.255.255"},
    };
    for (const AddressCase& c : cases) {
        count_ = 0;
        ASSERT_EQ(Parse(Response({Ptr(kInstance)}, c.additional)), 0) << c.what;
        EXPECT_STREQ(Last().ipAddress, c.expected) << c.what;
    }
    // An answer A record is replaced by a later additional one.
    count_ = 0;
    ASSERT_EQ(Parse(Response({Ptr(kInstance), A({10, 61, 1, 7})}, {A({10, 61, 1, 8})})), 0);
    EXPECT_STREQ(Last().ipAddress, "10.61.1.8");
}

TEST_F(AxisParse, MacFromTxt) {
    struct MacCase {
        const char* what;
        std::vector<std::string_view> strings;
        const char* expected;
    };
    // The filler takes 121 bytes with its length byte, and the next length byte makes 122. The key
    // would then need bytes 122 to 132, but the copy ends after 127, so it is never complete and
    // the MAC stays zero.
    const std::string longFiller(120, 'z');
    // The ten-digit case must stay last, because the check after the loop reads its record through
    // Last().
    const std::vector<MacCase> cases = {
        {"upper case after other strings",
         {"txtvers=1", "fw=9.80", "macaddress=00408C1A2B3C"},
         "00408C1A2B3C"},
        {"lower case", {"a=b", "macaddress=acccdeadbeef"}, "ACCCDEADBEEF"},
        {"leading blank", {"macaddress= 00408C1A2B3C"}, "00408C1A2B3C"},
        {"more than twelve characters", {"macaddress=00408C1A2B3C99"}, "00408C1A2B3C"},
        {"no key", {"txtvers=1", "mac=00408C1A2B3C"}, "000000000000"},
        // Past the 127 bytes looked at.
        {"beyond the copy", {longFiller, "macaddress=00408C1A2B3C"}, "000000000000"},
        {"ten digits then the next string's length byte",
         {"macaddress=00408C1A2B", "x=1"},
         "00408C1A2B"},
    };
    for (const MacCase& c : cases) {
        count_ = 0;
        Rr txt{kInstance, kDnsTypeTxt, {}, kFlush};
        Builder b;
        // A TXT record is a row of strings, each led by its length byte. The parser sees those
        // bytes between the strings.
        for (std::string_view s : c.strings) b.U8(static_cast<std::uint8_t>(s.size())).Text(s);
        txt.rdata = b.Data();
        ASSERT_EQ(Parse(Response({Ptr(kInstance)}, {txt, A({10, 61, 1, 5})})), 0) << c.what;
        // Only as many digits as the case expects are compared, because the ten-digit case has a
        // sixth byte of its own, checked after the loop.
        EXPECT_EQ(Mac(Last()).substr(0, std::strlen(c.expected)), c.expected) << c.what;
    }
    // Ten digits: the sixth byte is read from the next string's length byte 3 and "x", which
    // are no digits (-1 each): 16 * -1 - 1 keeps the low 8 bits 0xEF.
    EXPECT_EQ(Last().macAddress[5], 0xEF);
}

TEST_F(AxisParse, ModelPortAndNoAnswers) {
    // Sixty-three characters are the longest model text kept, so this name must come through
    // whole. The responses in this test carry different addresses, so none is rejected as a
    // repeat.
    const std::string name63(63, 'M');
    ASSERT_EQ(Parse(Response({Ptr(name63 + "._axis-video._tcp.local")}, {A({10, 61, 1, 5})})), 0);
    EXPECT_EQ(std::string(Last().model), name63);

    // Longer instance texts are cut to 63 characters.
    const std::string name90(90, 'N');
    // With the 23 characters of the suffix this makes 113, which still fits the 127-byte copy, so
    // the instance is recognised and just the model is cut.
    ASSERT_EQ(Parse(Response({Ptr(name90 + "._axis-video._tcp.local")}, {A({10, 61, 1, 6})})), 0);
    EXPECT_EQ(std::string(Last().model), std::string(63, 'N'));

    // A PTR target beyond 127 bytes loses its suffix in the copy: not an Axis instance.
    const std::string name110(110, 'P');
    EXPECT_EQ(Parse(Response({Ptr(name110 + "._axis-video._tcp.local")}, {A({10, 61, 1, 9})})), 1);

    // A later instance PTR replaces the model.
    ASSERT_EQ(
        Parse(Response({Ptr("first._axis-video._tcp.local"), Ptr("second._axis-video._tcp.local")},
                       {Srv(8080), A({10, 61, 1, 7})})),
        0);
    // The port comes from the SRV record, here 8080 to tell it from the usual 80.
    EXPECT_STREQ(Last().model, "second");
    EXPECT_EQ(Last().httpPort, 8080);

    // No answers at all: stored with an empty model and port 0.
    ASSERT_EQ(Parse(Response({}, {A({10, 61, 1, 8})})), 0);
    // The instance check applies to answers that are present. An empty answer section passes it,
    // while an A answer without an instance PTR is rejected above.
    EXPECT_STREQ(Last().model, "");
    EXPECT_EQ(Last().httpPort, 0);
    EXPECT_EQ(Mac(Last()), "000000000000");
}

TEST_F(AxisParse, MaskAndDuplicates) {
    // The record's type is camera, so a mask without that bit drops the response and takes no
    // slot.
    EXPECT_EQ(Parse(Standard(), DEVICE_TYPE_DVR), 1);
    EXPECT_EQ(Parse(Standard(), DEVICE_TYPE_NVR), 1);
    EXPECT_EQ(count_, 0);
    // One common bit is enough; the NVR bit beside it does no harm.
    EXPECT_EQ(Parse(Standard(), DEVICE_TYPE_CAMERA | DEVICE_TYPE_NVR), 0);
    // The same camera answering again is stored once.
    EXPECT_EQ(Parse(Standard()), 1);
    EXPECT_EQ(count_, 1);
    // Another address is another camera.
    EXPECT_EQ(Parse(Response({Ptr(kInstance)}, {A({10, 61, 1, 6})})), 0);
    // This response has no TXT record and a different address, so it counts as a second device.
    EXPECT_EQ(count_, 2);
}

// Found by the fuzz target: the address field is compared whole (16 bytes), so it must be zero
// after its text, or the same camera is stored twice.
TEST_F(AxisParse, AddressFieldIsZeroAfterItsText) {
    const Bytes found = {
        0x00, 0x00, 0x84, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x0b, 0x5f,
        0x61, 0x78, 0x69, 0x73, 0x2d, 0x76, 0x69, 0x64, 0x65, 0x6f, 0x04, 0x5f, 0x74, 0x63,
        0x70, 0x05, 0x6c, 0x6f, 0x63, 0x61, 0x6c, 0x00, 0x00, 0x0c, 0x00, 0x01, 0x00, 0x00,
        0x11, 0x94, 0x00, 0x0d, 0x0a, 0x41, 0x58, 0x49, 0x53, 0x20, 0x4d, 0x33, 0x38, 0x38,
        0x37, 0xc0, 0x0c, 0xc0, 0x2e, 0x00, 0x10, 0x80, 0x01, 0x00, 0x00, 0x11, 0x94, 0x00,
        0x18, 0x17, 0x6d, 0x61, 0x63, 0x6d, 0xa1, 0x63, 0x61, 0x64, 0x64, 0x72, 0x65, 0x73,
        0x73, 0x3d, 0x30, 0x38, 0x43, 0x09, 0x00, 0x33, 0x34, 0x35, 0x36, 0x08, 0x61, 0x78,
        0x69, 0x73, 0x2d, 0x63, 0x61, 0x6d, 0x05, 0x6c, 0x6f, 0x63, 0x61, 0x6c, 0x00, 0x00,
        0x01, 0x80, 0x01, 0x00, 0x00, 0x00, 0x78, 0x00, 0x04, 0x0a, 0x3d, 0x01, 0x08};
    ASSERT_EQ(Parse(found), 0);
    EXPECT_STREQ(Last().model, "AXIS M3887");
    // Initialising a 16-byte array from a shorter text fills the rest with zeros, so memcmp checks
    // the bytes after the text too.
    const char expected[16] = "10.61.1.8";
    EXPECT_EQ(std::memcmp(Last().ipAddress, expected, sizeof expected), 0);
    // The same bytes again must match the stored entry. Leftover bytes behind the address text
    // would make the two differ and raise the count to 2.
    EXPECT_EQ(Parse(found), 1);
    EXPECT_EQ(count_, 1);
}
