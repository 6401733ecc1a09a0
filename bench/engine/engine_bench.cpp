// Discovery engine benchmark on the test LAN (run it under tests/lan/with-lan; bench/engine/run
// does). Simulated own-brand cameras answer in device namespaces; the engine runs a number of
// timed searches and for each one the table shows the cameras found against those expected, the
// worker thread's CPU time and the heap allocations made while the search ran. The process's
// peak memory follows. Exit status: 0 when every search found exactly the expected cameras,
// 1 when one did not, 2 for bad arguments, 77 when not on the test LAN.
//
//   engine_bench [--cameras N] [--sims K] [--searches S] [--seconds T]
//                [--sony N] [--panasonic N] [--avtech N]
//
// The N cameras are spread over K devicesim processes in device namespaces 1..K (the LAN needs
// at least K devices); camera j (from 0) has the address 192.168.0.0 + 2560 + j + 1 and the MAC
// 02-37-00-00-xx-xx of j + 1. Each of the other brands given is played by one devicesim process
// in the next device namespace (Sony from 192.168.20.1, Panasonic from 192.168.30.1, AVTECH from
// 192.168.40.1); a search is expected to find every device of a brand up to its searcher's
// table of 256 records.
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench/engine/alloc_hook.h"
#include "discovery/Search/SearchEngine.h"
#include "tests/lan/lan.h"

namespace {

constexpr std::uint32_t kFirstCameraIp = (192u << 24) | (168u << 16) | (10u << 8) | 1u;

std::string IpText(std::uint32_t ip) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255,
                  ip & 255);
    return text;
}

// Only the low 16 bits of n reach the text, high byte first: 250 gives 02-37-00-00-00-fa.
std::string MacText(std::uint32_t n) {
    char text[18];
    std::snprintf(text, sizeof text, "02-37-00-00-%02x-%02x", (n >> 8) & 255, n & 255);
    return text;
}

// A brand other than the own one, played by one simulator.
struct Brand {
    // Also the command-line flag once "--" is put before it, and the name shown in the report.
    const char* label;
    // Passed to the simulator as --proto and looked for again in its "query" lines when requests
    // are counted.
    const char* proto;
    // Compared exactly, case included, with the manufacturer of a found record to tell which brand
    // it belongs to.
    const char* manufacturer;  // of its records
    // When empty, the simulator is started without --model.
    const char* model;         // one the brand table keeps
    const char* firstMac;
    std::uint32_t firstIp;
    // With 0 no simulator is started for the brand, and a record of it that turns up all the same
    // counts as extra.
    int count = 0;
};

struct Options {
    int cameras = 250;
    int sims = 1;
    int searches = 3;
    int seconds = 6;
    // The order matters: it sets which device namespace a brand gets, and the per-brand vectors in
    // main use the same index.
    std::vector<Brand> brands = {
        {"sony", "sony", "SONY", "SNC-CS10", "08-00-46-00-00-01",
         (192u << 24) | (168u << 16) | (20u << 8) | 1u},
        {"panasonic", "panasonic", "Panasonic", "WV-NS202", "00-80-45-00-00-01",
         (192u << 24) | (168u << 16) | (30u << 8) | 1u},
        {"avtech", "avtech", "AVTECH", "", "00-0e-53-00-00-01",
         (192u << 24) | (168u << 16) | (40u << 8) | 1u},
    };
};

// Accepts a decimal number only if it fills the whole text and lies within low and high. "12x" and
// an empty text are refused, and a number too large for long is clamped by strtol and then fails
// the upper bound. On failure *out keeps its old value.
bool ParseInt(const char* text, int low, int high, int* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

// Reads flags and values in pairs. A flag without a value, an unknown flag and a value out of
// range all give nullopt; a flag given twice takes the later value.
std::optional<Options> ParseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const char* value = argv[++i];
        // Stays false when no branch and no brand label matches, which is how an unknown flag is
        // refused.
        bool ok = false;
        if (flag == "--cameras") {
            ok = ParseInt(value, 0, 65536, &o.cameras);
        } else if (flag == "--sims") {
            ok = ParseInt(value, 0, 2000, &o.sims);
        } else if (flag == "--searches") {
            ok = ParseInt(value, 1, 1000, &o.searches);
        } else if (flag == "--seconds") {
            ok = ParseInt(value, 1, 600, &o.seconds);
        } else {
            for (Brand& b : o.brands) {
                if (flag == std::string("--") + b.label) ok = ParseInt(value, 0, 4096, &b.count);
            }
        }
        if (!ok) return std::nullopt;
    }
    // With no cameras there must be no own-brand simulators either, whatever --sims says. The loop
    // that divides the cameras by the number of simulators then does not run, so nothing is
    // divided by zero.
    if (o.cameras == 0) o.sims = 0;
    // With K at most N, no simulator is left with a share of 0 cameras.
    if (o.cameras > 0 && (o.sims < 1 || o.sims > o.cameras)) return std::nullopt;
    return o;
}

// The engine's completion, handed to the waiting main thread. Counting stops first thing, so
// the count covers SearchStart up to the completion.
class Completion {
  public:
    // OnDone is static and finds its object through this pointer. It must be set before the first
    // SearchStart and stay valid until the engine has been stopped.
    static inline Completion* current = nullptr;

    // Runs on the engine's thread. It takes the time before locking, so a wait for the mutex does
    // not lengthen the measured search, and stores all results under the mutex before it wakes the
    // main thread.
    static int OnDone(SearchKey* key, std::uint16_t count, std::uint16_t failures,
                      std::int16_t error) {
        allochook::Disarm();
        const auto now = std::chrono::steady_clock::now();
        Completion* self = current;
        std::lock_guard guard(self->mutex_);
        self->done_ = true;
        self->key_ = key;
        self->count_ = count;
        self->failures_ = failures;
        self->error_ = error;
        self->at_ = now;
        // Kept so that main can check that the thread whose CPU time it reads is the one that ran
        // the completion.
        self->thread_ = static_cast<long>(::gettid());
        self->changed_.notify_all();
        return 0;
    }

    // Has to be called before SearchStart. Otherwise Wait would return at once on the flag of the
    // previous search, and a reset after the start could erase a quick completion.
    void Reset() {
        std::lock_guard guard(mutex_);
        done_ = false;
    }
    // Returns false if the limit passes first. The predicate covers a completion that came before
    // the wait began as well as spurious wake-ups.
    bool Wait(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done_; });
    }
    // The getters take no lock. They may be read once Wait has returned true, because OnDone
    // stores the values under the same mutex, and until the next search starts.
    SearchKey* Key() const { return key_; }
    int Count() const { return count_; }
    int Failures() const { return failures_; }
    int Error() const { return error_; }
    std::chrono::steady_clock::time_point At() const { return at_; }
    long Thread() const { return thread_; }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    SearchKey* key_ = nullptr;
    int count_ = 0, failures_ = 0, error_ = 0;
    long thread_ = -1;
    std::chrono::steady_clock::time_point at_;
};

// The threads of this process.
std::set<long> Tasks() {
    std::set<long> tids;
    DIR* dir = ::opendir("/proc/self/task");
    // If the directory cannot be opened the loop ends at once and the set is empty. Names starting
    // with a dot are "." and "..", not threads.
    while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
        if (entry->d_name[0] != '.') tids.insert(std::strtol(entry->d_name, nullptr, 10));
    }
    if (dir) ::closedir(dir);
    return tids;
}

// Gives an empty string if the thread has ended, since the file can then not be opened.
std::string TaskName(long tid) {
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Two readings of the same thread's CPU time, one coarse and one fine. A value of -1 means that it
// could not be read, so callers test for >= 0 before they subtract.
struct CpuTime {
    long ticks = -1;  // utime + stime from /proc/self/task/<tid>/stat
    double ns = -1;   // the thread's CPU clock
};

CpuTime ReadCpu(long tid) {
    CpuTime t;
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // Fields after the name in parentheses, from field 3 (state) on; utime is 14, stime 15.
    const auto close = text.rfind(')');
    // The name may itself hold spaces and parentheses, so the split begins after the last ")" in
    // the line.
    if (close != std::string::npos) {
        std::vector<std::string> fields;
        // Skips ") ", so fields[0] is field 3 of the line. Field 14 is then at index 11 and field
        // 15 at index 12, which is why more than 12 entries are needed below.
        std::size_t p = close + 2;
        while (p < text.size()) {
            std::size_t q = text.find(' ', p);
            if (q == std::string::npos) q = text.size();
            fields.push_back(text.substr(p, q - p));
            p = q + 1;
        }
        if (fields.size() > 12)
            t.ticks = std::strtol(fields[11].c_str(), nullptr, 10) +
                      std::strtol(fields[12].c_str(), nullptr, 10);
    }
    // The kernel's per-thread scheduler clock of another thread of this process.
    const auto id = static_cast<clockid_t>((~static_cast<unsigned long>(tid) << 3) | 6u);
    // The id above is built as Linux encodes it: the complement of the thread id shifted left by
    // three, with 4 for "one thread" and 2 for the scheduler clock in the low bits. Thread 5 gives
    // -42. This needs only the number found under /proc, not a pthread_t.
    timespec ts{};
    if (::clock_gettime(id, &ts) == 0) t.ns = ts.tv_sec * 1e9 + static_cast<double>(ts.tv_nsec);
    return t;
}

// A line of /proc/self/status in kB ("VmHWM"), or -1.
long StatusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Matches only at the start of the line, and the colon keeps a longer field name from
        // matching. strtol skips the blanks and stops before "kB".
        if (line.rfind(field + ":", 0) == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return -1;
}

// The hook counts a malloc and an operator new made while armed, and nothing after.
bool HookWorks() {
    if (!allochook::Available()) return true;
    // The volatile pointer forces a real call; a compiler may otherwise remove a malloc whose
    // block is only freed again.
    void* (*volatile alloc)(std::size_t) = std::malloc;
    allochook::Arm();
    void* a = alloc(24);
    void* b = ::operator new(40);
    allochook::Disarm();
    // Made after Disarm, so its 8 bytes must not show up in the counts.
    void* c = alloc(8);
    const auto counts = allochook::Read();
    std::free(a);
    ::operator delete(b);
    std::free(c);
    // Two calls and 24 + 40 = 64 bytes. The exact match needs the process to be quiet, since
    // allocations of other threads would be counted too; main therefore runs this before it starts
    // the engine.
    return counts.calls == 2 && counts.bytes == 64;
}

struct SearchResult {
    int count = 0, failures = 0, error = 0;
    // found and missing concern the own brand only, while extra and repeated add up over all
    // brands.
    int found = 0, missing = 0, extra = 0, repeated = 0;
    double wallMs = 0;
    // Ticks and milliseconds both stay -1 if the reading before or after the search failed.
    long cpuTicks = -1;
    double cpuMs = -1;
    allochook::Counts allocs;
    std::vector<std::string> missingIps;
    std::vector<int> brandFound;  // per brand of the options, in their order
};

// Devices of a brand a search can list: its searcher keeps at most 256 records.
int BrandExpected(const Brand& b) {
    // For example, 300 devices give 256 and 40 give 40.
    return std::min(b.count, kSearcherRecordCapacity);
}

}  // namespace

// Checks arguments, LAN and allocation hook first, then starts the simulators, the engine and the
// searches one after another. A refused or timed-out search ends the loop but not the program: the
// engine is still stopped and the searches completed so far are reported, with exit status 1.
int main(int argc, char** argv) {
    const auto options = ParseArgs(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: engine_bench [--cameras N] [--sims K] [--searches S] "
                     "[--seconds T]\n    [--sony N] [--panasonic N] [--avtech N]\n"
                     "  (1 <= K <= N; K devices on the test LAN and one per further brand)\n");
        return 2;
    }
    const Options& o = *options;
    const auto lan = lantest::CurrentLan();
    if (!lan) {
        std::fprintf(stderr, "engine_bench: not on the test LAN (run it under with-lan)\n");
        return 77;
    }
    int brandSims = 0;
    // Each brand in use adds 1, as a true comparison counts as 1.
    for (const Brand& b : o.brands) brandSims += b.count > 0;
    if (lan->Devices() < o.sims + brandSims) {
        std::fprintf(stderr, "engine_bench: %d simulators need %d LAN devices, there are %d\n",
                     o.sims + brandSims, o.sims + brandSims, lan->Devices());
        return 2;
    }
    if (!HookWorks()) {
        std::fprintf(stderr, "engine_bench: the allocation hook does not count\n");
        return 1;
    }

    // The simulators, each with its share of the cameras.
    std::set<std::string> expected;
    std::vector<std::unique_ptr<lantest::DeviceProcess>> sims;
    int next = 0;
    for (int i = 0; i < o.sims; ++i) {
        // The first simulators take the remainder: 250 cameras over 3 simulators give shares of
        // 84, 83 and 83.
        const int share = o.cameras / o.sims + (i < o.cameras % o.sims ? 1 : 0);
        // next is the number of cameras already handed out, so the address ranges follow on
        // without gaps. In the case of 250 over 3 they start at offsets 0, 84 and 167, and the
        // MACs at 1, 85 and 168.
        const std::uint32_t first = kFirstCameraIp + static_cast<std::uint32_t>(next);
        for (int j = 0; j < share; ++j) expected.insert(IpText(first + static_cast<unsigned>(j)));
        sims.push_back(std::make_unique<lantest::DeviceProcess>(
            lan->DeviceNs(i + 1), lantest::DevicesimPath(),
            std::vector<std::string>{"--proto", "vexa", "--mac",
                                     MacText(static_cast<unsigned>(next + 1)), "--ip",
                                     IpText(first), "--mask", "255.255.0.0", "--port", "8080",
                                     "--model", "12", "--count", std::to_string(share)}));
        if (!sims.back()->Ready()) {
            std::fprintf(stderr, "engine_bench: simulator %d did not start\n", i + 1);
            return 1;
        }
        next += share;
    }

    // One simulator per further brand, in the devices after the own brand's.
    std::vector<std::set<std::string>> brandIps(o.brands.size());
    // Borrowed pointers to processes owned by sims. They stay valid when that vector grows,
    // because only the unique_ptr objects move. Null marks a brand without a simulator.
    std::vector<lantest::DeviceProcess*> brandSim(o.brands.size(), nullptr);
    // device holds the last namespace used and is raised only for a brand that is played. With 2
    // own-brand simulators and only AVTECH given, AVTECH gets namespace 3.
    for (std::size_t k = 0, device = static_cast<std::size_t>(o.sims); k < o.brands.size(); ++k) {
        const Brand& b = o.brands[k];
        if (b.count == 0) continue;
        for (int j = 0; j < b.count; ++j)
            brandIps[k].insert(IpText(b.firstIp + static_cast<unsigned>(j)));
        std::vector<std::string> args = {
            "--proto", b.proto,       "--mac",  b.firstMac, "--ip",    IpText(b.firstIp),
            "--mask",  "255.255.0.0", "--port", "8080",     "--count", std::to_string(b.count)};
        if (b.model[0] != '\0') args.insert(args.end(), {"--model", b.model});
        sims.push_back(std::make_unique<lantest::DeviceProcess>(
            lan->DeviceNs(static_cast<int>(++device)), lantest::DevicesimPath(), args));
        if (!sims.back()->Ready()) {
            std::fprintf(stderr, "engine_bench: the %s simulator did not start\n", b.label);
            return 1;
        }
        brandSim[k] = sims.back().get();
    }

    // The worker is the one thread that SearchEngineStart adds. It names itself "Search" once
    // it runs, which may be after SearchEngineStart has returned; the name and the thread of
    // the completion are checked after the first search.
    Completion completion;
    Completion::current = &completion;
    // Taken right before the start, so that the difference to the later list is what the start
    // added.
    const std::set<long> tasksBefore = Tasks();
    allochook::Arm();
    SearchEngineStart();
    allochook::Disarm();
    // Copied now because the next Arm sets the counters back to zero.
    const allochook::Counts startAllocs = allochook::Read();
    std::vector<long> added;
    for (long tid : Tasks())
        if (!tasksBefore.count(tid)) added.push_back(tid);
    if (added.size() != 1) {
        std::fprintf(stderr, "engine_bench: SearchEngineStart added %zu threads, not one\n",
                     added.size());
        // The engine is already running here, so it is stopped before leaving.
        SearchEngineStop();
        return 1;
    }
    const long worker = added[0];

    std::vector<SearchResult> results;
    bool allFound = true;
    for (int s = 0; s < o.searches; ++s) {
        SearchResult r;
        completion.Reset();
        // Read before Arm, because reading /proc allocates strings and vectors that would
        // otherwise count towards the search.
        const CpuTime before = ReadCpu(worker);
        SearchKey* key = nullptr;
        allochook::Arm();
        const auto start = std::chrono::steady_clock::now();
        // A nonzero result means that no search is running and no completion will come, so
        // counting is stopped here instead of in OnDone.
        if (SearchStart(&key, o.seconds, Completion::OnDone, 0) != 0) {
            allochook::Disarm();
            std::fprintf(stderr, "engine_bench: SearchStart refused search %d\n", s + 1);
            allFound = false;
            break;
        }
        // Allows 30 seconds beyond the search time, so a 6-second search is given up after 36.
        if (!completion.Wait(std::chrono::seconds(o.seconds + 30))) {
            allochook::Disarm();
            std::fprintf(stderr, "engine_bench: search %d made no completion\n", s + 1);
            allFound = false;
            break;
        }
        const CpuTime after = ReadCpu(worker);
        r.allocs = allochook::Read();
        // Uses the time noted in OnDone, so the delay until the main thread wakes up is left out.
        r.wallMs = std::chrono::duration<double, std::milli>(completion.At() - start).count();
        if (before.ticks >= 0 && after.ticks >= 0) r.cpuTicks = after.ticks - before.ticks;
        if (before.ns >= 0 && after.ns >= 0) r.cpuMs = (after.ns - before.ns) / 1e6;
        r.count = completion.Count();
        r.failures = completion.Failures();
        r.error = completion.Error();
        // Spoils the overall result but does not end the run, so the other figures are still
        // collected and printed.
        if (completion.Thread() != worker || TaskName(worker) != "Search") {
            std::fprintf(stderr,
                         "engine_bench: the completion ran on thread %ld, the new thread %ld is "
                         "named \"%s\"; CPU times are not the worker's\n",
                         completion.Thread(), worker, TaskName(worker).c_str());
            allFound = false;
        }

        std::set<std::string> seen;  // own-brand records
        r.brandFound.assign(o.brands.size(), 0);
        std::vector<std::set<std::string>> brandSeen(o.brands.size());
        for (int i = 0; i < r.count; ++i) {
            DeviceRecord record{};
            // A failed read ends the listing early, and the cameras not read by then are reported
            // as missing.
            if (SearchGetDevice(completion.Key(), i, &record) != 0) break;
            bool other = false;
            // A record whose manufacturer matches none of the brands is taken as an own-brand
            // record.
            for (std::size_t k = 0; k < o.brands.size(); ++k) {
                if (std::strcmp(record.manufacturer, o.brands[k].manufacturer) != 0) continue;
                other = true;
                // Tests for a repeat first, so an address listed twice adds one to found or extra
                // and one to repeated, not two to found.
                if (!brandSeen[k].insert(record.ipAddress).second) {
                    ++r.repeated;
                } else if (brandIps[k].count(record.ipAddress)) {
                    ++r.brandFound[k];
                } else {
                    ++r.extra;
                }
            }
            if (!other && !seen.insert(record.ipAddress).second) ++r.repeated;
        }
        for (std::size_t k = 0; k < o.brands.size(); ++k) {
            // Only the number has to match: of 300 simulated devices, any 256 different ones pass.
            // Wrong addresses go to extra and are caught below.
            if (r.brandFound[k] != BrandExpected(o.brands[k])) allFound = false;
        }
        for (const auto& ip : expected) {
            if (seen.count(ip)) {
                ++r.found;
            } else {
                ++r.missing;
                r.missingIps.push_back(ip);
            }
        }
        // Own-brand addresses that were seen but not expected: 252 seen with 250 found adds 2.
        // Strangers of the other brands are already in r.extra.
        r.extra += static_cast<int>(seen.size()) - r.found;
        if (r.missing || r.extra || r.repeated || r.error) allFound = false;
        // Comes last, because the records above are read through this key.
        SearchRelease(completion.Key());
        // Reached only by completed searches, so results may hold fewer entries than were asked
        // for.
        results.push_back(std::move(r));
    }
    // The engine stops before the pointer to completion is cleared, so a late completion still
    // finds its object.
    SearchEngineStop();
    Completion::current = nullptr;
    const long hwm = StatusKb("VmHWM");

    long queries = 0;
    std::vector<long> brandQueries(o.brands.size(), 0);
    for (auto& sim : sims) {
        sim->Stop();
        // Counts the lines that begin with this text; the comparison adds 1 or 0. The space at the
        // end keeps a longer protocol name from matching.
        for (const auto& line : sim->Lines()) queries += line.rfind("query vexa ", 0) == 0;
        for (std::size_t k = 0; k < o.brands.size(); ++k) {
            // Finds the brand played by this simulator. Own-brand simulators match none, as their
            // pointers are not in brandSim.
            if (brandSim[k] != sim.get()) continue;
            for (const auto& line : sim->Lines())
                brandQueries[k] +=
                    line.rfind(std::string("query ") + o.brands[k].proto + " ", 0) == 0;
        }
    }

    // Ticks per second, needed to turn ticks into milliseconds. At 100 per second, 7 ticks are
    // shown as 70 ms, so the tick column moves in steps of 10 ms.
    const long tick = ::sysconf(_SC_CLK_TCK);
    std::printf("engine search: %d own-brand cameras from %d simulator(s), %d-second searches\n",
                o.cameras, o.sims, o.seconds);
    for (const Brand& b : o.brands) {
        if (b.count > 0) std::printf("  and %d %s devices from one simulator\n", b.count, b.label);
    }
    std::printf("%-6s %-14s %7s %5s %6s %9s %11s %11s %11s %11s\n", "search", "found/expected",
                "missing", "extra", "error", "wall ms", "cpu ms stat", "cpu ms clk", "allocs",
                "alloc bytes");
    for (std::size_t i = 0; i < results.size(); ++i) {
        const SearchResult& r = results[i];
        char foundText[32];
        std::snprintf(foundText, sizeof foundText, "%d/%zu", r.found, expected.size());
        char allocText[32] = "n/a";
        char bytesText[32] = "n/a";
        if (allochook::Available()) {
            std::snprintf(allocText, sizeof allocText, "%llu",
                          static_cast<unsigned long long>(r.allocs.calls));
            std::snprintf(bytesText, sizeof bytesText, "%llu",
                          static_cast<unsigned long long>(r.allocs.bytes));
        }
        std::printf("%-6zu %-14s %7d %5d %6d %9.1f %11ld %11.2f %11s %11s\n", i + 1, foundText,
                    r.missing, r.extra, r.error, r.wallMs,
                    r.cpuTicks < 0 ? -1 : r.cpuTicks * 1000 / tick, r.cpuMs, allocText, bytesText);
        if (r.repeated) std::printf("       %d address(es) listed more than once\n", r.repeated);
        if (!r.missingIps.empty()) {
            std::printf("       missing:");
            // Lists at most 12 addresses; beyond that the total follows in parentheses.
            for (std::size_t k = 0; k < r.missingIps.size() && k < 12; ++k)
                std::printf(" %s", r.missingIps[k].c_str());
            if (r.missingIps.size() > 12) std::printf(" ... (%zu)", r.missingIps.size());
            std::printf("\n");
        }
    }
    std::printf("peak memory (VmHWM): %ld kB\n", hwm);
    if (!allochook::Available()) {
        std::printf("heap allocations: not counted in this build\n");
    } else {
        std::printf("heap allocations in SearchEngineStart: %llu (%llu bytes)\n",
                    static_cast<unsigned long long>(startAllocs.calls),
                    static_cast<unsigned long long>(startAllocs.bytes));
        // Starts at the second search, so one-time allocations during the first do not hide what a
        // repeated search costs.
        if (results.size() > 1) {
            std::uint64_t most = 0;
            for (std::size_t i = 1; i < results.size(); ++i)
                most = std::max(most, results[i].allocs.calls);
            std::printf(
                "heap allocations per search after the first: %llu at most (searches 2 to %zu)\n",
                static_cast<unsigned long long>(most), results.size());
        }
    }
    // Averaged because a query that reaches several simulators is counted once in each: 3 queries
    // heard by 2 simulators give 6 lines and 3.0.
    if (o.sims > 0)
        std::printf("queries heard per simulator: %.1f\n", static_cast<double>(queries) / o.sims);
    if (brandSims > 0) {
        std::printf("found/expected per searcher and search (own brand first):\n");
        for (std::size_t i = 0; i < results.size(); ++i) {
            std::printf("  search %zu: own brand %d/%zu", i + 1, results[i].found, expected.size());
            for (std::size_t k = 0; k < o.brands.size(); ++k) {
                if (o.brands[k].count == 0) continue;
                std::printf(", %s %d/%d", o.brands[k].label, results[i].brandFound[k],
                            BrandExpected(o.brands[k]));
            }
            std::printf("\n");
        }
        for (std::size_t k = 0; k < o.brands.size(); ++k) {
            if (o.brands[k].count == 0) continue;
            std::printf("requests heard by the %s simulator: %ld over %zu searches\n",
                        o.brands[k].label, brandQueries[k], results.size());
        }
    }
    std::printf("result: %s\n", allFound ? "every search found exactly the expected cameras"
                                         : "a search did not find exactly the cameras expected");
    // The flag starts true and is only ever cleared, so one bad search makes the status 1.
    return allFound ? 0 : 1;
}
