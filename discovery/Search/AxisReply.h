#pragma once

// The Axis multicast DNS query and the parse of one response: free of sockets and timers.

#include <sys/types.h>

#include <cstdint>

#include "discovery/Search/SearchTypes.h"
#include "netlib/pool.h"

constexpr std::uint32_t kAxisQueryLength = 40;
constexpr std::uint16_t kAxisMdnsPort = 5353;
constexpr char kAxisMdnsGroup[] = "224.0.0.251";
constexpr char kAxisManufacturer[] = "AXIS";
// An instance name ends with this; the text before it is the model.
constexpr char kAxisServiceSuffix[] = "._axis-video._tcp.local";
// The service type itself, named by a service enumeration PTR.
constexpr char kAxisServiceType[] = "_axis-video._tcp.local";
constexpr char kAxisMacKey[] = "macaddress=";
constexpr char kAxisParserPoolName[] = "AxisMdnsParser";
constexpr std::size_t kAxisParserPoolSize = 1000;
constexpr std::size_t kAxisParserPoolIncrement = 1000;
// PTR targets and TXT data are looked at through copies of at most this many bytes.
constexpr std::size_t kAxisCopyLimit = 127;
constexpr std::size_t kAxisMacDigits = 12;

// Factory of the per-response pools; null makes them from the heap. Set by the searcher's Init.
extern netlib::CachingPool* g_axisParserFactory;

// Writes the 40-byte PTR query for _axis-video._tcp.local. 0; -1 and *length 0 when the
// capacity *length is below 40.
int AXIS_BuildQuery(std::uint8_t* buffer, std::uint32_t* length);

// Turns one response of `bytesRead` bytes into `*record`. 0: stored; 1: rejected (a parse
// error, printed; a query; no Axis instance; another service; the mask; no IPv4 address; an
// address already in table[0..count-1]). `searcherPool` is not used.
int AXIS_ParseReply(netlib::Pool* searcherPool, const std::uint8_t* buffer, ssize_t bytesRead,
                    DeviceRecord* record, const DeviceRecord* table, std::uint16_t count,
                    DeviceTypeMask mask);
