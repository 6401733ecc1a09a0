// regsvr and comhost run as processes against the test control libraries, with
// XDG_CONFIG_HOME pointed at a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/registry.h"

namespace fs = std::filesystem;

namespace {

// Runs regsvr and comhost as real child processes and checks their exit status, their output and
// the registry they leave. Start forks a program with its output sent to files numbered by slot,
// and Wait collects the exit status and reads those files back; Run joins the two for programs run
// one at a time. Tests that run two programs at once give them different slots, so their output
// does not mix. The children inherit the fixture's environment, which lets the test process read
// the same registry. A status of -1 means the program did not exit by itself, for example because
// it was killed.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Gives an empty string for a file that cannot be opened, so a missing file looks the same as an
// empty one.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Tools : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vantrel-tools-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);  // children inherit it
        // Lets comhost start on a machine without a display.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Starts a program; its output goes to files read by Wait.
    pid_t Start(const std::vector<std::string>& argv, int slot) {
        const std::string out = dir_ + "/out" + std::to_string(slot);
        const std::string err = dir_ + "/err" + std::to_string(slot);
        const pid_t pid = fork();
        if (pid == 0) {
            // Opened in the child and truncated, so output from an earlier program in the same
            // slot does not remain.
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(e, 2);
            // execv needs an array that ends in a null pointer. The pointers refer to the strings
            // in argv, which stay alive until the program is replaced.
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            // Reached only if execv fails. _exit skips the exit handlers and buffered output that
            // the child copied from the test process, which would otherwise run or be written
            // twice; 127 is the shell's usual status for a command that cannot be run.
            _exit(127);
        }
        return pid;
    }
    // Must be given the slot that was passed to Start. Waiting comes before reading, so the files
    // are complete when they are read.
    Result Wait(pid_t pid, int slot) {
        Result r;
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
        r.out = Slurp(dir_ + "/out" + std::to_string(slot));
        r.err = Slurp(dir_ + "/err" + std::to_string(slot));
        return r;
    }
    Result Run(const std::vector<std::string>& argv) { return Wait(Start(argv, 0), 0); }
    Result Comhost(std::vector<std::string> args) {
        args.insert(args.begin(), VANTREL_COMHOST);
        return Run(args);
    }
    // A failed ASSERT here ends this helper but not the test that called it.
    void Register(const char* lib) {
        const Result r = Run({VANTREL_REGSVR, lib});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    // Keeps just the lines that begin with "error ", so tests can compare failures exactly while
    // other text on stderr is ignored.
    static std::string StderrErrors(const std::string& err) {
        std::string lines;
        std::istringstream in(err);
        for (std::string l; std::getline(in, l);) {
            if (l.rfind("error ", 0) == 0) lines += l + "\n";
        }
        return lines;
    }
    std::string dir_;
};

}  // namespace

TEST_F(Tools, RegsvrRegistersAndUnregisters) {
    Result r = Run({VANTREL_REGSVR, VANTREL_COMTEST_LIB});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("DllRegisterServer in ") + VANTREL_COMTEST_LIB + " succeeded\n");
    com::RegKey root;
    ASSERT_EQ(com::ReadRegistry(&root), S_OK);
    EXPECT_NE(root.Find("VantrelTest.TestCtrl.1\\CLSID"), nullptr);

    r = Run({VANTREL_REGSVR, "-u", VANTREL_COMTEST_LIB});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("DllUnregisterServer in ") + VANTREL_COMTEST_LIB + " succeeded\n");
    // Compares the file's text, not a parsed tree, so unregistration must also write the standard
    // registry in its usual format.
    EXPECT_EQ(Slurp(com::RegistryFilePath()), com::FormatRegistry(com::StandardRegistry()));

    r = Run({VANTREL_REGSVR, (dir_ + "/missing.so")});
    EXPECT_EQ(r.status, 1);
    // This is CO_E_DLLNOTFOUND, the result the loader gives for a file that does not exist.
    EXPECT_NE(r.out.find("failed: 0x800401F8"), std::string::npos) << r.out;
    // One newline means the failure is reported on a single line.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    EXPECT_EQ(Run({VANTREL_REGSVR}).status, 1);
}

TEST_F(Tools, RegsvrReportsADamagedRegistry) {
    // No program has run yet to create the folder, and ofstream does not create folders.
    fs::create_directories(dir_ + "/vantrel");
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // regsvr starts.
    std::ofstream(com::RegistryFilePath()) << "garbage\n";
    const Result r = Run({VANTREL_REGSVR, VANTREL_COMTEST_LIB});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("registry file " + com::RegistryFilePath() + " is damaged"),
              std::string::npos)
        << r.out;
    // The refused registration must leave the damaged file as it was, not replace it with a new
    // one and lose its content.
    EXPECT_EQ(Slurp(com::RegistryFilePath()), "garbage\n");
    // comhost's message names the file too.
    const Result c = Comhost({"VantrelTest.TestCtrl", "Add", "2", "3"});
    EXPECT_EQ(c.status, 1);
    EXPECT_NE(c.err.find(com::RegistryFilePath() + " is damaged"), std::string::npos) << c.err;
}

// Files beside the registry other than the registry and its lock.
static std::vector<std::string> RegistryLeftovers() {
    std::vector<std::string> names;
    const fs::path dir = fs::path(com::RegistryFilePath()).parent_path();
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name != "registry" && name != "registry.lock") names.push_back(name);
    }
    return names;
}

// A writer killed while writing leaves at most one temporary file, which the next writer
// replaces; temporary files "registry.XXXXXX" left by earlier writers are removed. Other files
// stay, and the registry itself is whole after every kill.
TEST_F(Tools, KilledRegistrationsLeaveNoTemporaryFilesToPileUp) {
    // Registers the other library first so that the registry's folder exists before files are
    // planted in it.
    Register(VANTREL_COMTEST2_LIB);
    const std::string dir = fs::path(com::RegistryFilePath()).parent_path().string();
    // The three planted files cover both kinds to be removed, a six character suffix and "new",
    // and one to be kept: "notes" has five characters and so does not fit the pattern.
    std::ofstream(dir + "/registry.Ab12Cd") << "half a registry";
    std::ofstream(dir + "/registry.new") << "half a registry";
    std::ofstream(dir + "/registry.notes") << "not ours";
    Register(VANTREL_COMTEST_LIB);
    EXPECT_EQ(RegistryLeftovers(), std::vector<std::string>{"registry.notes"});

    // Kills at points spread over a run of regsvr (most fall before or after its write).
    int killed = 0;
    // Even rounds register and odd rounds unregister. The delay before the kill grows by 1.5 ms a
    // round from 0 to 43.5 ms and then starts again, so the 60 rounds go through the range twice.
    for (int i = 0; i < 60; ++i) {
        const pid_t pid = Start(i % 2 ? std::vector<std::string>{VANTREL_REGSVR, "-u", VANTREL_COMTEST_LIB}
                                      : std::vector<std::string>{VANTREL_REGSVR, VANTREL_COMTEST_LIB},
                                1);
        usleep(static_cast<useconds_t>((i % 30) * 1500));
        // A child that has exited but has not been waited for still accepts the signal, so this
        // counts signals delivered, not runs that were cut short.
        killed += kill(pid, SIGKILL) == 0;
        // Reaps the child before the folder is examined, so the checks see what it left and not a
        // write in progress.
        Wait(pid, 1);
        EXPECT_LE(RegistryLeftovers().size(), 2u) << i;  // registry.notes and registry.new
        com::RegKey root;
        EXPECT_EQ(com::ReadRegistry(&root), S_OK) << i;
    }
    EXPECT_GT(killed, 0);
    // A run that is allowed to finish must clear away whatever the last kill left.
    Register(VANTREL_COMTEST_LIB);
    EXPECT_EQ(RegistryLeftovers(), std::vector<std::string>{"registry.notes"});
}

TEST_F(Tools, ComhostPrintsEachResult) {
    Register(VANTREL_COMTEST_LIB);
    const Result r = Comhost({"VantrelTest.TestCtrl",
                              "Add",
                              "2",
                              "3",
                              "--",
                              "echo",
                              "h\xC3\xA9llo world",
                              "--",
                              "IsPositive",
                              "5",
                              "--",
                              "IsPositive",
                              "-1",
                              "--",
                              "GetBytes",
                              "4",
                              "--",
                              "Finish",
                              "--",
                              "Mode=7",
                              "--",
                              "Mode",
                              "--",
                              "Scale",
                              "3",
                              "-1",
                              "--",
                              "Add",
                              "-5",
                              "12"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Ten calls give nine lines, because the assignment Mode=7 prints nothing. The first 7 is the
    // mode read back and the last is -5 + 12. IsPositive prints -1 for true, the value of
    // VARIANT_TRUE, and 0 for false.
    EXPECT_EQ(r.out, "5\nh\xC3\xA9llo world\n-1\n0\n00 11 22 33\n1\n7\n-30\n7\n");
    EXPECT_EQ(StderrErrors(r.err), "");
}

// comhost is a command-line host: with no display it runs on the offscreen platform.
TEST_F(Tools, ComhostRunsWithoutADisplay) {
    Register(VANTREL_COMTEST_LIB);
    // Undoes the fixture's setting, which would otherwise choose the platform for comhost. SetUp
    // sets it again for the next test, while the two display variables stay unset for the rest of
    // the process.
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const Result r = Comhost({"VantrelTest.TestCtrl", "Add", "2", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "5\n");
}

// Each row expects exit status 1 and one error line that holds the result code and the name that
// failed. In the first row comhost prints 2, fails at Fail and stops: the later Add would have
// printed 4. The two rows with one and three arguments to Add show that too few and too many give
// different codes.
TEST_F(Tools, ComhostFailuresTable) {
    Register(VANTREL_COMTEST_LIB);
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    } cases[] = {
        {{"VantrelTest.TestCtrl", "Add", "1", "1", "--", "Fail", "--", "Add", "2", "2"},
         "2\n",
         "error 0x80070005 Fail\n"},
        {{"VantrelTest.TestCtrl.1", "Add", "1"}, "", "error 0x8002000F Add\n"},
        {{"VantrelTest.TestCtrl", "Add", "1", "2", "3"}, "", "error 0x8002000E Add\n"},
        {{"VantrelTest.TestCtrl", "Add", "x", "1"}, "", "error 0x80020005 Add\n"},
        {{"VantrelTest.TestCtrl", "Nope"}, "", "error 0x80020006 Nope\n"},
        {{"VantrelTest.TestCtrl", "Add=3"}, "", "error 0x80020003 Add\n"},
        {{"VantrelTest.Missing", "Add", "1", "2"}, "", "error 0x800401F3 VantrelTest.Missing\n"},
    };
    for (const auto& c : cases) {
        const Result r = Comhost(c.args);
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.out, c.out) << c.args[1];
        EXPECT_EQ(StderrErrors(r.err), c.err) << c.args[1];
    }
}

TEST_F(Tools, ComhostPrintsEventsOfTheDefaultSource) {
    Register(VANTREL_COMTEST_LIB);
    Result r = Comhost({"--events", "VantrelTest.TestCtrl", "StartEvents", "3", "--", "@wait", "1",
                        "--", "FireNow", "9"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The first 3 is the result of StartEvents. The ticks are delivered during the one second
    // wait, so they come before the event from FireNow.
    EXPECT_EQ(r.out,
              "3\nevent Tick 1 tick 1\nevent Tick 2 tick 2\nevent Tick 3 tick 3\n"
              "event Tick 9 now\n");
    r = Comhost({"VantrelTest.TestCtrl", "StartEvents", "2", "--", "@wait", "0.3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "2\n");  // nobody listens without --events
}

// Both programs change the same registry file, so without locking one could read it before the
// other writes and then overwrite the other's keys. Both are started before either is waited for,
// and the rounds repeat this to give such an overlap more chances.
TEST_F(Tools, ConcurrentRegistrationsLoseNothing) {
    for (int round = 0; round < 8; ++round) {
        const pid_t a = Start({VANTREL_REGSVR, VANTREL_COMTEST_LIB}, 1);
        const pid_t b = Start({VANTREL_REGSVR, VANTREL_COMTEST2_LIB}, 2);
        EXPECT_EQ(Wait(a, 1).status, 0);
        EXPECT_EQ(Wait(b, 2).status, 0);
        com::RegKey root;
        ASSERT_EQ(com::ReadRegistry(&root), S_OK);
        EXPECT_NE(root.Find("VantrelTest.TestCtrl\\CurVer"), nullptr) << round;
        EXPECT_NE(root.Find("VantrelTest.SecondCtrl\\CurVer"), nullptr) << round;

        const pid_t ua = Start({VANTREL_REGSVR, "-u", VANTREL_COMTEST_LIB}, 1);
        const pid_t ub = Start({VANTREL_REGSVR, "-u", VANTREL_COMTEST2_LIB}, 2);
        EXPECT_EQ(Wait(ua, 1).status, 0);
        EXPECT_EQ(Wait(ub, 2).status, 0);
        ASSERT_EQ(com::ReadRegistry(&root), S_OK);
        // Shows that removals are not lost either: a key that one process wrote back after the
        // other had removed it would remain here.
        EXPECT_EQ(root, com::StandardRegistry()) << round;
    }
    // After the rounds, the registry must still be good enough to create an object from and call
    // it.
    Register(VANTREL_COMTEST2_LIB);
    const Result r = Comhost({"VantrelTest.SecondCtrl", "Add", "20", "22"});
    EXPECT_EQ(r.out, "42\n");
}
