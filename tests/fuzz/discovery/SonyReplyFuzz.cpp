// Feeds arbitrary datagrams to the Sony reply parse, in a buffer of exactly the datagram's size
// so that any read past it is caught, and checks what a stored record may hold.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "discovery/Search/SonyReply.h"
#include "tests/fuzz/discovery/fuzz_checks.h"

using fuzzcheck::Check;
using fuzzcheck::Terminated;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1500) return 0;
    const std::vector<std::uint8_t> datagram(data, data + size);
    static DeviceRecord table[2];
    std::memset(table, 0x5A, sizeof table);
    const DeviceRecord zero{};
    SonyReject reason = SonyReject::kNone;
    const int first =
        SONY_ParseReply(datagram.data(), static_cast<ssize_t>(size), &table[0], table, 0, &reason);
    if (first != 0) {
        Check(first == 1 && reason != SonyReject::kNone);
        Check(std::memcmp(&table[0], &zero, sizeof zero) == 0);
        return 0;
    }
    const DeviceRecord& r = table[0];
    Check(reason == SonyReject::kNone);
    Check(Terminated(r.ipAddress, sizeof r.ipAddress) &&
          Terminated(r.subnetMask, sizeof r.subnetMask));
    Check(Terminated(r.model, sizeof r.model) && std::strlen(r.model) <= 49);
    Check(std::strcmp(r.manufacturer, "SONY") == 0 && r.deviceType == DEVICE_TYPE_CAMERA);
    Check(r.deviceName[0] == '\0');
    // The same datagram again is a duplicate: rejected and cleared.
    Check(SONY_ParseReply(datagram.data(), static_cast<ssize_t>(size), &table[1], table, 1,
                          &reason) == 1);
    Check(reason == SonyReject::kDuplicate && std::memcmp(&table[1], &zero, sizeof zero) == 0);
    return 0;
}
