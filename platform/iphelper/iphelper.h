// The PC's IPv4 address table, aliases, host routes and the ARP probe, on rtnetlink (libnl-3)
// and a packet socket. Free of Qt. Every call works in the network namespace of the calling
// thread at the time of the call. Changing addresses or routes and probing need root
// (CAP_NET_ADMIN, CAP_NET_RAW).
//
// Results keep the numbers of the Windows IP Helper error codes they stand for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace iphelper {

using Result = std::uint32_t;

constexpr Result kOk = 0;
constexpr Result kAccessDenied = 5;
constexpr Result kNotEnoughMemory = 8;
// Generic failure; from SendArp: no host answered within the wait.
constexpr Result kGenFailure = 31;
constexpr Result kNotSupported = 50;
constexpr Result kInvalidParameter = 87;
// The buffer is too small; the size needed has been written back.
constexpr Result kInsufficientBuffer = 122;
constexpr Result kNotFound = 1168;
constexpr Result kAlreadyExists = 5010;

// One address of the table. All addresses and masks are IPv4 in network byte order.
struct AddrRow {
    std::uint32_t address;
    std::uint32_t mask;
    std::uint32_t ifIndex;
};

struct AddrTable {
    std::uint32_t count;
    AddrRow rows[1];  // count rows follow
};

// Bytes an AddrTable of `rows` rows takes (at least the size of AddrTable).
std::size_t AddrTableSize(std::uint32_t rows);

// Copies the IPv4 addresses of every interface into `table`, in the order the system lists
// them (interface by interface, the primary address of a subnet first). `*size` is the size of
// the buffer; when it is too small (or `table` is null) the size needed is written to `*size`
// and the result is kInsufficientBuffer. kInvalidParameter for a null `size`.
Result GetIpAddrTable(AddrTable* table, std::uint32_t* size);

// Adds `address` with `mask` (contiguous) to interface `ifIndex`. On success `*context` is a
// non-zero handle that DeleteIpAddress takes. kAlreadyExists when the interface already holds
// the address, kInvalidParameter for a bad mask or interface.
Result AddIpAddress(std::uint32_t address, std::uint32_t mask, std::uint32_t ifIndex,
                    std::uint32_t* context);
// Deletes the address that AddIpAddress gave `context` for. kInvalidParameter for a context
// that is not known (or already deleted); on a system failure the context stays valid.
Result DeleteIpAddress(std::uint32_t context);

// A row of the routing table as the route calls take it.
struct ForwardRow {
    std::uint32_t destination;
    std::uint32_t mask;
    std::uint32_t policy;
    std::uint32_t nextHop;
    std::uint32_t ifIndex;
    std::uint32_t type;   // kRouteDirect or kRouteIndirect
    std::uint32_t proto;  // kProtoNetMgmt
    std::uint32_t age;
    std::uint32_t nextHopAs;
    std::uint32_t metric[5];  // kNoMetric when unused; metric[0] is the route's priority
};

constexpr std::uint32_t kRouteDirect = 3;    // on the link, no gateway
constexpr std::uint32_t kRouteIndirect = 4;  // through `nextHop`
constexpr std::uint32_t kProtoNetMgmt = 3;   // set up by hand (a static route)
constexpr std::uint32_t kNoMetric = 0xFFFFFFFFu;

// Adds the route to the main table. kAlreadyExists when it is there already, kInvalidParameter
// for a bad mask, type or interface.
Result CreateIpForwardEntry(const ForwardRow& row);
// Deletes the route that CreateIpForwardEntry added for the same row. kNotFound when there is
// none.
Result DeleteIpForwardEntry(const ForwardRow& row);

// Asks who holds `destination` with an ARP probe (sender address 0.0.0.0, so that the neighbours
// learn nothing from it) on the interface the routing table gives for it, and waits at most
// about a second. kOk when a host answered (its MAC is in `mac`, `*macLength` 6); kGenFailure
// when none did. `source` must be 0 and `*macLength` at least 6 (else kInvalidParameter);
// kNotSupported on an interface without ARP; kAccessDenied without the right to send raw frames.
Result SendArp(std::uint32_t destination, std::uint32_t source, void* mac,
               std::uint32_t* macLength);

// SendArp calls made in this process so far (tests check that none was made).
std::uint64_t ArpProbeCount();

}  // namespace iphelper
