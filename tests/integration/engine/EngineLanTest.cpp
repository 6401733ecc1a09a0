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
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/Search/SearchEngine.h"
#include "tests/integration/engine/completion_log.h"
#include "tests/integration/engine/lan_routes.h"
#include "tests/lan/lan.h"
#include "tests/lan/threads.h"

namespace {

using std::chrono::seconds;

// Runs discovery searches against simulated devices in network namespaces and checks them from
// both ends: the completion and records the engine hands back, and the requests the simulators
// print. The fixtures start the engine in SetUp and stop it in TearDown. Record is the callback
// given to SearchStart; it appends to the running test's log, and the test thread waits there
// before it reads records through the search key. The callback finds that log through the shared
// current pointer, so the pointer must be set before the engine starts and cleared after it has
// stopped. Request counts are taken after a simulator's Stop, when its output is final.
struct Completion {
    SearchKey* key;
    int count, failures, error;
};

// The engine's completion calls, awaited by the tests.
class Completions : public enginetest::CompletionLog<Completion> {
  public:
    static int Record(SearchKey* key, std::uint16_t count, std::uint16_t failures,
                      std::int16_t error) {
        // The pointer is used unchecked, so a completion outside the span between SetUp and
        // TearDown would dereference null. The values fill Completion in declaration order and
        // widen from 16 bits to int; error is signed, so -1 stays -1.
        current->Add({key, count, failures, error});
        return 0;
    }
};

using testnet::CountThreads;
using testnet::CountThreadsNamed;

// Adds or deletes the PC namespace's default route on eth0.
bool DefaultRoute(bool add) {
    return enginetest::Route(0, 0, add);
}

int QueryLines(const std::vector<std::string>& lines) {
    int n = 0;
    // With position 0, rfind can match only at the start of the line, so this is a prefix test
    // whose bool adds 0 or 1. "query vexa 2" counts, "query avtech 2" does not.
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
        // A test that deleted the route may leave early on a failed ASSERT; the flag lets the
        // route come back here, so the next test does not start without it.
        if (routeRemoved_) DefaultRoute(true);
        // Repeats until the call returns something other than 0, which also covers tests that have
        // already stopped the engine themselves or started it a second time.
        while (SearchEngineStop() == 0) {
        }
        Completions::current = nullptr;
    }
    // A devicesim playing `count` cameras from `firstIp` on, in device namespace `device`.
    std::unique_ptr<lantest::DeviceProcess> Cameras(int device, const std::string& firstIp,
                                                    int count,
                                                    std::vector<std::string> extra = {}) {
        // The device number becomes one digit of the MAC, so device 2 gives 02-37-00-00-02-01. A
        // number above 9 would make three digits there.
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
        // An EXPECT, because ASSERT macros return without a value and cannot be used in a function
        // that returns one. The caller gets the process even when it did not become ready.
        EXPECT_TRUE(sim->Ready());
        return sim;
    }
    std::optional<lantest::Lan> lan_;
    Completions done_;
    // Set by a test straight after it deletes the default route and cleared once the route is
    // back; TearDown reads it.
    bool routeRemoved_ = false;
};

TEST_F(EngineLanTest, SixSecondSearchFindsEveryCameraOnce) {
    auto first = Cameras(1, "192.168.10.1", 60);
    auto second = Cameras(2, "192.168.20.1", 2);
    SearchKey* key = nullptr;
    ASSERT_EQ(SearchStart(&key, 6, Completions::Record, 0), 0);
    ASSERT_TRUE(done_.WaitFor(1));
    // Counts how often each address is listed, so a camera stored twice for two of its replies
    // shows up as 2.
    std::map<std::string, int> seen;
    for (int i = 0; i < done_.Calls()[0].count; ++i) {
        DeviceRecord r{};
        ASSERT_EQ(SearchGetDevice(key, i, &r), 0);
        ++seen[r.ipAddress];
        EXPECT_EQ(r.httpPort, 8080);
        EXPECT_STREQ(r.model, "12");
        EXPECT_STREQ(r.manufacturer, "Orvane");
        EXPECT_STREQ(r.subnetMask, "255.255.0.0");
        // The first byte of the MAC passed by Cameras, 02-37-00-00-01-01 or 02-37-00-00-02-01.
        EXPECT_EQ(r.macAddress[0], 0x02);
        EXPECT_EQ(r.deviceType, 1u);
    }
    SearchEngineStop();  // no callback can follow
    // The log is read again after the stop, so a second completion for the same search would be
    // seen in the size check.
    const auto calls = done_.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].key, key);
    EXPECT_EQ(calls[0].count, 62);
    EXPECT_EQ(calls[0].failures, 0);
    EXPECT_EQ(calls[0].error, 0);
    // Has to come before the lookups below: operator[] inserts a zero for a missing address, which
    // would change the size.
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

// The request repeats every duration / 3 seconds (at least 1) until the end timer: counted at
// the simulated camera, a 9-second search asks at 0, 3 and 6 s and a 1-second search once.
TEST_F(EngineLanTest, ResendPeriodIsAThirdOfTheDuration) {
    struct Case {
        int seconds, queries;
    };
    // The log keeps the completions of earlier cases, so the number to wait for grows: 1 in the
    // first case, 2 in the second.
    std::size_t searches = 0;
    SearchKey* key = nullptr;
    for (const Case& c : {Case{1, 1}, Case{9, 3}}) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s");
        // A new simulator for each case, so its request lines start from none.
        auto sim = Cameras(1, "192.168.10.1", 1);
        // The previous search must be released before the next start, or that start is refused. On
        // the first pass there is nothing to release.
        if (key != nullptr) {
            ASSERT_EQ(SearchRelease(key), 0);
        }
        ASSERT_EQ(SearchStart(&key, c.seconds, Completions::Record, 0), 0);
        ASSERT_TRUE(done_.WaitFor(++searches));
        EXPECT_EQ(done_.Calls().back().count, 1);
        EXPECT_EQ(done_.Calls().back().error, 0);
        sim->Stop();
        EXPECT_EQ(QueryLines(sim->Lines()), c.queries);
    }
}

// The mask decides what is stored, not what is asked: four cameras are there, yet the search ends
// with count 0 and no error, and reading record 0 returns -1.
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

// A send that fails ends the search with error -1, no records and no failures. The key stays valid
// after that and still has to be released before the next search.
TEST_F(EngineLanTest, SendFailureWithoutRouteCompletesWithError) {
    auto sim = Cameras(1, "192.168.10.1", 2);
    ASSERT_TRUE(DefaultRoute(false));
    // Set before any further check, so that a failed ASSERT below still gets the route restored in
    // TearDown.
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
    // No request line at the simulator confirms that the send did not get out.
    EXPECT_EQ(QueryLines(sim->Lines()), 0);

    // With the route back, the next search after the release works again.
    ASSERT_TRUE(DefaultRoute(true));
    routeRemoved_ = false;
    // The first simulator was stopped to read its lines, so the second search needs a new one.
    auto again = Cameras(1, "192.168.10.1", 2);
    EXPECT_EQ(SearchRelease(key), 0);
    ASSERT_EQ(SearchStart(&key, 2, Completions::Record, 0), 0);
    // The failed search is still in the log as entry 0, so this search is completion 2 and is read
    // at index 1.
    ASSERT_TRUE(done_.WaitFor(2));
    EXPECT_EQ(done_.Calls()[1].count, 2);
    EXPECT_EQ(done_.Calls()[1].error, 0);
}

TEST_F(EngineLanTest, SecondSearchBeforeReleaseIsRefusedAndTheFirstGoesOn) {
    auto sim = Cameras(1, "192.168.10.1", 3);
    SearchKey* key = nullptr;
    ASSERT_EQ(SearchStart(&key, 6, Completions::Record, 0), 0);
    // Waits until the first request has reached the simulator, so the second start meets a search
    // that is really running.
    ASSERT_TRUE(sim->WaitForLine("query vexa 1"));
    // A made-up address that is compared but not dereferenced. With a null pointer the test could
    // not tell an output left untouched from one that was cleared.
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

// Stops in the middle of a search: the engine's thread must be gone by the time the call returns,
// and the pending search must not report.
TEST_F(EngineLanTest, StopDuringSearchMakesNoCompletionAndLeavesNoThread) {
    auto sim = Cameras(1, "192.168.10.1", 3);
    SearchKey* key = nullptr;
    ASSERT_EQ(SearchStart(&key, 6, Completions::Record, 0), 0);
    ASSERT_TRUE(sim->WaitForLine("query vexa 1"));
    // Taken while the engine runs. Other threads of the process are counted too, so the check
    // after the stop is for one fewer, not for a fixed number.
    const int threads = CountThreads();
    EXPECT_EQ(SearchEngineStop(), 0);
    EXPECT_EQ(CountThreads(), threads - 1);
    EXPECT_EQ(CountThreadsNamed("Search"), 0);
    EXPECT_TRUE(done_.Calls().empty());
    // The simulator hears no further request once the engine has stopped.
    sim->Stop();
    // The request at 0 seconds was already seen; the one due at 2 seconds must not follow.
    EXPECT_EQ(QueryLines(sim->Lines()), 1);
}

// --- the broadcast searchers: Sony, Panasonic and AVTECH beside the own brand ---

// Replies of the simulated devices are sent with malformed ones of each kind before them; the
// searchers drop those and still store every good reply.
class BroadcastLanTest : public EngineLanTest {
  protected:
    // Gives each test an empty configuration folder of its own. The variable is set before the
    // base SetUp because the engine started there takes its AVTECH login from the settings when it
    // builds its request.
    void SetUp() override {
        // A writable array, since mkdtemp replaces the X characters in place.
        char dir[] = "/tmp/engine-lan-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        configDir_ = dir;
        ::setenv("XDG_CONFIG_HOME", dir, 1);
        EngineLanTest::SetUp();
    }
    void TearDown() override {
        // The engine is stopped before its configuration folder is removed.
        EngineLanTest::TearDown();
        std::error_code ec;
        // The overload with an error code does not throw, so a failed removal cannot disturb the
        // rest of the teardown.
        std::filesystem::remove_all(configDir_, ec);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    std::unique_ptr<lantest::DeviceProcess> Sim(int device, std::vector<std::string> args) {
        auto sim = std::make_unique<lantest::DeviceProcess>(lan_->DeviceNs(device),
                                                            lantest::DevicesimPath(), args);
        EXPECT_TRUE(sim->Ready());
        return sim;
    }
    // Three Sony cameras from 192.168.50.1 and two own-brand cameras in device 1; three
    // Panasonic cameras from 192.168.60.1 and two AVTECH cameras and two DVRs from 192.168.70.1
    // in device 2.
    void StartDevices(std::vector<std::string> avtechExtra = {}) {
        // The tests index sims_ by this order: 0 Sony, 1 own brand, 2 Panasonic, 3 AVTECH. A new
        // simulator belongs at the end.
        sims_.push_back(
            Sim(1, {"--proto", "sony", "--mac", "08-00-46-00-00-01", "--ip", "192.168.50.1",
                    "--mask", "255.255.255.0", "--port", "8080", "--model", "SNC-CS10", "--count",
                    "3", "--opt", "malformed=no-etx,no-stx,no-mac,bad-mac,long-ip,full-ff"}));
        sims_.push_back(Cameras(1, "192.168.10.1", 2));
        sims_.push_back(
            Sim(2, {"--proto", "panasonic", "--mac", "00-80-45-00-00-01", "--ip", "192.168.60.1",
                    "--mask", "255.255.254.0", "--port", "81", "--model", "WV-NS202", "--count",
                    "3", "--opt", "malformed=no-end,long-length,bad-signature,short"}));
        std::vector<std::string> avtech = {"--proto", "avtech",
                                           "--mac",   "00-0e-53-00-00-01",
                                           "--ip",    "192.168.70.1",
                                           "--mask",  "255.255.0.0",
                                           "--port",  "88",
                                           "--count", "4",
                                           "--opt",   "kinds=20,11,53,57",
                                           "--opt",   "malformed=short,version,name"};
        avtech.insert(avtech.end(), avtechExtra.begin(), avtechExtra.end());
        sims_.push_back(Sim(2, avtech));
    }
    // Requests each simulator counted.
    static int Requests(lantest::DeviceProcess& sim, const std::string& proto) {
        // Stopping first makes the count final, but it also ends the simulator, so call this after
        // the last search that needs it.
        sim.Stop();
        int n = 0;
        for (const auto& line : sim.Lines()) n += line.rfind("query " + proto + " ", 0) == 0;
        return n;
    }
    std::map<std::string, DeviceRecord> Records(SearchKey* key, int count) {
        std::map<std::string, DeviceRecord> byIp;
        for (int i = 0; i < count; ++i) {
            DeviceRecord r{};
            EXPECT_EQ(SearchGetDevice(key, i, &r), 0);
            // emplace refuses an address that is already present, so a device listed twice fails
            // here, with the first record kept in the map.
            EXPECT_TRUE(byIp.emplace(r.ipAddress, r).second) << "listed twice: " << r.ipAddress;
        }
        return byIp;
    }
    static std::string Mac(const DeviceRecord& r) {
        // Six pairs of digits, five dashes and the terminating zero: 12 + 5 + 1 = 18.
        char text[18];
        std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x", r.macAddress[0],
                      r.macAddress[1], r.macAddress[2], r.macAddress[3], r.macAddress[4],
                      r.macAddress[5]);
        return text;
    }
    static void ExpectRecord(const std::map<std::string, DeviceRecord>& records,
                             const std::string& ip, const char* manufacturer, const char* model,
                             const char* mask, const char* mac, int port, std::uint32_t type) {
        const auto it = records.find(ip);
        // Guards the dereference below. A fatal failure leaves this helper but not the calling
        // test, which goes on to check its other records.
        ASSERT_NE(it, records.end()) << ip;
        const DeviceRecord& r = it->second;
        EXPECT_STREQ(r.manufacturer, manufacturer) << ip;
        EXPECT_STREQ(r.model, model) << ip;
        EXPECT_STREQ(r.subnetMask, mask) << ip;
        EXPECT_EQ(Mac(r), mac) << ip;
        EXPECT_EQ(r.httpPort, port) << ip;
        EXPECT_EQ(r.deviceType, type) << ip;
        EXPECT_STREQ(r.deviceName, "") << ip;
    }
    // A UDP socket bound to the port (without SO_REUSEADDR), holding it; -1 when it could not.
    static int HoldPort(std::uint16_t port) {
        // Close-on-exec keeps the descriptor out of programs started meanwhile; a child that
        // inherited it would hold the port after the close here. The caller owns the returned
        // socket and closes it.
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        // The zeroed address means all local interfaces, so the port is held on each of them.
        if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(s);
            return -1;
        }
        return s;
    }
    std::string configDir_;
    std::vector<std::unique_ptr<lantest::DeviceProcess>> sims_;
};

TEST_F(BroadcastLanTest, CameraSearchListsEveryBrandOnceWithEveryField) {
    StartDevices();
    SearchKey* key = nullptr;
    ASSERT_EQ(SearchStart(&key, 6, Completions::Record, DEVICE_TYPE_CAMERA), 0);
    ASSERT_TRUE(done_.WaitFor(1));
    const Completion done = done_.Calls()[0];
    EXPECT_EQ(done.error, 0);
    // Sony, own brand, Panasonic and AVTECH in that order. Twelve devices answer to the four
    // protocols, but the two AVTECH DVRs do not match the camera mask, which leaves 10.
    EXPECT_EQ(done.count, 3 + 2 + 3 + 2);
    EXPECT_EQ(key->sony.recordCount, 3);
    EXPECT_EQ(key->panasonic.recordCount, 3);
    EXPECT_EQ(key->avtech.recordCount, 2);
    EXPECT_EQ(key->ownBrand.recordCount, 2);
    const auto records = Records(key, done.count);
    EXPECT_EQ(records.size(), 10u);
    for (int i = 1; i <= 3; ++i) {
        const std::string n = std::to_string(i);
        // The joined MAC string is a temporary that lives until the end of the full call, so
        // passing its c_str() is valid here.
        ExpectRecord(records, "192.168.50." + n, "SONY", "SNC-CS10", "255.255.255.0",
                     ("08-00-46-00-00-0" + n).c_str(), 8080, DEVICE_TYPE_CAMERA);
        ExpectRecord(records, "192.168.60." + n, "Panasonic", "WV-NS202", "255.255.254.0",
                     ("00-80-45-00-00-0" + n).c_str(), 81, DEVICE_TYPE_CAMERA);
    }
    ExpectRecord(records, "192.168.70.1", "AVTECH", "FIX", "255.255.0.0", "00-0e-53-00-00-01", 88,
                 DEVICE_TYPE_CAMERA);
    ExpectRecord(records, "192.168.70.2", "AVTECH", "PTZ", "255.255.0.0", "00-0e-53-00-00-02", 88,
                 DEVICE_TYPE_CAMERA);
    EXPECT_EQ(records.count("192.168.10.1") + records.count("192.168.10.2"), 2u);
    SearchEngineStop();
    // Requests at 0, 2 and 4 seconds; the end timer at 6 sends none.
    EXPECT_EQ(Requests(*sims_[0], "sony"), 3);
    EXPECT_EQ(Requests(*sims_[1], "vexa"), 3);
    EXPECT_EQ(Requests(*sims_[2], "panasonic"), 3);
    EXPECT_EQ(Requests(*sims_[3], "avtech"), 3);
}

TEST_F(BroadcastLanTest, DvrSearchListsOnlyTheAvtechDvrs) {
    StartDevices();
    SearchKey* key = nullptr;
    ASSERT_EQ(SearchStart(&key, 6, Completions::Record, DEVICE_TYPE_DVR), 0);
    ASSERT_TRUE(done_.WaitFor(1));
    const Completion done = done_.Calls()[0];
    EXPECT_EQ(done.error, 0);
    ASSERT_EQ(done.count, 2);
    const auto records = Records(key, done.count);
    ExpectRecord(records, "192.168.70.3", "AVTECH", "4CH_DVR", "255.255.0.0", "00-0e-53-00-00-03",
                 88, DEVICE_TYPE_DVR);
    ExpectRecord(records, "192.168.70.4", "AVTECH", "16CH_DVR", "255.255.0.0", "00-0e-53-00-00-04",
                 88, DEVICE_TYPE_DVR);
    // The camera searchers asked all the same.
    SearchEngineStop();
    EXPECT_EQ(Requests(*sims_[0], "sony"), 3);
    EXPECT_EQ(Requests(*sims_[2], "panasonic"), 3);
}

// One searcher that cannot bind its port must not fail the whole search: SearchStart still returns
// 0, the completion has error 0, and the other brands are listed in full.
TEST_F(BroadcastLanTest, HeldPortFailsThatSearcherAloneWithNothingLeftRegistered) {
    StartDevices();
    struct Case {
        const char* name;
        std::uint16_t port;
        int sony, panasonic, avtech;  // records expected
    } cases[] = {
        {"Panasonic 10669", 10669, 3, 0, 2},
        {"AVTECH send 7388", 7388, 3, 3, 0},
        {"AVTECH reply 3332, after the send socket", 3332, 3, 3, 0},
    };
    std::size_t completions = 0;
    for (const auto& c : cases) {
        // The port is taken before the search starts, so the searcher's own bind is what fails.
        const int holder = HoldPort(c.port);
        ASSERT_GE(holder, 0) << c.name;
        SearchKey* key = nullptr;
        ASSERT_EQ(SearchStart(&key, 2, Completions::Record, DEVICE_TYPE_CAMERA), 0) << c.name;
        // The failed start left no socket: its ports can be bound at once.
        const bool panasonicFailed = c.port == 10669;
        // The two searchers have different types, so both sides are cast to their common base to
        // let the conditional yield one reference.
        SearcherFrame& failed = panasonicFailed ? static_cast<SearcherFrame&>(key->panasonic)
                                                : static_cast<SearcherFrame&>(key->avtech);
        EXPECT_FALSE(failed.searching) << c.name;
        EXPECT_EQ(failed.socketKey, nullptr) << c.name;
        if (!panasonicFailed) {
            EXPECT_EQ(key->avtech.sendKey, nullptr) << c.name;
            // AVTECH uses two sockets. With 3332 held, the send socket on 7388 was opened first
            // and must have been closed again; binding it here proves that. The held port itself
            // is skipped, since the holder still has it.
            for (std::uint16_t port : {std::uint16_t(7388), std::uint16_t(3332)}) {
                if (port == c.port) continue;
                const int again = HoldPort(port);
                EXPECT_GE(again, 0) << c.name << ": port " << port << " still bound";
                if (again >= 0) ::close(again);
            }
        }
        ASSERT_TRUE(done_.WaitFor(++completions)) << c.name;
        ::close(holder);
        const Completion done = done_.Calls().back();
        EXPECT_EQ(done.error, 0) << c.name;
        EXPECT_EQ(key->sony.recordCount, c.sony) << c.name;
        EXPECT_EQ(key->panasonic.recordCount, c.panasonic) << c.name;
        EXPECT_EQ(key->avtech.recordCount, c.avtech) << c.name;
        EXPECT_EQ(key->ownBrand.recordCount, 2) << c.name;
        // With Panasonic's port held this is 3 + 0 + 2 + 2 = 7; with either AVTECH port held it is
        // 3 + 3 + 0 + 2 = 8.
        EXPECT_EQ(done.count, c.sony + c.panasonic + c.avtech + 2) << c.name;
        // Comes after the last read through the key, and is needed before the next pass can start
        // a search.
        EXPECT_EQ(SearchRelease(key), 0) << c.name;
    }
    // With the ports free again, every searcher starts.
    SearchKey* key = nullptr;
    ASSERT_EQ(SearchStart(&key, 2, Completions::Record, DEVICE_TYPE_CAMERA), 0);
    ASSERT_TRUE(done_.WaitFor(++completions));
    // 3 Sony, 3 Panasonic, 2 AVTECH cameras and 2 of the own brand.
    EXPECT_EQ(done_.Calls().back().count, 10);
}

TEST_F(BroadcastLanTest, AvtechLoginComesFromTheSettingsFile) {
    StartDevices({"--opt", "login=installer:Cam-2024"});
    // The engine that SetUp started sent the built-in login: refused.
    SearchKey* key = nullptr;
    ASSERT_EQ(SearchStart(&key, 2, Completions::Record, DEVICE_TYPE_CAMERA), 0);
    ASSERT_TRUE(done_.WaitFor(1));
    EXPECT_EQ(key->avtech.recordCount, 0);
    // Shows that the AVTECH table was empty because the login was refused, not because no request
    // arrived.
    ASSERT_TRUE(sims_[3]->WaitForLine("query avtech 1 refused"));
    EXPECT_EQ(SearchRelease(key), 0);

    std::filesystem::create_directories(configDir_ + "/vantrel");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the new engine reads it.
    std::ofstream(configDir_ + "/vantrel/settings.ini")
        << "[avtech]\nuser=installer\npassword=Cam-2024\n";
    SearchEngineStop();
    SearchEngineStart();  // the request is built once per engine
    ASSERT_EQ(SearchStart(&key, 2, Completions::Record, DEVICE_TYPE_CAMERA), 0);
    // The log belongs to the fixture, not the engine, so it still holds the completion from before
    // the restart.
    ASSERT_TRUE(done_.WaitFor(2));
    EXPECT_EQ(key->avtech.recordCount, 2);
    SearchEngineStop();
    sims_[3]->Stop();
    // The simulator ran through both searches, so its lines include the refused requests of the
    // first; those are left out of the count.
    int accepted = 0;
    for (const auto& line : sims_[3]->Lines()) {
        accepted +=
            line.rfind("query avtech ", 0) == 0 && line.find("refused") == std::string::npos;
    }
    EXPECT_GE(accepted, 1);
}

}  // namespace
