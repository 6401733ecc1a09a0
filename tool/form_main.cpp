/*
 * Runs the main window, which finds cameras and NVRs on two tabs and edits one device's settings
 * in a shared panel. A search fills the current tab's grid from a hosted control and adds saved
 * names from the database. A click on a grid row copies the device into the panel, for an NVR
 * after a login and a read over HTTP. The cmd_Run buttons then work from the panel: set, save,
 * restore or open the browser. The search and button handlers run their steps through
 * forms::ResumeNext, so a failed step does not stop the following ones.
 */
#include "tool/form_main.h"

#include "common/text.h"

#include <QPixmap>
#include <algorithm>
#include <array>
#include <utility>

#include "platform/forms/runtime.h"
#include "platform/shell/browser.h"
#include "tool/Artwork.h"
#include "tool/CameraVideoTest.h"
#include "tool/Module_Parameter.h"
#include "tool/formAccount.h"
#include "tool/form_data.h"

namespace tool {

const char kNvrNote[] =
    "Note: To get and change the network settings of NVR, make sure the IP of PC and"
    "              NVR are in same domain."
    " For example, if NVR is 192.168.1.220, please                     change PC to "
    "192.168.1.xxx";

namespace {

// Colours hold red in the lowest byte, which is why 0x000000FF is red.
constexpr std::uint32_t kLightGrey = 0x00E0E0E0;
constexpr std::uint32_t kDarkGrey = 0x00404040;
constexpr std::uint32_t kWhite = 0x00FFFFFF;
constexpr std::uint32_t kRed = 0x000000FF;

constexpr char kRestoreNotFound[] = "Can not found the setting from database of restored !";
constexpr char kRestoreNotFoundTitle[] = "Restore info.";
constexpr char kRestoreAsk[] = "Do you want to restore the value of device ?";
constexpr char kSaveAsk[] = "Do you want to chang the data ?";
constexpr char kBoxTitle[] = "Vantrel";

constexpr char kDefaultDns[] = "8.8.8.8";

struct PanelRow {
    const char* caption;
    int labelLeft, labelTop, boxLeft, boxTop;
    const char* text;
};
// Row k describes lb_Camera(k) and txt_camera(k), in the same order as kSettingColumns. Save and
// restore pair box and column by this index, so both tables must change together. The last text is
// what the box shows until a device is chosen.
const std::array<PanelRow, 10> kPanel = {{
    {"MAC :", 240, 480, 1800, 480, "02-37-58-00-00-00"},
    {"Device Name :", 240, 960, 1800, 960, "Device name"},
    {"IP Address :", 240, 1440, 1800, 1440, "192.168.0.200"},
    {"Http Port :", 3600, 480, 5160, 480, "80"},
    {"Subnet Mask :", 3600, 960, 5160, 960, "255.255.255.0"},
    {"Gateway :", 4080, 1440, 5160, 1440, "192.168.0.254"},
    {"DNS 1 :", 7440, 480, 8520, 480, kDefaultDns},
    {"DNS 2 :", 7440, 960, 8520, 960, kDefaultDns},
    {"DNS 3 :", 7440, 1440, 8520, 1440, kDefaultDns},
    {"Search :", 10680, 480, 0, 1920, "SDC"},
}};

// The position is the button's index and also the case number in cmd_Run_Click.
const std::array<const char*, 5> kRunCaptions = {"Set", "Save", "Restore", "Open Web", "Exit"};
const std::array<int, 5> kRunLefts = {7500, 8730, 9960, 11190, 12420};

// The first index is the tab, the second the button; only the tip for "Set" differs between them.
const std::array<std::array<const char*, 5>, 2> kRunTips = {{
    {"Set value to camera", "Set value to Database", "Restore value from Database",
     "Open browser links to device", "Exit"},
    {"Set value to NVR", "Set value to Database", "Restore value from Database",
     "Open browser links to device", "Exit"},
}};

// One title fewer than there are columns, because the last column is hidden and has none.
const std::array<const char*, kGridCols - 1> kHeaders = {
    "Item", "MAC", "Name", "Model", "IP", "Port", "Subnet Mask", "Gateway", "DNS1", "DNS2", "DNS3"};
// A width of 0 hides a column while its cells stay usable: the camera grid hides Model, the NVR
// grid hides DNS3, and both hide the last one.
const std::array<int, kGridCols> kListWidths = {500,  1700, 2500, 0,    1500, 500,
                                                1300, 1300, 1300, 1300, 1300, 0};
const std::array<int, kGridCols> kNvrWidths = {500,  1700, 2500, 1300, 1500, 500,
                                               1300, 1300, 1300, 1300, 0,    0};

const std::array<const char*, 7> kClassNames = {"MJPEG Camera",
                                                "MPEG4 Camera",
                                                "MJPEG Camera - Compact",
                                                "MPEG4 Camera - Compact",
                                                "MJPEG Server",
                                                "MPEG4 Server",
                                                "DOME"};

std::string LogoTip() {
    return std::string("Double click the logo to open the maker's web site ") + kMakerWebAddress;
}

void UseHand(forms::Control& c) {
    // The hand picture is paired with the custom pointer type, which selects it over the standard
    // shapes.
    c.SetMouseIcon(HandCursor());
    c.SetMousePointer(forms::vbCustom);
}

// Grid cells and panel text can differ in blanks or letter case, so both are brought to one form
// before comparing.
bool SameMac(const std::string& a, const std::string& b) {
    return UpperCase(Trim(a)) == UpperCase(Trim(b));
}

}  // namespace

form_main::form_main(std::string folder) : Form("form_main"), folder_(std::move(folder)) {}

form_main::~form_main() {
    // Form_Unload releases the hosted controls, so it has to run while they are still members of a
    // living object.
    if (Loaded()) Unload();
}

void form_main::Form_Initialize() {
    // The database is opened before the controls are designed; the searches, Save and Restore all
    // open their record set on this connection.
    OpenSettingsDatabase(m_Conn, folder_);
}

void form_main::Design() {
    // The hosted controls first: the window cannot load without them.
    SDC.Create(kSdcData);
    Davrix.Create(kDavrixData);
    // Only a starting value: GetNvrNetwork and SetNvrNetwork set the port again for each request.
    Inet1.SetRemotePort(80);
    Inet1.SetRequestTimeout(http::InternetTransfer::kDefaultTimeout);

    SetCaption(kWindowCaption);
    SetClientSize(13815, 7680);
    SetBackColor(kLightGrey);
    SetFont("Arial", 8.25);
    SetIcon(QIcon(QPixmap::fromImage(ProgramIconImage())));

    auto& tabs = Add<forms::TabControl>(*this, "SSTab1");
    tabs.Move(0, 30, 13815, 4815);
    tabs.SetFont("Verdana", 9.75);
    tabs.SetTabs(2);
    tabs.SetTabCaption(0, "Search Camera");
    tabs.SetTabCaption(1, "Search NVR");

    const std::array<std::pair<const char*, const char*>, 2> pages = {
        {{"Frame_Search_list", "Grid_List"}, {"frame_NVR", "Grid_NVR"}}};
    // Both tabs get the same frame and grid layout; only the control names from the table above
    // differ.
    for (int t = 0; t < 2; ++t) {
        auto& frame = Add<forms::Frame>(tabs.Page(t), pages[static_cast<std::size_t>(t)].first);
        frame.Move(120, 360, 13575, 4335);
        frame.SetCaption("Search List");
        frame.SetFont("Arial", 9.75, true);
        frame.SetForeColor(kDarkGrey);
        auto& grid = Add<forms::Grid>(frame, pages[static_cast<std::size_t>(t)].second);
        grid.Move(120, 360, 13305, 3855);
        DesignGrid(grid);
    }
    Grid_NVR().SetToolTipText("Select NVR");
    Grid_List().Click = [this] { Grid_List_Click(); };
    Grid_List().MouseDown = [this](int button, int shift, float x, float y) {
        Grid_List_MouseDown(static_cast<std::int16_t>(button), static_cast<std::int16_t>(shift), x,
                            y);
    };
    Grid_NVR().Click = [this] { Grid_NVR_Click(); };
    // Stored with the NVR tab selected; Form_Load selects the camera tab.
    tabs.SetTab(1);
    // Attached after the tab was set, so that call cannot run SSTab1_Click, which needs the note
    // label and the cmd_Run buttons created further down.
    tabs.Click = [this](int previous) { SSTab1_Click(previous); };

    auto& logo = Add<forms::Image>(*this, "Image1");
    logo.Move(120, 4800, 2010, 960);
    logo.SetStretch(true);
    logo.SetPicture(LogoImage());
    logo.SetToolTipText(LogoTip());
    UseHand(logo);
    // Hidden until Form_Load shows it.
    logo.SetVisible(false);
    logo.DblClick = [this] { Image1_DblClick(); };

    auto& setting = Add<forms::Frame>(*this, "Frame_Camera_setting");
    setting.Move(2040, 4920, 11655, 1935);
    setting.SetCaption("Setting");
    setting.SetBackColor(kLightGrey);
    setting.SetFont("Arial", 9.75, true);
    setting.SetForeColor(kDarkGrey);

    auto& search = Add<forms::CommandButton>(*this, "cmd_search");
    search.Move(240, 5640, 1575, 1215);
    search.SetCaption("Search");
    search.SetStyle(forms::vbButtonGraphical);
    search.SetPicture(QPixmap::fromImage(SearchButtonImage()));
    search.SetToolTipText("Start Search");
    search.SetFont("Arial", 9.75, true);
    UseHand(search);
    search.Click = [this] { cmd_search_Click(); };
    search.SetTabIndex(0);

    auto& note = Add<forms::Label>(*this, "lbNote");
    note.Move(120, 6960, 7335, 735);
    note.SetCaption("");
    note.SetForeColor(kRed);
    note.SetFont("Verdana", 8.25);
    note.SetTransparent(true);
    note.SetVisible(false);

    auto& run = AddArray<forms::CommandButton>("cmd_Run");
    // One handler serves the whole button array and is told the index of the button pressed.
    run.Click = [this](int index) { cmd_Run_Click(static_cast<std::int16_t>(index)); };
    for (int i = 0; i < 5; ++i) {
        auto& b = run.Add(i, *this);
        b.Move(kRunLefts[static_cast<std::size_t>(i)], 7050, 1215, 495);
        b.SetCaption(kRunCaptions[static_cast<std::size_t>(i)]);
        b.SetFont("Arial", 9.75, true);
        UseHand(b);
        // Only Exit works at the start; the other four wait until a grid row has put a device into
        // the panel.
        b.SetEnabled(i == 4);
        // Indices 1 to 4 go to the first four buttons, 5 to 14 to the panel boxes set below, and
        // 15 to Exit, so the Tab key passes through the panel before reaching Exit.
        b.SetTabIndex(i < 4 ? 1 + i : 15);
    }

    auto& labels = AddArray<forms::Label>("lb_Camera");
    auto& boxes = AddArray<forms::TextBox>("txt_camera");
    for (int k = 0; k < 10; ++k) {
        const PanelRow& row = kPanel[static_cast<std::size_t>(k)];
        auto& label = labels.Add(k, setting);
        label.Move(row.labelLeft, row.labelTop, k <= 4 ? 1455 : 975, 255);
        label.SetFont("Arial", 9.75, true);
        label.SetForeColor(kDarkGrey);
        label.SetTransparent(true);
        label.SetCaption(row.caption);
        auto& box = boxes.Add(k, setting);
        box.Move(row.boxLeft, row.boxTop, 1600, 350);
        box.SetForeColor(kDarkGrey);
        box.SetText(row.text);
        box.SetTabIndex(5 + k);
    }
    // The MAC is the key under which Save looks for a row and the address that Set passes to the
    // camera, so it comes from a grid or the database and cannot be typed.
    txt_camera(0).SetEnabled(false);
    // Hidden but still in use: a grid click fills box 9 and Save writes it to the Search column.
    lb_Camera(9).SetVisible(false);
    txt_camera(9).SetVisible(false);
    tabs.SetTabIndex(16);
    Grid_List().SetTabIndex(17);
    Grid_NVR().SetTabIndex(18);

    // Controls held but never shown.
    auto& images48 = Add<forms::ImageList>(*this, "Image_Product_48");
    auto& images32 = Add<forms::ImageList>(*this, "Image_Product_32");
    images48.SetImageSize(48, 48);
    images32.SetImageSize(32, 32);
    // Each picture goes into both lists in the same pass, so an index means the same product in
    // either size.
    for (int i = 0; i < kProductImageCount; ++i) {
        images48.Add(ProductImage(i, 48));
        images32.Add(ProductImage(i, 32));
    }
    images48.SetVisible(false);
    images32.SetVisible(false);

    auto& tree = Add<forms::TreeView>(*this, "DeviceTree");
    tree.Move(3600, 7200, 1335, 1695);
    tree.SetImageList(&images48);
    tree.SetVisible(false);
    tree.NodeClick = [this](forms::Node& node) { DeviceTree_NodeClick(node); };

    auto& test = Add<forms::CommandButton>(*this, "cmd_Test");
    test.Move(6000, 7050, 1215, 495);
    test.SetCaption("Test");
    test.SetToolTipText("Click here to test the device");
    test.SetEnabled(false);
    test.SetVisible(false);
    test.Click = [this] { cmd_Test_Click(); };

    auto& check = Add<forms::CommandButton>(setting, "Command1");
    check.Move(10680, 960, 855, 375);
    check.SetCaption("Check");
    check.SetVisible(false);
    check.Click = [this] { Command1_Click(); };

    auto& option = Add<forms::Frame>(setting, "Frame1");
    option.Move(10200, 240, 1335, 1575);
    option.SetCaption("Option info.");
    option.SetVisible(false);
    auto& optionLabels = AddArray<forms::Label>("Label1");
    auto& optionBoxes = AddArray<forms::TextBox>("Text1");
    const std::array<std::pair<const char*, std::string>, 3> options = {
        {{"Video Port :", "554"}, {"User Name :", VideoTestUser()}, {"Password :", VideoTestPassword()}}};
    for (int i = 0; i < 3; ++i) {
        auto& l = optionLabels.Add(i, option);
        l.Move(60, 240 + i * 440, 1215, 195);
        l.SetCaption(options[static_cast<std::size_t>(i)].first);
        auto& t = optionBoxes.Add(i, option);
        t.Move(60, 435 + i * 440, 1215, 240);
        t.SetText(options[static_cast<std::size_t>(i)].second);
    }
    optionBoxes[2].SetPasswordChar("*");

    auto& command2 = Add<forms::CommandButton>(*this, "Command2");
    command2.Move(5040, 7050, 855, 495);
    command2.SetCaption("Command2");
    command2.SetVisible(false);
    command2.Click = [this] { Command2_Click(); };

    auto& versions = AddArray<forms::Label>("Label2");
    const std::array<const char*, 2> versionTexts = {"Vantrel revision : 1.0.1.1",
                                                     "Control Version : 1.0.0.5"};
    for (int i = 0; i < 2; ++i) {
        auto& l = versions.Add(i, *this);
        l.Move(120, 5880 + i * 300, 1935, 255);
        l.SetCaption(versionTexts[static_cast<std::size_t>(i)]);
        l.SetVisible(false);
    }

    forms::Menu& manual = AddMenu("mnu_manual", "Manual");
    // Kept out of sight as a menu; a right click on the camera grid opens it as a popup.
    manual.SetVisible(false);
    manual.AddItem("mnu_item", "Item :").SetVisible(false);
    manual.AddItem("mnu_restor_setting", "Restor Setting").Click = [this] {
        mnu_restor_setting_Click();
    };
    manual.AddItem("mnu_search", "Search").Click = [this] { mnu_search_Click(); };
    manual.AddItem("mnu_open_web", "Open WEB").Click = [this] { mnu_open_web_Click(); };
}

void form_main::DesignGrid(forms::Grid& grid) {
    grid.SetCols(kGridCols);
    // One title row and one blank data row; a search replaces this count with its own.
    grid.SetRows(2);
    grid.SetFont("Arial", 9);
    grid.SetGridColor(kWhite);
    grid.SetBackColorBkg(kWhite);
    grid.SetForeColorFixed(kDarkGrey);
    grid.SetBackColorFixed(forms::kSysButtonFace);
    grid.SetBackColorSel(kDarkGrey);
    grid.SetForeColorSel(forms::kSysHighlightText);
}

void form_main::Form_Load() {
    // The camera tab must be current before the search at the end of this method, because the
    // search picks its kind by the selected tab.
    SSTab1().SetTab(0);
    for (forms::Grid* grid : {&Grid_List(), &Grid_NVR()}) {
        const auto& widths = grid == &Grid_List() ? kListWidths : kNvrWidths;
        // Titles stop one column early, while the widths below cover every column, including the
        // hidden last one.
        for (int c = 0; c < kGridCols - 1; ++c)
            grid->SetTextMatrix(0, c, kHeaders[static_cast<std::size_t>(c)]);
        for (int c = 0; c < kGridCols; ++c)
            grid->SetColWidth(c, widths[static_cast<std::size_t>(c)]);
    }
    for (std::size_t i = 0; i < kClassNames.size(); ++i) m_ClassName[i] = kClassNames[i];
    Image1().SetVisible(true);
    // The window opens with a camera search already done; it comes last so that titles and widths
    // are in place.
    cmd_search_Click();
}

void form_main::Form_Activate() {}

void form_main::Form_Unload() {
    // Stops a running video test first.
    VideoViewer.Release();
    // The search has to be ended while the control still exists, so this precedes Release. The
    // test covers a window whose control was not created.
    if (Davrix.Created()) Davrix.Call(davrix::kSearchDestroy);
    // The hosted controls go with the window.
    SDC.Release();
    Davrix.Release();
}

// Fits the tips and the note to the tab now selected. The previous tab is of no interest, since
// everything is set anew from the current one.
void form_main::SSTab1_Click(int /*previousTab*/) {
    const int t = SSTab1().Tab();
    SetButtonTips(static_cast<std::int16_t>(t));
    if (t == 0) {
        SSTab1().SetToolTipText(kTabTipCamera);
        lbNote().SetVisible(false);
    } else {
        SSTab1().SetToolTipText(kTabTipNvr);
        lbNote().SetCaption(kNvrNote);
        lbNote().SetVisible(true);
    }
}

void form_main::SetButtonTips(std::int16_t tab) {
    // kRunTips has rows for tabs 0 and 1 only; another number would index past it.
    if (tab != 0 && tab != 1) return;
    for (int i = 0; i < 5; ++i)
        cmd_Run(i).SetToolTipText(
            kRunTips[static_cast<std::size_t>(tab)][static_cast<std::size_t>(i)]);
}

// ---- search -------------------------------------------------------------------------------

void form_main::mnu_search_Click() {
    cmd_search_Click();
}

// Searches for the kind of device shown on the selected tab. It serves the button, the popup menu,
// the window's start and the refresh after a camera was set.
void form_main::cmd_search_Click() {
    forms::ResumeNext rn;
    // Opened anew because saving closes the record set, and so that the name lookups see the rows
    // as they are now.
    rn([&] { OpenDataTable(m_Conn, m_Rs); });
    // If the tab cannot be read, 0 stays and the camera search runs.
    int tab = 0;
    rn([&] { tab = SSTab1().Tab(); });
    if (tab == 0) {
        CameraSearch();
    } else if (tab == 1) {
        NvrSearch();
    }
    rn([&] { DeviceTree().SetEnabled(true); });
}

// Fills the camera grid from the SDC control: reset, search, ask for the count, then fetch each
// device's values by index. Each cell is its own step, so one unreadable value does not cost the
// rest of the row.
void form_main::CameraSearch() {
    forms::ResumeNext rn;
    forms::Grid& grid = Grid_List();
    // Drops the rows of the previous search and keeps the title row.
    rn([&] { grid.SetRows(1); });
    rn([&] { SDC.Call(sdc::kReset); });
    rn([&] { SDC.Call(sdc::kSearch); });
    // Stays 0 when the count cannot be read, which leaves the grid with its titles only.
    LONG n = 0;
    rn([&] { n = SDC.CallLong(sdc::kGetCounts); });
    rn([&] {
        // A negative count must not reach the cast to an unsigned size. The throw ends only this
        // step, and m_DevClass keeps its former contents.
        if (n < 0) throw forms::Error("Invalid device count");
        m_DevClass.assign(static_cast<std::size_t>(n) + 1, 0);
    });
    rn([&] { grid.SetRows(n + 1); });
    // The device index is a 16-bit number.
    const LONG last = std::min<LONG>(n, 32768) - 1;
    // Device i goes to row i + 1. With 3 devices, last is 2 and rows 1 to 3 are filled; with none,
    // last is -1 and the loop does not run.
    for (LONG i = 0; i <= last; ++i) {
        const int r = static_cast<int>(i) + 1;
        // Asks the control for one text of device i. An exception from it ends only the step in
        // which it is called.
        auto text = [&](DISPID id) { return SDC.CallText(id, {com::VariantI4(i)}); };
        rn([&] { grid.SetTextMatrix(r, kColItem, std::to_string(i + 1)); });
        rn([&] { grid.SetTextMatrix(r, kColMac, UpperCase(text(sdc::kGetMacString))); });
        // A match leaves m_Rs standing on the device's saved row, and the name is read from there.
        // Without a match the Name cell is not written.
        if (rn.Cond([&] { return FindSettingRow(m_Rs, Trim(text(sdc::kGetMacString))); }))
            rn([&] { grid.SetTextMatrix(r, kColName, m_Rs.Field("DeviceName")); });
        rn([&] { grid.SetTextMatrix(r, kColIp, text(sdc::kGetIPString)); });
        rn([&] {
            grid.SetTextMatrix(r, kColPort,
                               std::to_string(SDC.CallLong(sdc::kGetPort, {com::VariantI4(i)})));
        });
        rn([&] { grid.SetTextMatrix(r, kColMask, text(sdc::kGetSubnetString)); });
        rn([&] { grid.SetTextMatrix(r, kColGateway, text(sdc::kGetGatewayString)); });
        rn([&] { grid.SetTextMatrix(r, kColDns1, text(sdc::kGetDNS1)); });
        rn([&] { grid.SetTextMatrix(r, kColDns2, text(sdc::kGetDNS2)); });
        rn([&] { grid.SetTextMatrix(r, kColDns3, text(sdc::kGetDNS3)); });
    }
}

// Fills the NVR grid from the Davrix control. Unlike the camera search it takes part of each row
// from the database, because these cells are only known for sure once the NVR has been read with a
// login.
void form_main::NvrSearch() {
    forms::ResumeNext rn;
    forms::Grid& grid = Grid_NVR();
    rn([&] { grid.SetRows(1); });
    // The mode has to be set before the search starts, as it tells the control to look for NVRs.
    rn([&] { Davrix.PutLong(davrix::kSearchDeviceMode, davrix::kSearchModeNvr); });
    LONG n = 0;
    // The result of the search call serves as the device count; if the call fails, 0 remains and
    // no rows are added.
    rn([&] { n = Davrix.CallLong(davrix::kStartSearch, {com::VariantI4(0)}); });
    rn([&] { grid.SetRows(n + 1); });
    const LONG last = std::min<LONG>(n, 32768) - 1;
    for (LONG i = 0; i <= last; ++i) {
        const int r = static_cast<int>(i) + 1;
        auto text = [&](DISPID id) { return Davrix.CallText(id, {com::VariantI4(i)}); };
        rn([&] { grid.SetTextMatrix(r, kColItem, std::to_string(i + 1)); });
        rn([&] { grid.SetTextMatrix(r, kColMac, UpperCase(text(davrix::kGetMAC))); });
        // This lookup serves more than the name: it puts m_Rs on the NVR's saved row, which the
        // mask, gateway and DNS steps below read. It must stay ahead of them and after the MAC
        // cell is written.
        if (rn.Cond([&] { return FindSettingRow(m_Rs, Trim(grid.TextMatrix(r, kColMac))); }))
            rn([&] { grid.SetTextMatrix(r, kColName, m_Rs.Field("DeviceName")); });
        rn([&] { grid.SetTextMatrix(r, kColModel, text(davrix::kGetModelEx)); });
        rn([&] { grid.SetTextMatrix(r, kColIp, text(davrix::kGetIPAdd)); });
        rn([&] {
            grid.SetTextMatrix(
                r, kColPort,
                std::to_string(Davrix.CallLong(davrix::kGetHttpPortEx, {com::VariantI4(i)})));
        });
        // The mask reported by the NVR is preferred; the saved one is used when the report is
        // empty.
        if (rn.Cond([&] { return text(davrix::kGetNetMask).empty(); }))
            rn([&] { grid.SetTextMatrix(r, kColMask, m_Rs.Field("SubnetMask")); });
        else
            rn([&] { grid.SetTextMatrix(r, kColMask, text(davrix::kGetNetMask)); });
        // Gateway and DNS come from the saved row here. A click on the row later replaces them
        // with the NVR's own values where they differ.
        rn([&] { grid.SetTextMatrix(r, kColGateway, m_Rs.Field("Gateway")); });
        rn([&] { grid.SetTextMatrix(r, kColDns1, m_Rs.Field("DNS1")); });
        rn([&] { grid.SetTextMatrix(r, kColDns2, m_Rs.Field("DNS2")); });
    }
}

// ---- settings database --------------------------------------------------------------------

void form_main::RestoreFromDatabase(const std::string& mac) {
    // Loads the saved row for this MAC into the panel after asking. Nothing is sent to the device
    // until "Set" is pressed.
    OpenDataTable(m_Conn, m_Rs);
    if (m_Rs.Eof() || !FindSettingRow(m_Rs, mac)) {
        forms::MsgBox(kRestoreNotFound, forms::vbInformation | forms::vbOKOnly,
                      kRestoreNotFoundTitle);
        return;
    }
    // Asked only after a row was found; m_Rs still stands on it when the fields are copied below.
    if (forms::MsgBox(kRestoreAsk, forms::vbYesNo, kBoxTitle) != forms::vbYes) return;
    // Stops at 8, so box 9 keeps its text and the Search column is not restored.
    for (int k = 0; k <= 8; ++k)
        txt_camera(k).SetText(m_Rs.Field(kSettingColumns[static_cast<std::size_t>(k)]));
}

// Writes the panel to the database, either over the row that has this MAC or as a new row. An
// existing row is overwritten only after a yes; a new one is added without a question.
void form_main::SaveToDatabase() {
    OpenDataTable(m_Conn, m_Rs);
    const std::string key = Trim(txt_camera(0).Text());
    // Assumes a new device; only a row found and confirmed for overwriting changes this.
    bool add = true;
    if (!m_Rs.Eof() && FindSettingRow(m_Rs, key)) {
        if (forms::MsgBox(kSaveAsk, forms::vbYesNo, kBoxTitle) != forms::vbYes) return;
        add = false;
    }
    // Without AddNew the fields below go to the current row, which is the one FindSettingRow
    // stopped at.
    if (add) m_Rs.AddNew();
    // All ten boxes are written, the hidden Search box included.
    for (int k = 0; k < 10; ++k)
        m_Rs.SetField(kSettingColumns[static_cast<std::size_t>(k)], txt_camera(k).Text());
    m_Rs.Update();
    // Left closed after a save, which is why the other users of m_Rs open it again first.
    m_Rs.Close();
    ShowSavedName(key, txt_camera(1).Text());
}

// The saved name goes into the Name cell of the rows that show that device.
void form_main::ShowSavedName(const std::string& mac, const std::string& name) {
    // Both grids are checked, whichever tab is showing, so a name does not stay outdated on the
    // other one. Row 0 is skipped because it holds the titles.
    for (forms::Grid* grid : {&Grid_List(), &Grid_NVR()}) {
        for (int r = 1; r < grid->Rows(); ++r) {
            if (SameMac(grid->TextMatrix(r, kColMac), mac)) grid->SetTextMatrix(r, kColName, name);
        }
    }
}

// ---- settings actions and selection -------------------------------------------------------

namespace {

constexpr char kCameraMacPrefix[] = "02-37";
constexpr LONG kLocatorProtocolTagged = 1;
constexpr LONG kLocatorProtocolShort = 2;

constexpr char kNvrSetDone[] =
    "The setting is transferred and NVR is restarting ...,\r\n"
    " Please wait for around 90 seconds and then search it again !";
constexpr char kNvrSetFailed[] =
    "Failed in writing data !\r\n"
    "Please check :\r\n"
    "1. Make sure the IP address of NVR and PC are in same domain.\r\n"
    "2. If the concurrent IP address of NVR and PC are not in same domain, please change PC's IP "
    "into the domain of NVR.";
constexpr char kNvrBusy[] = "Device busying , Please re-select again ! ";
constexpr char kNvrReadFailed[] =
    "Failed in reading data\r\n"
    "Please check :\r\n"
    "1. Make sure you have input the correct administrator's user name and password.\r\n"
    "2. Make sure the IP address of NVR and PC are in same domain.\r\n"
    "3. If the concurrent IP address of NVR and PC are not in same domain, please change PC's IP "
    "into the domain of NVR.";

constexpr std::uint32_t kBoxWhite = 0x00FFFFFF;

// A text as a signed 32-bit number: decimal digits with an optional sign and blanks around them.
LONG TextToLong(const std::string& text) {
    // " 80 " gives 80, "8a" throws "Type mismatch", and "3000000000" is beyond 32 bits and throws
    // "Overflow".
    const vantrel::WholeInteger n = vantrel::ParseWholeInteger(text, INT32_MIN, INT32_MAX, " ");
    if (n.result == vantrel::IntegerParse::NotANumber) throw forms::Error("Type mismatch");
    if (n.result == vantrel::IntegerParse::OutOfRange) throw forms::Error("Overflow");
    return static_cast<LONG>(n.value);
}

// The browser on http://IP:PORT; the opener refuses anything but a plain address.
void OpenWeb(const std::string& ip, const std::string& port) {
    shell::OpenBrowser("http://" + Trim(ip) + ":" + Trim(port));
}

}  // namespace

// Carries out the button at this index, counted as in kRunCaptions.
void form_main::cmd_Run_Click(std::int16_t Index) {
    forms::ResumeNext rn;
    switch (Index) {
        case 0:
            // The selected tab, not the panel's content, decides whether the settings go to a
            // camera or to an NVR.
            if (rn.Cond([&] { return SSTab1().Tab() == 0; })) {
                CameraSet(rn);
            } else {
                NvrSet(rn);
            }
            break;
        case 1:
            rn([&] { SaveToDatabase(); });
            break;
        case 2:
            rn([&] { RestoreFromDatabase(txt_camera(0).Text()); });
            break;
        case 3:
            rn([&] { OpenWeb(txt_camera(2).Text(), txt_camera(3).Text()); });
            break;
        case 4:
            rn([&] { Unload(); });
            break;
        default:
            break;
    }
}

void form_main::CameraSet(forms::ResumeNext& rn) {
    // The short protocol is the default; a MAC that begins with the prefix, such as
    // "02-37-58-00-00-00", switches to the tagged one.
    LONG protocol = kLocatorProtocolShort;
    if (rn.Cond([&] { return txt_camera(0).Text().substr(0, 5) == kCameraMacPrefix; }))
        protocol = kLocatorProtocolTagged;
    rn([&] {
        // Converted first, so a port that is no number ends this step before the control is
        // called.
        const LONG port = TextToLong(txt_camera(3).Text());
        std::vector<std::string> texts;
        // The order is that of the call's arguments: MAC, IP, mask, gateway, DNS 1 to 3. Box 1 is
        // the name, which is not sent, and box 3 is the port, which follows as a number.
        for (int k : {0, 2, 4, 5, 6, 7, 8}) texts.push_back(Trim(txt_camera(k).Text()));
        std::vector<VARIANT> args;
        for (const std::string& t : texts) args.push_back(com::VariantBstr(t));
        args.push_back(com::VariantI4(port));
        args.push_back(com::VariantI4(protocol));
        const LONG result = SDC.CallLong(sdc::kSet, std::move(args));
        (void)result;  // 1 confirmed, 0 not: the search that follows shows the outcome
    });
    // Its own step, so the list is refreshed even when the set call failed.
    rn([&] { cmd_search_Click(); });
}

// Sends the panel's values to the NVR that was last read. The globals say where it is reached and
// with which login, while the boxes hold the new settings, so a changed IP does not redirect the
// request.
void form_main::NvrSet(forms::ResumeNext& rn) {
    // If the port text cannot be converted the request is not made, and this 0 leads to the
    // failure message.
    LONG result = 0;
    rn([&] {
        result = SetNvrNetwork(Inet1, g_NvrHost, g_NvrPort, g_NvrUser, g_NvrPassword,
                               txt_camera(2).Text(), TextToLong(txt_camera(3).Text()),
                               txt_camera(4).Text(), txt_camera(5).Text(), txt_camera(6).Text(),
                               txt_camera(7).Text());
    });
    // Only 1 means the NVR accepted the settings; 0, -1, -10 and -20 share the failure message.
    if (rn.Cond([&] { return result == 1; })) {
        rn([&] { forms::MsgBox(kNvrSetDone, forms::vbOKOnly); });
    } else {
        rn([&] { forms::MsgBox(kNvrSetFailed, forms::vbOKOnly); });
    }
}

// Copies the selected camera row into the panel and enables the buttons that work from it. The
// values come from the grid, so no request is sent.
void form_main::Grid_List_Click() {
    forms::Grid& grid = Grid_List();
    // Tested before the cast below, which would otherwise change a row number above 32767.
    if (grid.Row() > 32767) throw forms::Error("Overflow");
    const auto r = static_cast<std::int16_t>(grid.Row());
    txt_camera(0).SetText(UpperCase(grid.TextMatrix(r, kColMac)));
    txt_camera(1).SetText(grid.TextMatrix(r, kColName));
    // Relies on the grid having IP, port, mask, gateway, DNS1 and DNS2 side by side in the same
    // order as boxes 2 to 7: box 4 reads kColIp + 2, the mask.
    for (int k = 2; k <= 7; ++k) txt_camera(k).SetText(grid.TextMatrix(r, kColIp + k - 2));
    // A click in the NVR grid renames this label to "Model :", so the camera's title is put back.
    lb_Camera(8).SetCaption("DNS 3 :");
    txt_camera(8).SetText(grid.TextMatrix(r, kColDns3));
    txt_camera(9).SetText(grid.TextMatrix(r, kColSearch));
    for (int i = 0; i <= 3; ++i) cmd_Run(i).SetEnabled(true);
    Get<forms::CommandButton>("cmd_Test").SetEnabled(true);
}

void form_main::Grid_List_MouseDown(std::int16_t Button, std::int16_t /*Shift*/, float /*X*/,
                                    float /*Y*/) {
    // Other buttons are left to the grid's Click handler.
    if (Button != forms::vbRightButton) return;
    forms::Menu* menu = FindMenu("mnu_manual");
    if (menu == nullptr) throw forms::Error("Menu 'mnu_manual' not found");
    PopupMenu(*menu);
}

void form_main::mnu_open_web_Click() {
    forms::Grid& grid = Grid_List();
    // Works from the selected grid row, unlike the "Open Web" button, which takes the panel's IP
    // and port.
    const int r = grid.Row();
    OpenWeb(grid.TextMatrix(r, kColIp), grid.TextMatrix(r, kColPort));
}

void form_main::mnu_restor_setting_Click() {
    forms::Grid& grid = Grid_List();
    // Looks the device up by the selected row's MAC, so it works before the panel has been filled
    // from that row.
    RestoreFromDatabase(grid.TextMatrix(grid.Row(), kColMac));
}

void form_main::Image1_DblClick() {
    SetMousePointer(forms::vbHourglass);
    shell::OpenBrowser(kMakerWebAddress);
    SetMousePointer(forms::vbDefault);
}

void form_main::Command2_Click() {
    for (int i = 0; i <= 3; ++i) cmd_Run(i).SetEnabled(true);
}

// Logs in to the clicked NVR, reads its network settings and fills the panel. The panel first gets
// the search's values from the grid, then the NVR's own values replace those that differ, in the
// grid as well. If the read fails, only the message appears and the boxes keep their text.
void form_main::Grid_NVR_Click() {
    for (int k = 0; k <= 8; ++k) txt_camera(k).SetBackColor(kBoxWhite);
    forms::Grid& grid = Grid_NVR();
    const int r = grid.Row();
    // Only a data row names an NVR (the header row holds the column titles).
    if (r < grid.FixedRows() || grid.TextMatrix(r, kColIp).empty()) return;

    // Modal, so the next line runs after the dialog has closed and finds the login in the globals.
    // If it was closed without Submit, the request uses the login from before.
    FormAccount().Show(forms::vbModal);
    m_NvrNet = GetNvrNetwork(Inet1, grid.TextMatrix(r, kColIp),
                             TextToLong(grid.TextMatrix(r, kColPort)), g_NvrUser, g_NvrPassword);
    // A busy transfer object has not been touched, so this asks for another selection rather than
    // a check of login or network.
    if (m_NvrNet.status == -10) {
        forms::MsgBox(kNvrBusy, forms::vbOKOnly);
        return;
    }
    if (m_NvrNet.status == -20 || m_NvrNet.status == -1) {
        forms::MsgBox(kNvrReadFailed, forms::vbOKOnly);
        return;
    }

    // From here on the read has succeeded; earlier returns leave both the panel and the remembered
    // host unchanged.
    txt_camera(0).SetText(UpperCase(grid.TextMatrix(r, kColMac)));
    txt_camera(1).SetText(grid.TextMatrix(r, kColName));
    txt_camera(2).SetText(grid.TextMatrix(r, kColIp));
    // Host and port are remembered before the reconciling below can change boxes 2 and 3. NvrSet
    // needs the address that has just answered.
    g_NvrHost = txt_camera(2).Text();
    txt_camera(3).SetText(grid.TextMatrix(r, kColPort));
    g_NvrPort = TextToLong(txt_camera(3).Text());
    // Boxes 4 to 7 take mask, gateway, DNS1 and DNS2, which are neighbouring grid columns: box 6
    // reads kColMask + 2.
    for (int k = 4; k <= 7; ++k) txt_camera(k).SetText(grid.TextMatrix(r, kColMask + k - 4));
    // For an NVR this box shows the model; Grid_List_Click gives the label its DNS title again.
    lb_Camera(8).SetCaption("Model :");
    txt_camera(8).SetText(grid.TextMatrix(r, kColModel));
    txt_camera(9).SetText(grid.TextMatrix(r, kColSearch));
    for (int i = 0; i <= 3; ++i) cmd_Run(i).SetEnabled(true);

    // The NVR's own values win over the search's; host and port stay those it was reached at.
    const bool first = m_NvrNet.useFirstSet == 1;
    // Writes a value to both the box and the grid cell, so the two stay equal; an equal value is
    // left alone.
    auto reconcile = [&](const std::string& value, int box, int col) {
        if (value == txt_camera(box).Text()) return;
        txt_camera(box).SetText(value);
        grid.SetTextMatrix(r, col, value);
    };
    // The flag picks the whole address set: 1 takes the first IP, mask, gateway and DNS servers,
    // another value takes the second.
    reconcile(first ? m_NvrNet.firstIp : m_NvrNet.secondIp, 2, kColIp);
    // Compared as numbers, so blanks around the port in the box do not count as a difference.
    if (m_NvrNet.httpPort != TextToLong(txt_camera(3).Text())) {
        const std::string port = std::to_string(m_NvrNet.httpPort);
        txt_camera(3).SetText(port);
        grid.SetTextMatrix(r, kColPort, port);
    }
    reconcile(first ? m_NvrNet.firstMask : m_NvrNet.secondMask, 4, kColMask);
    reconcile(first ? m_NvrNet.firstGateway : m_NvrNet.secondGateway, 5, kColGateway);
    reconcile(first ? m_NvrNet.firstDns1 : m_NvrNet.secondDns1, 6, kColDns1);
    reconcile(first ? m_NvrNet.firstDns2 : m_NvrNet.secondDns2, 7, kColDns2);

    Get<forms::CommandButton>("cmd_Test").SetEnabled(true);
}

}  // namespace tool
