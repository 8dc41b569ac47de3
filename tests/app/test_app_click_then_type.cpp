// A change made by a click, with ApplyNow on, opens its progress window (behind a receiver, and on
// every link with ForceNoisy 3); the click into a field and the number the user types right after
// it, before the window is up or while it shows, reach the field once it has closed: the field and
// the device hold the number, and the next key reaches the same field. Headless, on simulated
// devices, through the automation channel.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/automation.h"
#include "quill_process.h"

namespace {

struct Box {
    std::string kind;
    int l = 0, t = 0, r = 0, b = 0;
    int W() const { return r - l; }
    int H() const { return b - t; }
    std::string Centre() const { return std::to_string((l + r) / 2) + " " + std::to_string((t + b) / 2); }
    bool Empty() const { return r <= l; }
    bool Holds(const Box& o) const { return o.l >= l - 2 && o.r <= r + 2 && o.t >= t - 2 && o.b <= b + 2; }
};

// The items of a `layout` answer, in its order.
std::vector<Box> LayoutItems(const std::string& answer) {
    std::vector<Box> out;
    std::istringstream in(answer);
    std::string item;
    while (std::getline(in, item, ';')) {
        std::istringstream words(item);
        Box b;
        std::string rect;
        if (words >> b.kind >> rect && std::sscanf(rect.c_str(), "%d,%d,%d,%d", &b.l, &b.t, &b.r, &b.b) == 4)
            out.push_back(b);
    }
    return out;
}

// The texts of a `texts` answer with their boxes.
std::vector<std::pair<Box, std::string>> Texts(const std::string& answer) {
    std::vector<std::pair<Box, std::string>> out;
    std::istringstream in(answer.rfind("ok", 0) == 0 ? answer.substr(2) : "");
    std::string item;
    while (std::getline(in, item, ';')) {
        Box b;
        const size_t q1 = item.find('"'), q2 = item.rfind('"');
        if (q1 == std::string::npos || q2 == q1 ||
            std::sscanf(item.c_str(), "%d,%d,%d,%d", &b.l, &b.t, &b.r, &b.b) != 4)
            continue;
        out.push_back({b, item.substr(q1 + 1, q2 - q1 - 1)});
    }
    return out;
}

// Every memory digest of a `sim stats` answer (a combo's two members each).
std::string Mem(const std::string& stats) {
    std::string out;
    for (size_t at = stats.find("mem="); at != std::string::npos; at = stats.find("mem=", at + 1))
        out += stats.substr(at, 12) + " ";
    return out;
}

// A headless quill on one simulated device with ApplyNow on and the ForceNoisy given.
class Session {
public:
    // name: the scenario section (the name `sim stats` takes), body its lines ("\\n" between).
    Session(const std::string& name, const std::string& body, int forceNoisy) : name_(name) {
        e2e::QuillSandbox::Run("sed -i 's/^ApplyNow=.*/ApplyNow=1/; s/^ForceNoisy=.*/ForceNoisy=" +
                               std::to_string(forceNoisy) + "/' '" + box_.Dir("app") + "/Cfg.ini'");
        const std::string scenario = box_.Dir("scenario.ini");
        e2e::QuillSandbox::Run("printf '[" + name + "]\\n" + body + "' > '" + scenario + "'");
        box_.Start("", "QUILL_UI=headless QUILL_HID=sim GSETTINGS_BACKEND=keyfile QUILL_SIM='" + scenario + "'");
        ok_ = c_.Connect(box_.Socket(0), 20000) && c_.Command("wait Quill E2E 10000") == "ok";
    }
    ~Session() {
        if (!ok_) return;
        EXPECT_EQ(c_.Command("quit"), "ok");
        EXPECT_EQ(box_.WaitExit(0, 20000), 0) << box_.Output(0);
    }
    bool Ok() const { return ok_; }
    std::string Cmd(const std::string& line) { return c_.Command(line); }
    std::string Click(const std::string& at) { return Cmd("click Quill E2E " + at); }

    // Makes the device current and shows the page of that navigation type, once it is settled
    // (a combo's member may arrive once more and show its page again).
    bool Show(const std::string& device, int navi, const std::string& shown, bool combo) {
        const std::string key = " " + std::to_string(navi) + "@";
        std::string settings;
        for (int tries = 0; tries < 400; ++tries) {
            settings = Cmd("settings");
            if (settings.rfind("ok " + device + " ", 0) != 0) {
                Cmd("device " + device);  // as a click in the device strip: its first page
                settings = Cmd("settings");
            }
            const size_t at = settings.find(key);
            int x = 0, y = 0;
            if ((!combo || e2e::ComboMemberSettled(box_.Log(), device)) && at != std::string::npos &&
                std::sscanf(settings.c_str() + at + key.size(), "%d,%d", &x, &y) == 2) {
                if (settings.find("shown=" + shown + " ") != std::string::npos) return true;
                Click(std::to_string(x) + " " + std::to_string(y));
                e2e::WaitAppliesDone(c_);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << settings << "\n" << box_.Log();
        return false;
    }
    std::vector<Box> Layout() { return LayoutItems(Cmd("layout Quill E2E")); }
    // The text drawn inside the field (none: empty).
    std::string TextIn(const Box& field) {
        for (const auto& [b, text] : Texts(Cmd("texts Quill E2E")))
            if (field.Holds(b)) return text;
        return "";
    }
    std::string WaitText(const Box& field, const std::string& want) {
        std::string now;
        for (int i = 0; i < 250 && (now = TextIn(field)) != want; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return now;
    }
    bool ProgressShown() { return Cmd("wait MyProgressDlg.. 1") == "ok"; }
    // Until the worker serves a request (the window's apply under way).
    void WaitApplyRunning() {
        e2e::Until(c_, "applies", [](const std::string& a) { return a.find("running=1") != std::string::npos; });
    }
    long long Requested() { return e2e::ReadApplies(c_).requested; }
    bool AppliesDone(long long after) { return e2e::WaitAppliesDone(c_, after); }
    std::string Mem() { return ::Mem(Cmd("sim stats " + name_)); }
    std::string Log() { return box_.Log(); }

private:
    e2e::QuillSandbox box_;
    ui::AutomationClient c_;
    std::string name_;
    bool ok_ = false;
};

// The user's work after a click that applies with a window: a click into the field, End and three
// BackSpaces, "128", at once after the click (before the window is up or as it comes) or once it
// shows with its apply under way. The field then holds 128 and the device gets it; BackSpace reaches
// the same field; the device's memory after 128 typed again equals what the held typing left.
// Returns whether the typing went in while the window showed.
bool ClickThenType(Session& s, const std::string& focus, const std::string& clickAt, const Box& field, bool late) {
    SCOPED_TRACE(late ? "typed once the window shows" : "typed at once after the click");
    // A click that makes no change of its own opens no window while the keys are in a number
    // field (the number's apply takes it): the keys go elsewhere first, as a user's would.
    if (!focus.empty()) {
        EXPECT_EQ(s.Click(focus), "ok");
    }
    EXPECT_TRUE(s.AppliesDone(-1)) << "an earlier apply did not end";
    // The click's apply is requested once its messages are taken, after the click's answer.
    const long long afterClick = s.Requested() + 1;
    EXPECT_EQ(s.Click(clickAt), "ok");
    if (late) {
        EXPECT_EQ(s.Cmd("wait MyProgressDlg.. 10000"), "ok");
        s.WaitApplyRunning();
    }
    // Near the field's right end: the caret after its text (a count field takes no End key).
    EXPECT_EQ(s.Click(std::to_string(field.r - 3) + " " + std::to_string((field.t + field.b) / 2)), "ok");
    const bool whileShown = s.ProgressShown();
    for (const char* line : {"key 35", "key 8", "key 8", "key 8", "text 128"}) EXPECT_EQ(s.Cmd(line), "ok") << line;
    EXPECT_EQ(s.WaitText(field, "128"), "128") << "the field holds the number";
    EXPECT_TRUE(s.AppliesDone(afterClick)) << "the number's own apply";
    const std::string held = s.Mem();
    EXPECT_EQ(s.Cmd("key 8"), "ok");
    EXPECT_EQ(s.WaitText(field, "12"), "12") << "the next key reaches the same field";
    EXPECT_TRUE(s.AppliesDone(afterClick + 1));
    const std::string twelve = s.Mem();
    EXPECT_EQ(s.Cmd("text 8"), "ok");
    EXPECT_EQ(s.WaitText(field, "128"), "128");
    EXPECT_TRUE(s.AppliesDone(afterClick + 2));
    EXPECT_NE(twelve, held);
    EXPECT_EQ(s.Mem(), held) << "the device got 128 from the held typing\n" << s.Log();
    return whileShown;
}

// The first item of the layout that passes the test (empty when none).
Box Find(const std::vector<Box>& items, const std::function<bool(const Box&)>& is) {
    for (const Box& b : items)
        if (is(b)) return b;
    return {};
}
// A colour panel's R field (30 x 17, its first of three), and a page's first text field.
bool IsColourField(const Box& b) { return b.W() == 30 && b.H() == 17; }
bool IsEdit(const Box& b) { return b.kind == "edit"; }
std::string At(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

// What a row does: the clicks of each offset's change (each makes a change: a different effect,
// swatch, level or macro than the one before) and the field then typed into.
struct Change {
    const char* name;
    const char* device;
    int navi;
    const char* shown;
    std::vector<std::string> clicks;  // at once, then once the window shows
    std::function<bool(const Box&)> field;
    std::string focus = {};  // a click that takes the keys and changes nothing (none: the change's own)
};

// The page's effect list: the rows of the effects named (two with a colour).
std::vector<std::string> EffectRows(Session& s, std::vector<const char*> names = {"Static", "Breathing"}) {
    std::vector<std::string> rows;
    for (const char* name : names)
        for (const auto& [b, text] : Texts(s.Cmd("texts Quill E2E")))
            if (text == name) rows.push_back(At(b.l + 40, (b.t + b.b) / 2));
    return rows;
}

// The lighting page's swatches (20 x 20 cells), the DPI page's level cells (57 x 23).
constexpr int kSwatchX = 1070, kSwatchStep = 23, kSwatchY = 598;
constexpr int kCellX = 174, kCellStep = 73, kCellY = 632;
// The key page: A on the picture, the macro tab, the macro tree's rows (24 px).
const std::string kKeyA = At(394, 324), kMacroTab = At(757, 514);
std::string MacroRow(int n) { return At(563, 563 + 24 * n); }

// Two macros in the library, through the macro page's new button, its menu and the name box.
void TwoMacros(Session& s, const std::string& device, bool combo = false) {
    ASSERT_TRUE(s.Show(device, 2, "macro", combo));
    for (const char* name : {"one", "two"}) {
        ASSERT_EQ(s.Click(At(66 + 192 + 9, 70 + 46 + 9)), "ok");
        const std::string windows = s.Cmd("windows");
        const size_t menu = windows.find("\"\" ");
        ASSERT_NE(menu, std::string::npos) << windows;
        const size_t id = windows.rfind('#', menu);
        ASSERT_EQ(s.Cmd("click " + windows.substr(id, menu - id - 1) + " 80 13"), "ok");
        ASSERT_EQ(s.Cmd("wait QuillMsgTopWindow 5000"), "ok");
        ASSERT_EQ(s.Cmd(std::string("text ") + name), "ok");
        ASSERT_EQ(s.Cmd("key 13"), "ok");
    }
}

// Each change of the device at both offsets: the field and the device hold the typed number.
void EachChange(Session& s, const std::vector<Change>& changes, bool combo) {
    ASSERT_TRUE(s.Ok());
    int held = 0;
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(s.Show(c.device, c.navi, c.shown, combo));
        std::vector<std::string> clicks = c.clicks;
        if (clicks.empty()) clicks = EffectRows(s);
        if (c.clicks.size() == 2 && std::string(c.shown) == "lighting") {
            // The swatches are there with an effect of one colour.
            const std::vector<std::string> stat = EffectRows(s, {"Static"});
            ASSERT_EQ(stat.size(), 1u);
            ASSERT_EQ(s.Click(stat[0]), "ok");
        }
        if (std::string(c.shown) == "keys") {
            ASSERT_EQ(s.Click(kKeyA), "ok");
            ASSERT_EQ(s.Click(kMacroTab), "ok");
        }
        ASSERT_EQ(clicks.size(), 2u);
        // The field as the page shows it before the change (the changes keep it in place).
        ASSERT_EQ(s.Click(clicks[1]), "ok");
        ASSERT_TRUE(s.AppliesDone(-1));
        const Box field = Find(s.Layout(), c.field);
        ASSERT_FALSE(field.Empty()) << s.Cmd("layout Quill E2E");
        std::string focus = c.focus;
        if (focus.empty() && c.clicks.size() == 2 && std::string(c.shown) == "lighting")
            focus = EffectRows(s, {"Static"}).at(0);
        for (int late = 0; late < 2; ++late) held += ClickThenType(s, focus, clicks[late], field, late == 1);
    }
    EXPECT_GT(held, 0) << "no click went in while a window showed";
}

// The rows' devices: behind a receiver (ForceNoisy 1 gives them a window), on a combo receiver, on
// a cable with ForceNoisy 3.
constexpr const char* kElm =
    "Family=moss\\nVID=0x1209\\nPID=0x0006\\nCode=0x45,0x4C,0x4D,0x00,0x00,0x01\\nPower=90,0x00\\n";
constexpr const char* kAlder = "Family=tarn_kb\\nVID=0x1209\\nPID=0x0001\\n";
constexpr const char* kGaleReceiver =
    "Family=tarn_ms\\nPID=0x0009\\nReceiver=1\\nCode=0x47,0x41,0x4C,0x00,0x00,0x01\\nSensor=15\\nPower=80\\n";
constexpr const char* kGaleCable = "Family=tarn_ms\\nPID=0x0008\\nCode=0x47,0x41,0x4C,0x00,0x00,0x01\\nSensor=15\\n";
constexpr const char* kFir =
    "Family=combo\\nVID=0x1209\\nPID=0x0007\\nKbCode=0x46,0x49,0x52,0x00,0x00,0x01\\nMsCode=0x46,0x49,0x52,0x00,0x00,"
    "0x02\\nSensor=12\\n";

std::vector<Change> KeyboardChanges(const char* device) {
    return {{"an effect clicked", device, 4, "lighting", {}, IsColourField},
            {"a swatch clicked",
             device,
             4,
             "lighting",
             {At(kSwatchX, kSwatchY), At(kSwatchX + kSwatchStep, kSwatchY)},
             IsColourField},
            {"a macro chosen for a key", device, 1, "keys", {MacroRow(0), MacroRow(1)}, IsEdit}};
}
Change DpiChange(const char* device) {
    return {"another DPI level",
            device,
            1,
            "mouse/dpi",
            {At(kCellX + kCellStep, kCellY), At(kCellX + 2 * kCellStep, kCellY)},
            IsColourField,
            At(150, 209)};  // the profile list's selected row takes the keys
}

TEST(AppClickThenType, AKeyboardBehindItsReceiver) {
    Session s("Elm 104R", kElm, 1);
    ASSERT_NO_FATAL_FAILURE(TwoMacros(s, "Elm 104R"));
    EachChange(s, KeyboardChanges("Elm 104R"), false);
}

TEST(AppClickThenType, AKeyboardOnItsCableWithForceNoisy3) {
    Session s("Alder 104", kAlder, 3);
    ASSERT_NO_FATAL_FAILURE(TwoMacros(s, "Alder 104"));
    EachChange(s, KeyboardChanges("Alder 104"), false);
}

TEST(AppClickThenType, AMouseBehindItsReceiver) {
    Session s("Gale M25 receiver", kGaleReceiver, 1);
    EachChange(s, {DpiChange("Gale M25")}, false);
}

TEST(AppClickThenType, AMouseOnItsCableWithForceNoisy3) {
    Session s("Gale M25", kGaleCable, 3);
    EachChange(s, {DpiChange("Gale M25")}, false);
}

// The combo's keyboard has no colour effects: its mouse's levels and its keyboard's macros.
TEST(AppClickThenType, TheMouseAndTheKeyboardOfAComboReceiver) {
    Session s("Fir 104C + Fir M2C", kFir, 1);
    // Both members settled first: one that arrives once more shows its page (and closes a menu).
    ASSERT_TRUE(s.Show("Fir M2C", 1, "mouse/dpi", true));
    ASSERT_TRUE(s.Show("Fir 104C", 1, "keys", true));
    ASSERT_NO_FATAL_FAILURE(TwoMacros(s, "Fir 104C", true));
    EachChange(s, {DpiChange("Fir M2C"), KeyboardChanges("Fir 104C")[2]}, true);
}

}  // namespace
