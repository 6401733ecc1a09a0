// Feeds arbitrary frames to the probe's check for an answer, the way the receive path does:
// the frame as read, the probed address 10.0.0.6 and the interface's own MAC.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/iphelper/arp_packet.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::uint8_t ownMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    const std::uint32_t target = htonl(0x0A000006);
    std::uint8_t sender[6];
    std::memset(sender, 0xA5, sizeof sender);
    const bool inUse = iphelper::detail::ShowsAddressInUse(data, size, target, ownMac, sender);
    if (inUse) {
        // Only a whole ARP packet from another host counts, and its sender MAC is handed back.
        Check(size >= iphelper::detail::kArpPacketSize);
        Check(std::memcmp(sender, data + 8, 6) == 0);
        Check(std::memcmp(sender, ownMac, 6) != 0);
    } else {
        for (std::uint8_t b : sender) Check(b == 0xA5);
    }
    return 0;
}
