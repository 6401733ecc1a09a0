#pragma once

// The skip of a test whose network (the test LAN or a private namespace) cannot be had here.
// Under CI=true it is a failure instead: CI runs as root, so a skip there would mean the network
// tests silently did not run. Use it in SetUp or at the top of a test body, before any socket:
//   if (!lan) VT_NETWORK_SKIP("not on the test LAN");
// Header-only, for tests with or without vantrel_lantest.

#include <cstdlib>
#include <cstring>

namespace testnet {

inline bool SkipIsFailure() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace testnet

#define VT_NETWORK_SKIP(why)                                                           \
    do {                                                                               \
        if (::testnet::SkipIsFailure())                                                \
            GTEST_FAIL() << why << " (CI=true: a network test that cannot run fails)"; \
        else                                                                           \
            GTEST_SKIP() << why;                                                       \
    } while (0)
