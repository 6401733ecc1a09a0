#pragma once

// Moves the calling thread (and every thread and socket it makes afterwards) into a network
// namespace of its own with only the loopback interface up, so that a unit test's broadcasts
// stay inside the test. Header-only, for unit tests that do not link vantrel_lantest. Needs
// root; a test that cannot have it skips (VT_NETWORK_SKIP, a failure under CI=true) before it
// opens a socket: enter in main or SetUp, never in a helper a test body calls.

#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "tests/lan/skip.h"

namespace testnet {

// A fresh namespace with loopback up. With `defaultRoute`, a default route on loopback makes
// 255.255.255.255 loop back to the sender's port; without it a broadcast fails to send.
inline bool EnterPrivateNetwork(bool defaultRoute) {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    if (ok && defaultRoute) {
        rtentry route{};
        auto* dst = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
        auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
        dst->sin_family = AF_INET;
        mask->sin_family = AF_INET;
        char device[] = "lo";
        route.rt_dev = device;
        route.rt_flags = RTF_UP;
        ok = ::ioctl(s, SIOCADDRT, &route) == 0;
    }
    ::close(s);
    return ok;
}

}  // namespace testnet
