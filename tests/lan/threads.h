#pragma once

// Threads of this process, counted from /proc/self/task: tests check that a worker started or
// ended without waiting on it.

#include <dirent.h>

#include <fstream>
#include <string>

namespace testnet {

// All threads of the process (0 when /proc cannot be read).
inline int CountThreads() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/task");
    while (dirent* entry = dir ? ::readdir(dir) : nullptr) count += entry->d_name[0] != '.';
    if (dir) ::closedir(dir);
    return count;
}

// Threads whose name (comm) is `name`; -1 when /proc cannot be read.
inline int CountThreadsNamed(const std::string& name) {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string text;
        std::getline(comm, text);
        if (text == name) ++count;
    }
    ::closedir(dir);
    return count;
}

}  // namespace testnet
