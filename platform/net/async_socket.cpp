#include "platform/net/async_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>

namespace net {

AsyncSocket::AsyncSocket() : alive_(std::make_shared<bool>(true)) {}

AsyncSocket::~AsyncSocket() {
    *alive_ = false;
    Close();
}

bool AsyncSocket::Create() {
    if (fd_ >= 0) {
        lastError_ = EISCONN;
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        lastError_ = errno;
        return false;
    }
    // Replies to a broadcast query come in one burst, hundreds of them on a large LAN, while the
    // owner reads one datagram per notification. The default receive buffer holds only about
    // 160 small datagrams and the kernel drops the rest; ask for room for over a thousand (the
    // kernel caps the request at net.core.rmem_max, and a refusal is no error).
    const int rcvbuf = kReceiveBufferBytes;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    fd_ = fd;
    lastError_ = 0;
    if (QCoreApplication::instance()) {
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Readable(); });
    }
    return true;
}

bool AsyncSocket::Bind(unsigned port) {
    if (fd_ < 0) {
        lastError_ = ENOTSOCK;
        return false;
    }
    if (port > 65535) {
        lastError_ = EINVAL;
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        lastError_ = errno;
        return false;
    }
    return true;
}

bool AsyncSocket::SetBroadcast(bool enable) {
    if (fd_ < 0) {
        lastError_ = ENOTSOCK;
        return false;
    }
    const int on = enable ? 1 : 0;
    if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        lastError_ = errno;
        return false;
    }
    return true;
}

int AsyncSocket::SendTo(const void* data, int len, const std::string& address, unsigned port) {
    if (fd_ < 0) {
        lastError_ = ENOTSOCK;
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    if (len < 0 || (data == nullptr && len > 0) || port > 65535 ||
        ::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
        lastError_ = EINVAL;
        return -1;
    }
    to.sin_port = htons(static_cast<uint16_t>(port));
    ssize_t n;
    do {
        n = ::sendto(fd_, data, static_cast<size_t>(len), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        lastError_ = errno;
        return -1;
    }
    return static_cast<int>(n);
}

int AsyncSocket::ReceiveFrom(void* buf, int len, std::string& fromAddress, unsigned& fromPort) {
    if (fd_ < 0) {
        lastError_ = ENOTSOCK;
        return -1;
    }
    // Reading re-arms the notification, as a receive call does on the desktop platform.
    if (notifier_) notifier_->setEnabled(true);
    if (len < 0 || (buf == nullptr && len > 0)) {
        lastError_ = EINVAL;
        return -1;
    }
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t n;
    do {
        // MSG_TRUNC makes the call return the datagram's real length.
        n = ::recvfrom(fd_, buf, static_cast<size_t>(len), MSG_TRUNC | MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&from), &fromLen);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        lastError_ = errno == EAGAIN ? EWOULDBLOCK : errno;
        return -1;
    }
    char text[INET_ADDRSTRLEN] = {};
    if (from.sin_family == AF_INET && ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text)) {
        fromAddress = text;
        fromPort = ntohs(from.sin_port);
    } else {
        fromAddress.clear();
        fromPort = 0;
    }
    if (n > len) {
        lastError_ = EMSGSIZE;
        return -1;
    }
    return static_cast<int>(n);
}

void AsyncSocket::StopWatching() {
    if (!notifier_) return;
    notifier_->setEnabled(false);
    if (dispatching_)
        notifier_.release()->deleteLater();  // it is emitting the notification being handled
    else
        notifier_.reset();
}

void AsyncSocket::Close() {
    StopWatching();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

unsigned AsyncSocket::LocalPort() const {
    if (fd_ < 0) return 0;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

void AsyncSocket::OnReceive(int /*error*/) {}

void AsyncSocket::Readable() {
    if (!notifier_) return;
    notifier_->setEnabled(false);
    const std::shared_ptr<bool> alive = alive_;
    dispatching_ = true;
    OnReceive(0);
    if (!*alive) return;  // destroyed by its handler
    dispatching_ = false;
}

}  // namespace net
