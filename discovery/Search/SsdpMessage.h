#pragma once

// SSDP texts of the UPnP searcher: the two M-SEARCH requests, the LOCATION header of an answer
// and the header end of a pushed description. Free of sockets and timers.

#include <cstddef>
#include <cstdint>

#include "discovery/Search/SearchTypes.h"

constexpr char kSsdpGroup[] = "239.255.255.250";
constexpr std::uint16_t kSsdpPort = 1900;
constexpr std::size_t kSsdpDatagramSize = 1460;
constexpr std::size_t kSsdpUrlSize = 128;  // 127 characters and a terminator
constexpr std::size_t kSsdpFirstRequestLength = 97;
constexpr std::size_t kSsdpSecondRequestLength = 109;

// The first M-SEARCH text (97 bytes) into `out`; returns its length (0 when `size` is too
// small). A terminator follows when there is room; it is never sent.
std::size_t SSDP_FormatFirstRequest(char* out, std::size_t size);
// The second M-SEARCH text with the line "Port: N" for the pushed socket's port (109 bytes for
// the ports 4096 to 8191); 0 when `size` is too small.
std::size_t SSDP_FormatSecondRequest(char* out, std::size_t size, std::uint16_t pushPort);

// Finds the location header of an answer of `length` bytes: a header line (one that follows a
// CR or LF) that begins with "LOCATION:", or else with "Location:". The value (the text after
// the colon up to CR, LF, NUL or the end, leading blanks kept) goes into `url` (128 bytes, zeroed
// here). 0: found (also with an empty value); -1: no such header, or its value is longer than
// 127 characters.
int SSDP_ParseLocation(const char* datagram, std::size_t length, char (&url)[kSsdpUrlSize]);

// Offset of the description after the first "\r\n\r\n" of a pushed datagram; -1 without one.
long SSDP_FindHeaderEnd(const char* datagram, std::size_t length);

// 0 when one of the first `count` records equals `record` in all its bytes; 1 otherwise.
int SSDP_FindPushed(const DeviceRecord* table, std::uint16_t count, const DeviceRecord* record);
