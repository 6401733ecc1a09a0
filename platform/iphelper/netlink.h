// Shared pieces of the rtnetlink calls.
#pragma once

#include <cstdint>

#include "platform/iphelper/iphelper.h"

struct nl_sock;
struct nl_addr;

namespace iphelper::detail {

// A route netlink socket connected in the calling thread's namespace, freed with the object.
class RouteSocket {
  public:
    RouteSocket();
    ~RouteSocket();
    RouteSocket(const RouteSocket&) = delete;
    RouteSocket& operator=(const RouteSocket&) = delete;

    // Null when the socket could not be made or connected; Error() says why.
    nl_sock* Get() const { return sock_; }
    Result Error() const { return error_; }

  private:
    nl_sock* sock_ = nullptr;
    Result error_ = kOk;
};

// The result for a (negative or positive) libnl error code.
Result FromNlError(int error);

// Bits set in a contiguous mask (network order), -1 for a mask that is not contiguous.
int PrefixLength(std::uint32_t mask);

// An AF_INET nl_addr of `address` (network order) with `prefix`; null when memory runs out.
// The caller drops it with nl_addr_put.
nl_addr* MakeAddr(std::uint32_t address, int prefix);

}  // namespace iphelper::detail
