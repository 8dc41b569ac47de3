// The mouse page of the running program, headless through the automation channel, on a simulated
// Gale M25: a button's function picked from its menu stays in the page until the save button
// sends it, and then reaches the mouse.
#include <chrono>
#include <cstdio>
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
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const MouseStats picked = ParseMouseStats(c.Command("sim stats Gale M25"));
    EXPECT_EQ(picked.counts, start.counts);
    EXPECT_EQ(picked.mem, start.mem);

    // The save button sends the key matrix and the settings block; the mouse keeps something new.
    const int saveX = main.right - main.left - 38 + 9, saveY = kPageTop + 462 + 9;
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

    // Once that apply is over, saving again writes the same bytes once more: the counts rise, the
    // memory stays.
    const auto applyEnds = [&box] {
        const std::string log = box.Log();
        int n = 0;
        for (size_t at = log.find("Apply Over"); at != std::string::npos; at = log.find("Apply Over", at + 1)) ++n;
        return n;
    };
    for (int waited = 0; waited <= 20000 && applyEnds() < 1; waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(applyEnds(), 1) << box.Log();
    ASSERT_EQ(c.Command("click Quill E2E " + std::to_string(saveX) + " " + std::to_string(saveY)), "ok");
    const MouseStats again = waitBoth(saved);
    EXPECT_EQ(again.counts, (std::map<int, int>{{0x01, saved.counts.at(0x01) + 1}, {0x04, saved.counts.at(0x04) + 1}}));
    EXPECT_EQ(again.mem, saved.mem);
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
}

}  // namespace
