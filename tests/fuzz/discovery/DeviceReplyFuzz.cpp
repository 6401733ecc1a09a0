// Feeds arbitrary description replies to the reply check and the description mapping, the way
// a fetch that has read a whole reply does, under the three masks the program uses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "discovery/Search/DeviceInfoReply.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

template <std::size_t N>
bool Terminated(const char (&field)[N]) {
    return strnlen(field, N) < N;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool quiet = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
    (void)quiet;
    const char* reply = reinterpret_cast<const char*>(data);
    std::size_t body = 0;
    const DeviceReplyCheck check = Device_CheckReply(reply, size, &body);
    if (size > kDeviceReplySize) Check(check == DEVICE_REPLY_TOO_LONG);
    // A reply that is not taken is still mapped here, so that every input reaches the mapping.
    if (check != DEVICE_REPLY_OK) body = 0;
    Check(body <= size);

    for (DeviceTypeMask mask : {0u, 1u, 4u}) {
        DeviceRecord record;
        std::memset(&record, 0, sizeof record);
        const int result = Device_MapDescription(reply + body, size - body, &record, mask);
        const DeviceRecord zero{};
        if (result == 1) {
            Check(mask != 0 && std::memcmp(&record, &zero, sizeof zero) == 0);
            continue;
        }
        Check(result == 0);
        Check(Terminated(record.manufacturer) && Terminated(record.model) &&
              Terminated(record.deviceName) && Terminated(record.ipAddress) &&
              record.subnetMask[0] == '\0');
        Check(record.deviceType == 0 || record.deviceType == DEVICE_TYPE_CAMERA ||
              record.deviceType == DEVICE_TYPE_NVR);
        Check(mask == 0 || (record.deviceType & mask) != 0);
        Check(record.httpPort != 0);
    }
    return 0;
}
