// Feeds arbitrary datagrams to the AVTECH reply parse under each device mask, in a buffer of
// exactly the datagram's size, and checks what a stored record may hold.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "discovery/Search/AVTechReply.h"
#include "tests/fuzz/discovery/fuzz_checks.h"

using fuzzcheck::Check;
using fuzzcheck::Terminated;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1500) return 0;
    const std::vector<std::uint8_t> datagram(data, data + size);
    static DeviceRecord table[2];
    for (DeviceTypeMask mask : {0u, 1u, 2u, 4u}) {
        // The nonzero fill makes both outcomes visible: a rejected reply must leave all of it
        // unchanged, and a stored one must write its own terminators.
        std::memset(table, 0x5A, sizeof table);
        const DeviceRecord before = table[0];
        const int first = AVTech_ParseReply(datagram.data(), static_cast<ssize_t>(size), mask,
                                            &table[0], table, 0);
        if (first != 0) {
            Check(first == 1 && std::memcmp(&table[0], &before, sizeof before) == 0);
            continue;
        }
        const DeviceRecord& r = table[0];
        // This minimum also keeps the MAC comparison below, over bytes 18 to 23, inside the
        // datagram.
        Check(size >= 74);
        Check(Terminated(r.ipAddress, sizeof r.ipAddress) &&
              Terminated(r.subnetMask, sizeof r.subnetMask) && Terminated(r.model, sizeof r.model));
        // Mask 0 accepts any device type; otherwise the record must share a bit with it.
        Check(mask == 0 || (r.deviceType & mask) != 0);
        Check(std::strcmp(r.manufacturer, "AVTECH") == 0);
        Check(std::memcmp(r.macAddress, datagram.data() + 18, 6) == 0);
        // The table now holds one record, so offering the same datagram for the second slot must
        // be turned down as a duplicate.
        Check(AVTech_ParseReply(datagram.data(), static_cast<ssize_t>(size), mask, &table[1], table,
                                1) == 1);
    }
    return 0;
}
