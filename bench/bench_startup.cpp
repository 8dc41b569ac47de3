// Start-up of the main window with the three simulated wired keyboards (Alder 104, Birch 104S,
// Cedar 104F): from the dialog's creation to the end of OnInitDialog, after which the modal loop
// shows the window. Discovery, each keyboard's settings window with its sync, the skins, the
// strip, the welcome page and the battery view are in it; the protocol's own waits (the pause
// after opening a keyboard, the code and sync exchanges' pacing) run on the virtual clock, so
// what is timed is the program's own work. Every run starts cold: the device objects, the skin
// cache and the stores are gone before it (outside the timing). The counter rss_MiB is the
// process's resident memory after the last start.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/devlist.h"
#include "device/discovery.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/hid/hid.h"
#include "platform/hid/sim/sim_host.h"
#include "platform/ui/ui.h"
#include "shell/quill_app.h"
#include "shell/quill_dlg.h"
#include "sim/scenario.h"

namespace {

struct TimedMain : CQuillDlg {
    std::chrono::steady_clock::time_point shown;
    BOOL OnInitDialog() override {
        CQuillDlg::OnInitDialog();
        shown = std::chrono::steady_clock::now();
        PostMessage(WM_COMMAND, ID_TRAY_EXIT, 0);
        return TRUE;
    }
};

double ResidentMiB() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            double kb = 0;
            in >> kb;
            return kb / 1024.0;
        }
        in.ignore(1 << 16, '\n');
    }
    return 0;
}

void BM_StartupThreeKeyboards(benchmark::State& state) {
    setenv("QUILL_UI", "headless", 1);
    ui::Initialize(ui::PresenterKind::Headless);
    const std::string data = "/tmp/quill-bench-startup-" + std::to_string(std::rand());
    base::MakeDirs(data, 0700);
    szAppDir = std::string(QUILL_PROGRAM_FOLDER) + "/";
    const std::string scenario = data + "/three.ini";
    {
        std::ofstream f(scenario);
        f << "[Alder 104]\nFamily=tarn_kb\nVID=0x1209\nPID=0x0001\n"
             "[Birch 104S]\nFamily=tarn_kb\nVID=0x1209\nPID=0x0002\nProtocol=26\n"
             "[Cedar 104F]\nFamily=fenn\nVID=0x1209\nPID=0x0003\n";
    }
    hid::sim::SimHost host;
    std::vector<sim::SimDevice> devs = sim::ReadScenario(scenario);
    for (auto& d : devs)
        for (auto& i : d.interfaces) host.Plug(i);
    hid::SetBackend(&host);
    base::ScopedVirtualClock clock;
    for (auto _ : state) {
        destroy_device_registry();
        reset_discovery_state();
        LoadDeviceDefinitions();
        szDataDir = data + "/";
        auto t0 = std::chrono::steady_clock::now();
        TimedMain dlg;
        dlg.DoModal();
        state.SetIterationTime(std::chrono::duration<double>(dlg.shown - t0).count());
    }
    state.counters["devices"] = (double)devs.size();
    state.counters["rss_MiB"] = ResidentMiB();
    destroy_device_registry();
    hid::SetBackend(nullptr);
    ui::Shutdown();
}
BENCHMARK(BM_StartupThreeKeyboards)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
