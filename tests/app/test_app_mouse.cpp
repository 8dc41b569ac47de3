// The mouse page of the running program, headless through the automation channel, on simulated
// mice: a button's function picked from its menu stays in the page until the save button sends it;
// with edits applied at once, every setting of the page and its sub-pages reaches the mouse (on its
// cable, behind its receiver, on a combo receiver) and the pointer settings reach the desktop.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "platform/ui/automation.h"
#include "quill_process.h"

namespace {

// Write-command code -> blocks taken whole of a one-part `sim stats` answer, and its memory
// checksum and pace count.
struct MouseStats {
    std::map<int, int> counts;
    std::string mem;
    int pace = -1;
};

MouseStats ParseMouseStats(const std::string& answer) {
    MouseStats out;
    const std::string head = "ok Gale M25: ";
    if (answer.rfind(head, 0) != 0) return out;
    std::istringstream words(answer.substr(head.size()));
    std::string word;
    while (words >> word) {
        if (word.rfind("mem=", 0) == 0)
            out.mem = word.substr(4);
        else if (word.rfind("pace=", 0) == 0)
            out.pace = std::stoi(word.substr(5));
        else if (word.rfind("0x", 0) == 0 && word.find('=') != std::string::npos)
            out.counts[std::stoi(word.substr(2, word.find('=') - 2), nullptr, 16)] =
                std::stoi(word.substr(word.find('=') + 1));
    }
    return out;
}

struct WindowRect {
    std::string id;
    int left = 0, top = 0, right = 0, bottom = 0;
};

// The visible top-level windows of a `windows` answer without a title (pop-up menus), and the one
// with the given title.
std::vector<WindowRect> UntitledVisible(const std::string& answer, WindowRect* titled, const std::string& title) {
    std::vector<WindowRect> out;
    std::istringstream items(answer.rfind("ok ", 0) == 0 ? answer.substr(3) : "");
    std::string item;
    while (std::getline(items, item, ';')) {
        const size_t hash = item.find('#'), q1 = item.find('"'), q2 = item.rfind('"');
        if (hash == std::string::npos || q1 == std::string::npos || q2 == q1) continue;
        WindowRect w;
        w.id = item.substr(hash, item.find(' ', hash) - hash);
        std::istringstream rest(item.substr(q2 + 1));
        std::string rect, state;
        rest >> rect >> state;
        if (state != "visible" || std::sscanf(rect.c_str(), "%d,%d,%d,%d", &w.left, &w.top, &w.right, &w.bottom) != 4)
            continue;
        const std::string name = item.substr(q1 + 1, q2 - q1 - 1);
        if (name.empty()) out.push_back(w);
        if (name == title && titled) *titled = w;
    }
    return out;
}

// Where the program places the mouse page in its main window, and the Gale M25's layout in it
// (ptKey 310,80, KEYH 10, drop-downs 196 x 21; the save button 38 px from the right end at y 462).
constexpr int kPageLeft = 66, kPageTop = 70;
constexpr int kKeyX = 310, kKeyY = 80, kKeyStep = 21 + 10;
constexpr int kMenuRow = 27;

TEST(AppE2E, AMouseButtonFunctionPickedFromItsMenuReachesTheMouseWithTheSaveButton) {
    e2e::QuillSandbox box;
    const std::string scenario = box.Dir("mouse.ini");
    e2e::QuillSandbox::Run(
        "printf '[Gale M25]\\nFamily=tarn_ms\\nPID=0x0008\\nCode=0x47,0x41,0x4C,0x00,0x00,0x01\\nSensor=15\\n' > '" +
        scenario + "'");
    box.Start("", "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + scenario + "'");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    std::string answer;
    for (int waited = 0; waited <= 20000 && answer.rfind("ok Gale M25 page=1 shown=mouse/dpi", 0) != 0; waited += 50) {
        answer = c.Command("settings");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(answer.rfind("ok Gale M25 page=1 shown=mouse/dpi", 0), 0u) << answer;
    const MouseStats start = ParseMouseStats(c.Command("sim stats Gale M25"));
    ASSERT_FALSE(start.mem.empty());

    // The second button's drop-down opens its menu under it, as wide as it.
    const int dropX = kPageLeft + kKeyX, dropY = kPageTop + kKeyY + kKeyStep;
    ASSERT_EQ(c.Command("click Quill E2E " + std::to_string(dropX + 98) + " " + std::to_string(dropY + 10)), "ok");
    WindowRect main;
    const std::vector<WindowRect> menus = UntitledVisible(c.Command("windows"), &main, "Quill E2E");
    ASSERT_EQ(menus.size(), 1u);
    const WindowRect& menu = menus[0];
    EXPECT_EQ(menu.left - main.left, dropX);
    EXPECT_EQ(menu.right - menu.left, 196);
    EXPECT_GE(menu.top - main.top, dropY + 21 - 1);

    // Its fourth entry (forward) is stored in the profile: with the save button's way of applying
    // nothing reaches the mouse yet, and the menu is gone.
    ASSERT_EQ(c.Command("click " + menu.id + " 98 " + std::to_string(3 * kMenuRow + kMenuRow / 2)), "ok");
    EXPECT_TRUE(UntitledVisible(c.Command("windows"), nullptr, "").empty());
    ASSERT_TRUE(e2e::WaitAppliesDone(c));
    const MouseStats picked = ParseMouseStats(c.Command("sim stats Gale M25"));
    EXPECT_EQ(picked.counts, start.counts);
    EXPECT_EQ(picked.mem, start.mem);

    // The save button sends the key matrix and the settings block; the mouse keeps something new.
    const int saveX = main.right - main.left - 38 + 9, saveY = kPageTop + 462 + 9;
    const long long requested = e2e::ReadApplies(c).requested;
    ASSERT_EQ(c.Command("click Quill E2E " + std::to_string(saveX) + " " + std::to_string(saveY)), "ok");
    // Waits until both blocks were taken once more than in `was` (the apply writes one after the
    // other).
    const auto waitBoth = [&c](const MouseStats& was) {
        MouseStats now = was;
        const auto more = [&was](const MouseStats& s, int code) {
            const int before = was.counts.count(code) ? was.counts.at(code) : 0;
            return s.counts.count(code) && s.counts.at(code) > before;
        };
        for (int waited = 0; waited <= 20000 && !(more(now, 0x01) && more(now, 0x04)); waited += 50) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            now = ParseMouseStats(c.Command("sim stats Gale M25"));
        }
        return now;
    };
    const MouseStats saved = waitBoth(picked);
    std::map<int, int> taken;
    for (const auto& [code, n] : saved.counts)
        if (int d = n - (start.counts.count(code) ? start.counts.at(code) : 0)) taken[code] = d;
    EXPECT_EQ(taken, (std::map<int, int>{{0x01, 1}, {0x04, 1}})) << box.Log();
    EXPECT_NE(saved.mem, start.mem);
    EXPECT_EQ(saved.pace, 0);
    // The save button's request: keys, lighting and configuration, DPI and pointer (0xF), with its
    // progress window (0x8000).
    {
        const std::string log = box.Log();
        const size_t flagAt = log.find("nFlag=0x", log.find("Start Apply: "));
        ASSERT_NE(flagAt, std::string::npos) << log;
        EXPECT_EQ(std::stoi(log.substr(flagAt + 8), nullptr, 16), 0x800F) << log.substr(flagAt, 20);
    }

    // Once that apply is over, saving again writes the same bytes once more: the counts rise, the
    // memory stays.
    ASSERT_TRUE(e2e::WaitAppliesDone(c, requested)) << box.Log();
    ASSERT_EQ(c.Command("click Quill E2E " + std::to_string(saveX) + " " + std::to_string(saveY)), "ok");
    const MouseStats again = waitBoth(saved);
    EXPECT_EQ(again.counts, (std::map<int, int>{{0x01, saved.counts.at(0x01) + 1}, {0x04, saved.counts.at(0x04) + 1}}));
    EXPECT_EQ(again.mem, saved.mem);
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
}

}  // namespace

namespace {

// Each mouse, on its cable, behind its receiver and on the combo receiver: with `ApplyNow` 1 every
// edit of the mouse page and its sub-pages reaches the simulated mouse at once, in the block its
// change code names, with the bytes the general block gives the setting; the pointer settings go to
// the desktop's GSettings (the keyfile backend in a private configuration folder) and not to the
// mouse.
struct MouseCase {
    const char* section;            // the scenario section, the name `sim stats` takes
    const char* scenario;           // the rest of the scenario section
    const char* window;             // the device's name in its settings window
    bool combo;                     // the mouse answers as the second part of a combo receiver
    int keys, general, onBoard;     // the block codes of the key matrix, the general block, the on-board index
    bool full;                      // lighting page, pointer controls, lift-off chooser and debounce slider
    const char *lighting, *system;  // the navigation buttons of the two sub-pages
};

// The counts of a `sim stats` answer's mouse part (all of it for a mouse alone).
MouseStats MousePart(const std::string& answer, const MouseCase& m) {
    if (answer.rfind("ok ", 0) != 0) return {};
    std::string text = answer;
    if (m.combo) {
        const size_t at = answer.find("; mouse ");
        if (at == std::string::npos) return {};
        text = "ok Gale M25: " + answer.substr(at + 8);
    } else {
        text = "ok Gale M25: " + answer.substr(answer.find(": ") + 2);
    }
    return ParseMouseStats(text);
}

// The general block of the last apply that wrote it, from its "Cfg(Save):" lines in Log.txt.
std::vector<int> LastGeneralBlock(const std::string& log) {
    std::vector<int> block;
    const size_t start = log.rfind("FillGeneral --------");
    if (start == std::string::npos) return block;
    std::istringstream lines(log.substr(start));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t at = line.find("Cfg(Save): ");
        if (at == std::string::npos) {
            if (!block.empty()) break;
            continue;
        }
        std::istringstream bytes(line.substr(at + 11));
        std::string b;
        while (bytes >> b) block.push_back(std::stoi(b, nullptr, 16));
    }
    return block;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class MouseRun {
public:
    MouseRun(e2e::QuillSandbox& box, ui::AutomationClient& c, const MouseCase& m) : box_(box), c_(c), m_(m) {}

    MouseStats Stats() { return MousePart(c_.Command(std::string("sim stats ") + m_.section), m_); }
    // Applies begun, from Log.txt.
    int Begun() const { return Count(box_.Log(), "Start Apply: "); }

    // Runs the action once no apply is going on and waits until an apply was requested after it
    // and every apply ended; the blocks each code gained.
    std::map<int, int> Applied(const std::function<void()>& action) {
        std::string applies;
        EXPECT_TRUE(e2e::WaitAppliesDone(c_, -1, &applies)) << "an apply does not end: " << applies;
        const MouseStats before = Stats();
        const long long requested = e2e::ReadApplies(c_).requested;
        const int begun = Begun();
        action();
        EXPECT_TRUE(e2e::WaitAppliesDone(c_, requested, &applies))
            << "no apply requested or it did not end: " << applies;
        EXPECT_GT(Begun(), begun) << "no apply ran";
        last_ = Stats();
        EXPECT_EQ(last_.pace, 0);
        std::map<int, int> gained;
        for (const auto& [code, n] : last_.counts)
            if (int d = n - (before.counts.count(code) ? before.counts.at(code) : 0)) gained[code] = d;
        memChanged_ = last_.mem != before.mem;
        return gained;
    }
    bool MemChanged() const { return memChanged_; }

    void Click(int x, int y) {
        ASSERT_EQ(c_.Command("click Quill E2E " + std::to_string(x) + " " + std::to_string(y)), "ok");
    }
    void Drag(int x0, int y, int x1) {
        ASSERT_EQ(c_.Command("drag Quill E2E " + std::to_string(x0) + " " + std::to_string(y) + " " +
                             std::to_string(x1) + " " + std::to_string(y)),
                  "ok");
    }
    // Opens the chooser or drop-down at (x, y) and picks row `row` of the list it opens.
    void Pick(int x, int y, int row) {
        Click(x, y);
        const std::vector<WindowRect> menus = UntitledVisible(c_.Command("windows"), nullptr, "");
        ASSERT_EQ(menus.size(), 1u) << "no list opened at " << x << "," << y;
        ASSERT_EQ(c_.Command("click " + menus[0].id + " 40 " + std::to_string(1 + kMenuRow * row + kMenuRow / 2)),
                  "ok");
    }
    // Shows a sub-page through its navigation button ("x,y").
    void Show(const std::string& at, const std::string& name) {
        Click(std::stoi(at), std::stoi(at.substr(at.find(',') + 1)));
        const std::string answer = c_.Command("settings");
        ASSERT_NE(answer.find(" shown=" + name + " "), std::string::npos) << answer;
    }

private:
    e2e::QuillSandbox& box_;
    ui::AutomationClient& c_;
    const MouseCase& m_;
    MouseStats last_;
    bool memChanged_ = false;
};

void EveryEditReachesTheMouse(const MouseCase& m) {
    e2e::QuillSandbox box;
    e2e::QuillSandbox::Run("sed -i 's/^ApplyNow=.*/ApplyNow=1/' '" + box.Dir("app") + "/Cfg.ini'");
    const std::string scenario = box.Dir("mouse.ini");
    e2e::QuillSandbox::Run("printf '[" + std::string(m.section) + "]\\n" + m.scenario + "' > '" + scenario + "'");
    box.Start("", "QUILL_UI=headless QUILL_HID=sim GSETTINGS_BACKEND=keyfile QUILL_SIM='" + scenario + "'");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    const std::string head = std::string("ok ") + m.window + " page=1 shown=mouse/dpi";
    // A combo's mouse that its receiver's first sync tick finds unsynced arrives once more through
    // the wireless notice, which shows its page again (and closes any open list): wait for that too.
    const auto settled = [&] { return !m.combo || e2e::ComboMemberSettled(box.Log(), m.window); };
    std::string answer;
    for (int waited = 0; waited <= 20000 && (answer.rfind(head, 0) != 0 || !settled()); waited += 50) {
        if (m.combo) c.Command(std::string("device ") + m.window);
        answer = c.Command("settings");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(answer.rfind(head, 0), 0u) << answer;
    MouseRun run(box, c, m);
    using Gained = std::map<int, int>;

    // A button's function: the key matrix.
    Gained g = run.Applied([&] { run.Pick(kPageLeft + kKeyX + 98, kPageTop + kKeyY + kKeyStep + 10, 3); });
    EXPECT_EQ(g, (Gained{{m.keys, 1}})) << box.Log();
    EXPECT_TRUE(run.MemChanged());

    // DPI page: a click on the third cell makes it the mouse's level (code 2), a count of three
    // levels (code 2), the slider released at its right end sets the third level's value (code 4).
    constexpr int kCellX = 174, kCellStep = 73, kCellY = 632;
    g = run.Applied([&] { run.Click(kCellX + 2 * kCellStep, kCellY); });
    EXPECT_EQ(g, (Gained{{m.general, 1}}));
    std::vector<int> block = LastGeneralBlock(box.Log());
    ASSERT_GT(block.size(), 77u) << box.Log();
    EXPECT_EQ(block[3] >> 4, 3);  // the current level, counted from 1
    const int levels = block[3] & 0x0F;
    EXPECT_GE(levels, 4);

    g = run.Applied([&] { run.Pick(221, 589, 2); });
    EXPECT_EQ(g, (Gained{{m.general, 1}}));
    block = LastGeneralBlock(box.Log());
    ASSERT_GT(block.size(), 77u);
    EXPECT_EQ(block[3], 0x33);
    const std::vector<int> before = block;

    g = run.Applied([&] { run.Drag(150, 682, 1000); });
    EXPECT_EQ(g, (Gained{{m.general, 1}}));
    block = LastGeneralBlock(box.Log());
    ASSERT_GT(block.size(), 77u);
    const auto dpiCode = [](const std::vector<int>& b, int at) { return b[at] | b[at + 1] << 8; };
    EXPECT_GT(dpiCode(block, 7 + 4), dpiCode(before, 7 + 4));  // X of level 3
    EXPECT_EQ(dpiCode(block, 27 + 4), dpiCode(block, 7 + 4));  // Y follows X
    EXPECT_EQ(dpiCode(block, 7), dpiCode(before, 7));          // level 1 kept
    EXPECT_EQ(block[3], 0x33);

    // System page: 125 Hz is rate code 1; on the Gale M25 the second lift-off step (hardware 2)
    // and the last debounce step (hardware 6), all in the general block.
    run.Show(m.system, "mouse/system");
    g = run.Applied([&] { run.Pick(680, 607, 0); });
    EXPECT_EQ(g, (Gained{{m.general, 1}}));
    block = LastGeneralBlock(box.Log());
    ASSERT_GT(block.size(), 77u);
    EXPECT_EQ(block[2] & 0x0F, 1);
    if (m.full) {
        g = run.Applied([&] { run.Pick(970, 672, 1); });
        EXPECT_EQ(g, (Gained{{m.general, 1}}));
        block = LastGeneralBlock(box.Log());
        ASSERT_GT(block.size(), 77u);
        EXPECT_EQ(block[4] & 0x0F, 2);
        g = run.Applied([&] { run.Drag(940, 606, 1180); });
        EXPECT_EQ(g, (Gained{{m.general, 1}}));
        block = LastGeneralBlock(box.Log());
        ASSERT_GT(block.size(), 77u);
        EXPECT_EQ(block[5] & 0x0F, 6);
        EXPECT_EQ(block[2] & 0x0F, 1);

        // The pointer speed at its right end (20) and the double-click slider at its right end
        // (200 ms) reach the desktop; the mouse gets nothing.
        g = run.Applied([&] { run.Drag(220, 606, 600); });
        EXPECT_EQ(g, Gained{});
        g = run.Applied([&] { run.Drag(620, 670, 1000); });
        EXPECT_EQ(g, Gained{});
        const std::string keyfile =
            base::ReadFileText(box.Dir("config") + "/glib-2.0/settings/keyfile").value_or("(none)");
        EXPECT_NE(keyfile.find("[org/gnome/desktop/peripherals/mouse]"), std::string::npos) << keyfile;
        EXPECT_NE(keyfile.find("speed=1.0\n"), std::string::npos) << keyfile;
        EXPECT_NE(keyfile.find("double-click=200\n"), std::string::npos) << keyfile;

        // Lighting page: the second mode (Breathing, mode code 2) becomes the mouse's mode.
        run.Show(m.lighting, "mouse/lighting");
        g = run.Applied([&] { run.Pick(214, 605, 1); });
        EXPECT_EQ(g, (Gained{{m.general, 1}}));
        block = LastGeneralBlock(box.Log());
        ASSERT_GT(block.size(), 77u);
        EXPECT_EQ(block[77], 2);
    }

    // A new profile, clicked in the tree, goes to the mouse whole (0xDF): keys, general block and,
    // for a mouse with on-board profiles, the on-board index.
    ASSERT_EQ(c.Command("click Quill E2E 266 179"), "ok");
    ASSERT_EQ(c.Command("wait QuillMsgTopWindow 5000"), "ok");
    ASSERT_EQ(c.Command("text Second"), "ok");
    ASSERT_EQ(c.Command("click QuillMsgTopWindow 197 168"), "ok");
    g = run.Applied([&] { run.Click(150, 236); });
    Gained whole{{m.keys, 1}, {m.general, 1}};
    if (m.onBoard) whole[m.onBoard] = 1;
    EXPECT_EQ(g, whole);
    // (a wireless mouse's request comes with its progress window, 0x8000)
    const std::string log = box.Log();
    const size_t flagAt = log.find("nFlag=0x", log.rfind("Start Apply: "));
    ASSERT_NE(flagAt, std::string::npos);
    EXPECT_EQ(std::stoi(log.substr(flagAt + 8), nullptr, 16) & ~0x8000, 0xDF) << log.substr(flagAt, 20);
    block = LastGeneralBlock(box.Log());
    ASSERT_GT(block.size(), 77u);
    EXPECT_EQ(block[3] & 0x0F, m.full ? 6 : 4);  // a new profile's level count
    EXPECT_NE(block[2] & 0x0F, 1);               // and its own rate

    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
}

constexpr const char* kGaleCable = "Family=tarn_ms\\nPID=0x0008\\nCode=0x47,0x41,0x4C,0x00,0x00,0x01\\nSensor=15\\n";
constexpr const char* kGaleReceiver =
    "Family=tarn_ms\\nPID=0x0009\\nReceiver=1\\nCode=0x47,0x41,0x4C,0x00,0x00,0x01\\nSensor=15\\nPower=80\\n";
constexpr const char* kFirCombo =
    "Family=combo\\nVID=0x1209\\nPID=0x0007\\nKbCode=0x46,0x49,0x52,0x00,0x00,0x01\\nMsCode=0x46,0x49,0x52,0x00,0x00,"
    "0x02\\n"
    "Sensor=12\\n";

TEST(AppE2E, EveryEditOfTheGaleM25OnItsCableReachesTheMouseAndThePointerSettingsTheDesktop) {
    EveryEditReachesTheMouse({"Gale M25", kGaleCable, "Gale M25", false, 0x01, 0x04, 0x0A, true, "32,251", "32,309"});
}

TEST(AppE2E, EveryEditOfTheGaleM25BehindItsReceiverReachesTheMouse) {
    EveryEditReachesTheMouse(
        {"Gale M25 receiver", kGaleReceiver, "Gale M25", false, 0x01, 0x04, 0x0A, true, "32,251", "32,309"});
}

TEST(AppE2E, EveryEditOfTheFirM2COnItsComboReceiverReachesTheMouse) {
    EveryEditReachesTheMouse({"Fir 104C + Fir M2C", kFirCombo, "Fir M2C", true, 0x11, 0x14, 0, false, "", "32,251"});
}

// The system page's report rate, lift-off and debounce stay what the mouse took across a switch to
// another device and back: the page shows them again, and the next DPI change writes them, not
// the values the mouse had at the start.
TEST(AppE2E, TheGaleM25KeepsItsSystemValuesAcrossADeviceSwitch) {
    const MouseCase m{"Gale M25", kGaleCable, "Gale M25", false, 0x01, 0x04, 0x0A, true, "32,251", "32,309"};
    e2e::QuillSandbox box;
    e2e::QuillSandbox::Run("sed -i 's/^ApplyNow=.*/ApplyNow=1/' '" + box.Dir("app") + "/Cfg.ini'");
    const std::string scenario = box.Dir("mouse.ini");
    e2e::QuillSandbox::Run("printf '[Gale M25]\\n" + std::string(kGaleCable) +
                           "[Alder 104]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0001\\n' > '" + scenario + "'");
    box.Start("", "QUILL_UI=headless QUILL_HID=sim GSETTINGS_BACKEND=keyfile QUILL_SIM='" + scenario + "'");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    std::string answer;
    for (int waited = 0; waited <= 20000 && answer.rfind("ok Gale M25 page=1 shown=mouse/dpi", 0) != 0; waited += 50) {
        c.Command("device Gale M25");
        answer = c.Command("settings");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(answer.rfind("ok Gale M25 page=1 shown=mouse/dpi", 0), 0u) << answer;
    // The DPI sub-page's navigation button (page type 10, or 1, the keys page a mouse shows as it).
    int dpiX = 0, dpiY = 0;
    for (const char* key : {" 10@", "=10@", " 1@", "=1@"}) {
        const size_t at = answer.find(key);
        if (at != std::string::npos && std::sscanf(answer.c_str() + at + std::strlen(key), "%d,%d", &dpiX, &dpiY) == 2)
            break;
    }
    ASSERT_GT(dpiX, 0) << answer;
    MouseRun run(box, c, m);
    const auto lastBlock = [&box] { return LastGeneralBlock(box.Log()); };

    // 125 Hz (rate code 1), the second lift-off step (hardware 2), the last debounce step (6).
    run.Show(m.system, "mouse/system");
    run.Applied([&] { run.Pick(680, 607, 0); });
    run.Applied([&] { run.Pick(970, 672, 1); });
    run.Applied([&] { run.Drag(940, 606, 1180); });
    std::vector<int> block = lastBlock();
    ASSERT_GT(block.size(), 5u) << box.Log();
    ASSERT_EQ(block[2] & 0x0F, 1);
    ASSERT_EQ(block[4] & 0x0F, 2);
    ASSERT_EQ(block[5] & 0x0F, 6);

    // Another device and back; the system page shown again, then a DPI level clicked.
    ASSERT_EQ(c.Command("device Alder 104"), "ok Alder 104");
    ASSERT_EQ(c.Command("device Gale M25"), "ok Gale M25");
    run.Show(m.system, "mouse/system");
    run.Show(std::to_string(dpiX) + "," + std::to_string(dpiY), "mouse/dpi");
    constexpr int kCellX = 174, kCellStep = 73, kCellY = 632;
    const std::map<int, int> gained = run.Applied([&] { run.Click(kCellX + 2 * kCellStep, kCellY); });
    EXPECT_EQ(gained, (std::map<int, int>{{0x04, 1}}));
    block = lastBlock();
    ASSERT_GT(block.size(), 5u) << box.Log();
    EXPECT_EQ(block[3] >> 4, 3);  // the level clicked
    EXPECT_EQ(block[2] & 0x0F, 1) << "report rate";
    EXPECT_EQ(block[4] & 0x0F, 2) << "lift-off";
    EXPECT_EQ(block[5] & 0x0F, 6) << "debounce";
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
}

}  // namespace
