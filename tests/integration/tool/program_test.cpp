// The program started as a user would, in a folder of its own: start-up failures end it with
// a message and a non-zero exit status.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/integration/tool/process.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vantrel-prog-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        fs::create_directories(root_ + "/config");
        Install(root_ + "/bin");
    }
    // The program beside its platform library in `folder`, as in the build's bin folder.
    void Install(const std::string& folder) {
        bin_ = folder;
        fs::create_directories(bin_);
        fs::copy_file(VANTREL_PROGRAM, bin_ + "/Vantrel");
        fs::create_symlink(VANTREL_PLATFORM_LIB,
                           bin_ + "/" + fs::path(VANTREL_PLATFORM_LIB).filename().string());
    }
    void TearDown() override {
        if (!root_.empty()) fs::remove_all(root_);
    }

    std::vector<std::string> Env() const {
        return Environment({{"XDG_CONFIG_HOME", root_ + "/config"},
                            {"QT_QPA_PLATFORM", "offscreen"},
                            {"VANTREL_MSGBOX_ANSWER", "ok"},
                            {"VANTREL_MSGBOX_LOG", root_ + "/boxes.log"}});
    }
    void Register(const char* lib) {
        ASSERT_EQ(RunProgram({VANTREL_REGSVR, lib}, Env()), 0) << lib;
    }
    void CreateDatabase() {
        std::ifstream in(VANTREL_DATA_SQL);
        std::stringstream sql;
        sql << in.rdbuf();
        CreateDatabase(bin_ + "/data.mdb", sql.str());
    }
    static void CreateDatabase(const std::string& path, const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    std::vector<std::string> Boxes() const {
        std::vector<std::string> lines;
        std::ifstream in(root_ + "/boxes.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::string root_, bin_;
};

TEST_F(ProgramTest, WithoutDatabaseReportsItsPathAndExits) {
    Register(VANTREL_LOCATOR_LIB);
    Register(VANTREL_DAVRIX_LIB);
    EXPECT_EQ(RunProgram({bin_ + "/Vantrel"}, Env()), 1);
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("msgbox|Vantrel|", 0), 0u) << boxes[0];
    EXPECT_NE(boxes[0].find(bin_ + "/data.mdb"), std::string::npos) << boxes[0];
    EXPECT_FALSE(fs::exists(bin_ + "/data.mdb"));  // never created by the program
}

// A settings file the program cannot use ends the start-up with one message naming the file and
// what is wrong with it, before the window or any control is needed.
TEST_F(ProgramTest, UnusableDatabaseNamesTheFileAndWhatIsMissing) {
    struct Case {
        const char* name;
        const char* sql;   // made with SQLite; nullptr: `text` written as a plain file
        const char* text;
        const char* says;
    };
    for (const Case& c :
         {Case{"not a database", nullptr, "just some text, long enough to be no database\n",
               "not a database"},
          Case{"empty file", nullptr, "", "has no table 'Data'"},
          Case{"other table", "CREATE TABLE Other (MAC TEXT)", nullptr, "has no table 'Data'"},
          Case{"columns missing", "CREATE TABLE Data (mac TEXT, DeviceName TEXT, IP TEXT)", nullptr,
               "has no columns HttpPort, SubnetMask, Gateway, DNS1, DNS2, DNS3, Search in table "
               "'Data'"}}) {
        SCOPED_TRACE(c.name);
        fs::remove(root_ + "/boxes.log");
        fs::remove(bin_ + "/data.mdb");
        if (c.sql != nullptr)
            CreateDatabase(bin_ + "/data.mdb", c.sql);
        else
            std::ofstream(bin_ + "/data.mdb") << c.text;
        EXPECT_EQ(RunProgram({bin_ + "/Vantrel"}, Env()), 1);
        auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find("'" + bin_ + "/data.mdb'"), std::string::npos) << boxes[0];
        EXPECT_NE(boxes[0].find(c.says), std::string::npos) << boxes[0];
    }
}

// The database is the one in the program's folder, whatever characters the folder's name holds:
// a folder "x;y" never opens a file "x".
TEST_F(ProgramTest, FolderWithASemicolonOpensTheDatabaseInIt) {
    Install(root_ + "/x;y");
    CreateDatabase(root_ + "/x", "CREATE TABLE Data (MAC TEXT)");
    EXPECT_EQ(RunProgram({bin_ + "/Vantrel"}, Env()), 1);
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("'" + root_ + "/x;y/data.mdb'"), std::string::npos) << boxes[0];

    // With the database in place the start-up gets past it, to the unregistered controls.
    CreateDatabase();
    fs::remove(root_ + "/boxes.log");
    EXPECT_EQ(RunProgram({bin_ + "/Vantrel"}, Env()), 1);
    boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("not registered"), std::string::npos) << boxes[0];
}

// Without a display (none set, or one that cannot be reached) the program says that it needs
// one and exits 1, instead of aborting.
TEST_F(ProgramTest, WithoutADisplaySaysSoAndExitsOne) {
    CreateDatabase();
    for (const char* display : {"", ":97"}) {
        SCOPED_TRACE(std::string("DISPLAY=") + display);
        const std::string err = root_ + "/err.txt";
        auto env = Environment({{"XDG_CONFIG_HOME", root_ + "/config"},
                                {"QT_QPA_PLATFORM", ""},
                                {"WAYLAND_DISPLAY", ""},
                                {"DISPLAY", display},
                                {"VANTREL_MSGBOX_ANSWER", "ok"},
                                {"VANTREL_MSGBOX_LOG", root_ + "/boxes.log"}});
        EXPECT_EQ(RunProgram({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", bin_ + "/Vantrel", err}, env),
                  1);
        std::ifstream in(err);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("Vantrel: needs a display"), std::string::npos) << text.str();
        EXPECT_TRUE(Boxes().empty());
    }
}

TEST_F(ProgramTest, DamagedRegistryIsNamedInTheMessage) {
    CreateDatabase();
    const std::string registry = root_ + "/config/vantrel/registry";
    fs::create_directories(root_ + "/config/vantrel");
    std::ofstream(registry) << "garbage\n";
    EXPECT_EQ(RunProgram({bin_ + "/Vantrel"}, Env()), 1);
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("the registry file " + registry + " is damaged"), std::string::npos)
        << boxes[0];
}

TEST_F(ProgramTest, WithAControlLibraryUnregisteredNamesTheControlAndExits) {
    CreateDatabase();
    struct Case {
        const char* registered;
        const char* missingName;
    };
    for (const Case& c : {Case{nullptr, "'SDC'"}, Case{VANTREL_LOCATOR_LIB, "'Davrix'"}}) {
        SCOPED_TRACE(c.missingName);
        fs::remove(root_ + "/boxes.log");
        if (c.registered != nullptr) Register(c.registered);
        EXPECT_EQ(RunProgram({bin_ + "/Vantrel"}, Env()), 1);
        auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find(c.missingName), std::string::npos) << boxes[0];
        EXPECT_NE(boxes[0].find("not registered"), std::string::npos) << boxes[0];
    }
}

}  // namespace
}  // namespace tooltest
