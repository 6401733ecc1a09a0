// The discovery control and its search dialog on the real engine, inside a private network
// namespace without a route: the own-brand searcher's first send fails at once, so every
// search completes during SearchStart with the error result. Records are placed in the
// search context's tables by hand where a test needs them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "discovery/DavrixCtrl.h"
#include "discovery/Search/SearchEngine.h"
#include "discovery/DavrixResources.h"
#include "discovery/SearchMode.h"
#include "discovery/SearchProgressDialog.h"
#include "tests/lan/private_network.h"

namespace {

// Set once by main before the tests run; SetUp skips the engine tests when it is false.
bool inPrivateNetwork = false;

// Takes over the string and frees it, so a BSTR may be passed here once and not used afterwards.
std::string Text(BSTR b) {
    std::string s = com::BstrToAnsi(b);
    SysFreeString(b);
    return s;
}

DeviceRecord Record(int index) {
    const unsigned i = static_cast<unsigned>(index) & 0xffffu;
    DeviceRecord r{};
    std::snprintf(r.manufacturer, sizeof r.manufacturer, "Maker%u", i);
    std::snprintf(r.model, sizeof r.model, "M%u", i);
    std::snprintf(r.deviceName, sizeof r.deviceName, "cam%u", i);
    std::snprintf(r.ipAddress, sizeof r.ipAddress, "10.0.%u.%u", (i / 256) & 0xffu, i % 256);
    std::snprintf(r.subnetMask, sizeof r.subnetMask, "255.255.0.0");
    const std::uint8_t mac[6] = {
        0x00, 0x1a, 0x2b, 0xc3, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
    std::memcpy(r.macAddress, mac, sizeof mac);
    r.httpPort = static_cast<std::uint16_t>(8000 + i);
    r.deviceType = DEVICE_TYPE_CAMERA;
    return r;
}

// Puts `count` records into a busy key: the first 200 in the UPnP table, the rest in the
// own-brand table, as a finished search would leave them.
void FillKey(SearchKey* key, int count) {
    // The key must be held by the caller. Both tables are emptied first, so earlier search results
    // do not mix with the made-up ones.
    key->ssdp.fetchSet.resultCount = 0;
    key->ownBrand.recordCount = 0;
    for (int i = 0; i < count; ++i) {
        // The split makes the getters cross from one table to the other: overall index 201 is
        // own-brand record 1.
        if (i < 200) {
            key->ssdp.fetchSet.results[key->ssdp.fetchSet.resultCount++] = Record(i);
        } else {
            key->ownBrand.records[key->ownBrand.recordCount++] = Record(i);
        }
    }
    key->deviceTotal = static_cast<std::uint16_t>(count);
}

// Records every event it receives.
class EventSink final : public IDispatch {
  public:
    struct Call {
        DISPID id;
        std::vector<LONG> args;
    };
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        // Answers the same IDispatch for the event interface's own id, because a dispatch
        // interface adds no methods of its own.
        if (!(iid == IID_IUnknown) && !(iid == IID_IDispatch) && !(iid == DIID__IDavrixCtrlEvents))
            return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    // Only counts, so that a test can check how many references the connection point holds.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }  // lives on the test's stack
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        EXPECT_EQ(flags, DISPATCH_METHOD);
        Call c{id, {}};
        // Dispatch arguments arrive in reverse order. Walking from the last one back restores the
        // order of the declaration.
        for (UINT i = params->cArgs; i > 0; --i) {
            EXPECT_EQ(params->rgvarg[i - 1].vt, VT_I4);
            c.args.push_back(params->rgvarg[i - 1].lVal);
        }
        calls.push_back(c);
        return S_OK;
    }
    ULONG refs = 0;
    std::vector<Call> calls;
};

TEST(SearchModeTest, MasksOfTheModes) {
    // Each mask bit stands for one device type: mode 1 sets all three (7), mode 3 sets two (4 + 1
    // = 5). Modes outside the table give 0, including negative ones and the largest integer.
    const struct {
        std::int32_t mode;
        DeviceTypeMask mask;
    } cases[] = {{0, 1}, {1, 7}, {2, 4}, {3, 5},  {4, 2},
                 {5, 0}, {7, 0}, {9, 0}, {-1, 0}, {INT32_MAX, 0}};
    for (const auto& c : cases) EXPECT_EQ(SearchModeMask(c.mode), c.mask) << c.mode;
}

TEST(DavrixResourcesTest, DialogTemplateStringAndVersion) {
    const ui::DialogTemplate t = SearchDialogTemplate();
    EXPECT_EQ(t.caption, "Network Communication");
    EXPECT_EQ(t.x, 0);
    EXPECT_EQ(t.y, 0);
    EXPECT_EQ(t.cx, 167);
    EXPECT_EQ(t.cy, 12);
    EXPECT_EQ(t.fontFamily, "Verdana");
    EXPECT_EQ(t.fontPointSize, 8);
    EXPECT_TRUE(t.toolWindow);
    EXPECT_TRUE(t.titleBar);
    EXPECT_FALSE(t.systemMenu);
    EXPECT_FALSE(t.modalFrame);
    EXPECT_FALSE(t.centred);
    ASSERT_EQ(t.controls.size(), 1u);
    const ui::ControlTemplate& bar = t.controls[0];
    EXPECT_EQ(bar.kind, ui::ControlTemplate::ProgressBarKind);
    EXPECT_EQ(bar.id, 203);
    EXPECT_EQ(bar.text, "Progress1");
    EXPECT_TRUE(bar.border);
    EXPECT_TRUE(bar.smooth);
    // The bar has the dialog's own size and so covers it completely.
    EXPECT_EQ(std::vector<int>({bar.x, bar.y, bar.cx, bar.cy}), std::vector<int>({0, 0, 167, 12}));

    EXPECT_EQ(LoadDavrixString(100), "Davrix");
    EXPECT_EQ(LoadDavrixString(101), "");
    const DavrixVersionInfo& v = DavrixVersion();
    EXPECT_EQ(v.fileVersion, (std::array<int, 4>{1, 0, 2, 9}));
    EXPECT_EQ(v.productVersion, (std::array<int, 4>{1, 0, 2, 9}));
    EXPECT_STREQ(v.fileDescription, "Davrix Module");
    EXPECT_STREQ(v.productName, "Davrix Module");
    EXPECT_STREQ(v.internalName, "Davrix");
    EXPECT_STREQ(v.originalFilename, "Davrix.DLL");
    // Each row of the bitmap is a text with one character per pixel, so a row of another length
    // would shift or lose pixels.
    for (const char* row : DavrixToolboxBitmap())
        EXPECT_EQ(std::strlen(row), static_cast<std::size_t>(kToolboxBitmapWidth));
}

// One state of the dialog, seen inside its modal loop.
struct Snapshot {
    int ticks;
    int pos;
    SearchKey* key;
    std::int32_t count;
    bool running;
};

Snapshot Take() {
    // The bar can be null, which the snapshot shows as position -1. Timer 0 is the dialog's tick
    // timer.
    ui::ProgressBar* bar = searchDialog.Progress();
    return {searchDialog.Ticks(), bar != nullptr ? bar->GetPos() : -1, searchDialog.searchKey,
            modalDeviceCount.load(), searchDialog.IsTimerRunning(0)};
}

// Runs `inside` once the modal loop of the next DoModal runs; it delivers the ticks itself.
void InsideModalLoop(std::function<void()> inside) {
    // A zero timer fires when an event loop runs next, and that is the dialog's own loop. This
    // must therefore be called before the blocking call. The callbacks may capture the test's
    // locals by reference, because DoModal returns before those end.
    QTimer::singleShot(0, std::move(inside));
}

class DavrixEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!inPrivateNetwork) VT_NETWORK_SKIP("needs a private network namespace (root)");
        // The count and the dialog are shared by the whole process, so each test starts by
        // clearing what the previous one left.
        modalDeviceCount = 0;
        searchDialog.searchKey = nullptr;
        ASSERT_EQ(com::CreateComObject<DavrixCtrl>(nullptr, IID_IDavrixCtrl,
                                                   reinterpret_cast<void**>(&ctrl_)),
                  S_OK);
        ASSERT_NE(ctrl_, nullptr);
        // Gives access to the object's inner state next to its interface. It holds no reference
        // and is valid as long as ctrl_ keeps the object alive.
        object_ = static_cast<DavrixCtrl*>(ctrl_);
    }
    void TearDown() override {
        // A test that released the control itself has set the pointer to null.
        if (ctrl_ != nullptr) ctrl_->Release();
        // The engine counts its users. Stopping until it no longer answers 0 gives back references
        // a failed test may have left, so the next test starts with a fresh engine.
        while (SearchEngineStop() == 0) {
        }
        searchDialog.searchKey = nullptr;
    }
    // Delivers n ticks of the dialog's timer; after each the state is recorded.
    static std::vector<Snapshot> Ticks(int n) {
        std::vector<Snapshot> seen;
        for (int i = 0; i < n; ++i) {
            // The tick is delivered by a direct call, so a search window of ten one-second ticks
            // passes without waiting.
            searchDialog.DeliverTimer(0);
            seen.push_back(Take());
        }
        return seen;
    }

    IDavrixCtrl* ctrl_ = nullptr;
    DavrixCtrl* object_ = nullptr;
};

TEST_F(DavrixEngineTest, DialogTimelineStartsTheSearchOnTheFirstTickAndEndsOnTheTenth) {
    searchDialog.SetDeviceMode(SEARCH_MODE_NVR);
    // A value no search here produces; it shows when the first tick resets the count.
    modalDeviceCount = 77;
    Snapshot opened{};
    int lo = -1, hi = -1, step = -1, interval = -1;
    Snapshot afterOtherId{};
    std::vector<Snapshot> seen;
    // No mask has this value, so a test that never saw a key fails instead of passing by chance.
    DeviceTypeMask mask = 99;
    InsideModalLoop([&] {
        opened = Take();
        searchDialog.Progress()->GetRange(lo, hi);
        step = searchDialog.Progress()->GetStep();
        interval = searchDialog.TimerInterval(0);
        searchDialog.DeliverTimer(1);  // another id: nothing happens
        afterOtherId = Take();
        seen = Ticks(10);
        // Read while the dialog is still in its loop and the key belongs to the search just
        // started.
        if (searchDialog.searchKey != nullptr) mask = searchDialog.searchKey->deviceTypeMask;
    });
    // Blocks until the tenth tick delivered above has ended the dialog.
    EXPECT_EQ(searchDialog.DoModal(), 0);

    EXPECT_EQ(opened.ticks, 0);
    EXPECT_EQ(opened.pos, 0);
    EXPECT_EQ(opened.key, nullptr);
    EXPECT_EQ(opened.count, 77);  // nothing is reset before the first tick
    EXPECT_TRUE(opened.running);
    EXPECT_EQ(interval, 1000);
    EXPECT_EQ(lo, 0);
    // With a range of 0 to 9 and a step of 1, nine ticks fill the bar.
    EXPECT_EQ(hi, 9);
    EXPECT_EQ(step, 1);
    EXPECT_EQ(afterOtherId.ticks, 0);
    EXPECT_EQ(afterOtherId.pos, 0);
    EXPECT_EQ(afterOtherId.key, nullptr);
    EXPECT_EQ(afterOtherId.count, 77);

    ASSERT_EQ(seen.size(), 10u);
    EXPECT_NE(seen[0].key, nullptr);  // the search started on the first tick
    EXPECT_EQ(seen[0].count, 0);
    EXPECT_EQ(mask, DEVICE_TYPE_NVR);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(seen[i].ticks, i + 1) << "tick " << i + 1;
        EXPECT_EQ(seen[i].pos, i + 1) << "tick " << i + 1;
        EXPECT_TRUE(seen[i].running) << "tick " << i + 1;
        EXPECT_EQ(seen[i].key, seen[0].key);
    }
    // The tenth tick ends the dialog without being counted, so ticks and position stay at 9.
    EXPECT_EQ(seen[9].ticks, 9);
    EXPECT_EQ(seen[9].pos, 9);
    EXPECT_FALSE(seen[9].running);  // the tenth tick stopped the timer and ended the dialog
    EXPECT_FALSE(searchDialog.IsRunning());
}

TEST_F(DavrixEngineTest, ModeOutsideTheTableSearchesWithoutFilter) {
    DeviceTypeMask mask = 99;
    ASSERT_EQ(ctrl_->put_SearchDeviceMode(7), S_OK);
    InsideModalLoop([&] {
        // The key appears on the first tick, so the mask can be read after it. The other nine
        // ticks close the dialog, and only then does StartSearch return.
        Ticks(1);
        if (searchDialog.searchKey != nullptr) mask = searchDialog.searchKey->deviceTypeMask;
        Ticks(9);
    });
    LONG count = -1;
    EXPECT_EQ(ctrl_->StartSearch(0, &count), S_OK);
    // A mask of 0 means no filter, so an unknown mode finds more devices and is not an error. The
    // property keeps the 7 as it was set.
    EXPECT_EQ(mask, 0u);
    LONG mode = -1;
    EXPECT_EQ(ctrl_->get_SearchDeviceMode(&mode), S_OK);
    EXPECT_EQ(mode, 7);
}

TEST_F(DavrixEngineTest, TwoStartSearchCallsEachRunAFullWindowOnTheOneKey) {
    std::vector<SearchKey*> keys;
    std::vector<int> ticksToEnd;
    for (int run = 0; run < 2; ++run) {
        modalDeviceCount = 55;
        InsideModalLoop([&] {
            int n = 0;
            // The limit of 20 ends the loop even if the dialog never closes, so a broken countdown
            // gives a wrong number instead of a hang.
            while (searchDialog.IsRunning() && n < 20) {
                if (n == 0) {
                    // Holds in the second run too: opening the dialog drops the previous search's
                    // key, and the first tick gets a new one.
                    EXPECT_EQ(searchDialog.searchKey, nullptr);
                }
                searchDialog.DeliverTimer(0);
                ++n;
                if (n == 1) keys.push_back(searchDialog.searchKey);
                // The tenth tick stops the timer. No tick may follow it, even if the modal loop
                // has not yet returned.
                if (!searchDialog.IsTimerRunning(0)) break;
            }
            ticksToEnd.push_back(n);
        });
        LONG count = -1;
        // The first argument has no influence: 0 and 12345 give the same window and count.
        EXPECT_EQ(ctrl_->StartSearch(run == 0 ? 0 : 12345, &count), S_OK);
        EXPECT_EQ(count, 0);  // reset by the new search; the failed send gives 0
    }
    EXPECT_EQ(ticksToEnd, (std::vector<int>{10, 10}));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_NE(keys[0], nullptr);
    // Both searches got the same key, so the first one had released it by the time the second
    // asked.
    EXPECT_EQ(keys[0], keys[1]);
}

TEST_F(DavrixEngineTest, ModalCompletionStoresTheCountAndReleasesTheKey) {
    SearchKey* key = AcquireSearchKey();
    ASSERT_NE(key, nullptr);
    // The completion does two things: it stores the device count and releases the key. Its own
    // result is 0 when the key was busy and -1 when it was not.
    EXPECT_EQ(CSearchProgressDialog::OnModalSearchDone(key, 5, 1, 0), 0);
    EXPECT_EQ(modalDeviceCount.load(), 5);
    EXPECT_EQ(CSearchProgressDialog::OnModalSearchDone(key, 3, 0, 0), -1);  // not busy now
    // The count is stored even when the key was not busy any more.
    EXPECT_EQ(modalDeviceCount.load(), 3);
    // Getting the same key back shows that the first completion had freed it.
    ASSERT_EQ(AcquireSearchKey(), key);
    EXPECT_EQ(CSearchProgressDialog::OnModalSearchDone(key, 9, 0, -1), 0);
    EXPECT_EQ(modalDeviceCount.load(), 0);  // an error result counts 0
}

TEST_F(DavrixEngineTest, ModalGettersReadThroughTheKeyWithinTheCount) {
    LONG out = -1;
    // The getter returns its text through a pointer, so the lambda provides the variable and hands
    // the string on to Text, which frees it.
    EXPECT_EQ(Text([&] {
                  BSTR b = nullptr;
                  ctrl_->GetIPAdd(0, &b);
                  return b;
              }()),
              "");  // before any search
    SearchKey* key = AcquireSearchKey();
    ASSERT_NE(key, nullptr);
    FillKey(key, 3);
    // Puts the key where the dialog would leave it after a search, because the Ex getters read the
    // records through this pointer.
    searchDialog.searchKey = key;
    modalDeviceCount = 2;  // the engine holds 3; the count bounds the getters

    BSTR b = nullptr;
    ctrl_->GetModelEx(1, &b);
    EXPECT_EQ(Text(b), "M1");
    ctrl_->GetManufactoryEx(0, &b);
    EXPECT_EQ(Text(b), "Maker0");
    ctrl_->GetDeviceName(1, &b);
    EXPECT_EQ(Text(b), "cam1");
    ctrl_->GetIPAdd(1, &b);
    EXPECT_EQ(Text(b), "10.0.0.1");
    ctrl_->GetNetMask(0, &b);
    EXPECT_EQ(Text(b), "255.255.0.0");
    ctrl_->GetMAC(1, &b);
    EXPECT_EQ(Text(b), "00-1a-2b-c3-00-01");
    ctrl_->GetHttpPortEx(1, &out);
    // Record 1 has port 8000 + 1.
    EXPECT_EQ(out, 8001);
    ctrl_->GetDeviceTypeEx(0, &out);
    // DEVICE_TYPE_CAMERA is 1, the type every made-up record has.
    EXPECT_EQ(out, 1);

    // Index 2 exists in the engine but lies beyond the count, 3 lies beyond both, and the negative
    // ones would reach memory before the table if the range check missed them.
    for (LONG index : {2L, 3L, -1L, -100000L}) {
        ctrl_->GetModelEx(index, &b);
        EXPECT_EQ(Text(b), "") << index;
        ctrl_->GetIPAdd(index, &b);
        EXPECT_EQ(Text(b), "") << index;
        ctrl_->GetMAC(index, &b);
        EXPECT_EQ(Text(b), "") << index;
        out = -1;
        ctrl_->GetHttpPortEx(index, &out);
        // An index out of range still writes the result: the -1 becomes 0.
        EXPECT_EQ(out, 0) << index;
    }
    // A null out pointer delivers nothing.
    EXPECT_EQ(ctrl_->GetModelEx(0, nullptr), S_OK);
    EXPECT_EQ(ctrl_->GetHttpPortEx(0, nullptr), S_OK);

    // A text filling its whole field ends at the field.
    std::memset(key->ssdp.fetchSet.results[0].model, 'x', sizeof key->ssdp.fetchSet.results[0].model);
    ctrl_->GetModelEx(0, &b);
    // The field has no terminating null any more, so the getter has to stop at the field's size by
    // itself.
    EXPECT_EQ(Text(b), std::string(sizeof key->ssdp.fetchSet.results[0].model, 'x'));
    // The test acquired the key itself and no completion will release it.
    SearchRelease(key);
}

TEST_F(DavrixEngineTest, ServiceSearchFiresReceiveDeviceOnTheTenthTickWithTheLateCount) {
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(
        ctrl_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
        S_OK);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(container->FindConnectionPoint(DIID__IDavrixCtrlEvents, &point), S_OK);
    // Both sinks live on the stack, so they must be unadvised before the test ends.
    EventSink first, second;
    DWORD c1 = 0, c2 = 0;
    ASSERT_EQ(point->Advise(&first, &c1), S_OK);
    ASSERT_EQ(point->Advise(&second, &c2), S_OK);

    LONG result = -1;
    // Returns at once. The result 1 says that the search was started; the devices are announced
    // later by the event.
    ASSERT_EQ(ctrl_->StartSearchService(&result), S_OK);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(object_->Source(), RESULT_SOURCE_SERVICE);
    // Timer 1 belongs to the control's own window and counts the service search, apart from the
    // dialog's timer 0.
    EXPECT_TRUE(object_->Window().IsTimerRunning(1));
    EXPECT_EQ(object_->Window().TimerInterval(1), 1000);

    // The search's completion comes late: 300 devices, of which the table keeps 256.
    SearchKey* key = AcquireSearchKey();
    ASSERT_NE(key, nullptr);
    FillKey(key, 300);
    EXPECT_EQ(DavrixCtrl::OnServiceSearchDone(key, 300, 0, 0), 0);
    // The count is stored as reported and not cut to the table's 256 places. The event passes this
    // same 300 on.
    EXPECT_EQ(serviceDeviceCount.load(), 300u);

    object_->Window().DeliverTimer(2);  // another id counts nothing
    // Nine ticks are counted without an event. The tenth stops the timer, fires the event and
    // leaves the counter at 9.
    for (int tick = 1; tick <= 9; ++tick) {
        object_->Window().DeliverTimer(1);
        EXPECT_EQ(object_->ServiceTicks(), tick);
    }
    EXPECT_TRUE(first.calls.empty());
    object_->Window().DeliverTimer(1);
    EXPECT_FALSE(object_->Window().IsTimerRunning(1));
    EXPECT_EQ(object_->ServiceTicks(), 9);
    for (EventSink* sink : {&first, &second}) {
        ASSERT_EQ(sink->calls.size(), 1u);
        EXPECT_EQ(sink->calls[0].id, 1);
        EXPECT_EQ(sink->calls[0].args, std::vector<LONG>{300});
        // The call of the event gave back any reference it took.
        EXPECT_EQ(sink->refs, 1u);  // held only by the connection point
    }

    BSTR b = nullptr;
    // 255 is the last place in the table. Index 256 lies within the count of 300 but has no
    // record, so the getters must check the table's size as well as the count.
    ctrl_->GetModel(255, &b);
    EXPECT_EQ(Text(b), "M255");
    ctrl_->GetModel(256, &b);
    EXPECT_EQ(Text(b), "");
    ctrl_->GetModel(-1, &b);
    EXPECT_EQ(Text(b), "");
    ctrl_->GetManufactory(0, &b);
    EXPECT_EQ(Text(b), "Maker0");
    LONG out = -1;
    ctrl_->GetHttpPort(255, &out);
    EXPECT_EQ(out, 8255);
    ctrl_->GetHttpPort(256, &out);
    EXPECT_EQ(out, 0);
    ctrl_->GetDeviceType(3, &out);
    EXPECT_EQ(out, 1);
    // The mode-following getters read the table; the Ex getters still go through the dialog's
    // key, which no modal search has set.
    ctrl_->GetIPAdd(201, &b);
    // Index 201 was the second own-brand record, so the completion put both of the key's tables
    // into one, in order.
    EXPECT_EQ(Text(b), "10.0.0.201");
    ctrl_->GetMAC(255, &b);
    EXPECT_EQ(Text(b), "00-1a-2b-c3-00-ff");
    ctrl_->GetModelEx(0, &b);
    EXPECT_EQ(Text(b), "");

    // The next modal search takes the mode-following getters back.
    InsideModalLoop([] { Ticks(10); });
    LONG count = -1;
    ctrl_->StartSearch(0, &count);
    EXPECT_EQ(object_->Source(), RESULT_SOURCE_MODAL);
    ctrl_->GetIPAdd(201, &b);
    // The modal search ended with 0 devices, so the index that had a record a moment ago is now
    // out of range.
    EXPECT_EQ(Text(b), "");

    // The connection point has to drop the sinks before they leave the stack; after that the two
    // interface pointers are given back.
    point->Unadvise(c1);
    point->Unadvise(c2);
    point->Release();
    container->Release();
}

TEST_F(DavrixEngineTest, NoFreeKeyGives100ForTheServiceAndZeroForTheModalSearch) {
    // The engine has one key, so holding it makes every search started below fail to get one.
    SearchKey* busy = AcquireSearchKey();  // a search still running
    ASSERT_NE(busy, nullptr);
    LONG result = -1;
    ASSERT_EQ(ctrl_->StartSearchService(&result), S_OK);
    // 100 stands for no free key. The timer is not started either, so no event will follow.
    EXPECT_EQ(result, 100);
    EXPECT_FALSE(object_->Window().IsTimerRunning(1));

    modalDeviceCount = 4;
    // Any value but null: finding null afterwards proves that the first tick ran and the dialog
    // had no key.
    SearchKey* seenKey = reinterpret_cast<SearchKey*>(0x1);
    InsideModalLoop([&] {
        Ticks(1);
        seenKey = searchDialog.searchKey;
        Ticks(9);
    });
    LONG count = -1;
    // Without a key the dialog still runs its full ten ticks. The call succeeds and reports 0
    // devices, which looks the same to the caller as a search that found nothing.
    ASSERT_EQ(ctrl_->StartSearch(0, &count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(seenKey, nullptr);
    BSTR b = nullptr;
    ctrl_->GetModelEx(0, &b);
    EXPECT_EQ(Text(b), "");
    SearchRelease(busy);
}

TEST_F(DavrixEngineTest, SearchDestroyReleasesOnceAndAnswersAlike) {
    // The control took a reference when it was created. The test compares with this starting value
    // and does not rely on an absolute number.
    const std::uint16_t refs = EngineRefCount();
    ASSERT_GE(refs, 1);
    for (int i = 0; i < 2; ++i) {
        LONG out = -1;
        // The answer is S_FALSE with 1 in both rounds, so a caller cannot tell whether anything
        // was released. The second call must not give back a reference that the control no longer
        // holds.
        EXPECT_EQ(ctrl_->SearchDestroy(&out), S_FALSE) << i;
        EXPECT_EQ(out, 1) << i;
        EXPECT_EQ(EngineRefCount(), refs - 1) << i;
        EXPECT_FALSE(object_->EngineHeld());
    }
    EXPECT_EQ(ctrl_->SearchDestroy(nullptr), S_FALSE);
    // A search after SearchDestroy takes a reference again; the destructor gives it back.
    LONG result = -1;
    ASSERT_EQ(ctrl_->StartSearchService(&result), S_OK);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(object_->EngineHeld());
    // The control takes one reference for itself, not one for each search, so the count is back at
    // its starting value.
    EXPECT_EQ(EngineRefCount(), refs);
    ctrl_->Release();
    // Keeps TearDown from releasing the control a second time. From here on object_ points to a
    // destroyed object and must not be used.
    ctrl_ = nullptr;
    EXPECT_EQ(EngineRefCount(), refs - 1);
}

TEST_F(DavrixEngineTest, ObjectAnswers) {
    ISupportErrorInfo* errorInfo = nullptr;
    ASSERT_EQ(ctrl_->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&errorInfo)),
              S_OK);
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IDavrixCtrl), S_OK);
    // Error information is claimed for the control's own interface and for no general one such as
    // IDispatch.
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    errorInfo->Release();

    IObjectSafety* safety = nullptr;
    ASSERT_EQ(ctrl_->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)), S_OK);
    DWORD supported = 0, enabled = 99;
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 3, 3), S_OK);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, 0u);  // the set stored nothing
    safety->Release();

    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(
        ctrl_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
        S_OK);
    IConnectionPoint* point = nullptr;
    // The second connection point, for property changes, next to the one for the control's own
    // events.
    EXPECT_EQ(container->FindConnectionPoint(IID_IPropertyNotifySink, &point), S_OK);
    if (point != nullptr) point->Release();
    container->Release();

    IProvideClassInfo2* info = nullptr;
    ASSERT_EQ(ctrl_->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&info)), S_OK);
    GUID source{};
    // A host that does not know the control asks this way which interface its events use.
    EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_EQ(source, DIID__IDavrixCtrlEvents);
    info->Release();

    IViewObject* view = nullptr;
    ASSERT_EQ(ctrl_->QueryInterface(IID_IViewObject, reinterpret_cast<void**>(&view)), S_OK);
    ui::RecordingSurface surface;
    EXPECT_EQ(view->Draw(&surface, ui::Rect{10, 20, 110, 61}), S_OK);
    ASSERT_EQ(surface.Calls().size(), 2u);
    EXPECT_EQ(surface.Calls()[0].kind, ui::RecordingSurface::Call::Rectangle);
    EXPECT_EQ(surface.Calls()[0].rect.right, 110);
    EXPECT_EQ(surface.Calls()[1].text, "ATL 3.0 : DavrixCtrl");
    // The text is anchored at the centre of the rectangle: x = (10 + 110) / 2 = 60 and y = (20 +
    // 61) / 2 = 40, rounded down.
    EXPECT_EQ(surface.Calls()[1].x, 60);
    EXPECT_EQ(surface.Calls()[1].y, 40);
    view->Release();

    // Every described member has its implementation with fitting parameters.
    EXPECT_EQ(DavrixCtrl::GetDispatchMap().Mismatches(kIDavrixCtrl), std::vector<std::string>{});

    // Late-bound, as the desktop tool calls it: put 14, then a getter by DISPID.
    IDispatch* disp = nullptr;
    ASSERT_EQ(ctrl_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
    // DISPID 14 is the search mode; the same number serves to set and to read it.
    EXPECT_EQ(com::InvokeMember(disp, 14, DISPATCH_PROPERTYPUT, {com::VariantI4(2)}, nullptr),
              S_OK);
    com::Variant mode;
    EXPECT_EQ(com::InvokeMember(disp, 14, DISPATCH_PROPERTYGET, {}, mode.get()), S_OK);
    EXPECT_EQ(mode->vt, VT_I4);
    EXPECT_EQ(mode->lVal, 2);
    com::Variant ip;
    // An index out of range does not fail through late binding either: the result is a string
    // variant, not an error.
    EXPECT_EQ(com::InvokeMember(disp, 2, DISPATCH_METHOD, {com::VariantI4(-1)}, ip.get()), S_OK);
    EXPECT_EQ(ip->vt, VT_BSTR);
    com::Variant destroyed;
    // S_FALSE is a success code and comes through the late-bound call unchanged, with the out
    // parameter as the returned value.
    EXPECT_EQ(com::InvokeMember(disp, 3, DISPATCH_METHOD, {}, destroyed.get()), S_FALSE);
    EXPECT_EQ(destroyed->lVal, 1);
    disp->Release();
}

}  // namespace

int main(int argc, char** argv) {
    // The tests open a real dialog. Without a platform chosen by the environment, Qt draws off
    // screen, so no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread exists, so that the engine's threads and sockets share the namespace.
    inPrivateNetwork = testnet::EnterPrivateNetwork(false);
    // Has to exist before a test opens the dialog. It is created after the namespace is entered
    // because Qt may start threads of its own.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
