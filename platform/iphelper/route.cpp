// Host routes on rtnetlink.
#include "platform/iphelper/route.h"

#include <linux/rtnetlink.h>
#include <netlink/addr.h>
#include <netlink/netlink.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>
#include <sys/socket.h>

#include "platform/iphelper/iphelper.h"
#include "platform/iphelper/netlink.h"

namespace iphelper {

using detail::RouteSocket;

namespace {

// The route object for `row`; null with `*result` set when the row is not valid.
rtnl_route* MakeRoute(const ForwardRow& row, Result* result) {
    *result = kInvalidParameter;
    const int prefix = detail::PrefixLength(row.mask);
    if (prefix < 0 || (row.destination & ~row.mask) != 0 || row.ifIndex == 0 ||
        row.ifIndex > 0x7FFFFFFFu || (row.type != kRouteDirect && row.type != kRouteIndirect)) {
        return nullptr;
    }
    *result = kNotEnoughMemory;
    // Everything is allocated before anything is checked, so one cleanup path serves success and
    // failure.
    rtnl_route* route = rtnl_route_alloc();
    nl_addr* dst = detail::MakeAddr(row.destination, prefix);
    rtnl_nexthop* nh = rtnl_route_nh_alloc();
    nl_addr* gateway = row.type == kRouteIndirect ? detail::MakeAddr(row.nextHop, 32) : nullptr;
    const bool ok = route != nullptr && dst != nullptr && nh != nullptr &&
                    (row.type == kRouteDirect || gateway != nullptr);
    if (ok) {
        rtnl_route_set_family(route, AF_INET);
        rtnl_route_set_table(route, RT_TABLE_MAIN);
        rtnl_route_set_type(route, RTN_UNICAST);
        rtnl_route_set_protocol(route, RTPROT_STATIC);
        // Link scope marks a destination reached directly on the wire, universe scope one that
        // lies behind a gateway.
        rtnl_route_set_scope(route, row.type == kRouteDirect ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE);
        // Passing kNoMetric on would set 0xFFFFFFFF as a real priority.
        if (row.metric[0] != kNoMetric) rtnl_route_set_priority(route, row.metric[0]);
        rtnl_route_set_dst(route, dst);
        rtnl_route_nh_set_ifindex(nh, static_cast<int>(row.ifIndex));
        if (gateway != nullptr) rtnl_route_nh_set_gateway(nh, gateway);
        rtnl_route_add_nexthop(route, nh);  // the route owns it now
        nh = nullptr;
    }
    // The route and next hop hold their own references to the addresses, so ours are dropped on
    // both paths.
    if (dst != nullptr) nl_addr_put(dst);
    if (gateway != nullptr) nl_addr_put(gateway);
    // Non-null only when the route did not take it over.
    if (nh != nullptr) rtnl_route_nh_free(nh);
    if (!ok) {
        if (route != nullptr) rtnl_route_put(route);
        return nullptr;
    }
    *result = kOk;
    return route;
}

// Common path of adding and deleting: builds the route, opens a socket, runs `call` on both and
// translates its status. A bad row is turned down before a socket is opened, and the route is
// released whatever the call returned.
template <typename Call>
Result ChangeRoute(const ForwardRow& row, Call call) {
    Result result = kOk;
    rtnl_route* route = MakeRoute(row, &result);
    if (route == nullptr) return result;
    RouteSocket sock;
    result = sock.Error();
    if (sock.Get() != nullptr) result = detail::FromNlError(call(sock.Get(), route));
    rtnl_route_put(route);
    return result;
}

}  // namespace

// NLM_F_EXCL makes the kernel refuse a duplicate, which comes back as kAlreadyExists.
Result CreateIpForwardEntry(const ForwardRow& row) {
    return ChangeRoute(row,
                       [](nl_sock* s, rtnl_route* r) { return rtnl_route_add(s, r, NLM_F_EXCL); });
}

// The route is built from the row just as for adding, so the request names the same destination,
// scope, priority and next hop.
Result DeleteIpForwardEntry(const ForwardRow& row) {
    return ChangeRoute(row, [](nl_sock* s, rtnl_route* r) { return rtnl_route_delete(s, r, 0); });
}

namespace detail {

// Looks the destination up as a /32 and takes the interface from the route found. `*ifIndex` is
// written only when the result is kOk.
Result RouteInterface(std::uint32_t destination, std::uint32_t* ifIndex) {
    RouteSocket sock;
    if (sock.Get() == nullptr) return sock.Error();
    nl_addr* dst = MakeAddr(destination, 32);
    if (dst == nullptr) return kNotEnoughMemory;
    rtnl_route* found = nullptr;
    const int status = rtnl_route_lookup(sock.Get(), dst, &found);
    nl_addr_put(dst);
    if (status < 0 || found == nullptr) {
        // No route: the destination cannot be reached from here.
        return status == -NLE_NOMEM ? kNotEnoughMemory : kInvalidParameter;
    }
    // Stays the result for a route without a next hop or without an interface index.
    Result result = kInvalidParameter;
    if (rtnl_route_get_nnexthops(found) > 0) {
        // Only the first next hop counts, so a multipath route still gives one interface.
        const int index = rtnl_route_nh_get_ifindex(rtnl_route_nexthop_n(found, 0));
        if (index > 0) {
            *ifIndex = static_cast<std::uint32_t>(index);
            result = kOk;
        }
    }
    rtnl_route_put(found);
    return result;
}

}  // namespace detail

}  // namespace iphelper
