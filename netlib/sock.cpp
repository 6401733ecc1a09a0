/*
 * Thin wrappers that turn BSD socket calls into Status results, reading errno right after a
 * failure. Addresses and ports come in as host-order values or dotted text and are stored in
 * network order, as the system calls expect. The text helpers build on inet_pton for parsing and
 * on the address bytes for printing.
 */
#include "netlib/sock.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace netlib {

Status SockSocket(int family, int type, int protocol, Socket* out) {
    if (out == nullptr) return kInvalidArgument;
    // Setting close-on-exec in the socket call itself leaves no gap in which another thread's fork
    // and exec could inherit the descriptor.
    int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) return LastSystemStatus();
    *out = fd;
    return kSuccess;
}

Status SockBind(Socket sock, const SockAddrIn& addr) {
    if (::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return LastSystemStatus();
    }
    return kSuccess;
}

Status SockBindIn(Socket sock, std::uint32_t hostOrderAddr, std::uint16_t port) {
    SockAddrIn addr{};
    addr.sin_family = AF_INET;
    // Both fields must be in network order: 0x7F000001 becomes the bytes 127, 0, 0, 1.
    addr.sin_addr.s_addr = htonl(hostOrderAddr);
    addr.sin_port = htons(port);
    return SockBind(sock, addr);
}

Status SockSetOpt(Socket sock, int level, int name, const void* value, socklen_t length) {
    if (::setsockopt(sock, level, name, value, length) != 0) return LastSystemStatus();
    return kSuccess;
}

Status SockGetName(Socket sock, SockAddrIn* out) {
    if (out == nullptr) return kInvalidArgument;
    // getsockname reads this as the buffer size and writes back the address length.
    socklen_t len = sizeof *out;
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(out), &len) != 0) {
        return LastSystemStatus();
    }
    return kSuccess;
}

Status SockClose(Socket sock) {
    if (sock < 0) return kInvalidArgument;
    if (::close(sock) != 0) return LastSystemStatus();
    return kSuccess;
}

Status SockAddrInInit(SockAddrIn* addr, const char* dotted, std::uint16_t port) {
    if (addr == nullptr) return kInvalidArgument;
    std::memset(addr, 0, sizeof *addr);
    addr->sin_family = AF_INET;
    addr->sin_port = htons(port);
    if (dotted == nullptr || dotted[0] == '\0') return kSuccess;
    if (InetAton(dotted, &addr->sin_addr) != kSuccess) {
        addr->sin_addr.s_addr = 0;
        return kInvalidArgument;
    }
    return kSuccess;
}

char* InetNtoa(in_addr addr, char* buf) {
    // s_addr is in network order, so its bytes in memory are the parts from left to right on any
    // host.
    const auto* b = reinterpret_cast<const unsigned char*>(&addr.s_addr);
    std::snprintf(buf, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buf;
}

const char* InetNtoa(in_addr addr) {
    thread_local char buf[16];
    return InetNtoa(addr, buf);
}

Status InetAton(const char* dotted, in_addr* addr) {
    if (dotted == nullptr || addr == nullptr) return kInvalidArgument;
    // Strict dotted quad: four decimal parts of 0-255.
    in_addr parsed{};
    // Parsing into a local keeps the caller's addr unchanged when the text is rejected.
    if (::inet_pton(AF_INET, dotted, &parsed) != 1) return kInvalidArgument;
    *addr = parsed;
    return kSuccess;
}

std::uint16_t Htons(std::uint16_t v) {
    return htons(v);
}
std::uint16_t Ntohs(std::uint16_t v) {
    return ntohs(v);
}
std::uint32_t Htonl(std::uint32_t v) {
    return htonl(v);
}
std::uint32_t Ntohl(std::uint32_t v) {
    return ntohl(v);
}

}  // namespace netlib
