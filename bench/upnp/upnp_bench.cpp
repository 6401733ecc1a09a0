// UPnP search benchmark on the test LAN (run it under tests/lan/with-lan; bench/upnp/run does).
// Simulated UPnP NVRs answer the SSDP searcher from device namespaces, several devices per
// namespace (each with its own description URL and its own address in the description), so the
// fetches of all of them share the engine's I/O queue and timer heap. For each search the table
// shows the devices found against those expected, the time from the first M-SEARCH (sent inside
// SearchStart) to the last description mapped, the time to the completion, the worker thread's
// CPU time and the heap allocations made while the search ran; the peak memory follows.
// Exit status: 0 when every search found exactly the expected devices, 1 otherwise, 2 for bad
// arguments, 77 when not on the test LAN.
//
//   upnp_bench [--devices N] [--sims K] [--searches S] [--seconds T]
//
// Device j (from 0) describes itself with the address 192.168.40.0 + j + 1.
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/engine/alloc_hook.h"
#include "discovery/Search/SearchEngine.h"
#include "tests/lan/lan.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kFirstIp = (192u << 24) | (168u << 16) | (40u << 8) | 1u;

std::string IpText(std::uint32_t ip) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255,
                  ip & 255);
    return text;
}

struct Options {
    int devices = 250;
    int sims = 25;
    int searches = 3;
    int seconds = 6;
};

bool ReadInt(const char* text, int low, int high, int* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

bool ParseArgs(int argc, char** argv, Options* o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        int* target = flag == "--devices"    ? &o->devices
                      : flag == "--sims"     ? &o->sims
                      : flag == "--searches" ? &o->searches
                      : flag == "--seconds"  ? &o->seconds
                                             : nullptr;
        if (target == nullptr || !ReadInt(argv[i + 1], 1, 2000, target)) return false;
    }
    return argc % 2 == 1 && o->sims <= o->devices && o->devices <= kSearcherRecordCapacity;
}

// The completion, handed to the main thread; counting stops first thing.
struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    int count = 0, failures = 0, error = 0;
    Clock::time_point at;
};
Done* g_done = nullptr;

int OnDone(SearchKey*, std::uint16_t count, std::uint16_t failures, std::int16_t error) {
    allochook::Disarm();
    const auto now = Clock::now();
    std::lock_guard guard(g_done->mutex);
    g_done->done = true;
    g_done->count = count;
    g_done->failures = failures;
    g_done->error = error;
    g_done->at = now;
    g_done->changed.notify_all();
    return 0;
}

std::set<long> Tasks() {
    std::set<long> tids;
    DIR* dir = ::opendir("/proc/self/task");
    while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
        if (entry->d_name[0] != '.') tids.insert(std::strtol(entry->d_name, nullptr, 10));
    }
    if (dir) ::closedir(dir);
    return tids;
}

// CPU time of a thread of this process in milliseconds (its scheduler clock), or -1.
double ThreadCpuMs(long tid) {
    const auto id = static_cast<clockid_t>((~static_cast<unsigned long>(tid) << 3) | 6u);
    timespec ts{};
    if (::clock_gettime(id, &ts) != 0) return -1;
    return ts.tv_sec * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

long PeakKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

struct Result {
    int count = 0, failures = 0, error = 0, found = 0, extra = 0, fetches = 0;
    double lastMappedMs = -1, completionMs = 0, cpuMs = -1;
    allochook::Counts allocs;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseArgs(argc, argv, &o)) {
        std::fprintf(stderr, "usage: upnp_bench [--devices N<=256] [--sims K<=N] [--searches S] "
                             "[--seconds T]\n");
        return 2;
    }
    const auto lan = lantest::CurrentLan();
    if (!lan) {
        std::fprintf(stderr, "upnp_bench: not on the test LAN (run it under with-lan)\n");
        return 77;
    }
    if (lan->Devices() < o.sims) {
        std::fprintf(stderr, "upnp_bench: %d simulators need %d LAN devices\n", o.sims, o.sims);
        return 2;
    }

    std::set<std::string> expected;
    std::vector<std::unique_ptr<lantest::DeviceProcess>> sims;
    int next = 0;
    for (int i = 0; i < o.sims; ++i) {
        const int share = o.devices / o.sims + (i < o.devices % o.sims ? 1 : 0);
        const std::uint32_t first = kFirstIp + static_cast<std::uint32_t>(next);
        for (int j = 0; j < share; ++j) expected.insert(IpText(first + static_cast<unsigned>(j)));
        char mac[18];
        std::snprintf(mac, sizeof mac, "02-37-4e-00-%02x-%02x", ((next + 1) >> 8) & 255,
                      (next + 1) & 255);
        sims.push_back(std::make_unique<lantest::DeviceProcess>(
            lan->DeviceNs(i + 1), lantest::DevicesimPath(),
            std::vector<std::string>{"--proto", "upnp", "--ip", IpText(first), "--mac", mac,
                                     "--model", "N16", "--port", "8080", "--count",
                                     std::to_string(share)}));
        if (!sims.back()->Ready()) {
            std::fprintf(stderr, "upnp_bench: simulator %d did not start\n", i + 1);
            return 1;
        }
        next += share;
    }

    Done done;
    g_done = &done;
    const std::set<long> before = Tasks();
    SearchEngineStart();
    long worker = -1;
    for (long tid : Tasks()) {
        if (!before.count(tid)) worker = tid;
    }

    std::vector<Result> results;
    bool allFound = true;
    for (int s = 0; s < o.searches; ++s) {
        {
            std::lock_guard guard(done.mutex);
            done.done = false;
        }
        Result r;
        SearchKey* key = nullptr;
        const double cpuBefore = ThreadCpuMs(worker);
        allochook::Arm();
        const auto start = Clock::now();
        if (SearchStart(&key, o.seconds, OnDone, DEVICE_TYPE_NVR) != 0) {
            allochook::Disarm();
            std::fprintf(stderr, "upnp_bench: SearchStart refused search %d\n", s + 1);
            allFound = false;
            break;
        }
        // The fetches' results are sampled every millisecond until the completion; the last
        // change is the last description mapped.
        std::atomic_ref<std::uint16_t> mapped(key->ssdp.fetchSet.resultCount);
        std::uint16_t seenCount = 0;
        Clock::time_point lastChange = start;
        std::unique_lock lock(done.mutex);
        const auto limit = start + std::chrono::seconds(o.seconds + 30);
        while (!done.done && Clock::now() < limit) {
            done.changed.wait_for(lock, std::chrono::milliseconds(1));
            if (done.done) break;  // the merge at the completion edits the table
            const std::uint16_t now = mapped.load();
            if (now != seenCount) {
                seenCount = now;
                lastChange = Clock::now();
            }
        }
        if (!done.done) {
            allochook::Disarm();
            std::fprintf(stderr, "upnp_bench: search %d made no completion\n", s + 1);
            allFound = false;
            break;
        }
        lock.unlock();
        r.allocs = allochook::Read();
        r.cpuMs = cpuBefore < 0 ? -1 : ThreadCpuMs(worker) - cpuBefore;
        r.completionMs = std::chrono::duration<double, std::milli>(done.at - start).count();
        if (seenCount > 0) {
            r.lastMappedMs = std::chrono::duration<double, std::milli>(lastChange - start).count();
        }
        r.count = done.count;
        r.fetches = key->ssdp.fetchSet.startedCount;
        r.failures = done.failures;
        r.error = done.error;
        std::set<std::string> seen;
        for (int i = 0; i < r.count; ++i) {
            DeviceRecord record{};
            if (SearchGetDevice(key, i, &record) == 0) seen.insert(record.ipAddress);
        }
        for (const auto& ip : seen) (expected.count(ip) ? r.found : r.extra)++;
        if (r.found != static_cast<int>(expected.size()) || r.extra || r.error) allFound = false;
        SearchRelease(key);
        results.push_back(r);
    }
    SearchEngineStop();
    const long peak = PeakKb();
    long gets = 0;
    for (auto& sim : sims) {
        sim->Stop();
        for (const auto& line : sim->Lines()) gets += line.rfind("get ", 0) == 0;
    }

    std::printf("UPnP search: %d NVRs from %d simulator(s), %d-second searches, NVR mask\n",
                o.devices, o.sims, o.seconds);
    std::printf("%-6s %-14s %5s %7s %8s %6s %16s %14s %10s %9s\n", "search", "found/expected",
                "extra", "fetches", "failures", "error", "last mapped ms", "completion ms",
                "cpu ms", "allocs");
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Result& r = results[i];
        char found[32];
        std::snprintf(found, sizeof found, "%d/%zu", r.found, expected.size());
        char allocs[32] = "n/a";
        if (allochook::Available()) {
            std::snprintf(allocs, sizeof allocs, "%llu",
                          static_cast<unsigned long long>(r.allocs.calls));
        }
        std::printf("%-6zu %-14s %5d %7d %8d %6d %16.1f %14.1f %10.2f %9s\n", i + 1, found,
                    r.extra, r.fetches, r.failures, r.error, r.lastMappedMs, r.completionMs,
                    r.cpuMs, allocs);
    }
    std::printf("peak memory (VmHWM): %ld kB\n", peak);
    if (allochook::Available() && results.size() > 1) {
        std::uint64_t most = 0;
        for (std::size_t i = 1; i < results.size(); ++i) {
            most = std::max(most, results[i].allocs.calls);
        }
        std::printf("heap allocations per search after the first: %llu at most\n",
                    static_cast<unsigned long long>(most));
    }
    std::printf("description requests served: %ld (%d searches)\n", gets,
                static_cast<int>(results.size()));
    std::printf("result: %s\n", allFound ? "every search found exactly the expected devices"
                                         : "a search did not find exactly the devices expected");
    return allFound ? 0 : 1;
}
