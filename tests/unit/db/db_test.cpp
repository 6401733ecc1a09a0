/*
 * Tests the database layer, a Connection opened from a Jet-style connection string and a Recordset
 * over one table, against real SQLite files in a temporary folder. The fixture writes and reads
 * the file through its own SQLite handles, so a test can compare what the layer reports with what
 * is stored. The usual path is Open on the connection, Open on the recordset, moving or finding a
 * row, then SetField and Update. Many tests also pin down which calls throw when that order is
 * broken.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/db/database.h"

namespace fs = std::filesystem;

namespace {

// Same names and order as the CREATE TABLE in SetUp. The tests use the list for the column count
// and to write and read back each column, so the two must change together.
const char* const kColumns[] = {"MAC",     "DeviceName", "IP",   "HttpPort", "SubnetMask",
                                "Gateway", "DNS1",       "DNS2", "DNS3",     "Search"};

// A temporary folder with a settings file holding table Data; raw SQL here only sets up and
// inspects the file behind the layer under test.
class DbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so it needs a writable string. The unique
        // folder keeps tests that run at the same time apart.
        std::string tmpl = (fs::temp_directory_path() / "vantrel-db-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        path_ = (dir_ / "data.mdb").string();
        Exec(
            "CREATE TABLE Data (MAC TEXT, DeviceName TEXT, IP TEXT, HttpPort TEXT, "
            "SubnetMask TEXT, Gateway TEXT, DNS1 TEXT, DNS2 TEXT, DNS3 TEXT, Search TEXT)");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the SQL on a handle of its own, closed again before returning, so a change is committed
    // and visible to the connection under test.
    void Exec(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        char* err = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
        // The message is copied before sqlite3_free releases it, and the check comes last because
        // ASSERT_EQ returns at once and would skip the clean-up.
        std::string msg = err != nullptr ? err : "";
        sqlite3_free(err);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << msg;
    }

    // Rows of Data as "MAC|DeviceName|IP" in rowid order, read behind the layer's back.
    std::vector<std::string> RawRows() {
        std::vector<std::string> out;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        // sqlite3_column_text gives a null pointer for NULL, which must not reach std::string. The
        // ifnull calls prevent that and let a test tell NULL from an empty text.
        EXPECT_EQ(sqlite3_prepare_v2(db,
                                     "SELECT ifnull(MAC,'<null>'), ifnull(DeviceName,'<null>'), "
                                     "ifnull(IP,'<null>') FROM Data ORDER BY rowid",
                                     -1, &st, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(st) == SQLITE_ROW) {
            out.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) +
                          "|" + reinterpret_cast<const char*>(sqlite3_column_text(st, 1)) + "|" +
                          reinterpret_cast<const char*>(sqlite3_column_text(st, 2)));
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    // The path goes in unquoted, so it must not contain a semicolon, which would end the value
    // early.
    std::string ConnText(const std::string& path) const {
        return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + path +
               ";Persist Security Info=False;Jet OLEDB:Database Password=";
    }

    void OpenConn(db::Connection& conn) { conn.Open(ConnText(path_)); }

    fs::path dir_;
    std::string path_;
};

TEST(ConnectionStringTest, ValuesByKey) {
    const std::string jet =
        "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/opt/v t/data.mdb;Persist Security "
        "Info=False;Jet OLEDB:Database Password=";
    EXPECT_EQ(db::ConnectionStringValue(jet, "Data Source"), "/opt/v t/data.mdb");
    EXPECT_EQ(db::ConnectionStringValue(jet, "data source"), "/opt/v t/data.mdb");
    EXPECT_EQ(db::ConnectionStringValue(jet, "Provider"), "Microsoft.Jet.OLEDB.4.0");
    // A key that is present with nothing after it gives an empty text; an absent key, as in the
    // next check, gives nullopt.
    EXPECT_EQ(db::ConnectionStringValue(jet, "Jet OLEDB:Database Password"), "");
    EXPECT_EQ(db::ConnectionStringValue(jet, "User ID"), std::nullopt);
    // Blanks around key and value are dropped, and the semicolon inside the quotes does not end
    // the value. Looking up X afterwards shows that parsing goes on at the right place.
    EXPECT_EQ(db::ConnectionStringValue(" Data Source = \"/a;b.mdb\" ;X=1", "Data Source"),
              "/a;b.mdb");
    EXPECT_EQ(db::ConnectionStringValue(" Data Source = \"/a;b.mdb\" ;X=1", "X"), "1");
    // A part without an equals sign is skipped, and single quotes work like double ones.
    EXPECT_EQ(db::ConnectionStringValue("junk;Data Source='/x.mdb'", "Data Source"), "/x.mdb");
    // Inside a quoted value a doubled quote stands for one.
    EXPECT_EQ(db::ConnectionStringValue("Data Source=\"/a \"\"b\"\".mdb\";X=1", "Data Source"),
              "/a \"b\".mdb");
}

// A quoted value comes back whole, whatever ";", "=" or quotes it holds.
TEST(ConnectionStringTest, QuotedValueRoundTrips) {
    for (const std::string path : {"/opt/x;y/data.mdb", "/opt/a\"b/data.mdb", "/o'p;t=1/\"\"/d.mdb",
                                   "/plain/data.mdb", ""}) {
        SCOPED_TRACE(path);
        const std::string text =
            "Provider=P;Data Source=" + db::QuoteConnectionValue(path) + ";Persist Security Info=False";
        EXPECT_EQ(db::ConnectionStringValue(text, "Data Source"), path);
        // The key after the quoted value must still be found, which fails if the closing quote is
        // taken at the wrong place.
        EXPECT_EQ(db::ConnectionStringValue(text, "Persist Security Info"), "False");
    }
}

TEST_F(DbTest, TableColumnsInTableOrderAndNoneForAMissingTable) {
    db::Connection conn;
    EXPECT_THROW(conn.TableColumns("Data"), db::Error);  // closed
    OpenConn(conn);
    // The lower-case name must find table Data. An unknown table gives an empty list, while a
    // closed connection throws.
    const std::vector<std::string> columns = conn.TableColumns("data");
    ASSERT_FALSE(columns.empty());
    EXPECT_EQ(columns.front(), "MAC");
    EXPECT_TRUE(conn.TableColumns("Nothing").empty());
}

TEST_F(DbTest, MissingFileFailsNamingItAndCreatesNothing) {
    const std::string missing = (dir_ / "absent.mdb").string();
    db::Connection conn;
    // Covers the other way to open: the string is stored first and Open is called without an
    // argument.
    conn.SetConnectionString(ConnText(missing));
    try {
        conn.Open();
        FAIL() << "Open of a missing file succeeded";
    } catch (const db::Error& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    // sqlite3_open by itself creates a missing file, so the layer has to keep that from happening.
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(conn.State(), db::kStateClosed);
}

TEST_F(DbTest, OpenRefusesNonDatabaseAndMissingSource) {
    const std::string text = (dir_ / "notes.mdb").string();
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // Open. SQLite does not look at the content when it opens a file, so the layer must read
    // something to notice that this is no database.
    std::ofstream(text) << "this is not a database file, just some text long enough to matter\n";
    db::Connection conn;
    EXPECT_THROW(conn.Open(ConnText(text)), db::Error);
    EXPECT_EQ(conn.State(), db::kStateClosed);
    EXPECT_THROW(conn.Open("Provider=Microsoft.Jet.OLEDB.4.0;Persist Security Info=False"),
                 db::Error);
    // An empty Data Source is refused just like a missing one.
    EXPECT_THROW(conn.Open("Data Source="), db::Error);
}

TEST_F(DbTest, StateAndCloseOfConnectionAndRecordset) {
    db::Connection conn;
    db::Recordset rs;
    EXPECT_EQ(conn.State(), db::kStateClosed);
    EXPECT_THROW(rs.Open("Data", conn), db::Error);  // connection not open yet

    OpenConn(conn);
    EXPECT_EQ(conn.State(), db::kStateOpen);
    EXPECT_EQ(conn.DataSource(), path_);
    EXPECT_THROW(OpenConn(conn), db::Error);  // already open

    rs.Open("Data", conn);
    EXPECT_EQ(rs.State(), db::kStateOpen);
    EXPECT_THROW(rs.Open("Data", conn), db::Error);  // already open
    rs.Close();
    EXPECT_EQ(rs.State(), db::kStateClosed);
    // A closed recordset throws even for Eof, so a loop over it cannot pass for one over an empty
    // table.
    EXPECT_THROW(rs.Eof(), db::Error);
    EXPECT_THROW(rs.MoveFirst(), db::Error);
    rs.Open("Data", conn);  // re-opened after Close, as every use of the table does
    EXPECT_EQ(rs.State(), db::kStateOpen);

    conn.Close();
    EXPECT_EQ(conn.State(), db::kStateClosed);
    // The recordset outlives its connection: AddNew and SetField still work because they only
    // collect pending values. Update is the first step that needs the file, and it must throw
    // instead of losing the row silently.
    rs.AddNew();
    rs.SetField("MAC", "X");
    EXPECT_THROW(rs.Update(), db::Error);  // nothing can be stored without the connection
    EXPECT_TRUE(RawRows().empty());
}

TEST_F(DbTest, EmptyTableIsAtEofAtOnce) {
    db::Connection conn;
    OpenConn(conn);
    db::Recordset rs;
    rs.Open("Data", conn);
    // With no rows both ends are reported at once. Find answers false here, but reading a field or
    // moving on without a current row throws.
    EXPECT_TRUE(rs.Eof());
    EXPECT_TRUE(rs.Bof());
    EXPECT_EQ(rs.RecordCount(), 0);
    EXPECT_FALSE(rs.Find("MAC", "anything"));
    EXPECT_THROW(rs.Field("MAC"), db::Error);
    EXPECT_THROW(rs.MoveNext(), db::Error);
}

TEST_F(DbTest, SnapshotInRowidOrderUnaffectedByLaterWrites) {
    // The rowids 5, 2 and 9 are inserted out of order, so insertion order and rowid order give
    // different results.
    Exec(
        "INSERT INTO Data (rowid, MAC, DeviceName) VALUES (5, 'M5', 'five');"
        "INSERT INTO Data (rowid, MAC, DeviceName) VALUES (2, 'M2', NULL);"
        "INSERT INTO Data (rowid, MAC, DeviceName) VALUES (9, 'M9', 'nine')");
    db::Connection conn;
    OpenConn(conn);
    db::Recordset rs;
    rs.Open("Data", conn);
    ASSERT_EQ(rs.RecordCount(), 3);
    ASSERT_EQ(rs.Columns().size(), std::size(kColumns));

    // Written after rs.Open, so neither the new row nor the changed names may show until the
    // recordset is closed and opened again.
    Exec("INSERT INTO Data (MAC) VALUES ('LATE'); UPDATE Data SET DeviceName = 'changed'");

    std::vector<std::string> seen;
    for (; !rs.Eof(); rs.MoveNext()) seen.push_back(rs.Field("MAC") + "=" + rs.Field("devicename"));
    EXPECT_EQ(seen, (std::vector<std::string>{"M2=", "M5=five", "M9=nine"}));  // NULL reads ""
    EXPECT_EQ(rs.RecordCount(), 3);
    rs.MoveFirst();
    EXPECT_EQ(rs.Field("MAC"), "M2");

    rs.Close();
    rs.Open("Data", conn);
    EXPECT_EQ(rs.RecordCount(), 4);
    EXPECT_EQ(rs.Field("DeviceName"), "changed");
}

TEST_F(DbTest, FindIgnoresCaseMatchesWholeTextAndSearchesForwards) {
    // The first and third MAC differ only in letter case, so both match the same search.
    // DeviceName tells which of the two was found.
    Exec(
        "INSERT INTO Data (MAC, DeviceName) VALUES ('00-1A-2B-3C-4D-5E', 'first');"
        "INSERT INTO Data (MAC, DeviceName) VALUES ('00-1A-2B-3C-4D-5F', 'other');"
        "INSERT INTO Data (MAC, DeviceName) VALUES ('00-1a-2b-3c-4d-5e', 'second')");
    db::Connection conn;
    OpenConn(conn);
    db::Recordset rs;
    rs.Open("Data", conn);

    ASSERT_TRUE(rs.Find("MAC", "00-1a-2b-3c-4d-5e"));
    EXPECT_EQ(rs.Field("DeviceName"), "first");
    EXPECT_TRUE(rs.Find("MAC", "00-1A-2B-3C-4D-5E"));  // the current row counts
    EXPECT_EQ(rs.Field("DeviceName"), "first");
    // Find starts at the current row, so without this step it would return the first match again.
    rs.MoveNext();
    ASSERT_TRUE(rs.Find("mac", "00-1A-2B-3C-4D-5E"));  // forwards from the current row
    EXPECT_EQ(rs.Field("DeviceName"), "second");
    rs.MoveNext();
    EXPECT_FALSE(rs.Find("MAC", "00-1A-2B-3C-4D-5F"));  // earlier row not seen again
    EXPECT_TRUE(rs.Eof());

    // Near misses: one part short, a blank after, a blank before, and empty. A failed Find leaves
    // the recordset at Eof, hence the MoveFirst before each search.
    for (const char* miss : {"00-1A-2B-3C-4D", "00-1A-2B-3C-4D-5E ", " 00-1A-2B-3C-4D-5E", ""}) {
        rs.MoveFirst();
        EXPECT_FALSE(rs.Find("MAC", miss)) << "'" << miss << "'";
        EXPECT_TRUE(rs.Eof());
    }
    rs.MoveFirst();
    EXPECT_TRUE(rs.Find("DeviceName", "OTHER"));
    EXPECT_EQ(rs.Field("MAC"), "00-1A-2B-3C-4D-5F");
    // An unknown column throws, so a misspelt name is not mistaken for a missing row.
    EXPECT_THROW(rs.Find("NoSuchColumn", "x"), db::Error);
}

TEST_F(DbTest, AddNewAndUpdateRoundTrip) {
    Exec("INSERT INTO Data (MAC, DeviceName, IP) VALUES ('AA', 'keep', '10.0.0.1')");
    db::Connection conn;
    OpenConn(conn);
    db::Recordset rs;
    rs.Open("Data", conn);

    rs.AddNew();
    EXPECT_FALSE(rs.Eof());
    EXPECT_EQ(rs.Field("MAC"), "");
    // Each column gets a value made from its own name, so two columns swapped on the way to the
    // file or back would be noticed.
    for (const char* col : kColumns) rs.SetField(col, std::string("new-") + col);
    EXPECT_EQ(rs.Field("IP"), "new-IP");  // pending value readable before Update
    // Moving away while a new row is pending throws, so its values cannot be dropped unnoticed.
    EXPECT_THROW(rs.MoveNext(), db::Error);
    rs.Update();
    EXPECT_EQ(rs.RecordCount(), 2);
    EXPECT_EQ(rs.Field("MAC"), "new-MAC");  // the new row stays current
    EXPECT_EQ(RawRows(),
              (std::vector<std::string>{"AA|keep|10.0.0.1", "new-MAC|new-DeviceName|new-IP"}));

    // Overwrite the first row by its rowid; the other row is untouched.
    rs.MoveFirst();
    // The blanks around the name must survive, and the empty IP must be stored as an empty text:
    // RawRows would show NULL as <null>.
    rs.SetField("DeviceName", " spaced name ");
    rs.SetField("IP", "");
    rs.Update();
    rs.Close();
    EXPECT_EQ(RawRows(),
              (std::vector<std::string>{"AA| spaced name |", "new-MAC|new-DeviceName|new-IP"}));

    rs.Open("Data", conn);
    ASSERT_TRUE(rs.Find("MAC", "new-mac"));
    for (const char* col : kColumns) EXPECT_EQ(rs.Field(col), std::string("new-") + col);

    // Changes not stored are dropped by CancelUpdate and by Close.
    rs.SetField("DeviceName", "dropped");
    rs.CancelUpdate();
    EXPECT_EQ(rs.Field("DeviceName"), "new-DeviceName");
    rs.SetField("DeviceName", "dropped too");
    rs.Close();
    EXPECT_EQ(RawRows()[1], "new-MAC|new-DeviceName|new-IP");
    EXPECT_THROW(rs.SetField("MAC", "x"), db::Error);  // closed
}

TEST_F(DbTest, UpdateOfRowDeletedMeanwhileFails) {
    Exec("INSERT INTO Data (MAC) VALUES ('AA')");
    db::Connection conn;
    OpenConn(conn);
    db::Recordset rs;
    rs.Open("Data", conn);
    Exec("DELETE FROM Data");
    // The snapshot still holds row AA, so SetField succeeds, but the UPDATE then matches no row.
    // Update has to report that, and must not insert the row anew.
    rs.SetField("IP", "1.2.3.4");
    EXPECT_THROW(rs.Update(), db::Error);
    EXPECT_TRUE(RawRows().empty());
}

TEST_F(DbTest, QuoteTextsAreDataNotSql) {
    Exec(
        "INSERT INTO Data (MAC, DeviceName) VALUES ('AA', 'a'); "
        "INSERT INTO Data (MAC, DeviceName) VALUES ('BB', 'b')");
    db::Connection conn;
    OpenConn(conn);
    db::Recordset rs;
    rs.Open("Data", conn);

    // Each text would change the meaning of a statement if it were pasted into the SQL. They are
    // searched for first, when none may match, then stored and found again unchanged.
    const std::vector<std::string> hostile = {"' OR '1'='1", "AA' --", "\"; DROP TABLE Data; --",
                                              "x'); DELETE FROM Data; --"};
    for (const std::string& mac : hostile) {
        rs.MoveFirst();
        EXPECT_FALSE(rs.Find("MAC", mac)) << mac;
    }
    for (const std::string& mac : hostile) {
        rs.AddNew();
        rs.SetField("MAC", mac);
        rs.SetField("DeviceName", mac);
        rs.Update();
    }
    rs.Close();
    rs.Open("Data", conn);
    // Two rows from the set-up and four added make six. A DELETE or DROP taken from a value would
    // show here.
    EXPECT_EQ(rs.RecordCount(), 2 + static_cast<long>(hostile.size()));
    for (const std::string& mac : hostile) {
        rs.MoveFirst();
        ASSERT_TRUE(rs.Find("MAC", mac)) << mac;
        EXPECT_EQ(rs.Field("DeviceName"), mac);
    }
    rs.Close();

    // Names that are not in the schema never reach a statement.
    EXPECT_THROW(rs.Open("Data; DROP TABLE Data", conn), db::Error);
    EXPECT_THROW(rs.Open("Data\" WHERE 0 --", conn), db::Error);
    EXPECT_THROW(rs.Open("Nothing", conn), db::Error);
    rs.Open("data", conn);  // table names ignore case, like the columns
    EXPECT_THROW(rs.SetField("MAC\" = 'x' --", "y"), db::Error);
    EXPECT_EQ(rs.RecordCount(), 2 + static_cast<long>(hostile.size()));
    // The first row is unchanged, and its IP, never set, is still NULL.
    EXPECT_EQ(RawRows()[0], "AA|a|<null>");
}

}  // namespace
