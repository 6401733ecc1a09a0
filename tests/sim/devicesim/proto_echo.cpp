// `echo`: listens on one UDP port and answers every datagram with fixed bytes.
//
// Options:
//   port=P         UDP port to listen on (default 7000)
//   reply=HEX      bytes of the answer (default: the datagram received)
//   to=A.B.C.D:P2  where the answer goes (default: back to the sender)
//   group=A.B.C.D  also join this multicast group
//   silent         report, but do not answer
// Report line per datagram, after the answer went out: `recv PORT LEN HEX FROM_IP:FROM_PORT`.
#include <stdexcept>

#include "tests/sim/devicesim/protocol.h"

namespace {

using namespace devicesim;

class Echo : public Protocol {
  public:
    explicit Echo(Host& host) : host_(host) {
        const OptionSet& opt = host.Options();
        long long port = opt.GetInt("port", 7000);
        if (port < 1 || port > 65535) throw std::invalid_argument("echo: bad port");
        port_ = static_cast<std::uint16_t>(port);
        if (opt.Has("reply")) {
            auto bytes = ParseHex(opt.Get("reply"));
            if (!bytes) throw std::invalid_argument("echo: reply is not hex");
            reply_ = std::move(*bytes);
        }
        if (opt.Has("to")) {
            to_ = ParseEndpoint(opt.Get("to"));
            if (!to_) throw std::invalid_argument("echo: to is not ADDRESS:PORT");
        }
        if (opt.Has("group")) {
            auto group = ParseIp(opt.Get("group"));
            if (!group) throw std::invalid_argument("echo: group is not an address");
            group_ = *group;
        }
    }

    Binding Bind() override {
        Binding b;
        b.udpPorts = {port_};
        if (group_) b.multicastGroups = {*group_};
        return b;
    }

    void OnDatagram(std::uint16_t localPort, const Endpoint& from, Bytes data) override {
        // Answer first: once the report is out, the answer (if any) has been sent.
        if (!host_.Options().Has("silent")) {
            Bytes answer = reply_ ? Bytes(*reply_) : data;
            host_.SendTo(localPort, to_ ? *to_ : from, answer);
        }
        host_.Report("recv " + std::to_string(localPort) + " " + std::to_string(data.size()) + " " +
                     HexText(data) + " " + IpText(from.ip) + ":" + std::to_string(from.port));
    }

  private:
    Host& host_;
    std::uint16_t port_ = 7000;
    std::optional<std::vector<std::uint8_t>> reply_;
    std::optional<Endpoint> to_;
    std::optional<std::uint32_t> group_;
};

Registrar reg("echo", [](Host& host) { return std::make_unique<Echo>(host); });

}  // namespace
