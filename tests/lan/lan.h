// Helpers for tests that run on the test LAN (under tests/lan/with-lan).
//
//   auto lan = lantest::CurrentLan();
//   if (!lan) VT_NETWORK_SKIP("not on the test LAN");   // in SetUp or first in the test
//   lantest::DeviceProcess sim(lan->DeviceNs(1), lantest::DevicesimPath(),
//                              {"--proto", "echo", "--opt", "port=7000"});
//   ASSERT_TRUE(sim.Ready());
//   ... send to the device ...
//   auto line = sim.WaitForLine("recv ");   // "recv 7000 2 6869 10.61.0.1:40000"
//
// The process is stopped (SIGTERM, then waited for) when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/lan/skip.h"

namespace lantest {

struct Lan {
    std::string prefix;
    std::string pcIp;
    std::vector<std::string> deviceNs;  // [0] is device 1
    std::vector<std::string> deviceIp;

    int Devices() const { return static_cast<int>(deviceNs.size()); }
    // Device i, counted from 1.
    const std::string& DeviceNs(int i) const {
        return deviceNs.at(static_cast<std::size_t>(i - 1));
    }
    const std::string& DeviceIp(int i) const {
        return deviceIp.at(static_cast<std::size_t>(i - 1));
    }
};

// The LAN this process runs on, from the VT_LAN_* variables; nothing outside with-lan or when
// a variable is missing.
std::optional<Lan> CurrentLan();

// devicesim of this build, or $VT_DEVICESIM when set.
std::string DevicesimPath();

// A program running in a namespace (`ip netns exec NS PROGRAM ARGS...`, no shell) whose
// standard output is read line by line. Its standard error is the test's.
class DeviceProcess {
  public:
    // Starts the program and reads its output until the line "ready" (Ready() true), the end of
    // its output or the start limit (Ready() false; the lines read are in Lines()).
    DeviceProcess(const std::string& ns, const std::string& program,
                  const std::vector<std::string>& args,
                  std::chrono::milliseconds startLimit = std::chrono::seconds(20));
    ~DeviceProcess();
    DeviceProcess(const DeviceProcess&) = delete;
    DeviceProcess& operator=(const DeviceProcess&) = delete;

    bool Ready() const { return ready_; }
    pid_t Pid() const { return pid_; }
    // The read end of its standard output (for an event loop); ReadLine consumes from it.
    int OutputFd() const { return fd_; }

    // The next output line; nothing at the end of the output or once the limit has passed.
    std::optional<std::string> ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Reads lines until one begins with prefix and returns it; nothing at the end or the limit.
    std::optional<std::string> WaitForLine(
        std::string_view prefix, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Every line read so far (ready included), in order.
    const std::vector<std::string>& Lines() const { return lines_; }

    // Sends SIGTERM, reads the rest of the output and waits for the process (SIGKILL when it has
    // not ended after a few seconds). Returns the lines that had not been read yet.
    std::vector<std::string> Stop();
    // The wait status once stopped (as from waitpid), else -1.
    int WaitStatus() const { return waitStatus_; }

  private:
    // Takes one complete line from the buffer.
    std::optional<std::string> TakeLine();
    // Waits for output until the deadline; false at the end of output or the deadline.
    bool Fill(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int fd_ = -1;
    bool ready_ = false;
    bool eof_ = false;
    int waitStatus_ = -1;
    std::string buffer_;
    std::vector<std::string> lines_;
};

}  // namespace lantest
