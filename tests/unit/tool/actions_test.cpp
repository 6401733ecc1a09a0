#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/testing.h"
#include "platform/shell/browser.h"
#include "tests/unit/tool/cgi_nvr.h"
#include "tests/unit/tool/fixture.h"
#include "tests/unit/tool/login_answer.h"
#include "tool/Module_Parameter.h"
#include "tool/formAccount.h"

namespace {

using tooltest::BoxRecorder;

// These texts are compared with the message box character for character, so a changed word or line
// break in the tool must be repeated here.
const char kNvrReadFailed[] =
    "Failed in reading data\r\nPlease check :\r\n"
    "1. Make sure you have input the correct administrator's user name and password.\r\n"
    "2. Make sure the IP address of NVR and PC are in same domain.\r\n"
    "3. If the concurrent IP address of NVR and PC are not in same domain, please change PC's IP "
    "into the domain of NVR.";
const char kNvrSetDone[] =
    "The setting is transferred and NVR is restarting ...,\r\n"
    " Please wait for around 90 seconds and then search it again !";
const char kNvrSetFailed[] =
    "Failed in writing data !\r\nPlease check :\r\n"
    "1. Make sure the IP address of NVR and PC are in same domain.\r\n"
    "2. If the concurrent IP address of NVR and PC are not in same domain, please change PC's IP "
    "into the domain of NVR.";

// The sdc fake files its handlers and recorded calls under these dispatch ids.
constexpr DISPID kSdcSearch = 1;
constexpr DISPID kSdcSet = 18;

// Builds the settings of a simulated recorder and applies the options after the defaults. A
// refused option fails the test but does not stop it. httpPort is only a setting the recorder
// reports: it listens on the port LowPortNvr picks, which is why a successful read shows 81 in the
// port box.
nvrsim::NvrConfig NvrConfig(const std::vector<std::pair<std::string, std::string>>& options) {
    nvrsim::NvrConfig config;
    config.ip = "127.0.0.1";
    config.mask = "255.255.255.0";
    config.gateway = "127.0.0.254";
    config.dns1 = "127.0.0.53";
    config.dns2 = "";
    config.httpPort = 81;
    config.user = "admin";
    config.password = "pw";
    for (const auto& [k, v] : options) {
        std::string why;
        EXPECT_TRUE(config.ApplyOption(k, v, &why)) << k << ": " << why;
    }
    return config;
}

using tooltest::LoginAnswer;

class ActionsTest : public tooltest::ToolFixture {
  protected:
    void SetUp() override {
        ToolFixture::SetUp();
        forms::SetProgramTitle("Vantrel");
        shell::SetOpenerForTests([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        // These globals outlive a test, so an address or login left by an earlier one would
        // otherwise be used here.
        g_NvrHost.clear();
        g_NvrPort = 0;
        g_NvrUser.clear();
        g_NvrPassword.clear();
        // The handler reads setResult when the call comes in, so a value assigned after SetUp
        // still takes effect.
        sdc.members[kSdcSet] = [this](const auto&, VARIANT* r) {
            return tooltest::ReturnLong(r, setResult);
        };
        // The order gives the grid rows: the first camera lands in row 1 below the header, the
        // second in row 2. The list must be in place before LoadForm, because tests click these
        // rows right after it.
        sdc.cameras = {
            {"02-37-58-00-00-21", "192.168.0.201", 80, "255.255.255.0", "192.168.0.254", "8.8.8.8",
             "8.8.4.4", "1.1.1.1"},
            {"00-11-22-aa-bb-cc", "192.168.0.202", 8080, "255.255.0.0", "192.168.0.1", "9.9.9.9",
             "", ""},
        };
    }
    void TearDown() override {
        // Both hooks can hold references that are about to die: the opener captures the fixture,
        // and a popup hook may capture locals of the test body.
        shell::SetOpenerForTests({});
        forms::SetPopupHook({});
        ToolFixture::TearDown();
    }

    // Fills the boxes from index 0 and leaves those past the end of the list alone, so nine texts
    // keep box 9 as it was.
    void SetBoxes(const std::vector<std::string>& texts) {
        for (std::size_t k = 0; k < texts.size(); ++k)
            form->txt_camera(static_cast<int>(k)).SetText(texts[k]);
    }
    // Reads the ten boxes in index order: MAC, name, address, port, mask, gateway, two DNS
    // addresses, then box 8, which holds a third DNS address for a camera or the model for an NVR,
    // and box 9 with the text of the grid's last column.
    std::vector<std::string> Boxes() const {
        std::vector<std::string> out;
        for (int k = 0; k < 10; ++k) out.push_back(form->txt_camera(k).Text());
        return out;
    }
    // Returns the row with all its columns, so a comparison also catches a write to a cell that
    // should have stayed as it was.
    std::vector<std::string> Row(forms::Grid& grid, int r) const {
        std::vector<std::string> out;
        for (int c = 0; c < grid.Cols(); ++c) out.push_back(grid.TextMatrix(r, c));
        return out;
    }
    forms::CommandButton& Test() const { return form->Get<forms::CommandButton>("cmd_Test"); }

    // One NVR row as the NVR search writes it.
    void FillNvrGrid(const std::string& ip, int port) {
        forms::Grid& g = form->Grid_NVR();
        g.SetRows(2);
        // Cells do not follow the order of the boxes: the model is cell 3 but box 8, and the
        // address is cell 4 but box 2.
        const std::vector<std::string> cells = {
            "1",         "aa-bb-cc-00-11-22", "Recorder", "NVR-8", ip, std::to_string(port),
            "255.0.0.0", "127.0.0.254",       "",         "",      "", "UPNP"};
        for (int c = 0; c < 12; ++c) g.SetTextMatrix(1, c, cells[static_cast<std::size_t>(c)]);
    }

    std::vector<std::string> opened;
    LONG setResult = 1;
};

TEST_F(ActionsTest, CameraRowClickFillsThePanel) {
    ASSERT_TRUE(LoadForm());
    forms::Grid& grid = form->Grid_List();
    grid.SetTextMatrix(2, 11, "SDC");
    // Starting from the caption of the other list proves that the click itself relabels box 8.
    form->lb_Camera(8).SetCaption("Model :");
    EXPECT_FALSE(form->cmd_Run(0).Enabled());
    forms::test::ClickGridCell(grid, 2, 2);
    EXPECT_EQ(Boxes(),
              (std::vector<std::string>{"00-11-22-AA-BB-CC", "", "192.168.0.202", "8080",
                                        "255.255.0.0", "192.168.0.1", "9.9.9.9", "", "", "SDC"}));
    EXPECT_EQ(form->lb_Camera(8).Caption(), "DNS 3 :");
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(form->cmd_Run(i).Enabled()) << i;
    EXPECT_TRUE(Test().Enabled());

    // The MAC cell is upper-cased on the way into the box.
    grid.SetTextMatrix(1, 1, "02-37-58-0a-0b-0c");
    forms::test::ClickGridCell(grid, 1);
    EXPECT_EQ(form->txt_camera(0).Text(), "02-37-58-0A-0B-0C");
    EXPECT_EQ(form->txt_camera(8).Text(), "1.1.1.1");
}

TEST_F(ActionsTest, CameraSetSendsTheBoxesWithTheProtocolAndSearchesAgain) {
    struct Case {
        const char* mac;
        const char* port;
        bool sent;
        const char* protocol;
        HRESULT setOutcome;
    };
    // Protocol 1 goes with a MAC box that starts with 02-37, and 2 with the rest, even an empty
    // one. The port has to fit a signed 32-bit integer: -5 is sent, while 2147483648, one above
    // the maximum, is not.
    const Case cases[] = {
        {"02-37-58-00-00-21", " 80 ", true, "1", S_OK},
        {"02-38-58-00-00-21", "80", true, "2", S_OK},
        {"02-37", "-5", true, "1", S_OK},
        {" 02-37-58-00-00-21", "80", true, "2", S_OK},  // the prefix is not trimmed
        {"", "80", true, "2", S_OK},
        {"02-37-58-00-00-21", "81", true, "1", E_FAIL},  // a failing Set: still a search
        {"02-37-58-00-00-21", "", false, "", S_OK},
        {"02-37-58-00-00-21", "http", false, "", S_OK},
        {"02-37-58-00-00-21", "2147483648", false, "", S_OK},
    };
    ASSERT_TRUE(LoadForm());
    BoxRecorder boxes;
    form->Command2_Click();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mac) + " port '" + c.port + "'");
        // The failing handler stays installed for the rows after this one. They send nothing, so a
        // new row that expects a successful Set belongs above it.
        if (c.setOutcome != S_OK) {
            sdc.members[kSdcSet] = [&c](const auto&, VARIANT*) { return c.setOutcome; };
        }
        SetBoxes({c.mac, "name", " 10.0.0.9 ", c.port, "255.0.0.0 ", " 10.0.0.1", "10.0.0.2", "",
                  " 10.0.0.3 "});
        // Dropping the earlier calls, including searches from loading the form, lets the counts
        // below stand for this one click.
        sdc.calls.clear();
        forms::test::Click(form->cmd_Run(0));
        // Stops the test here, since front() on an empty list is undefined.
        ASSERT_FALSE(sdc.calls.empty());
        if (c.sent) {
            EXPECT_EQ(sdc.calls.front().id, kSdcSet);
            std::string trimmed = c.mac[0] == ' ' ? std::string(c.mac + 1) : std::string(c.mac);
            std::string port = std::string(c.port) == " 80 " ? "80" : c.port;
            // The name is not sent, and the port moves behind the DNS addresses, next to the
            // protocol. The texts go out trimmed although the boxes keep their spaces.
            EXPECT_EQ(sdc.calls.front().args,
                      (std::vector<std::string>{trimmed, "10.0.0.9", "255.0.0.0", "10.0.0.1",
                                                "10.0.0.2", "", "10.0.0.3", port, c.protocol}));
        }
        EXPECT_EQ(sdc.CountCalls(kSdcSet), c.sent ? 1 : 0);
        EXPECT_EQ(sdc.CountCalls(kSdcSearch), 1);
        // The search refills the grid; the boxes keep what was typed.
        EXPECT_EQ(form->Grid_List().Rows(), 3);
        EXPECT_EQ(form->txt_camera(2).Text(), " 10.0.0.9 ");
    }
    // On the camera tab neither an unusable port nor a failing Set brings up a message box.
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ActionsTest, NvrSetReportsTheOutcomeAndDoesNotSearch) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> options;
        const char* port;
        const char* password;
        bool accepted;
        bool requested;
    };
    // The flag accepted means that the recorder took the values, requested that a request line
    // appears in its reports. A wrong login and an unusable port end without such a line, yet show
    // the same failure text as a refused write.
    const Case cases[] = {
        {"accepted", {}, "8080", "pw", true, true},
        {"error", {{"set-reply", "error"}}, "8080", "pw", false, true},
        {"other answer", {{"set-reply", "Error"}}, "8080", "pw", false, true},
        {"empty answer", {{"reply", "empty"}}, "8080", "pw", false, true},
        {"wrong login", {}, "8080", "wrong", false, false},
        {"empty port box", {}, "", "pw", false, false},
        {"port box not a number", {}, "80a", "pw", false, false},
    };
    ASSERT_TRUE(LoadForm());
    form->SSTab1().SetTab(1);
    form->Command2_Click();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each row keeps an address written by the accepted row from showing up
        // in a later one.
        auto nvr = tooltest::LowPortNvr(NvrConfig(c.options));
        // The set takes its target and login from these globals, which a click on an NVR row
        // normally fills; writing them directly spares the test that click.
        g_NvrHost = "127.0.0.1";
        g_NvrPort = nvr->port();
        g_NvrUser = "admin";
        g_NvrPassword = c.password;
        SetBoxes(
            {"AA-BB-CC-00-11-22", "Recorder", "10.0.0.9", c.port, "255.0.0.0", "", "10.0.0.1", ""});
        // Taken before the click, so that earlier searches do not count and the later comparison
        // shows that the set started none.
        const int searches = sdc.CountCalls(kSdcSearch) + davrix.CountCalls(1);
        BoxRecorder boxes;
        forms::test::Click(form->cmd_Run(0));
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, c.accepted ? kNvrSetDone : kNvrSetFailed);
        EXPECT_EQ(boxes.boxes[0].caption, "Vantrel");
        EXPECT_EQ(boxes.boxes[0].flags, static_cast<unsigned>(ui::MB_OK));
        bool requested = false;
        // rfind with position 0 looks only at the start of the line, which makes it a prefix test.
        for (const std::string& r : nvr->reports()) requested |= r.rfind("request ", 0) == 0;
        EXPECT_EQ(requested, c.requested);
        EXPECT_EQ(nvr->NetworkLines()[0] == "svr.network.staticipaddr=10.0.0.9", c.accepted);
        EXPECT_EQ(sdc.CountCalls(kSdcSearch) + davrix.CountCalls(1), searches);
        EXPECT_EQ(sdc.CountCalls(kSdcSet), 0);
    }
}

TEST_F(ActionsTest, NvrRowClickWithTheSecondSetWritesEachValueIntoItsBoxAndCell) {
    auto nvr = tooltest::LowPortNvr(NvrConfig({{"svr.network.staticip", "0"},
                                               {"svr.network.ipaddr", "10.9.9.9"},
                                               {"svr.network.subnetmask", "255.255.0.0"},
                                               {"svr.network.gateway", "10.9.0.1"},
                                               {"svr.network.dnsserver1", "10.9.0.2"},
                                               {"svr.network.dnsserver2", "10.9.0.3"}}));
    ASSERT_TRUE(LoadForm());
    form->SSTab1().SetTab(1);
    FillNvrGrid("127.0.0.1", nvr->port());
    LoginAnswer login("admin", "pw");
    forms::test::ClickGridCell(form->Grid_NVR(), 1);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"AA-BB-CC-00-11-22", "Recorder", "10.9.9.9", "81",
                                                 "255.255.0.0", "10.9.0.1", "10.9.0.2", "10.9.0.3",
                                                 "NVR-8", "UPNP"}));
    // The read also rewrites the grid row: the port cell now holds the reported 81. The MAC cell
    // keeps its lower case though box 0 shows capitals, and cell 10 stays empty because an NVR
    // reports two DNS servers.
    EXPECT_EQ(
        Row(form->Grid_NVR(), 1),
        (std::vector<std::string>{"1", "aa-bb-cc-00-11-22", "Recorder", "NVR-8", "10.9.9.9", "81",
                                  "255.255.0.0", "10.9.0.1", "10.9.0.2", "10.9.0.3", "", "UPNP"}));
    EXPECT_EQ(g_NvrHost, "127.0.0.1");
    EXPECT_EQ(g_NvrPort, nvr->port());
}

TEST_F(ActionsTest, FailedNvrReadsShowTheirMessageAndKeepTheBoxes) {
    auto nvr = tooltest::LowPortNvr(NvrConfig({}));
    ASSERT_TRUE(LoadForm());
    form->SSTab1().SetTab(1);
    // No successful read could produce these markers, so finding them again proves that the boxes
    // were not touched.
    const std::vector<std::string> before = {"M", "N", "I", "P", "S", "G", "D1", "D2", "D3", "X"};

    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> options;
        const char* password;
    };
    // The first row is turned away at the login; the other two log in correctly but get an answer
    // that cannot be used.
    const Case cases[] = {
        {"wrong login", {}, "wrong"},
        {"15 lines", {{"reply", "short"}}, "pw"},
        {"no line break", {{"reply", "single"}}, "pw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = tooltest::LowPortNvr(NvrConfig(c.options));
        FillNvrGrid("127.0.0.1", server->port());
        SetBoxes(before);
        form->lb_Camera(8).SetCaption("DNS 3 :");
        BoxRecorder boxes;
        // The answer must be ready before the click, because the click brings up the login dialog
        // and needs it closed to go on.
        LoginAnswer login("admin", c.password);
        forms::test::ClickGridCell(form->Grid_NVR(), 1);
        EXPECT_EQ(login.shown, 1);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, kNvrReadFailed);
        EXPECT_EQ(boxes.boxes[0].caption, "Vantrel");
        EXPECT_EQ(boxes.boxes[0].flags, static_cast<unsigned>(ui::MB_OK));
        EXPECT_EQ(Boxes(), before);
        EXPECT_EQ(form->lb_Camera(8).Caption(), "DNS 3 :");
        // A failed read leaves no address behind and the set button disabled, so a write has no
        // target.
        EXPECT_EQ(g_NvrHost, "");
        EXPECT_EQ(g_NvrPort, 0);
        EXPECT_FALSE(form->cmd_Run(0).Enabled());
    }

    // The close box keeps the last login, and the read runs with it.
    g_NvrUser = "admin";
    g_NvrPassword = "pw";
    FillNvrGrid("127.0.0.1", nvr->port());
    BoxRecorder boxes;
    // The last argument closes the dialog instead of submitting it, so the typed someone and else
    // must be dropped in favour of the globals set above.
    LoginAnswer closed("someone", "else", false);
    forms::test::ClickGridCell(form->Grid_NVR(), 1);
    EXPECT_EQ(closed.shown, 1);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(g_NvrUser, "admin");
    EXPECT_EQ(form->m_NvrNet.status, 1);
    EXPECT_EQ(g_NvrHost, "127.0.0.1");
}

TEST_F(ActionsTest, NvrRowClickWhileTheTransferControlIsBusy) {
    // The delay keeps the transfer control occupied long enough for the click on the second
    // recorder to arrive.
    auto slow = tooltest::LowPortNvr(NvrConfig({{"delay-ms", "300"}}));
    auto nvr = tooltest::LowPortNvr(NvrConfig({}));
    ASSERT_TRUE(LoadForm());
    form->SSTab1().SetTab(1);
    FillNvrGrid("127.0.0.1", nvr->port());
    BoxRecorder boxes;
    std::unique_ptr<LoginAnswer> login;
    // The timer fires in the event loop that GetNvrNetwork runs while it waits, so the row click
    // happens in the middle of the outer transfer on the same Inet1.
    QTimer::singleShot(0, [&] {
        login = std::make_unique<LoginAnswer>("admin", "pw");
        forms::test::ClickGridCell(form->Grid_NVR(), 1);
    });
    NvrNetInfo outer = GetNvrNetwork(form->Inet1, "127.0.0.1", slow->port(), "admin", "pw");
    // The refused second read must not disturb the one already running.
    EXPECT_EQ(outer.status, 1);
    // Shows that the queued click did run during the wait; without this check the next line could
    // dereference null.
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->shown, 1);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Device busying , Please re-select again ! ");
    EXPECT_EQ(boxes.boxes[0].caption, "Vantrel");
    EXPECT_EQ(form->m_NvrNet.status, -10);
    // The busy state is noticed before anything is sent, so the second recorder sees no traffic.
    EXPECT_TRUE(nvr->reports().empty());
}

TEST_F(ActionsTest, NvrRowWithoutAnAddressOnlyWhitensTheBoxes) {
    ASSERT_TRUE(LoadForm());
    form->SSTab1().SetTab(1);
    FillNvrGrid("", 80);
    // Starts from grey, as a box that was white already could not show that the click recolours
    // it.
    form->txt_camera(4).SetBackColor(0x00C0C0C0);
    const std::vector<std::string> before = Boxes();
    BoxRecorder boxes;
    LoginAnswer login("admin", "pw");
    forms::test::ClickGridCell(form->Grid_NVR(), 1);
    EXPECT_EQ(form->txt_camera(4).BackColor(), 0x00FFFFFFu);
    EXPECT_EQ(Boxes(), before);
    // Only the header row: nothing to select either.
    form->Grid_NVR().SetRows(1);
    // Without a data row there is no cell to click, so the handler is called directly.
    form->Grid_NVR_Click();
    // Lets posted events run first, so that a login dialog opened with a delay would still be
    // counted below.
    QCoreApplication::processEvents();
    EXPECT_EQ(login.shown, 0);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_FALSE(form->cmd_Run(0).Enabled());
}

TEST_F(ActionsTest, SaveAndRestoreThroughTheButtonsAndTheMenu) {
    ASSERT_TRUE(LoadForm());
    form->Command2_Click();
    const std::vector<std::string> saved = {
        "02-37-58-00-00-21", "Lobby",   "192.168.0.201", "80",      "255.0.0.0",
        "192.168.0.254",     "8.8.8.8", "8.8.4.4",       "1.1.1.1", "SDC"};
    SetBoxes(saved);
    {
        BoxRecorder boxes;
        forms::test::Click(form->cmd_Run(1));
        EXPECT_TRUE(boxes.boxes.empty());
    }
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0], saved);

    // Restore by the button, on the NVR tab too: the MAC box's text as it stands.
    form->SSTab1().SetTab(1);
    // Nine texts leave box 9 alone, which is why the last entry is dropped before the comparison
    // below. Only the MAC matches the saved row, so the other eight values must come from storage.
    SetBoxes({"02-37-58-00-00-21", "x", "x", "x", "x", "x", "x", "x", "x"});
    {
        BoxRecorder boxes;
        // Restoring asks for confirmation first, so the answer has to be queued before the click.
        boxes.answers = {ui::IDYES};
        forms::test::Click(form->cmd_Run(2));
        ASSERT_EQ(boxes.boxes.size(), 1u);
    }
    std::vector<std::string> restored = Boxes();
    restored.pop_back();
    EXPECT_EQ(restored, std::vector<std::string>(saved.begin(), saved.begin() + 9));

    // The menu restores the grid's current row, not the row under the mouse.
    form->SSTab1().SetTab(0);
    forms::Grid& grid = form->Grid_List();
    forms::test::ClickGridCell(grid, 1);
    SetBoxes({"other", "x", "x", "x", "x", "x", "x", "x", "x"});
    std::string popped;
    forms::test::PickNextPopupItem("mnu_restor_setting", &popped);
    BoxRecorder boxes;
    boxes.answers = {ui::IDYES};
    // The right click lands on row 2, whose camera was never saved, while row 1 stays current.
    // Lobby in the name box therefore proves that the saved row of row 1 was used.
    forms::test::ClickGridCell(grid, 2, 0, forms::vbRightButton);
    EXPECT_EQ(popped, "mnu_manual");
    EXPECT_EQ(grid.Row(), 1);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(form->txt_camera(1).Text(), "Lobby");
}

TEST_F(ActionsTest, OpenWebStartsTheBrowserOnPlainAddressesOnly) {
    struct Case {
        const char* ip;
        const char* port;
        const char* url;  // "" for none
    };
    // Outer spaces are trimmed before the address is built, but text inside it is not repaired: a
    // host with a semicolon or a port such as 80/../x opens nothing.
    const Case cases[] = {
        {" 192.168.0.200 ", " 80 ", "http://192.168.0.200:80"},
        {"cam-1.local", "8080", "http://cam-1.local:8080"},
        {"1.2.3.4; rm -rf ~", "80", ""},
        {"192.168.0.200", "80/../x", ""},
        {"192.168.0.200", "0", ""},
        {"192.168.0.200", "65536", ""},
        {"", "80", ""},
    };
    ASSERT_TRUE(LoadForm());
    form->Command2_Click();
    BoxRecorder boxes;
    // Both tabs share the button and the boxes, so the same rows must give the same result on
    // each.
    for (int tab : {0, 1}) {
        form->SSTab1().SetTab(tab);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.ip) + ":" + c.port);
            opened.clear();
            form->txt_camera(2).SetText(c.ip);
            form->txt_camera(3).SetText(c.port);
            forms::test::Click(form->cmd_Run(3));
            EXPECT_EQ(opened,
                      *c.url ? std::vector<std::string>{c.url} : std::vector<std::string>{});
        }
    }
    // A refused address is dropped without a message to the user.
    EXPECT_TRUE(boxes.boxes.empty());

    // The menu item opens the current row.
    form->SSTab1().SetTab(0);
    opened.clear();
    // Makes row 2 current, so the right click on row 1 must still open the address of row 2, on
    // port 8080.
    forms::test::ClickGridCell(form->Grid_List(), 2);
    forms::test::PickNextPopupItem("mnu_open_web");
    forms::test::ClickGridCell(form->Grid_List(), 1, 0, forms::vbRightButton);
    EXPECT_EQ(opened, std::vector<std::string>{"http://192.168.0.202:8080"});

    // The logo opens the maker's site and leaves the pointer as it was.
    opened.clear();
    forms::test::DblClick(form->Image1());
    EXPECT_EQ(opened, std::vector<std::string>{"http://www.orvane.example:80"});
    EXPECT_EQ(form->MousePointer(), forms::vbDefault);
}

TEST_F(ActionsTest, OnlyTheRightButtonPopsUpTheMenu) {
    ASSERT_TRUE(LoadForm());
    std::vector<std::string> popups;
    // Returning an empty name stands for closing the menu without choosing an item. The hook
    // refers to a local list, and TearDown removes it.
    forms::SetPopupHook([&](const forms::Menu& menu) {
        popups.push_back(menu.Name());
        return std::string();
    });
    forms::test::ClickGridCell(form->Grid_List(), 1, 0, forms::vbLeftButton);
    forms::test::ClickGridCell(form->Grid_List(), 1, 0, forms::vbMiddleButton);
    EXPECT_TRUE(popups.empty());
    forms::test::ClickGridCell(form->Grid_List(), 2, 0, forms::vbRightButton);
    EXPECT_EQ(popups, std::vector<std::string>{"mnu_manual"});
}

TEST_F(ActionsTest, ExitUnloadsTheWindowAfterReleasingTheDiscovery) {
    ASSERT_TRUE(LoadForm());
    // Zero before the click shows that the single call counted at the end comes from the exit.
    EXPECT_EQ(davrix.CountCalls(3), 0);
    forms::test::Click(form->cmd_Run(4));
    EXPECT_FALSE(form->Loaded());
    EXPECT_EQ(davrix.CountCalls(3), 1);
}

}  // namespace
