#include "discovery/Search/AxisReply.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/text.h"
#include "discovery/Search/DnsMessage.h"
#include "discovery/Search/HexDigit.h"

using namespace netlib;

netlib::CachingPool* g_axisParserFactory = nullptr;

namespace {

// clang-format off
constexpr std::uint8_t kAxisQuery[kAxisQueryLength] = {
    0x00, 0x00,                                      // id
    0x00, 0x00,                                      // flags
    0x00, 0x01,                                      // one question
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00,              // no records
    0x0B, '_', 'a', 'x', 'i', 's', '-', 'v', 'i', 'd', 'e', 'o',
    0x04, '_', 't', 'c', 'p',
    0x05, 'l', 'o', 'c', 'a', 'l',
    0x00,
    0x00, 0x0C,                                      // PTR
    0x00, 0x01,                                      // IN
};
// clang-format on

// A counted copy of at most kAxisCopyLimit bytes.
struct BoundedCopy {
    char bytes[kAxisCopyLimit];
    std::size_t length;

    BoundedCopy(const void* data, std::size_t size) : length(std::min(size, kAxisCopyLimit)) {
        if (length > 0) std::memcpy(bytes, data, length);
    }
    std::string_view View() const { return {bytes, length}; }
};

bool IsBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

void CopyText(std::string_view text, char* field, std::size_t fieldSize) {
    const std::size_t n = std::min(text.size(), fieldSize - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// The MAC from TXT data: twelve hex digits after "macaddress=" (leading white space skipped,
// up to white space). Without the key the MAC is left as it is.
void ReadMacText(const DnsRecord& txt, DeviceRecord* record) {
    if (txt.data == nullptr) return;
    const BoundedCopy copy(txt.data, txt.rdlength);
    const std::string_view text = copy.View();
    std::size_t at = text.find(kAxisMacKey);
    if (at == std::string_view::npos) return;
    at += sizeof kAxisMacKey - 1;
    while (at < text.size() && IsBlank(text[at])) ++at;
    char digits[kAxisMacDigits + 1] = {};
    for (std::size_t i = 0; i < kAxisMacDigits && at < text.size() && !IsBlank(text[at]); ++i) {
        digits[i] = text[at++];
    }
    for (std::size_t i = 0; i < 6; ++i) {
        const int value = 16 * HexDigitValue(digits[2 * i]) + HexDigitValue(digits[2 * i + 1]);
        record->macAddress[i] = static_cast<std::uint8_t>(value & 0xFF);
    }
}

// A, TXT and SRV records fill the record; a later one replaces an earlier one.
void ApplyRecord(const DnsRecord& r, DeviceRecord* record) {
    switch (r.type) {
        case kDnsTypeA: {
            char dotted[16] = {};
            vantrel::FormatDotted(r.rdata.a, dotted);
            if (std::strncmp(dotted, "169.254", 7) != 0) {
                std::memcpy(record->ipAddress, dotted, sizeof record->ipAddress);
            }
            break;
        }
        case kDnsTypeTxt:
            ReadMacText(r, record);
            break;
        case kDnsTypeSrv:
            record->httpPort = r.rdata.srv.port;
            break;
        default:
            break;
    }
}

enum class PtrKind { Instance, ServiceType, Other };

PtrKind ClassifyPtr(const DnsRecord& r, std::string_view* model) {
    const BoundedCopy copy(r.rdata.name.ptr, r.rdata.name.length);
    const std::string_view target = copy.View();
    const std::size_t at = target.find(kAxisServiceSuffix);
    if (at != std::string_view::npos) {
        *model = target.substr(0, at);
        return PtrKind::Instance;
    }
    return target == kAxisServiceType ? PtrKind::ServiceType : PtrKind::Other;
}

// Reads the answers into the record; false when the datagram is rejected. With a PTR to an
// Axis instance among them, A, TXT and SRV answers count as additional records (responders
// may put them in either section), a PTR to the service type is skipped and other types are
// ignored; without one, any answer rejects the datagram.
bool ReadAnswers(const DnsMessage& message, DeviceRecord* record) {
    const std::uint16_t count = message.header.ancount;
    bool instance = false;
    for (std::uint16_t i = 0; i < count && !instance; ++i) {
        std::string_view model;
        instance = message.answers[i].type == kDnsTypePtr &&
                   ClassifyPtr(message.answers[i], &model) == PtrKind::Instance;
    }
    if (count > 0 && !instance) return false;
    for (std::uint16_t i = 0; i < count; ++i) {
        const DnsRecord& r = message.answers[i];
        if (r.type != kDnsTypePtr) {
            ApplyRecord(r, record);
            continue;
        }
        std::string_view model;
        const PtrKind kind = ClassifyPtr(r, &model);
        if (kind == PtrKind::Other) return false;
        if (kind == PtrKind::Instance) CopyText(model, record->model, sizeof record->model);
    }
    return true;
}

}  // namespace

int AXIS_BuildQuery(std::uint8_t* buffer, std::uint32_t* length) {
    if (*length < kAxisQueryLength) {
        *length = 0;
        return -1;
    }
    std::memcpy(buffer, kAxisQuery, kAxisQueryLength);
    *length = kAxisQueryLength;
    return 0;
}

int AXIS_ParseReply(Pool* /*searcherPool*/, const std::uint8_t* buffer, ssize_t bytesRead,
                    DeviceRecord* record, const DeviceRecord* table, std::uint16_t count,
                    DeviceTypeMask mask) {
    Pool* pool = PoolCreate(g_axisParserFactory, kAxisParserPoolName, kAxisParserPoolSize,
                            kAxisParserPoolIncrement);
    if (pool == nullptr) return 1;
    DnsMessage* message = nullptr;
    const std::size_t size = bytesRead > 0 ? static_cast<std::size_t>(bytesRead) : 0;
    const Status status = ParseDnsMessage(pool, buffer, size, &message);
    if (status != kSuccess) {
        std::printf("Parse Packet Error:%d, Packet Length:%d\n", status,
                    static_cast<int>(bytesRead));
        std::fflush(stdout);
        PoolRelease(pool);
        return 1;
    }
    if (message->header.qdcount != 0) {
        PoolRelease(pool);
        return 1;
    }
    std::memset(record, 0, sizeof *record);
    const bool accepted = ReadAnswers(*message, record);
    if (accepted) {
        for (std::uint16_t i = 0; i < message->header.arcount; ++i) {
            ApplyRecord(message->additional[i], record);
        }
    }
    PoolRelease(pool);

    bool keep = accepted && (mask == 0 || (mask & DEVICE_TYPE_CAMERA) != 0);
    // Nothing can use a camera without an address.
    keep = keep && record->ipAddress[0] != '\0';
    for (std::uint16_t i = 0; keep && i < count; ++i) {
        keep = &table[i] == record ||
               std::memcmp(table[i].ipAddress, record->ipAddress, sizeof record->ipAddress) != 0;
    }
    if (!keep) {
        std::memset(record, 0, sizeof *record);
        return 1;
    }
    std::memcpy(record->manufacturer, kAxisManufacturer, sizeof kAxisManufacturer);
    record->deviceType = DEVICE_TYPE_CAMERA;
    return 0;
}
