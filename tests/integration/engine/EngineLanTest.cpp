// The discovery engine on the test LAN: the own-brand searcher against devicesim's simulated
// cameras in two device namespaces.
#include <gtest/gtest.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/Search/SearchEngine.h"
#include "tests/lan/lan.h"
#include "tests/lan/threads.h"

namespace {

using std::chrono::seconds;

struct Completion {
    SearchKey* key;
    int count, failures, error;
};

// The engine's completion calls, awaited by the tests.
class Completions {
  public:
    static inline Completions* current = nullptr;
    static int Record(SearchKey* key, std::uint16_t count, std::uint16_t failures,
                      std::int16_t error) {
        Completions* self = current;
        std::lock_guard guard(self->mutex_);
        self->calls_.push_back({key, count, failures, error});
        self->changed_.notify_all();
        return 0;
    }
    bool WaitFor(std::size_t n, seconds limit = seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return calls_.size() >= n; });
    }
    std::vector<Completion> Calls() {
        std::lock_guard guard(mutex_);
        return calls_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Completion> calls_;
};

using testnet::CountThreads;
using testnet::CountThreadsNamed;

// Adds or deletes the PC namespace's default route on eth0.
bool DefaultRoute(bool add) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    rtentry route{};
    reinterpret_cast<sockaddr_in*>(&route.rt_dst)->sin_family = AF_INET;
    reinterpret_cast<sockaddr_in*>(&route.rt_genmask)->sin_family = AF_INET;
    char device[] = "eth0";
    route.rt_dev = device;
    route.rt_flags = RTF_UP;
    const bool ok = ::ioctl(s, add ? SIOCADDRT : SIOCDELRT, &route) == 0;
    ::close(s);
    return ok;
}

int QueryLines(const std::vector<std::string>& lines) {
    int n = 0;
    for (const auto& line : lines) n += line.rfind("query vexa ", 0) == 0;
    return n;
}

class EngineLanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lan_ = lantest::CurrentLan();
        if (!lan_) VT_NETWORK_SKIP("not on the test LAN");
        Completions::current = &done_;
        SearchEngineStart();
    }
    void TearDown() override {
        if (routeRemoved_) DefaultRoute(true);
        while (SearchEngineStop() == 0) {
        }
        Completions::current = nullptr;
    }
    // A devicesim playing `count` cameras from `firstIp` on, in device namespace `device`.
    std::unique_ptr<lantest::DeviceProcess> Cameras(int device, const std::string& firstIp,
                                                    int count,
                                                    std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {
            "--proto", "vexa",
            "--mac",   "02-37-00-00-0" + std::to_string(device) + "-01",
            "--ip",    firstIp,
            "--mask",  "255.255.0.0",
            "--port",  "8080",
            "--model", "12",
            "--count", std::to_string(count)};
        args.insert(args.end(), extra.begin(), extra.end());
        auto sim = std::make_unique<lantest::DeviceProcess>(lan_->DeviceNs(device),
                                                            lantest::DevicesimPath(), args);
        EXPECT_TRUE(sim->Ready());
        return sim;
    }
    std::optional<lantest::Lan> lan_;
    Completions done_;
    bool routeRemoved_ = false;
};

TEST_F(EngineLanTest, SixSecondSearchFindsEveryCameraOnce) {
    auto first = Cameras(1, "192.168.10.1", 60);
    auto second = Cameras(2, "192.168.20.1", 2);
    SearchKey* key = nullptr;
    ASSERT_EQ(SearchStart(&key, 6, Completions::Record, 0), 0);
    ASSERT_TRUE(done_.WaitFor(1));
    std::map<std::string, int> seen;
    for (int i = 0; i < done_.Calls()[0].count; ++i) {
        DeviceRecord r{};
        ASSERT_EQ(SearchGetDevice(key, i, &r), 0);
        ++seen[r.ipAddress];
        EXPECT_EQ(r.httpPort, 8080);
        EXPECT_STREQ(r.model, "12");
        EXPECT_STREQ(r.manufacturer, "Orvane");
        EXPECT_STREQ(r.subnetMask, "255.255.0.0");
        EXPECT_EQ(r.macAddress[0], 0x02);
        EXPECT_EQ(r.deviceType, 1u);
    }
    SearchEngineStop();  // no callback can follow
    const auto calls = done_.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].key, key);
    EXPECT_EQ(calls[0].count, 62);
    EXPECT_EQ(calls[0].failures, 0);
    EXPECT_EQ(calls[0].error, 0);
    EXPECT_EQ(seen.size(), 62u);
    for (int i = 1; i <= 60; ++i) EXPECT_EQ(seen["192.168.10." + std::to_string(i)], 1) << i;
    EXPECT_EQ(seen["192.168.20.1"], 1);
    EXPECT_EQ(seen["192.168.20.2"], 1);

    // Requests at 0, 2 and 4 seconds; the end timer at 6 sends none.
    first->Stop();
    EXPECT_EQ(QueryLines(first->Lines()), 3);
    second->Stop();
    EXPECT_EQ(QueryLines(second->Lines()), 3);
}

TEST_F(EngineLanTest, NvrMaskLeavesTheOwnBrandTableEmpty) {
    auto sim = Cameras(1, "192.168.10.1", 4);
    SearchKey* key = nullptr;
    ASSERT_EQ(SearchStart(&key, 6, Completions::Record, DEVICE_TYPE_NVR), 0);
    ASSERT_TRUE(done_.WaitFor(1));
    const auto calls = done_.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].count, 0);
    EXPECT_EQ(calls[0].error, 0);
    EXPECT_EQ(key->ownBrand.recordCount, 0);
    DeviceRecord record{};
    EXPECT_EQ(SearchGetDevice(key, 0, &record), -1);
    sim->Stop();
    EXPECT_EQ(QueryLines(sim->Lines()), 3);  // it still asked
}

TEST_F(EngineLanTest, SendFailureWithoutRouteCompletesWithError) {
    auto sim = Cameras(1, "192.168.10.1", 2);
    ASSERT_TRUE(DefaultRoute(false));
    routeRemoved_ = true;
    SearchKey* key = nullptr;
    ASSERT_EQ(SearchStart(&key, 6, Completions::Record, 0), 0);
    ASSERT_TRUE(done_.WaitFor(1));
    const auto calls = done_.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].key, key);
    EXPECT_EQ(calls[0].count, 0);
    EXPECT_EQ(calls[0].failures, 0);
    EXPECT_EQ(calls[0].error, -1);
    sim->Stop();
    EXPECT_EQ(QueryLines(sim->Lines()), 0);

    // With the route back, the next search after the release works again.
    ASSERT_TRUE(DefaultRoute(true));
    routeRemoved_ = false;
    auto again = Cameras(1, "192.168.10.1", 2);
    EXPECT_EQ(SearchRelease(key), 0);
    ASSERT_EQ(SearchStart(&key, 2, Completions::Record, 0), 0);
    ASSERT_TRUE(done_.WaitFor(2));
    EXPECT_EQ(done_.Calls()[1].count, 2);
    EXPECT_EQ(done_.Calls()[1].error, 0);
}

TEST_F(EngineLanTest, SecondSearchBeforeReleaseIsRefusedAndTheFirstGoesOn) {
    auto sim = Cameras(1, "192.168.10.1", 3);
    SearchKey* key = nullptr;
    ASSERT_EQ(SearchStart(&key, 6, Completions::Record, 0), 0);
    ASSERT_TRUE(sim->WaitForLine("query vexa 1"));
    auto* sentinel = reinterpret_cast<SearchKey*>(0x5150);
    SearchKey* second = sentinel;
    EXPECT_EQ(SearchStart(&second, 6, Completions::Record, 0), -1);
    EXPECT_EQ(second, sentinel);
    ASSERT_TRUE(done_.WaitFor(1));
    const auto calls = done_.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].key, key);
    EXPECT_EQ(calls[0].count, 3);
    EXPECT_EQ(calls[0].error, 0);
}

TEST_F(EngineLanTest, StopDuringSearchMakesNoCompletionAndLeavesNoThread) {
    auto sim = Cameras(1, "192.168.10.1", 3);
    SearchKey* key = nullptr;
    ASSERT_EQ(SearchStart(&key, 6, Completions::Record, 0), 0);
    ASSERT_TRUE(sim->WaitForLine("query vexa 1"));
    const int threads = CountThreads();
    EXPECT_EQ(SearchEngineStop(), 0);
    EXPECT_EQ(CountThreads(), threads - 1);
    EXPECT_EQ(CountThreadsNamed("Search"), 0);
    EXPECT_TRUE(done_.Calls().empty());
    // The simulator hears no further request once the engine has stopped.
    sim->Stop();
    EXPECT_EQ(QueryLines(sim->Lines()), 1);
}

}  // namespace
