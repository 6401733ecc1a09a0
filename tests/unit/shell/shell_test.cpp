/*
 * Checks which addresses shell::OpenBrowser accepts and how it starts the desktop's browser. The
 * fixture tests swap the opener for a lambda, so no process starts, while the last test clears
 * that override and lets the built-in opener find an xdg-open script on PATH. The opener is shared
 * by the whole process, so it is set before a fixture test and cleared after it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/shell/browser.h"

namespace fs = std::filesystem;

namespace {

class BrowserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        shell::SetOpenerForTests([this](const std::string& url) {
            opened_.push_back(url);
            return true;
        });
    }
    // The opener captures this fixture, so it has to go before the fixture does.
    void TearDown() override { shell::SetOpenerForTests({}); }
    std::vector<std::string> opened_;
};

TEST_F(BrowserTest, OpensOnlyPlainHttpAddresses) {
    struct Case {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        {"http://192.168.0.200:80", true},
        {"http://10.61.1.1:65535", true},
        {"http://0.0.0.0:1", true},
        {"http://nvr-01.local:8080", true},
        {"http://CAMERA:81", true},
        {"http://1.2.3.4;rm -rf ~:80", false},
        {"http://1.2.3.4:0", false},
        {"http://1.2.3.4:65536", false},
        {"http://1.2.3.4:99999", false},
        {"http://1.2.3.4:", false},
        {"http://1.2.3.4", false},
        {"http://:80", false},
        {"http://1.2.3.4:+80", false},
        {"http://1.2.3.4:-1", false},
        {"http://1.2.3.4:8 0", false},
        {"https://1.2.3.4:443", false},
        {"HTTP://1.2.3.4:80", false},
        {"ftp://1.2.3.4:21", false},
        {"1.2.3.4:80", false},
        {"http://user@1.2.3.4:80", false},
        {"http://user:pw@1.2.3.4:80", false},
        {"http://1.2.3.4:80/", false},
        {"http://1.2.3.4:80/index.html", false},
        {"http://1.2.3.4:80?x=1", false},
        {"http://1.2.3.4:80#top", false},
        {"http://256.1.1.1:80", false},
        {"http://1.2.3:80", false},
        {"http://1.2.3.4.5:80", false},
        {"http://[::1]:80", false},
        {"http://a..b:80", false},
        {"http://.host:80", false},
        {"http://-opt:80", false},
        {"http://host_name:80", false},
        {"http:// 1.2.3.4:80", false},
        {"http://1.2.3.4:80\n", false},
        {"", false},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        EXPECT_EQ(shell::OpenBrowser(c.url), c.accepted) << "'" << c.url << "'";
        if (c.accepted) expected.push_back(c.url);
    }
    // Comparing whole lists shows that a refused address never reaches the opener and an accepted
    // one arrives once, unchanged and in order.
    EXPECT_EQ(opened_, expected);
}

TEST_F(BrowserTest, OpenerFailureIsReported) {
    shell::SetOpenerForTests([](const std::string&) { return false; });
    EXPECT_FALSE(shell::OpenBrowser("http://192.168.0.200:80"));
}

// The real opener: a stand-in xdg-open on PATH reports its arguments through one FIFO and then
// blocks on another, so OpenBrowser must have returned without waiting for it.
TEST(BrowserSpawnTest, StartsXdgOpenWithoutShellAndWithoutWaiting) {
    std::string tmpl = (fs::temp_directory_path() / "vantrel-shell-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path dir = tmpl;
    const std::string out = (dir / "out").string();
    const std::string go = (dir / "go").string();
    ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
    {
        // The inner scope closes the script before it is run; Linux refuses to execute a file that
        // is still open for writing.
        std::ofstream script(dir / "xdg-open");
        script << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > \"" << out << "\"\nread x < \""
               << go << "\"\n";
    }
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    const char* oldPath = std::getenv("PATH");
    std::string savedPath = oldPath != nullptr ? oldPath : "/usr/bin:/bin";
    setenv("PATH", (dir.string() + ":" + savedPath).c_str(), 1);

    shell::SetOpenerForTests({});
    // The script blocks on opening the first FIFO until the test reads it below, so an opener that
    // waited for its child would hang here.
    EXPECT_TRUE(shell::OpenBrowser("http://192.168.0.200:80"));
    setenv("PATH", savedPath.c_str(), 1);

    std::string line;
    std::ifstream(out) >> line;  // blocks until the child has written
    EXPECT_EQ(line, "1|http://192.168.0.200:80");
    std::ofstream(go) << "done\n";  // lets the child end; it is reaped in the background
    fs::remove_all(dir);
}

}  // namespace
