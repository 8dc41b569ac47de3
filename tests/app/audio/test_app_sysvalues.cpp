// The system values of a keyboard, end to end: the real program with a simulated keyboard whose
// definition asks for them, the master volume of a PulseAudio server of the test's own, and what
// the keyboard's emulator decoded from the packets it took.
#include <cstdio>
#include <ctime>

#include "../quill_process.h"
#include "platform/ui/automation.h"
#include "tests/support/pulse_server.h"

namespace {

// The last packet as `sim sysvalues` answers it.
struct Shown {
    int packets = 0, volume = -1, cpu = -1, memory = -1;
    std::tm time{};
    int weekday = -1;
};

bool Parse(const std::string& answer, const std::string& name, Shown* out) {
    const std::string head = "ok " + name + ": ";
    if (answer.rfind(head, 0) != 0) return false;
    Shown s;
    std::tm& t = s.time;
    const int n =
        std::sscanf(answer.c_str() + head.size(),
                    "packets=%d volume=%d cpu=%d memory=%d time=%d-%d-%d %d:%d:%d weekday=%d", &s.packets, &s.volume,
                    &s.cpu, &s.memory, &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec, &s.weekday);
    if (n != 11) return false;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    *out = s;
    return true;
}

// Asks until the keyboard shows `volume` or timeoutMs passed; the last answer in *last.
bool WaitShown(ui::AutomationClient& c, int volume, int timeoutMs, Shown* shown, std::string* last) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        *last = c.Command("sim sysvalues Birch 104S");
        if (Parse(*last, "Birch 104S", shown) && shown->volume == volume) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// The packet's local time lies between from and to (seconds), and its day of the week is the
// date's.
void ExpectTimeBetween(const Shown& s, std::time_t from, std::time_t to) {
    std::tm t = s.time;
    const std::time_t at = std::mktime(&t);
    EXPECT_GE(at, from);
    EXPECT_LE(at, to);
    EXPECT_EQ(s.weekday, t.tm_wday);
}

class SysValuesE2E : public testing_support::PulseServerTest {};

TEST_F(SysValuesE2E, TheKeyboardShowsTheVolumeAndFollowsAChangeMadeWithPactl) {
    SetVolume({"37%"});
    e2e::QuillSandbox box;
    const std::string scenario = box.Dir("birch.ini");
    e2e::QuillSandbox::Run(
        "printf '[Birch 104S]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0002\\nVersion=0x0100\\n"
        "Protocol=26\\nScreen=1\\n' > '" +
        scenario + "'");
    const std::time_t started = std::time(nullptr);
    box.Start("", "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + scenario + "'");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");

    // The first packets go out 2 s after the keyboard is found, then once a period (1000 ms).
    Shown first, changed;
    std::string last;
    ASSERT_TRUE(WaitShown(c, 37, 15000, &first, &last)) << last << "\n" << box.Log();
    ExpectTimeBetween(first, started, std::time(nullptr));

    SetVolume({"20%", "64%"});  // the loudest channel counts
    const std::time_t set = std::time(nullptr);
    ASSERT_TRUE(WaitShown(c, 64, 10000, &changed, &last)) << last << "\n" << box.Log();
    EXPECT_GT(changed.packets, first.packets);
    // The periodic sender's packet: it carries the memory load, which no machine has at 0.
    EXPECT_GT(changed.memory, 0) << last;
    ExpectTimeBetween(changed, set, std::time(nullptr));
    EXPECT_NE(box.Log().find("SysParam_Thread start:  nSendSysParam=1000, nSyncMask=0x6"), std::string::npos)
        << box.Log();

    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
    EXPECT_NE(box.Log().find("SysParam_Thread exit"), std::string::npos) << box.Log();
}

}  // namespace
