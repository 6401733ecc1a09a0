// The main window with the real, registered controls on the test LAN: the first camera search,
// the NVR search, and the release of the discovery control when the window closes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QTableWidget>
#include <QWidget>
#include <cstdlib>
#include <filesystem>

#include "discovery/guids.h"
#include "locator/guids.h"
#include "platform/forms/testing.h"
#include "platform/ui/messagebox.h"
#include "tests/integration/tool/lan_fixture.h"
#include "tests/integration/tool/process.h"
#include "tool/HostedControl.h"
#include "tool/form_main.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

// Forwards every call to the real control and counts the calls of one member.
class CountingProxy final : public IDispatch {
  public:
    // Takes over the caller's reference to inner without adding one; it is given back by the last
    // Release or, failing that, by the destructor.
    CountingProxy(IDispatch* inner, DISPID watched) : inner_(inner), watched_(watched) {}
    virtual ~CountingProxy() {
        if (inner_ != nullptr) inner_->Release();
    }
    int calls = 0;
    HRESULT lastResult = E_FAIL;
    // Starts at 1 for the reference that the factory hands to the host with the pointer.
    long refs = 1;

    // Answers with the proxy itself and does not pass the request on. Handing out the inner
    // object's interface would let the host call past the counter.
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    // Reaching zero does not delete the proxy, so calls, lastResult and Released() can still be
    // read after the window has closed.
    ULONG Release() override {
        // The test owns the proxy; the last host reference releases the real control.
        if (--refs == 0 && inner_ != nullptr) {
            inner_->Release();
            inner_ = nullptr;
        }
        return static_cast<ULONG>(refs);
    }
    // This and the other forwarding members use inner_ without a check, so they may be called only
    // while the host still holds a reference.
    HRESULT GetTypeInfoCount(UINT* n) override { return inner_->GetTypeInfoCount(n); }
    HRESULT GetTypeInfo(UINT i, LCID l, ITypeInfo** t) override {
        return inner_->GetTypeInfo(i, l, t);
    }
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT n, LCID l, DISPID* ids) override {
        return inner_->GetIDsOfNames(iid, names, n, l, ids);
    }
    HRESULT Invoke(DISPID id, REFIID iid, LCID l, WORD f, DISPPARAMS* p, VARIANT* r, EXCEPINFO* e,
                   UINT* a) override {
        HRESULT hr = inner_->Invoke(id, iid, l, f, p, r, e, a);
        // Counted after the real call returns, whatever its result. lastResult keeps the outcome
        // of the latest watched call; until there is one it stays E_FAIL, so a call that was not
        // made cannot pass as a success.
        if (id == watched_) {
            ++calls;
            lastResult = hr;
        }
        return hr;
    }
    bool Released() const { return inner_ == nullptr; }

  private:
    IDispatch* inner_;
    DISPID watched_;
};

class ToolLanTest : public LanWindowTest {
  protected:
    ToolLanTest() : LanWindowTest("/tmp/vantrel-lan-XXXXXX") {}

    void SetUp() override {
        LanWindowTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns only from that function, so it has
        // to be checked here before the folder is used.
        if (IsSkipped() || HasFatalFailure()) return;
        // The second camera's row holds its MAC in upper case, as the edit box saved it.
        CreateDatabase(
            "INSERT INTO Data VALUES ('0A-1B-2C-3D-4E-02','Loading bay','','','','','','',"
            "'','SDC');");
    }
    void TearDown() override {
        // The factory captures local variables of the test by reference, so it must not stay
        // installed once the body has ended, early exits included.
        tool::HostedControl::SetFactory({});
        LanWindowTest::TearDown();
    }
};

// Every text of the grid, header included, fits its column with the cell margins.
void ExpectTextsWhole(forms::Grid& grid) {
    // Measures with the table's own font, so the result follows the font in use. Columns of width
    // 0 are hidden and skipped. From the column width go one pixel and a margin on both sides:
    // with a margin of 4, a column of 80 pixels leaves 80 - 1 - 8 = 71 for text.
    const QFontMetrics metrics(grid.Table()->font());
    for (int c = 0; c < grid.Cols(); ++c) {
        if (grid.ColWidth(c) == 0) continue;
        const int room = grid.Table()->columnWidth(c) - 1 - 2 * forms::Grid::kCellMargin;
        for (int r = 0; r < grid.Rows(); ++r) {
            const QString text = QString::fromStdString(grid.TextMatrix(r, c));
            EXPECT_LE(metrics.horizontalAdvance(text), room) << "row " << r << " column " << c;
        }
    }
}

// Needs no LAN and so uses no fixture. The comparison is exact, letter case included.
TEST(ToolFormData, NamesTheClassesOfTheControlLibraries) {
    EXPECT_STREQ(tool::kSdcData.clsid, LOCATOR_CLSID_TEXT);
    EXPECT_STREQ(tool::kDavrixData.clsid, DAVRIX_CLSID_TEXT);
}

TEST_F(ToolLanTest, FirstSearchNvrSearchAndClose) {
    Simulator tagged, shortProto;
    ASSERT_TRUE(tagged.Start(
        VANTREL_DEVICESIM, 1,
        {"--proto", "tagged", "--mac", "0a:1b:2c:3d:4e:01", "--ip", std::getenv("VT_LAN_DEV_IP_1"),
         "--mask", "255.255.0.0", "--gw", "10.61.0.1", "--port", "8081"}));
    ASSERT_TRUE(shortProto.Start(VANTREL_DEVICESIM, 2,
                                 {"--proto", "short", "--mac", "0a:1b:2c:3d:4e:02", "--ip",
                                  std::getenv("VT_LAN_DEV_IP_2"), "--mask", "255.255.0.0"}));

    // Filled in when the form asks the factory for the "Davrix" control. The test owns the proxy
    // and deletes it at the end.
    CountingProxy* davrix = nullptr;
    // Installed before Load, so that the form's controls are created through it. Each one is the
    // real registered control; only "Davrix" is wrapped, to count its SearchDestroy calls, and the
    // others are passed on as they are.
    tool::HostedControl::SetFactory(
        [&](const tool::HostedControlData& data, const CLSID& clsid, IDispatch** out) {
            IDispatch* real = nullptr;
            HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                          reinterpret_cast<void**>(&real));
            if (FAILED(hr)) return hr;
            if (std::string(data.name) != "Davrix") {
                *out = real;
                return hr;
            }
            davrix = new CountingProxy(real, tool::davrix::kSearchDestroy);
            *out = davrix;
            return S_OK;
        });
    std::vector<ui::MessageBoxCall> boxes;
    // Answers each box at once so that none can block, and keeps it for the check at the end that
    // there was none.
    ui::SetMessageBoxHook([&](const ui::MessageBoxCall& c) {
        boxes.push_back(c);
        return ui::IDOK;
    });

    auto form = std::make_unique<tool::form_main>(folder_);
    ASSERT_TRUE(form->Load());
    EXPECT_FALSE(form->IsVisible());  // the first search ran before the window shows
    forms::Grid& list = form->Grid_List();
    // The header row and one row for each camera.
    ASSERT_EQ(list.Rows(), 3);
    std::map<std::string, int> rowOf;
    // Rows are found by MAC, since their order is not fixed here. The cameras were started with
    // lower-case MACs and colons, the grid shows upper case and dashes: 0a:1b:2c:3d:4e:01 becomes
    // 0A-1B-2C-3D-4E-01.
    for (int r = 1; r < list.Rows(); ++r) rowOf[list.TextMatrix(r, tool::kColMac)] = r;
    ASSERT_TRUE(rowOf.count("0A-1B-2C-3D-4E-01")) << list.TextMatrix(1, 1);
    ASSERT_TRUE(rowOf.count("0A-1B-2C-3D-4E-02")) << list.TextMatrix(2, 1);
    const int r1 = rowOf["0A-1B-2C-3D-4E-01"], r2 = rowOf["0A-1B-2C-3D-4E-02"];
    EXPECT_EQ(list.TextMatrix(r1, tool::kColIp), std::getenv("VT_LAN_DEV_IP_1"));
    EXPECT_EQ(list.TextMatrix(r1, tool::kColPort), "8081");
    EXPECT_EQ(list.TextMatrix(r1, tool::kColMask), "255.255.0.0");
    // The database has no row for this MAC, so the name stays empty; the second camera gets
    // "Loading bay" from the row that SetUp inserted.
    EXPECT_EQ(list.TextMatrix(r1, tool::kColName), "");
    EXPECT_EQ(list.TextMatrix(r2, tool::kColIp), std::getenv("VT_LAN_DEV_IP_2"));
    EXPECT_EQ(list.TextMatrix(r2, tool::kColName), "Loading bay");
    for (int r = 1; r < list.Rows(); ++r) {
        EXPECT_EQ(list.TextMatrix(r, tool::kColModel), "");
        EXPECT_EQ(list.TextMatrix(r, tool::kColSearch), "");
    }

    form->Show();
    ExpectTextsWhole(list);
    fs::create_directories(VANTREL_ARTIFACTS);
    const std::string shot = std::string(VANTREL_ARTIFACTS) + "/vantrel-main-window.png";
    ASSERT_TRUE(forms::test::SaveScreenshot(*form, shot));
    // The README shows this picture.
    const std::string docs = std::string(VANTREL_SOURCE_DIR) + "/docs/vantrel-main-window.png";
    // The copy is made before the comparison, so a run that refreshes the picture compares it with
    // itself and passes.
    if (std::getenv("VANTREL_UPDATE_SCREENSHOT") != nullptr)
        fs::copy_file(shot, docs, fs::copy_options::overwrite_existing);
    EXPECT_LT(forms::test::PictureDifference(shot, docs), 0.005)
        << "docs/vantrel-main-window.png shows another window than " << shot
        << "; refresh it: VANTREL_UPDATE_SCREENSHOT=1 ctest --test-dir build -R tool_lan_test";

    // The NVR tab: the discovery control's search finds no NVR on this LAN.
    const std::vector<std::string> boxesBefore = {form->txt_camera(0).Text(),
                                                  form->txt_camera(2).Text()};
    // Taken before the NVR search, to show that it leaves the camera list and the edit boxes as
    // they were.
    const std::string listCell = list.TextMatrix(r2, tool::kColName);
    form->SSTab1().SetTab(1);
    form->cmd_search_Click();
    // Only the header row, since no NVR answered.
    EXPECT_EQ(form->Grid_NVR().Rows(), 1);
    EXPECT_EQ(form->Grid_NVR().TextMatrix(0, 1), "MAC");
    EXPECT_EQ(list.Rows(), 3);
    EXPECT_EQ(list.TextMatrix(r2, tool::kColName), listCell);
    EXPECT_EQ(form->txt_camera(0).Text(), boxesBefore[0]);
    EXPECT_EQ(form->txt_camera(2).Text(), boxesBefore[1]);

    // The close box releases the discovery control through SearchDestroy.
    ASSERT_NE(davrix, nullptr);
    form->Window()->close();
    EXPECT_FALSE(form->Loaded());
    // Exactly one call: closing must neither skip SearchDestroy nor repeat it. Released() then
    // shows that the host gave up its last reference too.
    EXPECT_EQ(davrix->calls, 1);
    EXPECT_TRUE(SUCCEEDED(davrix->lastResult));
    EXPECT_TRUE(davrix->Released());
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
    // The form is destroyed before the proxy, so nothing in it can still point at a deleted
    // object.
    form.reset();
    delete davrix;
    ui::SetMessageBoxHook({});
}

}  // namespace
}  // namespace tooltest

int main(int argc, char** argv) {
    // Only the display is chosen here; the settings folder is set for each test by
    // LanWindowTest::SetUp.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
