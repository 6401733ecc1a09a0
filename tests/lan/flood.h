// A flood of random datagrams from a device of the test LAN to the PC, on a thread of this
// process that enters the device's namespace: load on the discovery ports during a search,
// bounded in count and paced.
//
//   lantest::Flood flood(lan->DeviceNs(3), lan->pcIp, {.ports = {4022, 58798}});
//   ... search ...
//   flood.Stop();   // flood.Sent() datagrams went out
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace lantest {

class Flood {
  public:
    struct Options {
        std::vector<unsigned> ports;    // taken in turn
        std::size_t minLength = 0;      // lengths drawn from minLength..maxLength
        std::size_t maxLength = 1500;
        unsigned seed = 1;
        int maxCount = 20000;
        std::chrono::microseconds gap{300};  // between two datagrams
    };

    Flood(const std::string& deviceNs, const std::string& toIp, Options options);
    ~Flood();
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    // Ends the flood and waits for its thread.
    void Stop();
    // Whether the thread got into the device's namespace (nothing is sent otherwise).
    bool Entered() const { return entered_; }
    int Sent() const { return sent_; }
    // Of those, the empty ones and those over 1024 bytes.
    int EmptyOrOversize() const { return emptyOrOversize_; }

  private:
    void Run(std::string ns, std::string toIp, Options options);

    std::atomic<bool> stop_{false};
    std::atomic<bool> entered_{false};
    std::atomic<int> sent_{0};
    std::atomic<int> emptyOrOversize_{0};
    std::thread thread_;
};

}  // namespace lantest
