// A small HTTP/1.1 server on 127.0.0.1 for the transfer client's tests: one connection at a
// time, one request per connection, answers from a handler. Helpers check Basic and Digest
// (MD5, qop=auth) logins; the hashing is shared with the simulated NVR.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/sim/nvr_server.h"

namespace simnet {
class LoopbackServer;
}

namespace httptest {

struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string raw;                             // request head as received
};

struct Response {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool hold = false;  // wait until Release() (or the server stops) before answering
};

class Server {
  public:
    using Handler = std::function<Response(const Request&)>;
    explicit Server(Handler handler);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return port_; }
    std::vector<Request> requests() const;
    // Lets held responses go out.
    void Release();

  private:
    void Serve(const simnet::LoopbackServer& server, int fd);

    Handler handler_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool released_ = false;
    bool stopping_ = false;
    std::vector<Request> requests_;
    std::unique_ptr<simnet::LoopbackServer> server_;
    int port_ = 0;
};

using nvrsim::Base64Encode;
using nvrsim::Md5Hex;

// True when the request carries this login in the given scheme.
bool HasBasicLogin(const Request& req, const std::string& user, const std::string& password);
bool HasDigestLogin(const Request& req, const std::string& user, const std::string& password,
                    const std::string& realm, const std::string& nonce);
// A 401 with the scheme's challenge.
Response BasicChallenge(const std::string& realm);
Response DigestChallenge(const std::string& realm, const std::string& nonce);

}  // namespace httptest
