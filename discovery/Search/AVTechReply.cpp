/*
 * Builds the fixed-layout AVTECH search request and turns a reply datagram into a DeviceRecord,
 * working only on the buffers passed in. The kind byte of a reply selects both the model text and
 * the device type that the caller's mask is tested against. The parse keeps all its drop tests
 * ahead of its first write to the record, and a new test belongs there too.
 */
#include "discovery/Search/AVTechReply.h"

#include <cstdio>
#include <cstring>

#include "common/text.h"

// The AVTECH request and reply parse; in the parser library, free of sockets and timers.

AvtechKind AVTech_Kind(std::uint8_t kind) {
    switch (kind) {
        case 0x11:
            return {"PTZ", DEVICE_TYPE_CAMERA};
        case 0x20:
            return {"FIX", DEVICE_TYPE_CAMERA};
        case 0x53:
            return {"4CH_DVR", DEVICE_TYPE_DVR};
        case 0x55:
            return {"8CH_DVR", DEVICE_TYPE_DVR};
        case 0x57:
            return {"16CH_DVR", DEVICE_TYPE_DVR};
        default:
            return {"", 0};
    }
}

int AVTech_BuildRequest(std::uint8_t* buffer, const char* user, const char* password) {
    std::memset(buffer, 0, kAvtechPacketSize);
    std::memcpy(buffer, kAvtechSignature, sizeof kAvtechSignature);
    buffer[kAvtechVersionOffset] = 0x01;
    // The cleared buffer supplies the ending zero: a user name of 20 characters fills bytes 24 to
    // 38, and byte 39 stays 0.
    std::memcpy(buffer + kAvtechUserOffset, user, strnlen(user, kAvtechLoginFieldSize - 1));
    std::memcpy(buffer + kAvtechPasswordOffset, password,
                strnlen(password, kAvtechLoginFieldSize - 1));
    buffer[kAvtechPortOffset] = kAvtechRequestPortValue & 0xFF;
    buffer[kAvtechPortOffset + 1] = kAvtechRequestPortValue >> 8;
    return 0;
}

int AVTech_ParseReply(const std::uint8_t* buffer, ssize_t bytesRead, DeviceTypeMask mask,
                      DeviceRecord* record, const DeviceRecord* table, std::uint16_t count) {
    if (bytesRead < static_cast<ssize_t>(kAvtechReplyMinimum)) return 1;
    if (std::memcmp(buffer, kAvtechSignature, sizeof kAvtechSignature) != 0 ||
        buffer[kAvtechVersionOffset] != 0x01) {
        return 1;
    }
    const std::uint8_t* mac = buffer + kAvtechMacOffset;
    for (std::uint16_t i = 0; i < count; ++i) {
        // The record may itself be an entry of the table; without the skip, its old MAC would drop
        // a new reply from the same device.
        if (&table[i] != record && std::memcmp(table[i].macAddress, mac, 6) == 0) return 1;
    }
    const AvtechKind kind = AVTech_Kind(buffer[kAvtechKindOffset]);
    // An unlisted kind has type 0, so a nonzero mask drops it, while mask 0 lets it through with
    // an empty model.
    if (mask != 0 && (kind.deviceType & mask) == 0) return 1;
    std::memset(record, 0, sizeof *record);
    std::snprintf(record->model, sizeof record->model, "%s", kind.model);
    std::memcpy(record->macAddress, mac, sizeof record->macAddress);
    std::snprintf(record->manufacturer, sizeof record->manufacturer, "%s", kAvtechManufacturer);
    vantrel::FormatDotted(buffer + kAvtechIpOffset, record->ipAddress);
    vantrel::FormatDotted(buffer + kAvtechMaskOffset, record->subnetMask);
    // Low byte first: 0x90 0x1F gives 0x90 | 0x1F00 = 0x1F90, which is port 8080.
    record->httpPort = static_cast<std::uint16_t>(buffer[kAvtechPortOffset] |
                                                  (buffer[kAvtechPortOffset + 1] << 8));
    record->deviceType = kind.deviceType;
    return 0;
}
