/*
 * Carries a UPnP description fetch through its texts, from the description URL to a filled
 * DeviceRecord. Device_ParseHttpUrl yields the port and path a request needs, Device_FormatRequest
 * writes the GET, Device_CheckReply finds where the body begins, and Device_MapDescription picks
 * elements out of that body and sorts the device into a type. The functions share no state:
 * results go to the caller's buffers, and fixed-size text fields are filled through CopyText,
 * which cuts to fit and terminates.
 */
#include "discovery/Search/DeviceInfoReply.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "common/text.h"
#include "discovery/Search/HexDigit.h"
#include "discovery/Search/XmlQuery.h"

namespace {

constexpr std::string_view kHttpScheme = "http://";
constexpr std::uint16_t kDefaultHttpPort = 80;

// The decimal number of 1 to 5 digits at text[*at] when it is 1 to 65535 and no further digit
// follows; *at moves past the digits. 0 otherwise.
std::uint16_t ReadPort(std::string_view text, std::size_t* at) {
    std::size_t i = *at;
    unsigned long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + static_cast<unsigned long>(text[i] - '0');
        // Tested after each digit, so the value stays below 655360 and cannot overflow however
        // long the digit run is.
        if (value > 65535) return 0;
        ++i;
    }
    if (i == *at || value == 0) return 0;
    *at = i;
    return static_cast<std::uint16_t>(value);
}

bool IsPathEnd(char c) {
    // Through unsigned char, bytes from 0x80 up do not turn negative where char is signed, so
    // UTF-8 bytes stay part of the path.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
}

template <std::size_t N>
void CopyText(char (&field)[N], std::string_view text) {
    // Text longer than the field is cut to N - 1 characters; bytes after the terminator keep their
    // old contents.
    const std::size_t size = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), size);
    field[size] = '\0';
}

bool Contains(const char* text, const char* word) {
    return std::strstr(text, word) != nullptr;
}

bool ContainsAny(const char* text, std::initializer_list<const char*> words) {
    for (const char* w : words) {
        if (Contains(text, w)) return true;
    }
    return false;
}

bool BeginsWith(const char* text, std::string_view prefix) {
    // A text shorter than the prefix is no problem: strncmp stops at its terminator and reports a
    // difference.
    return std::strncmp(text, prefix.data(), prefix.size()) == 0;
}

// The elements read from every description, in query order.
enum DescriptionField {
    FIELD_MANUFACTURER,
    FIELD_FRIENDLY_NAME,
    FIELD_MODEL_DESCRIPTION,
    FIELD_MODEL_NUMBER,
    FIELD_PRESENTATION_URL,
    FIELD_SERIAL_NUMBER,
    FIELD_MODEL_NAME,
    FIELD_COUNT,
};
// Must stay in the order of DescriptionField: Device_MapDescription builds query i from entry i
// and reads the value back by the enum name.
constexpr const char* kFieldNames[FIELD_COUNT] = {
    "manufacturer", "friendlyName", "modelDescription", "modelNumber",
    "presentationURL", "serialNumber", "modelName"};

}  // namespace

int Device_ParseHttpUrl(const char* url, char (&host)[kDeviceHostSize], std::uint16_t* port,
                        char (&path)[kDevicePathSize]) {
    std::memset(host, 0, sizeof host);
    std::memset(path, 0, sizeof path);
    *port = 0;
    const std::string_view text(url);
    const std::size_t scheme = text.find(kHttpScheme);
    if (scheme == std::string_view::npos) return -1;
    const std::size_t hostStart = scheme + kHttpScheme.size();
    const std::size_t colon = text.find(':', hostStart);
    if (colon == std::string_view::npos || colon == hostStart ||
        colon - hostStart > sizeof host - 1) {
        return -1;
    }
    std::size_t at = colon + 1;
    const std::uint16_t number = ReadPort(text, &at);
    if (number == 0) return -1;
    std::size_t end = at;
    while (end < text.size() && !IsPathEnd(text[end])) ++end;
    if (end - at > sizeof path - 1) return -1;
    // The outputs are written only from here on, after the last check, so every -1 return leaves
    // them zeroed.
    CopyText(host, text.substr(hostStart, colon - hostStart));
    if (end == at) {
        CopyText(path, "/");
    } else {
        CopyText(path, text.substr(at, end - at));
    }
    *port = number;
    return 0;
}

std::size_t Device_FormatRequest(char* out, std::size_t size, const char* path,
                                 const char* hostIp, std::uint16_t port) {
    const int length = std::snprintf(out, size,
                                     "GET %s HTTP/1.1\r\nHost: %s:%u\r\nConnection: close\r\n\r\n",
                                     path, hostIp, static_cast<unsigned>(port));
    // snprintf returns the length the whole text would need, so a value of `size` or more means it
    // was cut. With the longest path (127), host (15) and port (5) the request takes 192
    // characters, which fits kDeviceRequestSize.
    if (length <= 0 || static_cast<std::size_t>(length) >= size) return 0;
    return static_cast<std::size_t>(length);
}

DeviceReplyCheck Device_CheckReply(const char* reply, std::size_t length,
                                   std::size_t* bodyOffset) {
    if (length > kDeviceReplySize) return DEVICE_REPLY_TOO_LONG;
    const std::string_view text(reply, length);
    const std::size_t end = text.find("\r\n\r\n");
    if (end == std::string_view::npos) return DEVICE_REPLY_NO_HEADER_END;
    // In "HTTP/1.1 200 OK" the version and the blank fill offsets 0 to 8, so the status code is at
    // 9. The length test comes first because substr throws when its start lies past the end.
    if (length < 12 || text.substr(9, 3) != "200") return DEVICE_REPLY_NOT_OK;
    *bodyOffset = end + 4;
    return DEVICE_REPLY_OK;
}

void Device_ParsePresentationUrl(const char* url, char (&ip)[16], std::uint16_t* port) {
    std::memset(ip, 0, sizeof ip);
    *port = kDefaultHttpPort;
    const std::string_view text(url);
    // Unlike in Device_ParseHttpUrl, the scheme must stand at the very beginning; otherwise the
    // defaults set above remain.
    if (text.substr(0, kHttpScheme.size()) != kHttpScheme) return;
    const std::size_t hostStart = kHttpScheme.size();
    std::size_t hostEnd = text.find_first_of(":/", hostStart);
    if (hostEnd == std::string_view::npos) hostEnd = text.size();
    const std::string_view host = text.substr(hostStart, hostEnd - hostStart);
    if (vantrel::ParseDotted(host)) CopyText(ip, host);
    if (hostEnd < text.size() && text[hostEnd] == ':') {
        std::size_t at = hostEnd + 1;
        const std::uint16_t number = ReadPort(text, &at);
        // An unreadable or out-of-range port keeps the default: ":0" and ":70000" both give 80.
        if (number != 0) *port = number;
    }
}

bool Device_ReadMacDigits(const char* text, std::size_t first, std::uint8_t (&mac)[6]) {
    const std::size_t length = std::strlen(text);
    std::uint8_t bytes[6];
    for (std::size_t k = 0; k < 6; ++k) {
        // Digit pairs stand three characters apart; the character between two pairs is skipped
        // without being tested. With `first` 0, "00:1A:..." is read at 0 and 1, then at 3 and 4,
        // where "1A" gives 16 * 1 + 10 = 26.
        const std::size_t at = first + 3 * k;
        if (at + 1 >= length) return false;
        const int high = HexDigitValue(text[at]);
        const int low = HexDigitValue(text[at + 1]);
        if (high < 0 || low < 0) return false;
        bytes[k] = static_cast<std::uint8_t>(16 * high + low);
    }
    // Copied only once all six bytes are known, so a failure halfway leaves `mac` as it was.
    std::memcpy(mac, bytes, sizeof mac);
    return true;
}

int Device_MapDescription(const char* text, std::size_t length, DeviceRecord* record,
                          DeviceTypeMask mask) {
    XmlQuery queries[FIELD_COUNT];
    std::memset(queries, 0, sizeof queries);
    for (int i = 0; i < FIELD_COUNT; ++i) {
        queries[i].depth = 2;
        std::snprintf(queries[i].names[0], kXmlQueryNameSize, "%s", "device");
        std::snprintf(queries[i].names[1], kXmlQueryNameSize, "%s", kFieldNames[i]);
    }
    XmlQueryAll(text, length, FIELD_COUNT, queries);
    const char* manufacturer = queries[FIELD_MANUFACTURER].value;
    const char* friendlyName = queries[FIELD_FRIENDLY_NAME].value;
    const char* modelDescription = queries[FIELD_MODEL_DESCRIPTION].value;
    const char* modelNumber = queries[FIELD_MODEL_NUMBER].value;
    const char* presentationUrl = queries[FIELD_PRESENTATION_URL].value;
    const char* serialNumber = queries[FIELD_SERIAL_NUMBER].value;
    const char* modelName = queries[FIELD_MODEL_NAME].value;

    // Later matches override earlier ones, and the type stays 0 when nothing matches. The words
    // are compared with case and match inside longer words.
    std::uint32_t type = 0;
    for (const char* value : {friendlyName, modelDescription, modelName}) {
        if (ContainsAny(value, {"CAMERA", "CAM", "Camera", "camera"})) type = DEVICE_TYPE_CAMERA;
    }
    for (const char* value : {friendlyName, modelDescription}) {
        if (ContainsAny(value, {"Video", "ENCODER", "Encoder", "encoder"})) {
            type = DEVICE_TYPE_CAMERA;
        }
    }
    // Searched in the raw description, not in a queried element, so blanks and line end must match
    // exactly. It comes last so that the marker wins over a camera word.
    if (std::string_view(text, length).find(kDeviceNvrMarker) != std::string_view::npos) {
        type = DEVICE_TYPE_NVR;
    }
    // Mask 0 accepts every device, even one of type 0; any other mask rejects type 0. This must
    // precede the first write to the record, which a rejection leaves untouched.
    if (mask != 0 && (type & mask) == 0) return 1;

    CopyText(record->manufacturer, manufacturer);
    if (BeginsWith(modelName, kDeviceOrvaneModelPrefix)) {
        CopyText(record->model, modelName + std::strlen(kDeviceOrvaneModelPrefix));
    } else {
        CopyText(record->model, modelNumber);
    }
    if (type == DEVICE_TYPE_NVR) {
        CopyText(record->deviceName, friendlyName);
        // The result is not needed: a serial number that holds no MAC leaves the field as the
        // caller zeroed it.
        Device_ReadMacDigits(serialNumber, 0, record->macAddress);
    }
    Device_ParsePresentationUrl(presentationUrl, record->ipAddress, &record->httpPort);
    record->deviceType = type;
    // Here the digits begin at offset 4, after "MAC" and one separator, so the last pair is at 19
    // and 20. Running after the serial number step, a readable address replaces one taken there.
    if (BeginsWith(manufacturer, "VOEM") && BeginsWith(modelDescription, "MAC")) {
        Device_ReadMacDigits(modelDescription, 4, record->macAddress);
    }
    return 0;
}
