// One locator search, through the automation layer, against no camera and against 200
// simulated cameras: 90 answering the tagged protocol only, 90 the short protocol only and 20
// answering both. Prints the cameras found against those expected, the wall time of Search
// and the CPU time of this process during it.
//
// Run on the test LAN:  tests/lan/with-lan --devices 3 -- build/bench/locator_bench
#include <sys/resource.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "tests/lan/lan.h"

namespace {

// User and system time of all threads since the process began, so RunCase takes the difference of
// two readings.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Cameras played by one simulator process in device namespace dev; mac and ip are its start
// values, and count says how many cameras it plays.
struct Group {
    int dev;
    std::vector<std::string> protos;
    const char* mac;
    const char* ip;
    int count;
};

// Passes only if Search returns true and both the listed count and the number of different MACs
// equal the sum of the groups. With no groups it expects an empty list.
bool RunCase(IDispatch* ctrl, const lantest::Lan& lan, const std::vector<Group>& groups) {
    std::vector<std::unique_ptr<lantest::DeviceProcess>> sims;
    int expected = 0;
    for (const auto& g : groups) {
        std::vector<std::string> args;
        // Repeats the flag for each protocol, so a camera group with two gets "--proto tagged
        // --proto short".
        for (const auto& p : g.protos) args.insert(args.end(), {"--proto", p});
        args.insert(args.end(), {"--mac", g.mac, "--ip", g.ip, "--mask", "255.255.0.0", "--gw",
                                 "10.61.0.254", "--count", std::to_string(g.count)});
        sims.push_back(std::make_unique<lantest::DeviceProcess>(lan.DeviceNs(g.dev),
                                                                lantest::DevicesimPath(), args));
        if (!sims.back()->Ready()) {
            std::fprintf(stderr, "devicesim did not start\n");
            return false;
        }
        expected += g.count;
    }

    VARIANT r;
    VariantInit(&r);
    // Runs before the clocks are read, so its cost is not part of the result.
    com::InvokeMember(ctrl, 19, DISPATCH_METHOD, {}, &r);  // Reset
    VariantClear(&r);
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    com::InvokeMember(ctrl, 1, DISPATCH_METHOD, {}, &r);  // Search
    const auto t1 = std::chrono::steady_clock::now();
    const double cpu1 = CpuSeconds();
    // Read before VariantClear empties the variant. VARIANT_TRUE is -1, so a comparison with 1
    // would fail.
    const bool ok = r.vt == VT_BOOL && r.boolVal == VARIANT_TRUE;
    VariantClear(&r);

    com::InvokeMember(ctrl, 2, DISPATCH_METHOD, {}, &r);  // GetCounts
    const LONG count = r.lVal;
    VariantClear(&r);
    // Shows cameras listed twice. If the 20 that speak both protocols appeared once per protocol,
    // the count would be 220 with only 200 different MACs.
    std::set<std::string> macs;
    for (LONG i = 0; i < count; ++i) {
        com::InvokeMember(ctrl, 3, DISPATCH_METHOD, {com::VariantI4(i)}, &r);
        macs.insert(com::BstrToAnsi(r.bstrVal));
        // Frees the string of this entry before the variant is reused for the next.
        VariantClear(&r);
    }
    std::printf("cameras %3d: Search %s, found %ld / %d (distinct %zu), wall %.3f s, cpu %.3f s\n",
                expected, ok ? "ok" : "FAILED", static_cast<long>(count), expected, macs.size(),
                std::chrono::duration<double>(t1 - t0).count(), cpu1 - cpu0);
    return ok && count == expected && static_cast<int>(macs.size()) == expected;
}

}  // namespace

int main(int argc, char** argv) {
    auto lan = lantest::CurrentLan();
    if (!lan || lan->Devices() < 3) {
        std::fprintf(stderr, "run under tests/lan/with-lan --devices 3\n");
        return 77;
    }
    // Must be set before QApplication is built, as Qt then chooses its platform plugin.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A writable array, because mkdtemp replaces the X characters in place. The directory becomes
    // the config home before the control is registered, so settings kept there start out empty. If
    // it cannot be made, the current config home stays in use.
    char dir[] = "/tmp/locator-bench-XXXXXX";
    if (::mkdtemp(dir) != nullptr) setenv("XDG_CONFIG_HOME", dir, 1);
    QApplication app(argc, argv);
    if (com::RegisterLibraryFile(VANTREL_LOCATOR_LIB, false) != S_OK) {
        std::fprintf(stderr, "registration failed: %s\n", com::LastErrorMessage().c_str());
        return 1;
    }
    IDispatch* ctrl = nullptr;
    if (com::CreateInstanceByProgId("TesmarSearchDevice.TesmarSearchDeviceCtrl", IID_IDispatch,
                                    reinterpret_cast<void**>(&ctrl)) != S_OK) {
        std::fprintf(stderr, "cannot create the control\n");
        return 1;
    }
    bool ok = RunCase(ctrl, *lan, {});
    // The call stands before "&& ok", so this case runs even if the one without cameras failed.
    ok = RunCase(ctrl, *lan,
                 {{1, {"tagged"}, "00-1b-00-00-01-00", "10.61.100.1", 90},
                  {2, {"short"}, "00-1b-00-00-02-00", "10.61.101.1", 90},
                  {3, {"tagged", "short"}, "00-1b-00-00-03-00", "10.61.102.1", 20}}) &&
         ok;
    ctrl->Release();
    return ok ? 0 : 1;
}
