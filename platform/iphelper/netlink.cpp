/*
 * Holds what the route calls share: a connected libnl socket, error translation, mask checking and
 * address objects. A failed connection leaves RouteSocket with a null handle and an already
 * translated error, so callers test Get() before using it.
 */
#include "platform/iphelper/netlink.h"

#include <arpa/inet.h>
#include <netlink/addr.h>
#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <sys/socket.h>

#include <cstdlib>

namespace iphelper::detail {

RouteSocket::RouteSocket() {
    sock_ = nl_socket_alloc();
    if (sock_ == nullptr) {
        error_ = kNotEnoughMemory;
        return;
    }
    const int status = nl_connect(sock_, NETLINK_ROUTE);
    if (status < 0) {
        error_ = FromNlError(status);
        // Freed and cleared here, so a non-null sock_ means a connected socket and the destructor
        // does not free it twice.
        nl_socket_free(sock_);
        sock_ = nullptr;
    }
}

RouteSocket::~RouteSocket() {
    if (sock_ != nullptr) nl_socket_free(sock_);
}

Result FromNlError(int error) {
    switch (std::abs(error)) {
        case NLE_SUCCESS:
            return kOk;
        case NLE_NOMEM:
            return kNotEnoughMemory;
        case NLE_EXIST:
            return kAlreadyExists;
        case NLE_INVAL:
        case NLE_RANGE:
        case NLE_NODEV:
        case NLE_AF_NOSUPPORT:
            return kInvalidParameter;
        case NLE_OBJ_NOTFOUND:
        case NLE_NOADDR:
            return kNotFound;
        case NLE_PERM:
        case NLE_NOACCESS:
            return kAccessDenied;
        case NLE_OPNOTSUPP:
            return kNotSupported;
        default:
            return kGenFailure;
    }
}

int PrefixLength(std::uint32_t mask) {
    const std::uint32_t host = ntohl(mask);
    int bits = 0;
    while (bits < 32 && (host & (0x80000000u >> bits)) != 0) ++bits;
    // Every bit below the run of ones must be clear.
    if (bits < 32 && (host & (0xFFFFFFFFu >> bits)) != 0) return -1;
    return bits;
}

nl_addr* MakeAddr(std::uint32_t address, int prefix) {
    nl_addr* addr = nl_addr_build(AF_INET, &address, sizeof address);
    if (addr != nullptr) nl_addr_set_prefixlen(addr, prefix);
    return addr;
}

}  // namespace iphelper::detail
