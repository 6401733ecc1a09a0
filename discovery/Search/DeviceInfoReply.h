#pragma once

// Texts of the UPnP description fetch: the description URL, the GET request, the acceptance of
// the reply and the mapping of a device description to a DeviceRecord. Free of sockets and
// timers.

#include <cstddef>
#include <cstdint>

#include "discovery/Search/SearchTypes.h"

constexpr std::size_t kDeviceHostSize = 16;   // 15 characters and a terminator
constexpr std::size_t kDevicePathSize = 128;  // 127 characters and a terminator
constexpr std::size_t kDeviceRequestSize = 256;
constexpr std::size_t kDeviceReplySize = 1600;  // the longest reply taken
constexpr char kDeviceNvrMarker[] = "<serviceId>  </serviceId>\r\n";
constexpr char kDeviceOrvaneModelPrefix[] = "Orvane_";

// Reads a description URL from its first "http://": host up to the first ":" (at most 15
// characters), a decimal port 1 to 65535 after it, and the path up to the first blank or
// control character (at most 127; "/" when the URL has none). 0 when all three were read; -1
// otherwise (no "http://", no port, a port of 0 or above 65535, a longer host or path), with
// the outputs zeroed.
int Device_ParseHttpUrl(const char* url, char (&host)[kDeviceHostSize], std::uint16_t* port,
                        char (&path)[kDevicePathSize]);

// The GET request for `path` from `hostIp`:`port` (the address connected to); its length, or 0
// when it does not fit.
std::size_t Device_FormatRequest(char* out, std::size_t size, const char* path,
                                 const char* hostIp, std::uint16_t port);

enum DeviceReplyCheck {
    DEVICE_REPLY_OK = 0,
    DEVICE_REPLY_NO_HEADER_END = 1,
    DEVICE_REPLY_NOT_OK = 2,
    DEVICE_REPLY_TOO_LONG = 3,
};
// Checks a complete reply of `length` bytes: at most 1600 bytes, a "\r\n\r\n", and "200" at
// offsets 9 to 11. On DEVICE_REPLY_OK, *bodyOffset is where the text after the first
// "\r\n\r\n" begins.
DeviceReplyCheck Device_CheckReply(const char* reply, std::size_t length, std::size_t* bodyOffset);

// The IP text and port of a presentationURL "http://HOST[:PORT][/...]": the host ends at ":" or
// "/" and is kept only when it is a dotted IPv4 address (else ip stays empty); the port is the
// number after ":" when it is 1 to 65535, else 80. A URL that does not begin with "http://"
// gives an empty ip and port 80.
void Device_ParsePresentationUrl(const char* url, char (&ip)[16], std::uint16_t* port);

// 12 hex digits at `text`[first], [first + 1], [first + 3], [first + 4], ... into six bytes.
// False (and `mac` untouched) unless all twelve are hex digits.
bool Device_ReadMacDigits(const char* text, std::size_t first, std::uint8_t (&mac)[6]);

// Maps a device description (`length` bytes, no terminator needed) to `record`, which the
// caller has zeroed. 0 mapped; 1 rejected by the mask (record untouched).
int Device_MapDescription(const char* text, std::size_t length, DeviceRecord* record,
                          DeviceTypeMask mask);
