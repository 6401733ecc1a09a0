// The address table and adding and deleting addresses, on rtnetlink.
#include <arpa/inet.h>
#include <netlink/addr.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/rtnl.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/iphelper/iphelper.h"
#include "platform/iphelper/netlink.h"

namespace iphelper {

using detail::RouteSocket;

namespace {

struct DumpState {
    std::vector<AddrRow> rows;
};

// Called for each parsed address. The row is a copy because libnl releases the object after the
// call; the address bytes stay in network order.
void CollectAddress(nl_object* object, void* arg) {
    auto* addr = reinterpret_cast<rtnl_addr*>(object);
    if (rtnl_addr_get_family(addr) != AF_INET) return;
    const nl_addr* local = rtnl_addr_get_local(addr);
    if (local == nullptr || nl_addr_get_len(local) != 4) return;
    AddrRow row{};
    std::memcpy(&row.address, nl_addr_get_binary_addr(local), 4);
    const int prefix = rtnl_addr_get_prefixlen(addr);
    // Prefix 24 shifts by 8 and gives 0xFFFFFF00, which is 255.255.255.0. Prefix 0 needs its own
    // case, as shifting a 32-bit value by 32 is undefined.
    row.mask = prefix <= 0 ? 0 : htonl(0xFFFFFFFFu << (32 - prefix));
    row.ifIndex = static_cast<std::uint32_t>(rtnl_addr_get_ifindex(addr));
    static_cast<DumpState*>(arg)->rows.push_back(row);
}

int OnAddressMessage(nl_msg* msg, void* arg) {
    nl_msg_parse(msg, CollectAddress, arg);
    return NL_OK;
}

// One dump of the IPv4 addresses, in the order the kernel sends them.
Result DumpAddresses(std::vector<AddrRow>& out) {
    RouteSocket sock;
    if (sock.Get() == nullptr) return sock.Error();
    int status = 0;
    // A dump that the kernel reports as interrupted (the table changed meanwhile) is redone.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Fresh for each attempt, so rows from an interrupted dump do not show up twice. The
        // callback holds a pointer to it and is therefore set again each time round.
        DumpState state;
        nl_socket_modify_cb(sock.Get(), NL_CB_VALID, NL_CB_CUSTOM, OnAddressMessage, &state);
        status = nl_rtgen_request(sock.Get(), RTM_GETADDR, AF_INET, NLM_F_DUMP);
        if (status < 0) return detail::FromNlError(status);
        status = nl_recvmsgs_default(sock.Get());
        if (status >= 0) {
            out = std::move(state.rows);
            return kOk;
        }
        // Other errors end the loop at once. After three interrupted dumps that error is what the
        // caller gets, and `out` is left unchanged.
        if (status != -NLE_DUMP_INTR) break;
    }
    return detail::FromNlError(status);
}

// What AddIpAddress gave the kernel, kept so that DeleteIpAddress can describe the same address
// again. The address is in network byte order.
struct AliasRecord {
    std::uint32_t address;
    int prefix;
    std::uint32_t ifIndex;
};

// Guards both `aliases` and `lastContext`. It is not held during netlink calls, so a slow kernel
// answer does not block other callers.
std::mutex aliasLock;
std::map<std::uint32_t, AliasRecord> aliases;
std::uint32_t lastContext = 0;

// Builds the address object for `record`; null when memory runs out.
rtnl_addr* MakeAddress(const AliasRecord& record, bool withBroadcast) {
    // Both objects are requested before the check, so whichever one was obtained is released when
    // the other is missing. The caller owns the returned object and must release it with
    // rtnl_addr_put.
    rtnl_addr* addr = rtnl_addr_alloc();
    nl_addr* local = detail::MakeAddr(record.address, record.prefix);
    if (addr == nullptr || local == nullptr) {
        if (local != nullptr) nl_addr_put(local);
        if (addr != nullptr) rtnl_addr_put(addr);
        return nullptr;
    }
    rtnl_addr_set_ifindex(addr, static_cast<int>(record.ifIndex));
    rtnl_addr_set_family(addr, AF_INET);
    int status = rtnl_addr_set_local(addr, local);
    // The address object holds its own reference by now, so ours is dropped whether or not the
    // call succeeded.
    nl_addr_put(local);
    rtnl_addr_set_prefixlen(addr, record.prefix);
    if (status == 0 && withBroadcast && record.prefix < 31) {
        const std::uint32_t hostBits = 0xFFFFFFFFu >> record.prefix;
        nl_addr* broadcast = detail::MakeAddr(record.address | htonl(hostBits), 32);
        status = broadcast != nullptr ? rtnl_addr_set_broadcast(addr, broadcast) : -NLE_NOMEM;
        if (broadcast != nullptr) nl_addr_put(broadcast);
    }
    if (status < 0) {
        rtnl_addr_put(addr);
        return nullptr;
    }
    return addr;
}

}  // namespace

// Bytes for a table with that many rows, but at least the whole structure, so that a buffer for
// zero rows still holds a complete AddrTable.
std::size_t AddrTableSize(std::uint32_t rows) {
    const std::size_t size = offsetof(AddrTable, rows) + std::size_t{rows} * sizeof(AddrRow);
    return size < sizeof(AddrTable) ? sizeof(AddrTable) : size;
}

// Meant to be called twice: the first call, with a null table, reports the bytes needed, and the
// second fills the buffer. The addresses are read anew each time, so the table may have grown in
// between and the caller should be ready to repeat.
Result GetIpAddrTable(AddrTable* table, std::uint32_t* size) {
    if (size == nullptr) return kInvalidParameter;
    std::vector<AddrRow> rows;
    const Result result = DumpAddresses(rows);
    if (result != kOk) return result;
    const std::size_t needed = AddrTableSize(static_cast<std::uint32_t>(rows.size()));
    if (table == nullptr || *size < needed) {
        *size = static_cast<std::uint32_t>(needed);
        return kInsufficientBuffer;
    }
    table->count = static_cast<std::uint32_t>(rows.size());
    if (!rows.empty()) std::memcpy(table->rows, rows.data(), rows.size() * sizeof(AddrRow));
    return kOk;
}

Result AddIpAddress(std::uint32_t address, std::uint32_t mask, std::uint32_t ifIndex,
                    std::uint32_t* context) {
    const int prefix = detail::PrefixLength(mask);
    // The index is later passed on as an int, hence the upper bound.
    if (context == nullptr || prefix < 1 || ifIndex == 0 || ifIndex > 0x7FFFFFFFu) {
        return kInvalidParameter;
    }
    const AliasRecord record{address, prefix, ifIndex};
    rtnl_addr* addr = MakeAddress(record, true);
    if (addr == nullptr) return kNotEnoughMemory;
    RouteSocket sock;
    Result result = sock.Error();
    if (sock.Get() != nullptr) {
        // NLM_F_EXCL makes the kernel refuse an address that already exists, so success means this
        // call added it and a later delete removes our own entry.
        result = detail::FromNlError(rtnl_addr_add(sock.Get(), addr, NLM_F_EXCL));
    }
    rtnl_addr_put(addr);
    if (result != kOk) return result;

    std::lock_guard guard(aliasLock);
    // After 0xFFFFFFFF the counter wraps to 0. That value is skipped, as are contexts still in
    // use, so a valid context is nonzero and unique among the live ones.
    do {
        ++lastContext;
    } while (lastContext == 0 || aliases.count(lastContext) != 0);
    aliases[lastContext] = record;
    *context = lastContext;
    return kOk;
}

// Works on a copy of the record, so the lock is free while the kernel is asked.
Result DeleteIpAddress(std::uint32_t context) {
    AliasRecord record{};
    {
        std::lock_guard guard(aliasLock);
        const auto it = aliases.find(context);
        if (it == aliases.end()) return kInvalidParameter;
        record = it->second;
    }
    // Interface, local address and prefix are enough for the kernel to find the entry, so the
    // broadcast address is left out.
    rtnl_addr* addr = MakeAddress(record, false);
    if (addr == nullptr) return kNotEnoughMemory;
    RouteSocket sock;
    Result result = sock.Error();
    if (sock.Get() != nullptr) result = detail::FromNlError(rtnl_addr_delete(sock.Get(), addr, 0));
    rtnl_addr_put(addr);
    // The record goes only after a successful delete; after a failure the same context can be
    // tried again.
    if (result == kOk) {
        std::lock_guard guard(aliasLock);
        aliases.erase(context);
    }
    return result;
}

}  // namespace iphelper
