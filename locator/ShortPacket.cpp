/*
 * Builds the datagrams of the short protocol in two steps. InitShortQuery makes a complete query,
 * and FillShortSet turns that query into a set request by overwriting flags and values. The order
 * matters: FillShortSet writes neither the signature nor the reserved flags, and InitShortQuery
 * clears the whole packet.
 */
#include "locator/ShortPacket.h"

#include <cstdio>
#include <cstring>

namespace {

void PutAddress(ShortPacket& p, std::size_t offset, std::uint32_t address) {
    // The address is already in network byte order, so its bytes go out as they lie in memory;
    // memcpy puts no alignment demand on the offset.
    std::memcpy(p.bytes.data() + offset, &address, sizeof address);
}

}  // namespace

void InitShortQuery(ShortPacket& packet) {
    packet.bytes.fill(0);
    std::memcpy(packet.bytes.data() + ShortPacket::kSignatureOffset, ShortPacket::kSignature,
                ShortPacket::kSignatureSize);
    packet.bytes[ShortPacket::kAddressFlagOffset] = SHORT_FLAG_QUERY;
    packet.bytes[ShortPacket::kGatewayFlagOffset] = SHORT_FLAG_QUERY;
    packet.bytes[ShortPacket::kReservedFlag1Offset] = SHORT_FLAG_QUERY;
    packet.bytes[ShortPacket::kReservedFlag2Offset] = SHORT_FLAG_QUERY;
}

int FillShortSet(const CServerProp& source, ShortPacket& packet) {
    packet.bytes[ShortPacket::kAddressFlagOffset] = SHORT_FLAG_SET;
    std::memcpy(packet.bytes.data() + ShortPacket::kInterfaceNameOffset,
                ShortPacket::kInterfaceName, 4);
    PutAddress(packet, ShortPacket::kIpOffset, source.ipAddress);
    std::memcpy(packet.bytes.data() + ShortPacket::kMacOffset, source.macAddress, 6);
    PutAddress(packet, ShortPacket::kSubnetOffset, source.subnetMask);
    packet.bytes[ShortPacket::kGatewayFlagOffset] = SHORT_FLAG_SET;
    std::memcpy(packet.bytes.data() + ShortPacket::kGatewayTagOffset, ShortPacket::kGatewayTag, 2);
    PutAddress(packet, ShortPacket::kGatewayOffset, source.gateway);
    packet.bytes[ShortPacket::kPortFlagOffset] = SHORT_FLAG_SET;
    // The port as decimal text, cut after five characters; a five-character text has no NUL.
    char port[16];
    int n = std::snprintf(port, sizeof port, "%d", source.httpPort);
    // snprintf returns the length without the NUL, so 8080 gives 4 and one padding NUL remains in
    // the field, while 65535 gives 5 and fills it.
    std::size_t len = n < 0 ? 0 : static_cast<std::size_t>(n);
    if (len > ShortPacket::kHttpPortTextSize) len = ShortPacket::kHttpPortTextSize;
    // Clearing first matters when a packet is filled again: 81 written over 8080 would otherwise
    // read as 8180.
    std::memset(packet.bytes.data() + ShortPacket::kHttpPortTextOffset, 0,
                ShortPacket::kHttpPortTextSize);
    std::memcpy(packet.bytes.data() + ShortPacket::kHttpPortTextOffset, port, len);
    packet.bytes[ShortPacket::kDnsFlagOffset] = SHORT_FLAG_SET;
    PutAddress(packet, ShortPacket::kDns1Offset, source.dns1);
    PutAddress(packet, ShortPacket::kDns2Offset, source.dns2);
    return 1;
}
