/*
 * Builds requests of the tagged protocol and checks and reads the answers. A request starts from
 * InitTaggedHeader; BuildTaggedQuery calls it itself, whereas FillTaggedSet expects it done and
 * needs the command set separately, because a cleared packet has command 0, a query. A received
 * datagram goes through CheckTaggedReply before ParseTaggedReply, which does not look at the
 * identifiers again. Reads are bounded by the datagram's end, so a short one yields zeros or
 * shorter text.
 */
#include "locator/TaggedPacket.h"

#include <cstring>

namespace {

// A byte of a received datagram; everything past its end reads as zero.
std::uint8_t ByteAt(std::span<const std::uint8_t> d, std::size_t offset) {
    return offset < d.size() ? d[offset] : 0;
}

std::uint32_t AddressAt(std::span<const std::uint8_t> d, std::size_t offset) {
    // The bytes are fetched one at a time so that a cut address still reads: with a 94-byte
    // datagram the IP at offset 92 gets its first two octets, and the last two are 0.
    std::uint8_t b[4] = {ByteAt(d, offset), ByteAt(d, offset + 1), ByteAt(d, offset + 2),
                         ByteAt(d, offset + 3)};
    std::uint32_t value;
    std::memcpy(&value, b, sizeof value);
    return value;
}

void PutAddress(TaggedPacket& p, std::size_t offset, std::uint32_t address) {
    std::memcpy(p.bytes.data() + offset, &address, sizeof address);
}

// Writes `text` and a NUL into a field, cutting the text so that the NUL fits.
void PutText(TaggedPacket& p, std::size_t offset, std::size_t fieldSize, const std::string& text) {
    // fieldSize must be at least 1. In a 40-byte field a text of 39 characters fits whole, and one
    // of 40 or more is cut to 39 with the NUL in the last byte.
    std::size_t n = text.size() < fieldSize ? text.size() : fieldSize - 1;
    std::memcpy(p.bytes.data() + offset, text.data(), n);
    p.bytes[offset + n] = 0;
}

// The text at `offset` read up to its NUL equals `expected`.
bool TextEquals(std::span<const std::uint8_t> d, std::size_t offset, const std::string& expected) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (ByteAt(d, offset + i) != static_cast<std::uint8_t>(expected[i])) return false;
    }
    // Requiring the NUL keeps "abc" from matching a field that holds "abcd". An id written by
    // PutText therefore matches as long as it has at most 39 characters.
    return ByteAt(d, offset + expected.size()) == 0;
}

}  // namespace

void InitTaggedHeader(TaggedPacket& packet, const std::string& requesterId) {
    packet.bytes.fill(0);
    PutText(packet, TaggedPacket::kProtocolIdOffset, TaggedPacket::kIdFieldSize,
            TaggedPacket::kProtocolId);
    PutText(packet, TaggedPacket::kRequesterIdOffset, TaggedPacket::kIdFieldSize, requesterId);
    // Low byte first: 236 is stored as EC 00.
    packet.bytes[TaggedPacket::kPacketLengthOffset] = TaggedPacket::kSize & 0xFF;
    packet.bytes[TaggedPacket::kPacketLengthOffset + 1] = TaggedPacket::kSize >> 8;
}

void BuildTaggedQuery(TaggedPacket& packet, const std::string& requesterId,
                      const std::string& macText) {
    // This has to come first, since it zeroes the whole packet and would wipe a MAC written
    // earlier.
    InitTaggedHeader(packet, requesterId);
    // ParseMac writes its six bytes straight into the packet; groups it cannot read go out as 0.
    ParseMac(packet.bytes.data() + TaggedPacket::kMacOffset, macText);
    packet.SetCommand(TAGGED_CMD_QUERY);
}

int FillTaggedSet(TaggedPacket& packet, const CServerProp& source) {
    std::memcpy(packet.bytes.data() + TaggedPacket::kMacOffset, source.macAddress, 6);
    PutAddress(packet, TaggedPacket::kIpOffset, source.ipAddress);
    PutAddress(packet, TaggedPacket::kSubnetOffset, source.subnetMask);
    PutAddress(packet, TaggedPacket::kGatewayOffset, source.gateway);
    PutAddress(packet, TaggedPacket::kDns1Offset, source.dns1);
    PutAddress(packet, TaggedPacket::kDns2Offset, source.dns2);
    PutAddress(packet, TaggedPacket::kDns3Offset, source.dns3);
    // Only the low 16 bits travel, high byte first: 8080 is 0x1F90 and goes out as 1F 90, while
    // 65616 would go out as 80.
    auto port = static_cast<std::uint16_t>(source.httpPort);
    packet.bytes[TaggedPacket::kHttpPortOffset] = static_cast<std::uint8_t>(port >> 8);
    packet.bytes[TaggedPacket::kHttpPortOffset + 1] = static_cast<std::uint8_t>(port & 0xFF);
    // Without texts the two fields keep the zeros from InitTaggedHeader.
    if (source.hasTexts) {
        // The first 48 bytes of each text, NUL-padded; a longer text fills the field without NUL.
        std::size_t n1 = strnlen(source.text1, TaggedPacket::kTextFieldSize);
        std::size_t n2 = strnlen(source.text2, TaggedPacket::kTextFieldSize);
        for (std::size_t i = 0; i < TaggedPacket::kTextFieldSize; ++i) {
            packet.bytes[TaggedPacket::kText1Offset + i] =
                i < n1 ? static_cast<std::uint8_t>(source.text1[i]) : 0;
            packet.bytes[TaggedPacket::kText2Offset + i] =
                i < n2 ? static_cast<std::uint8_t>(source.text2[i]) : 0;
        }
    }
    return 1;
}

bool CheckTaggedReply(std::span<const std::uint8_t> datagram, const std::string& requesterId) {
    if (!TextEquals(datagram, TaggedPacket::kProtocolIdOffset, TaggedPacket::kProtocolId)) {
        return false;
    }
    if (!TextEquals(datagram, TaggedPacket::kRequesterIdOffset, requesterId)) return false;
    unsigned length = ByteAt(datagram, TaggedPacket::kPacketLengthOffset) |
                      (ByteAt(datagram, TaggedPacket::kPacketLengthOffset + 1) << 8);
    // A wrong length alone does not reject the datagram; the status byte must be non-zero too.
    // Length 200 with status 0 passes, and with status 5 it fails.
    if (length != TaggedPacket::kSize && ByteAt(datagram, TaggedPacket::kStatusOffset) != 0) {
        return false;
    }
    std::uint8_t command = ByteAt(datagram, TaggedPacket::kCommandOffset);
    // Queries and sets are turned away, so a request that arrives on the same socket is not taken
    // for an answer. A datagram ending before the command byte reads as command 0 and is turned
    // away as well.
    return command == TAGGED_CMD_REPLY || command == TAGGED_CMD_REFUSAL;
}

int ParseTaggedReply(std::span<const std::uint8_t> datagram, CServerProp& record,
                     std::string* refusalText) {
    if (ByteAt(datagram, TaggedPacket::kCommandOffset) == TAGGED_CMD_REFUSAL) {
        if (refusalText) {
            *refusalText = ReadTaggedText(datagram, TaggedPacket::kRefusalTextOffset,
                                          TaggedPacket::kRefusalTextSize);
        }
        return 0;
    }
    // hasTexts and the record's two texts are left as they were; ReadTaggedText can fetch such
    // fields from the datagram.
    record.protocol = LOCATOR_PROTOCOL_TAGGED;
    for (std::size_t i = 0; i < 6; ++i) {
        record.macAddress[i] = ByteAt(datagram, TaggedPacket::kMacOffset + i);
    }
    record.ipAddress = AddressAt(datagram, TaggedPacket::kIpOffset);
    record.subnetMask = AddressAt(datagram, TaggedPacket::kSubnetOffset);
    record.gateway = AddressAt(datagram, TaggedPacket::kGatewayOffset);
    record.dns1 = AddressAt(datagram, TaggedPacket::kDns1Offset);
    record.dns2 = AddressAt(datagram, TaggedPacket::kDns2Offset);
    record.dns3 = AddressAt(datagram, TaggedPacket::kDns3Offset);
    // The inverse of FillTaggedSet: 1F 90 gives 0x1F90 = 8080, and the result lies within 0 to
    // 65535.
    record.httpPort = (ByteAt(datagram, TaggedPacket::kHttpPortOffset) << 8) |
                      ByteAt(datagram, TaggedPacket::kHttpPortOffset + 1);
    return 1;
}

std::string ReadTaggedText(std::span<const std::uint8_t> datagram, std::size_t offset,
                           std::size_t fieldSize) {
    std::string text;
    // Both limits are needed: a text without NUL ends at its field, and a cut datagram ends the
    // text early. An offset beyond the datagram gives an empty string.
    for (std::size_t i = 0; i < fieldSize && offset + i < datagram.size(); ++i) {
        if (datagram[offset + i] == 0) break;
        text.push_back(static_cast<char>(datagram[offset + i]));
    }
    return text;
}
