/*
 * Sends locator queries and settings as UDP broadcasts and turns the datagrams that come back into
 * reports. OpenLocatorSocket must come first, since it makes the requester id and the bound
 * socket; SendQuery or SendSet then builds a packet for protocol_ and stores the sink. OnReceive
 * checks and parses each datagram by the same protocol_ and passes the device or a failure text to
 * that sink. The protocol therefore has to be set before sending and stay unchanged until the
 * replies are in.
 */
#include "locator/LocatorSocket.h"

#include <cerrno>
#include <span>

#include "locator/Resources.h"
#include "locator/ShortPacket.h"
#include "locator/ShortReply.h"
#include "locator/TaggedPacket.h"
#include "platform/net/uuid.h"

CLocatorSocket::~CLocatorSocket() {
    Close();
}

bool CLocatorSocket::OpenLocatorSocket(unsigned port) {
    // The id comes first: if it cannot be made, a socket already held is left untouched.
    return NewRequesterId() && CreateBoundSocket(port);
}

bool CLocatorSocket::NewRequesterId() {
    UUID id{};
    if (net::UuidCreate(&id) != net::UUID_S_OK) return false;
    std::string text;
    if (net::UuidToString(id, text) != net::UUID_S_OK) return false;
    // The old id is replaced only after both steps succeeded, so a failure leaves it as it was.
    requesterId_ = std::move(text);
    return true;
}

bool CLocatorSocket::CreateBoundSocket(unsigned port) {
    Close();
    if (!Create()) return false;
    if (!Bind(port)) {
        Close();
        return false;
    }
    return true;
}

// The short query names no device, so both protocols ask every device the same way.
bool CLocatorSocket::SendQuery(CLocatorSocketSink* sink) {
    return SendQueryForMac(kEveryDeviceMac, sink);
}

bool CLocatorSocket::SendQueryForMac(const std::string& macText, CLocatorSocketSink* sink) {
    // Stored before sending, so that an early reply already finds its receiver; it stays set even
    // if the send fails.
    sink_ = sink;
    switch (protocol_) {
        case LOCATOR_PROTOCOL_TAGGED: {
            TaggedPacket packet;
            BuildTaggedQuery(packet, requesterId_, macText);
            return BroadcastSend(packet.data(), static_cast<int>(packet.size()),
                                 TaggedPacket::kQueryPort);
        }
        case LOCATOR_PROTOCOL_SHORT: {
            ShortPacket packet;
            InitShortQuery(packet);
            return BroadcastSend(packet.data(), static_cast<int>(packet.size()),
                                 ShortPacket::kPort);
        }
        default:
            return false;
    }
}

bool CLocatorSocket::SendSet(const CServerProp& record, CLocatorSocketSink* sink) {
    sink_ = sink;
    switch (protocol_) {
        case LOCATOR_PROTOCOL_TAGGED: {
            TaggedPacket packet;
            InitTaggedHeader(packet, requesterId_);
            FillTaggedSet(packet, record);
            packet.SetCommand(TAGGED_CMD_SET);
            return BroadcastSend(packet.data(), static_cast<int>(packet.size()),
                                 TaggedPacket::kQueryPort);
        }
        case LOCATOR_PROTOCOL_SHORT: {
            ShortPacket packet;
            InitShortQuery(packet);
            FillShortSet(record, packet);
            return BroadcastSend(packet.data(), static_cast<int>(packet.size()),
                                 ShortPacket::kPort);
        }
        default:
            return false;
    }
}

bool CLocatorSocket::BroadcastSend(const void* data, int length, unsigned port) {
    if (length < 1 || length > kMaxSendLength) return false;
    if (!SetBroadcast(true)) return false;
    return SendTo(data, length, kBroadcastAddress, port) == length;
}

void CLocatorSocket::OnReceive(int error) {
    std::uint8_t buffer[kReceiveBufferSize];
    std::string from;
    unsigned fromPort = 0;
    // Read even when there is no sink, so that the datagram leaves the socket's queue.
    const int n = ReceiveFrom(buffer, sizeof buffer, from, fromPort);

    // An empty datagram or one over the buffer's size is anyone's to send on the LAN: it is
    // dropped, and so is a notification with nothing waiting. Only a real socket error ends the
    // exchange.
    const bool dropped =
        n == 0 || (n < 0 && (GetLastError() == EMSGSIZE || GetLastError() == EWOULDBLOCK));
    if (sink_ != nullptr && !dropped) {
        if (n < 0) {
            sink_->ReportFailure(LoadLocatorString(IDS_RECEIVE_FAILED));
        } else {
            const std::span<const std::uint8_t> datagram(buffer, static_cast<std::size_t>(n));
            if (protocol_ == LOCATOR_PROTOCOL_TAGGED) {
                // A datagram that fails this check is ignored without a report, so a reply
                // carrying another requester's id does not disturb the exchange. One that passes
                // but does not parse is reported with the refusal text.
                if (CheckTaggedReply(datagram, requesterId_)) {
                    CServerProp record;
                    std::string refusal;
                    if (ParseTaggedReply(datagram, record, &refusal) == 1)
                        sink_->ReportDevice(record);
                    else
                        sink_->ReportFailure(refusal);
                }
            } else if (protocol_ == LOCATOR_PROTOCOL_SHORT) {
                if (IsShortReply(datagram)) {
                    CServerProp record;
                    if (ParseShortReply(record, datagram, datagram.size()) == 1)
                        sink_->ReportDevice(record);
                    else
                        sink_->ReportFailure(kInvalidPacketText);
                }
            }
        }
    }
    net::AsyncSocket::OnReceive(error);
}
