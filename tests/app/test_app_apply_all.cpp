// Every sample device of all-samples.ini written from the running program: each one made current
// through the automation channel (also those the device strip has no room for), a whole-profile
// apply, and its emulator holding the blocks its family's apply writes while every other emulator
// keeps its memory.
#include <map>

#include "platform/ui/automation.h"
#include "quill_process.h"

namespace {

// Write-command code -> blocks taken whole, and the memory checksum, of one part of a `sim stats`
// answer (a combo receiver has a keyboard and a mouse part; any other device one part, "").
struct StatsPart {
    std::map<int, int> counts;
    std::string mem;
    int pace = 0;  // reports sooner than the device's wait
};
using Stats = std::map<std::string, StatsPart>;

// Parses "ok <name>: [part] 0x<CC>=<n> ... mem=<hex> pace=<n>[; part ...]"; empty on an error answer.
Stats ParseStats(const std::string& answer, const std::string& name) {
    Stats out;
    const std::string head = "ok " + name + ": ";
    if (answer.rfind(head, 0) != 0) return out;
    std::istringstream parts(answer.substr(head.size()));
    std::string part;
    while (std::getline(parts, part, ';')) {
        std::istringstream words(part);
        std::string word, partName;
        StatsPart p;
        while (words >> word) {
            if (word.rfind("mem=", 0) == 0)
                p.mem = word.substr(4);
            else if (word.rfind("pace=", 0) == 0)
                p.pace = std::stoi(word.substr(5));
            else if (word.rfind("0x", 0) == 0 && word.find('=') != std::string::npos)
                p.counts[std::stoi(word.substr(2, word.find('=') - 2), nullptr, 16)] =
                    std::stoi(word.substr(word.find('=') + 1));
            else
                partName = word;
        }
        out[partName] = p;
    }
    return out;
}

// The system values (command 0x0B) reach a keyboard with a screen on the program's own clock, not
// through an apply: their count is left out, and they may change the memory they raise.
constexpr int kSystemValues = 0x0B;

std::map<int, int> WithoutSystemValues(std::map<int, int> counts) {
    counts.erase(kSystemValues);
    return counts;
}

// The device names of a `sim list` answer.
std::vector<std::string> SimNames(const std::string& answer) {
    std::vector<std::string> names;
    std::string rest = answer.rfind("ok ", 0) == 0 ? answer.substr(3) : "";
    size_t at = 0;
    while (at < rest.size()) {
        size_t end = rest.find("; ", at);
        if (end == std::string::npos) end = rest.size();
        std::string entry = rest.substr(at, end - at);
        names.push_back(entry.substr(0, entry.rfind(' ')));
        at = end + 2;
    }
    return names;
}

std::string WaitLoggedAfter(e2e::QuillSandbox& box, const std::string& after, const std::string& text,
                            int timeoutMs = 20000) {
    std::string log;
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
        log = box.Log();
        const size_t from = log.find(after);
        if (from != std::string::npos && log.find(text, from) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return log;
}

struct ApplyCase {
    const char* model;     // the record's name (`device`)
    const char* unplug;    // a simulated device pulled out first (the cable of a dual link), or null
    const char* emulator;  // the simulated device the apply must reach (`sim stats`)
    const char* part;      // its part of the answer ("" but for the combo receiver)
    std::map<int, int> blocks;
};

TEST(AppE2E, AWholeProfileReachesEverySampleDeviceOnEveryLink) {
    // The blocks of a whole profile (0xFF) per family, on a fresh profile: Tarn keyboard: the 4
    // key layers (0x03), the lighting block (0x04), the colour groups of its definition (0x06:
    // Alder 104 has 3) and the colour table (0x0A); no macro block without macros. Fenn: the
    // profile (0x03), the key matrix (0x04), the colour table (0x08). Tarn mouse with CmdReset: the
    // reset (0x06), then its key layer (0x01), the general block (0x04), the on-board index (0x0A).
    // Moss and the combo keyboard: layers (0x01), colour group (0x02), lighting block (0x04),
    // colour table (0x09). Combo mouse: its key layer (0x11) and general block (0x14), no reset.
    const ApplyCase cases[] = {
        {"Alder 104", nullptr, "Alder 104", "", {{0x03, 4}, {0x04, 1}, {0x06, 3}, {0x0A, 1}}},
        {"Birch 104S", nullptr, "Birch 104S", "", {{0x03, 4}, {0x04, 1}, {0x06, 1}, {0x0A, 1}}},
        {"Dune 104W", nullptr, "Dune 104W", "", {{0x03, 4}, {0x04, 1}, {0x06, 1}, {0x0A, 1}}},
        {"Cedar 104F", nullptr, "Cedar 104F", "", {{0x03, 1}, {0x04, 1}, {0x08, 1}}},
        {"Gale M25", nullptr, "Gale M25", "", {{0x01, 1}, {0x04, 1}, {0x06, 1}, {0x0A, 1}}},
        {"Elm 104R", nullptr, "Elm 104R", "", {{0x01, 4}, {0x02, 1}, {0x04, 1}, {0x09, 1}}},
        {"Fir 104C", nullptr, "Fir 104C + Fir M2C", "keyboard", {{0x01, 4}, {0x02, 1}, {0x04, 1}, {0x09, 1}}},
        {"Fir M2C", nullptr, "Fir 104C + Fir M2C", "mouse", {{0x11, 1}, {0x14, 1}}},
        // The mouse writes its whole state on every apply.
        {"Gale M25", "Gale M25", "Gale M25 receiver", "", {{0x01, 1}, {0x04, 1}, {0x06, 1}, {0x0A, 1}}},
        // The same keyboard's profile already went over its cable: its written layers and colour
        // group are not written again, the lighting block and the colour table are.
        {"Dune 104W", "Dune 104W", "Dune 104W receiver", "", {{0x04, 1}, {0x09, 1}}},
    };

    e2e::QuillSandbox box;
    const std::string scenario = testing_support::SourceDir() + "/sim/scenarios/all-samples.ini";
    box.Start("", "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + scenario + "'");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    // The start has settled once the sync round announced the combo's mouse, the one device its
    // window did not sync.
    const std::string settled = "name=Fir M2C, mode=24G, from=OnNewWirelessIN";
    ASSERT_NE(WaitLoggedAfter(box, "OnTimer: TIMER_SYNC", settled).find(settled), std::string::npos) << box.Log();
    const std::vector<std::string> emulators = SimNames(c.Command("sim list"));
    ASSERT_EQ(emulators.size(), 9u);

    for (const ApplyCase& k : cases) {
        SCOPED_TRACE(std::string(k.model) + " -> " + k.emulator);
        if (k.unplug) {
            ASSERT_EQ(c.Command(std::string("sim unplug ") + k.unplug), "ok 1");
            // The receiver's link takes over (the device arrives anew: with eight devices it waits
            // for a cell, and `device` reaches it meanwhile).
            const std::string through = std::string("name=") + k.model + ", mode=24G, from=OnNewWirelessIN";
            const std::string log = WaitLoggedAfter(box, std::string("clear_dev_by_path: name=") + k.model, through);
            ASSERT_NE(log.find(through, log.find(std::string("clear_dev_by_path: name=") + k.model)), std::string::npos)
                << log;
        }
        std::map<std::string, Stats> before;
        for (const std::string& e : emulators) before[e] = ParseStats(c.Command("sim stats " + e), e);
        ASSERT_EQ(c.Command(std::string("device ") + k.model), std::string("ok ") + k.model);
        ASSERT_EQ(c.Command("apply 0xFF"), "ok done") << box.Log();

        for (const std::string& e : emulators) {
            const Stats after = ParseStats(c.Command("sim stats " + e), e);
            ASSERT_EQ(after.size(), before[e].size()) << e;
            for (const auto& [part, now] : after) {
                const StatsPart& was = before[e][part];
                // Every report of every device so far came with the pause the device needs.
                EXPECT_EQ(now.pace, 0) << e << " " << part;
                if (e == k.emulator && part == k.part) {
                    std::map<int, int> taken;
                    for (const auto& [code, n] : WithoutSystemValues(now.counts))
                        if (int d = n - (was.counts.count(code) ? was.counts.at(code) : 0)) taken[code] = d;
                    EXPECT_EQ(taken, k.blocks);
                    EXPECT_NE(now.mem, was.mem);
                    continue;
                }
                EXPECT_EQ(WithoutSystemValues(now.counts), WithoutSystemValues(was.counts)) << e << " " << part;
                const auto sv = [](const StatsPart& p) {
                    return p.counts.count(kSystemValues) ? p.counts.at(kSystemValues) : 0;
                };
                if (sv(now) == sv(was)) {
                    EXPECT_EQ(now.mem, was.mem) << e << " " << part;
                }
            }
        }
    }

    // With both of its links gone a model cannot be made current; a name without a record is named.
    ASSERT_EQ(c.Command("sim unplug Gale M25 receiver"), "ok 1");
    std::string answer;
    for (int waited = 0; waited <= 10000 && answer != "error: Gale M25 is not connected"; waited += 50) {
        answer = c.Command("device Gale M25");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(answer, "error: Gale M25 is not connected");
    EXPECT_EQ(c.Command("device Nobody"), "error: no device named Nobody");
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
}

}  // namespace
