#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "locator/ServerProp.h"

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

// True when the datagram begins with "IPCam".
bool IsShortReply(std::span<const std::uint8_t> datagram);

// Fills the record from the first `count` bytes of a reply: 1 when filled, 0 when the reply is
// shorter than 70 bytes or its port text holds no number. The record's protocol becomes
// LOCATOR_PROTOCOL_SHORT in either case; `dns3` becomes 0.
int ParseShortReply(CServerProp& record, std::span<const std::uint8_t> datagram, std::size_t count);
