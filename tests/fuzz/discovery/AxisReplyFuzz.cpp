// Arbitrary datagrams into the Axis response parse the way the receive path hands them over:
// in a cleared 1500-byte buffer, into the next record of a table. A rejected datagram leaves the
// record zero; a stored one is an Axis camera with an address and terminated texts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "discovery/Search/AxisReply.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

bool Terminated(const char* field, std::size_t size) {
    return strnlen(field, size) < size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::uint8_t buffer[1500];
    static DeviceRecord table[2];
    if (size > sizeof buffer) return 0;
    std::memset(buffer, 0, sizeof buffer);
    std::memcpy(buffer, data, size);
    std::memset(table, 0, sizeof table);
    // The parse error line goes to standard output; keep it out of the fuzzer's log.
    static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    const DeviceRecord zero{};
    for (int i = 0; i < 2; ++i) {
        const int result = AXIS_ParseReply(nullptr, buffer, static_cast<ssize_t>(size), &table[i],
                                           table, static_cast<std::uint16_t>(i), 0);
        Check(result == 0 || result == 1);
        const DeviceRecord& r = table[i];
        if (result == 1) {
            Check(std::memcmp(&r, &zero, sizeof zero) == 0);
            // The first copy was rejected; the same bytes are rejected again.
            if (i == 0) break;
            continue;
        }
        // Stored once: the same datagram a second time is a duplicate.
        Check(i == 0);
        Check(std::strcmp(r.manufacturer, "AXIS") == 0);
        Check(r.deviceType == DEVICE_TYPE_CAMERA);
        Check(r.ipAddress[0] != '\0' && Terminated(r.ipAddress, sizeof r.ipAddress));
        Check(std::strncmp(r.ipAddress, "169.254", 7) != 0);
        Check(Terminated(r.model, sizeof r.model));
        Check(r.subnetMask[0] == '\0' && r.deviceName[0] == '\0');
    }
    return 0;
}
