#include "tests/sim/nvr_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace nvrsim {

NvrServer::NvrServer(NvrConfig config, int port) : device_(std::move(config)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (listen_fd_ >= 0) ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 8) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        if (listen_fd_ >= 0) ::close(listen_fd_);
        throw std::runtime_error("nvr server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
}

NvrServer::~NvrServer() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    char b = 1;
    (void)!::write(wake_[1], &b, 1);
    thread_.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::vector<std::string> NvrServer::reports() const {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_;
}

std::vector<std::string> NvrServer::NetworkLines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return device_.NetworkLines();
}

void NvrServer::Run() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Serve(fd);
        ::close(fd);
    }
}

void NvrServer::Serve(int fd) {
    std::string buffer;
    char chunk[2048];
    std::size_t headLength = 0;
    while ((headLength = NvrDevice::RequestHeadLength(buffer)) == 0) {
        if (buffer.size() > 65536) return;
        pollfd pfd[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(pfd, 2, 10000) <= 0 || pfd[1].revents != 0) return;
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    std::string response;
    {
        std::unique_lock<std::mutex> lock(mu_);
        response = device_.Respond(buffer.substr(0, headLength), reports_);
        if (device_.config().delayMs > 0) {
            // Answering late is the point of this option; the wait ends early on shutdown.
            if (cv_.wait_for(lock, std::chrono::milliseconds(device_.config().delayMs),
                             [this] { return stopping_; })) {
                return;
            }
        }
    }
    std::size_t off = 0;
    while (off < response.size()) {
        ssize_t n = ::send(fd, response.data() + off, response.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

}  // namespace nvrsim
