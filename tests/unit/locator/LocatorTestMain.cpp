// main of the locator's exchange and control tests: a private loopback network and a widget
// application (offscreen unless the environment asks otherwise).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "tests/lan/private_network.h"
#include "tests/unit/locator/LoopbackNetwork.h"

namespace loctest {

namespace {
bool g_inLoopback = false;
}

bool EnterLoopbackNetwork() {
    g_inLoopback = testnet::EnterPrivateNetwork(true);
    return g_inLoopback;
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
