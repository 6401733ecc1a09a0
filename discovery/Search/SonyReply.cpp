#include "discovery/Search/SonyReply.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/text.h"
#include "discovery/Search/HexDigit.h"

// The Sony ENQ request and reply parse; in the parser library, free of sockets and timers.

namespace {

constexpr char kSonyEnquiry[] = "ENQ:network";
constexpr std::size_t kMacTextLength = 17;  // six pairs at 0, 3, ... 15
constexpr std::size_t kAddressTextMax = 15;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool HasPrefix(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Six bytes from the hex pairs at characters 0, 3, 6, 9, 12 and 15 of the value; false when a
// pair is missing or not hex.
bool ReadMac(const char* value, std::uint8_t (&mac)[6]) {
    if (std::strlen(value) < kMacTextLength) return false;
    std::uint8_t bytes[6];
    for (std::size_t i = 0; i < 6; ++i) {
        const int high = HexDigitValue(value[3 * i]);
        const int low = HexDigitValue(value[3 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    std::memcpy(mac, bytes, sizeof mac);
    return true;
}

// The text, cut to the field's N - 1 characters.
template <std::size_t N>
void CopyField(char (&field)[N], const char* text) {
    std::memset(field, 0, N);
    std::memcpy(field, text, strnlen(text, N - 1));
}

int Reject(DeviceRecord* record, SonyReject why, SonyReject* reason) {
    std::memset(record, 0, sizeof *record);
    if (reason != nullptr) *reason = why;
    return 1;
}

}  // namespace

int SONY_BuildRequest(std::uint8_t* buffer, std::uint32_t* length) {
    buffer[0] = kSonyStartOfText;
    std::memcpy(buffer + 1, kSonyEnquiry, sizeof kSonyEnquiry - 1);
    buffer[12] = kSonyEndOfItem;
    buffer[13] = kSonyEndOfText;
    *length = kSonyRequestLength;
    return 0;
}

int SONY_ParseItem(const char* item, char (&key)[kSonyKeySize], char (&value)[kSonyValueSize]) {
    std::memset(key, 0, sizeof key);
    std::memset(value, 0, sizeof value);
    std::size_t k = 0;
    while (item[k] != '\0' && item[k] != ':' && k < sizeof key - 1) ++k;
    if (k == 0) return 0;
    std::memcpy(key, item, k);
    // A key cut at its limit is not followed by ":", so, as with a bounded "%49[^:]", the value
    // is not read.
    if (item[k] != ':') return 1;
    const char* v = item + k + 1;
    while (IsBlank(*v)) ++v;
    std::size_t n = 0;
    while (v[n] != '\0' && !IsBlank(v[n]) && n < sizeof value - 1) ++n;
    if (n == 0) return 1;
    std::memcpy(value, v, n);
    return 2;
}

int SONY_ParseReply(const std::uint8_t* buffer, ssize_t bytesRead, DeviceRecord* record,
                    const DeviceRecord* table, std::uint16_t count, SonyReject* reason) {
    std::memset(record, 0, sizeof *record);
    if (reason != nullptr) *reason = SonyReject::kNone;
    const std::size_t length = bytesRead > 0 ? static_cast<std::size_t>(bytesRead) : 0;
    if (length == 0 || buffer[0] != kSonyStartOfText) {
        return Reject(record, SonyReject::kStartOfText, reason);
    }
    bool haveMac = false;
    bool longIp = false;  // the last IPADR and MASK values were longer than 15 characters
    bool longMask = false;
    std::size_t start = 1;
    for (;;) {
        // The list must end with 03 where an item would begin, inside the datagram.
        if (start >= length) return Reject(record, SonyReject::kEndOfUnit, reason);
        if (buffer[start] == kSonyEndOfText) break;
        const auto* end = static_cast<const std::uint8_t*>(
            std::memchr(buffer + start, kSonyEndOfItem, length - start));
        if (end == nullptr) return Reject(record, SonyReject::kEndOfUnit, reason);
        const std::size_t itemLength = static_cast<std::size_t>(end - (buffer + start));

        char item[kSonyItemSize] = {};
        std::memcpy(item, buffer + start, itemLength < sizeof item ? itemLength : sizeof item - 1);
        char key[kSonyKeySize];
        char value[kSonyValueSize];
        if (SONY_ParseItem(item, key, value) > 0) {
            if (HasPrefix(key, "MAC")) {
                // A value without six hex pairs is no MAC item.
                if (ReadMac(value, record->macAddress)) haveMac = true;
            } else if (HasPrefix(key, "MODEL")) {
                CopyField(record->model, value);
            } else if (HasPrefix(key, "IPADR")) {
                // A cut address would look valid: the reply is rejected instead.
                longIp = std::strlen(value) > kAddressTextMax;
                CopyField(record->ipAddress, value);
            } else if (HasPrefix(key, "MASK")) {
                longMask = std::strlen(value) > kAddressTextMax;
                CopyField(record->subnetMask, value);
            } else if (HasPrefix(key, "WEBPORT")) {
                const auto port = vantrel::ReadLeadingDecimal(std::string_view(value), 2147483647);
                record->httpPort = static_cast<std::uint16_t>(port.value & 0xFFFF);
            }
        }
        start += itemLength + 1;
    }
    if (longIp || longMask) return Reject(record, SonyReject::kLongAddress, reason);
    if (!haveMac) return Reject(record, SonyReject::kNoMac, reason);
    for (std::uint16_t i = 0; i < count; ++i) {
        if (&table[i] != record && std::strcmp(table[i].ipAddress, record->ipAddress) == 0) {
            return Reject(record, SonyReject::kDuplicate, reason);
        }
    }
    CopyField(record->manufacturer, kSonyManufacturer);
    record->deviceType = DEVICE_TYPE_CAMERA;
    return 0;
}
