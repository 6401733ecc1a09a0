/*
 * Checks that a setting is looked up by section and key in an INI file and that the caller's
 * default is returned whenever the lookup fails. Each test gets a temporary configuration
 * directory through XDG_CONFIG_HOME, and most write their own file before reading.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "common/settings.h"

namespace {

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vantrel-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void Write(const std::string& text) {
        std::filesystem::create_directories(dir_ + "/vantrel");
        std::ofstream(dir_ + "/vantrel/settings.ini") << text;
    }
    std::string dir_;
};

TEST_F(SettingsTest, MissingFileOrKeyGivesTheDefault) {
    EXPECT_EQ(vantrel::SettingsPath(), dir_ + "/vantrel/settings.ini");
    EXPECT_EQ(vantrel::ReadSetting("a", "b", "dflt"), "dflt");
    Write("[a]\nc=1\n");
    EXPECT_EQ(vantrel::ReadSetting("a", "b", "dflt"), "dflt");
    EXPECT_EQ(vantrel::ReadSetting("x", "c", "dflt"), "dflt");
}

TEST_F(SettingsTest, ReadsTheValueOfItsSection) {
    // Blanks around '=' are dropped, but the one inside "p w" belongs to the value.
    Write("[one]\nuser = first\n[two]\nuser=second\npass=p w\n");
    EXPECT_EQ(vantrel::ReadSetting("one", "user", ""), "first");
    EXPECT_EQ(vantrel::ReadSetting("two", "user", ""), "second");
    EXPECT_EQ(vantrel::ReadSetting("two", "pass", ""), "p w");
}

TEST_F(SettingsTest, MalformedFileGivesTheDefault) {
    // The wanted key is valid and stands before the broken line, so getting the default shows that
    // one bad line rejects the whole file.
    Write("[one]\nuser=first\nthis line is broken\n");
    EXPECT_EQ(vantrel::ReadSetting("one", "user", "dflt"), "dflt");
}

}  // namespace
