// StartSearch of the discovery control in mode 0 against 0 and 250 simulated own-brand cameras.
// Run on the test LAN:  tests/lan/with-lan --devices 1 -- build/bench/davrix_bench
// Prints, per run: found / expected, the wall time of the call, and the process's CPU time and
// peak memory so far.
#include <sys/resource.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "discovery/DavrixCtrl.h"
#include "tests/lan/lan.h"

namespace {

// Joins whole seconds and microseconds, so 1 s and 250000 us give 1.25.
double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Starts the simulator if there are cameras to play, times one StartSearch and prints the line.
// The simulator handle is declared outside the if so that it lives until the figures are printed.
void RunOnce(IDavrixCtrl* ctrl, const lantest::Lan& lan, int cameras) {
    std::unique_ptr<lantest::DeviceProcess> sim;
    if (cameras > 0) {
        sim = std::make_unique<lantest::DeviceProcess>(
            lan.DeviceNs(1), lantest::DevicesimPath(),
            std::vector<std::string>{"--proto", "vexa", "--mac", "02-37-00-10-00-01", "--ip",
                                     "192.168.100.1", "--mask", "255.255.0.0", "--port", "80",
                                     "--model", "12", "--count", std::to_string(cameras)});
        if (!sim->Ready()) {
            std::printf("cameras=%d: simulator did not start\n", cameras);
            return;
        }
    }
    ctrl->put_SearchDeviceMode(0);
    // Stays -1 in the printed line if StartSearch writes no count.
    LONG found = -1;
    const auto start = std::chrono::steady_clock::now();
    ctrl->StartSearch(0, &found);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    // These are totals since the process began, so the CPU time of the 250-camera line includes
    // the run before it.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "cameras=%d found/expected=%ld/%d wall=%.3f s cpu user=%.3f s sys=%.3f s peak rss=%ld "
        "KiB\n",
        cameras, static_cast<long>(found), cameras, wall.count(), Seconds(usage.ru_utime),
        Seconds(usage.ru_stime), usage.ru_maxrss);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is built, so this has to come first. A value
    // that is already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const auto lan = lantest::CurrentLan();
    if (!lan || lan->Devices() < 1) {
        std::fprintf(stderr, "run on the test LAN: tests/lan/with-lan --devices 1 -- %s\n",
                     argv[0]);
        // Test harnesses such as Automake's read exit status 77 as "skipped".
        return 77;
    }
    QApplication app(argc, argv);
    IDavrixCtrl* ctrl = nullptr;
    if (FAILED(com::CreateComObject<DavrixCtrl>(nullptr, IID_IDavrixCtrl,
                                                reinterpret_cast<void**>(&ctrl)))) {
        std::fprintf(stderr, "cannot create the control\n");
        return 1;
    }
    // The peak memory figure can only rise, so the run without cameras comes first to get a figure
    // of its own.
    for (int cameras : {0, 250}) RunOnce(ctrl, *lan, cameras);
    ctrl->Release();
    return 0;
}
