// The restore list window on a real settings file: the list built at each activation, the
// whole grid inside the client area, and the row click into the main window's panel.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QWidget>

#include "platform/forms/testing.h"
#include "tests/unit/tool/fixture.h"
#include "tool/formList.h"

namespace tooltest {
namespace {

// Opens the restore list over a loaded main window and checks that the rows of the Data table
// reach the list's grid and, on a row click, the main window's ten edit boxes. kRow1 and kRow2
// hold one value per table column, and kShownIn gives the grid column for each. The list fills
// when it is activated, so OpenList shows it and waits for the activation before a test reads the
// grid. Rows have to be in the table by then, or the list has to be activated again.
const std::vector<std::string> kRow1 = {"AA-BB-CC-DD-EE-01", "Gate",     "10.0.0.9", "8080",
                                        "255.255.0.0",       "10.0.0.1", "1.1.1.1",  "2.2.2.2",
                                        "3.3.3.3",           "SDC"};
const std::vector<std::string> kRow2 = {
    "AA-BB-CC-DD-EE-02", "Yard", "10.0.0.10", "80", "m", "g", "d1", "d2", "d3", "NVR"};

// The grid column each table column shows in.
const int kShownIn[10] = {1, 2, 4, 5, 6, 7, 8, 9, 10, 11};

class RestoreListTest : public ToolFixture {
  protected:
    void SetUp() override {
        ToolFixture::SetUp();
        // GoogleTest skips the test body after a fatal failure in SetUp, so the tests can use form
        // without checking it.
        ASSERT_TRUE(LoadForm());
        form->Show();
    }
    void TearDown() override {
        // The list works on the main form it was given, so it has to go before the base class
        // cleans up.
        list.reset();
        ToolFixture::TearDown();
    }

    // Makes the window active and waits until the window system says it is.
    static void Activate(forms::Form& f) {
        QWidget* w = f.Window();
        ASSERT_NE(w, nullptr);
        w->activateWindow();
        // Activation arrives as an event, so events are processed until it shows. The wait is
        // bounded at 1000 rounds of at most 10 ms, about ten seconds, and a round ends early when
        // no event is waiting.
        for (int i = 0; i < 1000 && QApplication::activeWindow() != w; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // A fatal failure here leaves only this helper. The calling test records it and carries
        // on.
        ASSERT_EQ(QApplication::activeWindow(), w);
    }

    void OpenList() {
        list = std::make_unique<tool::formList>(*form, folder);
        list->Show();
        Activate(*list);
    }

    // The boxes are read in table column order, so the result compares directly with kRow1 or
    // kRow2.
    std::vector<std::string> Panel() {
        std::vector<std::string> v;
        for (int k = 0; k < 10; ++k) v.push_back(form->txt_camera(k).Text());
        return v;
    }

    // Works on a connection of its own that is closed again at once, so the change is committed
    // and no lock is left when the list reads the file.
    void Exec(const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(DatabasePath().c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    std::unique_ptr<tool::formList> list;
};

TEST_F(RestoreListTest, WindowDesignAndHeaders) {
    OpenList();
    EXPECT_EQ(list->Caption(), " Restore List");
    EXPECT_EQ(list->ClientWidth(), 14295);
    forms::Grid& g = list->Grid_List();
    EXPECT_EQ(g.Left(), 0);
    EXPECT_EQ(g.Top(), 0);
    EXPECT_EQ(g.Cols(), 12);
    const struct {
        const char* header;
        int width;
    } columns[12] = {{"", 500},     {"MAC", 1800},         {"Name", 1500},    {"Model", 1000},
                     {"IP", 1500},  {"Port", 500},         {"Subnet Mask", 1500},
                     {"Gateway", 1500}, {"DNS1", 1500},    {"DNS2", 1500},    {"DNS3", 1500},
                     {"", 0}};
    // Column 11 has no width but still matters, since a row click copies its text into the tenth
    // box.
    for (int c = 0; c < 12; ++c) {
        EXPECT_EQ(g.TextMatrix(0, c), columns[c].header) << c;
        EXPECT_EQ(g.ColWidth(c), columns[c].width) << c;
    }
}

struct ListCase {
    const char* name;
    std::vector<std::vector<std::string>> rows;
};

TEST_F(RestoreListTest, ListShowsEveryRowAndTheWholeGrid) {
    // The last case inserts kRow2 first, so a list sorted by MAC or name instead of kept in table
    // order would fail.
    const std::vector<ListCase> cases = {
        {"empty table", {}},
        {"one row", {kRow1}},
        {"two rows in table order", {kRow2, kRow1}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The old window has to go first, because make_unique in OpenList builds the new one
        // before the pointer lets go of the old.
        list.reset();
        Exec("DELETE FROM Data");
        for (const auto& row : c.rows) InsertRow(row);
        OpenList();
        forms::Grid& g = list->Grid_List();
        ASSERT_EQ(g.Rows(), static_cast<int>(c.rows.size()) + 1);
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const int r = static_cast<int>(i) + 1;
            EXPECT_EQ(g.TextMatrix(r, 0), std::to_string(r));
            // Column 3, Model, has no table column behind it. kShownIn skips it: the IP, k = 2,
            // shows in column 4.
            EXPECT_EQ(g.TextMatrix(r, 3), "");
            for (int k = 0; k < 10; ++k) EXPECT_EQ(g.TextMatrix(r, kShownIn[k]), c.rows[i][k]);
        }
        // The client area is as high as the grid: its bottom row is not cut off.
        EXPECT_EQ(list->ClientHeight(), g.Top() + g.Height());
        EXPECT_EQ(list->Window()->height(), g.Widget()->height());
        // The same height is expected for zero, one and two rows, so it is a fixed size and does
        // not follow the content.
        EXPECT_EQ(list->Window()->height(), forms::TwipsToPixels(6375));
    }
}

TEST_F(RestoreListTest, ColumnWithoutValueShowsEmpty) {
    // Only two columns are given a value. The others must show as empty text without stopping the
    // row.
    Exec("INSERT INTO Data (MAC, IP) VALUES ('AA-BB-CC-DD-EE-07', '10.1.1.1')");
    OpenList();
    forms::Grid& g = list->Grid_List();
    ASSERT_EQ(g.Rows(), 2);
    EXPECT_EQ(g.TextMatrix(1, 1), "AA-BB-CC-DD-EE-07");
    EXPECT_EQ(g.TextMatrix(1, 2), "");
    EXPECT_EQ(g.TextMatrix(1, 4), "10.1.1.1");
    EXPECT_EQ(g.TextMatrix(1, 11), "");
}

TEST_F(RestoreListTest, RowClickCopiesAllTenCellsAndUnloads) {
    BoxRecorder boxes;
    InsertRow(kRow1);
    InsertRow(kRow2);
    OpenList();
    // One cell is clicked but the whole row is copied. Row 2 is used because a handler that took
    // the first data row would fill in kRow1.
    forms::test::ClickGridCell(list->Grid_List(), 2, 4);
    EXPECT_EQ(Panel(), kRow2);
    EXPECT_FALSE(list->Loaded());
    EXPECT_TRUE(boxes.boxes.empty());  // no question asked
    // Nothing else of the main window changes.
    EXPECT_EQ(form->lb_Camera(8).Caption(), "DNS 3 :");
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(form->cmd_Run(i).Enabled()) << i;
}

TEST_F(RestoreListTest, ClickWithNoDataRowCopiesNothing) {
    BoxRecorder boxes;
    OpenList();
    const std::vector<std::string> before = Panel();
    forms::Grid& g = list->Grid_List();
    ASSERT_EQ(g.Rows(), 1);
    forms::test::Click(g);  // below the header, where no row is
    // Row 0 is the header. Taken for data, it would put texts such as "MAC" and "Name" into the
    // boxes.
    EXPECT_EQ(g.Row(), 0);
    EXPECT_EQ(Panel(), before);
    EXPECT_TRUE(list->Loaded());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(RestoreListTest, RowSavedMeanwhileShowsAtTheNextActivation) {
    InsertRow(kRow1);
    OpenList();
    ASSERT_EQ(list->Grid_List().Rows(), 2);
    // Save through the main window while the list is open.
    Activate(*form);
    const std::vector<std::string> row = {"AA-BB-CC-DD-EE-05", "New", "10.0.0.5", "81", "m",
                                          "g",                 "a",   "b",        "c",  "SDC"};
    for (int k = 0; k < 10; ++k) form->txt_camera(k).SetText(row[static_cast<std::size_t>(k)]);
    // The button is disabled until then, and Qt ignores a click on a disabled button.
    form->cmd_Run(1).SetEnabled(true);
    forms::test::Click(form->cmd_Run(1));
    // Makes sure the save reached the table, so a failure after this point lies in the list's
    // refill.
    ASSERT_EQ(Rows().size(), 2u);
    Activate(*list);
    forms::Grid& g = list->Grid_List();
    ASSERT_EQ(g.Rows(), 3);
    EXPECT_EQ(g.TextMatrix(2, 0), "2");
    EXPECT_EQ(g.TextMatrix(2, 1), "AA-BB-CC-DD-EE-05");
    EXPECT_EQ(g.TextMatrix(2, 11), "SDC");
}

TEST_F(RestoreListTest, DatabaseFailureIsReportedAndTheProgramGoesOn) {
    BoxRecorder boxes;
    // Removed only after the main window has loaded, so the failure falls on the list's own
    // reading of the table.
    std::filesystem::remove(DatabasePath());
    OpenList();
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_NE(boxes.boxes[0].text.find("data.mdb"), std::string::npos) << boxes.boxes[0].text;
    // Unlike a missing database at start-up, this failure requests no end and leaves the status at
    // -1.
    EXPECT_FALSE(forms::EndRequested());
    EXPECT_EQ(endStatus, -1);
    // The main window still works.
    EXPECT_TRUE(form->Loaded());
}

}  // namespace
}  // namespace tooltest
