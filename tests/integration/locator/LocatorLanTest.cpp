// The locator control on the test LAN, driven through the automation layer as the tool drives
// it (late bound, by DISPID), against simulated cameras; and regsvr / comhost as a user runs
// them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "locator/guids.h"
#include "platform/com/com.h"
#include "platform/net/async_socket.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/wait.h"
#include "tests/lan/flood.h"
#include "tests/lan/lan.h"

namespace {

// Checks the locator control from the outside: the fixture registers the library, creates the
// control through its ProgID and reaches it by DISPID alone, while camera processes in their own
// network namespaces answer it. Each test starts cameras, runs Search or Set, then compares the
// control's return value and list with what the cameras printed. Two hooks stand in for the user
// and the clock: one records the length of each hold, the other answers message boxes with OK.
// Since the fixture makes a new control per test, lists and recorded holds start out empty. The
// last test leaves the fixture's control aside and runs the registration and host programs.
constexpr const char* kProgId = "TesmarSearchDevice.TesmarSearchDeviceCtrl";
// The last byte doubles as the device number the tests use: the camera ending in 01 runs in device
// namespace 1, and so on.
constexpr const char* kMacA = "00-1a-2b-00-00-01";  // tagged
constexpr const char* kMacB = "00-1a-2b-00-00-02";  // short
constexpr const char* kMacC = "00-1a-2b-00-00-03";  // both

// The values count up from kSearch = 1 without gaps, so kGetCounts is 2 and kGetProtocol 20. Calls
// go out by these numbers, not by name; an entry inserted in the middle would shift every later
// one onto another member.
enum Dispid : DISPID {
    kSearch = 1,
    kGetCounts,
    kGetMacString,
    kGetIPString,
    kGetIPVal,
    kGetPort,
    kGetGatewayString,
    kGetGatewayVal,
    kGetSubnetString,
    kGetSubnetVal,
    kGetDNS1,
    kGetDNS2,
    kGetDNS3,
    kGetDNS1Val,
    kGetDNS2Val,
    kGetDNS3Val,
    kGetMacByteArray,
    kSet,
    kReset,
    kGetProtocol
};

using Sim = std::unique_ptr<lantest::DeviceProcess>;

class LocatorLanTest : public ::testing::Test {
  protected:
    // The order matters: the library must be registered before the ProgID can be resolved, and the
    // hooks are in place before a test body makes its first call.
    void SetUp() override {
        lan_ = lantest::CurrentLan();
        if (!lan_) VT_NETWORK_SKIP("not on the test LAN (run under tests/lan/with-lan)");
        ASSERT_EQ(com::RegisterLibraryFile(VANTREL_LOCATOR_LIB, false), S_OK)
            << com::LastErrorMessage();
        ASSERT_EQ(
            com::CreateInstanceByProgId(kProgId, IID_IDispatch, reinterpret_cast<void**>(&disp_)),
            S_OK);
        // Replaces the real hold by a note of its length in milliseconds, so tests can tell from
        // holds_ whether a call reached its finishing hold.
        ui::SetHoldThreadHook([this](int ms) { holds_.push_back(ms); });
        ui::SetMessageBoxHook([this](const ui::MessageBoxCall& call) {
            boxes_.push_back(call);
            // onBox_ runs while the control is still inside its message box call, before it gets
            // IDOK back.
            if (onBox_) onBox_();
            return ui::IDOK;
        });
    }
    // Runs after a skipped or failed SetUp too, which is why disp_ may still be null here. The
    // hooks capture this fixture and must be cleared before it is destroyed.
    void TearDown() override {
        ui::SetHoldThreadHook({});
        ui::SetMessageBoxHook({});
        if (disp_ != nullptr) disp_->Release();
    }

    // A camera process in device namespace `dev` with the device's own address.
    Sim Camera(int dev, const char* mac, std::vector<std::string> protos, int port,
               std::vector<std::string> opts = {}) {
        std::vector<std::string> args;
        // One --proto pair for each protocol, so a camera given "tagged" and "short" answers both
        // ways.
        for (auto& p : protos) args.insert(args.end(), {"--proto", p});
        args.insert(args.end(),
                    {"--mac", mac, "--ip", lan_->DeviceIp(dev), "--mask", "255.255.0.0", "--gw",
                     "10.61.0.254", "--dns1", "10.61.0.53", "--dns2", "10.61.0.54", "--dns3",
                     "10.61.0.55", "--port", std::to_string(port)});
        for (auto& o : opts) args.insert(args.end(), {"--opt", o});
        auto sim = std::make_unique<lantest::DeviceProcess>(lan_->DeviceNs(dev),
                                                            lantest::DevicesimPath(), args);
        // EXPECT rather than ASSERT, since gtest's fatal assertions need a function returning
        // void. A camera that is not ready fails the test but the body still runs on.
        EXPECT_TRUE(sim->Ready());
        return sim;
    }

    // Invokes one member late bound and hands the result to the caller, who has to clear it;
    // Number, Text and MacBytes do so by wrapping it in com::Variant. A failed call is reported
    // with its DISPID.
    VARIANT Call(DISPID id, std::vector<VARIANT> args = {}) {
        VARIANT r;
        VariantInit(&r);
        EXPECT_EQ(com::InvokeMember(disp_, id, DISPATCH_METHOD, std::move(args), &r), S_OK) << id;
        return r;
    }
    // Booleans come back as their raw VARIANT_BOOL, so a successful Search reads as -1 and a
    // failed one as 0, while Set and Reset are compared with 1.
    LONG Number(DISPID id, std::vector<VARIANT> args = {}) {
        com::Variant v(Call(id, std::move(args)));
        if (v->vt == VT_BOOL) return v->boolVal;
        EXPECT_EQ(v->vt, VT_I4);
        return v->lVal;
    }
    LONG Number(DISPID id, LONG index) { return Number(id, {com::VariantI4(index)}); }
    std::string Text(DISPID id, LONG index) {
        com::Variant v(Call(id, {com::VariantI4(index)}));
        EXPECT_EQ(v->vt, VT_BSTR);
        // "?" marks a result of the wrong type. It keeps such a result apart from the empty text
        // that an index out of range gives.
        return v->vt == VT_BSTR ? com::BstrToAnsi(v->bstrVal) : "?";
    }
    // An empty vector means the result was no byte array; an index out of range gives six zero
    // bytes instead, so the two cases stay distinct. The bytes are copied out before v goes out of
    // scope.
    std::vector<BYTE> MacBytes(LONG index) {
        com::Variant v(Call(kGetMacByteArray, {com::VariantI4(index)}));
        if (v->vt != (VT_ARRAY | VT_UI1) || v->parray == nullptr) return {};
        const auto* b = static_cast<const BYTE*>(v->parray->pvData);
        return {b, b + v->parray->rgsabound[0].cElements};
    }
    LONG Search() { return Number(kSearch); }
    // Mask, gateway and the first two DNS servers are the values Camera() starts its devices with;
    // only the settings that the tests vary are parameters.
    LONG Set(const char* mac, const char* ip, const char* dns3, LONG port, LONG protocol) {
        return Number(kSet,
                      {com::VariantBstr(mac), com::VariantBstr(ip), com::VariantBstr("255.255.0.0"),
                       com::VariantBstr("10.61.0.254"), com::VariantBstr("10.61.0.53"),
                       com::VariantBstr("10.61.0.54"), com::VariantBstr(dns3), com::VariantI4(port),
                       com::VariantI4(protocol)});
    }
    // Index of each listed MAC.
    std::map<std::string, LONG> ByMac() {
        std::map<std::string, LONG> m;
        const LONG n = Number(kGetCounts);
        // A MAC listed twice would leave one key holding the later index. Comparing the size of
        // the map with GetCounts therefore shows duplicates.
        for (LONG i = 0; i < n; ++i) m[Text(kGetMacString, i)] = i;
        return m;
    }
    // Every field of record i as text, for comparing records.
    std::string Fields(LONG i) {
        std::string s;
        for (DISPID id : {kGetMacString, kGetIPString, kGetGatewayString, kGetSubnetString,
                          kGetDNS1, kGetDNS2, kGetDNS3})
            s += Text(id, i) + " ";
        return s + std::to_string(Number(kGetPort, i)) + " " +
               std::to_string(Number(kGetProtocol, i));
    }
    static bool HasLine(const lantest::DeviceProcess& sim, const std::string& prefix) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test
        // and not a search within the line.
        for (const auto& l : sim.Lines())
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }

    std::optional<lantest::Lan> lan_;
    IDispatch* disp_ = nullptr;
    std::vector<int> holds_;
    std::vector<ui::MessageBoxCall> boxes_;
    std::function<void()> onBox_;
};

TEST_F(LocatorLanTest, ThreeCamerasListedOnceEachWithTheirSettings) {
    Sim a = Camera(1, kMacA, {"tagged"}, 8080);
    Sim b = Camera(2, kMacB, {"short"}, 80);
    Sim c = Camera(3, kMacC, {"tagged", "short"}, 81);

    EXPECT_EQ(Number(kReset), 1);
    EXPECT_EQ(Search(), VARIANT_TRUE);
    // One entry: a search that succeeds holds once, for 500 ms.
    EXPECT_EQ(holds_, std::vector<int>{500});
    auto idx = ByMac();
    ASSERT_EQ(Number(kGetCounts), 3);
    ASSERT_EQ(idx.size(), 3u);
    ASSERT_TRUE(idx.count(kMacA) && idx.count(kMacB) && idx.count(kMacC));

    // Replies may arrive in any order, so records are looked up by MAC and not by the order in
    // which the cameras started.
    const LONG ia = idx[kMacA], ib = idx[kMacB], ic = idx[kMacC];
    EXPECT_EQ(Number(kGetProtocol, ia), 1);
    EXPECT_EQ(Text(kGetIPString, ia), lan_->DeviceIp(1));
    EXPECT_EQ(Text(kGetSubnetString, ia), "255.255.0.0");
    EXPECT_EQ(Text(kGetGatewayString, ia), "10.61.0.254");
    EXPECT_EQ(Text(kGetDNS1, ia), "10.61.0.53");
    EXPECT_EQ(Text(kGetDNS2, ia), "10.61.0.54");
    EXPECT_EQ(Text(kGetDNS3, ia), "10.61.0.55");
    EXPECT_EQ(Number(kGetPort, ia), 8080);
    const LONG rawIp = Number(kGetIPVal, ia);
    EXPECT_EQ(static_cast<std::uint32_t>(rawIp), inet_addr(lan_->DeviceIp(1).c_str()));
    EXPECT_EQ(static_cast<std::uint32_t>(Number(kGetDNS3Val, ia)), inet_addr("10.61.0.55"));
    EXPECT_EQ(MacBytes(ia), (std::vector<BYTE>{0x00, 0x1a, 0x2b, 0x00, 0x00, 0x01}));

    EXPECT_EQ(Number(kGetProtocol, ib), 2);
    EXPECT_EQ(Text(kGetIPString, ib), lan_->DeviceIp(2));
    EXPECT_EQ(Text(kGetSubnetString, ib), "255.255.0.0");
    EXPECT_EQ(Text(kGetGatewayString, ib), "10.61.0.254");
    EXPECT_EQ(Text(kGetDNS1, ib), "10.61.0.53");
    EXPECT_EQ(Text(kGetDNS2, ib), "10.61.0.54");
    EXPECT_EQ(Text(kGetDNS3, ib), "0.0.0.0");  // the short reply carries no third DNS
    EXPECT_EQ(Number(kGetPort, ib), 80);

    // Camera C answered both ways: one record, of the protocol that answered first.
    const LONG pc = Number(kGetProtocol, ic);
    EXPECT_TRUE(pc == 1 || pc == 2);
    // The third DNS server shows which reply made the record: tagged carries it, short leaves
    // 0.0.0.0. A record mixed from both replies would fail here.
    EXPECT_EQ(Text(kGetDNS3, ic), pc == 1 ? "10.61.0.55" : "0.0.0.0");
    EXPECT_EQ(Text(kGetIPString, ic), lan_->DeviceIp(3));
    EXPECT_EQ(Number(kGetPort, ic), 81);

    // Out of range: empty text, 0 and six zero bytes.
    EXPECT_EQ(Text(kGetMacString, -1), "");
    // With three records the valid indexes are 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(Text(kGetMacString, 3), "");
    EXPECT_EQ(Number(kGetPort, -1), 0);
    EXPECT_EQ(MacBytes(3), std::vector<BYTE>(6, 0));

    // Camera A moves; a second search without Reset appends and de-duplicates, keeping the
    // records of the first search (A's old address among them).
    std::vector<std::string> before;
    for (LONG i = 0; i < 3; ++i) before.push_back(Fields(i));
    EXPECT_EQ(Set(kMacA, "10.61.9.9", "10.61.0.55", 8080, 1), 1);
    EXPECT_TRUE(a->WaitForLine("applied tagged 00-1a-2b-00-00-01 10.61.9.9 "));
    EXPECT_EQ(Search(), VARIANT_TRUE);
    ASSERT_EQ(Number(kGetCounts), 3);
    for (LONG i = 0; i < 3; ++i) EXPECT_EQ(Fields(i), before[static_cast<std::size_t>(i)]);
}

// No camera on the network: the search completes (the finishing hold included) with an empty
// list.
TEST_F(LocatorLanTest, SearchOnANetworkWithoutCamerasCompletesEmpty) {
    EXPECT_EQ(Number(kReset), 1);
    EXPECT_EQ(Search(), VARIANT_TRUE);
    EXPECT_EQ(Number(kGetCounts), 0);
    EXPECT_EQ(holds_, std::vector<int>{500});
    EXPECT_EQ(Text(kGetMacString, 0), "");
}

TEST_F(LocatorLanTest, SetsAreConfirmedOnlyByTheSameSettings) {
    Sim a = Camera(1, kMacA, {"tagged"}, 8080);
    Sim b = Camera(2, kMacB, {"short"}, 80);

    EXPECT_EQ(Set(kMacA, "10.61.7.1", "10.61.0.55", 8081, 1), 1);
    EXPECT_TRUE(a->WaitForLine("applied tagged 00-1a-2b-00-00-01 10.61.7.1 "));
    EXPECT_EQ(Set(kMacB, "10.61.7.2", "0.0.0.0", 8082, 2), 1);
    EXPECT_TRUE(b->WaitForLine("applied short 00-1a-2b-00-00-02 10.61.7.2 "));
    EXPECT_EQ(holds_, (std::vector<int>{500, 500}));

    // The camera takes a short set with a third DNS server, but its reply cannot match.
    EXPECT_EQ(Set(kMacB, "10.61.7.3", "1.2.3.4", 8083, 2), 0);
    EXPECT_TRUE(b->WaitForLine("applied short 00-1a-2b-00-00-02 10.61.7.3 "));
    EXPECT_EQ(holds_.size(), 2u);

    // A set upper-case MAC text reads the same as the control's own lower-case one.
    EXPECT_EQ(Set("00-1A-2B-00-00-01", "10.61.7.4", "10.61.0.55", 80, 1), 1);
    EXPECT_TRUE(a->WaitForLine("applied tagged 00-1a-2b-00-00-01 10.61.7.4 "));
    EXPECT_EQ(Number(kGetCounts), 0);  // sets do not touch the list
}

TEST_F(LocatorLanTest, RefusalGivesZeroAtOnceAndProtocolThreeSendsNothing) {
    Sim a = Camera(1, kMacA, {"tagged"}, 8080, {"refuse=LOCKED"});
    Sim b = Camera(2, kMacB, {"short"}, 80);
    EXPECT_EQ(Set(kMacA, "10.61.7.1", "10.61.0.55", 8081, 1), 0);
    EXPECT_TRUE(a->WaitForLine("refused tagged 00-1a-2b-00-00-01"));
    // A refusal ends the Set without the 500 ms hold that a confirmed one makes.
    EXPECT_TRUE(holds_.empty());

    EXPECT_EQ(Set(kMacA, "10.61.7.1", "10.61.0.55", 8081, 3), 0);
    EXPECT_EQ(Set(kMacB, "10.61.7.1", "0.0.0.0", 8081, 3), 0);
    EXPECT_TRUE(holds_.empty());
    // Both cameras are stopped before their lines are examined, so nothing printed later can
    // change the count or the absence checked below.
    a->Stop();
    b->Stop();
    int setsA = 0;
    // Adds 1 for each line that starts with "set tagged". The refused Set gives one; had the
    // protocol 3 call to camera A been sent as tagged, the sum would be 2.
    for (const auto& l : a->Lines()) setsA += l.rfind("set tagged", 0) == 0;
    EXPECT_EQ(setsA, 1);  // only the refused one
    EXPECT_FALSE(HasLine(*b, "set short"));
}

// A short reply under 70 bytes is a failure report: the search ends unsuccessful and keeps what
// it had heard (camera A, whose reply came before the late, broken one).
TEST_F(LocatorLanTest, FailureReportEndsSearchAndKeepsDevicesHeard) {
    Sim a = Camera(1, kMacA, {"tagged"}, 8080);
    // The reply is cut to 60 bytes, under the limit of 70, and delayed so that cameras A and C are
    // heard first. Without the delay the search could end before they are listed.
    Sim b = Camera(2, kMacB, {"short"}, 80, {"short-len=60", "delay=600"});
    Sim c = Camera(3, kMacC, {"tagged"}, 81);
    EXPECT_EQ(Search(), VARIANT_FALSE);
    EXPECT_TRUE(holds_.empty());
    auto idx = ByMac();
    // Camera B is not listed, since its only reply was the broken one. The count and the two MACs
    // together rule out a third record.
    EXPECT_EQ(Number(kGetCounts), 2);
    EXPECT_TRUE(idx.count(kMacA) && idx.count(kMacC));
    EXPECT_TRUE(b->WaitForLine("query short"));
}

// Port 4022 held by another socket: the message box, then the window waits for Stop; nothing
// is sent and Search gives VARIANT_FALSE.
TEST_F(LocatorLanTest, HeldShortPortShowsMessageAndWaitsForStop) {
    Sim a = Camera(1, kMacA, {"tagged"}, 8080);
    net::AsyncSocket holder;
    ASSERT_TRUE(holder.Create());
    // holder keeps the port until the end of the test, so the control cannot bind it during
    // Search.
    ASSERT_TRUE(holder.Bind(4022));
    bool clicked = false;
    onBox_ = [&] {
        // The click is queued, not made at once: the window starts to wait for Stop only after the
        // message box has returned. Search blocks during that wait, so without the queued click it
        // would not come back.
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->isVisible() && w->windowTitle() == "Network Communication") modal = w;
            }
            // A fatal failure here leaves only the timer's function, not the test.
            ASSERT_NE(modal, nullptr);
            for (QPushButton* button : modal->findChildren<QPushButton*>()) {
                if (button->text() == "Stop") {
                    clicked = true;
                    button->click();
                }
            }
        });
    };
    // By the time Search returns, the box has been answered and Stop pressed; the checks below
    // look at what was recorded on the way.
    EXPECT_EQ(Search(), VARIANT_FALSE);
    EXPECT_TRUE(clicked);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].flags, static_cast<unsigned>(ui::MB_ICONSTOP));
    EXPECT_FALSE(boxes_[0].text.empty());
    EXPECT_EQ(Number(kGetCounts), 0);
    a->Stop();
    // Camera A speaks only tagged, whose port was free. That it saw no query shows that one held
    // port stops both protocols.
    EXPECT_FALSE(HasLine(*a, "query tagged"));
}

// A flood of random datagrams from the LAN to both ports during a search: those that are no
// reply are dropped, empty and oversize ones included, and the search completes with every
// camera listed once.
TEST_F(LocatorLanTest, RandomDatagramStreamDuringSearch) {
    Sim a = Camera(1, kMacA, {"tagged"}, 8080);
    Sim b = Camera(2, kMacB, {"short"}, 80);
    for (const bool withOversize : {false, true}) {
        SCOPED_TRACE(withOversize ? "0 to 1500 bytes" : "1 to 1024 bytes");
        // Without Reset the second round would de-duplicate against the records of the first, and
        // a count of 2 would prove nothing about its own search.
        EXPECT_EQ(Number(kReset), 1);
        // The stream comes from device 3's namespace over the LAN.
        lantest::Flood flood(lan_->DeviceNs(3), lan_->pcIp,
                             {.ports = {58798, 4022},
                              .minLength = withOversize ? 0u : 1u,
                              .maxLength = withOversize ? 1500u : 1024u,
                              .seed = withOversize ? 2u : 1u});
        // The result is kept and checked only after the flood has stopped, so the stream spans the
        // whole search.
        const LONG ok = Search();
        flood.Stop();
        // These checks guard against an idle pass: a flood that did not enter its namespace, or
        // sent too little, would leave the search undisturbed and the results meaningless.
        ASSERT_TRUE(flood.Entered());
        EXPECT_GT(flood.Sent(), 1000);
        if (withOversize) {
            EXPECT_GT(flood.EmptyOrOversize(), 100);
        }
        EXPECT_EQ(ok, VARIANT_TRUE);
        EXPECT_EQ(Number(kGetCounts), 2);
        auto idx = ByMac();
        EXPECT_EQ(idx.size(), 2u);
        EXPECT_TRUE(idx.count(kMacA) && idx.count(kMacB));
    }
}

// ---- regsvr and comhost as processes ----------------------------------------------------

std::string RunCommand(const std::string& command) {
    // Collects standard output only and drops the exit status, so callers judge a command by its
    // text. If the command cannot be started the result is empty. The shell runs it, which is what
    // makes redirections work.
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
    return out;
}

TEST_F(LocatorLanTest, ComhostSearchFindsCamerasAndRegsvrRemovesItsKeys) {
    Sim a = Camera(1, kMacA, {"tagged"}, 8080);
    Sim c = Camera(3, kMacC, {"tagged", "short"}, 81);
    EXPECT_NE(RunCommand(std::string(VANTREL_REGSVR) + " " + VANTREL_LOCATOR_LIB).find("succeeded"),
              std::string::npos);
    const std::string out =
        RunCommand(std::string(VANTREL_COMHOST) + " " + kProgId +
                   " Reset -- Search -- GetCounts -- GetMacString 0 -- GetMacString 1 2>/dev/null");
    // The host prints one result per line: 1 for Reset, -1 (VARIANT_TRUE) for Search, 2 for
    // GetCounts. The text is cut at the first "00-", where the MACs begin, because their order
    // depends on which camera answered first.
    EXPECT_EQ(out.substr(0, out.find("00-")), "1\n-1\n2\n") << out;
    EXPECT_NE(out.find(kMacA), std::string::npos) << out;
    EXPECT_NE(out.find(kMacC), std::string::npos) << out;

    com::RegKey before;
    // Each RegKey holds the registry as it was when read, so the state after removal needs a
    // second read. Later tests do not miss the keys, as SetUp registers the library again.
    ASSERT_EQ(com::ReadRegistry(&before), S_OK);
    EXPECT_NE(before.Find("CLSID\\" LOCATOR_CLSID_TEXT "\\InprocServer32"), nullptr);
    EXPECT_NE(before.Find(std::string(kProgId) + "\\CurVer"), nullptr);
    RunCommand(std::string(VANTREL_REGSVR) + " -u " + VANTREL_LOCATOR_LIB);
    com::RegKey after;
    ASSERT_EQ(com::ReadRegistry(&after), S_OK);
    EXPECT_EQ(after.Find("CLSID\\" LOCATOR_CLSID_TEXT), nullptr);
    EXPECT_EQ(after.Find(kProgId), nullptr);
    EXPECT_EQ(after.Find(std::string(kProgId) + ".1"), nullptr);
    EXPECT_EQ(after.Find("TypeLib\\" LOCATOR_LIBID_TEXT), nullptr);
    EXPECT_EQ(after.Find("Interface\\" LOCATOR_IID_TEXT), nullptr);
    // The shared CLSID parent key must survive; only the control's own entries below it go.
    EXPECT_NE(after.Find("CLSID"), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform plugin on construction. A value already
    // set is kept, so the tests can also run on a real display.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A registry of this run's own.
    char dir[] = "/tmp/locator-lan-XXXXXX";
    // Set in the environment rather than in the program, so that the regsvr and comhost processes
    // started by RunCommand inherit the same registry.
    if (::mkdtemp(dir) != nullptr) setenv("XDG_CONFIG_HOME", dir, 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    RunCommand(std::string("rm -rf ") + dir);
    return rc;
}
