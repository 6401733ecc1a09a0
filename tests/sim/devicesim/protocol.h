// Device simulator framework: what a simulated protocol sees of devicesim.
//
// devicesim plays one or more devices in its network namespace. Each protocol lives in its own
// file, tests/sim/devicesim/proto_<name>.cpp, and registers itself with a static registrar; the
// command line picks protocols with `--proto NAME` (repeatable). The CMake file builds every
// proto_*.cpp in the folder; a protocol that needs a library adds a file proto_<name>.cmake
// beside it with e.g. `target_link_libraries(devicesim PRIVATE locator_core)`.
//
// Usage:
//
//   #include "tests/sim/devicesim/protocol.h"
//
//   namespace {
//   class Ping : public devicesim::Protocol {
//     public:
//       explicit Ping(devicesim::Host& host) : host_(host) {}
//       devicesim::Binding Bind() override {
//           return {.udpPorts = {static_cast<std::uint16_t>(host_.Options().GetInt("port",
//           7000))}};
//       }
//       void OnDatagram(std::uint16_t localPort, const devicesim::Endpoint& from,
//                       devicesim::Bytes data) override {
//           if (host_.Options().Has("silent")) return;
//           host_.Report("ping " + std::to_string(localPort));
//           for (const auto& dev : host_.Devices())          // one answer per device
//               host_.SendTo(localPort, {devicesim::kBroadcast, 7001}, Encode(dev));
//       }
//     private:
//       devicesim::Host& host_;
//   };
//   devicesim::Registrar reg("ping", [](devicesim::Host& h) { return std::make_unique<Ping>(h); });
//   }  // namespace
//
// Rules of the loop: single-threaded and poll-based; every callback runs on the one thread, so
// protocols need no locks and must not block (use Host::After for late answers). Sockets are
// bound on every local address (INADDR_ANY) with SO_BROADCAST on; protocols that ask for the same
// UDP port share one socket and each gets every datagram that arrives on it. Multicast groups
// are joined on all UDP sockets; multicast loopback is off, so a device does not hear its own
// multicast sends (it does hear its own broadcasts on ports it binds: check the payload).
// `ready` is printed once every socket of every protocol is bound; a bind failure prints
// `error ...` on stderr and exits 1 before that. SIGTERM and SIGINT end the loop cleanly (exit 0).
//
// Report lines go to stdout one per line, flushed at once; tests read them. Keep them short and
// never put a password into one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace devicesim {

using Bytes = std::span<const std::uint8_t>;

// IPv4 addresses are kept in host byte order.
inline constexpr std::uint32_t kBroadcast = 0xffffffffu;

struct Endpoint {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
};

// One simulated device. With `--count K` the table holds K devices: the first from the command
// line, each next one with MAC and IP one higher (the MAC counted as a 48-bit number).
struct Device {
    std::array<std::uint8_t, 6> mac{};
    std::uint32_t ip = 0;
    std::uint32_t mask = 0;
    std::uint32_t gateway = 0;
    std::array<std::uint32_t, 3> dns{};
    std::uint16_t httpPort = 80;
    std::string model;
    std::string name;

    std::string MacText() const;  // "00-1a-2b-3c-4d-01"
};

// "a.b.c.d" for an address in host order.
std::string IpText(std::uint32_t ip);
// Reads "a.b.c.d" (four decimal parts 0..255); nothing for anything else.
std::optional<std::uint32_t> ParseIp(std::string_view text);
// Reads "00-1a-2b-3c-4d-01" or "00:1a:2b:3c:4d:01" (either letter case).
std::optional<std::array<std::uint8_t, 6>> ParseMac(std::string_view text);
// Lower-case hex without separators, and back (whitespace ignored; nothing on odd length or a
// non-hex character).
std::string HexText(Bytes data);
std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text);
// "a.b.c.d:port"
std::optional<Endpoint> ParseEndpoint(std::string_view text);
// The parts of a comma-separated list ("a,b,,c" gives a, b, c).
std::vector<std::string> SplitList(std::string_view text);

// `--opt key=value` options, as given (`--opt silent` is key "silent" with an empty value).
// A key given twice keeps the last value.
class OptionSet {
  public:
    void Set(std::string key, std::string value) { values_[std::move(key)] = std::move(value); }
    bool Has(std::string_view key) const { return values_.find(key) != values_.end(); }
    std::string Get(std::string_view key, std::string_view fallback = {}) const;
    // The value as a decimal integer; the fallback when missing or not a number.
    long long GetInt(std::string_view key, long long fallback) const;
    const std::map<std::string, std::string, std::less<>>& All() const { return values_; }

  private:
    std::map<std::string, std::string, std::less<>> values_;
};

// One accepted TCP connection. Callbacks get it as a shared_ptr; a protocol may keep it (e.g. in
// a Host::After callback) past its close: Send and Close then do nothing.
class TcpConnection {
  public:
    virtual ~TcpConnection() = default;
    virtual std::uint16_t LocalPort() const = 0;
    virtual Endpoint Peer() const = 0;
    virtual bool IsOpen() const = 0;
    // Queues bytes for sending; written as the socket takes them.
    virtual void Send(Bytes data) = 0;
    void Send(std::string_view text) {
        Send(Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    // Closes once the queued bytes are written.
    virtual void Close() = 0;

    // Everything received and not yet consumed; the protocol erases what it has handled.
    std::string input;
    // Free for the protocol's per-connection state.
    std::shared_ptr<void> state;
};
using TcpConnectionPtr = std::shared_ptr<TcpConnection>;

// The sockets a protocol wants; asked once, before the loop starts.
struct Binding {
    // The initialisers let `{.udpPorts = {4022}}` name only what it needs without a warning.
    std::vector<std::uint16_t> udpPorts = {};
    std::vector<std::uint16_t> tcpPorts = {};  // listening sockets
    // Host order, e.g. 0xeffffffa (239.255.255.250).
    std::vector<std::uint32_t> multicastGroups = {};
};

// What the framework offers a protocol.
class Host {
  public:
    virtual ~Host() = default;
    // The device table; protocols may change it (a set applies new settings), and all
    // protocols of the process see the same table.
    virtual std::vector<Device>& Devices() = 0;
    virtual const OptionSet& Options() const = 0;
    // Sends one datagram from the UDP socket bound to localPort (broadcast allowed); with no
    // such socket (or localPort 0) from an unbound socket of its own. False when not all sent.
    virtual bool SendTo(std::uint16_t localPort, const Endpoint& to, Bytes data) = 0;
    // Prints one report line on stdout.
    virtual void Report(std::string_view line) = 0;
    // Runs fn once on the loop after ms milliseconds.
    virtual void After(int ms, std::function<void()> fn) = 0;
};

class Protocol {
  public:
    virtual ~Protocol() = default;
    virtual Binding Bind() = 0;
    // Called once after every socket is bound, just before `ready` is printed.
    virtual void OnReady() {}
    // One datagram received on a UDP port this protocol bound.
    virtual void OnDatagram(std::uint16_t localPort, const Endpoint& from, Bytes data) {
        (void)localPort, (void)from, (void)data;
    }
    // A connection accepted on one of this protocol's TCP ports.
    virtual void OnTcpAccept(const TcpConnectionPtr& conn) { (void)conn; }
    // New bytes were appended to conn->input.
    virtual void OnTcpData(const TcpConnectionPtr& conn) { (void)conn; }
    // The peer closed or the connection failed; conn is no longer open.
    virtual void OnTcpClosed(const TcpConnectionPtr& conn) { (void)conn; }
};

using ProtocolFactory = std::function<std::unique_ptr<Protocol>(Host&)>;

// Sends the malformed datagrams asked for with `--opt malformed=KIND[,KIND...]`: make(kind, n)
// builds the n-th one (from 1), or nothing for a kind the protocol does not know.
void SendMalformed(Host& host, std::uint16_t localPort, const Endpoint& to,
                   const std::function<std::vector<std::uint8_t>(const std::string&, int)>& make);

// Registers a protocol under its `--proto` name; define one static instance per protocol file.
class Registrar {
  public:
    Registrar(std::string name, ProtocolFactory factory);
};

// The registered protocols by name (used by the framework).
const std::map<std::string, ProtocolFactory>& Registry();

}  // namespace devicesim
