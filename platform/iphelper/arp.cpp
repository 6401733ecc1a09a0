// The ARP probe on a packet socket.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/iphelper/arp_packet.h"
#include "platform/iphelper/iphelper.h"
#include "platform/iphelper/route.h"

namespace iphelper {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The whole wait, and the probes sent in it (a lost frame must not make a used address look
// free).
constexpr milliseconds kWait{1000};
// Spaced kWait / kProbes apart, which is 333 ms in whole milliseconds: probes go out at 0, 333 and
// 666 ms, and the last one still has about a third of a second for its answer.
constexpr int kProbes = 3;

// Counts calls of SendArp, including those refused for bad arguments, not frames sent. Atomic
// because callers may be on different threads.
std::atomic<std::uint64_t> probeCount{0};

// Owns a descriptor and closes it on scope exit. Copying is disabled so that it is closed once; a
// negative value from a failed call is allowed and ignored.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }

  private:
    int fd_;
};

// Callers pass errno in the return statement, so it is read before Fd's destructor calls close,
// which may change it.
Result FromErrno(int error) {
    switch (error) {
        case EPERM:
        case EACCES:
            return kAccessDenied;
        case ENOMEM:
        case ENOBUFS:
            return kNotEnoughMemory;
        case ENODEV:
        case ENXIO:
            return kInvalidParameter;
        default:
            return kNotFound;
    }
}

// The hardware address of an Ethernet interface that is up and does ARP.
Result InterfaceMac(std::uint32_t ifIndex, std::uint8_t mac[6]) {
    ifreq ifr{};
    if (::if_indextoname(ifIndex, ifr.ifr_name) == nullptr) return kInvalidParameter;
    // The socket is just a handle for the interface ioctls; nothing is sent on it.
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.Get() < 0) return FromErrno(errno);
    if (::ioctl(s.Get(), SIOCGIFFLAGS, &ifr) != 0) return FromErrno(errno);
    // Must be tested before SIOCGIFHWADDR, because the flags and the hardware address share a
    // union in ifreq.
    if ((ifr.ifr_flags & (IFF_LOOPBACK | IFF_NOARP)) != 0) return kNotSupported;
    if ((ifr.ifr_flags & IFF_UP) == 0) return kInvalidParameter;
    if (::ioctl(s.Get(), SIOCGIFHWADDR, &ifr) != 0) return FromErrno(errno);
    if (ifr.ifr_hwaddr.sa_family != ARPHRD_ETHER) return kNotSupported;
    std::memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    return kOk;
}

}  // namespace

std::uint64_t ArpProbeCount() {
    return probeCount.load();
}

// Asks the local network whether a host holds `destination`. kOk means one answered and its 6-byte
// address is in `mac`; kGenFailure means a full second passed without an answer. `source` must be
// 0 and *macLength at least 6 on entry. On failure neither output is written.
Result SendArp(std::uint32_t destination, std::uint32_t source, void* mac,
               std::uint32_t* macLength) {
    ++probeCount;
    if (mac == nullptr || macLength == nullptr || *macLength < 6 || source != 0 ||
        destination == 0 || destination == 0xFFFFFFFFu) {
        return kInvalidParameter;
    }
    std::uint32_t ifIndex = 0;
    Result result = detail::RouteInterface(destination, &ifIndex);
    if (result != kOk) return result;
    std::uint8_t ownMac[6];
    result = InterfaceMac(ifIndex, ownMac);
    if (result != kOk) return result;

    // With SOCK_DGRAM the kernel adds and strips the Ethernet header, so both buffers begin at the
    // ARP packet itself. Opening a packet socket takes a privilege, and lacking it ends as
    // kAccessDenied.
    Fd s(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP)));
    if (s.Get() < 0) return FromErrno(errno);
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_ARP);
    link.sll_ifindex = static_cast<int>(ifIndex);
    // Ties the socket to the routed interface, so ARP traffic of other interfaces does not reach
    // the loop.
    if (::bind(s.Get(), reinterpret_cast<const sockaddr*>(&link), sizeof link) != 0) {
        return FromErrno(errno);
    }
    sockaddr_ll broadcast = link;
    broadcast.sll_halen = 6;
    std::memset(broadcast.sll_addr, 0xFF, 6);
    std::uint8_t probe[detail::kArpPacketSize];
    detail::BuildArpProbe(ownMac, destination, probe);

    const Clock::time_point start = Clock::now();
    // Fixed once from a steady clock: neither clock changes nor a stream of unrelated ARP packets
    // can stretch the wait.
    const Clock::time_point deadline = start + kWait;
    int sent = 0;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return kGenFailure;
        Clock::time_point nextSend = deadline;
        if (sent < kProbes) {
            // Counted from the start rather than from the previous send, so delays do not add up.
            const Clock::time_point due = start + sent * (kWait / kProbes);
            if (due <= now) {
                if (::sendto(s.Get(), probe, sizeof probe, 0,
                             reinterpret_cast<const sockaddr*>(&broadcast), sizeof broadcast) < 0) {
                    return FromErrno(errno);
                }
                ++sent;
                // Goes back to read the clock again, since sending took time.
                continue;
            }
            // Wakes for the next probe; once all are sent, nextSend stays at the deadline.
            nextSend = due;
        }
        // Rounded up: 0.4 ms cut down to 0 would make poll return at once and the loop spin until
        // the moment came.
        const auto wait = std::chrono::ceil<milliseconds>(nextSend - now);
        pollfd pfd{s.Get(), POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(wait.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return FromErrno(errno);
        }
        // Nothing arrived in time; the top of the loop decides between another probe and giving
        // up.
        if (ready == 0) continue;
        std::uint8_t packet[256];
        sockaddr_ll from{};
        socklen_t fromLength = sizeof from;
        // MSG_DONTWAIT keeps the call from blocking past the deadline if the packet that poll
        // reported is no longer there.
        const ssize_t n = ::recvfrom(s.Get(), packet, sizeof packet, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return FromErrno(errno);
        }
        // A frame this host sent itself, such as the probe, says nothing about another holder of
        // the address.
        if (from.sll_pkttype == PACKET_OUTGOING) continue;
        std::uint8_t sender[6];
        // A packet that does not show the address in use is dropped, and the wait goes on with the
        // time left.
        if (detail::ShowsAddressInUse(packet, static_cast<std::size_t>(n), destination, ownMac,
                                      sender)) {
            std::memcpy(mac, sender, 6);
            *macLength = 6;
            return kOk;
        }
    }
}

}  // namespace iphelper
