/*
 * Checks a URL against a narrow form and hands it to an opener. OpenBrowser checks first, so a
 * test opener and xdg-open alike receive only URLs that passed. The opener set for tests is shared
 * under g_mutex; when it is empty, xdg-open is spawned and a detached thread waits for it.
 */
#include "platform/shell/browser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

extern char** environ;

namespace shell {

namespace {

std::mutex g_mutex;
std::function<bool(const std::string&)> g_opener;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsDottedQuad(const std::string& host) {
    int parts = 0;
    std::size_t i = 0;
    // The bound is inclusive so that a trailing dot shows up as an empty part: "1.2.3." reaches i
    // = 6, finds len 0 and fails.
    while (i <= host.size()) {
        std::size_t dot = host.find('.', i);
        if (dot == std::string::npos) dot = host.size();
        std::size_t len = dot - i;
        if (len == 0 || len > 3) return false;
        int value = 0;
        for (std::size_t k = i; k < dot; ++k) {
            if (!IsDigit(host[k])) return false;
            value = value * 10 + (host[k] - '0');
        }
        if (value > 255) return false;
        ++parts;
        i = dot + 1;
    }
    return parts == 4;
}

bool IsHostName(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    std::size_t label = 0;
    // The extra step at the end closes the last label as a dot would.
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            if (label == 0 || label > 63) return false;  // empty label: "..", leading/trailing "."
            // label is at least 1 here, so these are the last and first characters of the label.
            if (host[i - 1] == '-' || host[i - label] == '-') return false;
            label = 0;
            continue;
        }
        char c = host[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '-';
        if (!ok) return false;
        ++label;
    }
    return true;
}

bool SpawnXdgOpen(const std::string& url) {
    char prog[] = "xdg-open";
    std::string arg = url;
    char* argv[] = {prog, arg.data(), nullptr};
    pid_t pid = 0;
    // Success means that the child was started, not that a browser opened.
    if (posix_spawnp(&pid, prog, nullptr, nullptr, argv, environ) != 0) return false;
    // Reap the opener whenever it ends, without making the caller wait.
    std::thread([pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace

bool IsPlainHttpAddress(const std::string& url) {
    static const std::string kScheme = "http://";
    if (url.compare(0, kScheme.size(), kScheme) != 0) return false;
    std::string rest = url.substr(kScheme.size());
    std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = rest.substr(0, colon);
    std::string port = rest.substr(colon + 1);
    // Five digits at most keep value within 99999, so it cannot overflow.
    if (port.empty() || port.size() > 5) return false;
    long value = 0;
    for (char c : port) {
        if (!IsDigit(c)) return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    bool numeric = true;
    for (char c : host) numeric = numeric && (IsDigit(c) || c == '.');
    return numeric ? IsDottedQuad(host) : IsHostName(host);
}

bool OpenBrowser(const std::string& url) {
    if (!IsPlainHttpAddress(url)) return false;
    // Copied so that the opener runs without the lock; one that calls SetOpenerForTests would
    // otherwise deadlock.
    std::function<bool(const std::string&)> opener;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        opener = g_opener;
    }
    return opener ? opener(url) : SpawnXdgOpen(url);
}

void SetOpenerForTests(std::function<bool(const std::string&)> opener) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_opener = std::move(opener);
}

}  // namespace shell
