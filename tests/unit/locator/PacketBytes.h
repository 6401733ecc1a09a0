// Byte buffers for the packet layout tests: a packet's bytes as a vector, and values written at
// an offset of an expected buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace loctest {

using Bytes = std::vector<std::uint8_t>;

inline void Put(Bytes& b, std::size_t offset, std::initializer_list<std::uint8_t> values) {
    for (std::uint8_t v : values) b[offset++] = v;
}

inline void PutText(Bytes& b, std::size_t offset, const std::string& text) {
    std::memcpy(b.data() + offset, text.data(), text.size());
}

// Any packet that holds its datagram in `bytes`.
template <typename Packet>
Bytes ToBytes(const Packet& p) {
    return Bytes(p.bytes.begin(), p.bytes.end());
}

}  // namespace loctest
