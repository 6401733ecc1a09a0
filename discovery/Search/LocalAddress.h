#pragma once

// The PC's own IPv4 addresses, and local addresses in a device's subnet: one of the PC's own
// when one lies in it, else a free neighbour of the device that is added to the PC as an alias
// after an ARP probe. Aliases are counted by their users and deleted at the last one, or when
// the manager's last reference goes. The engine takes a reference when it starts and gives it
// back when it stops. All addresses and masks are IPv4 in network byte order.

#include <cstdint>

#include "platform/iphelper/iphelper.h"

constexpr std::uint32_t kLocalAddressCapacity = 256;

struct LocalAddressEntry {
    std::uint32_t address;
    std::uint32_t mask;
    std::uint32_t nteContext;  // from AddIpAddress for an alias; 0 for the PC's own addresses
    std::int32_t refCount;     // -1 for the PC's own addresses; users of an alias
    std::uint32_t ifIndex;
};

struct LocalAddressTable {
    std::uint32_t count;
    LocalAddressEntry entries[kLocalAddressCapacity];
};

// Takes a reference; the first one sets the manager up and reads the PC's address table, a
// later one reads it again and keeps the aliases' users and contexts. Always 0.
int RefreshLocalAddresses();
// Gives a reference back; the last one deletes every alias still held and frees the pools.
// 0; -1 when no reference is held.
int ReleaseLocalAddresses();
// A local address in the subnet of `device` (dotted text) with `mask` (dotted text; null or
// 0.0.0.0: the narrowest subnet from /29 to /1 that gives one). 0 with the address in
// `*address`; -1 when none can be had, a text is not a dotted address or no reference is held.
int AcquireLocalAddress(const char* device, const char* mask, std::uint32_t* address);
// Gives back an address that AcquireLocalAddress handed out. 0; -1 not in the table; -2 the
// system refused to delete the alias (it stays); -3 one of the PC's own addresses.
int ReleaseLocalAddress(std::uint32_t address);

// --- internals, also used by the tests; the caller holds the manager's lock (none in tests) ---

// The system's address table in `*rows` (free it with std::free). 0, or -1 when it cannot be
// read.
int ReadIpAddrTable(iphelper::AddrTable** rows);
// Appends one own-address entry per row, in the rows' order, up to the table's capacity.
void LoadAddressRows(const iphelper::AddrTable& rows, LocalAddressTable* table);
// Gives every entry of `table` the context and users of the first entry of `previous` with
// the same address.
void MergeAddressState(const LocalAddressTable& previous, LocalAddressTable* table);
int AcquireSubnetAddress(std::uint32_t device, std::uint32_t mask, std::uint32_t* out);
// The first address of the table in the subnet, else a free neighbour added as an alias.
// `probesLeft` is the probe budget shared by one address search (null: a budget of its own).
int FindOrAddSubnetAddress(std::uint32_t device, std::uint32_t mask, std::uint32_t* out,
                           int* probesLeft = nullptr);
// The mask of the n highest bits (0 to 32) in `*out`; 0, or -1 for another n.
int PrefixToMask(int n, std::uint32_t* out);
int SameSubnet(std::uint32_t a, std::uint32_t mask, std::uint32_t b);
// 0 for the subnet's own and broadcast address, 1 otherwise.
int IsUsableHostAddress(std::uint32_t address, std::uint32_t mask);
// 1 free, 0 in use, -1 the probe failed.
int ProbeAddressFree(std::uint32_t candidate);
// Adds the alias to the system and to the table with one user. 0, or -1.
int AddAliasAddress(std::uint32_t address, std::uint32_t mask, std::uint32_t* context);
// 0, or -1 when the table is full.
int AppendAliasEntry(std::uint32_t address, std::uint32_t mask, std::uint32_t ifIndex,
                     std::uint32_t context, LocalAddressTable* table);

// Probes one address search makes at most.
constexpr int kMaxProbesPerSearch = 64;

// The manager's references, and its table (null while no reference is held).
int LocalAddressRefCount();
const LocalAddressTable* CurrentLocalAddresses();
