// Feeds arbitrary datagrams to the locator's reply parsers and to the MAC text reader.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "locator/ServerProp.h"
#include "locator/ShortReply.h"
#include "locator/TaggedPacket.h"

namespace {

const std::string kRequester = "6b1d2e4f-0a9c-4c3e-8f21-5d7a9e0b1c2d";

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

void Tagged(std::span<const std::uint8_t> d) {
    bool accepted = CheckTaggedReply(d, kRequester);
    if (accepted) {
        std::uint8_t command =
            d.size() > TaggedPacket::kCommandOffset ? d[TaggedPacket::kCommandOffset] : 0;
        Require(command == TAGGED_CMD_REPLY || command == TAGGED_CMD_REFUSAL);
    }
    CServerProp record;
    std::string reason;
    int parsed = ParseTaggedReply(d, record, &reason);
    Require(parsed == 0 || parsed == 1);
    Require(reason.size() <= TaggedPacket::kRefusalTextSize);
    if (parsed == 1) {
        Require(record.protocol == LOCATOR_PROTOCOL_TAGGED);
        Require(record.httpPort >= 0 && record.httpPort <= 65535);
    } else {
        Require(record.protocol == 0);
    }
}

void Short(std::span<const std::uint8_t> d, std::size_t count) {
    bool reply = IsShortReply(d);
    Require(!reply || d.size() >= 5);
    CServerProp record;
    int parsed = ParseShortReply(record, d, count);
    Require(record.protocol == LOCATOR_PROTOCOL_SHORT);
    Require(parsed == 0 || (parsed == 1 && count >= ShortReply::kMinSize));
    Require(record.dns3 == 0 || parsed == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // libFuzzer may pass a null pointer with size 0; keep a real buffer so that spans are valid.
    std::vector<std::uint8_t> raw(data, data + size);
    std::span<const std::uint8_t> d(raw);

    Tagged(d);
    Short(d, d.size());
    if (!raw.empty()) Short(d, raw[0]);  // a count that may differ from the buffer's size

    // The same bytes behind a valid tagged header, so that the later checks are reached.
    TaggedPacket header;
    InitTaggedHeader(header, kRequester);
    std::vector<std::uint8_t> tagged(header.bytes.begin(),
                                     header.bytes.begin() + TaggedPacket::kPacketLengthOffset);
    tagged.insert(tagged.end(), raw.begin(), raw.end());
    Tagged(tagged);

    // The same bytes behind the short reply signature.
    std::vector<std::uint8_t> shortReply(ShortReply::kSignature,
                                         ShortReply::kSignature + ShortReply::kSignatureSize);
    shortReply.insert(shortReply.end(), raw.begin(), raw.end());
    Short(shortReply, shortReply.size());

    // The MAC text a host gives to the control.
    std::uint8_t guard[8];
    std::memset(guard, 0xAA, sizeof guard);
    ParseMac(guard + 1, std::string(raw.begin(), raw.end()));
    Require(guard[0] == 0xAA && guard[7] == 0xAA);
    return 0;
}
