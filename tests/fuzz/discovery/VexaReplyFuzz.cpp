// Feeds arbitrary datagrams to the own-brand reply parser the way the receive path does: the
// datagram in a cleared 1500-byte buffer, parsed into the next record of the table.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "discovery/Search/Vexa.h"

namespace {

bool Terminated(const char* field, std::size_t size) {
    return strnlen(field, size) < size;
}

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::uint8_t buffer[kVexaBufferSize];
    static DeviceRecord table[2];
    std::memset(buffer, 0, sizeof buffer);
    std::memcpy(buffer, data, size < sizeof buffer ? size : sizeof buffer);
    std::memset(table, 0, sizeof table);
    const DeviceRecord zero{};

    const int first = VEXA_ParseReply(buffer, static_cast<ssize_t>(size), &table[0], table, 0);
    if (first != 0) {
        Check(first == 1 && std::memcmp(&table[0], &zero, sizeof zero) == 0);
        return 0;
    }
    const DeviceRecord& r = table[0];
    Check(Terminated(r.ipAddress, sizeof r.ipAddress) && Terminated(r.model, sizeof r.model) &&
          Terminated(r.subnetMask, sizeof r.subnetMask));
    Check(std::strcmp(r.manufacturer, "Orvane") == 0 && r.deviceType == DEVICE_TYPE_CAMERA);
    // The same datagram again is a duplicate: rejected and cleared.
    Check(VEXA_ParseReply(buffer, static_cast<ssize_t>(size), &table[1], table, 1) == 1);
    Check(std::memcmp(&table[1], &zero, sizeof zero) == 0);
    return 0;
}
