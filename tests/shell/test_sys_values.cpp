// The system values reaching the current keyboard: the sample Birch 104S on the simulated host,
// with the volume and load injected; a volume change reaches the keyboard, and the exit joins the
// senders.
#include <chrono>
#include <thread>

#include "platform/audio/endpoint_volume.h"
#include "platform/base/sync.h"
#include "platform/sys/system_load.h"
#include "sim/scenario.h"
#include "sim/tarn_kb/tarn_kb_emulator.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/waits.h"

namespace {

// The value is atomic because the script thread changes it while the program's sender may be
// reading it.
class SettableVolume : public audio::EndpointVolume {
public:
    audio::VolumeStatus GetMasterVolume(int* percent) override {
        *percent = value.load();
        return audio::VolumeStatus::Ok;
    }
    std::atomic<int> value{20};
};

// Both readings stay constant, so only the volume can change during the test and the memory load
// has a known value, 41.
class SteadyLoad : public sys::SystemLoad {
public:
    bool ReadCpuTimes(sys::CpuTimes* out) override {
        *out = sys::CpuTimes{10, 100};
        return true;
    }
    bool ReadMemoryLoad(int* load) override {
        *load = 41;
        return true;
    }
};

using SysValues = ShellTest;

// The injected sources are set before the program starts and removed after it has ended, because
// they are locals that its sender thread reads.
TEST_F(SysValues, TheCurrentBirchGetsTheValuesAndAVolumeChange) {
    SettableVolume volume;
    SteadyLoad load;
    audio::SetEndpointVolume(&volume);
    sys::SetSystemLoad(&load);
    const std::string birch = dir_.Write("birch.ini",
                                         "[Birch 104S]\nFamily=tarn_kb\nVID=0x1209\nPID=0x0002\nProtocol=26\n"
                                         "Screen=1\n");
    std::vector<sim::SimDevice> plugged;
    ASSERT_TRUE(sim::LoadScenario(birch, host_, &plugged));
    std::shared_ptr<sim::TarnKbEmulator> emu;
    for (auto& i : plugged[0].interfaces)
        if (auto e = std::dynamic_pointer_cast<sim::TarnKbEmulator>(i)) emu = e;
    ASSERT_NE(emu, nullptr);
    // Gives -1 until a complete block of 14 bytes has arrived, so waiting for a volume also waits
    // for the first block.
    auto volumeByte = [&] {
        std::vector<BYTE> v = emu->SysValues();
        return v.size() == 14 ? (int)v[0] : -1;
    };

    base::Thread script;
    TestMain dlg;
    bool reached = false, changed = false;
    dlg.onInit = [&](TestMain* d) {
        script.Start([&, h = d->m_hWnd] {
            // The first volume must arrive before the value changes; otherwise 66 could be the
            // first one sent and no change would have been tested.
            reached = testing_support::WaitUntil([&] { return volumeByte() == 20; });
            volume.value = 66;
            changed = testing_support::WaitUntil([&] { return volumeByte() == 66; });
            ::PostMessage(h, WM_COMMAND, ID_TRAY_EXIT, 0);
        });
    };
    dlg.DoModal();
    // reached and changed are plain bools written by the script thread, so they may be read only
    // after this join.
    script.Join();
    audio::SetEndpointVolume(nullptr);
    sys::SetSystemLoad(nullptr);
    EXPECT_TRUE(reached);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(Logged("SysParam_Thread start:  nSendSysParam=1000, nSyncMask=0x6"));
    EXPECT_TRUE(Logged("InitScreenParamThread start"));
    EXPECT_TRUE(Logged("SysParam_Thread exit"));  // joined in the exit sequence
    std::vector<BYTE> last = emu->SysValues();
    ASSERT_EQ(last.size(), 14u);
    // Byte 2 carries the injected memory load, as byte 0 carries the volume.
    EXPECT_EQ(last[2], 41);
    EXPECT_TRUE(emu->Records().ProtocolErrors().empty());
}

}  // namespace
