// The exit keeps the user's work whatever the devices do, and ends within a bound: the real
// program on simulated devices that hold their answers back (late answers on a receiver, a
// keyboard that switches off at its next block, a first answer 30 s late on a cable), with a
// macro added and a number typed, or a clicked change whose apply runs, then the user's quit or
// the session's end (SIGHUP, SIGTERM), nobody answering any box. The program ends with 0 well
// within 20 s and mac.dct holds the macro, also when it is killed a second after its exit began;
// a device the exit did not get the change to is written down for the next start, one whose
// apply takes about two seconds gets it. A second end while the exit waits ends it at once.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "end_steps.h"
#include "lighting_session.h"
#include "quill_process.h"

namespace {

using lighte2e::kItemH;
using lighte2e::kLightingNavi;
using lighte2e::kListTop;
using lighte2e::kPageX;
using lighte2e::kPageY;
using lighte2e::WaitFor;

enum class Device { LateAnswers, OffAtNextReport, FirstAnswer30sLate, TwoSecondApply };
enum class Work { MacroAndNumber, Click };
enum class End { Quit, Sighup, Sigterm, SigtermThenSighup, SigkillASecondAfter };

struct ExitRow {
    const char* name;
    Device device;
    Work work;
    End end;
};
void PrintTo(const ExitRow& r, std::ostream* os) { *os << r.name; }

// The device's section and name.
std::pair<std::string, std::string> Scenario(Device d) {
    switch (d) {
        case Device::LateAnswers:
            return {e2e::LateReceiverScenario(2500), "Elm 104R"};
        case Device::TwoSecondApply:
            return {e2e::LateReceiverScenario(50), "Elm 104R"};
        case Device::OffAtNextReport:
            // Off at the lighting block's write (command 0x04), which both changes send; the
            // receiver's short answer time makes the apply fail within the exit's wait.
            return {
                "[Dune 104W receiver]\nFamily=moss\nVID=0x1209\nPID=0x0005\nCode=0x44,0x55,0x4E,0x45,0x00,0x01\n"
                "OfflineAtCommand=0x04\n",
                "Dune 104W"};
        case Device::FirstAnswer30sLate:
            return {"[Alder 104]\nFamily=tarn_kb\nVID=0x1209\nPID=0x0001\nDelayAnswer=1\nDelayMs=30000\n", "Alder 104"};
    }
    return {};
}

// The device's lighting page, shown from its navigation column.
bool OpenLighting(ui::AutomationClient& a, const std::string& device) {
    return WaitFor(
        [&] {
            if (a.Command("device " + device) != "ok " + device) return false;
            const std::string key = " " + std::to_string(kLightingNavi) + "@";
            const std::string settings = a.Command("settings");
            const size_t at = settings.find(key);
            int x = 0, y = 0;
            if (at == std::string::npos || std::sscanf(settings.c_str() + at + key.size(), "%d,%d", &x, &y) != 2)
                return false;
            return a.Command("click Quill E2E " + std::to_string(x) + " " + std::to_string(y)) == "ok" &&
                   WaitFor([&] { return a.Command("lighting").rfind("ok lighting", 0) == 0; }, 3000);
        },
        15000);
}

std::string WaitLogged(e2e::QuillSandbox& box, const std::string& text) {
    std::string log;
    WaitFor([&] { return (log = box.Log()).find(text) != std::string::npos; }, 20000);
    return log;
}

class AppExitBounds : public ::testing::TestWithParam<ExitRow> {};

TEST_P(AppExitBounds, TheMacroIsKeptAndTheExitEndsInTime) {
    const ExitRow& r = GetParam();
    // Named copies: a lambda below takes the device's name (clang takes no structured binding there).
    const auto picked = Scenario(r.device);
    const std::string section = picked.first, device = picked.second;
    e2e::QuillSandbox box;
    e2e::QuillSandbox::Run("sed -i 's/^ApplyNow=.*/ApplyNow=1/' '" + box.Dir("app") + "/Cfg.ini'");
    const std::string scenario = box.Dir("scenario.ini");
    if (FILE* f = std::fopen(scenario.c_str(), "w")) {
        std::fputs(section.c_str(), f);
        std::fclose(f);
    }
    box.Start("", "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + scenario + "'");
    ui::AutomationClient a;
    ASSERT_TRUE(a.Connect(box.Socket(0), 30000)) << box.Output(0);
    ASSERT_EQ(a.Command("wait Quill E2E 15000"), "ok");
    ASSERT_TRUE(WaitFor([&] { return a.Command("device " + device) == "ok " + device; }, 15000));
    ASSERT_NO_FATAL_FAILURE(e2e::AddMacroOnThePage(a, "kept"));
    ASSERT_TRUE(OpenLighting(a, device)) << a.Command("settings");

    const long long before = e2e::ReadApplies(a).requested;
    if (r.work == Work::MacroAndNumber) {
        // The green field of the colour panel: cleared, then 128 typed; the exit sends it.
        const std::string field =
            "click Quill E2E " + std::to_string(kPageX + 1124 - 605 + 435) + " " + std::to_string(kPageY + 490 + 52);
        ASSERT_EQ(a.Command(field), "ok");
        ASSERT_EQ(a.Command("key 35"), "ok");
        for (int i = 0; i < 3; ++i) ASSERT_EQ(a.Command("key 8"), "ok");
        ASSERT_EQ(a.Command("text 128"), "ok");
    } else {
        // Another effect: its apply runs when the exit comes.
        ASSERT_EQ(a.Command("click Quill E2E 150 " + std::to_string(kPageY + kListTop + 3 * kItemH + kItemH / 2)),
                  "ok");
        ASSERT_TRUE(WaitFor([&] { return e2e::ReadApplies(a).requested > before; }, 10000));
    }

    const pid_t pid = box.Pid(0);
    switch (r.end) {
        case End::Quit:
            EXPECT_EQ(a.Command("quit"), "ok");
            break;
        case End::Sighup:
            ASSERT_EQ(kill(pid, SIGHUP), 0);
            break;
        case End::Sigterm:
        case End::SigtermThenSighup:
        case End::SigkillASecondAfter:
            ASSERT_EQ(kill(pid, SIGTERM), 0);
            break;
    }
    const std::string mac = box.Dir("data") + "/Quill/mac.dct", record = box.Dir("data") + "/Quill/NotKept.txt";
    if (r.end == End::SigkillASecondAfter) {
        // A session manager that waits a second once the exit began.
        WaitLogged(box, "OnExit");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        EXPECT_EQ(box.WaitExit(0, 10000), 128 + SIGKILL);
        EXPECT_EQ(e2e::StoredMacroNames(mac), std::vector<std::u16string>{u"kept"}) << box.Log();
        return;
    }
    if (r.end == End::SigtermThenSighup) {
        // The device holds the exit's wait; the second end ends it at once.
        WaitLogged(box, "Exit: the stores are written");
        ASSERT_EQ(kill(pid, SIGHUP), 0);
        EXPECT_EQ(box.WaitExit(0, 5000), 0) << box.Log();
    }
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Log() << box.Output(0);
    const std::string log = box.Log();
    EXPECT_EQ(e2e::StoredMacroNames(mac), std::vector<std::u16string>{u"kept"}) << log;
    // What the device did not get is told at the next start; one that took its change is not.
    const std::string told = base::ReadFileText(record).value_or("");
    if (r.device == Device::TwoSecondApply)
        EXPECT_EQ(told, "") << log;
    else
        EXPECT_NE(told.find("device " + device + "\n"), std::string::npos) << told << log;
}

INSTANTIATE_TEST_SUITE_P(
    EveryHoldUp, AppExitBounds,
    ::testing::Values(
        ExitRow{"LateAnswersNumberSigterm", Device::LateAnswers, Work::MacroAndNumber, End::Sigterm},
        ExitRow{"LateAnswersClickQuit", Device::LateAnswers, Work::Click, End::Quit},
        ExitRow{"LateAnswersNumberSecondEnd", Device::LateAnswers, Work::MacroAndNumber, End::SigtermThenSighup},
        ExitRow{"OffAtNextReportNumberSighup", Device::OffAtNextReport, Work::MacroAndNumber, End::Sighup},
        ExitRow{"OffAtNextReportClickQuit", Device::OffAtNextReport, Work::Click, End::Quit},
        ExitRow{"FirstAnswer30sLateClickSigterm", Device::FirstAnswer30sLate, Work::Click, End::Sigterm},
        ExitRow{"FirstAnswer30sLateNumberKilled", Device::FirstAnswer30sLate, Work::MacroAndNumber,
                End::SigkillASecondAfter},
        ExitRow{"TwoSecondApplyNumberQuit", Device::TwoSecondApply, Work::MacroAndNumber, End::Quit}),
    [](const ::testing::TestParamInfo<ExitRow>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The data folder on a small file system of its own (a tmpfs in a user and mount namespace) that
// fills up while the program runs: the session's end can keep
// nothing and asks nobody; the next start, with room again, names what was not kept in its box.
TEST(AppExitRecord, WhatASessionsEndOnAFullDiskCouldNotKeepIsToldAtTheNextStart) {
    // A normal user's namespace maps no other user: every folder above the data folder is then
    // owned by an unknown one, and the data folder's guard rightly refuses it.
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the folders above a namespace's data folder must stay root's";
    if (std::system("unshare -rm true 2>/dev/null") != 0)
        GTEST_SKIP() << "no user and mount namespace can be made here (unshare -rm)";
    e2e::QuillSandbox box;
    const std::string data = box.Dir("data"), run = box.Dir("run");
    // The first program runs as the namespace's child; once it ended, the room comes back and the
    // second takes its place.
    const std::string script =
        "mount -t tmpfs -o size=1m,mode=0700 tmpfs \"$XDG_DATA_HOME\" || exit 97; "
        "\"$0\" & echo $! > \"$XDG_RUNTIME_DIR/first.pid\"; wait $!; echo $? > \"$XDG_RUNTIME_DIR/first.rc\"; "
        "rm -f \"$XDG_DATA_HOME/fill\"; exec \"$0\"";
    box.Start("", "QUILL_UI=headless unshare -rm sh -c '" + script + "'");
    ui::AutomationClient a;
    ASSERT_TRUE(a.Connect(box.Socket(0), 30000)) << box.Output(0);
    ASSERT_EQ(a.Command("wait Quill E2E 15000"), "ok") << a.Command("box") << box.Log() << box.Output(0);
    pid_t first = 0;
    ASSERT_TRUE(WaitFor(
        [&] { return (first = std::atoi(base::ReadFileText(run + "/first.pid").value_or("0").c_str())) > 0; }, 5000));
    // Filled from outside, through the program's view of the file system.
    {
        const std::string fill = "/proc/" + std::to_string(first) + "/root" + data + "/fill";
        FILE* f = std::fopen(fill.c_str(), "w");
        ASSERT_NE(f, nullptr) << fill;
        const std::string chunk(64 * 1024, 'x');
        while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
    }
    ASSERT_EQ(kill(first, SIGTERM), 0);
    std::string rc;
    ASSERT_TRUE(WaitFor([&] { return !(rc = base::ReadFileText(run + "/first.rc").value_or("")).empty(); }, 20000));
    EXPECT_EQ(rc, "0\n") << box.Log();
    EXPECT_NE(box.Log().find("Not kept at exit: 1 store(s)"), std::string::npos) << box.Log();

    // The second start: its box names the preferences (the empty macro library took no room), in
    // the texts of the language in use.
    a.Close();
    ASSERT_TRUE(a.Connect(box.Socket(0), 30000)) << box.Output(0);
    ASSERT_EQ(a.Command("wait Quill E2E 15000"), "ok");
    const std::string told = e2e::Until(a, "box", [](const std::string& b) { return b.rfind("ok ", 0) == 0; });
    const std::string texts = base::ReadFileText(box.Dir("app") + "/text.xml").value_or("");
    const size_t at = texts.find("<tc_exit_not_kept>") + 18;
    ASSERT_NE(at, std::string::npos + 18);
    const std::string head = texts.substr(at, texts.find("%s", at) - at);
    EXPECT_EQ(told.rfind("ok " + head, 0), 0u) << told;
    EXPECT_NE(told.find("\\n" + data + "/Quill/gSetting.dct"), std::string::npos) << told;
    EXPECT_EQ(a.Command("key 13"), "ok");
    EXPECT_EQ(a.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
}

}  // namespace
