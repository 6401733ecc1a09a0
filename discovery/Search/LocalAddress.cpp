/*
 * Keeps one process-wide table of the machine's IPv4 addresses and of the aliases added to it. The
 * first refresh creates the pools and the table, later ones read the system again and carry the
 * alias state over, and the last release deletes the aliases and frees the memory. In between, an
 * acquire looks in the table for an address in the device's subnet; failing that, it walks
 * outwards from the device, probes candidates by ARP and adds a free one as an alias. The
 * functions that lock call inner ones that do not, because the mutex is not recursive.
 */
#include "discovery/Search/LocalAddress.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "common/text.h"
#include "discovery/Search/SearchEngine.h"
#include "netlib/pool.h"

using netlib::CachingPool;
using netlib::Pool;

namespace {

constexpr const char* kPoolName = "XMLParser";
constexpr std::size_t kPoolSize = 4000;
// The size of the first buffer the address table is asked with.
constexpr std::size_t kFirstTableBuffer = 28;

constexpr const char* kAddRouteInvalid = "Add Route Invalid Parameter\n";
constexpr const char* kAddRouteFail = "Add Route Fail: %d\n";
constexpr const char* kRemoveRouteFail = "Remove Route Fail:%d\n";
constexpr const char* kRowsLeftOut = "Local address table full: %u addresses left out\n";
constexpr const char* kAliasLeftOut = "Local address table full: alias %s left out\n";
constexpr const char* kNoRoomForAlias = "Local address table full: no alias for device %s\n";

// The hooks call the manager from the thread that starts a search and from the worker.
std::mutex managerLock;
// Whenever the lock is free, this is above 0 exactly when table is non-null, so either one tells
// whether the manager is started.
int refCount = 0;
CachingPool* cachingPool = nullptr;
Pool* pool = nullptr;
LocalAddressTable* table = nullptr;
// Scratch copy of the table, meaningful only during a refresh, while the new rows are matched
// against the old state.
LocalAddressTable* previous = nullptr;

bool IsLoopback(std::uint32_t address) {
    return (ntohl(address) >> 24) == 127;
}

std::string DottedText(std::uint32_t address) {
    std::uint8_t bytes[4];
    // In network byte order the bytes already lie in memory in the order they are written, so no
    // swap is needed.
    std::memcpy(bytes, &address, 4);
    char text[16];
    vantrel::FormatDotted(bytes, text);
    return text;
}

// The interface aliases and probe routes go on: that of the first entry that is not a
// loopback address (0 when there is none, which the system refuses).
std::uint32_t AliasInterface() {
    for (std::uint32_t i = 0; i < table->count; ++i) {
        if (!IsLoopback(table->entries[i].address)) return table->entries[i].ifIndex;
    }
    return 0;
}

bool TableHolds(const LocalAddressTable& t, std::uint32_t address) {
    for (std::uint32_t i = 0; i < t.count; ++i) {
        if (t.entries[i].address == address) return true;
    }
    return false;
}

bool RowsHold(const iphelper::AddrTable* rows, std::uint32_t address) {
    for (std::uint32_t i = 0; rows != nullptr && i < rows->count; ++i) {
        if (rows->rows[i].address == address) return true;
    }
    return false;
}

// An alias that still has users and that the merge did not carry over (the system's table could
// not be read, or it fell beyond the capacity) stays in the table, so that its users and the
// last release still find it; an alias the system no longer lists drops out.
void KeepHeldAliases(const iphelper::AddrTable* rows) {
    for (std::uint32_t i = 0; i < previous->count; ++i) {
        const LocalAddressEntry& alias = previous->entries[i];
        // The machine's own addresses carry -1 and are skipped here, since only a fresh read may
        // bring them back.
        if (alias.refCount < 1 || TableHolds(*table, alias.address)) continue;
        if (rows != nullptr && !RowsHold(rows, alias.address)) continue;
        // There is room only after a failed read: the table then starts empty, and the old entries
        // cannot exceed its capacity. After a good read, a listed address is missing from the
        // table only because every entry was taken, so the other branch runs.
        if (table->count < kLocalAddressCapacity) {
            table->entries[table->count++] = alias;
        } else {
            // Nowhere to keep it: take it off the system rather than leave it behind.
            std::printf(kAliasLeftOut, DottedText(alias.address).c_str());
            iphelper::DeleteIpAddress(alias.nteContext);
        }
    }
}

// Reads the system's table into the (cleared) table; the rows read, or null.
iphelper::AddrTable* LoadSystemTable() {
    iphelper::AddrTable* rows = nullptr;
    // On failure the table stays empty, and callers carry on with that.
    if (ReadIpAddrTable(&rows) != 0) return nullptr;
    LoadAddressRows(*rows, table);
    return rows;
}

// Frees the pools (and the tables in them) and gives the runtime reference back.
void FreeManager() {
    // The pool goes before the caching pool it was created from. The tables live in that pool, so
    // their pointers are cleared too, and later calls that test table for null return -1.
    netlib::PoolRelease(pool);
    netlib::CachingPoolDestroy(cachingPool);
    pool = nullptr;
    cachingPool = nullptr;
    table = previous = nullptr;
    RuntimeRelease();
}

}  // namespace

int RefreshLocalAddresses() {
    std::lock_guard guard(managerLock);
    if (refCount == 0) {
        RuntimeAcquire();
        netlib::CachingPoolCreate(0, &cachingPool);
        pool = netlib::PoolCreate(cachingPool, kPoolName, kPoolSize, kPoolSize);
        table = netlib::PoolCallocOf<LocalAddressTable>(pool);
        previous = netlib::PoolCallocOf<LocalAddressTable>(pool);
        if (table == nullptr || previous == nullptr) {
            FreeManager();  // out of memory: stay not started
            return 0;
        }
        table->count = 0;
        // Only the copied entries are kept. The returned rows may be null, which free accepts.
        std::free(LoadSystemTable());
        // Set only once both tables exist, so that after a failed allocation the next refresh
        // tries the whole setup again.
        refCount = 1;
        return 0;
    }
    // The order matters: save the old state, clear, load the rows, then put contexts and users
    // back. KeepHeldAliases comes last because it looks for what the first steps did not bring
    // over.
    std::memcpy(previous, table, sizeof *table);
    std::memset(table, 0, sizeof *table);
    iphelper::AddrTable* rows = LoadSystemTable();
    MergeAddressState(*previous, table);
    KeepHeldAliases(rows);
    std::free(rows);
    // The reference counts even if the system's table could not be read, so it still has to be
    // given back.
    ++refCount;
    return 0;
}

int ReleaseLocalAddresses() {
    std::lock_guard guard(managerLock);
    if (refCount == 0) return -1;
    if (refCount > 1) {
        --refCount;
        return 0;
    }
    // Must run before FreeManager, which frees the table holding the contexts. Entries with -1 are
    // the machine's own addresses and stay on the system.
    for (std::uint32_t i = 0; i < table->count; ++i) {
        if (table->entries[i].refCount >= 1)
            iphelper::DeleteIpAddress(table->entries[i].nteContext);
    }
    FreeManager();
    refCount = 0;
    return 0;
}

int AcquireLocalAddress(const char* device, const char* mask, std::uint32_t* address) {
    if (device == nullptr || address == nullptr) return -1;
    const auto deviceValue = vantrel::ParseDotted(device);
    // A missing mask becomes 0, which AcquireSubnetAddress takes as a request to try prefix
    // lengths itself.
    const auto maskValue =
        mask != nullptr ? vantrel::ParseDotted(mask) : std::optional<std::uint32_t>(0);
    if (!deviceValue || !maskValue) return -1;
    std::lock_guard guard(managerLock);
    if (table == nullptr) return -1;
    // The parsed values are in host order, while the table and the system calls use network order.
    return AcquireSubnetAddress(htonl(*deviceValue), htonl(*maskValue), address);
}

int ReleaseLocalAddress(std::uint32_t address) {
    std::lock_guard guard(managerLock);
    if (table == nullptr) return -1;
    for (std::uint32_t i = 0; i < table->count; ++i) {
        LocalAddressEntry& entry = table->entries[i];
        if (entry.address != address) continue;
        if (entry.refCount > 1) {
            --entry.refCount;
            return 0;
        }
        if (entry.refCount < 1) return -3;
        // The entry is removed only after the system has agreed. On a refusal it keeps its one
        // user, so the release can be repeated.
        if (iphelper::DeleteIpAddress(entry.nteContext) != iphelper::kOk) return -2;
        --table->count;
        // The last entry fills the gap and the order changes: releasing A from A, B, C leaves C,
        // B. When the entry is itself the last, it is copied onto itself and then cleared.
        entry = table->entries[table->count];
        table->entries[table->count] = LocalAddressEntry{};
        return 0;
    }
    return -1;
}

int ReadIpAddrTable(iphelper::AddrTable** rows) {
    alignas(iphelper::AddrTable) unsigned char first[kFirstTableBuffer];
    // A size of 0 makes the first call fail with the needed size in `size`; that failure is the
    // expected result, and anything else ends the read.
    std::uint32_t size = 0;
    if (iphelper::GetIpAddrTable(reinterpret_cast<iphelper::AddrTable*>(first), &size) !=
        iphelper::kInsufficientBuffer) {
        return -1;
    }
    auto* buffer = static_cast<iphelper::AddrTable*>(std::malloc(size));
    if (buffer == nullptr) return -1;
    // If this second call fails, for instance because the table has grown since the first one, the
    // read is given up, not repeated.
    if (iphelper::GetIpAddrTable(buffer, &size) != iphelper::kOk) {
        std::free(buffer);
        return -1;
    }
    *rows = buffer;
    return 0;
}

void LoadAddressRows(const iphelper::AddrTable& rows, LocalAddressTable* t) {
    std::uint32_t leftOut = 0;
    for (std::uint32_t i = 0; i < rows.count; ++i) {
        if (t->count >= kLocalAddressCapacity) {
            ++leftOut;
            continue;
        }
        const iphelper::AddrRow& row = rows.rows[i];
        // An alias added earlier is also among the system's rows and gets -1 here like the others,
        // until MergeAddressState restores its context and users.
        t->entries[t->count++] = LocalAddressEntry{row.address, row.mask, 0, -1, row.ifIndex};
    }
    if (leftOut != 0) std::printf(kRowsLeftOut, leftOut);
}

// Entries without a match keep context 0 and count -1, and so pass as the machine's own.
void MergeAddressState(const LocalAddressTable& before, LocalAddressTable* t) {
    for (std::uint32_t i = 0; i < t->count; ++i) {
        LocalAddressEntry& entry = t->entries[i];
        for (std::uint32_t j = 0; j < before.count; ++j) {
            if (before.entries[j].address != entry.address) continue;
            entry.nteContext = before.entries[j].nteContext;
            entry.refCount = before.entries[j].refCount;
            break;
        }
    }
}

int AcquireSubnetAddress(std::uint32_t device, std::uint32_t mask, std::uint32_t* out) {
    // One budget for all masks: each wider mask starts again next to the device, so separate
    // budgets would multiply the probes. Once it is spent, a wider mask can still be met by an
    // address already in the table.
    int probesLeft = kMaxProbesPerSearch;
    if (mask != 0) return FindOrAddSubnetAddress(device, mask, out, &probesLeft);
    // A result other than 0, including a failed probe, only moves the search on to the next wider
    // subnet.
    for (int n = 29; n >= 1; --n) {
        std::uint32_t prefixMask = 0;
        PrefixToMask(n, &prefixMask);
        if (FindOrAddSubnetAddress(device, prefixMask, out, &probesLeft) == 0) return 0;
    }
    return -1;
}

int FindOrAddSubnetAddress(std::uint32_t device, std::uint32_t mask, std::uint32_t* out,
                           int* probesLeft) {
    for (std::uint32_t i = 0; i < table->count; ++i) {
        LocalAddressEntry& entry = table->entries[i];
        if (!SameSubnet(entry.address, mask, device)) continue;
        // Own addresses stay at -1 and are not counted, so handing one back gives -3. An alias
        // gains one user, who must release it.
        if (entry.refCount >= 0) ++entry.refCount;
        *out = entry.address;
        return 0;
    }
    // Checked before probing, since an alias that cannot be recorded would have to be taken off
    // again.
    if (table->count >= kLocalAddressCapacity) {
        std::printf(kNoRoomForAlias, DottedText(device).c_str());
        return -1;
    }
    int ownBudget = kMaxProbesPerSearch;
    if (probesLeft == nullptr) probesLeft = &ownBudget;

    // Outwards from the device: +1, -1, +2, -2, ...; a side ends at the first candidate outside
    // the subnet or at its network or broadcast address.
    const std::uint32_t base = ntohl(device);
    bool above = true;
    bool below = true;
    for (std::uint32_t step = 1; above || below; ++step) {
        for (int side = 0; side < 2; ++side) {
            bool& open = side == 0 ? above : below;
            if (!open) continue;
            const bool inRange = side == 0 ? base <= 0xFFFFFFFFu - step : base >= step;
            const std::uint32_t candidate = htonl(side == 0 ? base + step : base - step);
            if (!inRange || !SameSubnet(candidate, mask, device) ||
                !IsUsableHostAddress(candidate, mask)) {
                open = false;
                continue;
            }
            if (*probesLeft <= 0) return -1;
            --*probesLeft;
            const int isFree = ProbeAddressFree(candidate);
            // A failed probe says nothing about the address, so the search in this subnet ends
            // here.
            if (isFree < 0) return -1;
            if (isFree == 0) continue;
            std::uint32_t context = 0;
            // If the alias cannot be added, the loop goes on to the next candidate; the probe
            // stays spent.
            if (AddAliasAddress(candidate, mask, &context) == 0) {
                *out = candidate;
                return 0;
            }
        }
    }
    return -1;
}

int PrefixToMask(int n, std::uint32_t* out) {
    // With n = 29 the shift is 3, giving 0xFFFFFFF8 or 255.255.255.248. Zero is handled apart
    // because shifting a 32-bit value by 32 is undefined.
    if (n < 0 || n > 32) return -1;
    *out = n == 0 ? 0 : htonl(0xFFFFFFFFu << (32 - n));
    return 0;
}

int SameSubnet(std::uint32_t a, std::uint32_t mask, std::uint32_t b) {
    return (a & mask) == (b & mask) ? 1 : 0;
}

int IsUsableHostAddress(std::uint32_t address, std::uint32_t mask) {
    // Bitwise tests work in either byte order as long as both values share it. With /31 and /32
    // masks no address passes.
    const std::uint32_t host = address & ~mask;
    return host == ~mask || host == 0 ? 0 : 1;
}

int ProbeAddressFree(std::uint32_t candidate) {
    // A host route for just this candidate, with the candidate as its own next hop, directs the
    // ARP request out of the interface that the alias would go on.
    iphelper::ForwardRow row{};
    row.destination = candidate;
    row.mask = 0xFFFFFFFFu;
    row.policy = 0;
    row.nextHop = candidate;
    row.ifIndex = AliasInterface();
    row.type = iphelper::kRouteDirect;
    row.proto = iphelper::kProtoNetMgmt;
    row.age = 100;
    row.nextHopAs = 0;
    for (std::uint32_t& metric : row.metric) metric = iphelper::kNoMetric;
    const iphelper::Result added = iphelper::CreateIpForwardEntry(row);
    if (added != iphelper::kOk) {
        if (added == iphelper::kInvalidParameter) {
            std::printf("%s", kAddRouteInvalid);
        } else {
            std::printf(kAddRouteFail, static_cast<int>(added));
        }
        return -1;
    }
    std::uint8_t mac[8];
    std::memset(mac, 0xFF, sizeof mac);
    std::uint32_t length = 6;
    const iphelper::Result arp = iphelper::SendArp(candidate, 0, mac, &length);
    // A general failure is read as no answer, so the address is free; success means some host
    // answered. Other results leave it undecided.
    const int result = arp == iphelper::kGenFailure ? 1 : arp == iphelper::kOk ? 0 : -1;
    // Runs whatever ARP returned, so that the route does not outlive the probe. A failed removal
    // is printed but does not change the result.
    const iphelper::Result removed = iphelper::DeleteIpForwardEntry(row);
    if (removed != iphelper::kOk) std::printf(kRemoveRouteFail, static_cast<int>(removed));
    return result;
}

int AddAliasAddress(std::uint32_t address, std::uint32_t mask, std::uint32_t* context) {
    const std::uint32_t ifIndex = AliasInterface();
    std::uint32_t added = 0;
    if (iphelper::AddIpAddress(address, mask, ifIndex, &added) != iphelper::kOk) return -1;
    if (AppendAliasEntry(address, mask, ifIndex, added, table) != 0) {
        // Undoes the system's side, because an alias without an entry would never be deleted by a
        // release.
        iphelper::DeleteIpAddress(added);
        return -1;
    }
    *context = added;
    return 0;
}

int AppendAliasEntry(std::uint32_t address, std::uint32_t mask, std::uint32_t ifIndex,
                     std::uint32_t context, LocalAddressTable* t) {
    if (t->count >= kLocalAddressCapacity) {
        std::printf(kAliasLeftOut, DottedText(address).c_str());
        return -1;
    }
    // The count starts at 1 for the caller that asked for the alias.
    t->entries[t->count++] = LocalAddressEntry{address, mask, context, 1, ifIndex};
    return 0;
}

int LocalAddressRefCount() {
    std::lock_guard guard(managerLock);
    return refCount;
}

const LocalAddressTable* CurrentLocalAddresses() {
    std::lock_guard guard(managerLock);
    // The pointer holds until the last reference is released, which frees the table.
    return table;
}
