// The simulated NVR for the tool's tests, on a port the client can address.
#pragma once

#include <memory>
#include <random>
#include <stdexcept>

#include "tests/sim/nvr_server.h"

namespace tooltest {

// The client's port property holds 16 bits, and the ports the system hands out for port 0 lie
// above 32767: serve the NVR on a free port below 32768.
inline std::unique_ptr<nvrsim::NvrServer> LowPortNvr(const nvrsim::NvrConfig& config) {
    static std::mt19937 pick(std::random_device{}());
    const int span = 12000;
    const int start = static_cast<int>(pick() % span);
    for (int i = 0; i < span; ++i) {
        try {
            return std::make_unique<nvrsim::NvrServer>(config, 20000 + (start + i) % span);
        } catch (const std::runtime_error&) {
        }
    }
    throw std::runtime_error("no free port from 20000 to 31999 on 127.0.0.1");
}

}  // namespace tooltest
