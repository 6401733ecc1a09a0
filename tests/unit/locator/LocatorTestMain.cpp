// main of the locator's exchange and control tests: a private loopback network and a widget
// application (offscreen unless the environment asks otherwise).
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <cstring>

#include "tests/unit/locator/LoopbackNetwork.h"

namespace loctest {

namespace {
bool g_inLoopback = false;
}

bool EnterLoopbackNetwork() {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    if (ok) {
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
    g_inLoopback = ok;
    return ok;
}

bool InLoopbackNetwork() {
    return g_inLoopback;
}

}  // namespace loctest

int main(int argc, char** argv) {
    loctest::EnterLoopbackNetwork();
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
