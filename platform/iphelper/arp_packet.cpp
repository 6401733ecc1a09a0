/*
 * Builds the 28 bytes of an ARP probe and judges whether a received packet shows that an address
 * is taken. Both functions share kHeader, so the six bytes one writes are the ones the other
 * demands. Protocol addresses stay in network order and are copied as raw bytes.
 */
#include "platform/iphelper/arp_packet.h"

#include <cstring>

namespace iphelper::detail {

namespace {

constexpr std::uint8_t kHeader[6] = {0x00, 0x01,  // hardware type Ethernet
                                     0x08, 0x00,  // protocol type IPv4
                                     6,    4};    // address lengths
constexpr std::uint16_t kRequest = 1;
constexpr std::uint16_t kReply = 2;

}  // namespace

void BuildArpProbe(const std::uint8_t mac[6], std::uint32_t target,
                   std::uint8_t out[kArpPacketSize]) {
    std::memcpy(out, kHeader, sizeof kHeader);
    out[6] = 0;
    out[7] = kRequest;
    std::memcpy(out + 8, mac, 6);  // sender hardware address
    std::memset(out + 14, 0, 4);   // sender protocol address 0.0.0.0
    std::memset(out + 18, 0, 6);   // target hardware address unknown
    std::memcpy(out + 24, &target, 4);
}

bool ShowsAddressInUse(const std::uint8_t* packet, std::size_t length, std::uint32_t target,
                       const std::uint8_t ownMac[6], std::uint8_t senderMac[6]) {
    if (packet == nullptr || length < kArpPacketSize) return false;
    if (std::memcmp(packet, kHeader, sizeof kHeader) != 0) return false;
    // The operation is big-endian on the wire: bytes 0x00, 0x02 give 2, a reply.
    const std::uint16_t op = static_cast<std::uint16_t>(packet[6] << 8 | packet[7]);
    if (op != kRequest && op != kReply) return false;
    const std::uint8_t* sha = packet + 8;
    // A packet from ownMac is no conflict, so seeing our own probe again does not count as an
    // answer.
    if (std::memcmp(sha, ownMac, 6) == 0) return false;
    std::uint32_t spa = 0;
    std::uint32_t tpa = 0;
    std::memcpy(&spa, packet + 14, 4);
    std::memcpy(&tpa, packet + 24, 4);
    const bool fromTarget = spa == target;
    // A probing host has no address yet and sends spa 0, so only tpa shows which one it wants.
    const bool otherProbe = op == kRequest && spa == 0 && tpa == target;
    if (!fromTarget && !otherProbe) return false;
    std::memcpy(senderMac, sha, 6);
    return true;
}

}  // namespace iphelper::detail
