// The settings database steps against a real SQLite file: the lookup, Restore and Save with
// their questions and messages.
#include <gtest/gtest.h>

#include "tests/unit/tool/fixture.h"

namespace tooltest {
namespace {

// The values stand in the column order of the Data table, which is also the index order of the
// txt_camera boxes. One vector can therefore be inserted as a row, typed into the boxes or
// compared with either.
const std::vector<std::string> kRowA = {"AA-BB-CC-DD-EE-01", "Gate",     "10.0.0.9", "8080",
                                        "255.255.0.0",       "10.0.0.1", "1.1.1.1",  "2.2.2.2",
                                        "3.3.3.3",           "SDC"};
const std::vector<std::string> kRowB = {
    "AA-BB-CC-DD-EE-02", "Yard", "10.0.0.10", "80", "m", "g", "d1", "d2", "d3", "NVR"};

class SettingsDatabaseTest : public ToolFixture {
  protected:
    std::vector<std::string> Boxes() {
        std::vector<std::string> v;
        for (int k = 0; k < 10; ++k) v.push_back(form->txt_camera(k).Text());
        return v;
    }
    // Needs at least ten values, since the index is not checked.
    void FillBoxes(const std::vector<std::string>& v) {
        for (int k = 0; k < 10; ++k) form->txt_camera(k).SetText(v[static_cast<std::size_t>(k)]);
    }
};

TEST_F(SettingsDatabaseTest, FindSettingRowIgnoresCaseAndStartsFromTheFirstRow) {
    InsertRow(kRowA);
    InsertRow(kRowB);
    db::Connection conn;
    tool::OpenSettingsDatabase(conn, folder);
    EXPECT_NE(conn.ConnectionString().find("Data Source=\"" + DatabasePath() + "\";"),
              std::string::npos);
    db::Recordset rs;
    tool::OpenDataTable(conn, rs);
    // The stored MAC is in upper case and belongs to the second row. The lookup leaves the record
    // set on the row it found, and the field reads after it depend on that position.
    EXPECT_TRUE(tool::FindSettingRow(rs, "aa-bb-cc-dd-ee-02"));
    EXPECT_EQ(rs.Field("DeviceName"), "Yard");
    // After a miss the record set is at its end; the next lookup still searches from the top.
    EXPECT_FALSE(tool::FindSettingRow(rs, "AA-BB-CC-DD-EE-03"));
    EXPECT_TRUE(rs.Eof());
    EXPECT_TRUE(tool::FindSettingRow(rs, "AA-BB-CC-DD-EE-01"));
    EXPECT_EQ(tool::ReadSettingRow(rs).HttpPort, "8080");
    // Whole texts only, and quotes are plain characters.
    EXPECT_FALSE(tool::FindSettingRow(rs, "AA-BB-CC-DD-EE-0"));
    EXPECT_FALSE(tool::FindSettingRow(rs, "' OR '1'='1"));
    // Re-opening an open record set is allowed and sees new rows.
    InsertRow({"AA-BB-CC-DD-EE-03"});
    tool::OpenDataTable(conn, rs);
    // The third row was written through a separate SQLite connection, so the count shows that
    // re-opening runs the query again.
    EXPECT_EQ(rs.RecordCount(), 3);
}

// When expectQuestion is false, the "not found" message is expected in place of the question, and
// `answer` is merely what that message box returns.
struct RestoreCase {
    const char* name;
    std::vector<std::vector<std::string>> rows;
    std::string mac;
    int answer;
    bool expectQuestion;
    bool expectFilled;
};

TEST_F(SettingsDatabaseTest, Restore) {
    const std::vector<RestoreCase> cases = {
        {"empty table", {}, "AA-BB-CC-DD-EE-01", ui::IDYES, false, false},
        {"unknown MAC", {kRowA, kRowB}, "AA-BB-CC-DD-EE-09", ui::IDYES, false, false},
        {"other case, Yes", {kRowB, kRowA}, "aa-bb-cc-dd-ee-01", ui::IDYES, true, true},
        {"answered No", {kRowA}, "AA-BB-CC-DD-EE-01", ui::IDNO, true, false},
        {"SQL quotes", {kRowA}, "' OR '1'='1", ui::IDYES, false, false},
    };
    ASSERT_TRUE(LoadForm());
    for (const RestoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The window goes before the database file is deleted and rebuilt, so no window outlives
        // the file it was loaded with. LoadForm then starts a new window on the new table.
        form.reset();
        std::filesystem::remove(DatabasePath());
        CreateDatabase();
        for (const auto& row : c.rows) InsertRow(row);
        ASSERT_TRUE(LoadForm());
        const std::vector<std::string> before = {
            "01-01-01-01-01-01", "n", "i", "p", "s", "g", "1", "2", "3", "keep"};
        FillBoxes(before);
        BoxRecorder boxes;
        boxes.answers = {c.answer};
        form->RestoreFromDatabase(c.mac);
        // Either outcome shows exactly one box: the question when the MAC is found, or the message
        // when it is not.
        ASSERT_EQ(boxes.boxes.size(), 1u);
        const ui::MessageBoxCall& box = boxes.boxes[0];
        if (c.expectQuestion) {
            EXPECT_EQ(box.text, "Do you want to restore the value of device ?");
            EXPECT_EQ(box.caption, "Vantrel");
            EXPECT_EQ(box.flags, static_cast<unsigned>(ui::MB_YESNO));
        } else {
            EXPECT_EQ(box.text, "Can not found the setting from database of restored !");
            EXPECT_EQ(box.caption, "Restore info.");
            EXPECT_EQ(box.flags, static_cast<unsigned>(ui::MB_OK | ui::MB_ICONINFORMATION));
        }
        std::vector<std::string> expected = before;
        if (c.expectFilled) {
            // Nine of the ten columns come back, indexes 0 to 8. The MAC box also takes the stored
            // spelling, so "aa-bb-cc-dd-ee-01" becomes "AA-BB-CC-DD-EE-01".
            expected.assign(kRowA.begin(), kRowA.begin() + 9);
            expected.push_back("keep");  // the search source box is not restored
        }
        EXPECT_EQ(Boxes(), expected);
        // Restoring must leave the table unchanged, whatever the answer.
        EXPECT_EQ(Rows(), c.rows);
    }
}

TEST_F(SettingsDatabaseTest, SaveAddsWithoutQuestionThenAsksBeforeOverwriting) {
    ASSERT_TRUE(LoadForm());
    // Created after LoadForm, so a box shown while loading would not be counted here.
    BoxRecorder boxes;
    FillBoxes(kRowA);
    form->SaveToDatabase();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(Rows(), std::vector<std::vector<std::string>>{kRowA});
    EXPECT_EQ(form->m_Rs.State(), db::kStateClosed);

    // Another MAC on a table with rows: added, again without a question.
    FillBoxes(kRowB);
    form->SaveToDatabase();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{kRowA, kRowB}));

    // The same MAC in another case: asked; No changes nothing and leaves the record set open.
    std::vector<std::string> changed = {
        "aa-bb-cc-dd-ee-01", "Gate 2",  "10.0.0.99", "81",    "255.0.0.0",
        "10.0.0.2",          "4.4.4.4", "5.5.5.5",   "NV-16", "NVR"};
    FillBoxes(changed);
    // Answers are used in order: the first save that asks gets No, the next one gets Yes.
    boxes.answers = {ui::IDNO, ui::IDYES};
    form->SaveToDatabase();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Do you want to chang the data ?");
    EXPECT_EQ(boxes.boxes[0].caption, "Vantrel");
    EXPECT_EQ(boxes.boxes[0].flags, static_cast<unsigned>(ui::MB_YESNO));
    EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{kRowA, kRowB}));
    // The next save starts from this open record set and has to cope with it.
    EXPECT_EQ(form->m_Rs.State(), db::kStateOpen);

    // Yes overwrites all ten columns of that row, the model in DNS3 included.
    form->SaveToDatabase();
    EXPECT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{changed, kRowB}));
}

// The trimmed MAC is used for the lookup only. The row found that way is overwritten with the text
// as typed, so its stored key then contains the spaces.
TEST_F(SettingsDatabaseTest, SaveLooksUpTrimmedAndStoresUntrimmed) {
    InsertRow(kRowA);
    ASSERT_TRUE(LoadForm());
    BoxRecorder boxes(ui::IDYES);
    std::vector<std::string> spaced = kRowA;
    spaced[0] = "  AA-BB-CC-DD-EE-01 ";
    spaced[1] = "Spaced";
    FillBoxes(spaced);
    form->SaveToDatabase();
    ASSERT_EQ(boxes.boxes.size(), 1u);  // found through the trimmed key
    EXPECT_EQ(Rows(), std::vector<std::vector<std::string>>{spaced});
}

TEST_F(SettingsDatabaseTest, SaveOfQuotedMacStoresTheTextAndTouchesNoOtherRow) {
    InsertRow(kRowA);
    ASSERT_TRUE(LoadForm());
    BoxRecorder boxes(ui::IDYES);
    std::vector<std::string> quoted = kRowB;
    // Pasted into an SQL condition, this text would match every row, and the save would ask and
    // then overwrite kRowA. Compared as a plain value it matches nothing at first.
    quoted[0] = "' OR '1'='1";
    quoted[1] = "x'); DROP TABLE Data; --";
    FillBoxes(quoted);
    form->SaveToDatabase();
    EXPECT_TRUE(boxes.boxes.empty());  // nothing matched, so a new row without a question
    EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{kRowA, quoted}));
    // The second save finds the row added by the first one, asks once and, on Yes, writes the same
    // values again, so the table looks unchanged.
    form->SaveToDatabase();  // now it matches itself only
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{kRowA, quoted}));
}

TEST_F(SettingsDatabaseTest, SavedNameShowsInTheRowsOfThatDevice) {
    // The device to be named is second in the camera list and first in the NVR list. Grid rows are
    // one higher than the list index, so the name is expected in row 2 of one grid and row 1 of
    // the other, both in column 2.
    sdc.cameras = {{"aa-bb-cc-dd-ee-02", "10.0.0.2", 80, "m", "g", "d1", "d2", "d3"},
                   {"aa-bb-cc-dd-ee-01", "10.0.0.3", 80, "m", "g", "d1", "d2", "d3"}};
    davrix.nvrs = {{"aa-bb-cc-dd-ee-01", "NV", "10.0.0.3", 80, ""}};
    ASSERT_TRUE(LoadForm());
    form->SSTab1().SetTab(1);
    // The grids are filled before the row is saved, so the name can appear only if the save itself
    // updates the rows already shown. The match ignores case, as the devices report lower-case
    // MACs.
    form->cmd_search_Click();
    BoxRecorder boxes;
    FillBoxes(kRowA);
    form->SaveToDatabase();
    EXPECT_EQ(form->Grid_List().TextMatrix(2, 2), "Gate");
    EXPECT_EQ(form->Grid_List().TextMatrix(1, 2), "");
    EXPECT_EQ(form->Grid_NVR().TextMatrix(1, 2), "Gate");
}

TEST_F(SettingsDatabaseTest, FailuresGoToTheCaller) {
    ASSERT_TRUE(LoadForm());
    // A table without the expected columns: the save fails with the database's error.
    sqlite3* db = nullptr;
    // The table is replaced after the window has loaded, so loading succeeds and the error comes
    // from the save.
    ASSERT_EQ(sqlite3_open(DatabasePath().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE Data; CREATE TABLE Data (MAC TEXT)", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    BoxRecorder boxes;
    // The error must leave SaveToDatabase as an exception and not be turned into a message box.
    EXPECT_THROW(form->SaveToDatabase(), db::Error);
    EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace
}  // namespace tooltest
