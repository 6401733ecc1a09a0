#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "locator/ServerProp.h"

// Value of the command byte of a tagged packet.
enum TaggedCommand : std::uint8_t {
    TAGGED_CMD_QUERY = 0,
    TAGGED_CMD_SET = 1,
    TAGGED_CMD_REPLY = 2,
    TAGGED_CMD_REFUSAL = 3,
};

// The 236-byte datagram of the tagged protocol. Addresses are carried in network byte order,
// the port big-endian, the packet length little-endian.
struct TaggedPacket {
    static constexpr std::size_t kSize = 236;
    static constexpr std::uint16_t kQueryPort = 58797;  // requests go here
    static constexpr std::uint16_t kReplyPort = 58798;  // requests come from and replies go to here
    static constexpr const char* kProtocolId = "3f0a9c52-6e17-4d8b-b2c4-815e7a09d6f1";

    static constexpr std::size_t kProtocolIdOffset = 0;
    static constexpr std::size_t kRequesterIdOffset = 40;
    static constexpr std::size_t kIdFieldSize = 40;
    static constexpr std::size_t kPacketLengthOffset = 80;
    static constexpr std::size_t kStatusOffset = 82;
    static constexpr std::size_t kCommandOffset = 83;
    static constexpr std::size_t kMacOffset = 84;
    static constexpr std::size_t kIpOffset = 92;
    static constexpr std::size_t kSubnetOffset = 96;
    static constexpr std::size_t kGatewayOffset = 100;
    static constexpr std::size_t kDns1Offset = 104;
    static constexpr std::size_t kDns2Offset = 108;
    static constexpr std::size_t kDns3Offset = 112;
    static constexpr std::size_t kHttpPortOffset = 116;
    static constexpr std::size_t kText1Offset = 120;
    static constexpr std::size_t kText2Offset = 168;
    static constexpr std::size_t kTextFieldSize = 48;
    static constexpr std::size_t kRefusalTextOffset = 216;
    static constexpr std::size_t kRefusalTextSize = 20;

    std::array<std::uint8_t, kSize> bytes{};

    std::uint8_t* data() { return bytes.data(); }
    const std::uint8_t* data() const { return bytes.data(); }
    static constexpr std::size_t size() { return kSize; }

    std::uint8_t Command() const { return bytes[kCommandOffset]; }
    void SetCommand(std::uint8_t command) { bytes[kCommandOffset] = command; }
};

// Zeroes the packet and writes the protocol identifier, the requester id (both NUL-terminated
// within their 40-byte fields) and the packet length 236.
void InitTaggedHeader(TaggedPacket& packet, const std::string& requesterId);

// The query for the devices whose MAC is `macText` ("ff-ff-ff-ff-ff-ff" for every device).
void BuildTaggedQuery(TaggedPacket& packet, const std::string& requesterId,
                      const std::string& macText);

// Writes the MAC, the addresses, the port and, when `hasTexts` is set, the texts of `source` into
// a packet made by InitTaggedHeader; returns 1. The command is left for the caller.
int FillTaggedSet(TaggedPacket& packet, const CServerProp& source);

// True when a received datagram is a reply or refusal meant for the socket whose requester id is
// given. Bytes beyond the end of a short datagram read as zero.
bool CheckTaggedReply(std::span<const std::uint8_t> datagram, const std::string& requesterId);

// 0 for a refusal (the record is untouched and `refusalText`, when given, gets the device's
// reason); otherwise fills the record from the reply and returns 1.
int ParseTaggedReply(std::span<const std::uint8_t> datagram, CServerProp& record,
                     std::string* refusalText = nullptr);

// The NUL-terminated text at `offset`, read no further than `fieldSize` bytes and the end of the
// datagram.
std::string ReadTaggedText(std::span<const std::uint8_t> datagram, std::size_t offset,
                           std::size_t fieldSize);
