// The AVTECH login from the settings file. Failures name the case only, never the login.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "discovery/Search/AVTECH.h"

namespace {

class AvtechLoginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        // XDG_CONFIG_HOME then steers the settings lookup into the test's own folder.
        char dir[] = "/tmp/avtech-login-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        ::setenv("XDG_CONFIG_HOME", dir, 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        // With an error_code remove_all reports failure without throwing, so clean-up cannot abort
        // the run.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    void Write(const std::string& text) {
        std::filesystem::create_directories(dir_ + "/vantrel");
        std::ofstream(dir_ + "/vantrel/settings.ini") << text;
    }
    std::string dir_;
};

TEST_F(AvtechLoginTest, SettingsGiveTheLoginAndMissingOnesTheDefault) {
    // Each key falls back on its own: a file with just a user keeps the default password. Texts
    // longer than fifteen characters are cut, here from twenty and sixteen.
    struct Case {
        const char* name;
        const char* file;  // null: no file
        std::string user, password;
    } cases[] = {
        {"no file", nullptr, "vobel", "vobel"},
        {"no section", "[other]\nuser=x\n", "vobel", "vobel"},
        {"both keys", "[avtech]\nuser=installer\npassword=Cam-2024\n", "installer", "Cam-2024"},
        {"user only", "[avtech]\nuser=installer\n", "installer", "vobel"},
        {"cut to fifteen", "[avtech]\nuser=abcdefghijklmnopqrst\npassword=0123456789012345\n",
         "abcdefghijklmno", "012345678901234"},
        {"malformed file", "[avtech\nuser=installer\n", "vobel", "vobel"},
    };
    for (const auto& c : cases) {
        // Removes the previous case's file, otherwise "no file" would hold only as the first case.
        std::filesystem::remove_all(dir_ + "/vantrel");
        if (c.file != nullptr) Write(c.file);
        const AvtechLogin login = AVTech_ReadLogin();
        // EXPECT_EQ would print both values on failure, so the comparison is made inside
        // EXPECT_TRUE.
        EXPECT_TRUE(login.user == c.user) << c.name << ": user";
        EXPECT_TRUE(login.password == c.password) << c.name << ": password";
    }
}

}  // namespace
