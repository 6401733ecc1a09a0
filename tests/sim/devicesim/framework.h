// Framework internals of devicesim shared by its main and its unit test.
#pragma once

#include <vector>

#include "tests/sim/devicesim/protocol.h"

namespace devicesim {

// The device table for `--count`: base first, then each next device with MAC (as a 48-bit
// number) and IP one higher.
std::vector<Device> MakeDeviceTable(const Device& base, std::size_t count);

}  // namespace devicesim
