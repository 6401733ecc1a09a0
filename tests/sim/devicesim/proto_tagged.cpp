// Simulated camera side of the tagged locator protocol.
//
// Listens on 58797. A query (command 0) for every device (MAC ff-ff-ff-ff-ff-ff) or for one MAC
// is answered, once per matching device of the table, with a reply (command 2) that carries the
// query's requester id and the device's settings, broadcast to 255.255.255.255:58798. A set
// (command 1) addressed to a device's MAC is applied and answered with the new settings.
//
// Options:
//   silent            report what was received, send nothing (and apply no set)
//   refuse=TEXT       answer a set with a refusal (command 3) carrying TEXT, apply nothing
//   bad-proto         answer with a wrong protocol identifier
//   bad-requester     answer with a requester id other than the query's
//   packet-length=N   answer with this packetLength
//   status=N          answer with this status
//   command=N         answer with this command instead of 2 (or 3 for a refusal)
//
// Report lines: "query tagged", "set tagged MAC", then "applied tagged MAC IP MASK GW DNS1 DNS2
// DNS3 PORT" or "refused tagged MAC".

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>

#include "locator/ServerProp.h"
#include "locator/TaggedPacket.h"
#include "tests/sim/devicesim/protocol.h"

namespace {

CServerProp ToRecord(const devicesim::Device& dev) {
    CServerProp r;
    r.protocol = LOCATOR_PROTOCOL_TAGGED;
    std::memcpy(r.macAddress, dev.mac.data(), 6);
    r.ipAddress = htonl(dev.ip);
    r.subnetMask = htonl(dev.mask);
    r.gateway = htonl(dev.gateway);
    r.dns1 = htonl(dev.dns[0]);
    r.dns2 = htonl(dev.dns[1]);
    r.dns3 = htonl(dev.dns[2]);
    r.httpPort = dev.httpPort;
    return r;
}

std::string SettingsText(const devicesim::Device& dev) {
    return devicesim::IpText(dev.ip) + " " + devicesim::IpText(dev.mask) + " " +
           devicesim::IpText(dev.gateway) + " " + devicesim::IpText(dev.dns[0]) + " " +
           devicesim::IpText(dev.dns[1]) + " " + devicesim::IpText(dev.dns[2]) + " " +
           std::to_string(dev.httpPort);
}

class TaggedCamera : public devicesim::Protocol {
  public:
    explicit TaggedCamera(devicesim::Host& host) : host_(host) {}

    devicesim::Binding Bind() override {
        devicesim::Binding b;
        b.udpPorts = {TaggedPacket::kQueryPort};
        return b;
    }

    void OnDatagram(std::uint16_t localPort, const devicesim::Endpoint&,
                    devicesim::Bytes data) override {
        if (data.size() <= TaggedPacket::kCommandOffset ||
            data.size() < TaggedPacket::kMacOffset + 6) {
            return;
        }
        if (ReadTaggedText(data, TaggedPacket::kProtocolIdOffset, TaggedPacket::kIdFieldSize) !=
            TaggedPacket::kProtocolId) {
            return;
        }
        std::string requester =
            ReadTaggedText(data, TaggedPacket::kRequesterIdOffset, TaggedPacket::kIdFieldSize);
        const std::uint8_t* mac = data.data() + TaggedPacket::kMacOffset;
        switch (data[TaggedPacket::kCommandOffset]) {
            case TAGGED_CMD_QUERY:
                OnQuery(localPort, requester, mac);
                break;
            case TAGGED_CMD_SET:
                OnSet(localPort, requester, mac, data);
                break;
            default:
                break;  // replies of other devices
        }
    }

  private:
    void OnQuery(std::uint16_t localPort, const std::string& requester, const std::uint8_t* mac) {
        host_.Report("query tagged");
        if (host_.Options().Has("silent")) return;
        static const std::uint8_t kEvery[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        bool every = std::memcmp(mac, kEvery, 6) == 0;
        for (const devicesim::Device& dev : host_.Devices()) {
            if (every || std::memcmp(mac, dev.mac.data(), 6) == 0) {
                Send(localPort, requester, dev, TAGGED_CMD_REPLY, "");
            }
        }
    }

    void OnSet(std::uint16_t localPort, const std::string& requester, const std::uint8_t* mac,
               devicesim::Bytes data) {
        for (devicesim::Device& dev : host_.Devices()) {
            if (std::memcmp(mac, dev.mac.data(), 6) != 0) continue;
            host_.Report("set tagged " + dev.MacText());
            if (host_.Options().Has("silent")) return;
            if (host_.Options().Has("refuse")) {
                host_.Report("refused tagged " + dev.MacText());
                Send(localPort, requester, dev, TAGGED_CMD_REFUSAL, host_.Options().Get("refuse"));
                return;
            }
            CServerProp wanted;
            ParseTaggedReply(data, wanted);  // a set carries the new settings where a reply does
            dev.ip = ntohl(wanted.ipAddress);
            dev.mask = ntohl(wanted.subnetMask);
            dev.gateway = ntohl(wanted.gateway);
            dev.dns = {ntohl(wanted.dns1), ntohl(wanted.dns2), ntohl(wanted.dns3)};
            dev.httpPort = static_cast<std::uint16_t>(wanted.httpPort);
            host_.Report("applied tagged " + dev.MacText() + " " + SettingsText(dev));
            Send(localPort, requester, dev, TAGGED_CMD_REPLY, "");
            return;
        }
    }

    void Send(std::uint16_t localPort, const std::string& requester, const devicesim::Device& dev,
              std::uint8_t command, const std::string& refusal) {
        const devicesim::OptionSet& opt = host_.Options();
        TaggedPacket p;
        InitTaggedHeader(p, opt.Has("bad-requester") ? OtherRequester(requester) : requester);
        FillTaggedSet(p, ToRecord(dev));
        p.SetCommand(static_cast<std::uint8_t>(opt.GetInt("command", command)));
        if (opt.Has("bad-proto")) p.bytes[TaggedPacket::kProtocolIdOffset] ^= 0x01;
        long long length = opt.GetInt("packet-length", TaggedPacket::kSize);
        p.bytes[TaggedPacket::kPacketLengthOffset] = static_cast<std::uint8_t>(length & 0xFF);
        p.bytes[TaggedPacket::kPacketLengthOffset + 1] =
            static_cast<std::uint8_t>((length >> 8) & 0xFF);
        p.bytes[TaggedPacket::kStatusOffset] = static_cast<std::uint8_t>(opt.GetInt("status", 0));
        if (command == TAGGED_CMD_REFUSAL) {
            std::size_t n = refusal.size() < TaggedPacket::kRefusalTextSize
                                ? refusal.size()
                                : TaggedPacket::kRefusalTextSize - 1;
            std::memcpy(p.bytes.data() + TaggedPacket::kRefusalTextOffset, refusal.data(), n);
        }
        host_.SendTo(localPort, {devicesim::kBroadcast, TaggedPacket::kReplyPort}, p.bytes);
    }

    // The requester id with its last character changed (or "x" for an empty one).
    static std::string OtherRequester(std::string id) {
        if (id.empty()) return "x";
        id.back() = id.back() == '0' ? '1' : '0';
        return id;
    }

    devicesim::Host& host_;
};

devicesim::Registrar reg("tagged",
                         [](devicesim::Host& h) { return std::make_unique<TaggedCamera>(h); });

}  // namespace
