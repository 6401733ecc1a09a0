#pragma once

// The Panasonic discovery protocol: a 70-byte request broadcast to UDP port 10670 from port
// 10669, answered by packets of the same frame whose body (from offset 48) is a list of
// type-length-value items ended by the type FFFF. Numbers are big-endian.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "discovery/Search/SearchTypes.h"

constexpr std::uint16_t kPccLocalPort = 10669;
constexpr std::uint16_t kPccPort = 10670;
constexpr std::uint32_t kPccBufferSize = 1500;
constexpr std::uint32_t kPccRequestLength = 70;
constexpr std::size_t kPccMacOffset = 6;
constexpr std::size_t kPccSignatureOffset = 24;
constexpr std::uint8_t kPccSignature[9] = {0x20, 0x11, 0x1E, 0x11, 0x23, 0x1F, 0x1E, 0x19, 0x13};
constexpr std::size_t kPccItemsOffset = 48;
constexpr std::uint16_t kPccEndMarker = 0xFFFF;
// PCC_HeaderField's offset for the checksum's place.
constexpr int kPccChecksumField = 254;
constexpr char kPccManufacturer[] = "Panasonic";

// Item types of a reply.
enum PccItem : std::uint16_t {
    PCC_ITEM_IP = 0x20,
    PCC_ITEM_MASK = 0x21,
    PCC_ITEM_PORT = 0x25,
    PCC_ITEM_MODEL_TEXT = 0xA8,  // at most 31 characters
    PCC_ITEM_BLOCK_A = 0xB3,     // 16 bytes, the model code in its second byte
    PCC_ITEM_FLAG = 0xB7,        // 1 byte; 2 keeps the model text as sent
    PCC_ITEM_BLOCK_B = 0xB8,     // 16 bytes, the model code in its second byte
};
constexpr std::size_t kPccModelTextMax = 31;
constexpr std::size_t kPccBlockSize = 16;

// Writes the request into a buffer of at least kPccBufferSize bytes (the first 1500 are cleared
// first) and sets *length to 70.
int PCC_BuildRequest(std::uint8_t* buffer, std::uint32_t* length);
// Writes the type at destination[position] and, when length is not 0, the length and the
// value bytes; returns the position after what was written.
std::size_t PCC_PutTlv(std::uint16_t type, std::uint16_t length, std::uint8_t* destination,
                       std::size_t position, const std::uint8_t* value);
// The place of a header field in a packet of packetSize bytes: offsets 0, 2, 4, 6, 12, 18, 22
// and 24, or kPccChecksumField for the checksum after the items (50 + payload length); none
// for any other offset or a place that does not lie inside the packet.
std::uint8_t* PCC_HeaderField(int offset, std::uint8_t* packet, std::size_t packetSize);
// Sum of the bytes before the checksum's place, plus 1, modulo 65536.
std::uint16_t PCC_Checksum(const std::uint8_t* packet, std::size_t checksumOffset);
// The model text of the code byte in the second byte of block B, or of block A when block B's
// is FF or block B is missing (null); "" when neither block gives a code.
const char* PCC_ModelName(const std::uint8_t* blockB, const std::uint8_t* blockA);
// The model text of one code byte (codes not in the table give "BB-HCM311").
const char* PCC_ModelOfCode(std::uint8_t code);
// Turns the datagram buffer[0..bytesRead) into *record. 0: stored; 1: rejected (no signature,
// a MAC already in table[0..count-1], or an item walk that leaves the datagram before FFFF).
int PCC_ParseReply(const std::uint8_t* buffer, ssize_t bytesRead, DeviceRecord* record,
                   const DeviceRecord* table, std::uint16_t count);
