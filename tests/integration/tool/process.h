// Child processes for the tool's integration tests: run a program to its end, or keep a
// simulator running until the test is done with it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace tooltest {

// The current environment with `changes` applied (an empty value removes the variable).
inline std::vector<std::string> Environment(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        if (!changes.count(key)) env.push_back(entry);
    }
    for (const auto& [k, v] : changes) {
        if (!v.empty()) env.push_back(k + "=" + v);
    }
    return env;
}

// Starts argv[0] (searched in PATH); stdout goes to `outFd` when >= 0. Returns the pid, or -1.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   int outFd = -1) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Runs a program to its end; its exit status, or -1 when it did not exit normally.
inline int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    pid_t pid = Spawn(argv, env);
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A devicesim run in a device namespace of the test LAN, stopped (SIGTERM) when it goes.
class Simulator {
  public:
    Simulator() = default;
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;
    ~Simulator() { Stop(); }

    // Starts devicesim with `args` in device `device`'s namespace and waits for its "ready"
    // line. False when it could not start or ended before it was ready.
    bool Start(const std::string& devicesim, int device, const std::vector<std::string>& args) {
        const char* ns = std::getenv(("VT_LAN_DEV_NS_" + std::to_string(device)).c_str());
        if (ns == nullptr) return false;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        std::vector<std::string> argv = {"ip", "netns", "exec", ns, devicesim};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = Spawn(argv, Environment({}), fds[1]);
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            return false;
        }
        out_ = fdopen(fds[0], "r");
        char line[512];
        while (out_ != nullptr && std::fgets(line, sizeof line, out_) != nullptr) {
            if (std::string(line).rfind("ready", 0) == 0) return true;
        }
        return false;
    }

    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (out_ != nullptr) {
            std::fclose(out_);
            out_ = nullptr;
        }
    }

  private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

}  // namespace tooltest
