// Feeds arbitrary datagrams to the Panasonic reply parse, in a buffer of exactly the datagram's
// size so that any read past it is caught, and checks what a stored record may hold.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "discovery/Search/PCCReply.h"
#include "tests/fuzz/discovery/fuzz_checks.h"

using fuzzcheck::Check;
using fuzzcheck::Terminated;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1500) return 0;
    const std::vector<std::uint8_t> datagram(data, data + size);
    static DeviceRecord table[2];
    std::memset(table, 0x5A, sizeof table);
    const DeviceRecord zero{};
    const int first =
        PCC_ParseReply(datagram.data(), static_cast<ssize_t>(size), &table[0], table, 0);
    if (first != 0) {
        Check(first == 1 && std::memcmp(&table[0], &zero, sizeof zero) == 0);
        return 0;
    }
    const DeviceRecord& r = table[0];
    Check(size >= 50);
    Check(Terminated(r.ipAddress, sizeof r.ipAddress) &&
          Terminated(r.subnetMask, sizeof r.subnetMask));
    Check(Terminated(r.model, sizeof r.model) && std::strlen(r.model) <= 31);
    Check(std::memcmp(r.macAddress, datagram.data() + 6, 6) == 0);
    Check(std::strcmp(r.manufacturer, "Panasonic") == 0 && r.deviceType == DEVICE_TYPE_CAMERA);
    // The same MAC again is not stored twice.
    Check(PCC_ParseReply(datagram.data(), static_cast<ssize_t>(size), &table[1], table, 1) == 1);
    Check(std::memcmp(&table[1], &zero, sizeof zero) == 0);
    return 0;
}
