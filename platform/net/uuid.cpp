/*
 * Makes random UUIDs with libuuid and formats them as text, reporting failures as status codes.
 */
#include "platform/net/uuid.h"

#include <uuid/uuid.h>

#include <cstdio>
#include <new>

namespace net {

int UuidCreate(UUID* out) {
    if (out == nullptr) return UUID_S_INVALID_ARG;
    uuid_t bytes;
    uuid_generate_random(bytes);
    // libuuid keeps the most significant byte first. Shifting gives the same value on any host:
    // bytes 12 34 56 78 become 0x12345678 and print in that order.
    out->Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                 (std::uint32_t{bytes[2]} << 8) | bytes[3];
    out->Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    out->Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) out->Data4[i] = bytes[8 + i];
    return UUID_S_OK;
}

int UuidToString(const UUID& id, std::string& out) {
    // 36 characters and the terminating null.
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1],
                  id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    // Growing `out` may throw; callers get a status instead.
    try {
        out.assign(text, 36);
    } catch (const std::bad_alloc&) {
        return UUID_S_OUT_OF_MEMORY;
    }
    return UUID_S_OK;
}

}  // namespace net
