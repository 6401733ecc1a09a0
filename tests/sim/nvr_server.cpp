/*
 * Runs one simulated device behind a loopback TCP listener. The listener hands each connection to
 * Serve, which reads a request head, asks the device for the answer and writes it back. The mutex
 * mu_ guards the device, the report list and the stop flag, which Serve shares with the accessors
 * and the destructor.
 */
#include "tests/sim/nvr_server.h"

#include <chrono>

#include "tests/sim/loopback_server.h"

namespace nvrsim {

NvrServer::NvrServer(NvrConfig config, int port) : device_(std::move(config)) {
    server_ = std::make_unique<simnet::LoopbackServer>(
        port, [this](const simnet::LoopbackServer& server, int fd) { Serve(server, fd); },
        "nvr server");
    port_ = server_->port();
}

NvrServer::~NvrServer() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Set before the listener is torn down, so that a Serve call waiting out its delay returns
        // early, without writing its answer.
        stopping_ = true;
    }
    cv_.notify_all();
    server_.reset();
}

std::vector<std::string> NvrServer::reports() const {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_;
}

std::vector<std::string> NvrServer::NetworkLines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return device_.NetworkLines();
}

void NvrServer::Serve(const simnet::LoopbackServer& server, int fd) {
    std::string buffer;
    const std::size_t headLength = server.ReadHead(fd, buffer);
    if (headLength == 0) return;
    std::string response;
    {
        std::unique_lock<std::mutex> lock(mu_);
        response = device_.Respond(buffer.substr(0, headLength), reports_);
        // The wait gives up mu_, so reports() can already show this request while its answer is
        // held back.
        if (device_.config().delayMs > 0) {
            // Answering late is the point of this option; the wait ends early on shutdown.
            if (cv_.wait_for(lock, std::chrono::milliseconds(device_.config().delayMs),
                             [this] { return stopping_; })) {
                return;
            }
        }
    }
    simnet::LoopbackServer::WriteAll(fd, response);
}

}  // namespace nvrsim
