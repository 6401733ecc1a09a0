/*
 * Checks a log writer that keeps its state in globals: a table of file slots, the current slot and
 * a count of bytes written. The fixture pins the clock to fixedTime, so whole lines can be
 * compared as literal text, and it resets slots and counters after each test. Tests open a slot on
 * a temporary file or capture standard error, log through the sink that LogSelect returns or
 * through LogToFile, then read the output back. Rotation is reached by setting the byte count near
 * the limit instead of writing that much.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "discovery/Search/LogWriter.h"

namespace {

std::int64_t LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    // tm counts years from 1900 and months from 0, so March 2009 is stored as 109 and 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value makes mktime work out whether daylight saving applies on that date.
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t));
}

// Tests change this between log calls to move the stamp; it has no lock, so it must not be written
// while other threads log.
LogTime fixedTime{0, 0};
LogTime FixedClock() {
    return fixedTime;
}

// A file that cannot be opened also reads as "", so a comparison with "" does not tell a missing
// file from an empty one.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// mkstemp replaces the X characters with a unique name; the result adds "-" and the stem to it,
// and the caller creates the file of that longer name.
std::string TempPath(const char* stem) {
    char buffer[] = "/tmp/vantrel-logXXXXXX";
    const int fd = ::mkstemp(buffer);
    ::close(fd);
    return std::string(buffer) + "-" + stem;
}

// Points standard error at a file for the life of the object.
class StderrCapture {
  public:
    StderrCapture() : path_(TempPath("stderr")) {
        // Text buffered before the capture has to go to the old target, so it is flushed before
        // descriptor 2 is switched.
        std::fflush(stderr);
        saved_ = ::dup(2);
        std::FILE* f = std::fopen(path_.c_str(), "w");
        ::dup2(::fileno(f), 2);
        // Closes only the stream's own descriptor; descriptor 2 is a duplicate made by dup2 and
        // keeps the file open.
        std::fclose(f);
    }
    ~StderrCapture() {
        Restore();
        std::remove(path_.c_str());
    }
    // Ends the capture before reading, so whatever is written to standard error afterwards goes to
    // the original target.
    std::string Text() {
        Restore();
        return ReadFile(path_);
    }

  private:
    void Restore() {
        // Text and the destructor both come here; the descriptor is put back once and later calls
        // do nothing.
        if (saved_ < 0) return;
        // Must run while descriptor 2 still points at the file, or buffered text would miss the
        // capture.
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

// Opens a slot on a temporary file for one test and puts the writer back as built in after it.
class LogWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fixedTime = {LocalSeconds(2009, 3, 5, 6, 57, 4), 5};
        LogSetClock(FixedClock);
    }
    // The slots outlive each test, so what a test changed is put back here; BuiltInSlots depends
    // on that when it runs after others.
    void TearDown() override {
        for (int i = 0; i < kLogSlotCount; ++i) {
            if (logSlots[i].file != nullptr) std::fclose(logSlots[i].file);
            logSlots[i].file = nullptr;
            logSlots[i].open = 0;
        }
        std::snprintf(logSlots[0].path, sizeof logSlots[0].path, "%s", "/tmp/svrtmp.log");
        logSlots[1].path[0] = logSlots[2].path[0] = '\0';
        logCurrentSlot = 0;
        logBytesWritten = 0;
        LogSetClock(nullptr);
        for (const auto& p : paths_) std::remove(p.c_str());
    }
    // Fills the slot by hand and leaves logCurrentSlot alone, so a test that logs to slot 1 or 2
    // selects it itself. The slot holds the stream until TearDown closes it; the path is stored
    // too because LogReopenSlot opens the file by it.
    std::string OpenSlot(int slot) {
        std::string path = TempPath("slot");
        paths_.push_back(path);
        std::snprintf(logSlots[slot].path, sizeof logSlots[slot].path, "%s", path.c_str());
        logSlots[slot].file = std::fopen(path.c_str(), "w");
        logSlots[slot].open = 1;
        return path;
    }
    std::vector<std::string> paths_;
};

TEST_F(LogWriterTest, BuiltInSlots) {
    EXPECT_EQ(logSlots[0].id, 0);
    EXPECT_STREQ(logSlots[0].name, "tmp");
    EXPECT_STREQ(logSlots[0].path, "/tmp/svrtmp.log");
    for (int i = 0; i < kLogSlotCount; ++i) {
        EXPECT_EQ(logSlots[i].open, 0) << i;
        EXPECT_EQ(logSlots[i].file, nullptr) << i;
    }
    EXPECT_STREQ(logSlots[1].path, "");
    EXPECT_STREQ(logSlots[2].path, "");
}

TEST_F(LogWriterTest, EngineDiagnosticWithNoOpenSlotWritesNothing) {
    // The file may already exist on the machine, so its presence and size are compared before and
    // after instead of expecting it to be absent.
    struct stat before {};
    const bool existed = ::stat("/tmp/svrtmp.log", &before) == 0;
    StderrCapture err;
    ENGINE_LOG(4, "socket() ERROR:%d\n", 120013);
    ENGINE_LOG(5, "%s", "reuse");
    EXPECT_EQ(err.Text(), "");
    EXPECT_EQ(logBytesWritten, 0u);
    struct stat after {};
    const bool exists = ::stat("/tmp/svrtmp.log", &after) == 0;
    EXPECT_EQ(existed, exists);
    if (existed && exists) {
        EXPECT_EQ(before.st_size, after.st_size);
    }
}

// A positive level picks standard error, and a positive second value adds the file to it. With
// level 0 or below the file is chosen whatever the second value, as {-1, 5} shows.
TEST_F(LogWriterTest, SelectChoosesSink) {
    struct Case {
        int level, second;
        LogSink sink;
    } cases[] = {
        {1, 0, LogToStderr}, {1, 1, LogToBoth},  {0, 0, LogToFile},    {0, 4, LogToFile},
        {0, -3, LogToFile},  {-1, 5, LogToFile}, {2, -1, LogToStderr}, {3, 5, LogToBoth},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogSelect(c.level, c.second, "x.cpp", 1), c.sink) << c.level << "," << c.second;
    }
}

TEST_F(LogWriterTest, FileLineHasStampMillisecondsAndMessage) {
    const std::string path = OpenSlot(0);
    // The message brings its own newline and the writer adds another, hence the blank line in the
    // expected text. No stamp field is padded: 5 milliseconds print as ".5" and minute 5 as "5".
    LogSelect(0, 4, __FILE__, __LINE__)("socket() ERROR:%d\n", 7);
    fixedTime.milliseconds = 123;
    LogToFile("second");
    fixedTime = {LocalSeconds(2010, 12, 31, 23, 5, 59), 0};
    LogToFile("third");
    const std::string expected =
        "2009/3/5 6:57:4.5 socket() ERROR:7\n\n"
        "2009/3/5 6:57:4.123 second\n"
        "2010/12/31 23:5:59.0 third\n";
    EXPECT_EQ(ReadFile(path), expected);
    // The counter covers stamp, message and newline, so it equals the file size.
    EXPECT_EQ(logBytesWritten, expected.size());
}

TEST_F(LogWriterTest, StderrLineCarriesSourceBaseNameAndLine) {
    StderrCapture err;
    LogSelect(1, 0, "C:\\work\\Search\\Vexa.cpp", 212)("bind() ERROR:%d", 98);
    EXPECT_EQ(err.Text(), "2009/3/5 6:57:4.5 Vexa.cpp (212): bind() ERROR:98\n");
}

TEST_F(LogWriterTest, BothSinkWritesStderrAndOpenSlot) {
    const std::string path = OpenSlot(0);
    StderrCapture err;
    // Only the standard error copy carries the source name and line; the file copy goes straight
    // from stamp to message.
    LogSelect(1, 1, "src/Search.cpp", 9)("no key %s", "free");
    EXPECT_EQ(err.Text(), "2009/3/5 6:57:4.5 Search.cpp (9): no key free\n");
    EXPECT_EQ(ReadFile(path), "2009/3/5 6:57:4.5 no key free\n");
}

// The limit applies to the formatted message alone. Stamp, source prefix and newline come on top,
// so the file line is 18 + 191 + 1 = 210 characters.
TEST_F(LogWriterTest, LongMessageIsCutAt191Characters) {
    const std::string path = OpenSlot(0);
    const std::string longText(300, 'm');
    LogToFile("%s", longText.c_str());
    StderrCapture err;
    LogSelect(1, 0, "a.cpp", 1)("%s", longText.c_str());
    const std::string cut(191, 'm');
    EXPECT_EQ(ReadFile(path), "2009/3/5 6:57:4.5 " + cut + "\n");
    EXPECT_EQ(err.Text(), "2009/3/5 6:57:4.5 a.cpp (1): " + cut + "\n");
}

TEST_F(LogWriterTest, SlotZeroIsTruncatedAt512KiB) {
    const std::string path = OpenSlot(0);
    logBytesWritten = kLogRotateBytes - 30;
    LogToFile("%s", "below the threshold");  // 18 + 19 + 1 = 38 characters: reaches it
    // Slot 0 has no partner and is emptied in place. The check comes after the write, so the line
    // that reaches the limit is wiped with the rest.
    EXPECT_EQ(logCurrentSlot, 0);
    EXPECT_EQ(logBytesWritten, 0u);
    EXPECT_EQ(ReadFile(path), "");
    LogToFile("after");
    EXPECT_EQ(ReadFile(path), "2009/3/5 6:57:4.5 after\n");
}

TEST_F(LogWriterTest, RotationAlternatesSlotsOneAndTwo) {
    const std::string one = OpenSlot(1);
    const std::string two = OpenSlot(2);
    std::fputs("old content\n", logSlots[2].file);
    // Puts the old text on disk, so that the empty file seen later proves the truncation.
    std::fflush(logSlots[2].file);
    logCurrentSlot = 1;
    // One byte short of the limit: the 20-character line is still written whole to slot 1, and
    // then slot 2 is emptied and becomes current.
    logBytesWritten = kLogRotateBytes - 1;
    LogToFile("x");
    EXPECT_EQ(logCurrentSlot, 2);
    EXPECT_EQ(logBytesWritten, 0u);
    EXPECT_EQ(ReadFile(one), "2009/3/5 6:57:4.5 x\n");
    EXPECT_EQ(ReadFile(two), "");  // reused from its start
    LogToFile("y");
    EXPECT_EQ(ReadFile(two), "2009/3/5 6:57:4.5 y\n");
    // Exactly the limit is already enough to rotate.
    logBytesWritten = kLogRotateBytes;
    LogRotateIfFull();
    EXPECT_EQ(logCurrentSlot, 1);
    EXPECT_EQ(ReadFile(one), "");
}

// Rotation moves on to slot 2 without opening it, so later messages are dropped and not counted.
TEST_F(LogWriterTest, RotationIntoClosedSlotFallsSilent) {
    OpenSlot(1);
    logCurrentSlot = 1;
    logBytesWritten = kLogRotateBytes;
    LogRotateIfFull();
    EXPECT_EQ(logCurrentSlot, 2);
    EXPECT_EQ(logSlots[2].open, 0);
    LogToFile("dropped");
    EXPECT_EQ(logBytesWritten, 0u);
}

TEST_F(LogWriterTest, ReopenIgnoresBadArgumentsAndClosedSlots) {
    const std::string path = OpenSlot(1);
    std::fputs("keep\n", logSlots[1].file);
    std::fflush(logSlots[1].file);
    LogReopenSlot(1, -1);
    LogReopenSlot(-1, 0);
    LogReopenSlot(7, 0);
    LogReopenSlot(2, 0);  // not open
    EXPECT_EQ(ReadFile(path), "keep\n");
    EXPECT_EQ(logSlots[2].open, 0);
    // With valid arguments an open slot is truncated and stays open.
    LogReopenSlot(1, 0);
    EXPECT_EQ(ReadFile(path), "");
    EXPECT_EQ(logSlots[1].open, 1);
    // A path that cannot be opened leaves the slot closed.
    std::snprintf(logSlots[1].path, sizeof logSlots[1].path, "/nonexistent-dir/x.log");
    LogReopenSlot(1, 0);
    EXPECT_EQ(logSlots[1].open, 0);
    EXPECT_EQ(logSlots[1].file, nullptr);
}

// Both slashes separate. A separator counts only when a name follows it, so "dir/sub//" gives
// "sub//", while a path of nothing but separators gives its last one.
TEST(SourceBaseNameTest, Components) {
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"C:\\src\\Search\\Vexa.cpp", "Vexa.cpp"},
        {"Vexa.cpp", "Vexa.cpp"},
        {"/home/u/discovery/Search/Search.cpp", "Search.cpp"},
        {"a\\b/c", "c"},
        {"a//\\b", "b"},
        {"dir/sub//", "sub//"},
        {"///", "/"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_STREQ(SourceBaseName(c.path), c.expected) << c.path;
    const char* separators = "/\\/";
    // Comparing addresses shows that the result points into the argument and is not a copy.
    EXPECT_EQ(SourceBaseName(separators), separators + 2);
}

// Two threads logging at once: every line stays whole and names its own thread's source line.
TEST_F(LogWriterTest, ConcurrentSinksKeepLinesWholeAndSourcesApart) {
    StderrCapture err;
    auto writer = [](int line) {
        // The number goes into both the source prefix and the message, so a mix-up such as "(111):
        // from 222" matches neither expected line.
        for (int i = 0; i < 40; ++i) LogSelect(1, 0, "t.cpp", line)("from %d", line);
    };
    std::thread a(writer, 111), b(writer, 222);
    // Both threads must finish before Text switches standard error back.
    a.join();
    b.join();
    std::istringstream lines(err.Text());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        const bool fromA = line == "2009/3/5 6:57:4.5 t.cpp (111): from 111";
        const bool fromB = line == "2009/3/5 6:57:4.5 t.cpp (222): from 222";
        EXPECT_TRUE(fromA || fromB) << line;
    }
    EXPECT_EQ(count, 80);
}

}  // namespace
