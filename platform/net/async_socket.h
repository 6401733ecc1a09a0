// Non-blocking IPv4 UDP socket whose readiness is delivered on the owning thread.
//
// Usage:
//
//   class ReplySocket : public net::AsyncSocket {
//   protected:
//       void OnReceive(int error) override {
//           char buf[1024];
//           std::string from;
//           unsigned port = 0;
//           int n = ReceiveFrom(buf, sizeof buf, from, port);
//           if (n <= 0) { /* failed (GetLastError()) or empty */ }
//           ...
//           net::AsyncSocket::OnReceive(error);
//       }
//   };
//
//   ReplySocket s;
//   if (!s.Create() || !s.Bind(4022)) { /* s.GetLastError() */ }
//   s.SetBroadcast(true);
//   s.SendTo(data, len, "255.255.255.255", 4022);
//
// OnReceive runs through the Qt event loop of the thread that called Create, so it is also
// delivered while a modal dialog's loop runs there. As on the desktop platform, one
// notification is given per readiness: after OnReceive the next one comes only once
// ReceiveFrom has been called, so a handler that does not read does not spin.
//
// Create asks for a receive buffer of kReceiveBufferBytes, so a burst of a few hundred
// datagrams waits in the socket while the owner reads them one by one.
//
// Bind takes every local address (INADDR_ANY) and asks for no address reuse: a port held by
// another socket fails with EADDRINUSE. A datagram larger than the caller's buffer is a failed
// receive (EMSGSIZE; the datagram is consumed, the buffer holds its first bytes). Errors are
// errno values, kept per socket in GetLastError().
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class QSocketNotifier;

namespace net {

class AsyncSocket {
  public:
    // Receive buffer asked for by Create (SO_RCVBUF; the kernel may grant less).
    static constexpr int kReceiveBufferBytes = 1 << 20;

    AsyncSocket();
    virtual ~AsyncSocket();  // closes the socket
    AsyncSocket(const AsyncSocket&) = delete;
    AsyncSocket& operator=(const AsyncSocket&) = delete;

    // Makes the UDP socket (non-blocking) and starts watching it; false when it cannot be made
    // or one is already open.
    bool Create();
    // Binds to every local address on the port (0: any free port).
    bool Bind(unsigned port);
    bool SetBroadcast(bool enable);

    // Sends one datagram to a dotted IPv4 address; returns the bytes sent or -1.
    int SendTo(const void* data, int len, const std::string& address, unsigned port);
    // Receives one datagram; returns its length or -1 (GetLastError: EWOULDBLOCK when nothing
    // is waiting, EMSGSIZE when it did not fit).
    int ReceiveFrom(void* buf, int len, std::string& fromAddress, unsigned& fromPort);

    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    int Handle() const { return fd_; }
    int GetLastError() const { return lastError_; }
    // The bound local port, 0 when not bound.
    unsigned LocalPort() const;

  protected:
    // The socket has a datagram (or an error) waiting; error is 0 here.
    virtual void OnReceive(int error);

  private:
    void Readable();
    void StopWatching();

    int fd_ = -1;
    int lastError_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool dispatching_ = false;
    // Lets a notification tell whether the socket was destroyed inside OnReceive.
    std::shared_ptr<bool> alive_;
};

}  // namespace net
