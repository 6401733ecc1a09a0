#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "locator/ServerProp.h"

// Value of a group flag of a short request.
enum ShortFlag : std::uint8_t {
    SHORT_FLAG_SET = 1,    // the group carries new values
    SHORT_FLAG_QUERY = 2,  // the group is asked for and left unchanged
};

// The 74-byte request of the short protocol (query or set), sent from and to port 4022.
// Addresses are carried in network byte order.
struct ShortPacket {
    static constexpr std::size_t kSize = 74;
    static constexpr std::uint16_t kPort = 4022;
    static constexpr char kSignature[] = "Qelvor";  // 6 characters, sent without NUL
    static constexpr char kInterfaceName[] = "eth1";
    static constexpr char kGatewayTag[] = "gw";

    static constexpr std::size_t kSignatureOffset = 0;
    static constexpr std::size_t kSignatureSize = 6;
    static constexpr std::size_t kAddressFlagOffset = 6;
    static constexpr std::size_t kInterfaceNameOffset = 7;
    static constexpr std::size_t kIpOffset = 11;
    static constexpr std::size_t kMacOffset = 15;
    static constexpr std::size_t kSubnetOffset = 21;
    static constexpr std::size_t kGatewayFlagOffset = 25;
    static constexpr std::size_t kGatewayTagOffset = 26;
    static constexpr std::size_t kGatewayOffset = 28;
    static constexpr std::size_t kReservedFlag1Offset = 32;
    static constexpr std::size_t kPortFlagOffset = 51;
    static constexpr std::size_t kHttpPortTextOffset = 52;
    static constexpr std::size_t kHttpPortTextSize = 5;
    static constexpr std::size_t kReservedFlag2Offset = 60;
    static constexpr std::size_t kDnsFlagOffset = 63;
    static constexpr std::size_t kDns1Offset = 64;
    static constexpr std::size_t kDns2Offset = 68;

    std::array<std::uint8_t, kSize> bytes{};

    std::uint8_t* data() { return bytes.data(); }
    const std::uint8_t* data() const { return bytes.data(); }
    static constexpr std::size_t size() { return kSize; }
};

// Zeroes the packet, writes the signature and marks the address, gateway and both reserved
// groups as asked for.
void InitShortQuery(ShortPacket& packet);

// Writes the new address, gateway, port and DNS groups of `source` over a query made by
// InitShortQuery; returns 1. The third DNS server is not carried.
int FillShortSet(const CServerProp& source, ShortPacket& packet);
