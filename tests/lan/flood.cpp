/*
 * Sends paced UDP datagrams of random length and content from a worker thread. The constructor
 * starts it, Run sends until maxCount is reached or stop_ is set, and the caller meanwhile reads
 * progress from the atomics. The same seed and options give the same sequence of lengths and
 * bytes.
 */
#include "tests/lan/flood.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>

namespace lantest {

// thread_ is the last member, so the atomics that Run uses exist before the thread starts; keep it
// last.
Flood::Flood(const std::string& deviceNs, const std::string& toIp, Options options)
    : thread_(&Flood::Run, this, deviceNs, toIp, std::move(options)) {}

Flood::~Flood() {
    Stop();
}

void Flood::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void Flood::Run(std::string ns, std::string toIp, Options options) {
    // Only this thread moves into the device's namespace.
    const int nsFd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    entered_ = nsFd >= 0 && ::setns(nsFd, CLONE_NEWNET) == 0;
    if (nsFd >= 0) ::close(nsFd);
    if (!entered_ || options.ports.empty()) return;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    std::mt19937 rng(options.seed);
    std::uniform_int_distribution<std::size_t> length(options.minLength, options.maxLength);
    // The spare byte keeps the buffer non-empty when maxLength is 0.
    std::vector<std::uint8_t> buf(options.maxLength + 1);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    ::inet_pton(AF_INET, toIp.c_str(), &to.sin_addr);
    for (int i = 0; i < options.maxCount && !stop_; ++i) {
        const std::size_t n = length(rng);
        for (std::size_t k = 0; k < n; ++k) buf[k] = static_cast<std::uint8_t>(rng());
        // Never the start of an own-brand reply.
        if (n >= 5 && std::memcmp(buf.data(), "IPCam", 5) == 0) buf[0] = 'x';
        // With ports {4022, 58798}, datagram 0 goes to 4022, 1 to 58798 and 2 to 4022 again.
        to.sin_port = htons(static_cast<std::uint16_t>(
            options.ports[static_cast<std::size_t>(i) % options.ports.size()]));
        ::sendto(s, buf.data(), n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ++sent_;
        if (n == 0 || n > 1024) ++emptyOrOversize_;
        std::this_thread::sleep_for(options.gap);  // the flood's rate
    }
    ::close(s);
}

}  // namespace lantest
