#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/Search/SearchEngine.h"
#include "tests/lan/private_network.h"
#include "tests/lan/threads.h"

namespace {

using testnet::CountThreads;
using testnet::CountThreadsNamed;

// Completion calls of the engine, awaited by the test.
struct Completions {
    struct Call {
        SearchKey* key;
        int count, failures, error;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;
    bool release = true;  // release the key from the completion, as the control does

    static inline Completions* current = nullptr;
    static int Record(SearchKey* key, std::uint16_t count, std::uint16_t failures,
                      std::int16_t error) {
        Completions* self = current;
        if (self->release) SearchRelease(key);
        std::lock_guard guard(self->mutex);
        self->calls.push_back({key, count, failures, error});
        self->changed.notify_all();
        return 0;
    }
    bool WaitFor(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return calls.size() >= n; });
    }
    std::size_t Size() {
        std::lock_guard guard(mutex);
        return calls.size();
    }
};

// Every test runs in a private network entered in SetUp, before the engine opens a socket.
// Without a route there a broadcast fails to send; EngineLoopbackTest routes it back to loopback.
class EngineTest : public ::testing::Test {
  protected:
    virtual bool LoopbackRoute() const { return false; }
    void SetUp() override {
        if (!testnet::EnterPrivateNetwork(LoopbackRoute()))
            VT_NETWORK_SKIP("needs a network namespace");
        Completions::current = &done_;
    }
    void TearDown() override {
        while (SearchEngineStop() == 0) {
        }
        Completions::current = nullptr;
    }
    // Sends a reply of a simulated camera to the searcher's port on loopback.
    static void SendReply(const char* ip, const char* port, std::uint8_t model = 7) {
        std::uint8_t reply[80] = {};
        std::memcpy(reply, "IPCam", 5);
        in_addr address{};
        ::inet_pton(AF_INET, ip, &address);
        std::memcpy(&reply[10], &address, 4);
        const std::uint8_t mac[] = {0x02, 0x37, 0, 0, 0, 1};
        std::memcpy(&reply[14], mac, 6);
        const std::uint8_t mask[] = {255, 255, 255, 0};
        std::memcpy(&reply[20], mask, 4);
        std::memcpy(&reply[50], port, std::strlen(port));
        reply[70] = model;
        Send(reply, sizeof reply);
    }
    static void Send(const void* data, std::size_t size) {
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(4022);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(s, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::close(s);
    }
    Completions done_;
};

class EngineLoopbackTest : public EngineTest {
  protected:
    bool LoopbackRoute() const override { return true; }
};

TEST_F(EngineTest, ReferencesStartAndStopTheEngineOnce) {
    const int threads = CountThreads();
    EXPECT_EQ(SearchEngineStop(), 1);  // no reference yet
    EXPECT_EQ(SearchEngineStart(), 0);
    EXPECT_EQ(GetEngineState(), ENGINE_STATE_RUNNING);
    EXPECT_EQ(CountThreads(), threads + 1);  // the worker
    ASSERT_NE(CurrentBrandFilter(), nullptr);
    EXPECT_EQ(SearchEngineStart(), 0);
    EXPECT_EQ(EngineRefCount(), 2);
    EXPECT_EQ(CountThreads(), threads + 1);
    EXPECT_EQ(SearchEngineStop(), 0);
    EXPECT_EQ(GetEngineState(), ENGINE_STATE_RUNNING);
    EXPECT_EQ(EngineRefCount(), 1);
    EXPECT_EQ(SearchEngineStop(), 0);
    EXPECT_EQ(GetEngineState(), ENGINE_STATE_STOPPED);
    EXPECT_EQ(EngineRefCount(), 0);
    EXPECT_EQ(CountThreads(), threads);
    EXPECT_EQ(CurrentBrandFilter(), nullptr);
    EXPECT_EQ(SearchEngineStop(), 1);
    // A later start builds the engine anew.
    EXPECT_EQ(SearchEngineStart(), 0);
    EXPECT_EQ(CountThreads(), threads + 1);
    EXPECT_EQ(SearchEngineStop(), 0);
    EXPECT_EQ(CountThreads(), threads);
}

TEST_F(EngineTest, BrandTableLoadsOncePerEngine) {
    SearchEngineStart();
    EXPECT_EQ(LoadBrandFilter(), -3);
    EXPECT_EQ(FreeBrandFilter(), 0);
    EXPECT_EQ(FreeBrandFilter(), -1);
    EXPECT_EQ(LoadBrandFilterText(""), -2);
    EXPECT_EQ(CurrentBrandFilter(), nullptr);
    EXPECT_EQ(LoadBrandFilter(), 0);
    EXPECT_EQ(CurrentBrandFilter()->ruleCount, 6u);
}

// Without a route the first broadcast fails inside Start: the search reports on this thread
// with the error, and the key stays busy until it is released.
TEST_F(EngineTest, FailedSendCompletesWithErrorAndKeyStates) {
    done_.release = false;
    SearchEngineStart();
    SearchKey* key = nullptr;
    ASSERT_EQ(SearchStart(&key, 6, Completions::Record, 0), 0);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(done_.Size(), 1u);  // already, before SearchStart returned
    EXPECT_EQ(done_.calls[0].key, key);
    EXPECT_EQ(done_.calls[0].count, 0);
    EXPECT_EQ(done_.calls[0].failures, 0);
    EXPECT_EQ(done_.calls[0].error, -1);

    auto* sentinel = reinterpret_cast<SearchKey*>(0x1234);
    SearchKey* second = sentinel;
    EXPECT_EQ(SearchStart(&second, 6, Completions::Record, 0), -1);
    EXPECT_EQ(second, sentinel);
    EXPECT_EQ(done_.Size(), 1u);

    EXPECT_EQ(SearchRelease(nullptr), -1);
    EXPECT_EQ(SearchRelease(key), 0);
    EXPECT_EQ(SearchRelease(key), -1);
    ASSERT_EQ(SearchStart(&second, 6, Completions::Record, 0), 0);
    EXPECT_EQ(second, key);
    EXPECT_EQ(done_.Size(), 2u);
    EXPECT_EQ(done_.calls[1].error, -1);
}

// Takes every free file descriptor while it lives (below a limit lowered for the purpose), so
// that nothing can open another.
class NoFreeDescriptors {
  public:
    NoFreeDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
        ::setrlimit(RLIMIT_NOFILE, &low);
        int fd;
        while ((fd = ::dup(0)) >= 0) held_.push_back(fd);
        full_ = errno == EMFILE;
    }
    ~NoFreeDescriptors() {
        for (int fd : held_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    bool Full() const { return full_; }

  private:
    rlimit saved_{};
    std::vector<int> held_;
    bool full_ = false;
};

// A start whose search context cannot be built (no descriptor for its I/O queue) still
// returns 0 but leaves the engine stopped with no reference: every search gives -1 until a
// later start builds the engine.
TEST_F(EngineTest, StartThatCannotBuildTheContextLeavesTheEngineStopped) {
    const int threads = CountThreads();
    {
        NoFreeDescriptors full;
        ASSERT_TRUE(full.Full());
        EXPECT_EQ(SearchEngineStart(), 0);
    }
    EXPECT_EQ(GetEngineState(), ENGINE_STATE_STOPPED);
    EXPECT_EQ(EngineRefCount(), 0);
    EXPECT_EQ(CountThreads(), threads);
    EXPECT_EQ(CurrentBrandFilter(), nullptr);
    SearchKey* key = nullptr;
    EXPECT_EQ(SearchStart(&key, 1, Completions::Record, 0), -1);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(done_.Size(), 0u);
    EXPECT_EQ(SearchEngineStop(), 1);  // no reference to give back

    EXPECT_EQ(SearchEngineStart(), 0);
    EXPECT_EQ(GetEngineState(), ENGINE_STATE_RUNNING);
    EXPECT_EQ(EngineRefCount(), 1);
}

TEST_F(EngineLoopbackTest, RepliesAreStoredOnceAndReadByIndex) {
    SearchEngineStart();
    SearchKey* key = nullptr;
    ASSERT_EQ(SearchStart(&key, 1, Completions::Record, 0), 0);
    SendReply("192.168.1.10", "80");
    SendReply("192.168.1.1", "8080");
    SendReply("192.168.1.10", "81");  // the same device again
    Send("Qelvor", 6);                // another searcher's query
    ASSERT_TRUE(done_.WaitFor(1));
    EXPECT_EQ(CountThreadsNamed("Search"), 1);  // the worker that made the completion
    EXPECT_EQ(done_.calls[0].key, key);
    EXPECT_EQ(done_.calls[0].count, 2);
    EXPECT_EQ(done_.calls[0].error, 0);

    DeviceRecord record{};
    ASSERT_EQ(SearchGetDevice(key, 0, &record), 0);
    EXPECT_STREQ(record.ipAddress, "192.168.1.10");
    EXPECT_EQ(record.httpPort, 80);
    EXPECT_STREQ(record.manufacturer, "Orvane");
    EXPECT_STREQ(record.model, "7");
    ASSERT_EQ(SearchGetDevice(key, 1, &record), 0);
    EXPECT_STREQ(record.ipAddress, "192.168.1.1");
    EXPECT_EQ(record.httpPort, 8080);
    DeviceRecord untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    const DeviceRecord before = untouched;
    EXPECT_EQ(SearchGetDevice(key, 2, &untouched), -1);
    EXPECT_EQ(SearchGetDevice(key, -1, &untouched), -1);
    EXPECT_EQ(std::memcmp(&untouched, &before, sizeof before), 0);

    // Released by the completion: the records stay readable until the next search takes the key.
    ASSERT_EQ(SearchGetDevice(key, 1, &record), 0);
    SearchKey* next = nullptr;
    ASSERT_EQ(SearchStart(&next, 1, Completions::Record, 0), 0);
    EXPECT_EQ(SearchGetDevice(next, 0, &record), -1);
    ASSERT_TRUE(done_.WaitFor(2));
    EXPECT_EQ(done_.calls[1].count, 0);
    EXPECT_EQ(done_.calls[1].error, 0);  // the previous search's state is gone
}

TEST_F(EngineLoopbackTest, MaskWithoutCameraBitReadsNoReply) {
    SearchEngineStart();
    const std::pair<DeviceTypeMask, int> cases[] = {{4, 0}, {2, 0}, {1, 1}, {5, 1}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SearchKey* key = nullptr;
        ASSERT_EQ(SearchStart(&key, 1, Completions::Record, cases[i].first), 0);
        SendReply("10.0.0.2", "80");
        ASSERT_TRUE(done_.WaitFor(i + 1));
        EXPECT_EQ(done_.calls[i].count, cases[i].second) << "mask " << cases[i].first;
        EXPECT_EQ(done_.calls[i].error, 0);
        EXPECT_EQ(key->ownBrand.recordCount, cases[i].second);
    }
}

TEST_F(EngineTest, IndexWalksTheSixTablesInSearcherOrder) {
    done_.release = false;
    SearchEngineStart();
    SearchKey* key = nullptr;
    ASSERT_EQ(SearchStart(&key, 6, Completions::Record, 0), 0);
    ASSERT_EQ(done_.Size(), 1u);
    // Tables as a merge leaves them: 2 UPnP, 0 AVTECH, 1 Panasonic, 0 Axis, 3 Sony, 1 own brand.
    auto fillTable = [](DeviceRecord* records, std::uint16_t& count, int n, const char* tag) {
        count = static_cast<std::uint16_t>(n);
        for (int i = 0; i < n; ++i) std::snprintf(records[i].ipAddress, 16, "%s%d", tag, i);
    };
    auto fill = [&](auto& searcher, int n, const char* tag) {
        fillTable(searcher.records, searcher.recordCount, n, tag);
    };
    fillTable(key->ssdp.fetchSet.results, key->ssdp.fetchSet.resultCount, 2, "upnp");
    fill(key->avtech, 0, "avt");
    fill(key->panasonic, 1, "pcc");
    fill(key->axis, 0, "axis");
    fill(key->sony, 3, "sony");
    fill(key->ownBrand, 1, "vexa");
    key->deviceTotal = 7;
    const char* expected[] = {"upnp0", "upnp1", "pcc0", "sony0", "sony1", "sony2", "vexa0"};
    for (int i = 0; i < 7; ++i) {
        DeviceRecord record{};
        ASSERT_EQ(SearchGetDevice(key, i, &record), 0) << i;
        EXPECT_STREQ(record.ipAddress, expected[i]);
    }
    DeviceRecord record{};
    EXPECT_EQ(SearchGetDevice(key, 7, &record), -1);
    // A total above what the tables hold (a search with an error) never reads past them.
    key->deviceTotal = 20;
    EXPECT_EQ(SearchGetDevice(key, 7, &record), -1);
    EXPECT_EQ(SearchGetDevice(key, 19, &record), -1);
}

TEST_F(EngineLoopbackTest, StopDuringSearchMakesNoCompletionAndLeavesNoThread) {
    SearchEngineStart();
    SearchKey* key = nullptr;
    ASSERT_EQ(SearchStart(&key, 6, Completions::Record, 0), 0);
    SendReply("10.0.0.3", "80");
    const int threads = CountThreads();
    EXPECT_EQ(SearchEngineStop(), 0);
    EXPECT_EQ(CountThreads(), threads - 1);
    EXPECT_EQ(CountThreadsNamed("Search"), 0);
    EXPECT_EQ(done_.Size(), 0u);
    // Keys of a stopped engine are refused without being read.
    DeviceRecord record{};
    EXPECT_EQ(SearchGetDevice(key, 0, &record), -1);
    EXPECT_EQ(SearchRelease(key), -1);
    SearchKey* none = nullptr;
    EXPECT_EQ(SearchStart(&none, 6, Completions::Record, 0), -1);
    EXPECT_EQ(none, nullptr);
    // The port was given back: a new engine searches again.
    SearchEngineStart();
    ASSERT_EQ(SearchStart(&key, 1, Completions::Record, 0), 0);
    SendReply("10.0.0.4", "80");
    ASSERT_TRUE(done_.WaitFor(1));
    EXPECT_EQ(done_.calls[0].count, 1);
    EXPECT_EQ(done_.calls[0].error, 0);
}

// With no file descriptor left, every searcher fails to open its socket, and SearchStart
// completes the search itself with no records.
TEST_F(EngineLoopbackTest, SearchWhoseStartsAllFailCompletesAtOnce) {
    SearchEngineStart();
    rlimit limits{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit none = limits;
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    SearchKey* key = nullptr;
    const int started = SearchStart(&key, 6, Completions::Record, 0);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limits), 0);
    ASSERT_EQ(started, 0);
    ASSERT_EQ(done_.Size(), 1u);
    EXPECT_EQ(done_.calls[0].count, 0);
    EXPECT_EQ(done_.calls[0].error, 0);
    EXPECT_EQ(key->finishedCount, 6);
    // The completion released the key, so the next search runs once sockets can be opened.
    ASSERT_EQ(SearchStart(&key, 1, Completions::Record, 0), 0);
    SendReply("10.0.0.5", "80");
    ASSERT_TRUE(done_.WaitFor(2));
    EXPECT_EQ(done_.calls[1].count, 1);
}

}  // namespace
