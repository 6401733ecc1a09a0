// `echo`: listens on one UDP port and answers every datagram with fixed bytes; optionally also
// on a TCP port, answering every chunk received.
//
// Options:
//   port=P         UDP port to listen on (default 7000)
//   reply=HEX      bytes of the answer (default: the datagram received)
//   to=A.B.C.D:P2  where the answer goes (default: back to the sender)
//   group=A.B.C.D  also join this multicast group
//   silent         report, but do not answer
//   repeat=N       send the answer N times in a row (default 1); reports how many went out
//   delay-ms=N     answer N ms late (the report line comes with the answer)
//   tcp=P          also listen on TCP port P: each chunk is answered with reply or itself
//   close          TCP: close the connection after the first answer
// Report lines, after the answer went out:
//   sent COUNT                             with repeat, before the recv line
//   recv PORT LEN HEX FROM_IP:FROM_PORT    per datagram
//   tcp-accept PORT FROM_IP                per connection
//   tcp-recv PORT LEN                      per chunk received
//   tcp-closed PORT                        when the peer closed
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
        delayMs_ = static_cast<int>(opt.GetInt("delay-ms", 0));
        long long repeat = opt.GetInt("repeat", 1);
        if (repeat < 1 || repeat > 100000) throw std::invalid_argument("echo: bad repeat");
        repeat_ = static_cast<int>(repeat);
        if (opt.Has("tcp")) {
            long long tcp = opt.GetInt("tcp", 0);
            if (tcp < 1 || tcp > 65535) throw std::invalid_argument("echo: bad tcp port");
            tcpPort_ = static_cast<std::uint16_t>(tcp);
        }
    }

    Binding Bind() override {
        Binding b;
        b.udpPorts = {port_};
        if (group_) b.multicastGroups = {*group_};
        if (tcpPort_) b.tcpPorts = {tcpPort_};
        return b;
    }

    void OnDatagram(std::uint16_t localPort, const Endpoint& from, Bytes data) override {
        std::vector<std::uint8_t> answer = reply_ ? *reply_ : std::vector(data.begin(), data.end());
        std::string line = "recv " + std::to_string(localPort) + " " + std::to_string(data.size()) +
                           " " + HexText(data) + " " + IpText(from.ip) + ":" +
                           std::to_string(from.port);
        Endpoint to = to_ ? *to_ : from;
        Later([this, localPort, to, answer = std::move(answer), line = std::move(line)] {
            if (!host_.Options().Has("silent")) {
                int sent = 0;
                for (int i = 0; i < repeat_; ++i)
                    if (host_.SendTo(localPort, to, answer)) ++sent;
                if (host_.Options().Has("repeat")) host_.Report("sent " + std::to_string(sent));
            }
            host_.Report(line);
        });
    }

    void OnTcpAccept(const TcpConnectionPtr& conn) override {
        host_.Report("tcp-accept " + std::to_string(conn->LocalPort()) + " " +
                     IpText(conn->Peer().ip));
    }

    void OnTcpData(const TcpConnectionPtr& conn) override {
        std::string chunk;
        chunk.swap(conn->input);
        Later([this, conn, chunk = std::move(chunk)] {
            if (!host_.Options().Has("silent")) {
                if (reply_)
                    conn->Send(Bytes(*reply_));
                else
                    conn->Send(std::string_view(chunk));
                if (host_.Options().Has("close")) conn->Close();
            }
            host_.Report("tcp-recv " + std::to_string(conn->LocalPort()) + " " +
                         std::to_string(chunk.size()));
        });
    }

    void OnTcpClosed(const TcpConnectionPtr& conn) override {
        host_.Report("tcp-closed " + std::to_string(conn->LocalPort()));
    }

  private:
    void Later(std::function<void()> fn) {
        if (delayMs_ > 0)
            host_.After(delayMs_, std::move(fn));
        else
            fn();
    }

    Host& host_;
    std::uint16_t port_ = 7000;
    std::optional<std::vector<std::uint8_t>> reply_;
    std::optional<Endpoint> to_;
    std::optional<std::uint32_t> group_;
    std::uint16_t tcpPort_ = 0;
    int delayMs_ = 0;
    int repeat_ = 1;
};

Registrar reg("echo", [](Host& host) { return std::make_unique<Echo>(host); });

}  // namespace
