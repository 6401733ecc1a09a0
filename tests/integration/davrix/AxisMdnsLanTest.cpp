// Axis cameras found by multicast DNS through the discovery control (regsvr and comhost) on the
// test LAN: simulated responders in devices 1 and 2, Debian's avahi-daemon in device 3 and
// mdnsd in device 4, each with a configuration of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/integration/davrix/run_program.h"
#include "tests/lan/lan.h"

namespace {

namespace fs = std::filesystem;

using davrixtest::Result;
using davrixtest::RunProgram;

// All seven fields stay as the text comhost printed, so port and type compare as strings. Search
// fills the struct by position, so the member order must match the order of its getters.
struct Camera {
    std::string ip, mask, mac, model, manufacturer, port, type;
    bool operator==(const Camera&) const = default;
};

// GoogleTest picks this up to print both lists when a comparison fails. The mask goes last and in
// quotes because mDNS cameras are expected to have an empty one.
std::ostream& operator<<(std::ostream& os, const Camera& c) {
    return os << c.ip << " " << c.mac << " '" << c.model << "' " << c.manufacturer << " " << c.port
              << " " << c.type << " mask '" << c.mask << "'";
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

class AxisMdnsLanTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the chosen name back into this array, so it has to be a writable local
        // and not a string literal. The environment set from it is inherited by the programs the
        // tests start.
        char dir[] = "/tmp/axis-mdns-lan-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        workDir_ = dir;
        ::setenv("XDG_CONFIG_HOME", dir, 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // The error_code overload does not throw, so a directory that cannot be removed does not
        // fail the suite.
        fs::remove_all(workDir_, ec);
    }

    void SetUp() override {
        lan_ = lantest::CurrentLan();
        // Skipping in SetUp also keeps the test body from running, so the bodies may use lan_
        // without checking it.
        if (!lan_) GTEST_SKIP() << "not on the test LAN";
        ASSERT_GE(lan_->Devices(), 4);
        ASSERT_TRUE(fs::exists("/usr/sbin/avahi-daemon")) << "installed by scripts/setup";
        ASSERT_TRUE(fs::exists("/usr/sbin/mdnsd")) << "installed by scripts/setup";
        // comhost creates the control by its ProgID, so registration has to come before any
        // Search.
        ASSERT_EQ(RunProgram({REGSVR_PATH, DAVRIX_PATH}).status, 0);

        // Two cameras in the standard layout, with link-local, repeated A records and extra
        // TXT strings, and two malformed responses before each answer.
        sims_.push_back(
            Sim(1, {"--mac", "00-40-8C-00-01-01", "--ip", "192.168.50.1", "--port", "80", "--model",
                    "AXIS M1011", "--count", "2", "--opt", "txt-extra=3", "--opt", "linklocal",
                    "--opt", "repeat-a", "--opt", "malformed=short-a,self-pointer,long-ptr"}));
        // One camera as avahi lays it out, compressed, with AAAA, a lower-case MAC, the
        // enumeration PTR, PTR-only repeats and the remaining malformed kinds.
        sims_.push_back(Sim(2, {"--mac",
                                "00-40-8C-00-02-01",
                                "--ip",
                                "192.168.60.9",
                                "--port",
                                "8080",
                                "--model",
                                "AXIS P3245-V",
                                "--opt",
                                "section=answer",
                                "--opt",
                                "compress",
                                "--opt",
                                "aaaa",
                                "--opt",
                                "mac-lower",
                                "--opt",
                                "enumerate",
                                "--opt",
                                "ptr-only-repeat",
                                "--opt",
                                "malformed=pointer-loop,truncated,bad-class,short-srv,counts,"
                                "label-past-end"}));

        const fs::path avahi = fs::path(workDir_) / "avahi";
        fs::create_directories(avahi / "services");
        WriteFile(avahi / "avahi-daemon.conf",
                  "[server]\nhost-name=axis-q1615\nuse-ipv4=yes\nuse-ipv6=yes\n"
                  "enable-dbus=no\nratelimit-interval-usec=1000000\nratelimit-burst=1000\n"
                  "[wide-area]\nenable-wide-area=no\n"
                  "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
        // The MAC address is written without separators both in the service name and in the TXT
        // record. The test expects it back as 00-40-8c-1a-2b-3c, and the whole service name in
        // parentheses as the model.
        WriteFile(avahi / "services" / "axis.service",
                  "<?xml version=\"1.0\" standalone='no'?>\n"
                  "<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n"
                  "<service-group>\n"
                  "  <name>AXIS Q1615 - 00408C1A2B3C</name>\n"
                  "  <service>\n"
                  "    <type>_axis-video._tcp</type>\n"
                  "    <port>8081</port>\n"
                  "    <txt-record>txtvers=1</txt-record>\n"
                  "    <txt-record>macaddress=00408C1A2B3C</txt-record>\n"
                  "  </service>\n"
                  "</service-group>\n");
        // The peer program runs in the network namespace of device 3, so the service is expected
        // under that device's own address and not under one invented by a simulator.
        avahi_ = std::make_unique<lantest::DeviceProcess>(
            lan_->DeviceNs(3), MDNS_PEER_PATH,
            std::vector<std::string>{"avahi", avahi.string(), "axis-q1615"});
        ASSERT_TRUE(avahi_->Ready());

        const fs::path mdnsd = fs::path(workDir_) / "mdnsd";
        fs::create_directories(mdnsd / "mdns.d");
        // Unlike the avahi service this one carries no name. The expected model, AXIS-M3046, is
        // the same text as the last argument handed to the peer below.
        WriteFile(mdnsd / "mdns.d" / "axis.service",
                  "type _axis-video._tcp\nport 8082\ntxt macaddress=00408c1a2b3d\n");
        mdnsd_ = std::make_unique<lantest::DeviceProcess>(
            lan_->DeviceNs(4), MDNS_PEER_PATH,
            std::vector<std::string>{"mdnsd", mdnsd.string(), "AXIS-M3046"});
        ASSERT_TRUE(mdnsd_->Ready());

        // Both daemons have claimed their names (probing takes about a second).
        ASSERT_TRUE(
            avahi_->WaitForLine("Service \"AXIS Q1615 - 00408C1A2B3C\"", std::chrono::seconds(20)))
            << "avahi-daemon did not publish the service";
        // A search lasts only six seconds, so starting it while a daemon is still probing could
        // miss that camera. Waiting for this line rules that out.
        ASSERT_TRUE(
            mdnsd_->WaitForLine("mdnsd_out(): Send Answer in Probe", std::chrono::seconds(20)))
            << "mdnsd did not announce";
    }

    std::unique_ptr<lantest::DeviceProcess> Sim(int device, std::vector<std::string> args) {
        // The list was taken by value, so putting the protocol in front changes only this copy.
        args.insert(args.begin(), {"--proto", "mdns"});
        auto sim = std::make_unique<lantest::DeviceProcess>(lan_->DeviceNs(device),
                                                            lantest::DevicesimPath(), args);
        // ASSERT macros need a function returning void. A simulator that is not ready is therefore
        // recorded as a failure while SetUp carries on.
        EXPECT_TRUE(sim->Ready());
        return sim;
    }

    // One modal search in the given mode; the cameras it lists.
    std::vector<Camera> Search(int mode, int expected) {
        // Setting the mode prints nothing and StartSearch prints the number of cameras, so the
        // first result line is the count.
        std::vector<std::string> args = {
            COMHOST_PATH, "Davrix.DavrixCtrl", "SearchDeviceMode=" + std::to_string(mode),
            "--",         "StartSearch",       "0"};
        const char* getters[] = {"GetIPAdd",       "GetNetMask",       "GetMAC",
                                 "GetModelEx",     "GetManufactoryEx", "GetHttpPortEx",
                                 "GetDeviceTypeEx"};
        // The getters are asked only for the expected indexes. With expected 0 the command ends
        // after StartSearch, and a surplus camera shows up only in the count.
        for (int i = 0; i < expected; ++i) {
            for (const char* g : getters) args.insert(args.end(), {"--", g, std::to_string(i)});
        }
        Result r = RunProgram(args);
        EXPECT_EQ(r.status, 0);
        // The engine prints each malformed response on standard output; the results remain.
        parseErrors_ = static_cast<int>(std::erase_if(r.lines, [](const std::string& line) {
            // rfind with position 0 matches only at the start of the line. erase_if returns how
            // many lines it removed, which becomes the count of parse errors.
            return line.rfind("Parse Packet Error:", 0) == 0;
        }));
        std::vector<Camera> cameras;
        // One count line and seven lines per camera: five cameras make 36. Returning here on any
        // other size keeps the indexing below inside the vector.
        if (r.lines.size() != 1 + 7 * static_cast<std::size_t>(expected)) {
            ADD_FAILURE() << "comhost printed " << r.lines.size() << " lines";
            return cameras;
        }
        EXPECT_EQ(r.lines[0], std::to_string(expected));
        for (int i = 0; i < expected; ++i) {
            const std::string* f = &r.lines[1 + 7 * static_cast<std::size_t>(i)];
            cameras.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6]});
        }
        // Cameras are compared without regard to their index in the control, so they are put in
        // the text order of their addresses.
        std::sort(cameras.begin(), cameras.end(),
                  [](const Camera& a, const Camera& b) { return a.ip < b.ip; });
        return cameras;
    }

    // Axis queries that the simulator in `device` counted from the PC.
    int QueriesFromPc(std::unique_ptr<lantest::DeviceProcess>& sim) {
        // The simulator is stopped before its lines are read, so the count covers its finished
        // output. It answers no further search after this.
        sim->Stop();
        const std::string from = " " + lan_->pcIp + ":5353";
        int n = 0;
        for (const std::string& line : sim->Lines()) {
            // The line must end in the PC's address and port 5353. The leading space in the suffix
            // keeps a longer address with the same ending from matching, and the size check keeps
            // the subtraction from wrapping round.
            if (line.rfind("query mdns ", 0) == 0 && line.size() > from.size() &&
                line.compare(line.size() - from.size(), from.size(), from) == 0) {
                ++n;
            }
        }
        return n;
    }

    static inline std::string workDir_;
    // Set anew by each Search. The simulator in device 1 sends three malformed kinds per query and
    // the one in device 2 six, so six queries give 54.
    int parseErrors_ = 0;
    std::optional<lantest::Lan> lan_;
    std::vector<std::unique_ptr<lantest::DeviceProcess>> sims_;
    std::unique_ptr<lantest::DeviceProcess> avahi_;
    std::unique_ptr<lantest::DeviceProcess> mdnsd_;
};

TEST_F(AxisMdnsLanTest, CameraModeListsEveryResponderOnce) {
    const std::vector<Camera> cameras = Search(0, 5);
    const std::vector<Camera> expected = {
        {lan_->DeviceIp(3), "", "00-40-8c-1a-2b-3c", "(AXIS Q1615 - 00408C1A2B3C)", "AXIS", "8081",
         "1"},
        {lan_->DeviceIp(4), "", "00-40-8c-1a-2b-3d", "(AXIS-M3046)", "AXIS", "8082", "1"},
        {"192.168.50.1", "", "00-40-8c-00-01-01", "(AXIS M1011 - 00408C000101)", "AXIS", "80", "1"},
        {"192.168.50.2", "", "00-40-8c-00-01-02", "(AXIS M1011 - 00408C000102)", "AXIS", "80", "1"},
        {"192.168.60.9", "", "00-40-8c-00-02-01", "(AXIS P3245-V - 00408C000201)", "AXIS", "8080",
         "1"},
    };
    // The addresses of devices 3 and 4 are known only at run time, so their place among the fixed
    // ones is too. The same text order as in Search makes the two lists comparable.
    std::vector<Camera> sorted = expected;
    std::sort(sorted.begin(), sorted.end(),
              [](const Camera& a, const Camera& b) { return a.ip < b.ip; });
    EXPECT_EQ(cameras, sorted);

    // Each query drew the nine malformed responses, and each was dropped as such.
    EXPECT_EQ(parseErrors_, 6 * 9);

    // A query at each whole second of the six-second search.
    EXPECT_EQ(QueriesFromPc(sims_[0]), 6);
    EXPECT_EQ(QueriesFromPc(sims_[1]), 6);
}

TEST_F(AxisMdnsLanTest, NvrModeListsNoCamera) {
    // Search itself checks that the printed count is 0. The empty list alone would prove little,
    // since a wrong number of lines also returns one.
    EXPECT_TRUE(Search(2, 0).empty());
    // Under the NVR mask responses are still parsed, and malformed ones printed.
    EXPECT_EQ(parseErrors_, 6 * 9);
    EXPECT_EQ(QueriesFromPc(sims_[0]), 6);
}

}  // namespace
