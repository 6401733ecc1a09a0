// The control as hosts see it: its interface through Invoke, the list reads by index, the
// reactions to the exchange's reports, de-duplication, drawing, and whole searches and sets
// against cameras played by sockets of this process on the private loopback network.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "locator/ByteArrayVariant.h"
#include "locator/Resources.h"
#include "locator/TesmarSearchDeviceCtrl.h"
#include "platform/ui/wait.h"
#include "tests/unit/locator/ExchangeTestUtil.h"
#include "tests/unit/locator/LoopbackNetwork.h"

namespace {

using loctest::Camera;

// A control standing alone, held through its IDispatch.
class ControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(com::CreateComObject<TesmarSearchDeviceCtrl>(nullptr, IID_IDispatch,
                                                               reinterpret_cast<void**>(&disp)),
                  S_OK);
        ctrl = static_cast<TesmarSearchDeviceCtrl*>(static_cast<ITesmarSearchDeviceCtrl*>(disp));
        ui::SetHoldThreadHook([this](int ms) { holds.push_back(ms); });
    }
    void TearDown() override {
        ui::SetHoldThreadHook({});
        if (disp != nullptr) disp->Release();
    }

    void Add(const CServerProp& r) {
        ctrl->DeviceList().AddRecord(std::make_unique<CServerProp>(r));
    }
    VARIANT Call(DISPID id, std::vector<VARIANT> args = {}) {
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(com::InvokeMember(disp, id, DISPATCH_METHOD, std::move(args), &result), S_OK)
            << "DISPID " << id;
        return result;
    }
    std::string Text(DISPID id, LONG index) {
        com::Variant v(Call(id, {com::VariantI4(index)}));
        EXPECT_EQ(v->vt, VT_BSTR);
        return v->vt == VT_BSTR ? com::BstrToAnsi(v->bstrVal) : "?";
    }
    LONG Number(DISPID id, std::vector<VARIANT> args = {}) {
        com::Variant v(Call(id, std::move(args)));
        EXPECT_EQ(v->vt, VT_I4);
        return v->lVal;
    }
    std::vector<BYTE> MacBytes(LONG index) {
        com::Variant v(Call(17, {com::VariantI4(index)}));
        EXPECT_EQ(v->vt, VT_ARRAY | VT_UI1);
        if (v->vt != (VT_ARRAY | VT_UI1) || v->parray == nullptr) return {};
        LONG lo = -1;
        SafeArrayGetLBound(v->parray, 1, &lo);
        EXPECT_EQ(lo, 0);
        const auto* b = static_cast<const BYTE*>(v->parray->pvData);
        return {b, b + v->parray->rgsabound[0].cElements};
    }

    IDispatch* disp = nullptr;
    TesmarSearchDeviceCtrl* ctrl = nullptr;
    std::vector<int> holds;
};

TEST_F(ControlTest, DispatchMapImplementsTheTwentyMethodsInOrder) {
    EXPECT_TRUE(
        TesmarSearchDeviceCtrl::GetDispatchMap().Mismatches(kITesmarSearchDeviceCtrl).empty());
    const char* names[] = {
        "Search",     "GetCounts",        "GetMacString",  "GetIPString",     "GetIPVal",
        "GetPort",    "GetGatewayString", "GetGatewayVal", "GetSubnetString", "GetSubnetVal",
        "GetDNS1",    "GetDNS2",          "GetDNS3",       "GetDNS1Val",      "GetDNS2Val",
        "GetDNS3Val", "GetMacByteArray",  "Set",           "Reset",           "GetProtocol"};
    ASSERT_EQ(kITesmarSearchDeviceCtrl.members.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        DISPID id = 0;
        EXPECT_EQ(com::GetMemberId(disp, names[i], &id), S_OK) << names[i];
        EXPECT_EQ(id, i + 1) << names[i];
        EXPECT_EQ(
            std::string(kITesmarSearchDeviceCtrl.members[static_cast<std::size_t>(i)].helpString),
            std::string("method ") + names[i]);
    }
    EXPECT_TRUE(kITesmarSearchDeviceCtrlEvents.members.empty());
    EXPECT_STREQ(kTesmarSearchDeviceLib.name, "TESMARSEARCHDEVICELib");
    EXPECT_STREQ(kTesmarSearchDeviceLib.helpString, "TesmarSearchDevice 1.0 Type Library");
    EXPECT_EQ(kTesmarSearchDeviceCtrlClass.defaultInterface, &kITesmarSearchDeviceCtrl);
    EXPECT_EQ(kTesmarSearchDeviceCtrlClass.defaultSource, &kITesmarSearchDeviceCtrlEvents);
}

TEST_F(ControlTest, AnswersItsInterfacesAndDefaultSource) {
    const IID* iids[] = {&IID_ITesmarSearchDeviceCtrl,
                         &IID_IDispatch,
                         &IID_IViewObject,
                         &IID_ISupportErrorInfo,
                         &IID_IConnectionPointContainer,
                         &IID_IProvideClassInfo,
                         &IID_IProvideClassInfo2,
                         &IID_IUnknown};
    for (const IID* iid : iids) {
        IUnknown* p = nullptr;
        EXPECT_EQ(disp->QueryInterface(*iid, reinterpret_cast<void**>(&p)), S_OK)
            << com::GuidToString(*iid);
        if (p != nullptr) p->Release();
    }
    IUnknown* none = nullptr;
    EXPECT_EQ(disp->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&none)),
              E_NOINTERFACE);
    IProvideClassInfo2* info = nullptr;
    ASSERT_EQ(disp->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&info)), S_OK);
    GUID source{};
    EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_EQ(source, DIID__ITesmarSearchDeviceCtrlEvents);
    info->Release();
}

TEST_F(ControlTest, ReadsRecordsByIndexAndGivesEmptyValuesOutOfRange) {
    CServerProp a = Camera(0x0a, "192.168.1.10", 8080);
    a.protocol = LOCATOR_PROTOCOL_SHORT;
    a.dns3 = 0;
    Add(a);
    EXPECT_EQ(Number(2), 1);
    EXPECT_EQ(Text(3, 0), "00-1a-2b-3c-4d-0a");
    EXPECT_EQ(Text(4, 0), "192.168.1.10");
    EXPECT_EQ(Text(7, 0), "10.0.0.1");
    EXPECT_EQ(Text(9, 0), "255.255.255.0");
    EXPECT_EQ(Text(11, 0), "10.0.0.2");
    EXPECT_EQ(Text(12, 0), "10.0.0.3");
    EXPECT_EQ(Text(13, 0), "0.0.0.0");
    EXPECT_EQ(Number(6, {com::VariantI4(0)}), 8080);
    EXPECT_EQ(Number(20, {com::VariantI4(0)}), LOCATOR_PROTOCOL_SHORT);
    // The raw values hold the bytes in network order: C0 A8 01 0A in memory.
    const LONG ip = Number(5, {com::VariantI4(0)});
    const BYTE want[4] = {0xC0, 0xA8, 0x01, 0x0A};
    EXPECT_EQ(std::memcmp(&ip, want, 4), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(Number(8, {com::VariantI4(0)})), a.gateway);
    EXPECT_EQ(static_cast<std::uint32_t>(Number(10, {com::VariantI4(0)})), a.subnetMask);
    EXPECT_EQ(static_cast<std::uint32_t>(Number(14, {com::VariantI4(0)})), a.dns1);
    EXPECT_EQ(static_cast<std::uint32_t>(Number(15, {com::VariantI4(0)})), a.dns2);
    EXPECT_EQ(Number(16, {com::VariantI4(0)}), 0);
    EXPECT_EQ(MacBytes(0), (std::vector<BYTE>{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x0a}));

    for (LONG bad : {-1, 1, 1000}) {
        SCOPED_TRACE(bad);
        for (DISPID id : {3, 4, 7, 9, 11, 12, 13}) EXPECT_EQ(Text(id, bad), "") << id;
        for (DISPID id : {5, 6, 8, 10, 14, 15, 16, 20})
            EXPECT_EQ(Number(id, {com::VariantI4(bad)}), 0) << id;
        EXPECT_EQ(MacBytes(bad), std::vector<BYTE>(6, 0));
    }
}

TEST_F(ControlTest, NullOutPointersGetNothingAndResetEmptiesTheList) {
    Add(Camera(1, "10.0.0.1", 80));
    Add(Camera(2, "10.0.0.2", 80));
    EXPECT_EQ(ctrl->GetMacString(0, nullptr), S_OK);
    EXPECT_EQ(ctrl->GetPort(0, nullptr), S_OK);
    EXPECT_EQ(ctrl->GetMacByteArray(0, nullptr), S_OK);
    EXPECT_EQ(ctrl->GetCounts(nullptr), S_OK);
    EXPECT_EQ(Number(19), 1);
    EXPECT_EQ(Number(2), 0);
    EXPECT_EQ(Number(19), 1);
}

// GetMacByteArray clears what the out value held and hands over an array of its own.
TEST_F(ControlTest, MacByteArrayReplacesTheOutValue) {
    Add(Camera(0x42, "10.0.0.1", 80));
    VARIANT out = com::VariantBstr("old text");
    ASSERT_EQ(ctrl->GetMacByteArray(0, &out), S_OK);
    ASSERT_EQ(out.vt, VT_ARRAY | VT_UI1);
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(out.parray, &vt), S_OK);
    EXPECT_EQ(vt, VT_UI1);
    ctrl->DeviceList().DeleteAll();  // the copy does not point into the record
    EXPECT_EQ(static_cast<const BYTE*>(out.parray->pvData)[5], 0x42);
    VariantClear(&out);
}

TEST(ByteArrayVariantTest, WrapsTheCallersBufferWithItsElementType) {
    BYTE buf[3] = {1, 2, 3};
    CByteArrayVariant w;
    w.Wrap(buf, 3);
    VARIANT* v = w.GetVariant();
    EXPECT_EQ(v->vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(v->parray->pvData, buf);
    EXPECT_EQ(v->parray->cDims, 1);
    EXPECT_EQ(v->parray->fFeatures, FADF_HAVEVARTYPE);
    EXPECT_EQ(v->parray->cbElements, 1u);
    EXPECT_EQ(v->parray->cLocks, 0u);
    EXPECT_EQ(v->parray->rgsabound[0].cElements, 3u);
    EXPECT_EQ(v->parray->rgsabound[0].lLbound, 0);
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(v->parray, &vt), S_OK);
    EXPECT_EQ(vt, VT_UI1);
}

// First record of each MAC stays, the others keep their order.
TEST_F(ControlTest, RemoveDuplicateMacsKeepsFirstOfEachMac) {
    struct Case {
        std::vector<std::uint8_t> macs;  // last MAC byte of each record, in order
        std::vector<std::uint8_t> kept;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{1}, {1}},
        {{1, 1}, {1}},
        {{1, 2, 1, 3, 2, 2, 4}, {1, 2, 3, 4}},
        {{5, 5, 5, 5}, {5}},
        {{3, 2, 1}, {3, 2, 1}},
    };
    for (const auto& c : cases) {
        ctrl->DeviceList().DeleteAll();
        for (std::size_t i = 0; i < c.macs.size(); ++i) {
            CServerProp r = Camera(c.macs[i], "10.0.0.1", static_cast<int>(i));
            Add(r);
        }
        ctrl->RemoveDuplicateMacs();
        std::vector<std::uint8_t> got;
        std::vector<int> ports;
        for (int i = 0; i < ctrl->DeviceList().GetCount(); ++i) {
            got.push_back(ctrl->DeviceList().GetAt(i)->macAddress[5]);
            ports.push_back(ctrl->DeviceList().GetAt(i)->httpPort);
        }
        EXPECT_EQ(got, c.kept);
        // The kept record is the first one of its MAC (its port is its original index).
        for (std::size_t k = 0; k < got.size(); ++k) {
            const auto first = std::find(c.macs.begin(), c.macs.end(), got[k]) - c.macs.begin();
            EXPECT_EQ(ports[k], first);
        }
    }
}

// The reactions that need no socket: a search keeps a copy of each reported device, with its
// MAC, and a set ignores a device that is not the target's settings.
TEST_F(ControlTest, SearchKeepsACopyOfEachReportedDevice) {
    CExchangeDialog dlg(EXCHANGE_SEARCH, &ForwardExchangeNotify, ctrl, nullptr, 0);
    CServerProp device = Camera(9, "10.9.9.9", 81);
    device.protocol = LOCATOR_PROTOCOL_TAGGED;
    ExchangeNotify n;
    n.kind = EXCHANGE_SEARCH;
    n.code = EXCHANGE_CODE_DEVICE;
    n.device = &device;
    ctrl->OnExchangeNotify(&dlg, &n);
    ctrl->OnExchangeNotify(&dlg, &n);
    device.httpPort = 1;  // the report's record goes after the callback
    ASSERT_EQ(ctrl->DeviceList().GetCount(), 2);
    EXPECT_EQ(ctrl->DeviceList().GetAt(0)->httpPort, 81);
    EXPECT_EQ(ctrl->DeviceList().GetAt(0)->GetMacText(), "00-1a-2b-3c-4d-09");
    EXPECT_EQ(ctrl->DeviceList().GetAt(0)->protocol, LOCATOR_PROTOCOL_TAGGED);

    // Other kinds and codes change nothing.
    for (std::int32_t kind : {static_cast<std::int32_t>(EXCHANGE_SET), 99}) {
        n.kind = kind;
        ctrl->OnExchangeNotify(&dlg, &n);
    }
    n.kind = EXCHANGE_SEARCH;
    for (ExchangeCode code : {EXCHANGE_CODE_STOPPED, EXCHANGE_CODE_3, EXCHANGE_CODE_4}) {
        n.code = code;
        ctrl->OnExchangeNotify(&dlg, &n);
    }
    EXPECT_EQ(ctrl->DeviceList().GetCount(), 2);
    EXPECT_TRUE(holds.empty());
}

TEST_F(ControlTest, DrawsFrameAndCentredCaption) {
    ui::RecordingSurface surface;
    IViewObject* view = nullptr;
    ASSERT_EQ(disp->QueryInterface(IID_IViewObject, reinterpret_cast<void**>(&view)), S_OK);
    EXPECT_EQ(view->Draw(&surface, ui::Rect{10, 20, 110, 61}), S_OK);
    view->Release();
    ASSERT_EQ(surface.Calls().size(), 2u);
    EXPECT_EQ(surface.Calls()[0].kind, ui::RecordingSurface::Call::Rectangle);
    EXPECT_EQ(surface.Calls()[0].rect.right, 110);
    EXPECT_EQ(surface.Calls()[0].rect.bottom, 61);
    EXPECT_EQ(surface.Calls()[1].kind, ui::RecordingSurface::Call::Text);
    EXPECT_EQ(surface.Calls()[1].x, 60);
    EXPECT_EQ(surface.Calls()[1].y, 40);
    EXPECT_EQ(surface.Calls()[1].text, "ATL 3.0 : TesmarSearchDeviceCtrl");
}

TEST(LocatorResourcesTest, StringsVersionAndToolboxPicture) {
    EXPECT_EQ(LoadLocatorString(100), "TesmarSearchDevice");
    EXPECT_FALSE(LoadLocatorString(104).empty());
    EXPECT_FALSE(LoadLocatorString(110).empty());
    EXPECT_EQ(LoadLocatorString(101), "");
    const LocatorVersionInfo& v = LocatorVersion();
    EXPECT_STREQ(v.fileVersionText, "1, 0, 0, 6");
    EXPECT_STREQ(v.productVersionText, "1, 0, 0, 6");
    EXPECT_STREQ(v.fileDescription, "Orvane Vantrel");
    EXPECT_STREQ(v.internalName, "OrvaneSearchDevice");
    EXPECT_STREQ(v.originalFilename, "OrvaneSearchDevice.DLL");
    EXPECT_STREQ(v.productName, "OrvaneSearchDevice Module");
    EXPECT_TRUE(v.selfRegister);
    const LocatorToolboxBitmap& b = ToolboxBitmap();
    for (int y = 0; y < 16; ++y) {
        ASSERT_EQ(std::strlen(b.rows[static_cast<std::size_t>(y)]), 16u) << y;
        for (int x = 0; x < 16; ++x) {
            const int i = b.PixelIndex(x, y);
            EXPECT_TRUE(i >= 0 && i < 16) << x << "," << y;
        }
    }
}

// ---- whole exchanges against cameras played by this process ----------------------------

// Plays tagged cameras on 58797: answers a query for every device with each camera's reply
// and, when asked, one "IPCam" reply per short camera to port 4022; answers a set to its MAC
// with the new settings or with a refusal.
class FakeCameras : public net::AsyncSocket {
  public:
    std::vector<CServerProp> tagged;
    std::vector<CServerProp> shortOnes;
    std::string refusal;
    // Sent to 4022 after the short replies.
    std::vector<std::vector<std::uint8_t>> afterShort;
    // An empty and an oversize datagram to both ports before any reply.
    bool noise = false;
    // Before answering a set: a short reply and an invalid one to 4022.
    bool shortDuringSet = false;
    int queries = 0;
    int sets = 0;
    std::vector<std::uint8_t> lastSet;

    bool Open() { return Create() && Bind(TaggedPacket::kQueryPort) && SetBroadcast(true); }

  protected:
    void OnReceive(int error) override {
        std::uint8_t buf[1500];
        std::string from;
        unsigned port = 0;
        const int n = ReceiveFrom(buf, sizeof buf, from, port);
        if (n == static_cast<int>(TaggedPacket::kSize)) {
            const std::span<const std::uint8_t> d(buf, static_cast<std::size_t>(n));
            const std::string id =
                ReadTaggedText(d, TaggedPacket::kRequesterIdOffset, TaggedPacket::kIdFieldSize);
            if (buf[TaggedPacket::kCommandOffset] == TAGGED_CMD_QUERY) {
                ++queries;
                if (noise) {
                    for (unsigned p : {58798u, 4022u}) {
                        Reply({}, p);
                        Reply(std::vector<std::uint8_t>(1500, 0x49), p);
                    }
                }
                for (const auto& cam : tagged) Reply(loctest::TaggedReply(id, cam), 58798);
                for (const auto& cam : shortOnes)
                    Reply(loctest::ShortReplyBytes(cam, 71, "80"), 4022);
                for (const auto& d : afterShort) Reply(d, 4022);
            } else if (buf[TaggedPacket::kCommandOffset] == TAGGED_CMD_SET) {
                ++sets;
                lastSet.assign(buf, buf + n);
                CServerProp applied;
                const std::uint8_t mac[6] = {buf[84], buf[85], buf[86], buf[87], buf[88], buf[89]};
                applied.SetMacBytes(mac);
                std::memcpy(&applied.ipAddress, buf + 92, 4);
                std::memcpy(&applied.subnetMask, buf + 96, 4);
                std::memcpy(&applied.gateway, buf + 100, 4);
                std::memcpy(&applied.dns1, buf + 104, 4);
                std::memcpy(&applied.dns2, buf + 108, 4);
                std::memcpy(&applied.dns3, buf + 112, 4);
                applied.httpPort = (buf[116] << 8) | buf[117];
                if (shortDuringSet) {
                    // They wait on the short socket from now on; the confirmation follows three
                    // passes of the event loop later, once each has been read.
                    Reply(loctest::ShortReplyBytes(applied, 71, "80"), 4022);
                    Reply(loctest::ShortReplyBytes(applied, 69, "80"), 4022);
                    AfterPasses(3, [this, confirm = loctest::TaggedReply(id, applied)] {
                        Reply(confirm, 58798);
                    });
                } else if (refusal.empty())
                    Reply(loctest::TaggedReply(id, applied), 58798);
                else
                    Reply(loctest::TaggedReply(id, applied, TAGGED_CMD_REFUSAL, refusal.c_str()),
                          58798);
            }
        }
        net::AsyncSocket::OnReceive(error);
    }

  private:
    static void AfterPasses(int n, std::function<void()> fn) {
        QTimer::singleShot(0, [n, fn = std::move(fn)]() mutable {
            if (n <= 1)
                fn();
            else
                AfterPasses(n - 1, std::move(fn));
        });
    }
    void Reply(const std::vector<std::uint8_t>& bytes, unsigned port) {
        SendTo(bytes.data(), static_cast<int>(bytes.size()), "255.255.255.255", port);
    }
};

// A camera on both protocols is listed once, as the record of its first reply; the tagged
// replies come first here (the short one follows the tagged query).
TEST_F(ControlTest, SearchListsEachCameraOnceAndAppendsToEarlierResults) {
    LOCTEST_REQUIRE_LOOPBACK_NETWORK();
    FakeCameras cams;
    ASSERT_TRUE(cams.Open());
    cams.tagged = {Camera(1, "10.0.0.11", 80), Camera(2, "10.0.0.12", 8080)};
    cams.shortOnes = {Camera(2, "10.0.0.12", 80), Camera(3, "10.0.0.13", 80)};

    VARIANT_BOOL ok = 0;
    ASSERT_EQ(ctrl->Search(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(cams.queries, 1);
    EXPECT_EQ(holds, std::vector<int>{500});
    ASSERT_EQ(Number(2), 3);
    // Tagged and short replies arrive on two sockets, so camera 3 (short only) may come before
    // the tagged ones; sort the reads by MAC.
    std::map<std::string, LONG> byMac;
    for (LONG i = 0; i < 3; ++i) byMac[Text(3, i)] = i;
    ASSERT_EQ(byMac.size(), 3u);
    ASSERT_TRUE(byMac.count("00-1a-2b-3c-4d-01") && byMac.count("00-1a-2b-3c-4d-02") &&
                byMac.count("00-1a-2b-3c-4d-03"));
    const LONG one = byMac["00-1a-2b-3c-4d-01"], two = byMac["00-1a-2b-3c-4d-02"],
               three = byMac["00-1a-2b-3c-4d-03"];
    EXPECT_EQ(Number(20, {com::VariantI4(one)}), LOCATOR_PROTOCOL_TAGGED);
    EXPECT_EQ(Text(4, one), "10.0.0.11");
    EXPECT_EQ(Text(13, one), "10.0.0.4");
    EXPECT_EQ(Number(20, {com::VariantI4(three)}), LOCATOR_PROTOCOL_SHORT);
    EXPECT_EQ(Text(13, three), "0.0.0.0");
    // Camera 2 answered both ways; it is listed with the fields of the reply that came first.
    if (Number(20, {com::VariantI4(two)}) == LOCATOR_PROTOCOL_TAGGED) {
        EXPECT_EQ(Number(6, {com::VariantI4(two)}), 8080);
        EXPECT_EQ(Text(13, two), "10.0.0.4");
    } else {
        EXPECT_EQ(Number(20, {com::VariantI4(two)}), LOCATOR_PROTOCOL_SHORT);
        EXPECT_EQ(Number(6, {com::VariantI4(two)}), 80);
        EXPECT_EQ(Text(13, two), "0.0.0.0");
    }
    const std::string firstIp = Text(4, 0);

    // A second search without Reset appends and de-duplicates, keeping the earlier records.
    cams.tagged = {Camera(1, "10.0.0.99", 80), Camera(4, "10.0.0.14", 80)};
    cams.shortOnes.clear();
    ASSERT_EQ(ctrl->Search(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    ASSERT_EQ(Number(2), 4);
    EXPECT_EQ(Text(4, 0), firstIp);
    EXPECT_EQ(Text(4, one), "10.0.0.11");  // not the second search's 10.0.0.99
    EXPECT_EQ(Text(3, 3), "00-1a-2b-3c-4d-04");
}

// Empty and oversize datagrams on both ports are dropped: the search goes on to its end and
// lists the cameras that answer after them.
TEST_F(ControlTest, SearchGoesOnPastEmptyAndOversizeDatagrams) {
    LOCTEST_REQUIRE_LOOPBACK_NETWORK();
    FakeCameras cams;
    ASSERT_TRUE(cams.Open());
    cams.noise = true;
    cams.tagged = {Camera(1, "10.0.0.11", 80)};
    cams.shortOnes = {Camera(3, "10.0.0.13", 80)};
    VARIANT_BOOL ok = 0;
    ASSERT_EQ(ctrl->Search(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(holds, std::vector<int>{500});
    ASSERT_EQ(Number(2), 2);
    std::set<std::string> macs = {Text(3, 0), Text(3, 1)};
    EXPECT_EQ(macs, (std::set<std::string>{"00-1a-2b-3c-4d-01", "00-1a-2b-3c-4d-03"}));
}

// Only a search that completes removes duplicate MACs: one ended by a failure report or by Stop
// keeps every record heard.
TEST_F(ControlTest, SearchEndedByFailureOrStopKeepsDuplicateMacs) {
    LOCTEST_REQUIRE_LOOPBACK_NETWORK();
    for (const bool byStop : {false, true}) {
        SCOPED_TRACE(byStop ? "Stop" : "failure report");
        EXPECT_EQ(Number(19), 1);
        holds.clear();
        FakeCameras cams;
        ASSERT_TRUE(cams.Open());
        cams.shortOnes = {Camera(5, "10.0.0.15", 80), Camera(5, "10.0.0.16", 80)};
        if (!byStop) cams.afterShort = {loctest::ShortReplyBytes(Camera(6, "10.0.0.17", 80), 69, "80")};
        // Stop is pressed once both replies are listed.
        QTimer watch;
        bool stopped = false;
        if (byStop) {
            QObject::connect(&watch, &QTimer::timeout, [&] {
                QWidget* modal = QApplication::activeModalWidget();
                if (stopped || modal == nullptr || ctrl->DeviceList().GetCount() < 2) return;
                for (QPushButton* b : modal->findChildren<QPushButton*>()) {
                    if (b->text() == "Stop") {
                        stopped = true;
                        b->click();
                    }
                }
            });
            watch.start(20);
        }
        VARIANT_BOOL ok = -1;
        ASSERT_EQ(ctrl->Search(&ok), S_OK);
        watch.stop();
        EXPECT_EQ(ok, VARIANT_FALSE);
        EXPECT_EQ(stopped, byStop);
        EXPECT_TRUE(holds.empty());
        ASSERT_EQ(Number(2), 2);
        EXPECT_EQ(Text(3, 0), "00-1a-2b-3c-4d-05");
        EXPECT_EQ(Text(3, 1), "00-1a-2b-3c-4d-05");
        EXPECT_EQ(Text(4, 0), "10.0.0.15");
        EXPECT_EQ(Text(4, 1), "10.0.0.16");
    }
}

// An address, mask or gateway that is no dotted IPv4 text would reach the camera as
// 255.255.255.255: such a set sends nothing and gives 0.
TEST_F(ControlTest, SetWithAnAddressThatIsNoDottedTextSendsNothing) {
    LOCTEST_REQUIRE_LOOPBACK_NETWORK();
    FakeCameras cams;
    ASSERT_TRUE(cams.Open());
    struct Case {
        const char *ip, *mask, *gateway;
    };
    for (const Case& c : {Case{"192.168.7.51;x", "255.255.255.0", "192.168.7.1"},
                          Case{"", "255.255.255.0", "192.168.7.1"},
                          Case{"256.1.1.1", "255.255.255.0", "192.168.7.1"},
                          Case{"192.168.7.51", "255.255.255", "192.168.7.1"},
                          Case{"192.168.7.51", "255.255.255.0", "192.168.7.1.9"},
                          Case{"192.168.7.51", "255.255.255.0", " 192.168.7.1"}}) {
        SCOPED_TRACE(std::string(c.ip) + " / " + c.mask + " / " + c.gateway);
        com::Bstr mac("00-1A-2B-3C-4D-05"), ip(c.ip), mask(c.mask), gw(c.gateway),
            d1("8.8.8.8"), d2("8.8.4.4"), d3("1.1.1.1");
        for (LONG protocol : {LOCATOR_PROTOCOL_TAGGED, LOCATOR_PROTOCOL_SHORT}) {
            LONG result = -1;
            ASSERT_EQ(ctrl->Set(mac.get(), ip.get(), mask.get(), gw.get(), d1.get(), d2.get(),
                                d3.get(), 80, protocol, &result),
                      S_OK);
            EXPECT_EQ(result, 0);
        }
    }
    EXPECT_EQ(cams.sets, 0);
    EXPECT_TRUE(holds.empty());
}

TEST_F(ControlTest, SetConfirmedGivesOneAndRefusedGivesZero) {
    LOCTEST_REQUIRE_LOOPBACK_NETWORK();
    FakeCameras cams;
    ASSERT_TRUE(cams.Open());
    com::Bstr mac("00-1A-2B-3C-4D-05"), ip("10.0.0.50"), mask("255.255.0.0"), gw("10.0.0.1"),
        d1("8.8.8.8"), d2("8.8.4.4"), d3("1.1.1.1");
    LONG result = -1;
    ASSERT_EQ(ctrl->Set(mac.get(), ip.get(), mask.get(), gw.get(), d1.get(), d2.get(), d3.get(),
                        8081, LOCATOR_PROTOCOL_TAGGED, &result),
              S_OK);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(holds, std::vector<int>{500});
    ASSERT_EQ(cams.sets, 1);
    EXPECT_EQ(cams.lastSet[84 + 5], 0x05);
    EXPECT_EQ(cams.lastSet[116], 0x1F);
    EXPECT_EQ(cams.lastSet[117], 0x91);
    EXPECT_EQ(Number(2), 0);  // a set does not touch the list

    // Short datagrams during a tagged set reach a socket that has no sink: they are dropped,
    // even one that would be a failure, and the confirmation still gives 1.
    cams.shortDuringSet = true;
    holds.clear();
    result = -1;
    ASSERT_EQ(ctrl->Set(mac.get(), ip.get(), mask.get(), gw.get(), d1.get(), d2.get(), d3.get(),
                        8081, LOCATOR_PROTOCOL_TAGGED, &result),
              S_OK);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(holds, std::vector<int>{500});
    EXPECT_EQ(cams.sets, 2);
    cams.shortDuringSet = false;

    cams.refusal = "LOCKED";
    result = -1;
    ASSERT_EQ(ctrl->Set(mac.get(), ip.get(), mask.get(), gw.get(), d1.get(), d2.get(), d3.get(),
                        8081, LOCATOR_PROTOCOL_TAGGED, &result),
              S_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(cams.sets, 3);
    EXPECT_EQ(holds.size(), 1u);  // ended at once, without the finishing hold
}

}  // namespace
