// The Axis searcher inside the engine, in a private network namespace: a responder on the
// loopback interface joins 224.0.0.251:5353, counts the queries and answers them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "discovery/Search/AXIS_MDNS.h"
#include "discovery/Search/SearchEngine.h"
#include "tests/lan/private_network.h"
#include "tests/unit/discovery/DnsWire.h"

namespace {

using dnswire::Builder;
using dnswire::Bytes;

constexpr char kService[] = "_axis-video._tcp.local";

// Collects the outcome of one search. The completion callback takes no user pointer, so Record
// reaches the waiting test through the static current, which the fixture sets before the engine
// starts and clears after it has stopped. The mutex guards the three results against the test's
// own thread.
struct Completion {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    int count = -1;
    int error = 0;

    static inline Completion* current = nullptr;
    static int Record(SearchKey* key, std::uint16_t count, std::uint16_t, std::int16_t error) {
        std::lock_guard guard(current->mutex);
        ++current->calls;
        current->count = count;
        current->error = error;
        SearchRelease(key);
        current->changed.notify_all();
        return 0;
    }
    // The predicate looks at calls, so a completion that came before the wait returns true at once
    // and a spurious wakeup is ignored. False means that the limit passed with no completion.
    bool Wait(std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return calls > 0; });
    }
};

// Users of the group 224.0.0.251 on loopback, from the namespace's IGMP table.
int GroupUsers() {
    std::ifstream igmp("/proc/net/igmp");
    std::string line;
    bool onLoopback = false;
    while (std::getline(igmp, line)) {
        // An unindented line names an interface and the indented lines below it list that
        // interface's groups, so onLoopback must carry over from one line to the next.
        if (!line.empty() && line[0] != '\t' && line[0] != ' ') {
            onLoopback = line.find("lo") != std::string::npos;
            continue;
        }
        std::istringstream fields(line);
        std::string group;
        int users = 0;
        if (onLoopback && fields >> group >> users && group == "FB0000E0") return users;
    }
    return 0;
}

// Builds one camera's announcement from four records in a fixed order. allAnswers changes only the
// counts in the header: either all four are answers, or the PTR is the one answer and TXT, SRV and
// A are additional records. A searcher has to read both layouts.
Bytes Response(const std::string& instance, std::initializer_list<std::uint8_t> address,
               std::uint16_t port, const std::string& mac, bool allAnswers) {
    const std::string full = instance + "._axis-video._tcp.local";
    const std::string host = instance + ".local";
    Builder b;
    b.Header(0, allAnswers ? 4 : 1, 0, allAnswers ? 0 : 3);
    b.Record(kService, kDnsTypePtr, dnswire::NameBytes(full));
    b.Record(full, kDnsTypeTxt, dnswire::TxtData({"txtvers=1", "macaddress=" + mac}),
             kDnsClassInFlush);
    b.Record(full, kDnsTypeSrv, dnswire::SrvData(0, 0, port, host), kDnsClassInFlush);
    b.Record(host, kDnsTypeA, Bytes(address), kDnsClassInFlush);
    return b.Data();
}

class AxisSearcherTest : public ::testing::Test {
  protected:
    // A skip returns from here with responder_ still -1, and TearDown runs all the same, which is
    // why it tests the descriptor before closing it.
    void SetUp() override {
        if (!testnet::EnterPrivateNetwork(true)) GTEST_SKIP() << "needs a network namespace";
        Completion::current = &done_;
        responder_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        // Must be set before the bind: it lets the searcher bind 5353 beside this socket.
        // HeldPortFailsTheStartOnlyForAxis swaps in a socket without it to get the opposite.
        const int on = 1;
        ::setsockopt(responder_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(5353);
        ASSERT_EQ(::bind(responder_, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        ip_mreq join{};
        join.imr_multiaddr.s_addr = inet_addr("224.0.0.251");
        ASSERT_EQ(::setsockopt(responder_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join), 0);
        // The join names no interface, so this confirms that the kernel chose loopback. It also
        // fixes the baseline of one user against which the tests later see the searcher join and
        // leave.
        ASSERT_EQ(GroupUsers(), 1);
        SearchEngineStart();
    }
    void TearDown() override {
        // Stops until the engine returns something other than 0. This has to come before current
        // is cleared, because Record dereferences it without a check.
        while (SearchEngineStop() == 0) {
        }
        if (responder_ >= 0) ::close(responder_);
        Completion::current = nullptr;
    }

    // Reads datagrams until the completion; counts the searcher's queries and answers each
    // with `answers`, or with the next `perQuery` of them.
    void Serve(const std::vector<Bytes>& answers, std::size_t perQuery = 0) {
        while (true) {
            {
                std::lock_guard guard(done_.mutex);
                if (done_.calls > 0) return;
            }
            pollfd p{responder_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            std::uint8_t buffer[1500];
            const ssize_t n = ::recv(responder_, buffer, sizeof buffer, 0);
            // 12 bytes is the length of a DNS header, and the comparison also drops a failed recv
            // (-1). The top bit of byte 2 marks a response. Without that test the responder would
            // count its own answers as queries and answer them again.
            if (n < 12 || (buffer[2] & 0x80) != 0) continue;  // a response (ours, looped back)
            queries_.emplace_back(buffer, buffer + n);
            usersDuringSearch_ = GroupUsers();
            sockaddr_in group{};
            group.sin_family = AF_INET;
            group.sin_port = htons(5353);
            group.sin_addr.s_addr = inet_addr("224.0.0.251");
            // With 300 answers and perQuery 100, the queries send 0 to 99, 100 to 199 and 200 to
            // 299. A fourth would start at 300, where last is 300 too, and send nothing.
            const std::size_t first = perQuery == 0 ? 0 : (queries_.size() - 1) * perQuery;
            const std::size_t last =
                perQuery == 0 ? answers.size() : std::min(answers.size(), first + perQuery);
            for (std::size_t i = first; i < last; ++i) {
                const Bytes& a = answers[i];
                ::sendto(responder_, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&group),
                         sizeof group);
            }
        }
    }

    int responder_ = -1;
    Completion done_;
    std::vector<Bytes> queries_;
    int usersDuringSearch_ = 0;
};

TEST_F(AxisSearcherTest, QueriesEverySecondAndListsEachCameraOnce) {
    SearchKey* key = nullptr;
    ASSERT_EQ(SearchStart(&key, 3, Completion::Record, 0), 0);
    // A bare header that promises one answer, followed by a name that is a compression pointer to
    // offset 12, which is the pointer itself. A reader that follows it without a limit would not
    // come back.
    const Bytes malformed = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0xC0, 0x0C};
    Serve({Response("AXIS M1011 - 00408C000001", {10, 0, 0, 7}, 80, "00408C000001", false),
           Response("AXIS P3245 - 00408C000002", {10, 0, 0, 8}, 8080, "00408c000002", true),
           malformed});
    ASSERT_TRUE(done_.Wait());
    EXPECT_EQ(done_.error, 0);

    // Duration 3: a query at 0, 1 and 2 seconds, each the 40-byte PTR question.
    std::uint8_t query[40];
    std::uint32_t length = sizeof query;
    AXIS_BuildQuery(query, &length);
    ASSERT_EQ(queries_.size(), 3u);
    for (const Bytes& q : queries_) EXPECT_EQ(q, Bytes(query, query + 40));
    // The searcher was a member of the group while it searched and left it at the end.
    EXPECT_EQ(usersDuringSearch_, 2);
    EXPECT_EQ(GroupUsers(), 1);

    // Both cameras answered each of the three queries, so six valid responses must shrink to two
    // records.
    ASSERT_EQ(done_.count, 2);
    EXPECT_EQ(key->axis.recordCount, 2);
    DeviceRecord first{}, second{};
    ASSERT_EQ(SearchGetDevice(key, 0, &first), 0);
    ASSERT_EQ(SearchGetDevice(key, 1, &second), 0);
    // Without a UPnP twin the merge puts the model in parentheses.
    EXPECT_STREQ(first.model, "(AXIS M1011 - 00408C000001)");
    EXPECT_STREQ(first.manufacturer, "AXIS");
    EXPECT_STREQ(first.ipAddress, "10.0.0.7");
    EXPECT_EQ(first.httpPort, 80);
    EXPECT_EQ(first.macAddress[5], 0x01);
    EXPECT_STREQ(second.model, "(AXIS P3245 - 00408C000002)");
    EXPECT_STREQ(second.ipAddress, "10.0.0.8");
    EXPECT_EQ(second.httpPort, 8080);
    // This camera's MAC was sent with a lowercase c, so the check also covers hex digits of either
    // case.
    EXPECT_EQ(second.macAddress[2], 0x8C);
}

// The camera answers as usual but the mask asks for recorders only, so the search must end without
// error and with an empty table. A duration of 1 leaves room for the query at 0 seconds alone.
TEST_F(AxisSearcherTest, NvrMaskListsNoCamera) {
    SearchKey* key = nullptr;
    ASSERT_EQ(SearchStart(&key, 1, Completion::Record, DEVICE_TYPE_NVR), 0);
    Serve({Response("AXIS M1011", {10, 0, 0, 7}, 80, "00408C000001", false)});
    ASSERT_TRUE(done_.Wait());
    EXPECT_EQ(done_.error, 0);
    EXPECT_EQ(done_.count, 0);
    EXPECT_EQ(queries_.size(), 1u);
    EXPECT_EQ(key->axis.recordCount, 0);
}

TEST_F(AxisSearcherTest, HeldPortFailsTheStartOnlyForAxis) {
    // A holder without SO_REUSEADDR keeps 5353: the Axis start fails, the search goes on.
    ::close(responder_);
    responder_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(5353);
    ASSERT_EQ(::bind(responder_, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    SearchKey* key = nullptr;
    ASSERT_EQ(SearchStart(&key, 1, Completion::Record, 0), 0);
    ASSERT_TRUE(done_.Wait());
    EXPECT_EQ(done_.error, 0);
    EXPECT_EQ(GroupUsers(), 0);  // the searcher never joined
}
}  // namespace

TEST_F(AxisSearcherTest, TableHoldsAtMost256Cameras) {
    std::vector<Bytes> answers;
    for (int i = 0; i < 300; ++i) {
        answers.push_back(Response(
            "cam" + std::to_string(i),
            {10, 1, static_cast<std::uint8_t>(i / 200), static_cast<std::uint8_t>(i % 200 + 1)}, 80,
            "00408C000001", false));
    }
    SearchKey* key = nullptr;
    // A hundred a query, so that no burst overflows the socket's buffer.
    ASSERT_EQ(SearchStart(&key, 3, Completion::Record, 0), 0);
    Serve(answers, 100);
    ASSERT_TRUE(done_.Wait());
    EXPECT_EQ(queries_.size(), 3u);
    // Two queries bring 200 cameras; the third offers 100 more, of which only those up to the
    // capacity may be stored.
    EXPECT_EQ(key->axis.recordCount, kSearcherRecordCapacity);
    EXPECT_EQ(done_.count, kSearcherRecordCapacity);
    DeviceRecord last{};
    ASSERT_EQ(SearchGetDevice(key, kSearcherRecordCapacity - 1, &last), 0);
    EXPECT_STREQ(last.manufacturer, "AXIS");
}

TEST(AxisResend, PeriodIsAFifthOfTheDurationAtLeastOneSecond) {
    // Indexed by the duration, 0 to 15: 9 / 5 rounds down to 1, 10 gives 2 and 15 gives 3, while 0
    // to 4 would give 0 and are raised to 1.
    const std::uint32_t expected[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3};
    for (std::uint32_t d = 0; d < std::size(expected); ++d) {
        EXPECT_EQ(Frame_ResendPeriod(d, kAxisProfile.resendDivisor), expected[d]) << d;
    }
}
