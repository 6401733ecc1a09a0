#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/short_packet.h"
#include "locator/ServerProp.h"

// True when the datagram begins with "IPCam".
bool IsShortReply(std::span<const std::uint8_t> datagram);

// Fills the record from the first `count` bytes of a reply: 1 when filled, 0 when the reply is
// shorter than 70 bytes or its port text holds no number. The record's protocol becomes
// LOCATOR_PROTOCOL_SHORT in either case; `dns3` becomes 0.
int ParseShortReply(CServerProp& record, std::span<const std::uint8_t> datagram, std::size_t count);
