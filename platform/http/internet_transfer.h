// Internet transfer client: one object per control, one blocking HTTP GET at a time.
//
//   http::InternetTransfer inet;
//   if (inet.StillExecuting()) return busy;
//   inet.SetRemoteHost("192.168.0.200");
//   inet.SetRemotePort(80);
//   inet.SetUserName(user);
//   inet.SetPassword(password);
//   inet.SetDocument("param.cgi?action=get&group=svr.network");   // path + query, no "/"
//   std::string body = inet.OpenURL();                            // throws http::Error
//
// The request goes to http://HOST:PORT/DOCUMENT with the document as given (the caller encodes
// it). Credentials are handed to libcurl, never put in the URL, and answered with Basic or
// Digest after the server's challenge. Redirects are not followed, only http is spoken, no
// proxy is used, and nothing of a request is logged.
//
// Called on the thread of a running Qt application, OpenURL keeps that thread's event loop
// running while it waits (the request itself runs on a helper thread), so the window stays
// live; a handler reached meanwhile finds StillExecuting() true. Without a Qt application the
// request runs on the calling thread. The object must outlive a running OpenURL.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

namespace http {

// A failed request: bad host, port or document, no connection, time-out, transport error, an
// HTTP status other than 2xx, a body over the size limit, or a request while one is running.
// The text never holds the user name or the password.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class InternetTransfer {
  public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{60000};
    static constexpr std::size_t kMaxBodyBytes = 4u << 20;

    InternetTransfer();
    ~InternetTransfer();
    InternetTransfer(const InternetTransfer&) = delete;
    InternetTransfer& operator=(const InternetTransfer&) = delete;

    // True while OpenURL of this object runs.
    bool StillExecuting() const { return executing_; }

    void SetRemoteHost(const std::string& host) { host_ = host; }
    const std::string& RemoteHost() const { return host_; }
    void SetRemotePort(int port) { port_ = port; }
    int RemotePort() const { return port_; }
    void SetUserName(const std::string& user) { user_ = user; }
    const std::string& UserName() const { return user_; }
    void SetPassword(const std::string& password) { password_ = password; }
    const std::string& Password() const { return password_; }
    void SetDocument(const std::string& document) { document_ = document; }
    const std::string& Document() const { return document_; }

    // Whole-request time-out (connect, send, wait, receive).
    void SetRequestTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    std::chrono::milliseconds RequestTimeout() const { return timeout_; }

    // GET of the document just set; returns the response body as bytes, unchanged.
    std::string OpenURL();

  private:
    std::string host_;
    int port_ = 80;
    std::string user_;
    std::string password_;
    std::string document_;
    std::chrono::milliseconds timeout_ = kDefaultTimeout;
    bool executing_ = false;
};

}  // namespace http
