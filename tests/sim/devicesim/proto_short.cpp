// Simulated camera side of the short locator protocol.
//
// Listens on 4022. The locator's query ("Qelvor", address flag 2, gateway and first reserved
// flag 2) is answered, once per device of the table, with a reply in the "IPCam" layout broadcast
// to 255.255.255.255:4022. A set (address flag 1) addressed to a device's MAC is applied and
// answered with a reply of the new settings. Replies ("IPCam"), this device's own among them,
// are never answered.
//
// Options:
//   silent            report what was received, send nothing (and apply no set)
//   short-len=N       send only the first N bytes of each reply
//   bad-port          send a port text that does not convert
//   model-code=N      the model code byte of the reply (default: --model when it is a number)
//   answer-discovery  also answer the discovery engine's variant of the query
//   delay=MS          answer a query MS milliseconds after it arrived
//
// Report lines: "query short", "query short discovery", "set short MAC", then
// "applied short MAC IP MASK GW DNS1 DNS2 DNS3 PORT".

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "locator/ShortPacket.h"
#include "locator/ShortReply.h"
#include "tests/sim/devicesim/protocol.h"

namespace {

// The reply as the cameras send it: the fields the readers use, then the model code.
constexpr std::size_t kReplySize = ShortReply::kModelCodeOffset + 1;

std::uint32_t AddressAt(devicesim::Bytes d, std::size_t offset) {
    std::uint32_t v;
    std::memcpy(&v, d.data() + offset, sizeof v);
    return ntohl(v);
}

void PutAddress(std::vector<std::uint8_t>& b, std::size_t offset, std::uint32_t hostOrder) {
    std::uint32_t v = htonl(hostOrder);
    std::memcpy(b.data() + offset, &v, sizeof v);
}

std::string SettingsText(const devicesim::Device& dev) {
    return devicesim::IpText(dev.ip) + " " + devicesim::IpText(dev.mask) + " " +
           devicesim::IpText(dev.gateway) + " " + devicesim::IpText(dev.dns[0]) + " " +
           devicesim::IpText(dev.dns[1]) + " " + devicesim::IpText(dev.dns[2]) + " " +
           std::to_string(dev.httpPort);
}

class ShortCamera : public devicesim::Protocol {
  public:
    explicit ShortCamera(devicesim::Host& host) : host_(host) {}

    devicesim::Binding Bind() override {
        devicesim::Binding b;
        b.udpPorts = {ShortPacket::kPort};
        return b;
    }

    void OnDatagram(std::uint16_t localPort, const devicesim::Endpoint&,
                    devicesim::Bytes data) override {
        if (IsShortReply(data)) return;  // a reply, possibly our own broadcast
        if (data.size() < ShortPacket::kSize ||
            std::memcmp(data.data(), ShortPacket::kSignature, ShortPacket::kSignatureSize) != 0) {
            return;
        }
        switch (data[ShortPacket::kAddressFlagOffset]) {
            case SHORT_FLAG_QUERY:
                if (IsDiscoveryQuery(data)) {
                    OnDiscoveryQuery(localPort);
                } else {
                    OnQuery(localPort);
                }
                break;
            case SHORT_FLAG_SET:
                OnSet(localPort, data);
                break;
            default:
                break;
        }
    }

  private:
    // The discovery engine asks without the gateway and first reserved groups.
    static bool IsDiscoveryQuery(devicesim::Bytes d) {
        return d[ShortPacket::kGatewayFlagOffset] == 0 && d[ShortPacket::kReservedFlag1Offset] == 0;
    }

    void OnQuery(std::uint16_t localPort) {
        host_.Report("query short");
        if (host_.Options().Has("silent")) return;
        const long long delay = host_.Options().GetInt("delay", 0);
        if (delay > 0) {
            host_.After(static_cast<int>(delay), [this, localPort] {
                for (const devicesim::Device& dev : host_.Devices()) SendReply(localPort, dev);
            });
            return;
        }
        for (const devicesim::Device& dev : host_.Devices()) SendReply(localPort, dev);
    }

    // The discovery engine's query is ignored unless asked for; when answered it gets the same
    // reply as the locator's.
    void OnDiscoveryQuery(std::uint16_t localPort) {
        if (!host_.Options().Has("answer-discovery")) return;
        host_.Report("query short discovery");
        if (host_.Options().Has("silent")) return;
        for (const devicesim::Device& dev : host_.Devices()) SendReply(localPort, dev);
    }

    void OnSet(std::uint16_t localPort, devicesim::Bytes d) {
        const std::uint8_t* mac = d.data() + ShortPacket::kMacOffset;
        for (devicesim::Device& dev : host_.Devices()) {
            if (std::memcmp(mac, dev.mac.data(), 6) != 0) continue;
            host_.Report("set short " + dev.MacText());
            if (host_.Options().Has("silent")) return;
            dev.ip = AddressAt(d, ShortPacket::kIpOffset);
            dev.mask = AddressAt(d, ShortPacket::kSubnetOffset);
            if (d[ShortPacket::kGatewayFlagOffset] == SHORT_FLAG_SET) {
                dev.gateway = AddressAt(d, ShortPacket::kGatewayOffset);
            }
            if (d[ShortPacket::kPortFlagOffset] == SHORT_FLAG_SET) {
                std::string text(
                    reinterpret_cast<const char*>(d.data()) + ShortPacket::kHttpPortTextOffset,
                    ShortPacket::kHttpPortTextSize);
                int port = 0;
                if (std::sscanf(text.c_str(), "%d", &port) == 1) {
                    dev.httpPort = static_cast<std::uint16_t>(port);
                }
            }
            if (d[ShortPacket::kDnsFlagOffset] == SHORT_FLAG_SET) {
                dev.dns[0] = AddressAt(d, ShortPacket::kDns1Offset);
                dev.dns[1] = AddressAt(d, ShortPacket::kDns2Offset);
            }
            host_.Report("applied short " + dev.MacText() + " " + SettingsText(dev));
            SendReply(localPort, dev);
            return;
        }
    }

    void SendReply(std::uint16_t localPort, const devicesim::Device& dev) {
        const devicesim::OptionSet& opt = host_.Options();
        std::vector<std::uint8_t> b(kReplySize, 0);
        std::memcpy(b.data(), ShortReply::kSignature, ShortReply::kSignatureSize);
        PutAddress(b, ShortReply::kIpOffset, dev.ip);
        std::memcpy(b.data() + ShortReply::kMacOffset, dev.mac.data(), 6);
        PutAddress(b, ShortReply::kSubnetOffset, dev.mask);
        PutAddress(b, ShortReply::kGatewayOffset, dev.gateway);
        std::string port = opt.Has("bad-port") ? "x80" : std::to_string(dev.httpPort);
        std::memcpy(b.data() + ShortReply::kHttpPortTextOffset, port.data(),
                    std::min(port.size(), ShortReply::kHttpPortTextSize));
        PutAddress(b, ShortReply::kDns1Offset, dev.dns[0]);
        PutAddress(b, ShortReply::kDns2Offset, dev.dns[1]);
        b[ShortReply::kModelCodeOffset] = ModelCode(dev);
        long long len = opt.GetInt("short-len", static_cast<long long>(b.size()));
        if (len >= 0) b.resize(static_cast<std::size_t>(len), 0);
        host_.SendTo(localPort, {devicesim::kBroadcast, ShortPacket::kPort}, b);
    }

    std::uint8_t ModelCode(const devicesim::Device& dev) const {
        long long code = host_.Options().GetInt("model-code", -1);
        if (code < 0) code = std::strtol(dev.model.c_str(), nullptr, 10);
        return static_cast<std::uint8_t>(code);
    }

    devicesim::Host& host_;
};

devicesim::Registrar reg("short",
                         [](devicesim::Host& h) { return std::make_unique<ShortCamera>(h); });

}  // namespace
