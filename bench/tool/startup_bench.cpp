// Start-up of the main window: the time from starting the program to its window shown, less
// the locator's search exchange, and the program's peak memory, with 0 and 200 simulated
// cameras on the test LAN. Run it under tests/lan/with-lan --devices 1.
//
// Each measurement starts this binary again in its child mode, which runs the program's
// start-up (QApplication, the window with the registered controls, its first search, Show)
// and prints when the window was shown, how long the search took and its peak memory.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/forms/runtime.h"
#include "tests/integration/tool/process.h"
#include "tool/HostedControl.h"
#include "tool/form_main.h"

namespace {

namespace fs = std::filesystem;

// This clock is shared by all processes of the machine, so a time taken in the child can be
// compared with one taken in the parent.
double MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Forwards to the locator control and adds up the time spent in its search exchange.
struct TimedControl final : IDispatch {
    // The wrapper keeps no reference count of its own: AddRef and Release act on this object. The
    // wrapper itself lives on RunChild's stack and must outlast the form that uses it.
    IDispatch* inner = nullptr;
    double* total = nullptr;
    virtual ~TimedControl() = default;
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        // Answers these two with the wrapper, so calls made through them are still timed. Other
        // interfaces come straight from the inner control and bypass the timing.
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(iid, ppv);
    }
    ULONG AddRef() override { return inner->AddRef(); }
    ULONG Release() override { return inner->Release(); }
    HRESULT GetTypeInfoCount(UINT* n) override { return inner->GetTypeInfoCount(n); }
    HRESULT GetTypeInfo(UINT i, LCID l, ITypeInfo** t) override {
        return inner->GetTypeInfo(i, l, t);
    }
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* n, UINT c, LCID l, DISPID* d) override {
        return inner->GetIDsOfNames(iid, n, c, l, d);
    }
    HRESULT Invoke(DISPID id, REFIID iid, LCID l, WORD f, DISPPARAMS* p, VARIANT* r, EXCEPINFO* e,
                   UINT* a) override {
        const double t0 = MonotonicMs();
        HRESULT hr = inner->Invoke(id, iid, l, f, p, r, e, a);
        // Adds up over several searches; calls with other ids are forwarded without being counted.
        if (id == tool::sdc::kSearch) *total += MonotonicMs() - t0;
        return hr;
    }
};

// Child mode: the program's start-up, timed.
int RunChild(int argc, char** argv, const char* folder) {
    QApplication app(argc, argv);
    forms::SetProgramTitle("Vantrel");
    CoInitialize(nullptr);
    double searchMs = 0;
    TimedControl timed;
    timed.total = &searchMs;
    // Set before the form is built, so that its controls are created through this function. It
    // refers to local variables of RunChild and must not be called after that returns.
    tool::HostedControl::SetFactory(
        [&](const tool::HostedControlData& data, const CLSID& clsid, IDispatch** out) {
            HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                          reinterpret_cast<void**>(out));
            // Only the control named "SDC" is wrapped. The reference just created passes to the
            // wrapper, and the form's Release on the wrapper gives it back.
            if (SUCCEEDED(hr) && std::string(data.name) == "SDC") {
                timed.inner = *out;
                *out = &timed;
            }
            return hr;
        });
    double shownMs = 0;
    {
        tool::form_main form(folder);
        if (!form.Load()) return 1;
        form.Show();
        // Lets Qt handle the events that Show has queued before the time is taken.
        QCoreApplication::processEvents();
        if (!form.IsVisible()) return 1;
        shownMs = MonotonicMs();
        // RunOnce in the parent parses this exact format. The row count leaves out one grid row,
        // so 201 rows print as 200.
        std::printf("shown=%.3f search=%.3f rows=%d\n", shownMs, searchMs,
                    form.Grid_List().Rows() - 1);
        form.Unload();
    }
    // Read after the form is gone, so the peak also covers its unloading.
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("peak_kb=%ld\n", ru.ru_maxrss);
    std::fflush(stdout);
    CoUninitialize();
    return 0;
}

std::string g_self;
std::string g_folder;

// The parent fills in startMs; the rest comes from the child's output. Rows of -1 mean that the
// line with the results was not read.
struct ChildResult {
    double startMs = 0, shownMs = 0, searchMs = 0;
    long peakKb = 0;
    int rows = -1;
};

// Starts this program as a child, reads its output to the end and then collects its exit status.
// Succeeds only if the child exited with 0 and reported its rows.
bool RunOnce(ChildResult& out) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // Taken before Spawn, so creating and loading the process is part of the measured time.
    out.startMs = MonotonicMs();
    pid_t pid = tooltest::Spawn({g_self, "--child", g_folder},
                                tooltest::Environment({{"QT_QPA_PLATFORM", "offscreen"}}), fds[1]);
    // The parent's copy of the write end has to be closed, or the reading loop would not see the
    // end of the output.
    close(fds[1]);
    if (pid < 0) return false;
    FILE* f = fdopen(fds[0], "r");
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // Both patterns are tried on each line; one that does not match leaves its fields as they
        // are.
        std::sscanf(line, "shown=%lf search=%lf rows=%d", &out.shownMs, &out.searchMs, &out.rows);
        std::sscanf(line, "peak_kb=%ld", &out.peakKb);
    }
    std::fclose(f);
    int status = 0;
    // Waits only after the pipe is read to its end, so the child cannot hang on a full pipe.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && out.rows >= 0;
}

void BM_StartupToWindowShown(benchmark::State& state) {
    const int cameras = static_cast<int>(state.range(0));
    // Lives as long as the function, so all iterations search against the same simulator.
    tooltest::Simulator sim;
    if (cameras > 0) {
        const char* ip = std::getenv("VT_LAN_DEV_IP_1");
        if (ip == nullptr ||
            !sim.Start(VANTREL_DEVICESIM, 1,
                       {"--proto", "tagged", "--ip", ip, "--count", std::to_string(cameras)})) {
            state.SkipWithError("needs the test LAN (run under tests/lan/with-lan)");
            return;
        }
    }
    // Kept outside the loop, so the counters below show the last start-up and not an average.
    ChildResult r;
    for (auto _ : state) {
        if (!RunOnce(r)) {
            state.SkipWithError("the start-up failed");
            return;
        }
        // Given in seconds. Started at 1000 ms, shown at 1900 ms with 600 ms of search leaves 300
        // ms, passed as 0.3.
        state.SetIterationTime((r.shownMs - r.startMs - r.searchMs) / 1e3);
    }
    state.counters["rows"] = r.rows;
    state.counters["search_ms"] = r.searchMs;
    state.counters["peak_MiB"] = static_cast<double>(r.peakKb) / 1024.0;
}
// With manual time the library reports the value set in the loop instead of timing the loop
// itself.
BENCHMARK(BM_StartupToWindowShown)
    ->Arg(0)
    ->Arg(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A program folder with data.mdb and a registry holding both controls.
bool Prepare() {
    char tmpl[] = "/tmp/vantrel-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    g_folder = tmpl;
    fs::create_directories(g_folder + "/config");
    // Set before the registration programs are run, so that they and the later children can share
    // one config home inside the folder.
    setenv("XDG_CONFIG_HOME", (g_folder + "/config").c_str(), 1);
    for (const char* lib : {VANTREL_LOCATOR_LIB, VANTREL_DAVRIX_LIB}) {
        if (tooltest::RunProgram({VANTREL_REGSVR, lib}, tooltest::Environment({})) != 0)
            return false;
    }
    std::ifstream in(VANTREL_DATA_SQL);
    std::stringstream sql;
    sql << in.rdbuf();
    sqlite3* db = nullptr;
    // Creates the database file as SQLite, whatever its ending suggests, and fills it from the SQL
    // script.
    if (sqlite3_open((g_folder + "/data.mdb").c_str(), &db) != SQLITE_OK) return false;
    const bool ok = sqlite3_exec(db, sql.str().c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Tested first, because the child is this same binary and must not prepare a folder of its
    // own. Passing 1 as argc hides the two extra arguments from Qt.
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return RunChild(1, argv, argv[2]);
    // Gives the full path of the running binary, so starting it again does not depend on how it
    // was called.
    g_self = fs::canonical("/proc/self/exe").string();
    if (!Prepare()) {
        std::fprintf(stderr, "startup_bench: cannot prepare the program folder\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Done last, since every child started by the benchmarks uses this folder.
    fs::remove_all(g_folder);
    return 0;
}
