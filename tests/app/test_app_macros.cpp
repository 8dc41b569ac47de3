// The macro page as a user meets it, headless, on a simulated Alder 104 with a German layout: a
// macro made from the new button's menu, recorded live (keys and an extra mouse button), its first
// delay edited in place and saved; out to a .mcr file and back in through the file question; given
// to a key on the key page's macro tab and written to the keyboard by the save; kept across a
// restart by its US-position codes. With MacLayout off the same goes through the time-line editor.
#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "core/macro.h"
#include "core/profile.h"
#include "core/stores.h"
#include "end_steps.h"
#include "platform/ui/automation.h"
#include "quill_process.h"
#include "tests/support/macro_store_fill.h"

namespace {

// Where things stand in the main window (client coordinates). The macro page lies right of the
// 66-px navigation column below the 70-px header: the library tree from y 70 of the page with
// 28-px rows, its six 18-px buttons 26 px apart from x 192 of the page at y 46 (new first, export
// last), the event list with 46-px rows from (400, 68) with its delay boxes, its save button above
// it, the record button below it.
constexpr int kPageX = 66, kPageY = 70;
std::string At(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }
std::string LibraryButton(int i) { return At(kPageX + 192 - i * 26 + 9, kPageY + 46 + 9); }
const std::string kNew = LibraryButton(0), kImport = LibraryButton(4), kExport = LibraryButton(5);
std::string LibraryRow(int row) { return At(120, kPageY + 70 + row * 28 + 14); }
std::string DelayBox(int row) { return At(825, kPageY + 68 + row * 46 + 23); }
const std::string kRecord = At(530, 660), kListSave = At(859, 123), kOverList = At(700, 400);
// The editor (MacLayout 0) over the page: record and save buttons, the row list's rows (45 px
// from y 65 of the page, a 40-px head), the duration field, the back button.
const std::string kEdRecord = At(kPageX + 75, kPageY + 47), kEdSave = At(kPageX + 254, kPageY + 47);
std::string EditorRow(int row) { return At(kPageX + 134, kPageY + 65 + 40 + row * 45 + 22); }
const std::string kEdLength = At(kPageX + 768, kPageY + 50), kEdBack = At(kPageX + 18, kPageY + 28);
// The key page: A on Alder 104's picture, the macro tab, the macro tree's first row, the save.
std::string KeyA() { return At(kPageX + 225 + (86 + 120) / 2, kPageY + 84 + (153 + 187) / 2); }
const std::string kMacroTab = At(kPageX + 219 + 3 * 135 + 67, kPageY + 458 - 14);
const std::string kKeyMacroRow = At(kPageX + 397 + 100, kPageY + 481 + 12);
const std::string kKeySave = At(kPageX + 1060 + 9, kPageY + 431 + 9);

std::string WaitLogged(e2e::QuillSandbox& box, const std::string& text) {
    std::string log;
    for (int waited = 0; waited <= 20000; waited += 20) {
        log = box.Log();
        if (log.find(text) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return log;
}

using e2e::Until;

using e2e::UntitledShown;

// The count of the macro block (command 0x05) in a `sim stats` answer.
int MacroBlocks(const std::string& stats) {
    const size_t at = stats.find(" 0x05=");
    return at == std::string::npos ? 0 : std::atoi(stats.c_str() + at + 6);
}

// The events of a .mcr file (deciphered with the sandbox's key), as code/flags/delay triples.
struct Event {
    int code, flags;
    DWORD delay;
    bool operator==(const Event&) const = default;
};
void PrintTo(const Event& e, std::ostream* os) { *os << e.code << "/" << e.flags << "/" << e.delay; }
std::vector<Event> Events(const ST_MACRO* m) {
    std::vector<Event> v;
    for (DWORD i = 0; m && i < m->nItemNum; ++i) v.push_back({m->item[i].wCode, m->item[i].wFlags, m->item[i].dwDelay});
    return v;
}
std::vector<Event> FileEvents(const std::string& path) {
    std::string bytes = base::ReadFileText(path).value_or("");
    std::vector<uint8_t> plain(bytes.size());
    decrypt_mcr_buffer(bytes.data(), plain.data(), bytes.size());
    if (plain.size() < MACRO_HEAD_SIZE) return {};
    const auto* m = reinterpret_cast<const ST_MACRO*>(plain.data());
    if (m->dwMagic != MACRO_MAGIC || plain.size() != MACRO_HEAD_SIZE + 12 * (size_t)m->nItemNum) return {};
    return Events(m);
}
// Every macro of a stored library, depth first.
std::vector<std::vector<Event>> StoredMacros(const std::string& dct) {
    std::vector<std::vector<Event>> v;
    if (!load_macro_file(dct) || !g_pMacroRoot) return v;
    std::function<void(const CMyList*)> walk = [&](const CMyList* list) {
        if (!list) return;
        for (CMacroNode* n : list->Items<CMacroNode>()) {
            if (n->pData) v.push_back(Events(n->pData));
            walk(n->pChildren);
        }
    };
    walk(g_pMacroRoot->pChildren);
    free_macro_tree();
    return v;
}

class MacroE2E : public ::testing::Test {
protected:
    void Start(int run, int macLayout) {
        if (run == 0) {
            e2e::QuillSandbox::Run("printf '[Alder 104]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0001\\n' > '" +
                                   box_.Dir("alder.ini") + "'");
            e2e::QuillSandbox::Run("sed -i 's/^MacLayout=.*/MacLayout=" + std::to_string(macLayout) + "/' '" +
                                   box_.Dir("app") + "/Cfg.ini'");
            load_mcr_key(box_.Dir("app") + "/Cfg.ini");
        }
        box_.Start(
            "", "QUILL_UI=headless QUILL_HID=sim XKB_DEFAULT_LAYOUT=de QUILL_SIM='" + box_.Dir("alder.ini") + "'", run);
        ASSERT_TRUE(c_.Connect(box_.Socket(run), 20000)) << box_.Output(run);
        ASSERT_EQ(c_.Command("wait Quill E2E 10000"), "ok");
        WaitLogged(box_, "OnCurDevChanged: Alder 104, mode=USB");
    }
    void Click(const std::string& at) { ASSERT_EQ(c_.Command("click Quill E2E " + at), "ok"); }
    // A navigation button by its page type (2 the macro page, 1 the key page).
    void Navigate(int type, const char* shown) {
        const std::string settings = c_.Command("settings");
        const size_t at = settings.find(" " + std::to_string(type) + "@");
        ASSERT_NE(at, std::string::npos) << settings;
        std::string xy = settings.substr(at + 3, settings.find(' ', at + 3) - at - 3);
        if (!xy.empty() && xy.back() == '*') xy.pop_back();
        Click(xy.substr(0, xy.find(',')) + " " + xy.substr(xy.find(',') + 1));
        ASSERT_NE(c_.Command("settings").find(std::string("shown=") + shown), std::string::npos);
    }
    // A new macro at the top of the library through the new button's menu and the name question.
    void NewMacro(const std::string& name) {
        Click(kNew);
        const auto menus = UntitledShown(c_.Command("windows"));
        ASSERT_EQ(menus.size(), 1u) << "the new button's menu";
        ASSERT_EQ(c_.Command("click " + menus[0] + " 80 13"), "ok");  // its first row: a new macro
        ASSERT_NE(Until(c_, "windows",
                        [](const std::string& w) { return w.find("\"QuillMsgTopWindow\"") != std::string::npos; })
                      .find("QuillMsgTopWindow"),
                  std::string::npos);
        EXPECT_EQ(c_.Command("text " + name), "ok");
        EXPECT_EQ(c_.Command("key 13"), "ok");
        EXPECT_TRUE(UntitledShown(c_.Command("windows")).empty()) << "the pick closed the menu";
    }
    void Quit(int run) {
        EXPECT_EQ(c_.Command("quit"), "ok");
        ASSERT_EQ(box_.WaitExit(run, 20000), 0) << box_.Output(run);
    }
    std::string Dct() { return box_.Dir("data") + "/Quill/mac.dct"; }

    e2e::QuillSandbox box_;
    ui::AutomationClient c_;
};

TEST_F(MacroE2E, ARecordedMacroGoesToAFileComesBackReachesTheKeyboardAndSurvivesARestart) {
    ASSERT_NO_FATAL_FAILURE(Start(0, 1));
    Navigate(2, "macro");
    ASSERT_NO_FATAL_FAILURE(NewMacro("live"));
    Click(LibraryRow(0));
    // Recorded: Z (at the US Y position on this layout), the back button over the list, right Ctrl.
    Click(kRecord);
    for (const char* cmd : {"keydown 0x5A", "keyup 0x5A"}) EXPECT_EQ(c_.Command(cmd), "ok");
    EXPECT_EQ(c_.Command("button Quill E2E " + kOverList + " x1"), "ok");
    for (const char* cmd : {"keydown 0xA3", "keyup 0xA3"}) EXPECT_EQ(c_.Command(cmd), "ok");
    Click(kRecord);
    // The first row's delay typed over in place, then the save.
    ASSERT_EQ(c_.Command("dblclick Quill E2E " + DelayBox(0)), "ok");
    EXPECT_EQ(c_.Command("text 250"), "ok");
    EXPECT_EQ(c_.Command("key 13"), "ok");
    Click(kListSave);
    const std::vector<Event> want{{'Y', 1, 250}, {'Y', 0, 0}, {244, 1, 0}, {244, 0, 0}, {163, 1, 0}, {163, 0, 0}};
    auto sameButDelays = [&](const std::vector<Event>& got) {
        if (got.size() != want.size()) return false;
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i].code != want[i].code || got[i].flags != want[i].flags) return false;
        return got[0].delay == 250;
    };

    // Out to a file: 6 events make 176 bytes, enciphered; and back in as a second macro.
    const std::string file = box_.Dir("live.mcr");
    EXPECT_EQ(c_.Command("filedialog " + file), "ok");
    Click(kExport);
    EXPECT_EQ(base::FileSize(file), 176);
    const std::vector<Event> exported = FileEvents(file);
    EXPECT_TRUE(sameButDelays(exported)) << testing::PrintToString(exported) << "\n" << box_.Log();
    EXPECT_EQ(c_.Command("filedialog " + file), "ok");
    Click(kImport);

    // On the key page's macro tab, A gets the macro; the save writes the macro block.
    Navigate(1, "keys");
    const int before = MacroBlocks(c_.Command("sim stats Alder 104"));
    for (const std::string& at : {KeyA(), kMacroTab, kKeyMacroRow, kKeySave}) Click(at);
    const std::string stats =
        Until(c_, "sim stats Alder 104", [&](const std::string& a) { return MacroBlocks(a) > before; });
    EXPECT_GT(MacroBlocks(stats), before) << stats << "\n" << box_.Log();
    ASSERT_NO_FATAL_FAILURE(Quit(0));

    // The library holds both, by US position; the second start shows the first again and its file
    // is the same.
    const auto stored = StoredMacros(Dct());
    ASSERT_EQ(stored.size(), 2u) << box_.Log();
    EXPECT_EQ(stored[0], exported);
    EXPECT_EQ(stored[1], exported);
    ASSERT_NO_FATAL_FAILURE(Start(1, 1));
    Navigate(2, "macro");
    Click(LibraryRow(0));
    const std::string again = box_.Dir("again.mcr");
    EXPECT_EQ(c_.Command("filedialog " + again), "ok");
    Click(kExport);
    EXPECT_EQ(FileEvents(again), exported);
    ASSERT_NO_FATAL_FAILURE(Quit(1));
}

// The bounded stores as a user fills them: a keyboard one profile short of the most a start reads
// and a library one new macro short of its bound take the new profile and the new macro, and the
// next start reads both stores back whole; there the same two buttons give the box that says the
// store is full, and the exit leaves both stores byte for byte as they were.
TEST_F(MacroE2E, TheFullestStoresTheButtonsMakeAreReadBackWholeAndOneMoreGivesTheBox) {
    ASSERT_NO_FATAL_FAILURE(Start(0, 1));
    ASSERT_NO_FATAL_FAILURE(Quit(0));
    // The keyboard's default profile 255 times, each with an id of its own; the library filled to
    // a new macro's node and record short of its bound.
    const std::string profiles = box_.Dir("data") + "/Quill/Alder 104/profile.dct";
    const std::vector<uint8_t> one = base::ReadFileBytes(profiles).value_or(std::vector<uint8_t>{});
    ASSERT_EQ(one.size(), 4 + PROFILE_SIZE);
    std::vector<uint8_t> seeded(one.begin(), one.begin() + 4);
    for (DWORD i = 0; i < PROFILE_STORE_MAX_PROFILES - 1; ++i) {
        std::vector<uint8_t> record(one.begin() + 4, one.end());
        const DWORD id = (i == 0 ? *reinterpret_cast<const DWORD*>(&one[8]) : 0x00F00000 + i);
        std::memcpy(&record[4], &id, 4);
        seeded.insert(seeded.end(), record.begin(), record.end());
    }
    ASSERT_TRUE(base::AtomicWriteFile(profiles, seeded.data(), seeded.size(), 0600));
    ASSERT_TRUE(create_macro_root());
    ASSERT_TRUE(testing_support::FillMacroStoreTo(MACRO_STORE_MAX_BYTES - sizeof(ST_MACRO_NODE) - MACRO_HEAD_SIZE));
    ASSERT_TRUE(save_macro_to_file(Dct()));
    free_macro_tree();

    // A text of the program's English texts, as a box shows it.
    auto Text = [&](const std::string& key) {
        const std::string xml = base::ReadFileText(box_.Dir("app") + "/text/en/text.xml").value_or("");
        const size_t at = xml.find("<" + key + ">"), end = xml.find("</" + key + ">");
        if (at == std::string::npos || end == std::string::npos) return "(no text " + key + ")";
        return xml.substr(at + key.size() + 2, end - at - key.size() - 2);
    };
    // The key page's new button: the profile list's first button above it.
    const std::string newProfile = At(kPageX + 218 - 8 - 18 + 9, kPageY + 99 + 9);
    auto box = [&] { return Until(c_, "box", [](const std::string& a) { return a.rfind("ok ", 0) == 0; }); };
    auto closeBox = [&] {
        EXPECT_EQ(c_.Command("key 13"), "ok");
        return Until(c_, "box", [](const std::string& a) { return a == "error: no box"; });
    };
    ASSERT_NO_FATAL_FAILURE(Start(1, 1));
    EXPECT_EQ(c_.Command("box"), "error: no box");
    Click(newProfile);
    EXPECT_EQ(box(), "ok " + Text("tc_macro_msg3"));
    EXPECT_EQ(c_.Command("text Last"), "ok");
    EXPECT_EQ(c_.Command("key 13"), "ok");
    Navigate(2, "macro");
    ASSERT_NO_FATAL_FAILURE(NewMacro("last"));
    ASSERT_NO_FATAL_FAILURE(Quit(1));
    EXPECT_EQ(box_.Log().find("Not kept at exit"), std::string::npos) << box_.Log();
    const auto fullProfiles = base::ReadFileBytes(profiles, PROFILE_STORE_MAX_BYTES);
    const auto fullMacros = base::ReadFileBytes(Dct(), MACRO_STORE_MAX_BYTES);
    ASSERT_TRUE(fullProfiles && fullMacros);
    EXPECT_EQ(fullProfiles->size(), PROFILE_STORE_MAX_BYTES);
    EXPECT_EQ(fullMacros->size(), MACRO_STORE_MAX_BYTES);

    ASSERT_NO_FATAL_FAILURE(Start(2, 1));
    EXPECT_EQ(c_.Command("box"), "error: no box") << "both stores were read";
    EXPECT_EQ(box_.Log().find("Store not read"), std::string::npos) << box_.Log();
    Click(newProfile);
    EXPECT_EQ(box(), "ok " + Text("tc_store_full_profiles"));
    EXPECT_EQ(closeBox(), "error: no box");
    Navigate(2, "macro");
    Click(kNew);
    const auto menus = UntitledShown(c_.Command("windows"));
    ASSERT_EQ(menus.size(), 1u) << "the new button's menu";
    ASSERT_EQ(c_.Command("click " + menus[0] + " 80 13"), "ok");
    EXPECT_EQ(box(), "ok " + Text("tc_store_full_macros"));
    EXPECT_EQ(closeBox(), "error: no box");
    ASSERT_NO_FATAL_FAILURE(Quit(2));
    EXPECT_EQ(box_.Log().find("Not kept at exit"), std::string::npos) << box_.Log();
    EXPECT_TRUE(base::ReadFileBytes(profiles, PROFILE_STORE_MAX_BYTES) == fullProfiles);
    EXPECT_TRUE(base::ReadFileBytes(Dct(), MACRO_STORE_MAX_BYTES) == fullMacros);
}

// The codes and press flags of a file's events.
std::vector<std::pair<int, int>> FileCodes(const std::string& path) {
    std::vector<std::pair<int, int>> v;
    for (const Event& e : FileEvents(path)) v.push_back({e.code, e.flags});
    return v;
}

// A recording goes on into the macro clicked in the library (the first one's rows are lost), and
// a switch to the key page and back ends a recording as its Stop does, so that the save stores
// the rows of before and keys pressed after it are not recorded.
TEST_F(MacroE2E, ARecordingFollowsALibraryClickAndEndsWithAPageSwitch) {
    ASSERT_NO_FATAL_FAILURE(Start(0, 1));
    Navigate(2, "macro");
    ASSERT_NO_FATAL_FAILURE(NewMacro("one"));
    ASSERT_NO_FATAL_FAILURE(NewMacro("two"));
    auto exported = [&](const char* name) {
        const std::string file = box_.Dir(name);
        EXPECT_EQ(c_.Command("filedialog " + file), "ok");
        Click(kExport);
        return FileCodes(file);
    };
    Click(LibraryRow(0));
    Click(kRecord);
    for (const char* cmd : {"key 0x31", "key 0x32"}) EXPECT_EQ(c_.Command(cmd), "ok");
    Click(LibraryRow(1));
    for (const char* cmd : {"key 0x34", "key 0x35"}) EXPECT_EQ(c_.Command(cmd), "ok");
    Click(kRecord);
    Click(kListSave);
    EXPECT_EQ(exported("two.mcr"), (std::vector<std::pair<int, int>>{{'4', 1}, {'4', 0}, {'5', 1}, {'5', 0}}))
        << box_.Log();

    Click(LibraryRow(0));
    Click(kRecord);
    EXPECT_EQ(c_.Command("key 0x41"), "ok");
    Navigate(1, "keys");
    Navigate(2, "macro");
    EXPECT_EQ(c_.Command("key 0x42"), "ok");
    Click(kListSave);
    EXPECT_EQ(exported("one.mcr"), (std::vector<std::pair<int, int>>{{'A', 1}, {'A', 0}})) << box_.Log();
    ASSERT_NO_FATAL_FAILURE(Quit(0));
}

TEST_F(MacroE2E, TheTimeLineEditorRecordsEditsAndSavesByUsPosition) {
    ASSERT_NO_FATAL_FAILURE(Start(0, 0));
    Navigate(2, "macro");
    ASSERT_NO_FATAL_FAILURE(NewMacro("timed"));
    Click(LibraryRow(0));
    Click(kRecord);  // opens the editor
    Click(kEdRecord);
    for (const char* cmd : {"keydown 0x5A", "keyup 0x5A", "keydown 0x41", "keyup 0x41"})
        EXPECT_EQ(c_.Command(cmd), "ok");
    Click(kEdRecord);
    // A's duration typed over: cleared from its end, then 300.
    Click(EditorRow(1));
    Click(kEdLength);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(c_.Command("key 8"), "ok");
    EXPECT_EQ(c_.Command("text 300"), "ok");
    Click(kEdSave);
    Click(kEdBack);
    ASSERT_NO_FATAL_FAILURE(Quit(0));
    const auto stored = StoredMacros(Dct());
    ASSERT_EQ(stored.size(), 1u) << box_.Log();
    const std::vector<Event>& ev = stored[0];
    ASSERT_EQ(ev.size(), 4u) << box_.Log();
    // Z pressed and released, then A held 300 ms; the device gets Z by its US position (Y).
    EXPECT_EQ(ev[0].code, 'Y');
    EXPECT_EQ(ev[0].flags, 1);
    EXPECT_EQ(ev[1].code, 'Y');
    EXPECT_EQ(ev[2].code, 'A');
    EXPECT_EQ(ev[2].flags, 1);
    EXPECT_EQ(ev[2].delay, 300u);
    EXPECT_EQ(ev[3].code, 'A');
    EXPECT_EQ(ev[3].flags, 0);
}

}  // namespace
