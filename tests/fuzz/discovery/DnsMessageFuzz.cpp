// Arbitrary bytes into the DNS message parser. A failure is one of its four statuses; a success
// has an array for every non-zero count and raw data copied from the message for every record
// type that is not decoded.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "discovery/Search/DnsMessage.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// Writes to a volatile cannot be dropped, so the reads that feed it stay in optimised builds.
volatile std::uint8_t g_sink;

// Reads the whole text, so that a bad pointer or length shows up under a memory checker.
void Touch(const DnsText& text) {
    for (std::size_t i = 0; i < text.length; ++i) g_sink = static_cast<std::uint8_t>(text.ptr[i]);
}

bool Decoded(std::uint16_t type) {
    return type == kDnsTypeA || type == kDnsTypeNs || type == kDnsTypeCname ||
           type == kDnsTypePtr || type == kDnsTypeSrv;
}

void CheckRecords(const DnsRecord* records, std::uint16_t count, const std::uint8_t* message,
                  std::size_t size) {
    // Holds both ways: no records means a null array, and a null array means no records.
    Check((count == 0) == (records == nullptr));
    for (std::uint16_t i = 0; i < count; ++i) {
        const DnsRecord& r = records[i];
        Check(r.dnsClass == kDnsClassIn || r.dnsClass == kDnsClassInFlush);
        Check(r.rdlength <= size);
        Touch(r.name);
        if (Decoded(r.type)) {
            Check(r.data == nullptr);
            if (r.type == kDnsTypeA) Check(r.rdlength >= 4);
            // An SRV record has three 16-bit fields before its target, and the shortest name takes
            // one byte: 6 + 1 = 7.
            if (r.type == kDnsTypeSrv) Check(r.rdlength >= 7);
            if (r.type == kDnsTypeSrv) Touch(r.rdata.srv.target);
            if (r.type != kDnsTypeA && r.type != kDnsTypeSrv) Touch(r.rdata.name);
        } else {
            // Types that are not decoded have a data pointer exactly when their length is above
            // zero.
            Check((r.rdlength == 0) == (r.data == nullptr));
            // The bytes are a copy, so they are looked up by content; this shows that they occur
            // in the message, not at which offset.
            if (r.rdlength > 0) Check(memmem(message, size, r.data, r.rdlength) != nullptr);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    netlib::Pool* pool = netlib::PoolCreate(nullptr, "fuzz", 1000, 1000);
    DnsMessage* message = nullptr;
    const netlib::Status status = ParseDnsMessage(pool, data, size, &message);
    if (status != netlib::kSuccess) {
        Check(status == netlib::kInvalidArgument || status == netlib::kDnsBadSize ||
              status == netlib::kDnsBadClass || status == netlib::kDnsBadName);
        // A failed parse must leave no half-built message for the caller.
        Check(message == nullptr);
    } else {
        Check(message != nullptr && size >= kDnsHeaderSize);
        const DnsHeader& h = message->header;
        Check((h.qdcount == 0) == (message->questions == nullptr));
        for (std::uint16_t i = 0; i < h.qdcount; ++i) Touch(message->questions[i].name);
        CheckRecords(message->answers, h.ancount, data, size);
        CheckRecords(message->authority, h.nscount, data, size);
        CheckRecords(message->additional, h.arcount, data, size);
    }
    // Runs on success and failure alike, after the last read of the message, whose memory comes
    // from this pool.
    netlib::PoolRelease(pool);
    return 0;
}
