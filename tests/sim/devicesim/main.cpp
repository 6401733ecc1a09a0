// devicesim: plays simulated devices in its network namespace (see protocol.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "tests/sim/devicesim/framework.h"

namespace devicesim {
namespace {

using Clock = std::chrono::steady_clock;

// Carries a signal into the poll loop: OnSignal writes to [1], and Run watches [0]. It is global
// because a signal handler gets no context argument.
int g_signalPipe[2] = {-1, -1};

// Does nothing but write, which is async-signal-safe; the actual shutdown happens in Run.
void OnSignal(int) {
    char c = 1;
    ssize_t r = write(g_signalPipe[1], &c, 1);
    (void)r;
}

// Ends the process. Status 2 is used for a bad command line or a protocol that cannot be created,
// 1 for failures of the system calls.
[[noreturn]] void Fail(const std::string& text, int status = 1) {
    std::fprintf(stderr, "devicesim: error %s\n", text.c_str());
    std::exit(status);
}

void SetNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Endpoint holds address and port in host byte order; the conversion to network order happens
// here.
sockaddr_in ToSockaddr(const Endpoint& ep) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(ep.ip);
    sa.sin_port = htons(ep.port);
    return sa;
}

// One accepted TCP connection, where fd_ = -1 means closed. Output goes through out_: Send queues
// and tries at once, and Run calls Flush again when the socket can take more. Close lets queued
// output drain first, while Shut drops it and closes immediately. The object can outlive its
// socket, because conns_ and poll handlers share it, so users check IsOpen.
class Connection : public TcpConnection {
  public:
    Connection(int fd, std::uint16_t localPort, Endpoint peer, Protocol* owner)
        : fd_(fd), localPort_(localPort), peer_(peer), owner_(owner) {}
    ~Connection() override { Shut(); }

    std::uint16_t LocalPort() const override { return localPort_; }
    Endpoint Peer() const override { return peer_; }
    bool IsOpen() const override { return fd_ >= 0; }

    void Send(Bytes data) override {
        if (fd_ < 0 || closing_) return;
        out_.append(reinterpret_cast<const char*>(data.data()), data.size());
        Flush();
    }
    // With output still queued, only closing_ is set: further Send calls are ignored, and Flush
    // shuts the socket once out_ is empty.
    void Close() override {
        if (fd_ < 0) return;
        closing_ = true;
        if (out_.empty()) Shut();
    }

    int Fd() const { return fd_; }
    bool WantsWrite() const { return fd_ >= 0 && !out_.empty(); }
    Protocol* Owner() const { return owner_; }

    // Writes what the socket takes; false when the connection failed.
    bool Flush() {
        while (fd_ >= 0 && !out_.empty()) {
            ssize_t n = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                // The socket buffer is full. What remains in out_ makes WantsWrite true, so Run
                // polls for POLLOUT and continues from there.
                if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
                Shut();
                return false;
            }
            // send may take only part of the data; the rest stays at the front for the next pass.
            out_.erase(0, static_cast<std::size_t>(n));
        }
        if (fd_ >= 0 && closing_ && out_.empty()) Shut();
        return true;
    }

    void Shut() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        out_.clear();
    }

  private:
    int fd_;
    std::uint16_t localPort_;
    Endpoint peer_;
    Protocol* owner_;
    std::string out_;
    bool closing_ = false;
};

// The Host that protocols talk to, and the event loop that drives them. main fills options_ and
// devices_, then protocols_, then calls BindAll and Run, in that order. Protocol callbacks and
// timers run one after another on the thread in Run, so they need no locks, but one that blocks
// stops all the simulated devices.
class Simulator : public Host {
  public:
    std::vector<Device>& Devices() override { return devices_; }
    const OptionSet& Options() const override { return options_; }

    // With a port that a protocol has bound, the datagram leaves from that port, as a reply
    // should. For 0 or an unbound port it leaves from one shared spare socket, whose port the
    // kernel picks at the first send. Returns false when the send fails, which includes a full
    // buffer, as the sockets do not block.
    bool SendTo(std::uint16_t localPort, const Endpoint& to, Bytes data) override {
        int fd = -1;
        auto it = udp_.find(localPort);
        if (localPort != 0 && it != udp_.end()) {
            fd = it->second.fd;
        } else {
            if (spareUdp_ < 0) spareUdp_ = MakeUdp(0);
            fd = spareUdp_;
        }
        sockaddr_in sa = ToSockaddr(to);
        ssize_t n =
            sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        return n == static_cast<ssize_t>(data.size());
    }

    void Report(std::string_view line) override {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        // Standard output to a pipe is block-buffered; without the flush a test waiting for this
        // line would not see it in time.
        std::fflush(stdout);
    }

    // Timers are kept sorted by due time. The multimap allows equal times and runs those in the
    // order they were added; a negative delay counts as 0.
    void After(int ms, std::function<void()> fn) override {
        timers_.emplace(Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms), std::move(fn));
    }

    std::vector<Device> devices_;
    OptionSet options_;
    std::vector<std::unique_ptr<Protocol>> protocols_;

    void BindAll() {
        for (auto& p : protocols_) {
            Binding b = p->Bind();
            for (std::uint16_t port : b.udpPorts) {
                // A first use creates the entry with fd -1, so the socket is made once, and later
                // protocols that name the same port share it.
                auto& sock = udp_[port];
                if (sock.fd < 0) sock.fd = MakeUdp(port);
                // A protocol that lists a port twice must not get each datagram twice.
                if (std::find(sock.owners.begin(), sock.owners.end(), p.get()) == sock.owners.end())
                    sock.owners.push_back(p.get());
            }
            for (std::uint16_t port : b.tcpPorts) {
                // A TCP connection has one owner, so unlike a UDP port a listener cannot be
                // shared.
                if (tcp_.count(port)) Fail("tcp port " + std::to_string(port) + " bound twice");
                tcp_[port] = {MakeListener(port), p.get()};
            }
            groups_.insert(b.multicastGroups.begin(), b.multicastGroups.end());
        }
        // Runs after all protocols are bound, so that each UDP socket joins the groups of all
        // protocols, whichever came first.
        for (auto& [port, sock] : udp_) {
            for (std::uint32_t group : groups_) {
                ip_mreq mreq{};
                mreq.imr_multiaddr.s_addr = htonl(group);
                mreq.imr_interface.s_addr = htonl(INADDR_ANY);
                if (setsockopt(sock.fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0)
                    Fail("join " + IpText(group) + ": " + std::strerror(errno));
            }
        }
    }

    void Run() {
        // The sockets are already bound, so OnReady may send. "ready" follows only now: a test
        // that waits for it can send at once and find the ports open.
        for (auto& p : protocols_) p->OnReady();
        Report("ready");
        std::vector<pollfd> fds;
        std::vector<std::function<void(short)>> handlers;
        // Larger than any UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
        std::vector<std::uint8_t> buf(65536);
        for (;;) {
            // Both lists are rebuilt in each round and run in parallel: handlers[i] serves fds[i].
            // Entry 0 is the signal pipe, which has no handler because it ends the loop.
            fds.clear();
            handlers.clear();
            fds.push_back({g_signalPipe[0], POLLIN, 0});
            handlers.push_back(nullptr);
            for (auto& [port, sock] : udp_) {
                fds.push_back({sock.fd, POLLIN, 0});
                handlers.push_back([this, port = port, &buf](short) { ReadUdp(port, buf); });
            }
            for (auto& [port, lis] : tcp_) {
                fds.push_back({lis.fd, POLLIN, 0});
                handlers.push_back([this, port = port](short) { Accept(port); });
            }
            for (auto& conn : conns_) {
                if (!conn->IsOpen()) continue;
                short ev = POLLIN;
                if (conn->WantsWrite()) ev |= POLLOUT;
                fds.push_back({conn->Fd(), ev, 0});
                // The lambda holds its own shared_ptr, so the connection stays alive for the whole
                // call.
                handlers.push_back(
                    [this, conn, &buf](short revents) { ServeConnection(conn, revents, buf); });
            }
            int timeout = -1;
            // Without timers, poll waits indefinitely. Otherwise the wait is rounded up: with 0.4
            // ms left the cast gives 0, and 0 + 1 sleeps instead of spinning until the timer is
            // due.
            if (!timers_.empty()) {
                auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                    timers_.begin()->first - Clock::now());
                timeout = wait.count() < 0 ? 0 : static_cast<int>(wait.count()) + 1;
            }
            int n = poll(fds.data(), fds.size(), timeout);
            // EINTR is expected when a signal arrives; the next round then finds the byte in the
            // pipe.
            if (n < 0 && errno != EINTR) Fail(std::string("poll: ") + std::strerror(errno));
            if (n > 0 && fds[0].revents) return;
            // A connection accepted during this pass is not in fds and waits for the next round.
            // After a failed poll revents mean nothing, hence the test of n.
            for (std::size_t i = 1; n > 0 && i < fds.size(); ++i)
                if (fds[i].revents) handlers[i](fds[i].revents);
            RunDueTimers();
            // Closed connections are removed only here, so callbacks may close one at any time
            // without disturbing conns_ while it is in use.
            std::erase_if(conns_,
                          [](const std::shared_ptr<Connection>& c) { return !c->IsOpen(); });
        }
    }

  private:
    struct UdpSocket {
        int fd = -1;
        std::vector<Protocol*> owners;
    };
    struct Listener {
        int fd = -1;
        Protocol* owner = nullptr;
    };

    int MakeUdp(std::uint16_t port) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) Fail(std::string("udp socket: ") + std::strerror(errno));
        int on = 1, off = 0;
        // Without SO_BROADCAST the kernel refuses to send to 255.255.255.255. With the multicast
        // loop off, the simulator does not receive its own multicasts.
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof off);
        if (port != 0) {
            sockaddr_in sa = ToSockaddr({INADDR_ANY, port});
            if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
                Fail("bind udp " + std::to_string(port) + ": " + std::strerror(errno));
        }
        SetNonBlocking(fd);
        return fd;
    }

    int MakeListener(std::uint16_t port) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) Fail(std::string("tcp socket: ") + std::strerror(errno));
        int on = 1;
        // Allows a restart on the same port while old connections are still in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa = ToSockaddr({INADDR_ANY, port});
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 64) != 0)
            Fail("bind tcp " + std::to_string(port) + ": " + std::strerror(errno));
        SetNonBlocking(fd);
        return fd;
    }

    void ReadUdp(std::uint16_t port, std::vector<std::uint8_t>& buf) {
        auto& sock = udp_[port];
        // Reads until the socket is empty, which relies on it being non-blocking. A length of 0 is
        // a valid empty datagram and is passed on, unlike the 0 from recv on TCP.
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(sock.fd, buf.data(), buf.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) return;  // drained (or a transient error: nothing to hand on)
            Endpoint ep{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
            Bytes data(buf.data(), static_cast<std::size_t>(n));
            for (Protocol* p : sock.owners) p->OnDatagram(port, ep, data);
        }
    }

    void Accept(std::uint16_t port) {
        auto& lis = tcp_[port];
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            int fd = accept(lis.fd, reinterpret_cast<sockaddr*>(&from), &len);
            if (fd < 0) return;
            // On Linux an accepted socket does not inherit O_NONBLOCK from its listener.
            SetNonBlocking(fd);
            auto conn = std::make_shared<Connection>(
                fd, port, Endpoint{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)}, lis.owner);
            conns_.push_back(conn);
            lis.owner->OnTcpAccept(conn);
        }
    }

    void ServeConnection(const std::shared_ptr<Connection>& conn, short revents,
                         std::vector<std::uint8_t>& buf) {
        // An earlier handler in the same round may have closed this connection.
        if (!conn->IsOpen()) return;
        if (revents & POLLOUT) {
            if (!conn->Flush()) {
                conn->Owner()->OnTcpClosed(conn);
                return;
            }
            if (!conn->IsOpen()) return;  // closed by us once its output was written
        }
        if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
        // One read per round is enough: poll reports the socket again while data remains, and
        // other connections get their turn.
        ssize_t n = recv(conn->Fd(), buf.data(), buf.size(), 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        // 0 means the peer has ended its side, and a negative value is a real error. Both close
        // the connection, dropping unsent output, before the owner is told.
        if (n <= 0) {
            conn->Shut();
            conn->Owner()->OnTcpClosed(conn);
            return;
        }
        // TCP may split or join messages, so bytes are appended; what the protocol leaves in input
        // is still there at the next OnTcpData.
        conn->input.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
        conn->Owner()->OnTcpData(conn);
    }

    void RunDueTimers() {
        // The time is read once, so a callback that keeps setting new timers cannot hold the loop
        // here.
        auto now = Clock::now();
        while (!timers_.empty() && timers_.begin()->first <= now) {
            // The timer is taken out before it runs, because fn may call After and put another
            // timer at the front.
            auto fn = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
            fn();
        }
    }

    std::map<std::uint16_t, UdpSocket> udp_;
    std::map<std::uint16_t, Listener> tcp_;
    std::set<std::uint32_t> groups_;
    std::vector<std::shared_ptr<Connection>> conns_;
    std::multimap<Clock::time_point, std::function<void()>> timers_;
    int spareUdp_ = -1;
};

void Usage() {
    std::fprintf(stderr,
                 "usage: devicesim --proto NAME [--proto NAME...] [--mac MAC] [--ip IP]\n"
                 "  [--mask IP] [--gw IP] [--dns1 IP] [--dns2 IP] [--dns3 IP] [--port N]\n"
                 "  [--model TEXT] [--name TEXT] [--count N] [--opt KEY[=VALUE]...]\n"
                 "protocols:");
    for (const auto& [name, factory] : Registry()) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
}

std::uint32_t IpArg(const std::string& flag, const std::string& value) {
    auto ip = ParseIp(value);
    if (!ip) Fail("bad address for " + flag + ": " + value, 2);
    return *ip;
}

}  // namespace
}  // namespace devicesim

int main(int argc, char** argv) {
    using namespace devicesim;
    Simulator sim;
    Device base;
    base.mac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x01};
    base.ip = 0x0a3d0101;       // 10.61.1.1
    base.mask = 0xffff0000;     // 255.255.0.0
    base.gateway = 0x0a3d00fe;  // 10.61.0.254
    base.dns = {0x0a3d00fe, 0, 0};
    base.httpPort = 80;
    base.model = "SIM-1000";
    base.name = "devicesim";
    long long count = 1;
    std::vector<std::string> protoNames;

    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            Usage();
            return 0;
        }
        // Apart from help, each option takes a value, so a flag in last place fails here, known or
        // not.
        if (i + 1 >= argc) {
            Usage();
            Fail("missing value for " + flag, 2);
        }
        std::string value = argv[++i];
        if (flag == "--proto") {
            protoNames.push_back(value);
        } else if (flag == "--mac") {
            auto mac = ParseMac(value);
            if (!mac) Fail("bad MAC: " + value, 2);
            base.mac = *mac;
        } else if (flag == "--ip") {
            base.ip = IpArg(flag, value);
        } else if (flag == "--mask") {
            base.mask = IpArg(flag, value);
        } else if (flag == "--gw") {
            base.gateway = IpArg(flag, value);
        } else if (flag == "--dns1" || flag == "--dns2" || flag == "--dns3") {
            // Index 5 is the digit after "--dns": for "--dns2", '2' - '1' = 1, the second entry.
            base.dns[static_cast<std::size_t>(flag[5] - '1')] = IpArg(flag, value);
        } else if (flag == "--port") {
            auto ep = ParseEndpoint("0.0.0.0:" + value);
            if (!ep) Fail("bad port: " + value, 2);
            base.httpPort = ep->port;
        } else if (flag == "--model") {
            base.model = value;
        } else if (flag == "--name") {
            base.name = value;
        } else if (flag == "--count") {
            // OptionSet serves as the number parser here: text such as "12ab" gives the fallback
            // -1, which the range check rejects.
            OptionSet tmp;
            tmp.Set("n", value);
            count = tmp.GetInt("n", -1);
            if (count < 1 || count > 65536) Fail("bad count: " + value, 2);
        } else if (flag == "--opt") {
            // Only the first '=' splits, so "a=b=c" sets a to "b=c". A key without '=' is stored
            // with an empty value, and Has finds it.
            std::size_t eq = value.find('=');
            if (eq == std::string::npos)
                sim.options_.Set(value, "");
            else
                sim.options_.Set(value.substr(0, eq), value.substr(eq + 1));
        } else {
            Usage();
            Fail("unknown argument " + flag, 2);
        }
    }
    if (protoNames.empty()) {
        Usage();
        Fail("no --proto given", 2);
    }

    // Options and devices must be complete before the factories below run, since each receives sim
    // as its Host.
    sim.devices_ = MakeDeviceTable(base, static_cast<std::size_t>(count));

    for (const auto& name : protoNames) {
        auto it = Registry().find(name);
        if (it == Registry().end()) {
            Usage();
            Fail("unknown protocol " + name, 2);
        }
        try {
            sim.protocols_.push_back(it->second(sim));
        } catch (const std::exception& e) {
            Fail(std::string("starting ") + name + ": " + e.what(), 2);
        }
    }

    // The pipe must exist before the handlers that write to it. A SIGTERM during BindAll then
    // waits in the pipe and ends Run at its first poll.
    if (pipe(g_signalPipe) != 0) Fail("pipe");
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    sim.BindAll();
    sim.Run();
    return 0;
}
