/*
 * Encodes a request into a fixed-size buffer and decodes a reply datagram into a DeviceRecord.
 * Both directions use big-endian words and a run of typed items closed by an end marker; the
 * request lists bare types, while reply items carry a length and a value. The request's checksum
 * goes in last, because its place and value depend on what precedes it. The reply parser walks the
 * items, gathers model hints and settles the model name only after the end marker.
 */
#include "discovery/Search/PCCReply.h"

#include <cstdio>
#include <cstring>

#include "common/text.h"

// The Panasonic request and reply parse; in the parser library, free of sockets and timers.

namespace {

// Each type goes out as two bytes without a length, so nine entries give an item length of 18 in
// PCC_BuildRequest. kPccRequestLength has to be kept in step with this list.
constexpr std::uint16_t kRequestItems[] = {0xFFF0, 0x000E, 0x0020, 0x0021, 0x0025,
                                           0x00B8, 0x00B3, 0x00B7, 0x00A8};

void PutWord(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value & 0xFF);
}

// The inverse of PutWord: bytes 0x1F 0x90 give 8080.
std::uint16_t Word(const std::uint8_t* at) {
    return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

struct ModelCode {
    std::uint8_t code;
    const char* model;
};

// Searched from the top by PCC_ModelOfCode; a code missing here, such as 0x20, yields
// kUnlistedModel.
constexpr ModelCode kModelCodes[] = {
    {0x00, "BL-C10"},      {0x01, "BL-C10A"},     {0x02, "BL-C10CE"},    {0x10, "BL-C30"},
    {0x11, "BL-C30A"},     {0x12, "BL-C30CE"},    {0x18, "BB-HCS301"},   {0x19, "BB-HCS301A"},
    {0x1A, "BB-HCS301CE"}, {0x21, "BB-HCM311A"},  {0x22, "BB-HCM311CE"}, {0x28, "BL-C20"},
    {0x29, "BL-C20A"},     {0x2A, "BL-C20CE"},    {0x30, "BB-HCM331"},   {0x31, "BB-HCM331A"},
    {0x32, "BB-HCM331CE"}, {0x38, "BB-HCE481"},   {0x39, "BB-HCE481A"},  {0x3A, "BB-HCE481CE"},
    {0x40, "BB-HCM351"},   {0x41, "BB-HCM351A"},  {0x48, "BB-HCM403"},   {0x49, "BB-HCM403A"},
    {0x4A, "BB-HCM403CE"}, {0x50, "BB-HCM371"},   {0x51, "BB-HCM371A"},  {0x60, "BB-HCM381"},
    {0x61, "BB-HCM381A"},  {0x62, "BB-HCM381CE"}, {0x70, "BB-HCM110"},   {0x71, "KX-HCM110A"},
    {0x72, "KX-HCM110CE"}, {0x80, "BL-C1"},       {0x81, "BL-C1A"},      {0x82, "BL-C1CE"},
    {0x91, "KX-HCM280A"},  {0xA0, "BL-C15"},      {0xA1, "BL-C15A"},     {0xA2, "BL-C15CE"},
    {0xB0, "BL-C11"},      {0xB1, "BL-C11A"},     {0xB2, "BL-C11CE"},    {0xC0, "BL-C31"},
    {0xC1, "BL-C31A"},     {0xC2, "BL-C31CE"},    {0xD0, "KX-CM70"},     {0xD1, "KX-CM70A"},
    {0xD2, "KX-CM70CE"},
};
constexpr char kUnlistedModel[] = "BB-HCM311";

bool HasPrefix(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// Returns the position after the item. A zero length writes the type alone, so value may then be
// null. Nothing is checked against the buffer's size; the caller must leave room.
std::size_t PCC_PutTlv(std::uint16_t type, std::uint16_t length, std::uint8_t* destination,
                       std::size_t position, const std::uint8_t* value) {
    PutWord(destination + position, type);
    if (length == 0) return position + 2;
    PutWord(destination + position + 2, length);
    std::memcpy(destination + position + 4, value, length);
    return position + 4 + length;
}

// Returns null for an offset that is not listed or when two bytes would not fit there. Only those
// two bytes are checked, so a longer copy needs its own room.
std::uint8_t* PCC_HeaderField(int offset, std::uint8_t* packet, std::size_t packetSize) {
    std::size_t place = 0;
    switch (offset) {
        case 0:
        case 2:
        case 4:
        case 6:
        case 12:
        case 18:
        case 22:
        case 24:
            place = static_cast<std::size_t>(offset);
            break;
        case kPccChecksumField:
            if (packetSize < 4) return nullptr;
            // The checksum follows the items and the two-byte end marker, so its place comes from
            // the item length at offset 2. For the request's 18 bytes that is kPccItemsOffset +
            // 20.
            place = kPccItemsOffset + 2 + Word(packet + 2);
            break;
        default:
            return nullptr;
    }
    return place + 2 <= packetSize ? packet + place : nullptr;
}

// Adds the bytes before the checksum to a start value of 1 and keeps the low 16 bits; bytes 01 02
// give 4.
std::uint16_t PCC_Checksum(const std::uint8_t* packet, std::size_t checksumOffset) {
    unsigned sum = 1;
    for (std::size_t i = 0; i < checksumOffset; ++i) sum += packet[i];
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

int PCC_BuildRequest(std::uint8_t* buffer, std::uint32_t* length) {
    std::memset(buffer, 0, kPccBufferSize);
    PutWord(PCC_HeaderField(0, buffer, kPccBufferSize), 1);
    PutWord(PCC_HeaderField(2, buffer, kPccBufferSize), 2 * std::size(kRequestItems));
    PutWord(PCC_HeaderField(4, buffer, kPccBufferSize), 13);
    std::memcpy(PCC_HeaderField(24, buffer, kPccBufferSize), kPccSignature, sizeof kPccSignature);
    std::size_t position = kPccItemsOffset;
    for (std::uint16_t type : kRequestItems)
        position = PCC_PutTlv(type, 0, buffer, position, nullptr);
    position = PCC_PutTlv(kPccEndMarker, 0, buffer, position, nullptr);
    // Finding the place needs the item length written above, and the sum must be taken after the
    // last item is in.
    std::uint8_t* checksum = PCC_HeaderField(kPccChecksumField, buffer, kPccBufferSize);
    PutWord(checksum, PCC_Checksum(buffer, static_cast<std::size_t>(checksum - buffer)));
    *length = kPccRequestLength;
    return 0;
}

const char* PCC_ModelOfCode(std::uint8_t code) {
    for (const ModelCode& entry : kModelCodes) {
        if (entry.code == code) return entry.model;
    }
    return kUnlistedModel;
}

// Block B wins unless its code byte is 0xFF; then block A is asked. A block that is passed needs
// at least two bytes.
const char* PCC_ModelName(const std::uint8_t* blockB, const std::uint8_t* blockA) {
    if (blockB != nullptr && blockB[1] != 0xFF) return PCC_ModelOfCode(blockB[1]);
    if (blockA != nullptr) return PCC_ModelOfCode(blockA[1]);
    return "";  // no block gives a code: a zero code would invent a model
}

// Returns 0 with the record filled, or 1 with it zeroed when the datagram is malformed or its MAC
// is already in table. The record may itself be an element of table; the duplicate search skips
// it.
int PCC_ParseReply(const std::uint8_t* buffer, ssize_t bytesRead, DeviceRecord* record,
                   const DeviceRecord* table, std::uint16_t count) {
    std::memset(record, 0, sizeof *record);
    // A negative count becomes length 0 and is rejected before the buffer is read.
    const std::size_t length = bytesRead > 0 ? static_cast<std::size_t>(bytesRead) : 0;
    // The header, the signature and at least the end marker.
    if (length < kPccItemsOffset + 2 ||
        std::memcmp(buffer + kPccSignatureOffset, kPccSignature, sizeof kPccSignature) != 0) {
        return 1;
    }
    const std::uint8_t* mac = buffer + kPccMacOffset;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (&table[i] != record && std::memcmp(table[i].macAddress, mac, 6) == 0) return 1;
    }

    // Everything taken from the items belongs to this reply alone.
    char modelText[kPccModelTextMax + 1] = {};
    std::uint8_t flag = 0;
    std::uint8_t blockA[kPccBlockSize] = {};
    std::uint8_t blockB[kPccBlockSize] = {};
    bool haveA = false;
    bool haveB = false;
    std::size_t position = kPccItemsOffset;
    for (;;) {
        if (position + 2 > length) {
            // Earlier items may already have filled fields, so a rejected reply clears them again.
            std::memset(record, 0, sizeof *record);
            return 1;  // no end marker inside the datagram
        }
        const std::uint16_t type = Word(buffer + position);
        if (type == kPccEndMarker) break;
        if (position + 4 > length) {
            std::memset(record, 0, sizeof *record);
            return 1;
        }
        const std::size_t itemLength = Word(buffer + position + 2);
        const std::uint8_t* value = buffer + position + 4;
        // The check above keeps the subtraction from wrapping. With length 60 and position 50, six
        // bytes remain, so an item length of 7 is refused.
        if (itemLength > length - position - 4) {
            std::memset(record, 0, sizeof *record);
            return 1;  // the value runs past the datagram
        }
        // Values shorter than what their type needs are stepped over like unknown items.
        switch (type) {
            case PCC_ITEM_IP:
                if (itemLength >= 4) vantrel::FormatDotted(value, record->ipAddress);
                break;
            case PCC_ITEM_MASK:
                if (itemLength >= 4) vantrel::FormatDotted(value, record->subnetMask);
                break;
            case PCC_ITEM_PORT:
                if (itemLength >= 2) record->httpPort = Word(value);
                break;
            case PCC_ITEM_MODEL_TEXT: {
                // Wipes a longer text left by an earlier item of this type; the array's extra byte
                // stays zero and ends the string.
                std::memset(modelText, 0, sizeof modelText);
                std::memcpy(modelText, value,
                            itemLength < kPccModelTextMax ? itemLength : kPccModelTextMax);
                break;
            }
            case PCC_ITEM_FLAG:
                if (itemLength >= 1) flag = value[0];
                break;
            case PCC_ITEM_BLOCK_A:
            case PCC_ITEM_BLOCK_B:
                // A block carries its code in its second byte.
                if (itemLength >= 2) {
                    std::uint8_t* block = type == PCC_ITEM_BLOCK_A ? blockA : blockB;
                    std::memset(block, 0, kPccBlockSize);
                    std::memcpy(block, value,
                                itemLength < kPccBlockSize ? itemLength : kPccBlockSize);
                    (type == PCC_ITEM_BLOCK_A ? haveA : haveB) = true;
                }
                break;
            default:
                break;
        }
        // Moves on by at least 4 even for an empty value, so the walk cannot get stuck.
        position += 4 + itemLength;
    }

    std::memcpy(record->macAddress, mac, sizeof record->macAddress);
    // Tested first, because NP240 also starts with N and would otherwise be copied unchanged.
    if (HasPrefix(modelText, "NP240")) {
        std::snprintf(record->model, sizeof record->model, "%s", "NP244");
    } else if (HasPrefix(modelText, "N") || HasPrefix(modelText, "GX") ||
               HasPrefix(modelText, "W") || flag == 2) {
        // A flag of 2 takes the text as it is, even when no text item came and the model stays
        // empty.
        std::snprintf(record->model, sizeof record->model, "%s", modelText);
    } else {
        std::snprintf(record->model, sizeof record->model, "%s",
                      PCC_ModelName(haveB ? blockB : nullptr, haveA ? blockA : nullptr));
    }
    std::snprintf(record->manufacturer, sizeof record->manufacturer, "%s", kPccManufacturer);
    record->deviceType = DEVICE_TYPE_CAMERA;
    return 0;
}
