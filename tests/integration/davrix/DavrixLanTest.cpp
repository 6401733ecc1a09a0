// The discovery control as a host meets it: registered with regsvr and driven by comhost, on
// the test LAN against simulated own-brand cameras.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "discovery/guids.h"
#include "platform/com/registry.h"
#include "tests/integration/davrix/run_program.h"
#include "tests/lan/flood.h"
#include "tests/lan/lan.h"

namespace {

using davrixtest::Result;
using davrixtest::RunProgram;

// comhost with its calls separated by "--".
Result Comhost(bool events, const std::vector<std::vector<std::string>>& calls) {
    // The --events switch has to stand before the ProgID. Two calls, {"StartSearch", "0"} and
    // {"GetIPAdd", "0"}, become: Davrix.DavrixCtrl StartSearch 0 -- GetIPAdd 0.
    std::vector<std::string> args = {COMHOST_PATH};
    if (events) args.push_back("--events");
    args.push_back("Davrix.DavrixCtrl");
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // The separator goes between calls only, so none precedes the first or follows the last.
        if (i > 0) args.push_back("--");
        args.insert(args.end(), calls[i].begin(), calls[i].end());
    }
    return RunProgram(args);
}

bool IsMacText(const std::string& s) {
    // Accepts exactly six pairs of lower-case hex digits joined by dashes. Being static, the
    // expression is compiled once and reused.
    static const std::regex mac("^[0-9a-f]{2}(-[0-9a-f]{2}){5}$");
    return std::regex_match(s, mac);
}

class DavrixLanTest : public ::testing::Test {
  protected:
    // The derived broadcast fixture inherits this too, so each of the two suites makes its own
    // directory. They share configDir_, which works because one suite is torn down before the next
    // is set up.
    static void SetUpTestSuite() {
        char dir[] = "/tmp/davrix-lan-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        configDir_ = dir;
        ::setenv("XDG_CONFIG_HOME", dir, 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        std::filesystem::remove_all(configDir_, ec);
    }
    // The control is registered afresh for every test, so the test that unregisters it does not
    // affect those that run after it.
    void SetUp() override {
        lan_ = lantest::CurrentLan();
        if (!lan_) VT_NETWORK_SKIP("not on the test LAN");
        ASSERT_EQ(RunProgram({REGSVR_PATH, DAVRIX_PATH}).status, 0);
    }
    // Three cameras in device 1 from 192.168.30.1, one in device 2 at 192.168.40.7.
    void StartCameras() {
        cameras_.push_back(Camera(1, "0A-BC-DE-00-01-01", "192.168.30.1", "3"));
        cameras_.push_back(Camera(2, "0A-BC-DE-00-02-01", "192.168.40.7", "1"));
    }
    std::unique_ptr<lantest::DeviceProcess> Camera(int device, const std::string& mac,
                                                   const std::string& ip,
                                                   const std::string& count) {
        auto sim = std::make_unique<lantest::DeviceProcess>(
            lan_->DeviceNs(device), lantest::DevicesimPath(),
            std::vector<std::string>{"--proto", "vexa", "--mac", mac, "--ip", ip, "--mask",
                                     "255.255.252.0", "--port", "8081", "--model", "23", "--count",
                                     count});
        // This function returns a value, so only the non-fatal EXPECT can be used. The test goes
        // on and later checks show the missing camera.
        EXPECT_TRUE(sim->Ready());
        return sim;
    }

    static inline std::string configDir_;
    std::optional<lantest::Lan> lan_;
    // Kept in starting order, which the test that counts requests relies on to match each process
    // with its protocol.
    std::vector<std::unique_ptr<lantest::DeviceProcess>> cameras_;
};

// Reads the registry directly instead of going through comhost, first as SetUp left it and then
// after regsvr -u. The last step checks the effect from the outside: comhost can no longer create
// the object.
TEST_F(DavrixLanTest, RegistrationWritesTheScriptAndUnregistrationRemovesIt) {
    com::RegKey root;
    ASSERT_EQ(com::ReadRegistry(&root), S_OK);
    const std::string clsid = DAVRIX_CLSID_TEXT;
    const std::string key = "CLSID\\" + clsid;
    EXPECT_EQ(com::RegistryDefaultValue(root, "Davrix.DavrixCtrl.1"), "DavrixCtrl Class");
    EXPECT_EQ(com::RegistryDefaultValue(root, "Davrix.DavrixCtrl.1\\CLSID"), clsid);
    EXPECT_EQ(com::RegistryDefaultValue(root, "Davrix.DavrixCtrl"), "DavrixCtrl Class");
    EXPECT_EQ(com::RegistryDefaultValue(root, "Davrix.DavrixCtrl\\CLSID"), clsid);
    EXPECT_EQ(com::RegistryDefaultValue(root, "Davrix.DavrixCtrl\\CurVer"), "Davrix.DavrixCtrl.1");
    EXPECT_EQ(com::RegistryDefaultValue(root, key), "DavrixCtrl Class");
    EXPECT_EQ(com::RegistryDefaultValue(root, key + "\\ProgID"), "Davrix.DavrixCtrl.1");
    EXPECT_EQ(com::RegistryDefaultValue(root, key + "\\VersionIndependentProgID"),
              "Davrix.DavrixCtrl");
    // These keys carry no value to compare, so only their presence is checked.
    for (const char* empty : {"Programmable", "Control", "Insertable"})
        EXPECT_NE(root.Find(key + "\\" + empty), nullptr) << empty;
    // The registry is expected to hold the resolved absolute path, so a relative path or a
    // symbolic link in DAVRIX_PATH has to be resolved before comparing.
    const std::string module = std::filesystem::canonical(DAVRIX_PATH).string();
    EXPECT_EQ(com::RegistryDefaultValue(root, key + "\\InprocServer32"), module);
    const com::RegKey* server = root.Find(key + "\\InprocServer32");
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->values.at("ThreadingModel"), "Apartment");
    EXPECT_EQ(com::RegistryDefaultValue(root, key + "\\ToolboxBitmap32"), module + ", 102");
    EXPECT_EQ(com::RegistryDefaultValue(root, key + "\\MiscStatus"), "0");
    EXPECT_EQ(com::RegistryDefaultValue(root, key + "\\MiscStatus\\1"), "131473");
    EXPECT_EQ(com::RegistryDefaultValue(root, key + "\\TypeLib"), DAVRIX_LIBID_TEXT);
    EXPECT_EQ(com::RegistryDefaultValue(root, key + "\\Version"), "1.0");
    EXPECT_NE(root.Find(std::string("TypeLib\\") + DAVRIX_LIBID_TEXT), nullptr);
    EXPECT_NE(root.Find(std::string("Interface\\") + DAVRIX_IID_TEXT), nullptr);

    ASSERT_EQ(RunProgram({REGSVR_PATH, "-u", DAVRIX_PATH}).status, 0);
    // regsvr ran as a separate process, so the tree in memory still shows the state before it and
    // has to be read again.
    ASSERT_EQ(com::ReadRegistry(&root), S_OK);
    EXPECT_EQ(root.Find(key), nullptr);
    // Only the control's own keys go. The shared CLSID parent has to survive, since other classes
    // are registered below it.
    EXPECT_NE(root.Find("CLSID"), nullptr);
    EXPECT_EQ(root.Find("Davrix.DavrixCtrl"), nullptr);
    EXPECT_EQ(root.Find("Davrix.DavrixCtrl.1"), nullptr);
    EXPECT_EQ(Comhost(false, {{"SearchDestroy"}}).status, 1);  // no longer creatable
}

// All calls go to one comhost process and one object, so the getters read the table that the
// search before them filled. The results are then checked by their position in the output.
TEST_F(DavrixLanTest, ModalSearchInCameraModeReadsEveryCamera) {
    StartCameras();
    std::vector<std::vector<std::string>> calls = {{"SearchDeviceMode=0"}, {"StartSearch", "0"}};
    const char* getters[] = {"GetIPAdd",         "GetNetMask",    "GetMAC",         "GetModelEx",
                             "GetManufactoryEx", "GetHttpPortEx", "GetDeviceTypeEx"};
    for (int i = 0; i < 4; ++i) {
        for (const char* g : getters) calls.push_back({g, std::to_string(i)});
    }
    // With four cameras the valid indexes are 0 to 3. These two lie just past the end and below
    // the start.
    for (const char* index : {"4", "-1"}) {
        calls.push_back({"GetIPAdd", index});
        calls.push_back({"GetModelEx", index});
        calls.push_back({"GetHttpPortEx", index});
    }
    // Called twice to show that destroying a search that is already destroyed still returns 1.
    calls.push_back({"SearchDestroy"});
    calls.push_back({"SearchDestroy"});
    const Result r = Comhost(false, calls);
    ASSERT_EQ(r.status, 0);
    // One count, 28 camera fields, six results for the bad indexes and two from SearchDestroy make
    // 37 lines. Setting the mode prints none. The assertion is fatal because everything below
    // indexes into the vector.
    ASSERT_EQ(r.lines.size(), 1 + 4 * 7 + 6 + 2u);
    EXPECT_EQ(r.lines[0], "4");
    std::map<std::string, std::string> macOfIp;
    for (int i = 0; i < 4; ++i) {
        const std::string* f = &r.lines[1 + 7 * i];
        macOfIp[f[0]] = f[2];
        EXPECT_EQ(f[1], "255.255.252.0");
        EXPECT_TRUE(IsMacText(f[2])) << f[2];
        EXPECT_EQ(f[3], "23");
        EXPECT_EQ(f[4], "Orvane");
        EXPECT_EQ(f[5], "8081");
        EXPECT_EQ(f[6], "1");
    }
    // Keyed by address, because the order in which cameras enter the table is not fixed. Four
    // records with a repeated address would leave fewer than four entries, so this also catches
    // duplicates.
    EXPECT_EQ(macOfIp, (std::map<std::string, std::string>{{"192.168.30.1", "0a-bc-de-00-01-01"},
                                                           {"192.168.30.2", "0a-bc-de-00-01-02"},
                                                           {"192.168.30.3", "0a-bc-de-00-01-03"},
                                                           {"192.168.40.7", "0a-bc-de-00-02-01"}}));
    for (int k = 0; k < 2; ++k) {
        const std::string* f = &r.lines[1 + 28 + 3 * k];
        EXPECT_EQ(f[0], "");
        EXPECT_EQ(f[1], "");
        EXPECT_EQ(f[2], "0");
    }
    EXPECT_EQ(r.lines[35], "1");
    EXPECT_EQ(r.lines[36], "1");
}

TEST_F(DavrixLanTest, NvrModeFindsNoCameraAndAModeOutsideTheTableKeepsAll) {
    StartCameras();
    // Seven calls give five lines, as the two assignments print nothing. SearchDeviceMode without
    // a value reads the property back.
    const Result r = Comhost(false, {{"SearchDeviceMode=2"},
                                     {"StartSearch", "0"},
                                     {"GetIPAdd", "0"},
                                     {"SearchDeviceMode=9"},
                                     {"StartSearch", "7"},
                                     {"SearchDeviceMode"},
                                     {"GetIPAdd", "3"}});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.lines.size(), 5u);
    EXPECT_EQ(r.lines[0], "0");
    EXPECT_EQ(r.lines[1], "");
    EXPECT_EQ(r.lines[2], "4");
    // The mode is kept as it was given, not clamped or reset, although it matches no entry of the
    // table.
    EXPECT_EQ(r.lines[3], "9");
    // Index 3 exists only if all four cameras were kept. Which of them it holds depends on the
    // order of arrival, so the address itself is not compared.
    EXPECT_NE(r.lines[4], "");
}

TEST_F(DavrixLanTest, SearchOnANetworkWithoutCamerasGivesNone) {
    const Result r = Comhost(false, {{"SearchDeviceMode=0"},
                                     {"StartSearch", "0"},
                                     {"GetIPAdd", "0"},
                                     {"GetMAC", "0"},
                                     {"SearchDestroy"}});
    ASSERT_EQ(r.status, 0);
    // An empty result is a count of 0 and not a failure. Index 0 is then already out of range, so
    // both text getters return nothing.
    EXPECT_EQ(r.lines, (std::vector<std::string>{"0", "", "", "1"}));
}

// A flood of random datagrams to the discovery ports during the search loses no camera.
TEST_F(DavrixLanTest, FloodOfRandomDatagramsLosesNoCamera) {
    StartCameras();
    // The flood starts before comhost and stops after it has exited, so it spans the whole search.
    // It is sent from device 2, which also holds the camera at 192.168.40.7.
    lantest::Flood flood(lan_->DeviceNs(2), lan_->pcIp,
                         {.ports = {4022, 10669, 3332, 5353, 1900}, .maxCount = 15000});
    const Result r = Comhost(false, {{"SearchDeviceMode=0"},
                                     {"StartSearch", "0"},
                                     {"GetIPAdd", "0"},
                                     {"GetIPAdd", "1"},
                                     {"GetIPAdd", "2"},
                                     {"GetIPAdd", "3"}});
    flood.Stop();
    // Without these checks the test could pass although the flood never entered the device's
    // namespace or sent next to nothing.
    ASSERT_TRUE(flood.Entered());
    EXPECT_GT(flood.Sent(), 1000);
    EXPECT_GT(flood.EmptyOrOversize(), 100);
    ASSERT_EQ(r.status, 0);
    // The searchers' diagnostics of the rejected datagrams (on standard output) come first;
    // the five results follow the search.
    ASSERT_GE(r.lines.size(), 5u);
    // Counted from the end because the number of diagnostic lines before the results varies from
    // run to run. The size check above keeps end() - 5 inside the vector.
    const std::vector<std::string> results(r.lines.end() - 5, r.lines.end());
    EXPECT_EQ(results[0], "4");
    const std::set<std::string> ips(results.begin() + 1, results.end());
    EXPECT_EQ(ips, (std::set<std::string>{"192.168.30.1", "192.168.30.2", "192.168.30.3",
                                          "192.168.40.7"}));
}

// UPnP devices in both device namespaces: an NVR and a camera that answer SSDP and serve their
// descriptions. NVR mode lists the NVR with every field it has, camera mode the camera.
TEST_F(DavrixLanTest, UpnpNvrAndCameraAreListedByTheirModes) {
    // The address is always the device's own on the LAN, not an invented one as for the broadcast
    // cameras, and extra supplies the rest.
    auto upnp = [this](int device, std::vector<std::string> extra) {
        std::vector<std::string> args = {"--proto", "upnp", "--ip", lan_->DeviceIp(device)};
        args.insert(args.end(), extra.begin(), extra.end());
        auto sim = std::make_unique<lantest::DeviceProcess>(lan_->DeviceNs(device),
                                                            lantest::DevicesimPath(), args);
        EXPECT_TRUE(sim->Ready());
        return sim;
    };
    // Both simulators run through both searches, so each mode has to leave one of them out. The
    // local pointers must live until comhost returns.
    auto nvr = upnp(1, {"--mac", "02-37-4e-00-00-01", "--model", "N16", "--name", "Yard",
                        "--port", "8080"});
    auto camera = upnp(2, {"--mac", "0a-bc-de-00-09-01", "--model", "C26", "--port", "8082",
                           "--opt", "upnp-kind=camera", "--opt", "upnp-maker=AXIS"});
    const char* getters[] = {"GetIPAdd",         "GetNetMask",    "GetMAC",         "GetModelEx",
                             "GetManufactoryEx", "GetHttpPortEx", "GetDeviceTypeEx"};
    // Two searches on the same object. Index 0 is read after each, so the second set also shows
    // that the new results have replaced the old ones.
    std::vector<std::vector<std::string>> calls = {{"SearchDeviceMode=2"}, {"StartSearch", "0"}};
    for (const char* g : getters) calls.push_back({g, "0"});
    calls.push_back({"SearchDeviceMode=0"});
    calls.push_back({"StartSearch", "0"});
    for (const char* g : getters) calls.push_back({g, "0"});
    const Result r = Comhost(false, calls);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.lines.size(), 2 * 8u);
    // The mask is expected to be empty for both UPnP devices. The type tells them apart: 4 for the
    // NVR, 1 for the camera.
    EXPECT_EQ(std::vector<std::string>(r.lines.begin(), r.lines.begin() + 8),
              (std::vector<std::string>{"1", lan_->DeviceIp(1), "", "02-37-4e-00-00-01", "N16",
                                        "Orvane", "8080", "4"}));
    // The expected MAC is all zeros, although the simulator was given one with --mac. For the NVR
    // above the configured MAC is expected.
    EXPECT_EQ(std::vector<std::string>(r.lines.begin() + 8, r.lines.end()),
              (std::vector<std::string>{"1", lan_->DeviceIp(2), "", "00-00-00-00-00-00", "C26",
                                        "AXIS", "8082", "1"}));
}

TEST_F(DavrixLanTest, ServiceSearchRaisesReceiveDeviceAndServesItsTable) {
    StartCameras();
    // The wait lets the first service search finish before its table is read. The second one is
    // then still running when StartSearch is called, which is what makes that call return 0. The
    // final wait leaves time for the second event.
    const Result r = Comhost(true, {{"SearchDeviceMode=0"},
                                    {"StartSearchService"},
                                    {"@wait", "11"},
                                    {"GetIPAdd", "0"},
                                    {"GetMAC", "0"},
                                    {"GetModel", "0"},
                                    {"GetManufactory", "0"},
                                    {"GetHttpPort", "0"},
                                    {"GetDeviceType", "0"},
                                    {"GetIPAdd", "256"},
                                    {"GetManufactoryEx", "0"},
                                    {"StartSearchService"},
                                    {"StartSearch", "0"},
                                    {"GetIPAdd", "0"},
                                    {"@wait", "2"}});
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> events, results;
    // Events and results share one output. Lines are sorted by prefix into two lists, so an event
    // that arrives between two calls does not shift the positions of the results.
    for (const auto& line : r.lines)
        (line.rfind("event ", 0) == 0 ? events : results).push_back(line);
    // Both service searches found the four cameras; the second's event came during or after
    // the modal window.
    EXPECT_EQ(events, (std::vector<std::string>{"event ReceiveDevice 4", "event ReceiveDevice 4"}));
    ASSERT_EQ(r.lines.size() >= 2 && r.lines[0] == "1", true);
    EXPECT_EQ(r.lines[1], "event ReceiveDevice 4");  // within the eleven-second wait
    // Fifteen calls less one assignment and two waits leave twelve results.
    ASSERT_EQ(results.size(), 12u);
    EXPECT_EQ(results[0], "1");
    // Any of the four cameras may be at index 0. Only what they have in common is compared
    // exactly, while address and MAC are checked by form.
    EXPECT_TRUE(results[1].rfind("192.168.", 0) == 0) << results[1];
    EXPECT_TRUE(IsMacText(results[2])) << results[2];
    EXPECT_EQ(results[3], "23");
    EXPECT_EQ(results[4], "Orvane");
    EXPECT_EQ(results[5], "8081");
    EXPECT_EQ(results[6], "1");
    EXPECT_EQ(results[7], "");  // beyond the table
    EXPECT_EQ(results[8], "");  // no modal search has run
    EXPECT_EQ(results[9], "1");
    EXPECT_EQ(results[10], "0");  // the service search holds the one key
    EXPECT_EQ(results[11], "");   // modal results again, and there are none
}

TEST_F(DavrixLanTest, DoneWhenCommandListsACamera) {
    cameras_.push_back(Camera(1, "0A-BC-DE-00-01-01", "192.168.30.1", "1"));
    const Result r =
        Comhost(false, {{"SearchDeviceMode=0"}, {"StartSearch", "0"}, {"GetIPAdd", "0"}});
    ASSERT_EQ(r.status, 0);
    // The smallest complete run: one count line, then the address at index 0.
    EXPECT_EQ(r.lines, (std::vector<std::string>{"1", "192.168.30.1"}));
}

// Simulated devices of the four broadcast brands: an own-brand camera and a Sony camera in
// device 1, a Panasonic camera, an AVTECH camera and an AVTECH DVR in device 2.
class DavrixBroadcastLanTest : public DavrixLanTest {
  protected:
    // Unlike Camera, this passes the arguments on unchanged, so each caller has to name the
    // protocol itself.
    std::unique_ptr<lantest::DeviceProcess> Sim(int device, const std::vector<std::string>& args) {
        auto sim = std::make_unique<lantest::DeviceProcess>(lan_->DeviceNs(device),
                                                            lantest::DevicesimPath(), args);
        EXPECT_TRUE(sim->Ready());
        return sim;
    }
    // The order of the four processes must stay as it is: own brand, Sony, Panasonic, AVTECH.
    // EachSimulatorHeardThreeRequests pairs them by index with its list of protocols.
    void StartBrands() {
        cameras_.push_back(Camera(1, "0A-BC-DE-00-01-01", "192.168.30.1", "1"));
        cameras_.push_back(Sim(1, {"--proto", "sony", "--mac", "08-00-46-12-34-56", "--ip",
                                   "192.168.31.5", "--mask", "255.255.255.0", "--port", "8080",
                                   "--model", "SNC-RZ25N", "--opt", "mac=colon-upper"}));
        cameras_.push_back(Sim(
            2, {"--proto", "panasonic", "--mac", "00-80-45-ab-cd-ef", "--ip", "192.168.32.6",
                "--mask", "255.255.0.0", "--port", "80", "--opt", "no-text", "--opt", "code=91"}));
        cameras_.push_back(Sim(
            2, {"--proto", "avtech", "--mac", "00-0e-53-00-00-07", "--ip", "192.168.33.7", "--mask",
                "255.255.255.128", "--port", "88", "--count", "2", "--opt", "kinds=20,55"}));
    }
    // The seven getters of each record, by address.
    static std::map<std::string, std::vector<std::string>> Listed(const Result& r, int count) {
        std::map<std::string, std::vector<std::string>> byIp;
        for (int i = 0; i < count; ++i) {
            const auto first = r.lines.begin() + 1 + 7 * i;
            // The address becomes the key and the other six fields the value. Records with the
            // same address would fall together and make the map too small.
            byIp[*first] = std::vector<std::string>(first + 1, first + 7);
        }
        return byIp;
    }
    // The count is the number of records to read and does not limit the search. With 0 the output
    // is the count line alone.
    static Result Search(const std::string& mode, int count) {
        std::vector<std::vector<std::string>> calls = {{"SearchDeviceMode=" + mode},
                                                       {"StartSearch", "0"}};
        for (int i = 0; i < count; ++i) {
            for (const char* g : {"GetIPAdd", "GetNetMask", "GetMAC", "GetModelEx",
                                  "GetManufactoryEx", "GetHttpPortEx", "GetDeviceTypeEx"})
                calls.push_back({g, std::to_string(i)});
        }
        return Comhost(false, calls);
    }
};

TEST_F(DavrixBroadcastLanTest, CameraModeListsEveryBroadcastBrandWithEveryField) {
    StartBrands();
    // Five devices are simulated but only four are expected, because the AVTECH DVR is left out in
    // camera mode.
    const Result r = Search("0", 4);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.lines.size(), 1 + 4 * 7u);
    EXPECT_EQ(r.lines[0], "4");
    using Fields = std::vector<std::string>;
    EXPECT_EQ(Listed(r, 4),
              (std::map<std::string, Fields>{
                  {"192.168.30.1",
                   Fields{"255.255.252.0", "0a-bc-de-00-01-01", "23", "Orvane", "8081", "1"}},
                  {"192.168.31.5",
                   Fields{"255.255.255.0", "08-00-46-12-34-56", "SNC-RZ25N", "SONY", "8080", "1"}},
                  {"192.168.32.6", Fields{"255.255.0.0", "00-80-45-ab-cd-ef", "KX-HCM280A",
                                          "Panasonic", "80", "1"}},
                  {"192.168.33.7",
                   Fields{"255.255.255.128", "00-0e-53-00-00-07", "FIX", "AVTECH", "88", "1"}},
              }));
}

TEST_F(DavrixBroadcastLanTest, EachSimulatorHeardThreeRequests) {
    StartBrands();
    // No record is read, since only the requests that reached the simulators matter here.
    ASSERT_EQ(Search("0", 0).status, 0);
    const char* protos[] = {"vexa", "sony", "panasonic", "avtech"};
    for (int i = 0; i < 4; ++i) {
        // Stopped first, so that the lines read next are the complete output of the process.
        cameras_[static_cast<std::size_t>(i)]->Stop();
        int requests = 0;
        // Each comparison adds 0 or 1. The space after the protocol name keeps a longer name with
        // the same beginning from counting.
        for (const auto& line : cameras_[static_cast<std::size_t>(i)]->Lines())
            requests += line.rfind(std::string("query ") + protos[i] + " ", 0) == 0;
        EXPECT_EQ(requests, 3) << protos[i];
    }
}

// The Panasonic searcher's port held: its bind failure is one line of its own on the output
// comhost prints its results on, and the other brands are still listed.
TEST_F(DavrixBroadcastLanTest, HeldPanasonicPortFailsOnlyThatSearcher) {
    StartBrands();
    // The close-on-exec flag keeps comhost from inheriting the socket, so the test process alone
    // holds the port and must keep it open until the search is over.
    const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Zeroed, the address means any local interface, so the port is taken on all of them.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(10669);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const Result r = Comhost(false, {{"SearchDeviceMode=0"},
                                     {"StartSearch", "0"},
                                     {"GetIPAdd", "0"},
                                     {"GetIPAdd", "1"},
                                     {"GetIPAdd", "2"},
                                     {"GetIPAdd", "3"}});
    ::close(holder);
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> results;
    int diagnostics = 0;
    // The diagnostic may come anywhere among the results, so it is taken out by its prefix and the
    // rest keep their order.
    for (const auto& line : r.lines) {
        if (line.rfind("[Panasonic] bind() ERROR:", 0) == 0) {
            ++diagnostics;
        } else {
            results.push_back(line);
        }
    }
    EXPECT_EQ(diagnostics, 1);
    ASSERT_EQ(results.size(), 5u);
    // Three brands remain in camera mode without Panasonic, so indexes 0 to 2 are filled and index
    // 3, asked for as well, has to come back empty.
    EXPECT_EQ(results[0], "3");
    EXPECT_EQ(std::set<std::string>(results.begin() + 1, results.begin() + 4),
              (std::set<std::string>{"192.168.30.1", "192.168.31.5", "192.168.33.7"}));
    EXPECT_EQ(results[4], "");
}

// The counterpart of camera mode over the same devices: the type filter has to drop all four
// cameras, including the one played by the same AVTECH process.
TEST_F(DavrixBroadcastLanTest, DvrModeListsOnlyTheAvtechDvr) {
    StartBrands();
    const Result r = Search("4", 1);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.lines.size(), 1 + 7u);
    EXPECT_EQ(r.lines[0], "1");
    using Fields = std::vector<std::string>;
    EXPECT_EQ(Listed(r, 1), (std::map<std::string, Fields>{
                                {"192.168.33.8", Fields{"255.255.255.128", "00-0e-53-00-00-08",
                                                        "8CH_DVR", "AVTECH", "88", "2"}}}));
}

}  // namespace
