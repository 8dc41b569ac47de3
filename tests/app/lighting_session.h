// The lighting pages' end-to-end helpers: a headless quill on simulated keyboards driven through
// the automation channel, with readers for the `lighting` and `sim stats` answers.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/automation.h"
#include "quill_process.h"

namespace lighte2e {

// The page's origin in the main window (NaviW, the page rectangle's top) and its list's rows.
constexpr int kPageX = 66, kPageY = 70, kListTop = 30, kItemH = 28, kListRows = 22;
// Navigation page types of the keyboard settings window.
constexpr int kLightingNavi = 4, kSideLightNavi = 13;

// One `lighting` answer.
struct Lighting {
    std::string raw;
    std::string page;  // "lighting" or "side-light"; empty for an error
    std::vector<int> effects;
    int selected = -1;
    int picX = 0, picY = 0;
    int id = -1, interval = -1;  // -1: no block yet
    bool timer = false;
    int period = 0;
    long long fired = 0, age = 0;
    int lit = 0;
    std::string keys;
};

inline Lighting ParseLighting(const std::string& answer) {
    Lighting l;
    l.raw = answer;
    std::istringstream in(answer);
    std::string word;
    in >> word;
    if (word != "ok") return l;
    in >> l.page;
    while (in >> word) {
        const size_t eq = word.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        if (key == "effects") {
            std::istringstream list(value);
            std::string n;
            while (std::getline(list, n, ','))
                if (!n.empty()) l.effects.push_back(std::stoi(n));
        } else if (key == "selected") {
            l.selected = std::stoi(value);
        } else if (key == "picture") {
            std::sscanf(value.c_str(), "%d,%d", &l.picX, &l.picY);
        } else if (key == "preview" && value != "none") {
            std::sscanf(value.c_str(), "%d,%d", &l.id, &l.interval);
        } else if (key == "timer" && value != "none") {
            l.timer = std::sscanf(value.c_str(), "%d,%lld,%lld", &l.period, &l.fired, &l.age) == 3;
        } else if (key == "lit") {
            l.lit = std::stoi(value);
        } else if (key == "keys") {
            l.keys = value;
        }
    }
    return l;
}

// The block counts of one device's `sim stats` answer (the first part of a combo's answer, its
// keyboard), by command code, and its memory digest.
struct Stats {
    std::string raw;
    std::map<int, int> blocks;
    std::string mem;
    int Count(int code) const {
        auto it = blocks.find(code);
        return it == blocks.end() ? 0 : it->second;
    }
};

inline Stats ParseStats(const std::string& answer) {
    Stats s;
    s.raw = answer;
    std::string text = answer.substr(0, answer.find(';'));
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        unsigned code = 0;
        int count = 0;
        if (word.rfind("0x", 0) == 0 && std::sscanf(word.c_str(), "0x%x=%d", &code, &count) == 2)
            s.blocks[(int)code] = count;
        else if (word.rfind("mem=", 0) == 0)
            s.mem = word.substr(4);
    }
    return s;
}

// Polls fn every 50 ms until it holds or timeoutMs passed (real time); the last result.
inline bool WaitFor(const std::function<bool()>& fn, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!fn()) {
        if (std::chrono::steady_clock::now() > end) return fn();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A headless quill with the scenario text and Cfg.ini changes ("Key=Value" lines).
class LightSession {
public:
    LightSession(const std::string& scenario, const std::vector<std::string>& cfg) {
        for (const std::string& line : cfg) {
            const std::string key = line.substr(0, line.find('='));
            e2e::QuillSandbox::Run("sed -i 's/^" + key + "=.*/" + line + "/' '" + box.Dir("app") + "/Cfg.ini'");
        }
        const std::string path = box.Dir("scenario.ini");
        FILE* f = std::fopen(path.c_str(), "w");
        if (f) {
            std::fputs(scenario.c_str(), f);
            std::fclose(f);
        }
        box.Start("", "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + path + "'");
        connected = c.Connect(box.Socket(0), 20000) && c.Command("wait Quill E2E 10000") == "ok";
    }
    ~LightSession() {
        if (!connected) return;
        c.Command("quit");
        EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
    }
    std::string Cmd(const std::string& line) { return c.Command(line); }
    std::string Click(int x, int y) { return Cmd("click Quill E2E " + std::to_string(x) + " " + std::to_string(y)); }
    Lighting Read() { return ParseLighting(Cmd("lighting")); }
    Stats StatsOf(const std::string& device) { return ParseStats(Cmd("sim stats " + device)); }
    // Waits until more than `after` applies were requested (-1: any number) and all of them
    // ended; false when that did not come within 30 s.
    bool AppliesDone(long long after = -1) { return e2e::WaitAppliesDone(c, after); }
    long long Requested() { return e2e::ReadApplies(c).requested; }

    // Makes the device current and shows its page of that navigation type; false when it has none.
    // (A receiver's devices may still be arriving: it tries again for a while.)
    bool Open(const std::string& device, int navi) {
        return WaitFor(
            [&] {
                if (Cmd("device " + device) != "ok " + device) return false;
                const std::string key = " " + std::to_string(navi) + "@";
                std::string settings;
                WaitFor([&] { return (settings = Cmd("settings")).find(key) != std::string::npos; }, 3000);
                const size_t at = settings.find(key);
                int x = 0, y = 0;
                if (at == std::string::npos || std::sscanf(settings.c_str() + at + key.size(), "%d,%d", &x, &y) != 2)
                    return false;
                return Click(x, y) == "ok" && WaitFor([&] { return !Read().page.empty(); }, 3000);
            },
            15000);
    }
    // A click on row n of the page's list (0 the top row in view).
    void ClickRow(int n) { Click(150, kPageY + kListTop + n * kItemH + kItemH / 2); }

    e2e::QuillSandbox box;
    ui::AutomationClient c;
    bool connected = false;
};

// One section of sim/scenarios/all-samples.ini (the lines from its header to the next one).
inline std::string SampleSection(const std::string& scenarioFile, const std::string& name) {
    std::ifstream in(scenarioFile);
    std::string line, out;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') inside = line == "[" + name + "]";
        if (inside) out += line + "\n";
    }
    return out;
}

}  // namespace lighte2e
