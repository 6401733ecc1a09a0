/*
 * Turns one reply into a device record by reading fixed offsets, after checking the signature and
 * before refusing an address the table already holds.
 */
#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "discovery/Search/Vexa.h"

// The own-brand reply parse; in the parser library, free of sockets and timers.

int VEXA_ParseReply(const std::uint8_t* buffer, ssize_t /*bytesRead*/, DeviceRecord* record,
                    const DeviceRecord* table, std::uint16_t count) {
    // A foreign datagram is rejected before the record is touched.
    if (std::memcmp(buffer, ShortReply::kSignature, ShortReply::kSignatureSize) != 0) return 1;
    std::memset(record, 0, sizeof *record);
    vantrel::FormatDotted(buffer + ShortReply::kIpOffset, record->ipAddress);
    std::memcpy(record->macAddress, buffer + ShortReply::kMacOffset, sizeof record->macAddress);
    vantrel::FormatDotted(buffer + ShortReply::kSubnetOffset, record->subnetMask);
    const auto port = vantrel::ReadLeadingDecimal(buffer + ShortReply::kHttpPortTextOffset,
                                                  ShortReply::kHttpPortTextSize, 99999);
    // The port comes as decimal text and may exceed 16 bits; only the low 16 are kept, so 70000
    // becomes 4464.
    record->httpPort = static_cast<std::uint16_t>(port.value & 0xFFFF);
    std::snprintf(record->model, sizeof record->model, "%d", buffer[ShortReply::kModelCodeOffset]);
    for (std::uint16_t i = 0; i < count; ++i) {
        // The record may itself lie in the table and must not count as its own duplicate.
        if (&table[i] != record && std::strcmp(table[i].ipAddress, record->ipAddress) == 0) {
            // Leaves no half-filled record in the slot.
            std::memset(record, 0, sizeof *record);
            return 1;
        }
    }
    std::snprintf(record->manufacturer, sizeof record->manufacturer, "%s", kVexaManufacturer);
    record->deviceType = DEVICE_TYPE_CAMERA;
    return 0;
}
