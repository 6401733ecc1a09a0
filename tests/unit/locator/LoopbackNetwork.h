// A network of the test process's own: a fresh namespace with only loopback, up, and a default
// route on it, so that every broadcast the locator sends comes back to this process and nothing
// leaves the machine. Entered once in main, before any thread or socket exists.
#pragma once

#include "tests/lan/skip.h"

namespace loctest {

// False when the namespace cannot be made (not root); the tests that send then skip.
bool EnterLoopbackNetwork();
bool InLoopbackNetwork();

}  // namespace loctest

// Skips a test that would send datagrams outside a private network.
#define LOCTEST_REQUIRE_LOOPBACK_NETWORK()                                                     \
    do {                                                                                       \
        if (!::loctest::InLoopbackNetwork()) VT_NETWORK_SKIP("needs a network namespace");     \
    } while (0)
