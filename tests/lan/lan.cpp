/*
 * Reads the test LAN's layout from environment variables and runs a child process in one of its
 * namespaces, with the child's standard output on a pipe. Fill appends raw bytes from the pipe to
 * buffer_, and TakeLine cuts complete lines from it and records them in lines_. The constructor,
 * ReadLine and Stop loop over these two, filling only when no complete line is buffered, and
 * WaitForLine loops over ReadLine. One deadline bounds each loop, however many reads it takes.
 */
#include "tests/lan/lan.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace lantest {

namespace {

using Clock = std::chrono::steady_clock;

// An empty variable counts as unset, so callers never get an empty string.
std::optional<std::string> Env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::optional<Lan> CurrentLan() {
    auto prefix = Env("VT_LAN_PREFIX");
    auto pc = Env("VT_LAN_PC_IP");
    auto count = Env("VT_LAN_DEVICES");
    if (!prefix || !pc || !count) return std::nullopt;
    char* end = nullptr;
    long n = std::strtol(count->c_str(), &end, 10);
    // Env has ruled out empty text, so this rejects trailing characters as in "3x". A count of 0
    // is accepted and gives a LAN without devices.
    if (*end != '\0' || n < 0) return std::nullopt;
    Lan lan{*prefix, *pc, {}, {}};
    for (long i = 1; i <= n; ++i) {
        auto ns = Env("VT_LAN_DEV_NS_" + std::to_string(i));
        auto ip = Env("VT_LAN_DEV_IP_" + std::to_string(i));
        if (!ns || !ip) return std::nullopt;
        lan.deviceNs.push_back(*ns);
        lan.deviceIp.push_back(*ip);
    }
    return lan;
}

std::string DevicesimPath() {
    if (auto p = Env("VT_DEVICESIM")) return *p;
    return VANTREL_DEVICESIM_PATH;
}

DeviceProcess::DeviceProcess(const std::string& ns, const std::string& program,
                             const std::vector<std::string>& args,
                             std::chrono::milliseconds startLimit) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    std::vector<std::string> argv = {"ip", "netns", "exec", ns, program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // cargv points into the strings of argv, so argv must not change until the spawn has returned.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 does not carry close-on-exec, so it survives into the program while
    // the O_CLOEXEC originals close.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    int rc = posix_spawnp(&pid_, "ip", &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // As long as this process held a write end, read would not report the end of the output after
    // the child exits.
    close(pipeFds[1]);
    if (rc != 0) {
        // A constructor that throws gets no destructor call, so the read end is closed here.
        close(pipeFds[0]);
        pid_ = -1;
        throw std::runtime_error(std::string("spawning ip netns exec: ") + std::strerror(rc));
    }
    fd_ = pipeFds[0];
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL, 0) | O_NONBLOCK);

    auto deadline = Clock::now() + startLimit;
    for (;;) {
        auto line = TakeLine();
        if (line) {
            if (*line == "ready") {
                ready_ = true;
                return;
            }
            continue;
        }
        if (!Fill(deadline)) return;
    }
}

DeviceProcess::~DeviceProcess() {
    if (pid_ > 0) Stop();
    if (fd_ >= 0) close(fd_);
}

std::optional<std::string> DeviceProcess::TakeLine() {
    std::size_t nl = buffer_.find('\n');
    if (nl == std::string::npos) return std::nullopt;
    std::string line = buffer_.substr(0, nl);
    buffer_.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(line);
    return line;
}

// Reads before it looks at the deadline, so output already in the pipe is still returned with a
// limit of 0.
bool DeviceProcess::Fill(Clock::time_point deadline) {
    if (eof_ || fd_ < 0) return false;
    for (;;) {
        char buf[4096];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) {
            buffer_.append(buf, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0) {
            eof_ = true;
            return false;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            eof_ = true;
            return false;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        // The cast drops fractions: with 2.7 ms left, 2 + 1 waits up to 3 ms instead of waking too
        // early.
        poll(&p, 1, static_cast<int>(left.count()) + 1);
    }
}

std::optional<std::string> DeviceProcess::ReadLine(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        if (auto line = TakeLine()) return line;
        if (!Fill(deadline)) return std::nullopt;
    }
}

std::optional<std::string> DeviceProcess::WaitForLine(std::string_view prefix,
                                                      std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        auto line = ReadLine(left.count() > 0 ? left : std::chrono::milliseconds(0));
        if (!line) return std::nullopt;
        // Lines that do not match are consumed but stay in lines_. An empty prefix matches the
        // next line.
        if (line->compare(0, prefix.size(), prefix) == 0) return line;
    }
}

std::vector<std::string> DeviceProcess::Stop() {
    std::vector<std::string> rest;
    if (pid_ <= 0) return rest;
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    for (;;) {
        while (auto line = TakeLine()) rest.push_back(*line);
        // Reading on while the child shuts down also keeps it from blocking on a full pipe.
        if (!Fill(deadline)) break;
    }
    if (!eof_) kill(pid_, SIGKILL);  // did not end in time
    // A last line without its line end.
    if (!buffer_.empty()) {
        rest.push_back(buffer_);
        lines_.push_back(buffer_);
        buffer_.clear();
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waitStatus_ = status;
    pid_ = -1;
    return rest;
}

}  // namespace lantest
