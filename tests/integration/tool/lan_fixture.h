// Fixture of the window tests on the test LAN: a fresh folder for the program's settings and its
// database, with both control libraries registered.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "tests/integration/tool/process.h"
#include "tests/lan/skip.h"

namespace tooltest {

class LanWindowTest : public ::testing::Test {
  protected:
    // `folderTemplate` is a mkdtemp template ending in XXXXXX.
    explicit LanWindowTest(std::string folderTemplate) : template_(std::move(folderTemplate)) {}

    // Skips without the test LAN; a subclass goes on only when IsSkipped() and
    // HasFatalFailure() are both false.
    void SetUp() override {
        if (std::getenv("VT_LAN_DEV_NS_2") == nullptr) VT_NETWORK_SKIP("needs the test LAN");
        ASSERT_NE(mkdtemp(template_.data()), nullptr);
        folder_ = template_;
        setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
        std::filesystem::create_directories(folder_ + "/config");
        for (const char* lib : {VANTREL_LOCATOR_LIB, VANTREL_DAVRIX_LIB})
            ASSERT_EQ(RunProgram({VANTREL_REGSVR, lib}, Environment({})), 0) << lib;
    }
    void TearDown() override {
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

    // The folder's database from the program's data.sql, then `extraSql`.
    void CreateDatabase(const std::string& extraSql = {}) {
        std::ifstream in(VANTREL_DATA_SQL);
        std::stringstream sql;
        sql << in.rdbuf() << extraSql;
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((folder_ + "/data.mdb").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql.str().c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    std::string folder_;

  private:
    std::string template_;
};

}  // namespace tooltest
