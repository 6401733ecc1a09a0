/*
 * Keeps the record of one device and converts its fields between binary and text form. The text
 * setters go through ParseMac and TextToIp and GetMacText goes through FormatMac. Addresses stay
 * in the byte order inet_addr yields, so packet code can copy them into datagrams without
 * swapping. Serialize writes a fixed sequence of fields, while CopyFrom and SameSettings each
 * cover their own choice of fields, so a new field has to be considered in all three.
 */
#include "locator/ServerProp.h"

#include "common/text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstdio>
#include <cstring>

std::string FormatMac(const std::uint8_t mac[6]) {
    return vantrel::FormatMacText(mac);
}

namespace {

// One hex group as scanf's %x reads it: leading white space, an optional sign, an optional 0x
// prefix, then one or more digits. Returns false when no digit follows.
bool ReadHexGroup(const std::string& text, std::size_t& pos, std::uint8_t& value) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // The prefix is skipped only when a hex digit follows it: "0x1f" reads as 1f, while in "0xg"
    // the group is just "0" and pos stops on the x, which ParseMac then finds where it wants a
    // hyphen.
    if (pos + 2 < text.size() && text[pos] == '0' &&
        (text[pos + 1] == 'x' || text[pos + 1] == 'X') && vantrel::HexDigit(text[pos + 2]) >= 0) {
        pos += 2;
    }
    if (pos >= text.size() || vantrel::HexDigit(text[pos]) < 0) return false;
    unsigned low = 0;  // only the low 8 bits are kept, so long groups cannot overflow
    while (pos < text.size() && vantrel::HexDigit(text[pos]) >= 0) {
        // Traced for "1a2": low goes 0x01, 0x1a, then 0x1a2 masked to 0xa2.
        low = ((low << 4) | static_cast<unsigned>(vantrel::HexDigit(text[pos]))) & 0xFFu;
        ++pos;
    }
    // A minus sign gives the two's complement in 8 bits: "-1" becomes 0x100 - 1 = 0xff, and the
    // outer mask turns the 0x100 of "-0" back into 0.
    value = static_cast<std::uint8_t>(negative ? (0x100u - low) & 0xFFu : low);
    return true;
}

}  // namespace

void ParseMac(std::uint8_t mac[6], const std::string& text) {
    // Parsing into a zeroed local array means no earlier byte of mac survives a short text:
    // "00-1a-zz" stores 00 1a 00 00 00 00.
    std::uint8_t bytes[6] = {};
    std::size_t pos = 0;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            // The hyphen must follow the last digit directly. White space after it is accepted,
            // because ReadHexGroup skips it. Text behind the sixth group is not looked at.
            if (pos >= text.size() || text[pos] != '-') break;
            ++pos;
        }
        if (!ReadHexGroup(text, pos, bytes[i])) break;
    }
    std::memcpy(mac, bytes, 6);
}

std::string IpToText(std::uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

std::uint32_t TextToIp(std::uint32_t& address, const std::string& text) {
    // The target is overwritten even when the text is no address. inet_addr also takes shortened
    // forms, so "10.1" gives 10.0.0.1.
    address = inet_addr(text.c_str());
    return address;
}

CServerProp::~CServerProp() = default;

const archive::RuntimeClass CServerProp::classCServerProp = {"CServerProp", 1,
                                                             &CServerProp::CreateObject};

archive::Object* CServerProp::CreateObject() {
    return new CServerProp;
}

const archive::RuntimeClass* CServerProp::GetRuntimeClass() const {
    return &classCServerProp;
}

// The stream carries no field tags, so both branches must list the same fields in the same order.
// hasTexts and the two texts are not stored; after loading they keep whatever the record held
// before.
void CServerProp::Serialize(archive::Archive& ar) {
    if (ar.IsStoring()) {
        ar << protocol;
        for (std::uint8_t b : macAddress) ar << b;
        ar << ipAddress << subnetMask << gateway << dns1 << dns2 << dns3 << httpPort;
    } else {
        ar >> protocol;
        for (std::uint8_t& b : macAddress) ar >> b;
        ar >> ipAddress >> subnetMask >> gateway >> dns1 >> dns2 >> dns3 >> httpPort;
    }
}

namespace {

// Copies a text field up to its NUL and pads the rest with NULs, never beyond `size` bytes.
void CopyText(char* to, const char* from, std::size_t size) {
    std::size_t i = 0;
    // A text that fills all `size` bytes is copied without a NUL, so readers of these fields must
    // bound their reads by the field size.
    for (; i < size && from[i] != '\0'; ++i) to[i] = from[i];
    for (; i < size; ++i) to[i] = '\0';
}

}  // namespace

int CServerProp::CopyFrom(const CServerProp& source, int withMac) {
    // Copying a record onto itself ends here, since memcpy must not be given overlapping ranges.
    if (&source == this) return 1;
    protocol = source.protocol;
    // With withMac zero the record keeps its own MAC and takes over only the other fields.
    if (withMac) std::memcpy(macAddress, source.macAddress, sizeof macAddress);
    ipAddress = source.ipAddress;
    subnetMask = source.subnetMask;
    gateway = source.gateway;
    dns1 = source.dns1;
    dns2 = source.dns2;
    dns3 = source.dns3;
    httpPort = source.httpPort;
    hasTexts = source.hasTexts;
    CopyText(text1, source.text1, kTextSize);
    CopyText(text2, source.text2, kTextSize);
    return 1;
}

CServerProp& CServerProp::CopyFrom(const CServerProp& source) {
    CopyFrom(source, 1);
    return *this;
}

bool CServerProp::SameSettings(const CServerProp& a, const CServerProp& b) {
    // The exchange code uses this to tell whether a device reports the settings that were sent to
    // it; one differing field is enough for false.
    return std::memcmp(a.macAddress, b.macAddress, sizeof a.macAddress) == 0 &&
           a.ipAddress == b.ipAddress && a.subnetMask == b.subnetMask && a.gateway == b.gateway &&
           a.dns1 == b.dns1 && a.dns2 == b.dns2 && a.dns3 == b.dns3 && a.httpPort == b.httpPort;
}

int CServerProp::SetMacBytes(const std::uint8_t mac[6]) {
    std::memcpy(macAddress, mac, sizeof macAddress);
    return 1;
}

std::string CServerProp::GetMacText() const {
    return FormatMac(macAddress);
}

void CServerProp::SetMacText(const std::string& text) {
    ParseMac(macAddress, text);
}

std::string CServerProp::GetPortText() const {
    return std::to_string(httpPort);
}

std::uint32_t CServerProp::SetIpText(const std::string& text) {
    // The parsed value is returned as well as stored, so a caller can compare it with INADDR_NONE
    // without reading the field. The other address setters work the same way.
    return TextToIp(ipAddress, text);
}
std::uint32_t CServerProp::SetSubnetText(const std::string& text) {
    return TextToIp(subnetMask, text);
}
std::uint32_t CServerProp::SetGatewayText(const std::string& text) {
    return TextToIp(gateway, text);
}
std::uint32_t CServerProp::SetDns1Text(const std::string& text) {
    return TextToIp(dns1, text);
}
std::uint32_t CServerProp::SetDns2Text(const std::string& text) {
    return TextToIp(dns2, text);
}
std::uint32_t CServerProp::SetDns3Text(const std::string& text) {
    return TextToIp(dns3, text);
}
