#pragma once

// The maker's short broadcast protocol on UDP port 4022: the 74-byte request (query or set)
// and the layout of the devices' answer. The locator control and the discovery engine's
// own-brand searcher both speak it.

#include <array>
#include <cstddef>
#include <cstdint>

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

// Layout of the devices' answer to a short query. Only these fields are read.
struct ShortReply {
    static constexpr char kSignature[] = "IPCam";  // 5 characters at the start
    static constexpr std::size_t kSignatureSize = 5;
    static constexpr std::size_t kMinSize = 70;  // the locator takes shorter replies as invalid

    static constexpr std::size_t kIpOffset = 10;
    static constexpr std::size_t kMacOffset = 14;
    static constexpr std::size_t kSubnetOffset = 20;
    static constexpr std::size_t kGatewayOffset = 27;
    static constexpr std::size_t kHttpPortTextOffset = 50;
    static constexpr std::size_t kHttpPortTextSize = 5;
    static constexpr std::size_t kDns1Offset = 61;
    static constexpr std::size_t kDns2Offset = 65;
    static constexpr std::size_t kModelCodeOffset = 70;
};
