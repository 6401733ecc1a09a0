#pragma once

// The Sony ENQ protocol: the 14-byte enquiry to UDP port 2380 and the reply, a list of
// KEY:VALUE items between 02 (start of text) and 03 (end of text), each item ended by FF.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "discovery/Search/SearchTypes.h"

constexpr std::uint16_t kSonyPort = 2380;
constexpr std::uint32_t kSonyRequestLength = 14;
constexpr std::uint8_t kSonyStartOfText = 0x02;
constexpr std::uint8_t kSonyEndOfText = 0x03;
constexpr std::uint8_t kSonyEndOfItem = 0xFF;
constexpr char kSonyManufacturer[] = "SONY";
// Parse buffers: item text, key and value, each NUL-terminated.
constexpr std::size_t kSonyItemSize = 100;
constexpr std::size_t kSonyKeySize = 50;
constexpr std::size_t kSonyValueSize = 50;

// Why a reply was not stored; the searcher logs the first two.
enum class SonyReject {
    kNone,
    kStartOfText,  // "[SONY] ERROR:Start of Text\n"
    kEndOfUnit,    // "[SONY] ERROR: End of Unit\n": the datagram ended inside the list
    kNoMac,        // no item with six hex pairs under a key beginning with MAC
    kLongAddress,  // an IPADR or MASK value longer than 15 characters
    kDuplicate,    // an address already in the table
};

// Writes the 14 bytes of the enquiry (the buffer holds at least 14) and sets *length to 14.
int SONY_BuildRequest(std::uint8_t* buffer, std::uint32_t* length);

// Splits one item text as "%[^:]:%s" does: the key runs to the first ":" (at most 49
// characters), the value follows, leading white space skipped, up to the next white space (at
// most 49 characters). An item without ":" is all key with an empty value. Returns the number
// of parts read: 2, 1 (key only) or 0 (the item is empty or begins with ":"; nothing written).
int SONY_ParseItem(const char* item, char (&key)[kSonyKeySize], char (&value)[kSonyValueSize]);

// Turns the datagram buffer[0..bytesRead) into *record (a negative length reads as 0).
// 0: stored; 1: rejected, the record cleared; *reason (when given) tells why.
int SONY_ParseReply(const std::uint8_t* buffer, ssize_t bytesRead, DeviceRecord* record,
                    const DeviceRecord* table, std::uint16_t count, SonyReject* reason = nullptr);
