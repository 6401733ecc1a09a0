#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/short_packet.h"
#include "locator/ServerProp.h"

// Zeroes the packet, writes the signature and marks the address, gateway and both reserved
// groups as asked for.
void InitShortQuery(ShortPacket& packet);

// Writes the new address, gateway, port and DNS groups of `source` over a query made by
// InitShortQuery; returns 1. The third DNS server is not carried.
int FillShortSet(const CServerProp& source, ShortPacket& packet);
