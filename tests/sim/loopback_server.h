// TCP on 127.0.0.1 for the tests' small HTTP servers: a listening socket (a free port unless one
// is given) and a thread that takes one connection at a time, hands it to a callback and closes
// it; the callback gets the server too, for ReadHead. Header-only so that every test that runs such
// a server can compile it in.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace simnet {

class LoopbackServer {
  public:
    using ServeFn = std::function<void(const LoopbackServer& server, int fd)>;

    // Starts the thread. Throws std::runtime_error("<what>: cannot listen on 127.0.0.1") when
    // the port cannot be had.
    LoopbackServer(int port, ServeFn serve, const std::string& what) : serve_(std::move(serve)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        if (listen_fd_ >= 0) ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        socklen_t len = sizeof addr;
        if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listen_fd_, 8) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
            ::pipe2(wake_, O_CLOEXEC) != 0) {
            if (listen_fd_ >= 0) ::close(listen_fd_);
            throw std::runtime_error(what + ": cannot listen on 127.0.0.1");
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Run(); });
    }

    // Wakes the thread, also out of a ReadHead in progress, and joins it.
    ~LoopbackServer() {
        char b = 1;
        (void)!::write(wake_[1], &b, 1);
        thread_.join();
        ::close(listen_fd_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }

    // Reads from `fd` into `buffer` until it holds a request head ending in a blank line, and
    // returns the head's length through the blank line; 0 when the peer closes or stays silent
    // for 10 s, when 64 KiB come without a blank line, or when the server stops.
    std::size_t ReadHead(int fd, std::string& buffer) const {
        char chunk[2048];
        std::size_t end = 0;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (buffer.size() > 65536) return 0;
            pollfd pfd[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(pfd, 2, 10000) <= 0 || pfd[1].revents != 0) return 0;
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return 0;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        return end + 4;
    }

    // Sends all of `data`; stops quietly when the peer has gone.
    static void WriteAll(int fd, const std::string& data) {
        std::size_t off = 0;
        while (off < data.size()) {
            ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }

  private:
    void Run() {
        for (;;) {
            pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) return;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            serve_(*this, fd);
            ::close(fd);
        }
    }

    ServeFn serve_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
};

}  // namespace simnet
