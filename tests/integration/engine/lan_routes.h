// Routes of the PC namespace on the test LAN, for the tests whose searchers' requests must fail
// to leave.
#pragma once

#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace enginetest {

// Adds or deletes a route of the PC namespace on eth0 (destination and mask in host order).
inline bool Route(std::uint32_t destination, std::uint32_t mask, bool add) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    rtentry route{};
    auto* dst = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
    auto* genmask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
    dst->sin_family = AF_INET;
    dst->sin_addr.s_addr = htonl(destination);
    genmask->sin_family = AF_INET;
    genmask->sin_addr.s_addr = htonl(mask);
    char device[] = "eth0";
    route.rt_dev = device;
    route.rt_flags = RTF_UP;
    const bool ok = ::ioctl(s, add ? SIOCADDRT : SIOCDELRT, &route) == 0;
    ::close(s);
    return ok;
}

// The default route and the multicast route, which carry the searchers' requests.
inline bool RequestRoutes(bool add) {
    const bool defaultRoute = Route(0, 0, add);
    return Route(0xe0000000u, 0xf0000000u, add) && defaultRoute;
}

}  // namespace enginetest
