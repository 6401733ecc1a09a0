#pragma once

#include <cstdint>
#include <string>

#include "platform/archive/archive.h"
#include "platform/archive/object.h"

// Which locator protocol a device speaks.
enum LocatorProtocol : std::int32_t {
    LOCATOR_PROTOCOL_TAGGED = 1,
    LOCATOR_PROTOCOL_SHORT = 2,
};

// MAC text: six two-digit lower-case hex groups joined by hyphens ("00-1a-2b-3c-4d-5e").
std::string FormatMac(const std::uint8_t mac[6]);
// Reads up to six hex groups separated by hyphens and stores the low 8 bits of each. Reading stops
// at the first group that is missing or malformed; that byte and the ones after it become 0.
void ParseMac(std::uint8_t mac[6], const std::string& text);
// Dotted decimal text of an address held in network byte order.
std::string IpToText(std::uint32_t address);
// Address in network byte order of a dotted text, stored in `address` and returned;
// INADDR_NONE (all bits set) when the text is not an address.
std::uint32_t TextToIp(std::uint32_t& address, const std::string& text);

// One device as the locator knows it. Addresses are kept in network byte order, the port in
// host order.
class CServerProp : public archive::Object {
  public:
    static constexpr int kTextSize = 64;

    std::int32_t protocol = 0;
    std::uint8_t macAddress[6] = {};
    std::uint32_t ipAddress = 0;
    std::uint32_t subnetMask = 0;
    std::uint32_t gateway = 0;
    std::uint32_t dns1 = 0;
    std::uint32_t dns2 = 0;
    std::uint32_t dns3 = 0;
    std::int32_t httpPort = 0;
    std::int32_t hasTexts = 0;
    char text1[kTextSize] = {};
    char text2[kTextSize] = {};

    CServerProp() = default;
    CServerProp(const CServerProp&) = default;
    CServerProp& operator=(const CServerProp&) = default;
    ~CServerProp() override;

    static const archive::RuntimeClass classCServerProp;
    static archive::Object* CreateObject();
    const archive::RuntimeClass* GetRuntimeClass() const override;

    // Stores protocol, MAC, the six addresses and the port (38 bytes); loads the same.
    void Serialize(archive::Archive& ar) override;

    // Copies every field from `source`, the MAC only when `withMac` is non-zero; returns 1.
    int CopyFrom(const CServerProp& source, int withMac);
    // Copies every field, the MAC included; returns this record.
    CServerProp& CopyFrom(const CServerProp& source);

    // True when MAC, the six addresses and the port are equal; protocol and texts are ignored.
    static bool SameSettings(const CServerProp& a, const CServerProp& b);

    int SetMacBytes(const std::uint8_t mac[6]);
    std::string GetMacText() const;
    void SetMacText(const std::string& text);
    std::string GetPortText() const;

    std::uint32_t SetIpText(const std::string& text);
    std::uint32_t SetSubnetText(const std::string& text);
    std::uint32_t SetGatewayText(const std::string& text);
    std::uint32_t SetDns1Text(const std::string& text);
    std::uint32_t SetDns2Text(const std::string& text);
    std::uint32_t SetDns3Text(const std::string& text);
};
