// A temporary program folder with a fresh data.mdb, the fake controls installed as the hosted
// controls' factory, and a main window on them.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/forms/runtime.h"
#include "tests/unit/tool/fakes.h"
#include "tool/HostedControl.h"
#include "tool/Module_Database.h"
#include "tool/form_main.h"

namespace tooltest {

class ToolFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/vantrel-tool-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
        CreateDatabase();
        tool::HostedControl::SetFactory(
            [this](const tool::HostedControlData& data, const CLSID&, IDispatch** out) {
                // Noted before the failure check, so `created` also lists the control whose
                // creation is made to fail.
                created.push_back(data.name);
                const std::string name = data.name;
                if (failCreate == name) return REGDB_E_CLASSNOTREG;
                FakeControl* c = name == "SDC" ? static_cast<FakeControl*>(&sdc)
                                               : static_cast<FakeControl*>(&davrix);
                // A COM creator hands its caller one reference, which the caller later releases.
                // Without this the count would fall below zero.
                c->AddRef();
                *out = c;
                return S_OK;
            });
        forms::SetEndHook([this](int status) { endStatus = status; });
    }

    void TearDown() override {
        // The window goes first, while the fake controls and hooks it may use are still there. The
        // factory and end hook are cleared next because they point to this fixture, and the folder
        // is removed once nothing works in it.
        form.reset();
        tool::HostedControl::SetFactory({});
        forms::SetEndHook({});
        forms::ResetEnd();
        std::filesystem::remove_all(folder);
    }

    std::string DatabasePath() const { return folder + "/data.mdb"; }

    void CreateDatabase() {
        std::ifstream in(VANTREL_DATA_SQL);
        std::stringstream sql;
        sql << in.rdbuf();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(DatabasePath().c_str(), &db), SQLITE_OK);
        char* err = nullptr;
        const int rc = sqlite3_exec(db, sql.str().c_str(), nullptr, nullptr, &err);
        // The message is copied before SQLite frees it, and the handle is closed before the check,
        // because a failing ASSERT leaves the function at once.
        const std::string why = err ? err : "";
        sqlite3_free(err);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << why;
    }

    // Missing values become empty texts, so a row given as a single MAC gets nine empty columns.
    // Each call opens its own connection, separate from the one used by the window.
    void InsertRow(const std::vector<std::string>& values) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(DatabasePath().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO Data VALUES (?,?,?,?,?,?,?,?,?,?)", -1, &st,
                                     nullptr),
                  SQLITE_OK);
        for (int i = 0; i < 10; ++i) {
            const std::string v =
                i < static_cast<int>(values.size()) ? values[static_cast<std::size_t>(i)] : "";
            // SQLite numbers parameters from 1. SQLITE_TRANSIENT makes it copy the text, which is
            // needed because `v` is gone before the statement runs.
            sqlite3_bind_text(st, i + 1, v.c_str(), -1, SQLITE_TRANSIENT);
        }
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }

    std::vector<std::vector<std::string>> Rows() {
        std::vector<std::vector<std::string>> rows;
        sqlite3* db = nullptr;
        if (sqlite3_open(DatabasePath().c_str(), &db) != SQLITE_OK) return rows;
        sqlite3_stmt* st = nullptr;
        // Ordering by rowid gives the rows in the order they were added, so tests can compare the
        // whole table with a list.
        sqlite3_prepare_v2(db, "SELECT * FROM Data ORDER BY rowid", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                auto* t = sqlite3_column_text(st, i);
                // A NULL column reads as "<null>", which keeps it apart from an empty text.
                row.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return rows;
    }

    // Loads the window as start-up does (Initialize, controls, Load with its first search).
    bool LoadForm() {
        // The new window is built before an old one is destroyed by the assignment, so a test that
        // loads again should reset `form` first.
        form = std::make_unique<tool::form_main>(folder);
        return form->Load();
    }

    std::string folder;
    FakeSdc sdc;
    FakeDavrix davrix;
    std::string failCreate;
    std::vector<std::string> created;
    // Stays -1 until the program end is requested.
    int endStatus = -1;
    // Declared last so that it is destroyed first: should it still exist then, the window goes
    // before the fake controls it refers to.
    std::unique_ptr<tool::form_main> form;
};

}  // namespace tooltest
