#pragma once

// Builds DNS messages for the parser's tests byte by byte (RFC 1035 layout), and encodes a
// parsed message again without compression.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/Search/DnsMessage.h"

namespace dnswire {

using Bytes = std::vector<std::uint8_t>;

class Builder {
  public:
    Builder& U8(std::uint8_t v);
    Builder& U16(std::uint16_t v);
    Builder& U32(std::uint32_t v);
    Builder& Raw(const Bytes& bytes);
    Builder& Text(std::string_view text);
    Builder& Header(std::uint16_t qd, std::uint16_t an, std::uint16_t ns, std::uint16_t ar,
                    std::uint16_t flags = 0x8400, std::uint16_t id = 0);
    // Uncompressed labels of a dotted name, then the root byte.
    Builder& Name(std::string_view dotted);
    // A label without the root byte (for a name that goes on with a pointer).
    Builder& Label(std::string_view label);
    Builder& Pointer(std::uint16_t offset);
    // type, class, ttl and rdlength.
    Builder& Fixed(std::uint16_t type, std::uint16_t dnsClass, std::uint32_t ttl,
                   std::uint16_t rdlength);
    // A whole record with an uncompressed owner name.
    Builder& Record(std::string_view name, std::uint16_t type, const Bytes& rdata,
                    std::uint16_t dnsClass = kDnsClassIn, std::uint32_t ttl = 120);
    Builder& Question(std::string_view name, std::uint16_t type, std::uint16_t dnsClass = 1);

    std::uint16_t Offset() const { return static_cast<std::uint16_t>(bytes_.size()); }
    const Bytes& Data() const { return bytes_; }

  private:
    Bytes bytes_;
};

Bytes NameBytes(std::string_view dotted);
Bytes AData(std::initializer_list<std::uint8_t> address);
Bytes SrvData(std::uint16_t priority, std::uint16_t weight, std::uint16_t port,
              std::string_view target);
// TXT data: each string behind its length byte.
Bytes TxtData(std::initializer_list<std::string_view> strings);

// The message again, names uncompressed.
Bytes Encode(const DnsMessage& message);

std::string TextOf(const DnsText& text);

}  // namespace dnswire
