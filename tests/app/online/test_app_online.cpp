// The online features of the running program (headless, a simulated Alder 104) against the
// stand-in server of sim/web, driven through the automation channel as a user would: the account
// (register, log on, automatic log-on at the next start, stored profiles, feedback, password,
// log-off), the shared macros, the key page's upload, a server that never answers, and the
// driver and firmware update with a fake desktop opener.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "../quill_process.h"
#include "core/macro.h"
#include "platform/base/files.h"
#include "platform/base/types.h"
#include "platform/ui/automation.h"
#include "platform/ui/bitmap.h"
#include "stand_in.h"

namespace {

using Clock = std::chrono::steady_clock;

// The value of " key=" in a `settings` answer, up to the next blank.
std::string Field(const std::string& answer, const std::string& key) {
    const size_t at = answer.find(" " + key + "=");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 2;
    return answer.substr(from, answer.find(' ', from) - from);
}

// The visible pop-ups titled "QuillMsgTopWindow" (boxes and dialogs), each as its id ("#n") and
// its size ("450x230").
std::vector<std::pair<std::string, std::string>> Boxes(ui::AutomationClient& c) {
    std::vector<std::pair<std::string, std::string>> found;
    std::istringstream items(c.Command("windows"));
    std::string item;
    while (std::getline(items, item, ';')) {
        const size_t title = item.find("\"QuillMsgTopWindow\" ");
        int l = 0, t = 0, r = 0, b = 0;
        if (title == std::string::npos || item.find(" visible") == std::string::npos ||
            std::sscanf(item.c_str() + title + 20, "%d,%d,%d,%d", &l, &t, &r, &b) != 4)
            continue;
        const size_t hash = item.find('#');
        found.emplace_back(item.substr(hash, item.find(' ', hash) - hash),
                           std::to_string(r - l) + "x" + std::to_string(b - t));
    }
    return found;
}

// The pop-ups by their sizes.
constexpr const char* kLogOnDlg = "450x230";
constexpr const char* kRegisterDlg = "550x370";
constexpr const char* kShareInfoDlg = "600x260";
constexpr const char* kMsgBox = "526x200";

bool HasBox(ui::AutomationClient& c, const std::string& size) {
    for (auto& b : Boxes(c))
        if (b.second == size) return true;
    return false;
}

bool Until(const std::function<bool()>& done, int timeoutMs = 20000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string At(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

// Whether the main window shows a button at "x y": the `layout` answer lists the visible windows
// as "button l,t,r,b ...".
bool ButtonShownAt(ui::AutomationClient& c, const std::string& at) {
    int x = 0, y = 0;
    std::sscanf(at.c_str(), "%d %d", &x, &y);
    const std::string answer = c.Command("layout Quill E2E");
    for (size_t i = answer.find("; button "); i != std::string::npos; i = answer.find("; button ", i + 1)) {
        int l = 0, t = 0, r = 0, b = 0;
        if (std::sscanf(answer.c_str() + i + 9, "%d,%d,%d,%d", &l, &t, &r, &b) == 4 && x >= l && x < r && y >= t &&
            y < b)
            return true;
    }
    return false;
}

// Where things are, in client coordinates: the main window's user button and navigation buttons
// (by page type), the pop-ups' controls, the account page's (its page at 66,70) and the share
// page's.
const std::string kUserButton = At(1080, 54);
const std::map<int, std::string> kNavi = {
    {3, At(32, 135)}, {1, At(32, 193)}, {2, At(32, 367)}, {8, At(32, 425)}, {9, At(32, 675)}};
const std::string kBoxOk = At(198, 169), kBoxOnlyOk = At(263, 169);  // confirmation / message box
namespace logon {
const std::string kUser = At(240, 71), kPsd = At(240, 113), kAuto = At(268, 166), kLogOn = At(190, 166),
                  kRegister = At(230, 205), kClose = At(424, 19);
}
namespace reg {
const std::string kUser = At(285, 71), kPsd = At(285, 118), kConfirm = At(285, 165), kEmail = At(285, 212),
                  kRegister = At(220, 322);
}
namespace home {
const std::string kRow1 = At(138, 249), kDownload = At(184, 623), kLogOff = At(464, 623), kFeedback = At(934, 235),
                  kContact = At(974, 341), kSend = At(869, 383), kOld = At(1019, 518), kNew = At(1019, 563),
                  kConfirm = At(1019, 598), kChange = At(969, 640);
}
const std::string kShareRow0 = At(1073, 209);
// The preferences page scrolled to its update section, and the download bar under its buttons.
const std::string kUpdatesItem = At(110, 326), kFirmwareButton = At(373, 174), kDriverButton = At(533, 174),
                  kAutoCheck = At(493, 227);
constexpr RECT kDownloadBar{473, 289, 913, 301};

// The stand-in's state for these tests: ann and bob (password "secret1"), ann's stored profiles
// (one of them named as the keyboard's own profile), two shared macros.
constexpr const char* kState = R"({
  "users": {
    "ann": {"psd": "e52d98c459819a11775936d8dfbb7929", "email": "ann@example.test", "sexy": "woman"},
    "bob": {"psd": "e52d98c459819a11775936d8dfbb7929", "email": "bob@example.test", "sexy": "man"}
  },
  "profiles": {"ann": [{"name": "Profile1", "device": "Alder 104"}, {"name": "Work", "device": "Birch 104S"}]},
  "macros": [
    {"uuid": "6F1C2A3B-0001-4000-8000-00000000AA01", "name": "Combo A", "text": "three hits", "software": "Arena",
     "username": "bob", "events": 3},
    {"uuid": "6F1C2A3B-0002-4000-8000-00000000AA02", "name": "Combo B", "text": "two hits", "software": "Arena",
     "username": "ann", "events": 2}
  ],
  "feedback": []
})";

// MD5 of "secret2", as the server keeps passwords.
constexpr const char* kSecret2 = "e54cfb3714f76cedd4b27889e1f6a174";

class OnlineE2E : public ::testing::Test {
protected:
    void SetUp() override {
        e2e::QuillSandbox::Run("mkdir -p '" + box_.Dir("bin") + "' '" + box_.Dir("update/quill") + "'");
        Write(box_.Dir("state.json"), kState);
        // The desktop's opener: it records its folder and arguments, one a line.
        Write(box_.Dir("bin/gio"), "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > '" + box_.Dir("opened") + "'\n");
        ::chmod(box_.Dir("bin/gio").c_str(), 0755);
        Write(box_.Dir("alder.ini"), "[Alder 104]\nFamily=tarn_kb\nVID=0x1209\nPID=0x0001\n");
    }

    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    // Starts the stand-in (once per test) and points Cfg.ini at it (or at address when given).
    void Serve(std::vector<std::string> extra = {}, const std::string& address = "") {
        server_ = std::make_unique<e2e::StandIn>(box_.Dir("state.json"), box_.Dir("update"), box_.Dir("capture"),
                                                 std::move(extra));
        ASSERT_TRUE(server_->ok());
        Configure("ServerAddr", address.empty() ? server_->Address() : address);
        Configure("EnableYun", "1");
    }
    void Configure(const std::string& key, const std::string& value) {
        e2e::QuillSandbox::Run("sed -i 's/^" + key + "=.*/" + key + "=" + value + "/' '" + box_.Dir("app") +
                               "/Cfg.ini'");
    }

    // Starts quill number n and waits for the keyboard's settings window. timeoutMs lowers the
    // program's network waits: by default to what a loaded machine needs (a server held up for a
    // moment must not fail an exchange it answers); a case that waits for a time-out names a short one.
    void Start(ui::AutomationClient& c, int n, int timeoutMs = 20000) {
        box_.Start("",
                   "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + box_.Dir("alder.ini") + "' QUILL_NET_TIMEOUT_MS=" +
                       std::to_string(timeoutMs) + " PATH='" + box_.Dir("bin") + "':\"$PATH\"",
                   n);
        ASSERT_TRUE(c.Connect(box_.Socket(n), 20000)) << box_.Output(n);
        ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
        ASSERT_TRUE(Until([&] { return c.Command("settings").rfind("ok Alder 104 page=1", 0) == 0; }))
            << c.Command("settings");
    }

    // Clicks at "x y" in the pop-up of that size once it is shown; `clicked` is its id.
    void ClickBox(ui::AutomationClient& c, const std::string& size, const std::string& at,
                  std::string* clicked = nullptr) {
        std::string id;
        ASSERT_TRUE(Until([&] {
            for (auto& b : Boxes(c))
                if (b.second == size) id = b.first;
            return !id.empty();
        })) << size
            << "\n"
            << box_.Log();
        ASSERT_EQ(c.Command("click " + id + " " + at), "ok");
        if (clicked) *clicked = id;
    }
    // Clicks there and waits until that pop-up is gone (a button that ends it).
    void AnswerBox(ui::AutomationClient& c, const std::string& size, const std::string& at) {
        std::string id;
        ClickBox(c, size, at, &id);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(Until([&] {
            for (auto& b : Boxes(c))
                if (b.first == id) return false;
            return true;
        })) << id;
    }
    void TypeInBox(ui::AutomationClient& c, const std::string& size, const std::string& at, const std::string& text) {
        ClickBox(c, size, at);
        ASSERT_EQ(c.Command("text " + text), "ok");
    }
    void Click(ui::AutomationClient& c, const std::string& at) { ASSERT_EQ(c.Command("click Quill E2E " + at), "ok"); }
    void Type(ui::AutomationClient& c, const std::string& at, const std::string& text) {
        Click(c, at);
        ASSERT_EQ(c.Command("text " + text), "ok");
    }
    // Waits for the settings window to show that main page.
    void WaitPage(ui::AutomationClient& c, int page) {
        std::string a;
        ASSERT_TRUE(Until([&] { return Field(a = c.Command("settings"), "page") == std::to_string(page); })) << a;
    }
    // The main window's picture; empty when it could not be taken.
    ui::Bitmap Shot(ui::AutomationClient& c) {
        const std::string file = box_.Dir("shot.png");
        if (c.Command("snapshot Quill E2E " + file).rfind("ok ", 0) != 0) return ui::Bitmap();
        return ui::LoadBitmapFile(file);
    }
    // The pixels of r row by row, as bytes to compare: copied a row at a time, as a picture of the
    // whole page is taken every few hundred milliseconds while the page scrolls.
    static std::string Pixels(const ui::Bitmap& b, const RECT& r) {
        std::string out;
        const int left = std::max(0, (int)r.left), right = std::min((int)r.right, b.Width());
        for (int y = std::max(0, (int)r.top); right > left && y < r.bottom && y < b.Height(); ++y)
            out.append(reinterpret_cast<const char*>(b.Row(y) + left), (size_t)(right - left) * sizeof(*b.Row(y)));
        return out;
    }
    // Shows the preferences page at its update section once its scrolling has ended.
    void OpenUpdates(ui::AutomationClient& c) {
        Click(c, kNavi.at(3));
        WaitPage(c, 3);
        auto scroll = [&c](std::string* answer) {
            *answer = c.Command("settings");
            const size_t at = answer->find(" prefs=");
            return at == std::string::npos ? std::string() : answer->substr(at + 7, answer->find(' ', at + 7) - at - 7);
        };
        std::string answer;
        const std::string top = scroll(&answer);
        ASSERT_FALSE(top.empty()) << answer;
        Click(c, kUpdatesItem);
        std::string now;
        ASSERT_TRUE(Until([&] { return (now = scroll(&answer)) != top && now.back() != '*'; }))
            << answer << "\nwindows: " << c.Command("windows") << "\n"
            << box_.Log();
    }
    // The log-on of ann from the user button: the milliseconds its click took.
    long long TimedLogOn(ui::AutomationClient& c) {
        Click(c, kUserButton);
        TypeInBox(c, kLogOnDlg, logon::kUser, "ann");
        TypeInBox(c, kLogOnDlg, logon::kPsd, "secret1");
        const auto t0 = Clock::now();
        ClickBox(c, kLogOnDlg, logon::kLogOn);
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    }
    bool WaitLogged(const std::string& text, size_t times = 1, int timeoutMs = 20000) {
        return Until([&] { return Count(box_.Log(), text) >= times; }, timeoutMs);
    }
    void Quit(ui::AutomationClient& c, int n) {
        EXPECT_EQ(c.Command("quit"), "ok");
        EXPECT_EQ(box_.WaitExit(n, 30000), 0) << box_.Output(n);
    }

    e2e::QuillSandbox box_;
    std::unique_ptr<e2e::StandIn> server_;
};

// The update description of the stand-in's update folder ("update/quill/"), and a file of n bytes
// there.
void Describe(const std::string& folder, const std::string& elements) {
    std::ofstream(folder + "/update_version.xml", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><update>" << elements << "</update>";
}
void Offer(const std::string& path, size_t n) { std::ofstream(path, std::ios::binary) << std::string(n, 'q'); }

// The opener's record: its working folder, then its arguments.
std::vector<std::string> Opened(const std::string& file) {
    std::vector<std::string> lines;
    std::istringstream in(base::ReadFileText(file).value_or(""));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Registers a new user from the log-on dialog, logs on with the automatic choice, uploads the key
// page's profile over the stored one of its name, lists the stored profiles from the user button,
// downloads it back (it reaches the keyboard), sends feedback and changes the password; at the
// next start the user is logged on without the dialog, with the new password, and the log-off
// leaves the account page.
TEST_F(OnlineE2E, AccountRegisterLogOnUploadDownloadFeedbackPasswordAndLogOffAcrossARestart) {
    Serve();
    // Changes go to the keyboard at once: so does a downloaded profile.
    Configure("ApplyNow", "1");
    {
        ui::AutomationClient c;
        ASSERT_NO_FATAL_FAILURE(Start(c, 0));

        // The user button opens the log-on dialog; its link opens the registration over it.
        Click(c, kUserButton);
        ClickBox(c, kLogOnDlg, logon::kRegister);
        TypeInBox(c, kRegisterDlg, reg::kUser, "cid");
        TypeInBox(c, kRegisterDlg, reg::kPsd, "secret9");
        TypeInBox(c, kRegisterDlg, reg::kConfirm, "secret9");
        TypeInBox(c, kRegisterDlg, reg::kEmail, "cid@example.test");
        ClickBox(c, kRegisterDlg, reg::kRegister);
        AnswerBox(c, kMsgBox, kBoxOnlyOk);  // registered
        ASSERT_TRUE(Until([&] { return !HasBox(c, kRegisterDlg); }));
        const std::string registered = server_->State();
        EXPECT_NE(registered.find(R"("cid": {"psd": "69bd6d5ce8a549832ce03561a32fefe2")"), std::string::npos)
            << registered;

        // Back in the log-on dialog: ann logs on, automatically from now on.
        TypeInBox(c, kLogOnDlg, logon::kUser, "ann");
        TypeInBox(c, kLogOnDlg, logon::kPsd, "secret1");
        ClickBox(c, kLogOnDlg, logon::kAuto);
        ClickBox(c, kLogOnDlg, logon::kLogOn);
        ASSERT_TRUE(Until([&] { return Boxes(c).empty(); })) << box_.Log();
        EXPECT_TRUE(WaitLogged("Logon success"));
        struct stat st {};
        ASSERT_EQ(::stat((box_.Dir("data") + "/Quill/Register.dct").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        // The key page's upload of its profile: the server has one of that name, replaced after
        // the question.
        const auto entry = [](const std::string& state) {
            const size_t at = state.find(R"({"name": "Profile1")");
            return at == std::string::npos ? std::string() : state.substr(at, state.find('}', at) - at);
        };
        const std::string stored = entry(server_->State());
        ASSERT_FALSE(stored.empty());
        Click(c, At(194, 152));
        AnswerBox(c, kMsgBox, kBoxOk);      // replace it
        AnswerBox(c, kMsgBox, kBoxOnlyOk);  // sent
        const std::string uploaded = server_->State();
        EXPECT_NE(entry(uploaded), stored);
        EXPECT_NE(entry(uploaded).find(R"("device": "Alder 104")"), std::string::npos) << uploaded;

        // Logged on, the user button shows the account page with ann's stored profiles, the
        // uploaded one last.
        Click(c, kUserButton);
        WaitPage(c, 9);
        EXPECT_TRUE(WaitLogged("name=Work;device=Birch 104S;time=2026-01-01 10:00;md5=")) << box_.Log();
        EXPECT_TRUE(WaitLogged("||||name=Profile1;device=Alder 104")) << box_.Log();
        // The rows are on the page once their buttons show (the log line comes from the list's
        // thread, before the rows reach the page).
        ASSERT_TRUE(Until([&] { return ButtonShownAt(c, home::kRow1); })) << c.Command("layout Quill E2E");
        const std::string statsBefore = c.Command("sim stats Alder 104");

        // Its download replaces the keyboard's own profile (asked first), which goes to the
        // keyboard; the second question's yes shows the keyboard's pages.
        const long long requested = e2e::ReadApplies(c).requested;
        Click(c, home::kRow1);
        Click(c, home::kDownload);
        AnswerBox(c, kMsgBox, kBoxOk);  // overwrite the local profile
        AnswerBox(c, kMsgBox, kBoxOk);  // show it
        WaitPage(c, 1);
        std::string applies;
        EXPECT_TRUE(e2e::WaitAppliesDone(c, requested, &applies)) << applies << "\n" << box_.Log();
        std::string stats;
        EXPECT_TRUE(Until([&] { return (stats = c.Command("sim stats Alder 104")) != statsBefore; })) << stats;

        // Feedback from the account page.
        Click(c, kNavi.at(9));
        WaitPage(c, 9);
        Type(c, home::kFeedback, "The knob turns twice");
        Type(c, home::kContact, "ann@example.test");
        Click(c, home::kSend);
        AnswerBox(c, kMsgBox, kBoxOnlyOk);
        const std::string fed = server_->State();
        EXPECT_NE(fed.find(R"("suggest": "The knob turns twice", "contact": "ann@example.test")"), std::string::npos)
            << fed;

        // The password change.
        Type(c, home::kOld, "secret1");
        Type(c, home::kNew, "secret2");
        Type(c, home::kConfirm, "secret2");
        Click(c, home::kChange);
        AnswerBox(c, kMsgBox, kBoxOnlyOk);
        const std::string changed = server_->State();
        EXPECT_NE(changed.find(std::string(R"("ann": {"psd": ")") + kSecret2), std::string::npos) << changed;
        Quit(c, 0);
    }
    {
        // The next start logs on by itself with the kept digest.
        ui::AutomationClient c;
        ASSERT_NO_FATAL_FAILURE(Start(c, 1));
        EXPECT_TRUE(WaitLogged("Logon success")) << box_.Log();
        Click(c, kUserButton);
        WaitPage(c, 9);
        EXPECT_TRUE(Boxes(c).empty());

        // The log-off shows the keyboard's pages; the user button asks for a log-on again.
        Click(c, home::kLogOff);
        WaitPage(c, 1);
        Click(c, kUserButton);
        AnswerBox(c, kLogOnDlg, logon::kClose);
        EXPECT_TRUE(Until([&] { return Boxes(c).empty(); }));
        Quit(c, 1);
    }
    // The log-off keeps the name for the next log-on.
    auto record = base::ReadFileText(box_.Dir("data") + "/Quill/Register.dct");
    ASSERT_TRUE(record);
    EXPECT_NE(record->find("ann"), std::string::npos);
}

// A shared macro's download lands in the library and shows the macro page; sharing it back logs
// on first and reaches the server with its description. The downloaded macro is in the stored
// library.
TEST_F(OnlineE2E, ASharedMacroIsDownloadedToTheLibraryAndSharedBack) {
    Serve();
    {
        ui::AutomationClient c;
        ASSERT_NO_FATAL_FAILURE(Start(c, 0));
        Click(c, kNavi.at(8));
        WaitPage(c, 8);
        // The first list went out at start-up; its rows come with its answer (a click on a row
        // not shown yet does nothing, one while the download runs neither).
        ASSERT_TRUE(Until([&] {
            Click(c, kShareRow0);
            return Until([&] { return HasBox(c, kMsgBox); }, 1000);
        })) << box_.Log();
        AnswerBox(c, kMsgBox, kBoxOk);  // show the macro page
        WaitPage(c, 2);

        // The library's only macro, shared: the log-on dialog comes first.
        Click(c, At(123, 153));
        Click(c, At(682, 660));
        TypeInBox(c, kLogOnDlg, logon::kUser, "ann");
        TypeInBox(c, kLogOnDlg, logon::kPsd, "secret1");
        ClickBox(c, kLogOnDlg, logon::kLogOn);
        TypeInBox(c, kShareInfoDlg, At(300, 91), "Three quick hits");
        TypeInBox(c, kShareInfoDlg, At(300, 163), "Arena");
        ClickBox(c, kShareInfoDlg, At(235, 201));
        AnswerBox(c, kMsgBox, kBoxOnlyOk);
        ASSERT_TRUE(Until([&] { return Boxes(c).empty(); }));
        const std::string shared = server_->State();
        EXPECT_EQ(Count(shared, R"("name": "Combo A")"), 2u) << shared;
        EXPECT_NE(
            shared.find(R"("username": "ann", "name": "Combo A", "text": "Three quick hits", "software": "Arena")"),
            std::string::npos)
            << shared;

        Quit(c, 0);
    }
    ASSERT_TRUE(load_macro_file(box_.Dir("data") + "/Quill/mac.dct"));
    ASSERT_TRUE(g_pMacroRoot && g_pMacroRoot->pChildren);
    ASSERT_EQ(g_pMacroRoot->pChildren->count, 1);
    const CMacroNode* node = nullptr;
    for (const CMacroNode* n : g_pMacroRoot->pChildren->Items<CMacroNode>()) node = n;
    ASSERT_TRUE(node && node->pData);
    EXPECT_EQ(node->pData->nItemNum, 3u);
    free_macro_tree();
}

// A server that takes the connection and never answers: every action ends within the time-outs
// with its message, and the exit does not wait for it.
TEST_F(OnlineE2E, WithoutAnAnswerEveryActionEndsWithinTheTimeOuts) {
    Describe(box_.Dir("update/quill"), R"(<drv version="0x101" file="quill-1.01.deb"/>)");
    Serve({"--fault", "*=silence"});
    ui::AutomationClient c;
    ASSERT_NO_FATAL_FAILURE(Start(c, 0, 1500));
    const long long took = TimedLogOn(c);
    EXPECT_GE(took, 1400);
    EXPECT_LT(took, 15000);
    // The dialog stays with its message; nobody is logged on.
    EXPECT_TRUE(HasBox(c, kLogOnDlg));
    AnswerBox(c, kLogOnDlg, logon::kClose);
    ASSERT_TRUE(Until([&] { return Boxes(c).empty(); }));
    EXPECT_EQ(Count(box_.Log(), "Logon success"), 0u);

    // The update check says the server cannot be reached.
    ASSERT_NO_FATAL_FAILURE(OpenUpdates(c));
    Click(c, kDriverButton);
    AnswerBox(c, kMsgBox, kBoxOnlyOk);
    EXPECT_TRUE(WaitLogged("not connect to inet")) << box_.Log();
    Quit(c, 0);

    // With the default time-outs (10 s for an answer), a quit while a check waits for the server:
    // the exit ends that wait (the check fails as cancelled, E_ABORT) rather than waiting it out
    // (which fails it as "not connect to inet").
    auto asked = [&] { return Count(base::ReadFileText(box_.Dir("capture")).value_or(""), "update_version.xml"); };
    const size_t askedBefore = asked();
    ui::AutomationClient again;
    ASSERT_NO_FATAL_FAILURE(Start(again, 1, 1000000));
    ASSERT_NO_FATAL_FAILURE(OpenUpdates(again));
    Click(again, kDriverButton);  // or the check at start is still waiting
    ASSERT_TRUE(Until([&] { return asked() > askedBefore; })) << box_.Log();
    Quit(again, 1);
    EXPECT_GE(Count(box_.Log(), "Download Err=0x80004004"), 1u) << box_.Log();
}

// A server that sends its log-on answer one byte at a time, each well within the wait for it:
// the click ends at the exchange's deadline (the whole answer would take some 10 s), nobody is
// logged on, and the window answers again.
TEST_F(OnlineE2E, ATricklingServerIsGivenUpAtTheExchangeDeadline) {
    Serve({"--fault", "logon.php=trickle:100"});
    ui::AutomationClient c;
    ASSERT_NO_FATAL_FAILURE(Start(c, 0, 1500));
    const long long took = TimedLogOn(c);
    EXPECT_EQ(c.Command("wait Quill E2E 1000"), "ok");
    EXPECT_GE(took, 1400);
    EXPECT_LT(took, 6000);
    EXPECT_TRUE(HasBox(c, kLogOnDlg));
    EXPECT_EQ(Count(box_.Log(), "Logon success"), 0u);
    AnswerBox(c, kLogOnDlg, logon::kClose);
    Quit(c, 0);
}

// Shown after the key page, the account page's empty fields are their own colour all over and
// their borders the frame colour, with nothing of the page before left in either.
TEST_F(OnlineE2E, TheAccountPagesFieldsShowTheirOwnBackgroundAfterTheKeyPage) {
    Serve();
    ui::AutomationClient c;
    ASSERT_NO_FATAL_FAILURE(Start(c, 0));
    Click(c, kUserButton);
    TypeInBox(c, kLogOnDlg, logon::kUser, "ann");
    TypeInBox(c, kLogOnDlg, logon::kPsd, "secret1");
    ClickBox(c, kLogOnDlg, logon::kLogOn);
    ASSERT_TRUE(Until([&] { return Boxes(c).empty(); })) << box_.Log();
    Click(c, kNavi.at(1));
    WaitPage(c, 1);
    Click(c, kNavi.at(9));
    WaitPage(c, 9);
    const ui::Bitmap b = Shot(c);
    ASSERT_FALSE(b.IsEmpty());
    // The fields' windows in the page's coordinates (the page at 66,70): feedback, contact and the
    // three password fields; clrEdit of Cfg.ini is 30,30,30, inside a one-pixel border.
    const RECT fields[] = {{663, 85, 1073, 245},
                           {743, 260, 1073, 282},
                           {843, 437, 1063, 459},
                           {843, 482, 1063, 504},
                           {843, 517, 1063, 539}};
    for (const RECT& f : fields) {
        int other = 0, all = 0;
        for (int y = f.top + 70 + 3; y < f.bottom + 70 - 3; ++y)
            for (int x = f.left + 66 + 3; x < f.right + 66 - 3; ++x, ++all)
                other += (b.GetPixel(x, y) & 0xFFFFFF) != 0x1E1E1E;
        // A caret may stand in one of them.
        EXPECT_LE(other, (f.bottom - f.top)) << f.left << "," << f.top << ": " << other << " of " << all;
        const RECT w{f.left + 66, f.top + 70, f.right + 66, f.bottom + 70};
        int border = 0;
        for (int x = w.left; x < w.right; ++x)
            border += (b.GetPixel(x, w.top) & 0xFFFFFF) != 0 || (b.GetPixel(x, w.bottom - 1) & 0xFFFFFF) != 0;
        for (int y = w.top; y < w.bottom; ++y)
            border += (b.GetPixel(w.left, y) & 0xFFFFFF) != 0 || (b.GetPixel(w.right - 1, y) & 0xFFFFFF) != 0;
        EXPECT_EQ(border, 0) << f.left << "," << f.top;
    }
    Quit(c, 0);
}

// Nothing listens at the address: the log-on ends at once with the dialog kept.
TEST_F(OnlineE2E, WithNoServerAtTheAddressTheLogOnEndsAtOnce) {
    Serve({}, "127.0.0.1:1");
    ui::AutomationClient c;
    ASSERT_NO_FATAL_FAILURE(Start(c, 0, 10000));
    EXPECT_LT(TimedLogOn(c), 5000);
    EXPECT_TRUE(HasBox(c, kLogOnDlg));
    EXPECT_TRUE(WaitLogged("!!send_http: connect failed: 111")) << box_.Log();
    AnswerBox(c, kLogOnDlg, logon::kClose);
    Quit(c, 0);
}

// The driver button finds the newer driver, asks, downloads it with the page's bar moving, hands
// the file (without execute rights) to the desktop's opener as one argument and ends the program.
TEST_F(OnlineE2E, TheDriverButtonDownloadsTheNewerInstallerOpensItAndQuillEnds) {
    const std::string name = "quill setup; touch x.deb";
    Describe(box_.Dir("update/quill"), "<drv version=\"0x101\" file=\"" + name + "\"/>");
    Offer(box_.Dir("update/quill/") + name, 1100000);
    Serve();
    // The file comes in 1 KiB pieces: the bar has time to move.
    ASSERT_TRUE(server_->Fault("update/quill/quill%2520setup%3B%2520touch%2520x.deb", "slow"));
    ui::AutomationClient c;
    ASSERT_NO_FATAL_FAILURE(Start(c, 0));
    ASSERT_NO_FATAL_FAILURE(OpenUpdates(c));
    const std::string hidden = Pixels(Shot(c), kDownloadBar);
    Click(c, kDriverButton);
    AnswerBox(c, kMsgBox, kBoxOk);  // download it?
    std::set<std::string> looks{hidden};
    Until([&] {
        ui::Bitmap b = Shot(c);
        if (!b.IsEmpty()) looks.insert(Pixels(b, kDownloadBar));
        return looks.size() >= 3 || box_.Exited(0);
    });
    EXPECT_GE(looks.size(), 3u) << "the bar was not seen at two fill levels";
    EXPECT_EQ(box_.WaitExit(0, 60000), 0) << box_.Output(0);
    EXPECT_NE(box_.Log().find("OnExit"), std::string::npos);

    // In the download folder, under its plain name.
    const std::string downloads = box_.Dir("cache") + "/quill/downloads", file = downloads + "/quill_setup_touch_x.deb";
    EXPECT_EQ(Opened(box_.Dir("opened")), (std::vector<std::string>{downloads, "open", file}));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1100000);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_FALSE(base::FileExists(downloads + "/x.deb"));
    EXPECT_FALSE(base::FileExists(file + ".part"));
    EXPECT_FALSE(base::FileExists(box_.Dir("data") + "/Quill/" + name));
}

// With UpdateByLocal=0 the firmware button takes the newer firmware of the keyboard's model from
// the description into the download folder, opens it and ends the program.
TEST_F(OnlineE2E, TheFirmwareButtonWithoutTheLocalUpdaterDownloadsTheKeyboardsFirmwareAndQuillEnds) {
    Describe(box_.Dir("update/quill"), R"(<dev uid="BIRCH104S" version="0x9999" file="birch.bin"/>)"
                                       R"(<dev uid="ALDER104,CEDAR104F" version="0x9999" file="alder.bin"/>)");
    Offer(box_.Dir("update/quill/alder.bin"), 120000);
    Offer(box_.Dir("update/quill/birch.bin"), 120000);
    Serve();
    Configure("UpdateByLocal", "0");
    ui::AutomationClient c;
    ASSERT_NO_FATAL_FAILURE(Start(c, 0));
    ASSERT_NO_FATAL_FAILURE(OpenUpdates(c));
    Click(c, kFirmwareButton);
    AnswerBox(c, kMsgBox, kBoxOk);  // update the firmware?
    EXPECT_EQ(box_.WaitExit(0, 60000), 0) << box_.Output(0);
    const std::string folder = box_.Dir("cache") + "/quill/downloads";
    EXPECT_EQ(Opened(box_.Dir("opened")), (std::vector<std::string>{folder, "open", folder + "/alder.bin"}));
    EXPECT_FALSE(base::FileExists(folder + "/birch.bin"));
    EXPECT_FALSE(base::FileExists(box_.Dir("data") + "/Quill/Alder 104/alder.bin"));
}

// A driver whose name in the description is ".." is refused before any download, and the
// program stays. With the automatic check chosen, the next start badges the settings window's
// navigation button for a newer driver, and asks and downloads nothing.
TEST_F(OnlineE2E, AMaliciousFileNameIsRefusedAndTheAutomaticCheckOnlyBadges) {
    Describe(box_.Dir("update/quill"), R"(<drv version="0x101" file=".."/>)");
    Serve();
    {
        ui::AutomationClient c;
        ASSERT_NO_FATAL_FAILURE(Start(c, 0));
        ASSERT_NO_FATAL_FAILURE(OpenUpdates(c));
        Click(c, kDriverButton);
        AnswerBox(c, kMsgBox, kBoxOnlyOk);  // the download failed
        EXPECT_TRUE(WaitLogged("Refused update file name: ..")) << box_.Log();
        EXPECT_FALSE(base::FileExists(box_.Dir("opened")));
        EXPECT_EQ(c.Command("wait Quill E2E 1000"), "ok");
        Click(c, kAutoCheck);
        Quit(c, 0);
    }
    Describe(box_.Dir("update/quill"), R"(<drv version="0x101" file="quill-1.01.deb"/>)");
    Offer(box_.Dir("update/quill/quill-1.01.deb"), 1100000);
    {
        ui::AutomationClient c;
        ASSERT_NO_FATAL_FAILURE(Start(c, 1));
        std::string a;
        EXPECT_TRUE(Until([&] { return Field(a = c.Command("settings"), "badge") == "3"; })) << a << box_.Log();
        EXPECT_TRUE(Boxes(c).empty());
        Quit(c, 1);
    }
    const std::string capture = base::ReadFileText(box_.Dir("capture")).value_or("");
    EXPECT_EQ(Count(capture, "quill-1.01.deb"), 0u);
    EXPECT_GE(Count(capture, "update_version.xml?ram="), 2u);
    EXPECT_FALSE(base::FileExists(box_.Dir("data") + "/Quill/quill-1.01.deb"));
    EXPECT_FALSE(base::FileExists(box_.Dir("cache") + "/quill/downloads/quill-1.01.deb"));
}

// The stores of the data folder (and the keyboard's), each as its size and a hash of its bytes; a
// missing one is missing from the map.
std::map<std::string, std::string> Stores(const std::string& data) {
    std::map<std::string, std::string> out;
    for (const char* name : {"mac.dct", "gSetting.dct", "Register.dct", "Alder 104/profile.dct"})
        if (auto bytes = base::ReadFileText(data + "/" + name))
            out[name] =
                std::to_string(bytes->size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(*bytes));
    return out;
}

// A file the server names as a journal of file sets, downloaded by the driver or the firmware
// button, deletes nothing: it lands in the download folder, and every store is as it was after
// the download and after the next start and exit. That start still finishes a set the program
// itself left unfinished (a keyboard's screen frames) and leaves alone a journal of no set of ours.
TEST_F(OnlineE2E, AServerFileNamedAsAJournalLeavesEveryStoreAsItWasAcrossARestart) {
    struct Case {
        const char* what;
        bool firmware;
        std::string file, text;
    } cases[] = {
        {"a driver named as a journal of the stores", false, "mac.journal",
         "quill file set\ncommitted\nd mac.dct\nd gSetting.dct\nd Register.dct\n"},
        {"a firmware named as the screen frames' journal", true, "screen_img.journal",
         [] {
             std::string t = "quill file set\ncommitted\n";
             while (t.size() <= 102400) t += "d profile.dct\n";
             return t;
         }()},
    };
    ASSERT_EQ(cases[0].text.size(), 65u);
    Serve();
    Configure("UpdateByLocal", "0");
    const std::string data = box_.Dir("data") + "/Quill";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A library of three macros, as a user left it.
        e2e::QuillSandbox::Run("mkdir -p '" + data + "'");
        ASSERT_TRUE(create_macro_root());
        for (const char* name : {"One", "Two", "Three"}) {
            ST_MACRO m;
            ASSERT_TRUE(new_macro_data(name, &m));
            ASSERT_NE(add_macro_data(MACRO_ROOT_ID, &m), nullptr);
        }
        ASSERT_TRUE(save_macro_to_file(data + "/mac.dct"));
        free_macro_tree();
        Describe(box_.Dir("update/quill"), c.firmware
                                               ? "<dev uid=\"ALDER104\" version=\"0x9999\" file=\"" + c.file + "\"/>"
                                               : "<drv version=\"0x101\" file=\"" + c.file + "\"/>");
        Write(box_.Dir("update/quill/") + c.file, c.text);
        const int first = c.firmware ? 2 : 0;
        {
            ui::AutomationClient a;
            ASSERT_NO_FATAL_FAILURE(Start(a, first));
            ASSERT_NO_FATAL_FAILURE(OpenUpdates(a));
            Click(a, c.firmware ? kFirmwareButton : kDriverButton);
            AnswerBox(a, kMsgBox, kBoxOk);  // download it?
            if (c.firmware) {
                // Opened, and the program ends.
                EXPECT_EQ(box_.WaitExit(first, 60000), 0) << box_.Output(first);
            } else {
                AnswerBox(a, kMsgBox, kBoxOnlyOk);  // too small for a driver
                EXPECT_TRUE(WaitLogged("Drv file size wrong= 65")) << box_.Log();
                Quit(a, first);
            }
        }
        EXPECT_EQ(base::ReadFileText(box_.Dir("cache") + "/quill/downloads/" + c.file).value_or(""), c.text);
        EXPECT_FALSE(base::FileExists(data + "/" + c.file));
        EXPECT_FALSE(base::FileExists(data + "/Alder 104/" + c.file));
        const std::map<std::string, std::string> stores = Stores(data);
        ASSERT_EQ(stores.size(), 4u) << box_.Log();
        // Beside them a real set cut off after its commit, and a journal of no set of ours.
        e2e::QuillSandbox::Run("mkdir -p '" + data + "/Birch 104S'");
        Write(data + "/Birch 104S/screen_img0.png.new", "new frame");
        Write(data + "/Birch 104S/screen_img.journal", "quill file set\ncommitted\nw screen_img0.png\n");
        const std::string foreign = "quill file set\ncommitted\nd Register.dct\nd Alder 104/profile.dct\n";
        Write(data + "/Register.journal", foreign);
        {
            ui::AutomationClient b;
            ASSERT_NO_FATAL_FAILURE(Start(b, first + 1));
            EXPECT_EQ(Stores(data), stores);
            EXPECT_EQ(base::ReadFileText(data + "/Birch 104S/screen_img0.png").value_or(""), "new frame");
            EXPECT_FALSE(base::FileExists(data + "/Birch 104S/screen_img.journal"));
            EXPECT_EQ(base::ReadFileText(data + "/Register.journal").value_or(""), foreign);
            EXPECT_TRUE(WaitLogged("File set journal left alone")) << box_.Log();
            Quit(b, first + 1);
        }
        EXPECT_EQ(Stores(data), stores);
        ASSERT_TRUE(load_macro_file(data + "/mac.dct"));
        ASSERT_TRUE(g_pMacroRoot && g_pMacroRoot->pChildren);
        EXPECT_EQ(g_pMacroRoot->pChildren->count, 3);
        free_macro_tree();
        ::unlink((data + "/Register.journal").c_str());
    }
}

}  // namespace

namespace {

// The download folder left as a link to the data folder, and a firmware named as the library: the
// firmware button fails as a failed download does, and nothing in the data folder is written or
// removed, on disk at once (a kill before the exit's writes loses nothing) and after the next
// start and exit.
TEST_F(OnlineE2E, ADownloadFolderThatLinksToTheDataFolderLeavesTheStoresAsTheyWereAcrossAKill) {
    Describe(box_.Dir("update/quill"), R"(<dev uid="ALDER104" version="0x9999" file="mac.dct"/>)");
    Offer(box_.Dir("update/quill/mac.dct"), 120000);
    Serve();
    Configure("UpdateByLocal", "0");
    const std::string data = box_.Dir("data") + "/Quill";
    e2e::QuillSandbox::Run("mkdir -p '" + data + "' '" + box_.Dir("cache") + "/quill' && ln -s '" + data + "' '" +
                           box_.Dir("cache") + "/quill/downloads'");
    ASSERT_TRUE(create_macro_root());
    for (const char* name : {"One", "Two", "Three"}) {
        ST_MACRO m;
        ASSERT_TRUE(new_macro_data(name, &m));
        ASSERT_NE(add_macro_data(MACRO_ROOT_ID, &m), nullptr);
    }
    ASSERT_TRUE(save_macro_to_file(data + "/mac.dct"));
    free_macro_tree();
    const std::string library = base::ReadFileText(data + "/mac.dct").value_or("");
    {
        // Every store as a program's exit leaves them.
        ui::AutomationClient c;
        ASSERT_NO_FATAL_FAILURE(Start(c, 0));
        Quit(c, 0);
    }
    const std::map<std::string, std::string> stores = Stores(data);
    ASSERT_EQ(stores.size(), 4u) << box_.Log();
    {
        ui::AutomationClient c;
        ASSERT_NO_FATAL_FAILURE(Start(c, 1));
        ASSERT_NO_FATAL_FAILURE(OpenUpdates(c));
        Click(c, kFirmwareButton);
        AnswerBox(c, kMsgBox, kBoxOnlyOk);  // the update failed
        EXPECT_TRUE(WaitLogged("Download folder refused: " + box_.Dir("cache") + "/quill/downloads")) << box_.Log();
        EXPECT_EQ(Stores(data), stores);
        EXPECT_FALSE(base::FileExists(data + "/update_version.xml"));
        EXPECT_FALSE(base::FileExists(box_.Dir("opened")));
        box_.Signal(1, "KILL");
        EXPECT_NE(box_.WaitExit(1, 30000), -1);
    }
    EXPECT_EQ(Stores(data), stores);
    {
        ui::AutomationClient c;
        ASSERT_NO_FATAL_FAILURE(Start(c, 2));
        Quit(c, 2);
    }
    EXPECT_EQ(Stores(data), stores);
    EXPECT_EQ(base::ReadFileText(data + "/mac.dct").value_or(""), library);
    const std::string capture = base::ReadFileText(box_.Dir("capture")).value_or("");
    EXPECT_EQ(Count(capture, "mac.dct"), 0u);
}

}  // namespace
