// The key page as a user meets it, headless, on a simulated Alder 104 with the shipped Cfg.ini
// (ApplyNow 0): a key given a mouse function is written by the save; a new profile is switched to,
// which writes all four layers with no box left standing; profile files go out and come back
// through the file question; one profile is deleted and one renamed; the profiles survive a
// restart. On a Birch 104S and a Cedar 104F: the knob key cannot be picked outside the base
// layer, and the Fenn keyboard offers ten advanced cells.
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include "core/profile.h"
#include "platform/ui/automation.h"
#include "quill_process.h"

namespace {

// Where things stand in the main window (client coordinates): the page at (66, 70); Alder 104's
// picture centred right of the 218-px profile list at (225, 84) of the page; the tab buttons 134 px
// wide from x 219 of the page, their middle 13 px above the tab area's top (458); the cells
// centred in the tab area (218..1124 x 458..650).
constexpr int kPageX = 66, kPageY = 70;
constexpr int kPicX = kPageX + 225, kPicY = kPageY + 84;
std::string At(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }
std::string KeyA() { return At(kPicX + (86 + 120) / 2, kPicY + (153 + 187) / 2); }  // K60 of KB.ini
std::string Tab(int t) { return At(kPageX + 219 + t * 135 + 67, kPageY + 458 - 14); }
std::string FirstMouseCell() { return At(kPageX + 671 - 555 / 2 + 31, kPageY + 554); }
std::string Save() { return At(kPageX + 1060 + 9, kPageY + 431 + 9); }
// The five profile buttons above the list, 26 px apart from the right: new is the first.
std::string ProfileButton(int fromRight) { return At(kPageX + 218 - 8 - 18 - fromRight * 26 + 9, kPageY + 99 + 9); }
// The profile list's rows are 28 px high (Cfg.ini ItemH) from y 125 of the page.
std::string ProfileRow(int row) { return At(kPageX + 100, kPageY + 125 + row * 28 + 14); }

// The block counts of a `sim stats` answer by command code, and its mem.
struct Stats {
    std::map<std::string, int> counts;
    std::string mem;
};
Stats Parse(const std::string& answer) {
    Stats s;
    std::istringstream in(answer.substr(answer.find(':') + 1));
    std::string word;
    while (in >> word) {
        const size_t eq = word.find('=');
        if (eq == std::string::npos) continue;
        if (word.rfind("0x", 0) == 0) s.counts[word.substr(0, eq)] = std::atoi(word.c_str() + eq + 1);
        if (word.rfind("mem=", 0) == 0) s.mem = word.substr(eq + 1);
    }
    return s;
}

using e2e::Until;

int VisibleWindows(const std::string& windows) {
    int n = 0;
    for (size_t at = windows.find(" visible"); at != std::string::npos; at = windows.find(" visible", at + 1)) ++n;
    return n;
}

bool HasUtf16(const std::string& bytes, const std::string& ascii) {
    std::string wide;
    for (char ch : ascii) wide += std::string{ch, '\0'};
    return bytes.find(wide) != std::string::npos;
}

TEST(AppE2E, KeysProfilesAndProfileFilesOnASimulatedKeyboard) {
    e2e::QuillSandbox box;
    const std::string scenario = box.Dir("alder.ini");
    e2e::QuillSandbox::Run("printf '[Alder 104]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0001\\n' > '" + scenario + "'");
    const std::string env = "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + scenario + "'";
    const std::string name = "Alder 104";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("start " + std::to_string(run + 1));
        box.Start("", env, run);
        ui::AutomationClient c;
        ASSERT_TRUE(c.Connect(box.Socket(run), 20000)) << box.Output(run);
        ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
        for (int i = 0; i < 1000 && box.Log().find("OnCurDevChanged: Alder 104") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_NE(c.Command("settings").find("shown=keys"), std::string::npos);
        const int shown = VisibleWindows(c.Command("windows"));
        if (run == 1) {
            // The profile made, the first one renamed came back; the imported one, deleted, did not.
            const std::string path = box.Dir("data") + "/Quill/Alder 104/profile.dct";
            const std::string dct = base::ReadFileText(path).value_or("");
            EXPECT_TRUE(HasUtf16(dct, "Second"));
            EXPECT_TRUE(HasUtf16(dct, "Renamed"));
            EXPECT_FALSE(HasUtf16(dct, "mine"));
            EXPECT_EQ(base::FileSize(path), (int64_t)(4 + 2 * PROFILE_SIZE));
            EXPECT_EQ(c.Command("quit"), "ok");
            EXPECT_EQ(box.WaitExit(run, 20000), 0) << box.Output(run);
            break;
        }
        const Stats fresh = Parse(c.Command("sim stats " + name));
        // A save writes the layers not written yet: key-layer blocks only.
        auto save = [&](const std::string& memBefore) {
            EXPECT_EQ(c.Command("click Quill E2E " + Save()), "ok");
            return Parse(Until(c, "sim stats " + name, [&](const std::string& a) {
                return Parse(a).mem != memBefore && VisibleWindows(c.Command("windows")) == shown;
            }));
        };
        const Stats before = save(fresh.mem);
        ASSERT_EQ(before.counts.size(), 1u) << c.Command("sim stats " + name);
        const std::string layerCode = before.counts.begin()->first;

        // A mouse function on A, stored at once, written by the next save: one layer more.
        for (const std::string& click : {KeyA(), Tab(1), FirstMouseCell()})
            ASSERT_EQ(c.Command("click Quill E2E " + click), "ok");
        EXPECT_EQ(Parse(c.Command("sim stats " + name)).mem, before.mem) << "ApplyNow 0: nothing written yet";
        const Stats saved = save(before.mem);
        EXPECT_NE(saved.mem, before.mem);
        EXPECT_EQ(saved.counts.at(layerCode), before.counts.at(layerCode) + 1);
        EXPECT_EQ(saved.counts.size(), 1u);

        // A new profile, then the switch to it: all four layers, and the waiting box closes.
        ASSERT_EQ(c.Command("click Quill E2E " + ProfileButton(0)), "ok");
        EXPECT_EQ(c.Command("text Second"), "ok");
        EXPECT_EQ(c.Command("key 13"), "ok");
        EXPECT_EQ(Until(c, "windows", [&](const std::string& w) { return VisibleWindows(w) == shown; }),
                  c.Command("windows"));
        EXPECT_EQ(Parse(c.Command("sim stats " + name)).mem, saved.mem) << "a new profile is not applied";
        ASSERT_EQ(c.Command("click Quill E2E " + ProfileRow(1)), "ok");
        const Stats switched = Parse(Until(c, "sim stats " + name, [&](const std::string& a) {
            return Parse(a).counts[layerCode] >= saved.counts.at(layerCode) + 4;
        }));
        EXPECT_EQ(switched.counts.at(layerCode), saved.counts.at(layerCode) + 4);
        EXPECT_EQ(VisibleWindows(Until(c, "windows", [&](const std::string& w) { return VisibleWindows(w) == shown; })),
                  shown);

        // The profile file out and back in through the file question.
        const std::string file = box.Dir("mine");
        EXPECT_EQ(c.Command("filedialog " + file), "ok");
        ASSERT_EQ(c.Command("click Quill E2E " + ProfileButton(4)), "ok");
        EXPECT_EQ(base::FileSize(file + ".kvx"), 13308);
        EXPECT_EQ(c.Command("filedialog " + file + ".kvx"), "ok");
        ASSERT_EQ(c.Command("click Quill E2E " + ProfileButton(3)), "ok");
        auto boxGone = [&] {
            return VisibleWindows(
                Until(c, "windows", [&](const std::string& w) { return VisibleWindows(w) == shown; }));
        };

        // The imported profile switched to and deleted (confirmed): the first one is current again.
        ASSERT_EQ(c.Command("click Quill E2E " + ProfileRow(2)), "ok");
        EXPECT_EQ(boxGone(), shown);
        ASSERT_EQ(c.Command("click Quill E2E " + ProfileButton(1)), "ok");
        EXPECT_EQ(VisibleWindows(c.Command("windows")), shown + 1) << "the question";
        EXPECT_EQ(c.Command("key 13"), "ok");
        EXPECT_EQ(boxGone(), shown);
        // The selected first one renamed.
        ASSERT_EQ(c.Command("click Quill E2E " + ProfileButton(2)), "ok");
        EXPECT_EQ(c.Command("text Renamed"), "ok");
        EXPECT_EQ(c.Command("key 13"), "ok");
        EXPECT_EQ(boxGone(), shown);
        EXPECT_EQ(c.Command("quit"), "ok");
        ASSERT_EQ(box.WaitExit(run, 20000), 0) << box.Output(run);
    }
}

}  // namespace

namespace {

// The system-value packets (0x0B) a device took: the screen keyboards take them on their own timer,
// and they change what it holds.
int SystemValues(const Stats& s) {
    for (const char* code : {"0x0B", "0x0b"})
        if (s.counts.count(code)) return s.counts.at(code);
    return 0;
}

// The advanced cells, 50 x 50, seven a row 90 apart, rows 70 apart, centred in the tab area.
std::string AdvancedCell(int i) {
    return At(kPageX + 671 - 590 / 2 + (i % 7) * 90 + 25, kPageY + 554 - 120 / 2 + (i / 7) * 70 + 25);
}

TEST(AppE2E, TheKnobKeyOutsideTheBaseLayerAndTheFennKeyboardsAdvancedCells) {
    e2e::QuillSandbox box;
    const std::string scenario = box.Dir("two.ini");
    e2e::QuillSandbox::Run(
        "printf '[Birch 104S]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0002\\nProtocol=26\\nScreen=1\\n"
        "[Cedar 104F]\\nFamily=fenn\\nVID=0x1209\\nPID=0x0003\\nVersion=0x0102\\n' > '" +
        scenario + "'");
    box.Start("", "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + scenario + "'");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    auto current = [&](const std::string& model) {
        std::string a;
        for (int i = 0; i < 500 && a != "ok " + model; ++i) {
            a = c.Command("device " + model);
            if (a != "ok " + model) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return a;
    };
    // The key layer written (as the page's save does), then what the keyboard holds.
    auto written = [&](const std::string& model) {
        EXPECT_EQ(c.Command("apply 1"), "ok done") << box.Log();
        return Parse(c.Command("sim stats " + model));
    };

    // Birch 104S (picture at (225, 60) of the page): in layer 1 the knob key (index 36, K37 of
    // KB.ini) cannot be picked, so a mouse cell gives it nothing; key A can.
    ASSERT_EQ(current("Birch 104S"), "ok Birch 104S");
    ASSERT_NE(c.Command("settings").find("shown=keys"), std::string::npos);
    // The four layer buttons (85 x 45, 86 apart) end at the picture's rightmost key (871), 55 px
    // above the picture.
    const std::string layer1 = At(kPageX + 225 + 871 - 343 + 86 + 42, kPageY + 60 - 55 + 22);
    const std::string knob = At(kPageX + 225 + 854, kPageY + 60 + 94),
                      birchA = At(kPageX + 225 + 103, kPageY + 60 + 170);
    for (const std::string& click : {layer1, Tab(1)}) ASSERT_EQ(c.Command("click Quill E2E " + click), "ok");
    const Stats birch = written("Birch 104S");
    const int shown = VisibleWindows(c.Command("windows"));
    for (const std::string& click : {knob, FirstMouseCell()}) ASSERT_EQ(c.Command("click Quill E2E " + click), "ok");
    // No key picked: the cell asks for one.
    EXPECT_EQ(VisibleWindows(c.Command("windows")), shown + 1);
    EXPECT_EQ(c.Command("key 13"), "ok");
    EXPECT_EQ(VisibleWindows(Until(c, "windows", [&](const std::string& w) { return VisibleWindows(w) == shown; })),
              shown);
    const Stats knobTried = written("Birch 104S");
    // (Unless a system-value packet came meanwhile.)
    if (SystemValues(knobTried) == SystemValues(birch)) {
        EXPECT_EQ(knobTried.mem, birch.mem) << "the knob key was picked in layer 1";
    }
    for (const std::string& click : {birchA, FirstMouseCell()}) ASSERT_EQ(c.Command("click Quill E2E " + click), "ok");
    EXPECT_NE(written("Birch 104S").mem, knobTried.mem) << "key A in layer 1";

    // Cedar 104F: ten advanced cells, each storing its own function on key A, and no eleventh.
    ASSERT_EQ(current("Cedar 104F"), "ok Cedar 104F");
    ASSERT_NE(c.Command("settings").find("shown=keys"), std::string::npos);
    const Stats cedar = written("Cedar 104F");
    for (const std::string& click : {KeyA(), Tab(4), AdvancedCell(10)})
        ASSERT_EQ(c.Command("click Quill E2E " + click), "ok");
    EXPECT_EQ(written("Cedar 104F").mem, cedar.mem) << "an eleventh cell";
    std::string mem = cedar.mem;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("cell " + std::to_string(i + 1));
        ASSERT_EQ(c.Command("click Quill E2E " + AdvancedCell(i)), "ok");
        const std::string now = written("Cedar 104F").mem;
        EXPECT_NE(now, mem);
        mem = now;
    }
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
}

}  // namespace
