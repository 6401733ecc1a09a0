/*
 * Decodes a DNS message front to back into structures allocated from the caller's pool.
 * ParseDnsMessage reads the header, then moves one position through the questions and the three
 * record lists, each entry reporting how many bytes it took so that the next one can be found.
 * Names are handled in two passes: DnsNameLength measures the text, a buffer of that size is
 * allocated, and DnsReadName fills it. Both passes must walk a name by the same rules, or the
 * measured size no longer fits. The first error ends the parse, and the message is handed out only
 * when everything was read.
 */
#include "discovery/Search/DnsMessage.h"

#include <cstring>

using namespace netlib;

namespace {

std::uint16_t ReadU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t ReadU32(const std::uint8_t* p) {
    // Widened before shifting: a byte of 0x80 or more shifted left by 24 as an int would not fit a
    // signed 32-bit value.
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

bool IsPointer(std::uint8_t b) {
    // Both top bits set mark a two-byte compression pointer instead of a label length.
    return (b & 0xC0) == 0xC0;
}

// Offset named by the pointer at p (p + 1 lies inside the message).
std::size_t PointerOffset(const std::uint8_t* p) {
    // The low 14 bits count from the first byte of the message: C0 0C gives 12, the first byte
    // after the header.
    return (static_cast<std::size_t>(p[0] & 0x3F) << 8) | p[1];
}

// Allocates and reads the name at `pos` as its text, with `extra` spare bytes in the buffer.
// *encodedLength is what the name occupies at `pos`.
Status ReadNameInto(Pool* pool, const std::uint8_t* start, const std::uint8_t* pos,
                    const std::uint8_t* end, std::size_t extra, DnsText* text,
                    std::size_t* encodedLength) {
    std::size_t textLength = 0;
    Status status = DnsNameLength(0, start, pos, end, encodedLength, &textLength);
    if (status != kSuccess) return status;
    // The callers here pass 4 spare bytes, so even the root name, whose text is empty, asks the
    // pool for a non-empty buffer.
    const std::size_t capacity = textLength + extra;
    auto* buffer = static_cast<char*>(PoolAlloc(pool, capacity));
    if (buffer == nullptr) return kNoMemory;
    text->ptr = buffer;
    // DnsReadName appends at text->length, so it has to start from 0.
    text->length = 0;
    return DnsReadName(0, start, pos, end, text, capacity);
}

// A name inside record data: it must end inside the `available` bytes at `pos`.
Status ReadDataName(Pool* pool, const std::uint8_t* start, const std::uint8_t* pos,
                    const std::uint8_t* end, std::size_t available, DnsText* text) {
    std::size_t encoded = 0;
    std::size_t textLength = 0;
    Status status = DnsNameLength(0, start, pos, end, &encoded, &textLength);
    if (status != kSuccess) return status;
    // Only bytes lying in the record data count: a name that ends in a pointer adds 2 for it,
    // however long the text it points to.
    if (encoded > available) return kDnsBadSize;
    auto* buffer = static_cast<char*>(PoolAlloc(pool, textLength));
    if (buffer == nullptr) return kNoMemory;
    text->ptr = buffer;
    text->length = 0;
    return DnsReadName(0, start, pos, end, text, textLength);
}

}  // namespace

Status DnsNameLength(int depth, const std::uint8_t* start, const std::uint8_t* pos,
                     const std::uint8_t* end, std::size_t* encodedLength, std::size_t* textLength) {
    // Bounds the recursion: a pointer that leads back to itself ends here with kDnsBadName. Within
    // one call the position only moves forward, so the walk always ends.
    if (depth > kDnsMaxPointerDepth) return kDnsBadName;
    const auto size = static_cast<std::size_t>(end - start);
    std::size_t encoded = 0;
    std::size_t text = 0;
    const std::uint8_t* p = pos;
    for (;;) {
        if (p < start || p >= end) return kDnsBadSize;
        const std::uint8_t b = *p;
        if (b == 0) {
            // The terminating zero takes a byte in the message but adds nothing to the text.
            encoded += 1;
            break;
        }
        if (IsPointer(b)) {
            if (end - p < 2) return kDnsBadSize;
            const std::size_t offset = PointerOffset(p);
            if (offset >= size) return kDnsBadName;
            std::size_t innerEncoded = 0;
            std::size_t innerText = 0;
            const Status status =
                DnsNameLength(depth + 1, start, start + offset, end, &innerEncoded, &innerText);
            if (status != kSuccess) return status;
            // A pointer ends the name and occupies 2 bytes here, while the text behind it counts
            // in full. "host" followed by a pointer to "local" gives encoded 1 + 4 + 2 = 7 and
            // text 4 + 1 + 5 = 10.
            encoded += 2;
            text += innerText;
            break;
        }
        const std::size_t length = b;
        if (length > size) return kDnsBadName;
        // The label and the byte after it must lie inside the message.
        if (static_cast<std::size_t>(end - p) <= length + 1) return kDnsBadSize;
        p += 1 + length;
        encoded += 1 + length;
        text += length;
        // A dot is counted only when another label or a pointer follows. The check above keeps
        // this byte inside the message.
        if (*p != 0) text += 1;
    }
    *encodedLength = encoded;
    *textLength = text;
    return kSuccess;
}

Status DnsReadName(int depth, const std::uint8_t* start, const std::uint8_t* pos,
                   const std::uint8_t* end, DnsText* text, std::size_t capacity) {
    if (depth > kDnsMaxPointerDepth) return kDnsBadName;
    const auto size = static_cast<std::size_t>(end - start);
    const std::uint8_t* p = pos;
    for (;;) {
        if (p < start || p >= end) return kDnsBadSize;
        const std::uint8_t b = *p;
        if (b == 0) return kSuccess;
        if (IsPointer(b)) {
            if (end - p < 2) return kDnsBadSize;
            const std::size_t offset = PointerOffset(p);
            if (offset >= size) return kDnsBadName;
            // Nothing of the name follows a pointer, so the rest is appended to the same text
            // under the same capacity.
            return DnsReadName(depth + 1, start, start + offset, end, text, capacity);
        }
        const std::size_t length = b;
        if (length > size) return kDnsBadName;
        if (static_cast<std::size_t>(end - p) <= length + 1) return kDnsBadSize;
        // The same dot rule as in DnsNameLength; changing one without the other makes the measured
        // buffer too small or leaves it partly unused.
        const bool dot = p[1 + length] != 0;
        // text->length never exceeds the capacity when the caller starts it at 0, so the
        // subtraction cannot wrap around.
        if (capacity - text->length < length + (dot ? 1 : 0)) return kDnsBadName;
        std::memcpy(text->ptr + text->length, p + 1, length);
        text->length += length;
        if (dot) text->ptr[text->length++] = '.';
        p += 1 + length;
    }
}

Status ParseDnsQuestion(DnsQuestion* question, Pool* pool, const std::uint8_t* start,
                        const std::uint8_t* pos, const std::uint8_t* end, std::size_t* consumed) {
    std::size_t encoded = 0;
    Status status = ReadNameInto(pool, start, pos, end, 4, &question->name, &encoded);
    if (status != kSuccess) return status;
    // A successful measurement ended inside the message, so p is at most `end` and the difference
    // below is not negative.
    const std::uint8_t* p = pos + encoded;
    if (end - p < 4) return kDnsBadSize;
    question->type = ReadU16(p);
    question->dnsClass = ReadU16(p + 2);
    *consumed = encoded + 4;
    return kSuccess;
}

Status ParseDnsRecord(DnsRecord* record, Pool* pool, const std::uint8_t* start,
                      const std::uint8_t* pos, const std::uint8_t* end, std::size_t* consumed) {
    std::size_t encoded = 0;
    Status status = ReadNameInto(pool, start, pos, end, 4, &record->name, &encoded);
    if (status != kSuccess) return status;
    const std::uint8_t* p = pos + encoded;
    // The fixed fields: type 2, class 2, ttl 4 and rdlength 2 bytes.
    if (end - p < 10) return kDnsBadSize;
    record->type = ReadU16(p);
    record->dnsClass = ReadU16(p + 2);
    record->ttl = ReadU32(p + 4);
    record->rdlength = ReadU16(p + 8);
    // Any other class fails not just this record but the whole message, since the callers stop at
    // the first error.
    if (record->dnsClass != kDnsClassIn && record->dnsClass != kDnsClassInFlush) {
        return kDnsBadClass;
    }
    const std::uint8_t* data = p + 10;
    const std::size_t rdlength = record->rdlength;
    if (static_cast<std::size_t>(end - data) < rdlength) return kDnsBadSize;
    switch (record->type) {
        case kDnsTypeA:
            // Longer data is accepted, and its first four bytes are taken as the address.
            if (rdlength < 4) return kDnsBadSize;
            std::memcpy(record->rdata.a, data, 4);
            break;
        case kDnsTypeNs:
        case kDnsTypeCname:
        case kDnsTypePtr:
            // `start` and `end` are those of the message, not of the record data, because a
            // compressed name may point to anywhere in the message.
            status = ReadDataName(pool, start, data, end, rdlength, &record->rdata.name);
            if (status != kSuccess) return status;
            break;
        case kDnsTypeSrv:
            // Three 16-bit fields and at least the root name.
            if (rdlength < 7) return kDnsBadSize;
            record->rdata.srv.priority = ReadU16(data);
            record->rdata.srv.weight = ReadU16(data + 2);
            record->rdata.srv.port = ReadU16(data + 4);
            status =
                ReadDataName(pool, start, data + 6, end, rdlength - 6, &record->rdata.srv.target);
            if (status != kSuccess) return status;
            break;
        // Types without a decoder, TXT and AAAA among them, keep their raw bytes. With rdlength 0
        // nothing is stored, so `data` is null only because ParseRecords hands in zeroed records;
        // another caller must zero them too.
        default:
            if (rdlength > 0) {
                record->data = static_cast<std::uint8_t*>(PoolAlloc(pool, rdlength));
                if (record->data == nullptr) return kNoMemory;
                std::memcpy(record->data, data, rdlength);
            }
            break;
    }
    *consumed = encoded + 10 + rdlength;
    return kSuccess;
}

namespace {

Status ParseRecords(Pool* pool, const std::uint8_t* start, const std::uint8_t* end,
                    std::uint16_t count, const std::uint8_t** pos, DnsRecord** out) {
    // `out` is not written here; the list pointer stays null from the zeroed message.
    if (count == 0) return kSuccess;
    // The count comes from the message, so it is held against the bytes left before memory is
    // taken for it: with 100 bytes left at most 100 / 11 = 9 records can follow, and a count of 10
    // fails at once.
    if (count > static_cast<std::size_t>(end - *pos) / kDnsMinRecordSize) return kDnsBadSize;
    auto* records = PoolCallocOf<DnsRecord>(pool, count);
    if (records == nullptr) return kNoMemory;
    for (std::uint16_t i = 0; i < count; ++i) {
        std::size_t consumed = 0;
        const Status status = ParseDnsRecord(&records[i], pool, start, *pos, end, &consumed);
        if (status != kSuccess) return status;
        *pos += consumed;
    }
    *out = records;
    return kSuccess;
}

}  // namespace

Status ParseDnsMessage(Pool* pool, const std::uint8_t* message, std::size_t size,
                       DnsMessage** result) {
    if (pool == nullptr || message == nullptr || result == nullptr || size == 0) {
        return kInvalidArgument;
    }
    if (size < kDnsHeaderSize) return kDnsBadSize;
    // Zeroed, so that lists with a count of 0 remain null.
    auto* parsed = PoolCallocOf<DnsMessage>(pool);
    if (parsed == nullptr) return kNoMemory;
    DnsHeader& h = parsed->header;
    h.id = ReadU16(message);
    h.flags = ReadU16(message + 2);
    h.qdcount = ReadU16(message + 4);
    h.ancount = ReadU16(message + 6);
    h.nscount = ReadU16(message + 8);
    h.arcount = ReadU16(message + 10);

    const std::uint8_t* end = message + size;
    const std::uint8_t* pos = message + kDnsHeaderSize;
    if (h.qdcount != 0) {
        // The same bound as in ParseRecords, here with 5 bytes as the smallest question.
        if (h.qdcount > static_cast<std::size_t>(end - pos) / kDnsMinQuestionSize) {
            return kDnsBadSize;
        }
        parsed->questions = PoolCallocOf<DnsQuestion>(pool, h.qdcount);
        if (parsed->questions == nullptr) return kNoMemory;
        for (std::uint16_t i = 0; i < h.qdcount; ++i) {
            std::size_t consumed = 0;
            const Status status =
                ParseDnsQuestion(&parsed->questions[i], pool, message, pos, end, &consumed);
            if (status != kSuccess) return status;
            pos += consumed;
        }
    }
    // The lists lie one after another, and `pos` carries the end of one into the next. They must
    // be read in this order, and an error in one leaves no valid start for those after it.
    Status status = ParseRecords(pool, message, end, h.ancount, &pos, &parsed->answers);
    if (status == kSuccess) {
        status = ParseRecords(pool, message, end, h.nscount, &pos, &parsed->authority);
    }
    if (status == kSuccess) {
        status = ParseRecords(pool, message, end, h.arcount, &pos, &parsed->additional);
    }
    if (status != kSuccess) return status;
    *result = parsed;
    return kSuccess;
}
