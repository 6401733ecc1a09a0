// The camera video test's handlers on a stand-in viewer that records every member reached by
// name, with its kind, value type and value; and GetVideoType's rules.
#include <gtest/gtest.h>

#include <QLineEdit>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/unit/tool/fixture.h"
#include "tool/Module_MAC.h"

namespace tooltest {
namespace {

// The cases fix two rules. A second group other than 37 gives MPEG4, even when it is cut short or
// absent. With 37, the first digit of the last group decides: 2, 8, a and F give MJPEG, 9 and b
// give MPEG4, and G, which is no hexadecimal digit, or a missing digit gives an empty type.
TEST(GetVideoType, Rules) {
    const std::pair<const char*, const char*> cases[] = {
        {"02-37-58-00-00-21", "MJPEG"}, {"02-37-58-00-00-91", "MPEG4"},
        {"02-37-58-00-00-b1", "MPEG4"}, {"02-37-58-00-00-a1", "MJPEG"},
        {"02-37-58-00-00-81", "MJPEG"}, {"02-37-58-00-00-F1", "MJPEG"},
        {"02-37-58-00-00-G1", ""},      {"02-37-58-00-00-", ""},
        {"02-37", ""},                  {"02-38-58-00-00-21", "MPEG4"},
        {"02-3a-58-00-00-21", "MPEG4"}, {"02-+7-58-00-00-21", "MPEG4"},
        {"02-3", "MPEG4"},              {"", "MPEG4"},
    };
    for (const auto& [mac, type] : cases) EXPECT_EQ(tool::GetVideoType(mac), type) << mac;
}

// Records by-name puts and calls; `failOn` makes that member fail.
class FakeViewer : public FakeControl {
  public:
    // One recorded action. The defaulted comparison lets a test compare whole vectors, so a
    // missing, extra, reordered or differently typed step fails.
    struct Step {
        std::string what;  // "put NAME" or "call NAME"
        VARTYPE vt;        // of the value (puts) or VT_EMPTY
        std::string value;
        bool operator==(const Step&) const = default;
    };
    // Grows with each accepted put or call until a test clears it, because one viewer serves the
    // whole test.
    std::vector<Step> steps;
    std::string failOn;

    // No name is refused here: a new one gets 100 plus the number of names already known, so the
    // first is 100 and the second 101, and a repeated one keeps its id. Typing errors in member
    // names therefore show up in the recorded steps, not as lookup failures.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* id) override {
        const std::string name = WideToAnsi(names[0]);
        auto it = ids_.find(name);
        if (it == ids_.end()) it = ids_.emplace(name, static_cast<DISPID>(ids_.size() + 100)).first;
        *id = it->second;
        return S_OK;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO*, UINT*) override {
        std::string name;
        // The map is keyed by name, so the way back from an id to its name is a search through the
        // entries.
        for (const auto& [n, i] : ids_)
            if (i == id) name = n;
        // The refusal comes before any recording, so the last entry in steps is the last member
        // that succeeded.
        if (name == failOn) return DISP_E_TYPEMISMATCH;
        if (flags & DISPATCH_PROPERTYPUT) {
            VARIANT text;
            VariantInit(&text);
            // Converts into a separate variant, so the type recorded below is the one the caller
            // sent and not VT_BSTR. A true VT_BOOL becomes the text -1, which is what B() expects.
            VariantChangeType(&text, &params->rgvarg[0], 0, VT_BSTR);
            steps.push_back({"put " + name, params->rgvarg[0].vt, BstrToAnsi(text.bstrVal)});
            // Frees the converted string; the step already holds its own std::string.
            VariantClear(&text);
            return S_OK;
        }
        std::string args;
        // Automation passes arguments last to first, so the loop walks backwards to restore the
        // order of the call: 1 then 82 in rgvarg is recorded as "82,1". Testing before the
        // decrement ends the loop at zero although the index is unsigned.
        for (UINT i = params->cArgs; i-- > 0;) {
            // Arguments must arrive as 16-bit integers; another type fails the call and leaves no
            // step.
            if (params->rgvarg[i].vt != VT_I2) return DISP_E_TYPEMISMATCH;
            args += (args.empty() ? "" : ",") + std::to_string(params->rgvarg[i].iVal);
        }
        steps.push_back({"call " + name, VT_EMPTY, args});
        // The caller may pass no result when it does not want one; otherwise each method answers
        // True.
        if (result != nullptr) {
            VariantClear(result);
            result->vt = VT_BOOL;
            result->boolVal = VARIANT_TRUE;
        }
        return S_OK;
    }

  private:
    // Entries are not removed, so an id handed out once stays valid for the life of the viewer.
    std::map<std::string, DISPID> ids_;
};

using Step = FakeViewer::Step;
// gtest finds this through the namespace of Step and uses it to show readable steps when a
// comparison fails.
void PrintTo(const Step& s, std::ostream* os) {
    *os << s.what << " vt" << s.vt << " '" << s.value << "'";
}
// T, S, B and C build expected steps for a string put, a 16-bit integer put, a Boolean put and a
// method call. The value type is part of the comparison, so S("CamID", 1) does not match the text
// "1" put as a string.
Step T(const char* n, const std::string& v) {
    return {std::string("put ") + n, VT_BSTR, v};
}
Step S(const char* n, int v) {
    return {std::string("put ") + n, VT_I2, std::to_string(v)};
}
Step B(const char* n, bool v) {
    return {std::string("put ") + n, VT_BOOL, v ? "-1" : "0"};
}
Step C(const char* n, const std::string& args = "") {
    return {std::string("call ") + n, VT_EMPTY, args};
}

// Steps that follow the type-dependent head in both the MJPEG and the MPEG4 case. The comparison
// is ordered, so the settings must precede Disconnect and Connect, and MovePreviewWnd must come
// last.
std::vector<Step> TestTail() {
    return {S("SocketType", 1),
            S("VidContent", 0),
            S("AudContent", 1),
            B("DispKeepAspectRatio", false),
            T("VfwFilenamePrefix", "Rec"),
            B("VfwAppendExisting", false),
            B("VfwOutputLogFile", true),
            B("VfwSnapToTimeStamp", false),
            S("VfwTotalMB", 13312),
            S("VfwSingleMB", 1024),
            T("VfwSavePath", "C:\\Test1\\"),
            B("VfwRecycleOldSpace", false),
            B("EffOptDispOnIdle", false),
            S("DispEnableDecode", 3),
            S("DispDecFrmSel", 0),
            C("GenericValueSet", "82,1"),
            C("Disconnect"),
            C("Connect"),
            C("MovePreviewWnd", "0,0,300,225")};
}

// The full sequence of the check action, which differs from the test action in more than the
// login: the port precedes the user, Visible is not put, and the recording limits are 1024 and 120
// instead of 13312 and 1024. The address and port match what Test() puts in the grid by default.
std::vector<Step> CheckSteps(const std::string& user, const std::string& password) {
    return {T("IP", "10.0.0.7"),
            T("Port", "8080"),
            T("User", user),
            T("Pass", password),
            S("CamID", 1),
            S("ImageSizeIdx", 1),
            S("UpdateFreqIdx", 0),
            S("NetProtocol", 1),
            S("ScriptID", 1),
            T("VfwFilenamePrefix", "RecFile"),
            B("VfwAppendExisting", false),
            B("VfwOutputLogFile", true),
            S("VfwTotalMB", 1024),
            S("VfwSingleMB", 120),
            S("VfwFrameRate", 30),
            T("VfwSavePath", "c:\\Test1\\"),
            B("VfwRecycleOldSpace", true),
            B("EffOptDispOnIdle", false),
            S("DispEnableDecode", 3),
            C("Disconnect"),
            C("Connect"),
            C("MovePreviewWnd", "0,0,300,225")};
}

class VideoTestHandlers : public ToolFixture {
  protected:
    // The order matters: the settings file and the control factory must be in place before
    // LoadForm, since the option boxes take their first values from the file.
    void SetUp() override {
        ToolFixture::SetUp();
        const std::string config = folder + "/config";
        std::filesystem::create_directories(config + "/vantrel");
        // Points the configuration lookup at the test's own folder, so settings of the user who
        // runs the tests have no influence.
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the form reads it. The two sections hold different logins so that a
        // test can tell which one was used.
        std::ofstream(config + "/vantrel/settings.ini")
            << "[camera_check]\nuser=chk\npassword=chk-pw\n"
            << "[camera_test]\nuser=tester\npassword=test-pw\n";
        tool::HostedControl::SetFactory(
            [this](const tool::HostedControlData& data, const CLSID&, IDispatch** out) {
                const std::string name = data.name;
                // Fails before the reference is taken and before the output is written, so a
                // refused creation leaves no count behind.
                if (name == failCreate) return REGDB_E_CLASSNOTREG;
                // Names other than SDC and Davrix get the viewer. The casts give the branches one
                // common pointer type.
                FakeControl* c = name == "SDC"      ? static_cast<FakeControl*>(&sdc)
                                 : name == "Davrix" ? static_cast<FakeControl*>(&davrix)
                                                    : static_cast<FakeControl*>(&viewer);
                if (name == "VideoViewer") ++viewersMade;
                // The caller receives a reference of its own, as COM requires;
                // UnloadReleasesTheViewer relies on this count.
                c->AddRef();
                *out = c;
                return S_OK;
            });
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use form
        // without checking it.
        ASSERT_TRUE(LoadForm());
    }

    // A camera row click as the user makes it, then "Test".
    void Test(const std::string& mac, const std::string& httpPort = "8080") {
        // The search finds exactly one camera, which lands in row 1. Its port is written after the
        // search and before the row click.
        sdc.cameras = {{mac, "10.0.0.7", 0, "255.0.0.0", "", "", "", ""}};
        form->cmd_search_Click();
        form->Grid_List().SetTextMatrix(1, tool::kColPort, httpPort);
        forms::Grid& grid = form->Grid_List();
        grid.SetRow(1);
        forms::Dispatch(grid.Click);
        forms::Dispatch(form->Get<forms::CommandButton>("cmd_Test").Click);
    }

    FakeViewer viewer;
    int viewersMade = 0;
};

TEST_F(VideoTestHandlers, OptionBoxesStartFromTheSettings) {
    EXPECT_EQ(form->Get<forms::TextBox>("Text1", 0).Text(), "554");
    EXPECT_EQ(form->Get<forms::TextBox>("Text1", 1).Text(), "tester");
    EXPECT_EQ(form->Get<forms::TextBox>("Text1", 2).Text(), "test-pw");
    // The cast yields null for another widget type, and the assertion then stops the test before
    // the pointer is used.
    auto* password = dynamic_cast<QLineEdit*>(form->Get<forms::TextBox>("Text1", 2).Widget());
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // Nothing shows the test controls; the button waits for a row click.
    auto& test = form->Get<forms::CommandButton>("cmd_Test");
    EXPECT_FALSE(test.Visible());
    EXPECT_FALSE(test.Enabled());
    EXPECT_FALSE(form->Get<forms::CommandButton>("Command1").Visible());
    EXPECT_FALSE(form->Get<forms::Frame>("Frame1").Visible());
    // Loading the form makes no viewer; that waits for the first test.
    EXPECT_EQ(viewersMade, 0);
}

TEST_F(VideoTestHandlers, DefaultsWithoutSettingsFile) {
    // SetUp has already loaded a form with the settings, so it is dropped and loaded again once
    // the file is gone.
    form.reset();
    std::filesystem::remove_all(folder + "/config");
    ASSERT_TRUE(LoadForm());
    EXPECT_EQ(form->Get<forms::TextBox>("Text1", 1).Text(), "root");
    EXPECT_EQ(form->Get<forms::TextBox>("Text1", 2).Text(), "mulk");
    // The digit 3 leads to the check action, so this covers the default login there as well as in
    // the boxes.
    Test("02-37-58-00-00-31");
    EXPECT_EQ(viewer.steps, CheckSteps("root", "mulk"));
}

struct ConfigCase {
    const char* name;
    const char* mac;
    std::vector<Step> head;  // before the common tail
};

TEST_F(VideoTestHandlers, TestSetsTheViewerInOrder) {
    BoxRecorder boxes;
    // The spaces tell the two ports apart: the MPEG4 steps expect this text unchanged as " 554 ",
    // while the grid's " 8080 " must arrive trimmed as "8080" in the MJPEG steps.
    form->Get<forms::TextBox>("Text1", 0).SetText(" 554 ");
    form->Get<forms::TextBox>("Text1", 1).SetText("u1");
    form->Get<forms::TextBox>("Text1", 2).SetText("p1");
    const std::vector<Step> mjpeg = {B("Visible", true), T("IP", "10.0.0.7"), T("User", "u1"),
                                     T("Pass", "p1"),    T("Port", "8080"),   S("CamID", 1),
                                     S("ImageSizeIdx", 1), S("UpdateFreqIdx", 0),
                                     S("NetProtocol", 1),  S("ScriptID", 1)};
    const std::vector<Step> mpeg4 = {B("Visible", true), T("IP", "10.0.0.7"), T("User", "u1"),
                                     T("Pass", "p1"),    T("Port", " 554 "),  S("NetProtocol", 2),
                                     T("RTSPUrlParam", "mp2")};
    // The last two cases show that an empty type takes the MPEG4 path, so that path also serves
    // MACs whose type cannot be told.
    const std::vector<ConfigCase> cases = {
        {"MJPEG", "02-37-58-00-00-21", mjpeg},
        {"MJPEG, hexadecimal letter", "02-37-58-00-00-c1", mjpeg},
        {"MPEG4", "02-37-58-00-00-91", mpeg4},
        {"other second group", "02-38-58-00-00-21", mpeg4},
        {"type empty", "02-37-58-00-00-g1", mpeg4},
        {"short MAC", "02-37", mpeg4},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        viewer.steps.clear();
        Test(c.mac, " 8080 ");
        std::vector<Step> expected = c.head;
        for (const Step& s : TestTail()) expected.push_back(s);
        EXPECT_EQ(viewer.steps, expected);
    }
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(viewersMade, 1);  // one viewer serves every test
}

TEST_F(VideoTestHandlers, CharacterThreeRunsCheckWithTheSettingsLogin) {
    // These typed values must not reach the check, which uses the login of the camera_check
    // section.
    form->Get<forms::TextBox>("Text1", 1).SetText("u1");
    form->Get<forms::TextBox>("Text1", 2).SetText("p1");
    Test("02-37-58-00-00-31");
    EXPECT_EQ(viewer.steps, CheckSteps("chk", "chk-pw"));
    // Check itself, from its button.
    viewer.steps.clear();
    // Without a new row click the button still works on the camera chosen above, so address and
    // port are the same.
    forms::Dispatch(form->Get<forms::CommandButton>("Command1").Click);
    EXPECT_EQ(viewer.steps, CheckSteps("chk", "chk-pw"));
}

TEST_F(VideoTestHandlers, ViewerThatCannotBeMadeIsReportedAndTheProgramGoesOn) {
    BoxRecorder boxes;
    failCreate = "VideoViewer";
    Test("02-37-58-00-00-21");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find("VideoViewer"), std::string::npos) << boxes.boxes[0].text;
    EXPECT_FALSE(forms::EndRequested());
    EXPECT_TRUE(form->Loaded());
    // It is made at the next test once it can be.
    failCreate.clear();
    Test("02-37-58-00-00-21");
    // The count is still one, so the second attempt raised no further message.
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(viewer.steps.back(), C("MovePreviewWnd", "0,0,300,225"));
}

TEST_F(VideoTestHandlers, RejectedStepIsReportedAndEndsTheAction) {
    BoxRecorder boxes;
    // RTSPUrlParam is the last step of the MPEG4 head. With it refused, NetProtocol stays the last
    // entry and nothing of TestTail follows.
    viewer.failOn = "RTSPUrlParam";
    Test("02-37-58-00-00-91");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find("RTSPUrlParam"), std::string::npos);
    EXPECT_EQ(viewer.steps.back(), S("NetProtocol", 2));
    EXPECT_FALSE(forms::EndRequested());
    // The password is in no message.
    EXPECT_EQ(boxes.boxes[0].text.find("test-pw"), std::string::npos);
}

TEST_F(VideoTestHandlers, UnloadReleasesTheViewer) {
    Test("02-37-58-00-00-21");
    // Shows that the form really holds a reference, without which the zero after Unload would
    // prove nothing.
    EXPECT_GT(viewer.refs, 0);
    form->Unload();
    EXPECT_EQ(viewer.refs, 0);
}

}  // namespace
}  // namespace tooltest
