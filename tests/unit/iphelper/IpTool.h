// Runs the `ip` command (iproute2) without a shell, in the calling thread's network namespace,
// to set up and inspect the addresses and routes a test works with. Header-only.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace iptool {

struct Output {
    int status = -1;  // exit status, -1 when it could not run
    std::string text;
};

inline Output Run(const std::vector<std::string>& args) {
    Output out;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return out;
    std::vector<char*> argv;
    std::string program = "ip";
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "ip", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.text.append(buffer, n);
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            out.status = WEXITSTATUS(status);
    }
    ::close(fds[0]);
    return out;
}

// True when `ip ARGS...` ran and exited with 0.
inline bool Ok(const std::vector<std::string>& args) {
    return Run(args).status == 0;
}

// Runs many `ip` commands (one per line, without the leading "ip") in one process; `where`
// are options for all of them (e.g. {"-n", NS}).
inline bool Batch(const std::vector<std::string>& lines,
                  const std::vector<std::string>& where = {}) {
    char path[] = "/tmp/iptool-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return false;
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    std::vector<std::string> args = where;
    args.insert(args.end(), {"-batch", path});
    const bool ok = written && Ok(args);
    ::unlink(path);
    return ok;
}

// One IPv4 address as `ip -o -4 addr show` lists it.
struct ListedAddress {
    std::uint32_t ifIndex = 0;
    std::string device;
    std::string address;  // dotted
    int prefix = 0;
};

// The IPv4 addresses of the namespace (or of one device), in the order `ip` lists them.
inline std::vector<ListedAddress> Addresses(const std::vector<std::string>& where = {}) {
    std::vector<std::string> args = where;
    args.insert(args.end(), {"-o", "-4", "addr", "show"});
    std::vector<ListedAddress> result;
    std::istringstream lines(Run(args).text);
    std::string line;
    while (std::getline(lines, line)) {
        // "2: eth0    inet 10.61.0.1/16 brd 10.61.255.255 scope global eth0\ ..."
        std::istringstream words(line);
        ListedAddress a;
        std::string index, family, cidr;
        words >> index >> a.device >> family >> cidr;
        if (family != "inet") continue;
        a.ifIndex = static_cast<std::uint32_t>(std::stoul(index));
        const auto slash = cidr.find('/');
        a.address = cidr.substr(0, slash);
        a.prefix = slash == std::string::npos ? 32 : std::stoi(cidr.substr(slash + 1));
        result.push_back(a);
    }
    return result;
}

// Whether the namespace (or the namespace `where` names) holds `address` (dotted).
inline bool Holds(const std::string& address, const std::vector<std::string>& where = {}) {
    for (const ListedAddress& a : Addresses(where)) {
        if (a.address == address) return true;
    }
    return false;
}

}  // namespace iptool
