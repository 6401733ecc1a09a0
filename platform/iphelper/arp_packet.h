// The ARP packet (Ethernet hardware, IPv4 protocol) that the probe sends and reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace iphelper::detail {

constexpr std::size_t kArpPacketSize = 28;

// A probe for `target` (network order) from hardware address `mac`: a request with sender
// address 0.0.0.0 and an all-zero target hardware address.
void BuildArpProbe(const std::uint8_t mac[6], std::uint32_t target,
                   std::uint8_t out[kArpPacketSize]);

// Whether `packet` shows that `target` is in use by a host other than `ownMac`: a request or
// reply sent from `target`, or another host's probe for it. Its sender MAC goes to `senderMac`.
bool ShowsAddressInUse(const std::uint8_t* packet, std::size_t length, std::uint32_t target,
                       const std::uint8_t ownMac[6], std::uint8_t senderMac[6]);

}  // namespace iphelper::detail
