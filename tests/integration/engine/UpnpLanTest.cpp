// The discovery engine's SSDP searcher and description fetch on the test LAN, against devicesim's
// simulated UPnP devices (one per device namespace).
#include <gtest/gtest.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/Search/SearchEngine.h"
#include "tests/integration/engine/completion_log.h"
#include "tests/integration/engine/lan_routes.h"
#include "tests/lan/lan.h"

namespace {

using std::chrono::seconds;

// One completion call, with what the SSDP searcher's state was at that moment.
struct Completion {
    SearchKey* key;
    int count, failures, error;
    bool phaseOver;          // the end timer had fired (or a send had failed)
    bool endTimerScheduled;  // the end timer was still to come
    int ssdpError;
    int started, completed;
};

class Completions : public enginetest::CompletionLog<Completion> {
  public:
    static int Record(SearchKey* key, std::uint16_t count, std::uint16_t failures,
                      std::int16_t error) {
        const DescriptionFetchSet& set = key->ssdp.fetchSet;
        current->Add({key, count, failures, error, set.phaseOver == 1,
                      netlib::TimerEntryIsScheduled(&key->ssdp.endTimer), key->ssdp.errorFlag,
                      set.startedCount, set.completedCount});
        return 0;
    }
};

std::vector<std::string> LinesStarting(const std::vector<std::string>& lines,
                                       const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
}

std::string MacText(const DeviceRecord& r) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x", r.macAddress[0],
                  r.macAddress[1], r.macAddress[2], r.macAddress[3], r.macAddress[4],
                  r.macAddress[5]);
    return text;
}

class UpnpLanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lan_ = lantest::CurrentLan();
        if (!lan_) GTEST_SKIP() << "not on the test LAN";
        Completions::current = &done_;
        SearchEngineStart();
    }
    void TearDown() override {
        if (routeRemoved_) enginetest::RequestRoutes(true);
        while (SearchEngineStop() == 0) {
        }
        Completions::current = nullptr;
    }

    // A devicesim UPnP device in namespace `device`, addressed as that namespace.
    std::unique_ptr<lantest::DeviceProcess> Device(int device, const std::string& kind,
                                                   std::vector<std::string> options = {}) {
        std::vector<std::string> args = {"--proto", "upnp",
                                         "--ip",    lan_->DeviceIp(device),
                                         "--mac",   "02-37-00-00-0" + std::to_string(device) + "-01",
                                         "--model", "N" + std::to_string(device) + "6",
                                         "--name",  "Unit " + std::to_string(device),
                                         "--port",  std::to_string(8000 + device),
                                         "--opt",   "upnp-kind=" + kind};
        for (const auto& o : options) {
            args.push_back("--opt");
            args.push_back(o);
        }
        auto sim = std::make_unique<lantest::DeviceProcess>(lan_->DeviceNs(device),
                                                            lantest::DevicesimPath(), args);
        EXPECT_TRUE(sim->Ready());
        return sim;
    }

    // Runs one 6-second search with the mask and returns its completion and records.
    Completion Search(DeviceTypeMask mask, std::vector<DeviceRecord>* records) {
        const std::size_t before = done_.Calls().size();
        SearchKey* key = nullptr;
        EXPECT_EQ(SearchStart(&key, 6, Completions::Record, mask), 0);
        EXPECT_TRUE(done_.WaitFor(before + 1));
        const auto calls = done_.Calls();
        if (calls.size() <= before) return {};
        const Completion c = calls[before];
        EXPECT_EQ(c.key, key);
        for (int i = 0; records != nullptr && i < c.count; ++i) {
            DeviceRecord r{};
            EXPECT_EQ(SearchGetDevice(key, i, &r), 0);
            records->push_back(r);
        }
        EXPECT_EQ(SearchRelease(key), 0);
        return c;
    }

    const DeviceRecord* ByIp(const std::vector<DeviceRecord>& records, const std::string& ip) {
        for (const auto& r : records) {
            if (ip == r.ipAddress) return &r;
        }
        return nullptr;
    }

    std::optional<lantest::Lan> lan_;
    Completions done_;
    bool routeRemoved_ = false;
};

TEST_F(UpnpLanTest, NvrModeListsTheNvrWithEveryField) {
    auto nvr = Device(1, "nvr");
    auto camera = Device(2, "camera");
    auto media = Device(3, "media");
    std::vector<DeviceRecord> records;
    const Completion c = Search(DEVICE_TYPE_NVR, &records);
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(c.failures, 0);
    EXPECT_EQ(c.error, 0);
    EXPECT_TRUE(c.phaseOver);
    EXPECT_FALSE(c.endTimerScheduled);
    EXPECT_EQ(c.started, 3);  // every device was fetched; the mask kept one
    ASSERT_EQ(records.size(), 1u);
    const DeviceRecord& r = records[0];
    EXPECT_STREQ(r.manufacturer, "Orvane");
    EXPECT_STREQ(r.model, "N16");
    EXPECT_STREQ(r.deviceName, "Unit 1");
    EXPECT_EQ(r.ipAddress, lan_->DeviceIp(1));
    EXPECT_STREQ(r.subnetMask, "");
    EXPECT_EQ(MacText(r), "02-37-00-00-01-01");
    EXPECT_EQ(r.httpPort, 8001);
    EXPECT_EQ(r.deviceType, DEVICE_TYPE_NVR);

    // Three rounds of both requests: 97 bytes without a port, 109 with the pushed port.
    for (auto* sim : {nvr.get(), camera.get(), media.get()}) {
        sim->Stop();
        const auto searches = LinesStarting(sim->Lines(), "msearch ");
        ASSERT_EQ(searches.size(), 6u);
        for (std::size_t i = 0; i < searches.size(); ++i) {
            int n = 0, port = 0, length = 0;
            ASSERT_EQ(std::sscanf(searches[i].c_str(), "msearch %d %d %d", &n, &port, &length), 3);
            if (i % 2 == 0) {
                EXPECT_EQ(port, 0);
                EXPECT_EQ(length, 97);
            } else {
                EXPECT_GE(port, 4096);
                EXPECT_LE(port, 8191);
                EXPECT_EQ(length, 109);
            }
        }
    }
    // One fetch per device over the three rounds, with the address connected to as host.
    for (int d = 1; d <= 3; ++d) {
        auto* sim = d == 1 ? nvr.get() : d == 2 ? camera.get() : media.get();
        const auto gets = LinesStarting(sim->Lines(), "get ");
        ASSERT_EQ(gets.size(), 1u) << d;
        EXPECT_EQ(gets[0], "get /dev0/desc.xml " + lan_->DeviceIp(d) + ":49152");
    }
}

TEST_F(UpnpLanTest, CameraModeListsTheUpnpCamerasAndNoMaskListsAll) {
    auto nvr = Device(1, "nvr");
    auto camera = Device(2, "camera", {"upnp-maker=AXIS"});
    auto media = Device(3, "media");
    std::vector<DeviceRecord> cameras;
    const Completion c = Search(DEVICE_TYPE_CAMERA, &cameras);
    EXPECT_EQ(c.count, 1);
    ASSERT_EQ(cameras.size(), 1u);
    const DeviceRecord& r = cameras[0];
    EXPECT_STREQ(r.manufacturer, "AXIS");
    EXPECT_STREQ(r.model, "N26");
    EXPECT_STREQ(r.deviceName, "");  // names and MACs come from NVR descriptions only
    EXPECT_EQ(MacText(r), "00-00-00-00-00-00");
    EXPECT_EQ(r.ipAddress, lan_->DeviceIp(2));
    EXPECT_EQ(r.httpPort, 8002);
    EXPECT_EQ(r.deviceType, DEVICE_TYPE_CAMERA);

    std::vector<DeviceRecord> all;
    const Completion every = Search(0, &all);
    EXPECT_EQ(every.count, 3);
    for (int d = 1; d <= 3; ++d) EXPECT_NE(ByIp(all, lan_->DeviceIp(d)), nullptr) << d;
    ASSERT_NE(ByIp(all, lan_->DeviceIp(3)), nullptr);
    EXPECT_EQ(ByIp(all, lan_->DeviceIp(3))->deviceType, 0u);
}

// The silent device is first asked at the third round (4 s), so its fetch runs past the end
// timer and the completion has to wait for its 3-second limit.
TEST_F(UpnpLanTest, SilentDeviceIsAFailureAndTheCompletionWaitsForIt) {
    auto silent = Device(1, "nvr", {"upnp-mode=silent", "upnp-answer-from=5"});
    auto nvr = Device(2, "nvr");
    std::vector<DeviceRecord> records;
    const Completion c = Search(DEVICE_TYPE_NVR, &records);
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(c.failures, 1);
    EXPECT_EQ(c.error, 0);
    EXPECT_TRUE(c.phaseOver);
    EXPECT_EQ(c.started, 2);
    EXPECT_EQ(c.completed, 2);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ipAddress, lan_->DeviceIp(2));
    silent->Stop();
    EXPECT_EQ(LinesStarting(silent->Lines(), "get ").size(), 1u);
    EXPECT_EQ(LinesStarting(silent->Lines(), "msearch ").size(), 6u);
}

TEST_F(UpnpLanTest, RepliesOfOtherStatusOrOverTheCapAreNotListed) {
    auto notFound = Device(1, "nvr", {"upnp-mode=404"});
    auto exact = Device(2, "nvr", {"upnp-mode=exact1600"});
    auto over = Device(3, "nvr", {"upnp-mode=exact1601"});
    std::vector<DeviceRecord> records;
    const Completion c = Search(DEVICE_TYPE_NVR, &records);
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(c.failures, 0);  // only time-outs are failures
    EXPECT_EQ(c.started, 3);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ipAddress, lan_->DeviceIp(2));
    EXPECT_STREQ(records[0].model, "N26");
    for (auto* sim : {notFound.get(), exact.get(), over.get()}) {
        sim->Stop();
        EXPECT_EQ(LinesStarting(sim->Lines(), "get ").size(), 1u);
    }
}

TEST_F(UpnpLanTest, KeepAliveSlowAndUpperCaseDevicesAreListed) {
    auto keepAlive = Device(1, "nvr", {"upnp-mode=keepalive"});
    auto slow = Device(2, "nvr", {"upnp-mode=slow", "upnp-slow-ms=100"});
    auto upper = Device(3, "nvr", {"upnp-mode=case"});
    std::vector<DeviceRecord> records;
    const Completion c = Search(DEVICE_TYPE_NVR, &records);
    EXPECT_EQ(c.count, 3);
    EXPECT_EQ(c.failures, 0);
    for (int d = 1; d <= 3; ++d) {
        const DeviceRecord* r = ByIp(records, lan_->DeviceIp(d));
        ASSERT_NE(r, nullptr) << d;
        EXPECT_STREQ(r->model, ("N" + std::to_string(d) + "6").c_str());
        EXPECT_EQ(r->deviceName, "Unit " + std::to_string(d));
        EXPECT_EQ(MacText(*r), "02-37-00-00-0" + std::to_string(d) + "-01");
        EXPECT_EQ(r->httpPort, 8000 + d);
    }
}

TEST_F(UpnpLanTest, EmbeddedDevicesOtherHostsAndPushedDescriptions) {
    auto embedded = Device(1, "nvr", {"upnp-mode=embedded"});
    // LOCATION names a host that does not exist: the fetch still goes to the sender only.
    auto elsewhere = Device(2, "nvr", {"upnp-location-host=192.0.2.77"});
    auto pushed = Device(3, "nvr", {"upnp-push-only"});
    std::vector<DeviceRecord> records;
    const Completion c = Search(DEVICE_TYPE_NVR, &records);
    EXPECT_EQ(c.count, 3);
    EXPECT_EQ(c.failures, 0);
    EXPECT_EQ(c.started, 2);  // the pushed description needs no fetch

    const DeviceRecord* one = ByIp(records, lan_->DeviceIp(1));
    ASSERT_NE(one, nullptr);
    EXPECT_STREQ(one->model, "N16");  // the root device's, not the embedded device's
    EXPECT_EQ(one->httpPort, 8001);
    const DeviceRecord* two = ByIp(records, lan_->DeviceIp(2));
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->deviceName, std::string("Unit 2"));
    const DeviceRecord* three = ByIp(records, lan_->DeviceIp(3));
    ASSERT_NE(three, nullptr);
    EXPECT_STREQ(three->model, "N36");
    EXPECT_EQ(MacText(*three), "02-37-00-00-03-01");

    elsewhere->Stop();
    const auto gets = LinesStarting(elsewhere->Lines(), "get ");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0], "get /dev0/desc.xml " + lan_->DeviceIp(2) + ":49152");
    pushed->Stop();
    EXPECT_EQ(LinesStarting(pushed->Lines(), "get ").size(), 0u);
    EXPECT_EQ(LinesStarting(pushed->Lines(), "pushed ").size(), 3u);  // once per round
}

// The same URL text from two senders is fetched from each; the device's own address is listed,
// whatever host the URL names.
TEST_F(UpnpLanTest, SameUrlFromTwoSendersGivesTwoFetches) {
    const std::string url = "upnp-location=http://192.0.2.1:49152/dev0/desc.xml";
    auto first = Device(1, "nvr", {url});
    auto second = Device(2, "nvr", {url});
    std::vector<DeviceRecord> records;
    const Completion c = Search(DEVICE_TYPE_NVR, &records);
    EXPECT_EQ(c.count, 2);
    EXPECT_EQ(c.started, 2);
    EXPECT_NE(ByIp(records, lan_->DeviceIp(1)), nullptr);
    EXPECT_NE(ByIp(records, lan_->DeviceIp(2)), nullptr);
    for (auto* sim : {first.get(), second.get()}) {
        sim->Stop();
        EXPECT_EQ(LinesStarting(sim->Lines(), "get ").size(), 1u);
    }
}

TEST_F(UpnpLanTest, FailedSendCompletesAtOnceWithTheError) {
    auto nvr = Device(1, "nvr");
    ASSERT_TRUE(enginetest::RequestRoutes(false));
    routeRemoved_ = true;
    const Completion c = Search(DEVICE_TYPE_NVR, nullptr);
    EXPECT_EQ(c.error, -1);
    EXPECT_EQ(c.count, 0);
    EXPECT_EQ(c.ssdpError, -1);
    EXPECT_TRUE(c.phaseOver);
    EXPECT_EQ(c.started, 0);
    nvr->Stop();
    EXPECT_EQ(LinesStarting(nvr->Lines(), "msearch ").size(), 0u);

    // With the route back the next search finds the NVR again.
    ASSERT_TRUE(enginetest::RequestRoutes(true));
    routeRemoved_ = false;
    auto again = Device(1, "nvr");
    std::vector<DeviceRecord> records;
    const Completion next = Search(DEVICE_TYPE_NVR, &records);
    EXPECT_EQ(next.error, 0);
    EXPECT_EQ(next.count, 1);
    EXPECT_TRUE(next.phaseOver);
    EXPECT_FALSE(next.endTimerScheduled);
}

// Debian's minidlna, started only inside a device namespace with a configuration of its own and
// an empty media folder, answers the M-SEARCH and serves its description with 200 to the fetch's
// request; that description is longer than the 1600 bytes a fetch takes, so it is not listed.
TEST_F(UpnpLanTest, MinidlnaAnswersAndServesItsDescriptionWhichIsOverTheCap) {
    const char* daemon = "/usr/sbin/minidlnad";
    if (::access(daemon, X_OK) != 0) GTEST_SKIP() << "minidlna is not installed";
    char folderTemplate[] = "/tmp/vantrel-minidlna-XXXXXX";
    ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
    const std::filesystem::path folder = folderTemplate;
    std::filesystem::create_directories(folder / "media");
    std::filesystem::create_directories(folder / "db");
    {
        std::ofstream conf(folder / "minidlna.conf");
        conf << "media_dir=" << (folder / "media").string() << "\n"
             << "db_dir=" << (folder / "db").string() << "\n"
             << "log_dir=" << folder.string() << "\n"
             << "network_interface=eth0\nport=8200\nfriendly_name=LAN test\ninotify=no\n"
             << "log_level=general,http,ssdp=debug\n";
    }
    const std::string command = std::string("exec ") + daemon + " -d -f " +
                                (folder / "minidlna.conf").string() + " -P " +
                                (folder / "pid").string() + " 2>&1";
    lantest::DeviceProcess dlna(lan_->DeviceNs(1), "/bin/sh", {"-c", command},
                                std::chrono::milliseconds(0));
    // Its log (debug mode, on standard output) tells when the HTTP and SSDP sides are up.
    bool up = false;
    while (!up) {
        const auto line = dlna.ReadLine(seconds(20));
        if (!line) break;
        up = line->find("Initial file scan completed") != std::string::npos;
    }
    ASSERT_TRUE(up) << "minidlna did not start";

    const Completion c = Search(0, nullptr);
    EXPECT_EQ(c.error, 0);
    EXPECT_EQ(c.started, 1);
    EXPECT_EQ(c.completed, 1);
    EXPECT_EQ(c.count, 0);     // the description is over the cap: not listed
    EXPECT_EQ(c.failures, 0);  // and not a failure either
    dlna.Stop();
    const auto& lines = dlna.Lines();
    auto count = [&lines](const std::string& text) {
        int n = 0;
        for (const auto& line : lines) n += line.find(text) != std::string::npos;
        return n;
    };
    EXPECT_GE(count("Sending M-SEARCH response to " + lan_->pcIp), 1);
    EXPECT_EQ(count("HTTP REQUEST: GET /rootDesc.xml HTTP/1.1"), 1);
    EXPECT_GE(count("Host: " + lan_->DeviceIp(1) + ":8200"), 1);
    EXPECT_EQ(count("HTTP RESPONSE: HTTP/1.1 200 OK"), 1);
    EXPECT_EQ(count("400 Bad Request"), 0);
    std::filesystem::remove_all(folder);
}

}  // namespace
