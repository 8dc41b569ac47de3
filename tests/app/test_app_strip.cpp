// What a user meets around the settings page, headless through the automation channel: the device
// strip with more devices than cells and removals, the unplug of the current device while others
// stay, the battery view of devices that did or did not report a level, and the navigation tips.
#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/ui/automation.h"
#include "quill_process.h"

namespace {

// A field of a `settings` answer ("page=3" -> "3"); empty when absent. The buttons' list and the
// tip's text hold spaces, the strip's names too (it ends the line).
std::string Field(const std::string& answer, const std::string& key) {
    size_t at = answer.find(" " + key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 2;
    size_t end = answer.find(' ', at);
    if (key == "strip") end = std::string::npos;
    // The buttons' list and the tip's text run up to the next field.
    if (key == "navi" || key == "tip") {
        end = std::string::npos;
        for (const char* next : {" close=", " battery=", " tip=", " strip="})
            end = std::min(end, answer.find(next, at));
    }
    return answer.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The current device of a `settings` answer ("ok <name> page=..."), empty on an error.
std::string Current(const std::string& answer) {
    if (answer.rfind("ok ", 0) != 0) return "";
    const size_t end = answer.find(" page=");
    return end == std::string::npos ? "" : answer.substr(3, end - 3);
}

struct Cell {
    std::string name;
    bool selected = false;
};

// The strip's cells in order.
std::vector<Cell> Strip(const std::string& answer) {
    std::vector<Cell> cells;
    std::istringstream in(Field(answer, "strip"));
    std::string item;
    while (std::getline(in, item, ';')) {
        const size_t at = item.rfind('@');
        if (at == std::string::npos) continue;
        cells.push_back({item.substr(0, at), item.back() == '*'});
    }
    return cells;
}

// Polls `settings` (real time) until pred holds; the last answer.
template <class Pred>
std::string WaitSettings(ui::AutomationClient& c, Pred pred, int timeoutMs = 20000) {
    std::string answer;
    for (int waited = 0; waited <= timeoutMs; waited += 50) {
        answer = c.Command("settings");
        if (pred(answer)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return answer;
}

std::string WaitLogged(e2e::QuillSandbox& box, const std::string& text, int timeoutMs = 20000) {
    std::string log;
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
        log = box.Log();
        if (log.find(text) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return log;
}

const char* const kAllSamples[] = {"Alder 104", "Birch 104S", "Cedar 104F", "Dune 104W",
                                   "Elm 104R",  "Fir 104C",   "Fir M2C",    "Gale M25"};

// The current device is the one selected in the strip, and the strip holds seven distinct devices.
void ExpectCurrentHasTheSelectedCell(const std::string& answer) {
    const std::vector<Cell> cells = Strip(answer);
    int selected = 0;
    std::set<std::string> names;
    for (const Cell& cell : cells) {
        names.insert(cell.name);
        if (cell.selected) {
            ++selected;
            EXPECT_EQ(cell.name, Current(answer)) << answer;
        }
    }
    EXPECT_EQ(selected, 1) << answer;
    EXPECT_EQ(names.size(), cells.size()) << answer;
}

TEST(AppE2E, WithEightDevicesTheCurrentOneHasACellAndFreedCellsGoToTheDevicesWithout) {
    e2e::QuillSandbox box;
    const std::string scenario = testing_support::SourceDir() + "/sim/scenarios/all-samples.ini";
    box.Start("", "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + scenario + "'");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    // The combo's members come with the sync round; once they are in, all eight are connected.
    WaitLogged(box, "OnTimer: send WM_NEW_WIRELESS");
    std::string answer = WaitSettings(c, [](const std::string& a) { return Strip(a).size() == 7; });
    ASSERT_EQ(Strip(answer).size(), 7u) << answer;
    // Let the start settle (the sync round's announcements), then: every device is reachable, the
    // current one is highlighted in the strip.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    answer = c.Command("settings");
    ExpectCurrentHasTheSelectedCell(answer);
    std::string waiting;
    for (const char* name : kAllSamples) {
        bool inStrip = false;
        for (const Cell& cell : Strip(answer)) inStrip = inStrip || cell.name == name;
        if (!inStrip) waiting = name;
    }
    ASSERT_FALSE(waiting.empty()) << answer;
    EXPECT_EQ(box.Log().find("OnCurDevChanged: " + waiting), std::string::npos) << "a device without a cell became "
                                                                                   "current by itself";
    // The combo receiver leaves: both members leave the strip, the device without a cell gets one.
    EXPECT_EQ(c.Command("sim unplug Fir 104C + Fir M2C"), "ok 1");
    answer = WaitSettings(c, [](const std::string& a) {
        for (const Cell& cell : Strip(a))
            if (cell.name == "Fir 104C" || cell.name == "Fir M2C") return false;
        return true;
    });
    std::vector<Cell> cells = Strip(answer);
    ASSERT_EQ(cells.size(), 6u) << answer;
    if (waiting != "Fir 104C" && waiting != "Fir M2C") {
        EXPECT_EQ(cells.back().name, waiting) << answer;
    }
    ExpectCurrentHasTheSelectedCell(answer);
    EXPECT_EQ(c.Command("device Fir 104C"), "error: Fir 104C is not connected");
    // It comes back, and its members with it.
    const std::string fir = box.Dir("fir.ini");
    e2e::QuillSandbox::Run(
        "printf '[Fir pair]\\nFamily=combo\\nVID=0x1209\\nPID=0x0007\\n"
        "KbCode=0x46,0x49,0x52,0x00,0x00,0x01\\nMsCode=0x46,0x49,0x52,0x00,0x00,0x02\\n"
        "Sensor=12\\n' > '" +
        fir + "'");
    EXPECT_EQ(c.Command("sim plug " + fir), "ok 1");
    answer = WaitSettings(c, [](const std::string& a) { return Strip(a).size() == 7; });
    ASSERT_EQ(Strip(answer).size(), 7u) << answer;
    ExpectCurrentHasTheSelectedCell(answer);
    for (const char* name : {"Fir 104C", "Fir M2C"})
        EXPECT_EQ(c.Command(std::string("device ") + name), std::string("ok ") + name);
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
}

TEST(AppE2E, UnpluggingTheCurrentDeviceShowsAnotherAtOnceAndTheWelcomePageOnlyWhenNoneIsLeft) {
    e2e::QuillSandbox box;
    const std::string scenario = box.Dir("three.ini");
    e2e::QuillSandbox::Run(
        "printf '[Alder 104]\\nFamily=tarn_kb\\nPID=0x0001\\n[Cedar 104F]\\nFamily=fenn\\nPID=0x0003\\n"
        "[Gale M25]\\nFamily=tarn_ms\\nPID=0x0008\\nCode=0x47,0x41,0x4C,0x00,0x00,0x01\\nSensor=15\\n' > '" +
        scenario + "'");
    box.Start("", "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + scenario + "'");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    WaitSettings(c, [](const std::string& a) { return Strip(a).size() == 3; });
    ASSERT_EQ(c.Command("device Alder 104"), "ok Alder 104");
    // The current device leaves, then another one: a connected device is shown throughout, from
    // the notice through the look for devices (1.5 s) and after it.
    for (const char* name : {"Alder 104", "Cedar 104F"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(c.Command(std::string("sim unplug ") + name), "ok 1");
        for (int waited = 0; waited < 2500; waited += 20) {
            const std::string answer = c.Command("settings");
            ASSERT_EQ(Field(answer, "page"), "1") << waited << " ms after the unplug: " << answer;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const std::string answer = c.Command("settings");
        EXPECT_NE(Current(answer), name) << answer;
        ExpectCurrentHasTheSelectedCell(answer);
    }
    EXPECT_EQ(Current(c.Command("settings")), "Gale M25");
    // The last one leaves: the welcome page.
    ASSERT_EQ(c.Command("sim unplug Gale M25"), "ok 1");
    const std::string answer = WaitSettings(c, [](const std::string& a) { return Field(a, "page") == "6"; });
    EXPECT_EQ(Field(answer, "page"), "6") << answer;
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
}

TEST(AppE2E, TheBatteryViewShowsOnlyALevelTheDeviceReported) {
    e2e::QuillSandbox box;
    const std::string scenario = box.Dir("wireless.ini");
    e2e::QuillSandbox::Run(
        "printf '[Elm 104R]\\nFamily=moss\\nPID=0x0006\\nCode=0x45,0x4C,0x4D,0x00,0x00,0x01\\n"
        "Power=76,0x00\\n[Fir pair]\\nFamily=combo\\nPID=0x0007\\n"
        "KbCode=0x46,0x49,0x52,0x00,0x00,0x01\\nMsCode=0x46,0x49,0x52,0x00,0x00,0x02\\n"
        "Sensor=12\\n' > '" +
        scenario + "'");
    box.Start("", "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + scenario + "'");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    WaitSettings(c, [](const std::string& a) { return Strip(a).size() == 3; });
    // The Moss keyboard's level was read as it was found; the combo's members never reported one.
    const std::map<std::string, std::string> battery = {
        {"Elm 104R", "76"}, {"Fir 104C", "hidden"}, {"Fir M2C", "hidden"}};
    for (const char* name : {"Fir 104C", "Elm 104R", "Fir M2C", "Fir 104C"}) {
        ASSERT_EQ(c.Command(std::string("device ") + name), std::string("ok ") + name);
        const std::string answer = c.Command("settings");
        EXPECT_EQ(Field(answer, "battery"), battery.at(name)) << answer;
    }
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
}

TEST(AppE2E, EachNavigationButtonsTipNamesItsOwnPage) {
    e2e::QuillSandbox box;
    const std::string scenario = box.Dir("birch.ini");
    e2e::QuillSandbox::Run("printf '[Birch 104S]\\nFamily=tarn_kb\\nPID=0x0002\\nProtocol=26\\nScreen=1\\n' > '" +
                           scenario + "'");
    box.Start("", "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + scenario + "'");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    const std::string answer =
        WaitSettings(c, [](const std::string& a) { return Current(a) == "Birch 104S" && !Field(a, "navi").empty(); });
    // Page type -> the page's name in the English texts.
    const std::map<std::string, std::string> tipOf = {{"1", "Keys"},       {"2", "Macros"}, {"3", "Settings"},
                                                      {"4", "Lighting"},   {"5", "Music"},  {"12", "Screen"},
                                                      {"13", "Side light"}};
    std::istringstream in(Field(answer, "navi"));
    std::string button;
    std::set<std::string> seen;
    while (in >> button) {
        if (button.back() == '*') button.pop_back();
        const std::string type = button.substr(0, button.find('@'));
        const std::string xy = button.substr(button.find('@') + 1);
        ASSERT_TRUE(tipOf.count(type)) << button;
        ASSERT_EQ(c.Command("move Quill E2E " + xy.substr(0, xy.find(',')) + " " + xy.substr(xy.find(',') + 1)), "ok");
        const std::string shown = WaitSettings(
            c, [&](const std::string& a) { return Field(a, "tip") == tipOf.at(type); }, 5000);
        EXPECT_EQ(Field(shown, "tip"), tipOf.at(type)) << "button of page " << type;
        seen.insert(type);
    }
    // Every button of this model: keys, lighting, side light, music, macros, screen, settings.
    EXPECT_EQ(seen.size(), tipOf.size()) << answer;
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
}

}  // namespace
