#pragma once

// Threads of this process, counted from /proc/self/task: tests check that a worker started or
// ended without waiting on it.

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>

namespace testnet {

// Whether task `tid` of this process is alive and not exiting. A joined thread can still be
// listed for a moment after pthread_join returns (the join wakes when the kernel clears the
// thread id, before the task is released), but by then it carries PF_EXITING.
inline bool TaskRunning(const char* tid) {
    std::ifstream statFile(std::string("/proc/self/task/") + tid + "/stat");
    std::string stat;
    if (!std::getline(statFile, stat)) return false;  // gone meanwhile
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return true;
    std::istringstream fields(stat.substr(close + 1));
    std::string state, ppid, pgrp, session, tty, tpgid;
    unsigned long flags = 0;
    fields >> state >> ppid >> pgrp >> session >> tty >> tpgid >> flags;
    constexpr unsigned long kExiting = 0x4;  // PF_EXITING
    return state != "Z" && state != "X" && (flags & kExiting) == 0;
}

// All running threads of the process (0 when /proc cannot be read).
inline int CountThreads() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/task");
    while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
        if (entry->d_name[0] != '.' && TaskRunning(entry->d_name)) ++count;
    }
    if (dir) ::closedir(dir);
    return count;
}

// Threads whose name (comm) is `name`; -1 when /proc cannot be read.
inline int CountThreadsNamed(const std::string& name) {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' || !TaskRunning(entry->d_name)) continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string text;
        std::getline(comm, text);
        if (text == name) ++count;
    }
    ::closedir(dir);
    return count;
}

}  // namespace testnet
