#pragma once

// DNS message parser (RFC 1035 wire format with name compression): one message into a header,
// its questions and its three record lists, all allocated from a pool the caller supplies and
// releases (also after a failure). Plain functions without state.

#include <cstddef>
#include <cstdint>

#include "netlib/pool.h"
#include "netlib/status.h"

// A text given by pointer and length, without terminator.
struct DnsText {
    char* ptr;
    std::size_t length;
};

// The 12-byte header, in host byte order.
struct DnsHeader {
    std::uint16_t id;
    std::uint16_t flags;
    std::uint16_t qdcount;
    std::uint16_t ancount;
    std::uint16_t nscount;
    std::uint16_t arcount;
};

struct DnsQuestion {
    DnsText name;
    std::uint16_t type;
    std::uint16_t dnsClass;  // not tested
};

constexpr std::uint16_t kDnsTypeA = 1;
constexpr std::uint16_t kDnsTypeNs = 2;
constexpr std::uint16_t kDnsTypeCname = 5;
constexpr std::uint16_t kDnsTypePtr = 12;
constexpr std::uint16_t kDnsTypeTxt = 16;
constexpr std::uint16_t kDnsTypeAaaa = 28;
constexpr std::uint16_t kDnsTypeSrv = 33;
constexpr std::uint16_t kDnsClassIn = 1;
constexpr std::uint16_t kDnsClassInFlush = 0x8001;  // IN with the mDNS cache-flush bit

constexpr std::size_t kDnsHeaderSize = 12;
constexpr int kDnsMaxPointerDepth = 10;
// Fewest bytes a question (root name, type, class) and a record (root name, fixed fields) take.
constexpr std::size_t kDnsMinQuestionSize = 5;
constexpr std::size_t kDnsMinRecordSize = 11;

struct DnsSrvData {
    std::uint16_t priority;
    std::uint16_t weight;
    std::uint16_t port;
    DnsText target;
};

struct DnsRecord {
    DnsText name;
    std::uint16_t type;
    std::uint16_t dnsClass;  // kDnsClassIn or kDnsClassInFlush
    std::uint32_t ttl;
    std::uint16_t rdlength;
    std::uint8_t* data;  // copy of the rdlength bytes, for the types not decoded; else null
    union {
        std::uint8_t a[4];  // A: network order
        DnsText name;       // NS, CNAME, PTR
        DnsSrvData srv;     // SRV
    } rdata;
};

struct DnsMessage {
    DnsHeader header;
    DnsQuestion* questions;  // qdcount entries; null when 0
    DnsRecord* answers;      // ancount
    DnsRecord* authority;    // nscount
    DnsRecord* additional;   // arcount
};

// 0 and *result; kInvalidArgument for a missing pointer or size 0; kDnsBadSize, kDnsBadClass or
// kDnsBadName for a malformed message; kNoMemory when the pool runs out. On failure *result is
// not written.
netlib::Status ParseDnsMessage(netlib::Pool* pool, const std::uint8_t* message, std::size_t size,
                               DnsMessage** result);
// One question at `pos`; *consumed is the bytes it takes.
netlib::Status ParseDnsQuestion(DnsQuestion* question, netlib::Pool* pool,
                                const std::uint8_t* start, const std::uint8_t* pos,
                                const std::uint8_t* end, std::size_t* consumed);
// One resource record at `pos`; *consumed is its name, 10 fixed bytes and rdlength.
netlib::Status ParseDnsRecord(DnsRecord* record, netlib::Pool* pool, const std::uint8_t* start,
                              const std::uint8_t* pos, const std::uint8_t* end,
                              std::size_t* consumed);
// Measures the name at `pos`: the bytes it occupies there and the length of its text (labels
// joined by "."). Pointers are followed to any offset below the message size, at most ten deep.
netlib::Status DnsNameLength(int depth, const std::uint8_t* start, const std::uint8_t* pos,
                             const std::uint8_t* end, std::size_t* encodedLength,
                             std::size_t* textLength);
// Appends the text of the name at `pos` to `text`, whose buffer holds `capacity` bytes; never
// writes beyond it (kDnsBadName when the name would not fit).
netlib::Status DnsReadName(int depth, const std::uint8_t* start, const std::uint8_t* pos,
                           const std::uint8_t* end, DnsText* text, std::size_t capacity);
