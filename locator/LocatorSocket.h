// The UDP socket of one locator protocol, and the interface through which it reports what it
// hears.
#pragma once

#include <cstdint>
#include <string>

#include "locator/ServerProp.h"
#include "platform/net/async_socket.h"

// Receiver of a socket's reports. Sockets call only ReportFailure and ReportDevice.
class CLocatorSocketSink {
  public:
    virtual ~CLocatorSocketSink() = default;
    virtual void ReportCode3() = 0;
    virtual void ReportCode4() = 0;
    virtual void ReportFailure(const std::string& text) { (void)text; }
    // The record lives only during the call; whoever keeps the device copies it.
    virtual void ReportDevice(const CServerProp& record) = 0;
};

// A broadcast socket of the tagged (1) or the short (2) protocol. Each opening makes a new
// requester id, which goes into every tagged packet sent and must come back in every reply.
class CLocatorSocket : public net::AsyncSocket {
  public:
    static constexpr int kReceiveBufferSize = 1024;
    static constexpr int kMaxSendLength = 1023;
    static constexpr const char* kBroadcastAddress = "255.255.255.255";
    static constexpr const char* kEveryDeviceMac = "ff-ff-ff-ff-ff-ff";
    static constexpr const char* kInvalidPacketText = "INVALID PACKET";

    CLocatorSocket() = default;
    ~CLocatorSocket() override;

    void SetProtocol(std::int32_t protocol) { protocol_ = protocol; }
    std::int32_t Protocol() const { return protocol_; }
    const std::string& RequesterId() const { return requesterId_; }
    CLocatorSocketSink* Sink() const { return sink_; }

    // NewRequesterId, then CreateBoundSocket; true only when both succeed.
    bool OpenLocatorSocket(unsigned port);
    // A new UUID as text becomes the requester id; false when it cannot be made.
    bool NewRequesterId();
    // Closes the socket held, makes a new one and binds it to every local address on the port
    // (no address reuse); false, with no socket left open, when any step fails.
    bool CreateBoundSocket(unsigned port);

    // The query of the socket's protocol; false for another protocol or when it did not go out.
    bool SendQuery(CLocatorSocketSink* sink);
    bool SendQueryForMac(const std::string& macText, CLocatorSocketSink* sink);
    // The set of the socket's protocol with the record's settings.
    bool SendSet(const CServerProp& record, CLocatorSocketSink* sink);
    // Sends 1 to 1023 bytes to 255.255.255.255 on the port; true when all went out.
    bool BroadcastSend(const void* data, int length, unsigned port);

  protected:
    void OnReceive(int error) override;

  private:
    CLocatorSocketSink* sink_ = nullptr;
    std::string requesterId_;
    std::int32_t protocol_ = LOCATOR_PROTOCOL_TAGGED;
};
