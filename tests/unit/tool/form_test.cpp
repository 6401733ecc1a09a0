// The main window on stand-in controls: start-up state, tab switching, the two searches and
// their cells, unloading, and the start-up failures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "platform/forms/testing.h"
#include "tests/unit/tool/fixture.h"

namespace tooltest {
namespace {

using tool::form_main;

class FormMainTest : public ToolFixture {};

// Collects the row over g.Cols() columns, hidden ones included, so comparing with a full vector
// checks the number of columns as well as the texts.
std::vector<std::string> RowCells(forms::Grid& g, int r) {
    std::vector<std::string> cells;
    for (int c = 0; c < g.Cols(); ++c) cells.push_back(g.TextMatrix(r, c));
    return cells;
}

TEST_F(FormMainTest, StartUpState) {
    BoxRecorder boxes;
    // Starts as true so that the check below passes only if the hook ran and saw a hidden window.
    // A search that never reached the hook would leave it true and fail.
    bool visibleAtSearch = true;
    // Has to be set before LoadForm, because the search it watches runs inside the load.
    sdc.onSearch = [&] { visibleAtSearch = form->IsVisible(); };
    ASSERT_TRUE(LoadForm());
    form->Show();
    // The first camera search ran inside Load, before the window was shown.
    EXPECT_EQ(sdc.CountCalls(1), 1);
    EXPECT_FALSE(visibleAtSearch);
    EXPECT_TRUE(form->IsVisible());
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(form->Caption(), " ~ Vantrel ver 1.0.2.3 ~");
    EXPECT_EQ(form->ClientWidth(), 13815);
    EXPECT_EQ(form->ClientHeight(), 7680);

    EXPECT_EQ(form->SSTab1().Tab(), 0);
    EXPECT_EQ(form->SSTab1().ToolTipText(), "Search Camera");
    EXPECT_FALSE(form->lbNote().Visible());
    const char* tips[] = {"Set value to camera", "Set value to Database",
                          "Restore value from Database", "Open browser links to device", "Exit"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(form->cmd_Run(i).ToolTipText(), tips[i]) << i;
        // Of the five buttons only number 4, Exit, is usable at start-up.
        EXPECT_EQ(form->cmd_Run(i).Enabled(), i == 4) << i;
    }
    const char* defaults[] = {"02-37-58-00-00-00", "Device name",  "192.168.0.200", "80",
                              "255.255.255.0",     "192.168.0.254"};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(form->txt_camera(k).Text(), defaults[k]) << k;
    // Boxes 6 to 8 are compared with one another instead of with a literal. The check that box 6
    // is not empty then covers all three, since three empty boxes would also be equal.
    EXPECT_EQ(form->txt_camera(6).Text(), form->txt_camera(7).Text());
    EXPECT_EQ(form->txt_camera(7).Text(), form->txt_camera(8).Text());
    EXPECT_FALSE(form->txt_camera(6).Text().empty());
    EXPECT_EQ(form->txt_camera(9).Text(), "SDC");
    EXPECT_EQ(form->lb_Camera(8).Caption(), "DNS 3 :");

    // The MAC box takes no typing; a visible box does.
    form->txt_camera(0).SetFocus();
    forms::test::Type(form->txt_camera(0), "X");
    EXPECT_EQ(form->txt_camera(0).Text(), "02-37-58-00-00-00");
    // The same typing on an ordinary box shows that Type does deliver its key, so the unchanged
    // MAC above is not just a lost key press.
    forms::test::Type(form->txt_camera(1), "X");
    EXPECT_EQ(form->txt_camera(1).Text(), "Device nameX");

    // Headers and hidden columns.
    const std::vector<std::string> headers = {"Item", "MAC",  "Name",        "Model",
                                              "IP",   "Port", "Subnet Mask", "Gateway",
                                              "DNS1", "DNS2", "DNS3",        ""};
    EXPECT_EQ(RowCells(form->Grid_List(), 0), headers);
    EXPECT_EQ(RowCells(form->Grid_NVR(), 0), headers);
    // Both grids carry the same headers, and a width of 0 is what hides a column: Model (3) in the
    // camera grid, DNS3 (10) in the NVR grid, and the last one (11) in both. TextMatrix still
    // reads the text of a hidden column.
    EXPECT_EQ(form->Grid_List().ColWidth(3), 0);
    EXPECT_EQ(form->Grid_List().ColWidth(10), 1300);
    EXPECT_EQ(form->Grid_List().ColWidth(11), 0);
    EXPECT_EQ(form->Grid_NVR().ColWidth(3), 1300);
    EXPECT_EQ(form->Grid_NVR().ColWidth(10), 0);
    EXPECT_EQ(form->Grid_NVR().ColWidth(11), 0);
    EXPECT_EQ(form->Grid_NVR().ToolTipText(), "Select NVR");

    // Only nine edit boxes are visible; the hidden controls stay hidden.
    int visibleBoxes = 0;
    // Each isVisible() adds 0 or 1. Qt reports a child as visible only while its window is shown,
    // so this count needs the Show() at the top.
    for (int k = 0; k < 10; ++k) visibleBoxes += form->txt_camera(k).Widget()->isVisible();
    EXPECT_EQ(visibleBoxes, 9);
    for (const char* name : {"DeviceTree", "cmd_Test", "Command1", "Frame1", "Command2"}) {
        // Stops before the next line would dereference a null control. A fatal check leaves the
        // whole test, so the remaining names are not tried after it.
        ASSERT_NE(form->Control(name), nullptr) << name;
        EXPECT_FALSE(form->Control(name)->Widget()->isVisible()) << name;
    }
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(form->Control("Text1", i)->Widget()->isVisible());
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(form->Control("Label2", i)->Widget()->isVisible());
    EXPECT_FALSE(form->Get<forms::CommandButton>("cmd_Test").Enabled());
    EXPECT_FALSE(form->FindMenu("mnu_manual")->Visible());
    EXPECT_FALSE(form->FindMenuItem("mnu_item")->Visible());
    EXPECT_TRUE(form->Image1().Widget()->isVisible());
    EXPECT_EQ(form->Get<forms::ImageList>("Image_Product_48").Count(), 7);
    EXPECT_EQ(form->Get<forms::ImageList>("Image_Product_32").ImageSize(), QSize(32, 32));

    // Seven names and four empty entries, indexes 7 to 10. Comparing whole vectors also pins the
    // table's size of 11.
    const std::vector<std::string> classes = {"MJPEG Camera",
                                              "MPEG4 Camera",
                                              "MJPEG Camera - Compact",
                                              "MPEG4 Camera - Compact",
                                              "MJPEG Server",
                                              "MPEG4 Server",
                                              "DOME",
                                              "",
                                              "",
                                              "",
                                              ""};
    EXPECT_EQ(form->m_ClassName, classes);
    // Start-up searched the cameras only.
    EXPECT_EQ(davrix.CountCalls(1), 0);
}

TEST_F(FormMainTest, TabSwitchShowsNoteAndTipsAndKeepsBoxes) {
    ASSERT_TRUE(LoadForm());
    form->Show();
    // A text other than the default "Device name", so a tab switch that reset the boxes would be
    // noticed.
    form->txt_camera(1).SetText("Lobby");
    // The way out is a click and the way back is SetTab, so both routes have to update the note
    // and the tips.
    forms::test::ClickTab(form->SSTab1(), 1);
    EXPECT_EQ(form->SSTab1().Tab(), 1);
    EXPECT_TRUE(form->lbNote().Visible());
    EXPECT_EQ(form->lbNote().Caption(), tool::kNvrNote);
    EXPECT_EQ(form->SSTab1().ToolTipText(), "Search NVR''");
    EXPECT_EQ(form->cmd_Run(0).ToolTipText(), "Set value to NVR");
    EXPECT_EQ(form->cmd_Run(1).ToolTipText(), "Set value to Database");

    form->SSTab1().SetTab(0);
    EXPECT_FALSE(form->lbNote().Visible());
    EXPECT_EQ(form->SSTab1().ToolTipText(), "Search Camera");
    EXPECT_EQ(form->cmd_Run(0).ToolTipText(), "Set value to camera");
    EXPECT_EQ(form->txt_camera(1).Text(), "Lobby");
    // A tab switch runs no search.
    EXPECT_EQ(sdc.CountCalls(1), 1);
    EXPECT_EQ(davrix.CountCalls(1), 0);
}

TEST_F(FormMainTest, NvrNoteBreaksWhereItsBlanksAre) {
    const std::string note = tool::kNvrNote;
    // The runs of blanks are built by count, 14 here and 21 below, because a literal with that
    // many spaces is hard to check by eye. Changing their number in kNvrNote fails this test.
    EXPECT_NE(note.find("PC and" + std::string(14, ' ') + "NVR are in same domain. For example"),
              std::string::npos);
    EXPECT_NE(note.find("please" + std::string(21, ' ') + "change PC to 192.168.1.xxx"),
              std::string::npos);
    // With a start position of 0, rfind can match only at the very beginning, so this is a
    // starts-with check.
    EXPECT_EQ(note.rfind("Note: To get", 0), 0u);
}

TEST_F(FormMainTest, SetButtonTipsIgnoresOtherTabs) {
    ASSERT_TRUE(LoadForm());
    // An unknown tab has to leave the tips as they stand. 7 is tried while the camera tips are set
    // and -1 while the NVR tips are, so falling back to either set for both values would fail one
    // of the two checks.
    form->SetButtonTips(7);
    EXPECT_EQ(form->cmd_Run(0).ToolTipText(), "Set value to camera");
    form->SetButtonTips(1);
    EXPECT_EQ(form->cmd_Run(0).ToolTipText(), "Set value to NVR");
    form->SetButtonTips(-1);
    EXPECT_EQ(form->cmd_Run(0).ToolTipText(), "Set value to NVR");
}

TEST_F(FormMainTest, CameraSearchFillsRowsWithUpperCaseMacsAndSavedNames) {
    // Everything but the MAC differs from what the device reports, so the row shows which source
    // each cell comes from: the name from the table, the rest from the locator. The saved MAC is
    // in upper case and the locator's in lower case, yet the name is found.
    InsertRow({"0A-1B-2C-3D-4E-5F", "Front door", "1.1.1.1", "81", "255.0.0.0", "1.1.1.254"});
    sdc.cameras = {
        {"0a-1b-2c-3d-4e-5f", "10.0.0.2", 80, "255.255.0.0", "10.0.0.1", "8.8.4.4", "1.1.1.1",
         "0.0.0.0"},
        {"00-00-00-00-00-01", "10.0.0.3", 8080, "255.255.255.0", "10.0.0.1", "9.9.9.9", "0.0.0.0",
         "0.0.0.0"},
        {"de-ad-be-ef-00-02", "10.0.0.4", 81, "255.255.255.0", "10.0.0.254", "", "", ""},
    };
    ASSERT_TRUE(LoadForm());
    forms::Grid& g = form->Grid_List();
    // Three cameras and the header row.
    ASSERT_EQ(g.Rows(), 4);
    // Column 0 counts from 1. Columns 3 and 11 have no value in a camera search and stay empty.
    EXPECT_EQ(RowCells(g, 1), (std::vector<std::string>{"1", "0A-1B-2C-3D-4E-5F", "Front door", "",
                                                        "10.0.0.2", "80", "255.255.0.0", "10.0.0.1",
                                                        "8.8.4.4", "1.1.1.1", "0.0.0.0", ""}));
    EXPECT_EQ(RowCells(g, 2),
              (std::vector<std::string>{"2", "00-00-00-00-00-01", "", "", "10.0.0.3", "8080",
                                        "255.255.255.0", "10.0.0.1", "9.9.9.9", "0.0.0.0",
                                        "0.0.0.0", ""}));
    EXPECT_EQ(g.TextMatrix(3, 0), "3");
    EXPECT_EQ(g.TextMatrix(3, 1), "DE-AD-BE-EF-00-02");
    // The class table has one entry more than there are cameras, so three cameras give four zeros.
    EXPECT_EQ(form->m_DevClass, std::vector<std::int16_t>(4, 0));
    // The locator was emptied before the search, and the lookups used its own MAC text.
    ASSERT_GE(sdc.calls.size(), 2u);
    // The order matters: emptying the locator after the search would throw away the devices just
    // found.
    EXPECT_EQ(sdc.calls[0].id, 19);
    EXPECT_EQ(sdc.calls[1].id, 1);

    // The pop-up item gives the same rows; a camera gone from the LAN drops out.
    sdc.cameras.pop_back();
    form->FindMenuItem("mnu_search")->Click();
    EXPECT_EQ(g.Rows(), 3);
    EXPECT_EQ(g.TextMatrix(1, 2), "Front door");
    // One call from the load and one from the menu item, so each search empties the locator anew.
    // Without that, the removed camera could linger in its list.
    EXPECT_EQ(sdc.CountCalls(19), 2);
}

TEST_F(FormMainTest, CameraSearchSkipsFailingStatements) {
    InsertRow({"AA-AA-AA-AA-AA-01", "Saved"});
    sdc.cameras = {{"aa-aa-aa-aa-aa-01", "10.0.0.2", 80, "m", "g", "d1", "d2", "d3"},
                   {"aa-aa-aa-aa-aa-02", "10.0.0.3", 81, "m2", "g2", "e1", "e2", "e3"}};
    // The first device's IP and port fail, the second's MAC fails (so does its lookup).
    sdc.failing = {{4, 0}, {6, 0}, {3, 1}};
    ASSERT_TRUE(LoadForm());
    forms::Grid& g = form->Grid_List();
    ASSERT_EQ(g.Rows(), 3);
    // A failed read costs only its own cell: IP and port stay empty while the mask and everything
    // after it are still filled.
    EXPECT_EQ(RowCells(g, 1), (std::vector<std::string>{"1", "AA-AA-AA-AA-AA-01", "Saved", "", "",
                                                        "", "m", "g", "d1", "d2", "d3", ""}));
    // The failing lookup counts as found: the name is read from where the record set stands,
    // the row the first device's lookup found.
    EXPECT_EQ(g.TextMatrix(2, 0), "2");
    EXPECT_EQ(g.TextMatrix(2, 1), "");
    EXPECT_EQ(g.TextMatrix(2, 2), "Saved");
    EXPECT_EQ(g.TextMatrix(2, 4), "10.0.0.3");
    EXPECT_EQ(g.TextMatrix(2, 10), "e3");

    // A failing count leaves the header row only.
    sdc.failing = {{2, -1}};
    form->cmd_search_Click();
    EXPECT_EQ(g.Rows(), 1);
    EXPECT_EQ(RowCells(g, 0)[1], "MAC");
}

// The search's last step enables the device tree, on either tab, whatever the search found.
TEST_F(FormMainTest, SearchEnablesTheDeviceTreeAtItsEnd) {
    ASSERT_TRUE(LoadForm());
    bool enabledDuringSearch = true;
    sdc.onSearch = [&] { enabledDuringSearch = form->DeviceTree().Enabled(); };
    for (const int tab : {0, 1}) {
        SCOPED_TRACE(tab);
        form->SSTab1().SetTab(tab);
        // The start-up search has already enabled the tree, so it is disabled by hand before each
        // round. Otherwise the check after the search would pass without the step.
        form->DeviceTree().SetEnabled(false);
        form->cmd_search_Click();
        EXPECT_TRUE(form->DeviceTree().Enabled());
    }
    // The value comes from the round on tab 0, since an NVR search does not call the camera
    // locator. Had the hook not run there, the initial true would fail this check.
    EXPECT_FALSE(enabledDuringSearch);  // the camera search ran before the step
}

TEST_F(FormMainTest, NoDeviceLeavesHeaderRowOnly) {
    ASSERT_TRUE(LoadForm());
    EXPECT_EQ(form->Grid_List().Rows(), 1);
    // Start-up searched the cameras only, so the NVR half needs the tab switch and a search of its
    // own.
    form->SSTab1().SetTab(1);
    form->cmd_search_Click();
    EXPECT_EQ(form->Grid_NVR().Rows(), 1);
    EXPECT_EQ(davrix.mode, 2);
}

TEST_F(FormMainTest, NvrSearchFillsFromControlAndSettingsRow) {
    // The "x" cells mark saved values that the NVR grid must not take: IP, port, DNS3 and the last
    // column. If one leaked through, the row comparison below would show it.
    InsertRow({"00-11-22-33-44-55", "Recorder A", "x", "x", "255.255.252.0", "10.9.0.1",
               "10.9.0.53", "10.9.0.54", "x", "x"});
    InsertRow({"00-11-22-33-44-66", "Recorder B", "x", "x", "255.0.0.0", "10.8.0.1", "a", "b"});
    sdc.cameras = {{"aa-aa-aa-aa-aa-01", "10.0.0.2", 80, "m", "g", "d1", "d2", "d3"}};
    davrix.nvrs = {
        {"00-11-22-33-44-55", "NV-16", "10.9.0.10", 80, ""},                // row, no mask
        {"00-11-22-33-44-66", "NV-8", "10.9.0.11", 8000, "255.255.255.0"},  // row, own mask
        {"0a-0b-0c-0d-0e-0f", "NV-4", "10.9.0.12", 81, ""},                 // no row, no mask
        {"0a-0b-0c-0d-0e-10", "NV-2", "10.9.0.13", 82, "255.255.0.0"},      // no row, mask
    };
    ASSERT_TRUE(LoadForm());
    // Kept for comparison after the NVR search. The single camera above is there so that this grid
    // has a row 1 to read.
    const auto listBefore = RowCells(form->Grid_List(), 1);
    form->txt_camera(2).SetText("10.1.1.1");
    form->SSTab1().SetTab(1);
    form->cmd_search_Click();

    EXPECT_EQ(davrix.mode, 2);
    ASSERT_EQ(davrix.CountCalls(1), 1);
    // The log holds other calls too, so the search is picked out by its id. The count asserted
    // just before makes sure that the loop really checks one.
    for (const auto& c : davrix.calls) {
        if (c.id == 1) {
            EXPECT_EQ(c.args, std::vector<std::string>{"0"});
        }
    }
    forms::Grid& g = form->Grid_NVR();
    ASSERT_EQ(g.Rows(), 5);
    EXPECT_EQ(RowCells(g, 1),
              (std::vector<std::string>{"1", "00-11-22-33-44-55", "Recorder A", "NV-16",
                                        "10.9.0.10", "80", "255.255.252.0", "10.9.0.1", "10.9.0.53",
                                        "10.9.0.54", "", ""}));
    EXPECT_EQ(RowCells(g, 2),
              (std::vector<std::string>{"2", "00-11-22-33-44-66", "Recorder B", "NV-8", "10.9.0.11",
                                        "8000", "255.255.255.0", "10.8.0.1", "a", "b", "", ""}));
    // Without a saved row the name, gateway and DNS cells are empty, not carried over from the
    // recorder before, and the MAC is still put in upper case.
    EXPECT_EQ(RowCells(g, 3),
              (std::vector<std::string>{"3", "0A-0B-0C-0D-0E-0F", "", "NV-4", "10.9.0.12", "81", "",
                                        "", "", "", "", ""}));
    EXPECT_EQ(RowCells(g, 4),
              (std::vector<std::string>{"4", "0A-0B-0C-0D-0E-10", "", "NV-2", "10.9.0.13", "82",
                                        "255.255.0.0", "", "", "", "", ""}));
    // The camera grid, the edit boxes and the buttons are left alone.
    EXPECT_EQ(RowCells(form->Grid_List(), 1), listBefore);
    EXPECT_EQ(form->txt_camera(2).Text(), "10.1.1.1");
    EXPECT_FALSE(form->cmd_Run(0).Enabled());
    // Still the one search from start-up, so the search on tab 1 did not touch the locator.
    EXPECT_EQ(sdc.CountCalls(1), 1);

    // And a camera search leaves the NVR grid alone.
    form->SSTab1().SetTab(0);
    form->cmd_search_Click();
    EXPECT_EQ(g.Rows(), 5);
    EXPECT_EQ(g.TextMatrix(4, 3), "NV-2");
}

TEST_F(FormMainTest, SearchSeesRowsSavedSinceTheLastOne) {
    sdc.cameras = {{"aa-aa-aa-aa-aa-01", "10.0.0.2", 80, "m", "g", "d1", "d2", "d3"}};
    ASSERT_TRUE(LoadForm());
    EXPECT_EQ(form->Grid_List().TextMatrix(1, 2), "");
    // Added after the start-up search, so the second search can show the name only if it looks in
    // the table again instead of using what it read earlier.
    InsertRow({"AA-AA-AA-AA-AA-01", "Added later"});
    form->cmd_search_Click();
    EXPECT_EQ(form->Grid_List().TextMatrix(1, 2), "Added later");
}

TEST_F(FormMainTest, CloseBoxAndUnloadReleaseTheDiscoveryControl) {
    ASSERT_TRUE(LoadForm());
    form->Show();
    // Gives the zero below its meaning: the form did hold a reference that closing had to release.
    EXPECT_GT(davrix.refs, 0);
    form->Window()->close();  // the close box
    EXPECT_FALSE(form->Loaded());
    EXPECT_EQ(davrix.CountCalls(3), 1);
    EXPECT_EQ(davrix.refs, 0);
    EXPECT_EQ(sdc.refs, 0);
    // -1 is the value that means no end status was recorded, so closing the window is not treated
    // as a failure.
    EXPECT_EQ(endStatus, -1);
}

TEST_F(FormMainTest, FailureAfterStartUpIsReportedAndTheProgramGoesOn) {
    BoxRecorder boxes;
    // Takes effect when the form unloads, not when it loads, which is why LoadForm still succeeds.
    davrix.destroyResult = E_FAIL;
    ASSERT_TRUE(LoadForm());
    form->Unload();
    // The error is reported, but it must not keep the form from finishing its unload.
    EXPECT_FALSE(form->Loaded());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find("Davrix"), std::string::npos) << boxes.boxes[0].text;
    EXPECT_EQ(boxes.boxes[0].caption, "Vantrel");
    EXPECT_FALSE(forms::EndRequested());
}

TEST_F(FormMainTest, MissingDatabaseEndsStartUpBeforeTheWindowShows) {
    std::filesystem::remove(DatabasePath());
    BoxRecorder boxes;
    // The form is built here without LoadForm, because Run has to do the loading itself and turn
    // the failure into its return value.
    form = std::make_unique<form_main>(folder);
    EXPECT_EQ(forms::Run(*form), 1);
    EXPECT_EQ(endStatus, 1);
    EXPECT_FALSE(form->IsVisible());
    // Nothing was created, so start-up has to reach the database before it gets to the controls.
    EXPECT_TRUE(created.empty());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find(DatabasePath()), std::string::npos) << boxes.boxes[0].text;
    // SQLite by default creates a missing file when it opens one. This catches an open that would
    // leave an empty database behind for the next start to find.
    EXPECT_FALSE(std::filesystem::exists(DatabasePath()));
}

TEST_F(FormMainTest, NotADatabaseEndsStartUp) {
    std::filesystem::remove(DatabasePath());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // form opens it. SQLite may accept such a file at opening and report it only on the first
    // read, so start-up has to notice that later error too.
    std::ofstream(DatabasePath()) << "this is not a database file, just text\n";
    BoxRecorder boxes;
    form = std::make_unique<form_main>(folder);
    EXPECT_EQ(forms::Run(*form), 1);
    EXPECT_FALSE(form->IsVisible());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find(DatabasePath()), std::string::npos) << boxes.boxes[0].text;
}

TEST_F(FormMainTest, UncreatableControlEndsStartUpNamingIt) {
    for (const std::string which : {"SDC", "Davrix"}) {
        SCOPED_TRACE(which);
        // Both controls are tried in one test, so what the first round leaves behind is put back
        // by hand: the end request, the status and the call log. Without the cleared log the
        // search count below would cover more than this round.
        forms::ResetEnd();
        endStatus = -1;
        failCreate = which;
        sdc.calls.clear();
        // Lives for one round only, so the count of one box holds for each control separately.
        BoxRecorder boxes;
        form = std::make_unique<form_main>(folder);
        EXPECT_EQ(forms::Run(*form), 1);
        EXPECT_EQ(endStatus, 1);
        EXPECT_FALSE(form->IsVisible());
        EXPECT_EQ(sdc.CountCalls(1), 0);  // no search without the window
        ASSERT_EQ(boxes.boxes.size(), 1u);
        const std::string& text = boxes.boxes[0].text;
        // The message has to name the control twice over, by its quoted name on the form and by
        // its class, so that a user can tell which one to register.
        EXPECT_NE(text.find("'" + which + "'"), std::string::npos) << text;
        EXPECT_NE(text.find(which == "SDC" ? "TesmarSearchDeviceCtrl" : "DavrixCtrl"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("not registered"), std::string::npos) << text;
        // Destroys this round's form while its recorder still lives. Left to the assignment in the
        // next round, the old form would go only after the new one had been built.
        form.reset();
    }
}

}  // namespace
}  // namespace tooltest
