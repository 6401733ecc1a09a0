// The SSDP searcher's and the description fetch's limits, on netlib's real queue and timer heap
// in a private network namespace: the full timer heap, one finish per slot, the 257th location,
// the completion with the pushed records, the bounded bind, a failed start's sockets and the
// cut pushed datagram.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "discovery/Search/Upnp.h"
#include "discovery/Search/XmlQuery.h"
#include "netlib/runtime.h"
#include "tests/lan/private_network.h"
#include "tests/lan/skip.h"

namespace {

using namespace netlib;

// One call of the completion callback as the tests see it; the callback's other two arguments are
// not kept.
struct Report {
    std::uint16_t count, failures;
    std::int16_t error;
};
// The callback is a plain function and gets no pointer to the test, so it finds the running test's
// vector here. SetUp sets the pointer and TearDown clears it, so no completion may arrive outside
// that span.
std::vector<Report>* g_reports = nullptr;

void OnDone(void*, std::uint16_t, std::uint16_t count, std::uint16_t failures,
            std::int16_t error) {
    g_reports->push_back({count, failures, error});
}

int OpenDescriptors() {
    int n = 0;
    // The list includes the descriptor that opendir itself holds, so a single count means little.
    // Two counts taken the same way can be compared, which is how the tests use it. The dot check
    // skips the two directory entries.
    DIR* dir = ::opendir("/proc/self/fd");
    while (dirent* entry = dir ? ::readdir(dir) : nullptr) n += entry->d_name[0] != '.';
    if (dir) ::closedir(dir);
    return n;
}

class UpnpSearcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testnet::EnterPrivateNetwork(true)) VT_NETWORK_SKIP("needs a network namespace");
        ASSERT_EQ(CachingPoolCreate(0, &factory_), kSuccess);
        pool_ = PoolCreate(factory_, "test", 4000, 4000);
        g_reports = &reports_;
        // The searcher starts as zeroed memory without a constructor. TearDown relies on that: a
        // null lock means that SSDP_Init did not get as far as creating it, and then there is
        // nothing to destroy.
        searcher_.reset(static_cast<SsdpSearcher*>(std::calloc(1, sizeof(SsdpSearcher))));
    }
    void TearDown() override {
        // The order matters: the searcher was initialised with the queue and the heap, these two
        // were created from the pool, and the pool came from the factory. Each is taken down
        // before what it was built on.
        if (searcher_ && searcher_->lock != nullptr) SSDP_destroy(searcher_.get());
        if (queue_ != nullptr) IoQueueDestroy(queue_);
        if (heap_ != nullptr) TimerHeapDestroy(heap_);
        if (pool_ != nullptr) PoolRelease(pool_);
        if (factory_ != nullptr) CachingPoolDestroy(factory_);
        g_reports = nullptr;
    }
    // The two capacities are what the limit tests vary. A failed ASSERT in here leaves this
    // helper, not the calling test.
    void Make(std::size_t sockets, std::size_t timers) {
        ASSERT_EQ(IoQueueCreate(pool_, sockets, &queue_), kSuccess);
        ASSERT_EQ(TimerHeapCreate(pool_, timers, &heap_), kSuccess);
        ASSERT_EQ(SSDP_Init(pool_, queue_, heap_, searcher_.get(), OnDone, nullptr, 0), 0);
    }
    DescriptionFetchSet& Set() { return searcher_->fetchSet; }

    // A loopback listener that accepts and never answers; its port.
    std::uint16_t SilentListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        // The port in the address is 0, so the kernel picks a free one and getsockname reads it
        // back. Nothing calls accept: the kernel completes connections from the backlog, so a
        // client connects and then waits for an answer that does not come.
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        return ntohs(a.sin_port);
    }

    // The memory came from calloc, so it has to go back through free and not through delete.
    struct Free {
        void operator()(SsdpSearcher* s) const { std::free(s); }
    };
    CachingPool* factory_ = nullptr;
    Pool* pool_ = nullptr;
    IoQueue* queue_ = nullptr;
    TimerHeap* heap_ = nullptr;
    std::unique_ptr<SsdpSearcher, Free> searcher_;
    std::vector<Report> reports_;
    // A test that opens the listener closes it itself; TearDown does not.
    int listener_ = -1;
};

TEST_F(UpnpSearcherTest, FetchWithoutATimerIsNotStarted) {
    Make(8, 1);
    TimerEntry other{};
    TimerEntryInit(&other, 5, nullptr, [](TimerHeap*, TimerEntry*) {});
    ASSERT_EQ(TimerHeapSchedule(heap_, &other, TimeVal{60, 0}), kSuccess);  // the heap is full
    const std::uint16_t port = SilentListener();
    // Counted after the listener was opened, so that the listener is part of both counts and a
    // difference can only come from the fetch.
    const int before = OpenDescriptors();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/d.xml";
    Device_AddLocation(url.c_str(), "127.0.0.1", &Set());
    EXPECT_EQ(Set().startedCount, 0);
    EXPECT_EQ(Set().fetchSlots[0].socketKey, nullptr);
    EXPECT_EQ(OpenDescriptors(), before);  // the socket was closed again
    // Gives the heap's single place back. It also takes the local entry out of the heap before it
    // goes out of scope.
    TimerHeapCancel(heap_, &other);
    // With room in the heap the same location starts.
    Device_AddLocation(url.c_str(), "127.0.0.1", &Set());
    EXPECT_EQ(Set().startedCount, 1);
    EXPECT_TRUE(TimerEntryIsScheduled(&Set().fetchSlots[0].timeoutTimer));
    ::close(listener_);
}

TEST_F(UpnpSearcherTest, FinishRunsOncePerSlotAndTheLimitCountsAFailure) {
    Make(8, 8);
    const std::string url = "http://127.0.0.1:" + std::to_string(SilentListener()) + "/d.xml";
    Device_AddLocation(url.c_str(), "127.0.0.1", &Set());
    Device_AddLocation(url.c_str(), "127.0.0.1", &Set());  // the same location: no second fetch
    ASSERT_EQ(Set().startedCount, 1);
    // The completion is held back until the search phase is over. With the flag set here, the end
    // of the one fetch is enough to trigger the report.
    Set().phaseOver = 1;
    FetchSlot* slot = &Set().fetchSlots[0];
    // The first finish closes the slot and is counted; the next two must change nothing. If the
    // third one counted, completedCount would become 2 and its NVR type could add a result.
    Device_FinishFetch(slot, 0, kDeviceFetchTimedOut);
    Device_FinishFetch(slot, 0, kDeviceFetchTimedOut);  // a late timer
    Device_FinishFetch(slot, DEVICE_TYPE_NVR, kDeviceFetchDone);
    EXPECT_EQ(Set().completedCount, 1);
    EXPECT_EQ(Set().timeoutCount, 1);
    EXPECT_EQ(Set().resultCount, 0);
    EXPECT_EQ(slot->socketKey, nullptr);
    EXPECT_FALSE(TimerEntryIsScheduled(&slot->timeoutTimer));
    ASSERT_EQ(reports_.size(), 1u);  // the completion, once
    EXPECT_EQ(reports_[0].count, 0);
    EXPECT_EQ(reports_[0].failures, 1);
    Device_CheckFetchesDone(&Set());
    EXPECT_EQ(reports_.size(), 1u);
    ::close(listener_);
}

TEST_F(UpnpSearcherTest, The257thLocationIsDropped) {
    Make(8, 8);
    // Fills the table by hand instead of starting real fetches. Every entry gets its own text, u0,
    // u1 and so on, so the new location cannot be dropped as a duplicate and only the capacity can
    // refuse it.
    Set().startedCount = kDeviceFetchCapacity;
    for (int i = 0; i < kDeviceFetchCapacity; ++i) {
        std::snprintf(Set().locations[i].url, sizeof Set().locations[i].url, "u%d", i);
    }
    Device_AddLocation("http://127.0.0.1:80/new.xml", "127.0.0.1", &Set());
    EXPECT_EQ(Set().startedCount, kDeviceFetchCapacity);
    // The count was made up and no sockets or timers stand behind it, so it is taken back before
    // TearDown destroys the searcher.
    Set().startedCount = 0;
}

TEST_F(UpnpSearcherTest, CompletionMergesPushedRecordsNotDescribedByFetches) {
    Make(8, 8);
    auto record = [](const char* ip) {
        DeviceRecord r{};
        std::snprintf(r.ipAddress, sizeof r.ipAddress, "%s", ip);
        r.deviceType = DEVICE_TYPE_NVR;
        return r;
    };
    Set().results[0] = record("10.0.0.1");
    Set().resultCount = 1;
    searcher_->pushedRecords[0] = record("10.0.0.1");  // described by a fetch already
    searcher_->pushedRecords[1] = record("10.0.0.2");
    searcher_->pushedCount = 2;
    Device_CheckFetchesDone(&Set());
    EXPECT_TRUE(reports_.empty());  // the phase is not over
    Set().phaseOver = 1;
    Device_CheckFetchesDone(&Set());
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].count, 2);
    EXPECT_STREQ(Set().results[1].ipAddress, "10.0.0.2");

    // With a full table the pushed record is dropped.
    Device_ResetFetchSet(&Set());
    // The reset above lets a second completion be reported. Only the count claims a full table, so
    // a merge that ignored the capacity would report more than kSearcherRecordCapacity.
    Set().resultCount = kSearcherRecordCapacity;
    Set().phaseOver = 1;
    Device_CheckFetchesDone(&Set());
    ASSERT_EQ(reports_.size(), 2u);
    EXPECT_EQ(reports_[1].count, kSearcherRecordCapacity);
}

TEST_F(UpnpSearcherTest, BindGivesUpAfterItsDraws) {
    Make(8, 8);
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(SSDP_BindRandomPort(searcher_.get(), s, nullptr, nullptr), 0);
    sockaddr_in a{};
    socklen_t length = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    // The draws cover the 4096 ports from 4096 to 8191.
    EXPECT_GE(ntohs(a.sin_port), 4096);
    EXPECT_LE(ntohs(a.sin_port), 8191);
    // A socket that is bound already fails every draw: the routine returns, it does not spin.
    EXPECT_NE(SSDP_BindRandomPort(searcher_.get(), s, nullptr, nullptr), 0);
    ::close(s);
}

TEST_F(UpnpSearcherTest, FailedStartClosesWhatItOpened) {
    Make(1, 8);  // room for the pushed socket only: the multicast socket cannot be registered
    const int before = OpenDescriptors();
    EXPECT_NE(SSDP_Start(searcher_.get(), 6, 0), 0);
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(searcher_->pushKey, nullptr);
    EXPECT_EQ(searcher_->multicastKey, nullptr);
    // A failed start also leaves no timer behind and makes no report. The caller learns of the
    // failure from the return value alone.
    EXPECT_EQ(TimerHeapCount(heap_), 0u);
    EXPECT_TRUE(reports_.empty());
}

TEST_F(UpnpSearcherTest, PushedDatagramCutByTheBufferIsDropped) {
    Make(8, 8);
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    IoKey* key = nullptr;
    // The handler is called directly below, with no traffic on the socket. The registration is
    // there to give it a real key.
    ASSERT_EQ(RegisterSock(queue_, s, searcher_.get(), IoCallbacks{SSDP_OnPushRead, nullptr, nullptr},
                           &key),
              kSuccess);
    // Builds a datagram of exactly `total` bytes. The padding sits inside an XML comment, so the
    // document stays well-formed and the cases differ in length alone. `total` must be at least
    // the length of the fixed parts, or the unsigned subtraction wraps.
    auto push = [&](std::size_t total) {
        std::string text =
            "HTTP/1.1 200 OK\r\n\r\n<root><device><friendlyName>NVR</friendlyName>"
            "<presentationURL>http://10.0.0.9/</presentationURL><!--";
        const std::string tail = "--></device></root>";
        text += std::string(total - text.size() - tail.size(), 'p') + tail;
        std::memcpy(searcher_->pushBuffer, text.data(), text.size());
        testing::internal::CaptureStdout();
        SSDP_OnPushRead(key, &searcher_->pushRecvOpKey, static_cast<ssize_t>(text.size()));
        testing::internal::GetCapturedStdout();
    };
    // A read of one byte more than the permitted size means that the datagram was longer than
    // allowed, so it is dropped even though this text is complete.
    push(kSsdpDatagramSize + 1);
    EXPECT_EQ(searcher_->pushedCount, 0);
    push(kSsdpDatagramSize);
    ASSERT_EQ(searcher_->pushedCount, 1);
    EXPECT_STREQ(searcher_->pushedRecords[0].ipAddress, "10.0.0.9");
    push(kSsdpDatagramSize);  // the same record again
    EXPECT_EQ(searcher_->pushedCount, 1);
    Unregister(key);
}

}  // namespace
