// Route lookup for the ARP probe.
#pragma once

#include <cstdint>

#include "platform/iphelper/iphelper.h"

namespace iphelper::detail {

// The interface the routing table sends `destination` (network order) out on, in `*ifIndex`.
Result RouteInterface(std::uint32_t destination, std::uint32_t* ifIndex);

}  // namespace iphelper::detail
