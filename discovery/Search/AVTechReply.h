#pragma once

// The AVTECH discovery protocol: the 76-byte "AV_SEARCH" request broadcast to UDP port 7777 from
// port 7388, answered by 76-byte replies on port 3332.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "discovery/Search/SearchTypes.h"

constexpr std::uint16_t kAvtechSendPort = 7388;
constexpr std::uint16_t kAvtechReplyPort = 3332;
constexpr std::uint16_t kAvtechPort = 7777;
constexpr std::uint32_t kAvtechPacketSize = 76;
// A reply must reach its HTTP port (bytes 72-73) to be read.
constexpr std::uint32_t kAvtechReplyMinimum = 74;
constexpr char kAvtechSignature[10] = "AV_SEARCH";  // with its zero byte
constexpr std::size_t kAvtechVersionOffset = 16;    // 0x01 in request and reply
constexpr std::size_t kAvtechKindOffset = 17;
constexpr std::size_t kAvtechMacOffset = 18;
constexpr std::size_t kAvtechUserOffset = 24;
constexpr std::size_t kAvtechPasswordOffset = 40;
constexpr std::size_t kAvtechLoginFieldSize = 16;  // at most 15 characters and a zero
constexpr std::size_t kAvtechIpOffset = 56;
constexpr std::size_t kAvtechMaskOffset = 60;
constexpr std::size_t kAvtechPortOffset = 72;  // little-endian
constexpr std::uint16_t kAvtechRequestPortValue = 3333;
constexpr char kAvtechManufacturer[] = "AVTECH";

// Model text and device type of a reply's kind byte; any kind not in the table gives "" and 0.
struct AvtechKind {
    const char* model;
    std::uint32_t deviceType;
};
AvtechKind AVTech_Kind(std::uint8_t kind);

// Writes the 76-byte request with the login into buffer[0..76): each text is cut to 15
// characters so that its 16-byte field keeps a zero.
int AVTech_BuildRequest(std::uint8_t* buffer, const char* user, const char* password);

// Turns the datagram buffer[0..bytesRead) (only the first 76 bytes are read) into *record.
// 0: stored; 1: dropped, *record unchanged: shorter than 74 bytes (a negative length included),
// not an AV_SEARCH reply, a MAC already in table[0..count-1], or a kind the mask excludes.
int AVTech_ParseReply(const std::uint8_t* buffer, ssize_t bytesRead, DeviceTypeMask mask,
                      DeviceRecord* record, const DeviceRecord* table, std::uint16_t count);
