// A language change at run time, as a user makes it on the preferences page, reaches every text
// that shows: for each sample device (one case each, so the cases run side by side), every page of
// the main window (the key page's function tabs too, the account page logged on), and logged off
// the main window, the log-on box and the registration box, after English -> German -> English in
// one run draw exactly the texts, at the same places, of a fresh start in that language, and their
// windows have the captions and tips of that start's (the `layout` answer), both
// compared in the same state, with the same stores (as the automation channel's `texts` reports
// what a full repaint draws).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/ui/automation.h"
#include "quill_process.h"

namespace {

constexpr const char* kCodes[] = {"en", "de"};
constexpr const char* kNames[] = {"English", "Deutsch"};

// The items of a `texts` answer: "<box>[ cut] \"<text>\"" each.
std::vector<std::string> Items(const std::string& answer) {
    std::vector<std::string> items;
    if (answer.rfind("ok", 0) != 0) return {answer};
    size_t at = 2;
    while (at < answer.size()) {
        if (answer.compare(at, 2, "; ") != 0) break;
        at += 2;
        const size_t quote = answer.find('"', at);
        if (quote == std::string::npos) break;
        size_t end = quote + 1;
        while (end < answer.size() && answer[end] != '"') end += answer[end] == '\\' ? 2 : 1;
        items.push_back(answer.substr(at, end + 1 - at));
        at = end + 1;
    }
    return items;
}

// The items of a `layout` answer (each window and cell with its caption and tip).
std::vector<std::string> LayoutItems(const std::string& answer) {
    std::vector<std::string> items;
    for (size_t at = 0;;) {
        const size_t end = answer.find("; ", at);
        items.push_back(answer.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) return items;
        at = end + 2;
    }
}

// The text of an item, unquoted.
std::string TextOf(const std::string& item) {
    std::string t;
    for (size_t i = item.find('"') + 1; i + 1 < item.size(); ++i) {
        if (item[i] == '\\') ++i;
        t += item[i];
    }
    return t;
}

// The centre "x y" of an item's box.
std::string CentreOf(const std::string& item) {
    int l = 0, t = 0, r = 0, b = 0;
    std::sscanf(item.c_str(), "%d,%d,%d,%d", &l, &t, &r, &b);
    return std::to_string((l + r) / 2) + " " + std::to_string((t + b) / 2);
}

// A text of the language's text.xml.
std::string UiText(const std::string& appDir, int lang, const std::string& key) {
    std::ifstream f(appDir + "/text/" + kCodes[lang] + "/text.xml");
    std::stringstream s;
    s << f.rdbuf();
    const std::string xml = s.str(), open = "<" + key + ">";
    const size_t at = xml.find(open);
    if (at == std::string::npos) return "";
    return xml.substr(at + open.size(), xml.find('<', at + open.size()) - at - open.size());
}

// The centre "x y" of the button with that caption in a `layout` answer, "" for none.
std::string Button(const std::string& layout, const std::string& caption) {
    size_t text = layout.find(" text=" + caption + ";");
    if (text == std::string::npos && layout.size() >= caption.size() + 6 &&
        layout.compare(layout.size() - caption.size() - 6, std::string::npos, " text=" + caption) == 0)
        text = layout.size() - caption.size() - 6;
    if (text == std::string::npos) return "";
    const size_t item = layout.rfind("; button ", text);
    if (item == std::string::npos) return "";
    int l = 0, t = 0, r = 0, b = 0;
    if (std::sscanf(layout.c_str() + item + 9, "%d,%d,%d,%d", &l, &t, &r, &b) != 4) return "";
    return std::to_string((l + r) / 2) + " " + std::to_string((t + b) / 2);
}

// The navigation buttons of the current settings window: page type -> centre "x y".
std::vector<std::pair<std::string, std::string>> Navi(const std::string& settings) {
    std::vector<std::pair<std::string, std::string>> out;
    const size_t at = settings.find(" navi=");
    if (at == std::string::npos) return out;
    std::istringstream in(settings.substr(at + 6));
    std::string b;
    while (in >> b && b.find('@') != std::string::npos && b.find('=') == std::string::npos) {
        if (b.back() == '*') b.pop_back();
        std::string xy = b.substr(b.find('@') + 1);
        xy[xy.find(',')] = ' ';
        out.emplace_back(b.substr(0, b.find('@')), xy);
    }
    return out;
}

// The id ("#<n>") of a visible top-level window of that title that the `windows` answer before
// did not list, "" for none.
std::string NewWindow(const std::string& windows, const std::string& before, const std::string& title) {
    std::istringstream in(windows.substr(windows.find(' ') + 1));
    std::string item, found;
    while (std::getline(in, item, ';')) {
        item.erase(0, item.find('#'));
        const std::string id = item.substr(0, item.find(' '));
        if (item.find("\"" + title + "\"") != std::string::npos && item.find(" visible") != std::string::npos &&
            before.find(id + " ") == std::string::npos)
            found = id;
    }
    return found;
}

using Views = std::map<std::string, std::vector<std::string>>;

struct Case {
    const char* section;               // of sim/scenarios/all-samples.ini
    std::vector<const char*> devices;  // its devices, as the device strip names them
    bool keyboard;                     // the first device has the key page's function tabs
};

class Session {
public:
    // seed: a folder of stores (*.dct) the data folder starts with, "" for none. spoil: a shell
    // command run in the program folder before the start that leaves the language's text file
    // unreadable; the box the start then shows is kept (StartBox) and closed, and the start is
    // expected in English. With unreadable false the spoilt file is well formed but lacks texts:
    // the start shows no box, and the texts looked for are English's.
    Session(const Case& k, int lang, const std::string& seed = "", const std::string& spoil = "",
            bool unreadable = true)
        : k_(k) {
        if (!spoil.empty()) e2e::QuillSandbox::Run("cd '" + box_.Dir("app") + "' && " + spoil);
        if (!seed.empty())
            e2e::QuillSandbox::Run("mkdir -p '" + box_.Dir("data/Quill") + "' && cp -r '" + seed + "'/. '" +
                                   box_.Dir("data/Quill") + "/'");
        // The account feature on and logged on as the saved record says, the language of lang.ini.
        e2e::QuillSandbox::Run("sed -i 's/^EnableYun=.*/EnableYun=1/' '" + box_.Dir("app") + "/Cfg.ini'");
        e2e::QuillSandbox::Run("mkdir -p '" + box_.Dir("data/Quill") + "' && printf '[OPT]\\nLangIndex=" +
                               std::to_string(lang) + "\\n' > '" + box_.Dir("data/Quill/lang.ini") + "'");
        std::string record(88, '\0');
        record[0] = 1;
        record.replace(4, 6, "tester");
        std::ofstream(box_.Dir("data/Quill/Register.dct"), std::ios::binary) << record;
        // The case's one section of the sample scenario.
        std::ifstream all(testing_support::SourceDir() + "/sim/scenarios/all-samples.ini");
        std::ofstream one(box_.Dir("one.ini"));
        std::string line;
        bool in = false;
        while (std::getline(all, line)) {
            if (!line.empty() && line[0] == '[') in = line == "[" + std::string(k.section) + "]";
            if (in) one << line << "\n";
        }
        one.close();
        box_.Start("",
                   "QUILL_UI=headless QUILL_SCREEN=1920x1080 QUILL_HID=sim QUILL_SIM='" + box_.Dir("one.ini") + "'");
        ok_ = c_.Connect(box_.Socket(0), 20000);
        EXPECT_TRUE(ok_) << box_.Output(0);
        if (!ok_) return;
        if (!spoil.empty()) lang = 0;
        if (!spoil.empty() && unreadable) {
            startBox_ = e2e::Until(c_, "box", [](const std::string& a) { return a.rfind("ok ", 0) == 0; });
            // Its OK, in English: the box is a window of the program's title with that button.
            const std::string windows = c_.Command("windows"), ok = UiText(box_.Dir("app"), 0, "tc_ok");
            std::string at;
            for (size_t i = windows.find('#'); i != std::string::npos && at.empty(); i = windows.find('#', i + 1)) {
                const std::string id = windows.substr(i, windows.find(' ', i) - i);
                if (windows.compare(i + id.size(), 13, " \"Quill E2E\" ") == 0)
                    if (const std::string b = Button(c_.Command("layout " + id), ok); !b.empty()) at = id + " " + b;
            }
            EXPECT_FALSE(at.empty()) << startBox_ << "\n" << windows;
            if (!at.empty()) {
                EXPECT_EQ(c_.Command("click " + at), "ok");
            }
        }
        EXPECT_EQ(c_.Command("wait Quill E2E 10000"), "ok");
        if (!spoil.empty() && !unreadable) {
            EXPECT_EQ(c_.Command("box"), "error: no box");
        }
        // A device behind a receiver comes a moment after the window.
        for (const char* dev : k.devices)
            EXPECT_EQ(e2e::Until(c_, std::string("device ") + dev,
                                 [](const std::string& a) { return a.rfind("ok", 0) == 0; }),
                      std::string("ok ") + dev);
        // A combo's mouse that the receiver's first sync tick finds unsynced arrives once more (and
        // becomes current): the start has settled once the tick has seen it, and that arrival came.
        if (k.devices.size() > 1) {
            const std::string mouse = std::string("name=") + k.devices[1];
            auto settled = [&] {
                const std::string log = box_.Log();
                const size_t tick = log.find("OnTimer: TIMER_SYNC");
                const size_t line = tick == std::string::npos ? tick : log.find("OnTimer: " + mouse + ",", tick);
                if (line == std::string::npos) return false;
                if (log.substr(line, log.find('\n', line) - line).find("m_bSyncOK=0") == std::string::npos) return true;
                for (size_t at = log.find("OnNewWirelessIN pNew=", line); at != std::string::npos;
                     at = log.find("OnNewWirelessIN pNew=", at + 1))
                    if (log.substr(at, log.find('\n', at) - at).find(mouse) != std::string::npos) return true;
                return false;
            };
            for (int i = 0; i < 1000 && !settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_TRUE(settled()) << box_.Log();
        }
        lang_ = lang;
    }
    ~Session() { Quit(); }
    void Quit() {
        if (!ok_) return;
        ok_ = false;
        EXPECT_EQ(c_.Command("quit"), "ok");
        EXPECT_EQ(box_.WaitExit(0, 20000), 0) << box_.Output(0);
    }
    // After Quit: what the exit left in the data folder (the devices' folders too) but the account
    // record and the language, copied to dir.
    void KeepStores(const std::string& dir) {
        e2e::QuillSandbox::Run("cp -r '" + box_.Dir("data/Quill") + "'/. '" + dir + "/' && rm -f '" + dir +
                               "/Register.dct' '" + dir + "/lang.ini'");
    }
    bool Ok() const { return ok_; }

    // Every page of every device, logged on.
    Views Pages() {
        Views v;
        for (const char* dev : k_.devices) {
            EXPECT_EQ(c_.Command(std::string("device ") + dev), std::string("ok ") + dev);
            for (const auto& [type, at] : Navi(c_.Command("settings"))) {
                const std::string view = std::string(dev) + " page " + type;
                EXPECT_EQ(c_.Command("click Quill E2E " + at), "ok");
                Take(v, view, "Quill E2E");
                if (type != "1" || !k_.keyboard || dev != k_.devices[0]) continue;
                // The key page's function tabs, the keyboard tab last.
                for (const char* key : {"tc_msg30", "tc_msg31", "tc_mac_def", "tc_msg28", "tc_msg32", "tc_msg29"}) {
                    const std::string tab = Button(c_.Command("layout Quill E2E"), UiText(box_.Dir("app"), lang_, key));
                    EXPECT_FALSE(tab.empty()) << key;
                    if (tab.empty()) continue;
                    EXPECT_EQ(c_.Command("click Quill E2E " + tab), "ok");
                    Take(v, view + " tab " + key, "Quill E2E");
                }
            }
        }
        return v;
    }

    // The user button's log-off from the account page (shows the first device's first page).
    void LogOff() {
        EXPECT_EQ(c_.Command(std::string("device ") + k_.devices[0]), std::string("ok ") + k_.devices[0]);
        for (const auto& [type, at] : Navi(c_.Command("settings")))
            if (type == "9") {
                EXPECT_EQ(c_.Command("click Quill E2E " + at), "ok");
            }
        const std::string off = Button(c_.Command("layout Quill E2E"), UiText(box_.Dir("app"), lang_, "tc_yun14"));
        ASSERT_FALSE(off.empty()) << c_.Command("layout Quill E2E");
        EXPECT_EQ(c_.Command("click Quill E2E " + off), "ok");
    }

    // Logged off: the main window on the first device's first page, the log-on box from the user
    // button and the registration box from its link.
    Views LoggedOff() {
        Views v;
        EXPECT_EQ(c_.Command(std::string("device ") + k_.devices[0]), std::string("ok ") + k_.devices[0]);
        const auto navi = Navi(c_.Command("settings"));
        EXPECT_FALSE(navi.empty());
        if (navi.empty()) return v;
        EXPECT_EQ(c_.Command("click Quill E2E " + navi[0].second), "ok");
        Take(v, "logged off", "Quill E2E");
        const std::string user = Button(c_.Command("layout Quill E2E"), UiText(box_.Dir("app"), lang_, "tc_yun12"));
        EXPECT_FALSE(user.empty()) << "the user button reads " << UiText(box_.Dir("app"), lang_, "tc_yun12") << ": "
                                   << c_.Command("layout Quill E2E");
        if (user.empty()) return v;
        EXPECT_EQ(c_.Command("click Quill E2E " + user), "ok");
        EXPECT_EQ(c_.Command("wait QuillMsgTopWindow 5000"), "ok");
        Take(v, "log-on box", "QuillMsgTopWindow");
        const std::string logon = c_.Command("layout QuillMsgTopWindow");
        const std::string link = Button(logon, UiText(box_.Dir("app"), lang_, "tc_yun31"));
        EXPECT_FALSE(link.empty()) << logon;
        const std::string before = c_.Command("windows");
        EXPECT_EQ(c_.Command("click QuillMsgTopWindow " + link), "ok");
        std::string reg;
        e2e::Until(c_, "windows", [&](const std::string& w) {
            reg = NewWindow(w, before, "QuillMsgTopWindow");
            return !reg.empty();
        });
        EXPECT_FALSE(reg.empty());
        if (!reg.empty()) {
            Take(v, "registration box", reg);
            // The close marks, made first in each box.
            EXPECT_EQ(c_.Command("click " + reg + " " + CloseMark(c_.Command("layout " + reg))), "ok");
        }
        EXPECT_EQ(c_.Command("click QuillMsgTopWindow " + CloseMark(logon)), "ok");
        return v;
    }

    // Settings -> language, as a user picks it on the first device's preferences page.
    void Switch(int to) {
        EXPECT_EQ(c_.Command(std::string("device ") + k_.devices[0]), std::string("ok ") + k_.devices[0]);
        for (const auto& [type, at] : Navi(c_.Command("settings")))
            if (type == "3") {
                EXPECT_EQ(c_.Command("click Quill E2E " + at), "ok");
            }
        const std::string combo = Button(c_.Command("layout Quill E2E"), kNames[lang_]);
        ASSERT_FALSE(combo.empty()) << c_.Command("layout Quill E2E");
        const std::string before = c_.Command("windows");
        EXPECT_EQ(c_.Command("click Quill E2E " + combo), "ok");
        const std::string menu = NewWindow(c_.Command("windows"), before, "");
        ASSERT_FALSE(menu.empty()) << c_.Command("windows");
        std::string item;
        for (const std::string& i : Items(c_.Command("texts " + menu)))
            if (TextOf(i) == kNames[to]) item = i;
        ASSERT_FALSE(item.empty()) << c_.Command("texts " + menu);
        EXPECT_EQ(c_.Command("click " + menu + " " + CentreOf(item)), "ok");
        lang_ = to;
        EXPECT_FALSE(Button(c_.Command("layout Quill E2E"), kNames[to]).empty()) << "the language did not change";
    }

    // The `box` answer of the box the start showed (a start with spoil).
    const std::string& StartBox() const { return startBox_; }
    ui::AutomationClient& Client() { return c_; }
    std::string Dir(const std::string& name) const { return box_.Dir(name); }
    std::string Text(const std::string& key) const { return UiText(box_.Dir("app"), lang_, key); }

private:
    // What the window draws, and its layout with the captions and tips.
    void Take(Views& v, const std::string& view, const std::string& window) {
        v[view] = Items(c_.Command("texts " + window));
        v[view + ", layout"] = LayoutItems(c_.Command("layout " + window));
    }
    static std::string CloseMark(const std::string& layout) {
        int l = 0, t = 0, r = 0, b = 0;
        const size_t at = layout.find("; ");
        if (at == std::string::npos) return "0 0";
        std::sscanf(layout.c_str() + at + 2, "%*s %d,%d,%d,%d", &l, &t, &r, &b);
        return std::to_string((l + r) / 2) + " " + std::to_string((t + b) / 2);
    }
    const Case& k_;
    e2e::QuillSandbox box_;
    ui::AutomationClient c_;
    bool ok_ = false;
    int lang_ = 0;
    std::string startBox_;
};

// Each view of the round trip against the fresh start's: the same texts at the same places.
void Compare(const Views& fresh, const Views& after, const std::string& where) {
    EXPECT_EQ(fresh.size(), after.size()) << where;
    for (const auto& [view, items] : fresh) {
        auto it = after.find(view);
        if (it == after.end()) {
            ADD_FAILURE() << where << ": no " << view << " after the change";
            continue;
        }
        if (it->second == items) continue;
        std::string only;
        for (const std::string& i : items)
            if (std::find(it->second.begin(), it->second.end(), i) == it->second.end()) only += "\n  fresh: " + i;
        for (const std::string& i : it->second)
            if (std::find(items.begin(), items.end(), i) == items.end()) only += "\n  after: " + i;
        ADD_FAILURE() << where << ", " << view << ": the texts differ from a fresh start" << only;
    }
}

void PrintTo(const Case& k, std::ostream* os) { *os << k.section; }

// The tip of the `layout` item (a button) whose rectangle holds the centre "x y"; "" for none.
std::string TipAt(const std::string& layout, const std::string& centre) {
    int x = 0, y = 0;
    std::sscanf(centre.c_str(), "%d %d", &x, &y);
    for (const std::string& item : LayoutItems(layout)) {
        int l = 0, t = 0, r = 0, b = 0;
        if (item.rfind("button ", 0) != 0 || std::sscanf(item.c_str() + 7, "%d,%d,%d,%d", &l, &t, &r, &b) != 4)
            continue;
        if (x < l || x >= r || y < t || y >= b) continue;
        const size_t at = item.find(" tip=\"");
        if (at == std::string::npos) return "";
        std::string tip;
        for (size_t i = at + 6; i < item.size() && item[i] != '"'; ++i) {
            if (item[i] == '\\') ++i;
            tip += item[i];
        }
        return tip;
    }
    return "";
}

// A text of text.xml as the program shows it: its line-end reference a line end.
std::string Shown(std::string text) {
    for (size_t at; (at = text.find("&#10;")) != std::string::npos;) text.replace(at, 5, "\n");
    return text;
}

// The `box` answer for a text: line ends as \n.
std::string BoxAnswer(const std::string& text) {
    std::string a = "ok ";
    for (char ch : text) a += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    return a;
}

class AppLanguageSmallTexts : public ::testing::TestWithParam<int> {};

// In each language: every navigation button of a keyboard's and of a mouse's window has a tip
// that names its page (the icons mean other pages in the two windows); the file questions' titles,
// the question before a file is replaced and the picture failure box are in the language, the
// last two the program's plain box with its buttons in the language.
TEST_P(AppLanguageSmallTexts, NavigationTipsFileQuestionsAndPlainBoxesAreInTheLanguage) {
    const int lang = GetParam();
    SCOPED_TRACE(kCodes[lang]);
    const struct {
        Case k;
        std::map<std::string, std::string> tips;  // page type -> the key of its tip
    } windows[] = {{Case{"Birch 104S", {"Birch 104S"}, true},
                    {{"3", "tc_navi_tip1"},
                     {"1", "tc_navi_tip2"},
                     {"4", "tc_navi_tip3"},
                     {"13", "tc_navi_tip4"},
                     {"5", "tc_navi_tip5"},
                     {"2", "tc_navi_tip6"},
                     {"12", "tc_navi_tip7"},
                     {"8", "tc_navi_tip_share"},
                     {"9", "tc_navi_tip_account"}}},
                   {Case{"Gale M25", {"Gale M25"}, false},
                    {{"3", "tc_navi_tip1"},
                     {"1", "tc_navi_tip_mouse"},
                     {"4", "tc_navi_tip3"},
                     {"11", "tc_navi_tip_system"},
                     {"2", "tc_navi_tip6"},
                     {"8", "tc_navi_tip_share"},
                     {"9", "tc_navi_tip_account"}}}};
    for (const auto& w : windows) {
        SCOPED_TRACE(w.k.section);
        Session run(w.k, lang);
        ASSERT_TRUE(run.Ok());
        ui::AutomationClient& c = run.Client();
        const std::string layout = c.Command("layout Quill E2E");
        std::set<std::string> seen;
        for (const auto& [type, at] : Navi(c.Command("settings"))) {
            const auto key = w.tips.find(type);
            ASSERT_NE(key, w.tips.end()) << "page " << type;
            const std::string want = run.Text(key->second);
            EXPECT_FALSE(want.empty()) << key->second;
            EXPECT_EQ(TipAt(layout, at), want) << "the button of page " << type;
            seen.insert(type);
        }
        EXPECT_EQ(seen.size(), w.tips.size()) << c.Command("settings");
        if (!w.k.keyboard) continue;

        // The key page's profile files: export (a save), import (an open), each cancelled.
        auto at = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };
        const std::string exportAt = at(66 + 218 - 8 - 18 - 4 * 26 + 9, 70 + 99 + 9);
        const std::string importAt = at(66 + 218 - 8 - 18 - 3 * 26 + 9, 70 + 99 + 9);
        // Its title, its buttons and its file types in the language.
        auto asked = [&](const char* kind, const char* title, const char* accept, const std::string& filter) {
            return std::string("ok ") + kind + " \"" + run.Text(title) + "\" accept=\"" + run.Text(accept) +
                   "\" cancel=\"" + run.Text("tc_cancel") + "\" filters=\"" + filter + "\"";
        };
        for (const auto& [button, want] :
             {std::pair{exportAt, asked("save", "tc_file_save_as", "tc_file_save_button", "kvx(*.kvx)")},
              std::pair{importAt, asked("open", "tc_file_open", "tc_file_open_button", "kvx(*.kvx)")}}) {
            ASSERT_EQ(c.Command("filedialog cancel"), "ok");
            ASSERT_EQ(c.Command("click Quill E2E " + button), "ok");
            EXPECT_EQ(c.Command("filedialog last"), want);
        }
        // A save onto a file that is there asks first, in the plain box; No keeps the file.
        const std::string there = run.Dir("there.kvx");
        std::ofstream(there) << "x";
        std::string before = c.Command("windows");
        ASSERT_EQ(c.Command("filedialog " + there), "ok");
        ASSERT_EQ(c.Command("click Quill E2E " + exportAt), "ok");
        std::string replace = Shown(run.Text("tc_file_replace"));
        replace.replace(replace.find("%s"), 2, "there.kvx");
        EXPECT_EQ(e2e::Until(c, "box", [](const std::string& a) { return a.rfind("ok ", 0) == 0; }),
                  BoxAnswer(replace));
        const std::string question = NewWindow(c.Command("windows"), before, run.Text("tc_file_replace_title"));
        ASSERT_FALSE(question.empty()) << c.Command("windows");
        const std::string buttons = c.Command("layout " + question);
        EXPECT_FALSE(Button(buttons, run.Text("tc_yes")).empty()) << buttons;
        const std::string no = Button(buttons, run.Text("tc_no"));
        ASSERT_FALSE(no.empty()) << buttons;
        ASSERT_EQ(c.Command("click " + question + " " + no), "ok");
        EXPECT_EQ(e2e::Until(c, "box", [](const std::string& a) { return a.rfind("error", 0) == 0; }), "error: no box");
        std::ifstream kept(there);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "x");

        // The screen page's import of a file that is no picture: the picture failure box.
        for (const auto& [type, xy] : Navi(c.Command("settings")))
            if (type == "12") {
                ASSERT_EQ(c.Command("click Quill E2E " + xy), "ok");
            }
        const std::string bogus = run.Dir("bogus.png");
        std::ofstream(bogus) << "no picture";
        before = c.Command("windows");
        ASSERT_EQ(c.Command("filedialog " + bogus), "ok");
        ASSERT_EQ(c.Command("click Quill E2E " + at(66 + 818 + 60, 70 + 80 + 13)), "ok");
        EXPECT_EQ(e2e::Until(c, "box", [](const std::string& a) { return a.rfind("ok ", 0) == 0; }),
                  BoxAnswer(run.Text("tc_screen_pic_failed")));
        EXPECT_EQ(c.Command("filedialog last"),
                  asked("open", "tc_file_open", "tc_file_open_button", run.Text("tc_file_images")));
        const std::string failed = NewWindow(c.Command("windows"), before, "Quill E2E");
        ASSERT_FALSE(failed.empty()) << c.Command("windows");
        const std::string ok = Button(c.Command("layout " + failed), run.Text("tc_ok"));
        ASSERT_FALSE(ok.empty()) << c.Command("layout " + failed);
        ASSERT_EQ(c.Command("click " + failed + " " + ok), "ok");
        EXPECT_EQ(e2e::Until(c, "box", [](const std::string& a) { return a.rfind("error", 0) == 0; }), "error: no box");
        // The picker stays open over the page; its Cancel.
        ASSERT_EQ(c.Command("wait QuillMsgTopWindow 5000"), "ok");
        ASSERT_EQ(c.Command("click QuillMsgTopWindow 365 627"), "ok");
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, AppLanguageSmallTexts, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(kCodes[info.param]); });

// A start whose language's text file cannot be read, one case per way it is broken: the box says so
// in English, and the start is an English one: every page draws exactly the texts of an English
// start, the preferences page's chooser naming English.
class AppLanguageBrokenFile : public ::testing::TestWithParam<int> {};

TEST_P(AppLanguageBrokenFile, AStartWhoseLanguageCannotBeReadIsAnEnglishStart) {
    const char* const spoils[] = {
        "rm text/de/text.xml && ln -s text.xml text/de/text.xml",  // a link to itself: unreadable
        "printf 'Texte, aber kein XML' > text/de/text.xml",
        ": > text/de/text.xml",
        "rm text/de/text.xml && mkdir text/de/text.xml",
    };
    const Case k{"Alder 104", {"Alder 104"}, true};
    Views english;
    {
        Session run(k, 0);
        ASSERT_TRUE(run.Ok());
        english = run.Pages();
    }
    Session run(k, 1, "", spoils[GetParam()]);
    ASSERT_TRUE(run.Ok());
    std::string box = Shown(run.Text("tc_lang_failed"));
    ASSERT_NE(box.find("%s"), std::string::npos) << box;
    box.replace(box.find("%s"), 2, run.Dir("app") + "/text/de/text.xml");
    EXPECT_EQ(run.StartBox(), BoxAnswer(box));
    const Views pages = run.Pages();
    Compare(english, pages, "a start with a broken German file");
    bool chooser = false;
    for (const auto& [view, items] : pages)
        if (view.find(", layout") != std::string::npos)
            for (const std::string& item : items) chooser = chooser || item.find(" text=English") != std::string::npos;
    EXPECT_TRUE(chooser) << "no chooser names English";
}

std::string BrokenName(const ::testing::TestParamInfo<int>& info) {
    const char* const names[] = {"unreadable", "not_xml", "empty", "folder"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Broken, AppLanguageBrokenFile, ::testing::Range(0, 4), BrokenName);

// A start whose language's file is well formed but holds no texts at all (a hand-made translation
// begun): no box, and every page draws exactly the texts of an English start (the keyboard's own
// effect names, which its led.xml gives, made English too), the language chosen still German (the
// preferences page's chooser names it); logged off, the header's user button and the log-on box
// carry their English words.
TEST(AppLanguageLackingTexts, AStartWhoseLanguageFileHoldsNoTextsDrawsEnglishForEach) {
    const Case k{"Alder 104", {"Alder 104"}, true};
    Views english, englishOff;
    {
        Session run(k, 0);
        ASSERT_TRUE(run.Ok());
        english = run.Pages();
        run.LogOff();
        englishOff = run.LoggedOff();
    }
    Session run(k, 1, "",
                "rm -f text/de/text.xml && printf '<t><config></config></t>' > text/de/text.xml && "
                "for f in Dev/kb/*/Text/de/led.xml; do rm -f \"$f\" && cp \"${f%/de/led.xml}/en/led.xml\" \"$f\"; done",
                false);
    ASSERT_TRUE(run.Ok());
    // Without the language chooser's items (its caption, the language's name).
    auto withoutChooser = [](Views v, const std::string& name, int* seen) {
        for (auto& [view, items] : v)
            items.erase(std::remove_if(items.begin(), items.end(),
                                       [&](const std::string& i) {
                                           const bool chooser = i.find("\"" + name + "\"") != std::string::npos ||
                                                                i.find(" text=" + name) != std::string::npos;
                                           *seen += chooser;
                                           return chooser;
                                       }),
                        items.end());
        return v;
    };
    int seen = 0, seenEnglish = 0;
    Compare(withoutChooser(english, "English", &seenEnglish), withoutChooser(run.Pages(), "Deutsch", &seen),
            "a start with a German file without texts");
    EXPECT_GT(seen, 0) << "no chooser names German";
    EXPECT_EQ(seen, seenEnglish);
    run.LogOff();
    Compare(withoutChooser(englishOff, "English", &seenEnglish), withoutChooser(run.LoggedOff(), "Deutsch", &seen),
            "logged off, a German file without texts");
}

class AppLanguage : public ::testing::TestWithParam<Case> {};

TEST_P(AppLanguage, AfterEnglishGermanEnglishEveryTextIsAFreshStartsInThatLanguage) {
    const Case& k = GetParam();
    // The profiles a first start makes are named in its language and kept as the user's data: each
    // run starts with those of one first start in English.
    testing_support::TempDir stores;
    {
        Session first(k, 0);
        ASSERT_TRUE(first.Ok());
        first.Quit();
        first.KeepStores(stores.path());
    }
    Views on[2], off[2];
    for (int lang : {0, 1}) {
        SCOPED_TRACE(std::string("fresh start in ") + kCodes[lang]);
        Session run(k, lang, stores.path());
        ASSERT_TRUE(run.Ok());
        on[lang] = run.Pages();
        run.LogOff();
        off[lang] = run.LoggedOff();
    }
    SCOPED_TRACE("English, German, English in one run");
    Session run(k, 0, stores.path());
    ASSERT_TRUE(run.Ok());
    run.Switch(1);
    Compare(on[1], run.Pages(), "German after English");
    run.Switch(0);
    Compare(on[0], run.Pages(), "English after German");
    run.LogOff();
    run.Switch(1);
    Compare(off[1], run.LoggedOff(), "logged off, German after English");
    run.Switch(0);
    Compare(off[0], run.LoggedOff(), "logged off, English after German");
}

INSTANTIATE_TEST_SUITE_P(Devices, AppLanguage,
                         ::testing::Values(Case{"Alder 104", {"Alder 104"}, true},
                                           Case{"Birch 104S", {"Birch 104S"}, true},
                                           Case{"Cedar 104F", {"Cedar 104F"}, true},
                                           Case{"Dune 104W", {"Dune 104W"}, true}, Case{"Elm 104R", {"Elm 104R"}, true},
                                           Case{"Gale M25", {"Gale M25"}, false},
                                           Case{"Fir 104C + Fir M2C", {"Fir 104C", "Fir M2C"}, true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string n = info.param.devices[0];
                             for (char& ch : n)
                                 if (!std::isalnum((unsigned char)ch)) ch = '_';
                             return n;
                         });

}  // namespace
