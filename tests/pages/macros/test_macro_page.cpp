// The macro page on a headless host beside Alder 104's key page: the library commands (depth rule,
// name lengths, copy, delete with the key page's repair, export and import), live recording into
// the event list from injected evdev keys and mouse buttons, the insert menu, the macro-space
// limit and the save of the rows (layout codes back to US positions, signed moves, 1015 rows).
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "controls/kit_font.h"
#include "controls/menu_dlg.h"
#include "controls/skin_list.h"
#include "controls/tree_ctrl_ex_rk.h"
#include "controls/ui_helpers.h"
#include "pages/macros/action_view.h"
#include "pages/macros/mac_edit_dlg.h"
#include "pages/macros/macro_dlg.h"
#include "pages/macros/macro_file.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/sys/keyboard_layout.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/input.h"
#include "platform/ui/presenter.h"
#include "platform/ui/ui.h"
#include "shell/fonts.h"
#include "shell/quill_dlg.h"
#include "tests/pages/keys/key_page_fixture.h"
#include "tests/support/macro_store_fill.h"

namespace {

using namespace keytest;

// evdev codes of the keys the tests press.
constexpr int kEv1 = 2, kEv2 = 3, kEv4 = 5, kEv5 = 6, kEvB = 48;
constexpr int kEvA = 30, kEvZ = 44, kEvQ = 16, kEvLCtrl = 29, kEvRCtrl = 97, kEvRShift = 54, kEvKpEnter = 96;

// Answers the next key-capture box with a key combination.
struct ComboProbe : CWnd {
    DWORD combo = 0;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg == WM_USER + 1) {
            if (HWND h = FindWindow(nullptr, kMsgTopWindowTitle))
                if (auto* box = dynamic_cast<CMsgDlg*>(CWnd::FromHandle(h))) {
                    box->m_dwKeyCombo = combo;
                    box->EndDialog(IDOK);
                }
            return 0;
        }
        return CWnd::WindowProc(msg, w, l);
    }
};

class MacroPageTest : public KeyPageTest {
protected:
    void SetUp() override {
        KeyPageTest::SetUp();
        savedLayout_ = gVar.MacLayout;
        gVar.MacLayout = 1;
        ui::ClearFileDialogAnswers();
        ASSERT_TRUE(ui_text_document().SetDoc(
            "<root><config><tc_macro_msg1>New folder</tc_macro_msg1><tc_macro_msg2>New macro</tc_macro_msg2>"
            "<tc_macro_msg3>name?</tc_macro_msg3><tc_macro_msg25>Folder inside</tc_macro_msg25>"
            "<tc_msg16>delete?</tc_msg16><tc_msg43>keys?</tc_msg43><tc_click>Left</tc_click><tc_menu>Right</tc_menu>"
            "<tc_middle>Middle</tc_middle><tc_forward>Forward</tc_forward><tc_back>Back</tc_back>"
            "<tc_scrollup>Up</tc_scrollup><tc_scrolldown>Down</tc_scrolldown><tc_macro_msg4>Record</tc_macro_msg4>"
            "<tc_macro_msg5>Stop</tc_macro_msg5><tc_macro_save_first>save first</tc_macro_save_first>"
            "<tc_store_full_macros>library full</tc_store_full_macros></config></root>"));
        load_ui_texts();
        ASSERT_TRUE(combo_.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
        MakePage();
    }
    void TearDown() override {
        page_macro_.reset();
        combo_.DestroyWindow();
        ui::ClearFileDialogAnswers();
        gVar.MacLayout = savedLayout_;
        KeyPageTest::TearDown();
    }
    void MakePage() {
        page_macro_.reset();
        auto page = make_macro_page(&host_, nullptr);
        ASSERT_NE(page, nullptr);
        page_macro_.reset(static_cast<CMacroDlg*>(page.release()));
        mp_ = page_macro_.get();
        mp_->MoveWindow(RECT{66, 70, 1190, 720});
        mp_->ShowWindow(SW_SHOW);
        Pump();
    }
    CMacroNode* Folder(DWORD parent, const char* name) { return add_macro_folder(parent, name); }
    void Select(DWORD id) {
        mp_->RefreshLibraryTree(id);
        mp_->OnLibraryClick(mp_->m_treeLibrary.GetSelectedItem());
    }
    std::vector<ST_TREEITEM> Rows() const {
        std::vector<ST_TREEITEM> v;
        const CTreeCtrlExRk& l = mp_->m_listEvents;
        for (HTREEITEM h = l.GetRootItem(); h; h = l.GetNextSiblingItem(h)) v.push_back(*l.FindRecord(h));
        return v;
    }
    // Codes and press flags (1 press, 0 release) of the rows.
    std::vector<std::pair<int, int>> Codes() const {
        std::vector<std::pair<int, int>> v;
        for (const ST_TREEITEM& r : Rows()) v.push_back({r.key, rk_value(r.data2)});
        return v;
    }
    void Key(int evdev, bool down) {
        ui::InjectKeyEvdev(evdev, down);
        Pump();
    }
    void Tap(int evdev) {
        Key(evdev, true);
        Key(evdev, false);
    }
    ST_MACRO* StartRecording(const char* name = "rec") {
        ST_MACRO* m = AddMacro(name, 0);
        Select(m->dwID);
        mp_->SetRecording(true);
        EXPECT_TRUE(mp_->m_bRecording);
        return m;
    }
    // Stops, saves and gives the stored record.
    ST_MACRO* StopAndSave(DWORD id) {
        mp_->SetRecording(false);
        mp_->OnSave(false);
        return get_macro_data(id);
    }
    std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
    // A press of one of the page's buttons, as the button reports it.
    void Press(const CPngBtn& b) { mp_->SendMessage(WM_COMMAND, 0, (LPARAM)b.m_hWnd); }
    // A left click at a point of a child of the page, in the child's client coordinates.
    void ClickIn(const CWnd& w, POINT at) {
        const RECT r = get_rect_in_parent(w.m_hWnd, nullptr, host_.m_hWnd);
        const POINT p{r.left + at.x, r.top + at.y};
        ui::InjectMouseButton(host_.m_hWnd, ui::MouseButton::Left, true, p);
        ui::InjectMouseButton(host_.m_hWnd, ui::MouseButton::Left, false, p);
        Pump();
    }
    // A click on the middle of a tree's row.
    void ClickRow(CTreeCtrlEx& tree, HTREEITEM item) {
        RECT r{};
        ASSERT_TRUE(tree.GetItemRect(item, &r, FALSE));
        ClickIn(tree, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    }
    // The library's row of a macro.
    HTREEITEM LibraryRow(DWORD id) const {
        const CTreeCtrlEx& t = mp_->m_treeLibrary;
        for (HTREEITEM h = t.GetRootItem(); h; h = t.GetNextSiblingItem(h))
            if (const ST_TREEITEM* r = t.FindRecord(h); r && ((DWORD)r->key & 0xFFFFFF) == (id & 0xFFFFFF)) return h;
        return nullptr;
    }

    std::unique_ptr<CMacroDlg> page_macro_;
    CMacroDlg* mp_ = nullptr;
    ComboProbe combo_;
    BYTE savedLayout_ = 0;
};

TEST_F(MacroPageTest, NewFoldersKeepToFourLevelsAndNamesToTheirFields) {
    DWORD parent = MACRO_ROOT_ID;
    CMacroNode* deepest = nullptr;
    for (int depth = 0; depth <= 4; ++depth) {
        deepest = Folder(parent, base::Format("level%d", depth).c_str());
        parent = deepest->dwID;
    }
    mp_->RefreshLibraryTree(deepest->dwID);
    ASSERT_EQ(mp_->m_treeLibrary.GetItemDepth(mp_->SelectedItem()), 4);
    // Beside the depth-4 folder: a sibling at depth 4, named with the first 28 of 29 typed units.
    probe_.answer = std::string(29, 'n');
    auto boxes = probe_.Run([&] { mp_->NewEntry(MACRO_NEW_FOLDER_BESIDE); });
    ASSERT_TRUE(boxes.size() == 1);
    CMacroNode* made = mp_->SelectedNode();
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made, deepest);
    EXPECT_EQ(made->dwParentID, deepest->dwParentID);
    EXPECT_EQ(macro_node_name(made), std::string(28, 'n'));
    EXPECT_EQ(mp_->m_treeLibrary.GetItemDepth(mp_->SelectedItem()), 4);
    // Inside it: refused with the depth message after the name question.
    mp_->RefreshLibraryTree(deepest->dwID);
    std::vector<std::string> texts;
    probe_.answer = "inner";
    probe_.Run([&] {
        probe_.PostMessage(WM_USER + 1);  // the second box: the depth message
        mp_->NewEntry(MACRO_NEW_FOLDER_INSIDE);
    });
    ASSERT_EQ(probe_.texts.size(), 2u);
    EXPECT_EQ(probe_.texts[1], "The maximum directory depth has been reached");
    EXPECT_EQ(deepest->pChildren ? deepest->pChildren->count : 0, 0);
}

TEST_F(MacroPageTest, RenameCopyAndNewMacroCutTheirNames) {
    ST_MACRO* m = AddMacro("abcdefghijklmnopqrstuvwxy", 2);  // 25 characters
    Select(m->dwID);
    mp_->OnCopy();
    ST_MACRO* copy = mp_->SelectedMacro();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->dwID, m->dwID);
    EXPECT_EQ(macro_name(copy), "abcdefghijklmnopqrstuvwxy - c");
    EXPECT_EQ(copy->nItemNum, 2u);
    EXPECT_EQ(Rows().size(), 2u) << "the copy's events are shown";
    probe_.answer = std::string(15, 'r');
    probe_.Run([&] { mp_->OnRename(); });
    EXPECT_EQ(macro_name(copy), std::string(14, 'r'));
    EXPECT_EQ(mp_->m_treeLibrary.GetItemText(mp_->SelectedItem()), std::string(14, 'r'));
    probe_.answer = "fresh";
    probe_.Run([&] { mp_->NewEntry(MACRO_NEW_MACRO); });
    ST_MACRO* fresh = mp_->SelectedMacro();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(macro_name(fresh), "fresh");
    EXPECT_EQ(fresh->nItemNum, 0u);
}

// Whatever the page adds to the library or saves longer takes the macro store up to its bound, to
// the byte, and no further: with room for it the store ends at the bound; with 4 bytes less the
// box says the library is full, before any question, and the store is as it was.
TEST_F(MacroPageTest, WhatWouldTakeTheMacroStorePastItsBoundGivesTheBoxAndChangesNothing) {
    ST_MACRO* two = nullptr;
    ui::QueueFileDialogAnswer(Path("three"));
    Select(AddMacro("three", 3)->dwID);
    mp_->OnExport();
    ASSERT_EQ(base::FileSize(Path("three.mcr")), 140);
    struct Case {
        const char* what;
        BYTE layout;
        size_t room;  // what it adds to the store
        std::function<void()> act;
        std::function<void()> before = {};  // the rows it saves
    } cases[] = {
        {"a new macro", 1, 88 + 104, [&] { mp_->NewEntry(MACRO_NEW_MACRO); }},
        {"a new folder", 1, 88, [&] { mp_->NewEntry(MACRO_NEW_FOLDER_BESIDE); }},
        {"a copy", 1, 88 + 104 + 2 * 12, [&] { mp_->OnCopy(); }},
        {"an import", 1, 88 + 104 + 3 * 12,
         [&] {
             ui::QueueFileDialogAnswer(Path("three.mcr"));
             mp_->OnImport();
         }},
        {"the list's save of one row more", 1, 12,
         [&] {
             mp_->m_listEvents.InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE, "", 'C', rk_data2(10, 1), 0);
             two->dwFlags |= 0x80000000u;
             mp_->OnSave(false);
         }},
        {"the editor's save of two keys recorded over two events", 0, 2 * 12,
         [&] {
             CMacEditDlg* ed = mp_->m_pEditor.get();
             ed->SendMessage(WM_COMMAND, 0, (LPARAM)ed->m_btnSave.m_hWnd);
         },
         [&] {
             mp_->OnRecord();
             CMacEditDlg* ed = mp_->m_pEditor.get();
             ed->SendMessage(WM_COMMAND, 0, (LPARAM)ed->m_btnRecord.m_hWnd);
             Tap(kEvA);
             Tap(kEvB);
             ed->SendMessage(WM_COMMAND, 0, (LPARAM)ed->m_btnRecord.m_hWnd);
         }},
    };
    for (const Case& c : cases) {
        for (const size_t less : {(size_t)0, (size_t)4}) {
            SCOPED_TRACE(std::string(c.what) + (less ? ", 4 bytes short" : ", room for it"));
            if (mp_->m_pEditor && mp_->m_pEditor->IsWindowVisible()) mp_->m_pEditor->OnBack();
            gVar.MacLayout = c.layout;
            MakePage();
            free_macro_tree();
            ASSERT_TRUE(create_macro_root());
            two = AddMacro("two", 2);
            const DWORD id = two->dwID;
            ASSERT_TRUE(testing_support::FillMacroStoreTo(MACRO_STORE_MAX_BYTES - c.room + less));
            Select(id);
            if (c.before) c.before();
            const std::vector<uint8_t> before = macro_store_bytes();
            probe_.answer = "made";
            const std::vector<std::string> boxes = probe_.Run(c.act);
            if (less) {
                EXPECT_EQ(boxes, std::vector<std::string>{"library full"});
                EXPECT_TRUE(macro_store_bytes() == before) << "the store is as it was";
            } else {
                EXPECT_TRUE(std::find(boxes.begin(), boxes.end(), "library full") == boxes.end());
                EXPECT_EQ(macro_store_size(), MACRO_STORE_MAX_BYTES);
            }
        }
    }
}

TEST_F(MacroPageTest, DeletingAFolderDeletesItsMacrosAndTheKeyPageForgetsThem) {
    CMacroNode* f = Folder(MACRO_ROOT_ID, "box");
    ST_MACRO fresh{};
    ASSERT_TRUE(new_macro_data("inner", &fresh));
    ST_MACRO* inner = add_macro_data(f->dwID, &fresh);
    ASSERT_NE(inner, nullptr);
    const DWORD id = inner->dwID;
    p_->key[0][keyA_] = Rec(0x05000000, id, 1, 0);
    const DWORD folderId = f->dwID;
    mp_->RefreshLibraryTree(folderId);
    dev_->pSettingDlg = dlg_.get();
    auto boxes = probe_.Run([&] { mp_->OnDelete(); });
    dev_->pSettingDlg = nullptr;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(find_macro_node_in_tree(folderId), nullptr);
    EXPECT_EQ(get_macro_data(id), nullptr);
    EXPECT_TRUE(Same(p_->key[0][keyA_], Def(0, keyA_))) << "the key page put the key back to its default";
}

// A key recorded with no macro selected any more (a folder clicked meanwhile) ends the recording,
// and the trees stop passing their keys to the page as after Stop.
TEST_F(MacroPageTest, ARecordingEndedWithoutASelectedMacroGivesTheTreesTheirKeysBack) {
    ST_MACRO* m = AddMacro("rec", 1);
    Select(m->dwID);
    mp_->SetRecording(true);
    ASSERT_TRUE(mp_->m_treeLibrary.m_bKeysToParent && mp_->m_listEvents.m_bKeysToParent);
    Select(MACRO_ROOT_ID);
    ASSERT_EQ(mp_->SelectedMacro(), nullptr);
    Tap(kEvA);
    EXPECT_FALSE(mp_->m_bRecording);
    EXPECT_FALSE(mp_->m_treeLibrary.m_bKeysToParent);
    EXPECT_FALSE(mp_->m_listEvents.m_bKeysToParent);
}

// Rows shown again from the store (the macro clicked in the library, the page's controls shown
// again) are the store's: the macro is no longer marked changed, and no use of it asks for a save.
TEST_F(MacroPageTest, RowsShownAgainFromTheStoreAreNoLongerUnsaved) {
    ST_MACRO* m = AddMacro("shown", 2);
    Select(m->dwID);
    const std::vector<std::function<void()>> showAgain = {
        [&] { mp_->OnLibraryClick(mp_->m_treeLibrary.GetSelectedItem()); },
        [&] { mp_->ShowOwnControls(true); },
    };
    for (size_t i = 0; i < showAgain.size(); ++i) {
        SCOPED_TRACE(i);
        m->dwFlags |= MACRO_FLAG_EDIT_MARKS;
        ASSERT_TRUE(mp_->HasUnsavedRows(m->dwID));
        showAgain[i]();
        EXPECT_EQ(m->dwFlags & MACRO_FLAG_EDIT_MARKS, 0u);
        EXPECT_FALSE(mp_->HasUnsavedRows(m->dwID));
        EXPECT_EQ(Rows().size(), 2u);
    }
}

// At a scale level the record button's caption stands clear of its icon, its margin scaled too.
TEST_F(MacroPageTest, TheRecordButtonsCaptionMarginGrowsWithTheLevel) {
    const float oldFactor = gScaleFactor;
    gScaleFactor = 1.4f;
    for (auto [level, margin] : {std::pair{0, 26}, std::pair{2, 36}}) {
        gVar.nScaleLevel = level;
        mp_->SetUIText();
        EXPECT_EQ(mp_->m_btnRecord.m_nTextOffset, margin) << level;
    }
    gVar.nScaleLevel = 0;
    gScaleFactor = oldFactor;
    mp_->SetUIText();
}

// The page's export and import are the macro export and macro import questions: each opens
// where its own last choice was made.
TEST_F(MacroPageTest, ExportAndImportAskTheMacroQuestions) {
    ui::ForgetFileDialogFolders();
    ui::HeadlessPresenter* headless = ui::GetHeadlessPresenter();
    ASSERT_NE(headless, nullptr);
    ASSERT_TRUE(base::MakeDirs(Path("out")) && base::MakeDirs(Path("in")));
    for (const auto& [question, folder] : {std::pair{"macro export", "out"}, std::pair{"macro import", "in"}}) {
        ui::QueueFileDialogAnswer(Path(folder) + "/chosen.mcr");
        ASSERT_EQ(CFileDialog(true, "mcr", "", 0, "", nullptr, question).DoModal(), IDOK);
    }
    Select(AddMacro("asked", 1)->dwID);
    // The folder the page's question opens in (the headless chooser cancels it).
    auto asked = [&](const std::function<void()>& ask) {
        const int before = headless->FileChoosers();
        ask();
        EXPECT_EQ(headless->FileChoosers(), before + 1);
        return headless->LastFileChooser().currentFolder;
    };
    EXPECT_EQ(asked([&] { mp_->OnExport(); }), Path("out"));
    EXPECT_EQ(asked([&] { mp_->OnImport(); }), Path("in"));
    ui::ForgetFileDialogFolders();
}

TEST_F(MacroPageTest, ExportWritesTheStoredMacroAndImportAddsFreshCopies) {
    ST_MACRO* m = AddMacro("export me", 3);
    Select(m->dwID);
    // An unsaved list edit: the file has the stored events, and the save no longer acts.
    mp_->OnDeleteEvent();
    mp_->m_listEvents.DeleteAllItems();
    m->dwFlags |= 0x80000000u;
    ui::QueueFileDialogAnswer(Path("m"));
    mp_->OnExport();
    EXPECT_EQ(m->dwFlags & MACRO_FLAG_EDIT_MARKS, 0u);
    mp_->OnSave(false);
    EXPECT_EQ(get_macro_data(m->dwID)->nItemNum, 3u);
    ASSERT_EQ(base::FileSize(Path("m.mcr")), 140);

    std::vector<DWORD> ids;
    for (int i = 0; i < 2; ++i) {
        ui::QueueFileDialogAnswer(Path("m.mcr"));
        mp_->OnImport();
        ST_MACRO* got = mp_->SelectedMacro();
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(macro_name(got), "export me");
        EXPECT_EQ(got->nItemNum, 3u);
        ids.push_back(got->dwID);
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[0], m->dwID);

    ASSERT_TRUE(base::AtomicWriteFile(Path("bad.mcr"), "not a macro at all", 18));
    ui::QueueFileDialogAnswer(Path("bad.mcr"));
    const int before = g_pMacroRoot->pChildren->count;
    auto boxes = probe_.Run([&] { mp_->OnImport(); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "This is not a macro file");
    EXPECT_EQ(g_pMacroRoot->pChildren->count, before);
}

// A FIFO, a device and an endless device chosen as the file end with the failure box at once and
// add nothing.
TEST_F(MacroPageTest, ImportingWhatIsNotARegularFileEndsWithTheFailureBox) {
    ASSERT_EQ(::mkfifo(Path("fifo.mcr").c_str(), 0600), 0);
    for (const std::string& path : {Path("fifo.mcr"), std::string("/dev/null"), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        const int top = g_pMacroRoot->pChildren->count;
        ui::QueueFileDialogAnswer(path);
        const std::vector<std::string> boxes = probe_.Run([&] { mp_->OnImport(); });
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].rfind("Open macro file error=0x", 0), 0u) << boxes[0];
        EXPECT_EQ(g_pMacroRoot->pChildren->count, top);
    }
}

TEST_F(MacroPageTest, RecordingTakesKeysWithTheirSides) {
    ST_MACRO* m = StartRecording();
    Key(kEvA, true);
    Key(kEvA, true);  // the key repeats while held
    Key(kEvA, true);
    Key(kEvA, false);
    Tap(kEvLCtrl);
    Tap(kEvRCtrl);
    Tap(kEvRShift);
    Tap(kEvKpEnter);
    const std::vector<std::pair<int, int>> want = {{'A', 1}, {'A', 0}, {17, 1},  {17, 0},  {163, 1},
                                                   {163, 0}, {161, 1}, {161, 0}, {253, 1}, {253, 0}};
    EXPECT_EQ(Codes(), want);
    ST_MACRO* saved = StopAndSave(m->dwID);
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(saved->nItemNum, 10u);
    EXPECT_EQ(saved->item[4].wCode, 163);
    EXPECT_EQ(saved->item[4].wFlags, 1);
    EXPECT_EQ(saved->item[5].wFlags, 0);
    EXPECT_EQ(saved->dwFlags & MACRO_FLAG_EDIT_MARKS, 0u);
}

TEST_F(MacroPageTest, ALongPauseIsHeldToTheLargestDelay) {
    base::ScopedVirtualClock clock;
    StartRecording();
    EXPECT_EQ(mp_->RecordEvent('A', 0), 1);
    clock->AdvanceMs(70000);
    EXPECT_EQ(mp_->RecordEvent('A', 0x80), 1);
    clock->AdvanceMs(250);
    EXPECT_EQ(mp_->RecordEvent('B', 0), 1);
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rk_delay(rows[0].data2), 65535);
    EXPECT_EQ(rk_delay(rows[1].data2), 250);
}

TEST_F(MacroPageTest, RecordingStopsWhenTheMacroWouldNotFitTheDevice) {
    dev_->pVar->nMacroBufferSize = 100;
    StartRecording("ten chars!");
    int added = 0;
    for (int i = 0; i < 30 && mp_->m_bRecording; ++i) added += mp_->RecordEvent(i % 2 ? 'B' : 'A', i % 2 ? 0x80 : 0);
    EXPECT_EQ(added, 19);  // 4 x 19 + 2 x 10 + 5 = 101 > 100 once 19 rows stand
    EXPECT_FALSE(mp_->m_bRecording);
    EXPECT_EQ(Rows().size(), 19u);
}

TEST_F(MacroPageTest, OtherLayoutsRecordByPositionAndShowTheirOwnKeys) {
    struct Case {
        uint16_t lang;
        int evdev;
        int shown;
        int stored;
    } cases[] = {{0x0407, kEvZ, 'Y', 'Z'}, {0x0407, 21, 'Z', 'Y'}, {0x040C, kEvQ, 'A', 'Q'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.evdev);
        sys::ScopedKeyboardLayout layout(
            std::make_shared<sys::FixedKeyboardLayout>(c.lang, std::map<uint8_t, std::string>{}));
        ST_MACRO* m = StartRecording();
        Tap(c.evdev);
        ASSERT_EQ(Rows().size(), 2u);
        EXPECT_EQ(Rows()[0].key, c.shown);
        ST_MACRO* saved = StopAndSave(m->dwID);
        ASSERT_EQ(saved->nItemNum, 2u);
        EXPECT_EQ(saved->item[0].wCode, c.stored);
        Select(saved->dwID);
        EXPECT_EQ(Rows()[0].key, c.shown) << "the list shows the layout's key again";
    }
}

TEST_F(MacroPageTest, MouseButtonsOverTheListAreRecorded) {
    dlg_->ShowWindow(SW_HIDE);  // the key page's window would lie over the list
    StartRecording();
    RECT r;
    GetWindowRect(mp_->m_listEvents.m_hWnd, &r);
    RECT top;
    GetWindowRect(host_.m_hWnd, &top);
    const POINT at{(r.left + r.right) / 2 - top.left, (r.top + r.bottom) / 2 - top.top};
    for (ui::MouseButton b : {ui::MouseButton::Left, ui::MouseButton::Right, ui::MouseButton::Middle,
                              ui::MouseButton::X1, ui::MouseButton::X2}) {
        ui::InjectMouseButton(host_.m_hWnd, b, true, at);
        ui::InjectMouseButton(host_.m_hWnd, b, false, at);
        Pump();
    }
    const std::vector<std::pair<int, int>> want = {{240, 1}, {240, 0}, {241, 1}, {241, 0}, {242, 1},
                                                   {242, 0}, {244, 1}, {244, 0}, {243, 1}, {243, 0}};
    EXPECT_EQ(Codes(), want);
}

// A click on another macro of the library while a recording runs: the list shows that macro's
// rows and the recording goes on into them, although the library took the focus; a left click
// over the event list (recorded) moves the focus there, and keys still go on. The first macro's
// unsaved rows are lost, the second keeps what the save stores.
TEST_F(MacroPageTest, AfterALibraryClickTheRecordingGoesOnIntoTheNewMacrosList) {
    dlg_->ShowWindow(SW_HIDE);  // the key page's window would lie over the page
    const DWORD firstId = AddMacro("first", 0)->dwID, secondId = AddMacro("second", 2)->dwID;
    Select(firstId);
    Press(mp_->m_btnRecord);
    ASSERT_TRUE(mp_->m_bRecording);
    Tap(kEv1);
    Tap(kEv2);
    ASSERT_EQ(Codes(), (std::vector<std::pair<int, int>>{{'1', 1}, {'1', 0}, {'2', 1}, {'2', 0}}));

    ClickRow(mp_->m_treeLibrary, LibraryRow(secondId));
    ASSERT_NE(mp_->SelectedMacro(), nullptr);
    EXPECT_EQ(mp_->SelectedMacro()->dwID, secondId);
    EXPECT_EQ(GetFocus(), mp_->m_treeLibrary.m_hWnd);
    EXPECT_TRUE(mp_->m_bRecording) << "a library click does not stop the recording";
    EXPECT_EQ(mp_->m_btnRecord.m_strText, "Stop");
    Tap(kEv4);
    Tap(kEv5);
    EXPECT_EQ(Codes(), (std::vector<std::pair<int, int>>{{'A', 1}, {'B', 0}, {'4', 1}, {'4', 0}, {'5', 1}, {'5', 0}}));

    ClickRow(mp_->m_listEvents, mp_->m_listEvents.GetRootItem());
    EXPECT_EQ(GetFocus(), mp_->m_listEvents.m_hWnd);
    Tap(kEvA);
    const std::vector<std::pair<int, int>> want = {{'A', 1}, {'B', 0}, {'4', 1}, {'4', 0}, {'5', 1},
                                                   {'5', 0}, {240, 1}, {240, 0}, {'A', 1}, {'A', 0}};
    EXPECT_EQ(Codes(), want);
    Press(mp_->m_btnRecord);
    EXPECT_FALSE(mp_->m_bRecording);
    EXPECT_EQ(mp_->m_btnRecord.m_strText, "Record");
    Press(mp_->m_btnSave);
    const ST_MACRO* second = get_macro_data(secondId);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->nItemNum, want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(second->item[i].wCode, want[i].first) << i;
        EXPECT_EQ(second->item[i].wFlags, want[i].second) << i;
    }
    EXPECT_EQ(get_macro_data(firstId)->nItemNum, 0u);
}

// The page hidden while it records (a page or device switch, the main window hidden): the
// recording ends as Stop ends it. Shown again the button reads Record, keys record nothing, and
// the rows of before stand in the list to be saved.
TEST_F(MacroPageTest, HidingThePageEndsItsRecordingAndKeepsTheRows) {
    const ST_MACRO* m = StartRecording();
    const DWORD id = m->dwID;
    Tap(kEvA);
    EXPECT_EQ(mp_->m_btnRecord.m_strText, "Stop");
    mp_->ShowWindow(SW_HIDE);
    Pump();
    EXPECT_FALSE(mp_->m_bRecording);
    mp_->ShowWindow(SW_SHOW);
    Pump();
    EXPECT_FALSE(mp_->m_bRecording);
    EXPECT_EQ(mp_->m_btnRecord.m_strText, "Record");
    ::SetFocus(mp_->m_hWnd);
    Tap(kEvB);
    EXPECT_EQ(Codes(), (std::vector<std::pair<int, int>>{{'A', 1}, {'A', 0}}));
    EXPECT_NE(get_macro_data(id)->dwFlags & MACRO_FLAG_EDIT_MARKS, 0u) << "marked changed, as by Stop";
    Press(mp_->m_btnSave);
    EXPECT_EQ(get_macro_data(id)->nItemNum, 2u);
}

// Closes the skinned box that comes up while a call runs the way a user does: Enter on the
// keyboard or a click on one of its buttons, with a text typed into an input box first.
struct BoxCloser : CWnd {
    enum How { Enter, ClickOk, ClickCancel };
    How how = Enter;
    std::string typed;
    std::vector<std::string> texts;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg != WM_USER + 1) return CWnd::WindowProc(msg, w, l);
        HWND h = FindWindow(nullptr, kMsgTopWindowTitle);
        auto* box = h ? dynamic_cast<CMsgDlg*>(CWnd::FromHandle(h)) : nullptr;
        if (!box) return 0;
        texts.push_back(box->m_strText);
        if (box->m_edit.m_hWnd) box->m_edit.SetWindowText(typed);
        if (how == Enter) {
            ui::InjectKeyEvdev(28, true);
            ui::InjectKeyEvdev(28, false);
            return 0;
        }
        const CPngBtn& b = how == ClickOk ? box->m_btnOK : box->m_btnCancel;
        const RECT r = get_rect_in_parent(b.m_hWnd, nullptr, h);
        const POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ui::InjectMouseButton(h, ui::MouseButton::Left, true, at);
        ui::InjectMouseButton(h, ui::MouseButton::Left, false, at);
        return 0;
    }
    // Runs fn with the closer ready for one box; the texts of this run.
    template <class Fn>
    std::vector<std::string> Run(How h, Fn fn) {
        how = h;
        texts.clear();
        PostMessage(WM_USER + 1);
        fn();
        Pump();
        return texts;
    }
};

// Every box the page opens while it records gives the keys back to the page when it closes, and
// the key or click that closed it stays the box's: keys typed after the rename box, the new
// folder's name box, delete's question, a cancelled import question, the import's "not a macro
// file" and the export's failure, each closed with Enter and with a click, are recorded as before
// and nothing else is.
TEST_F(MacroPageTest, AfterEachBoxThePageOpensTheRecordingHearsTheKeysAgain) {
    const DWORD id = StartRecording()->dwID;
    ASSERT_TRUE(base::AtomicWriteFile(Path("bad.mcr"), "not a macro at all", 18));
    BoxCloser closer;
    ASSERT_TRUE(closer.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    using How = BoxCloser::How;
    struct Box {
        const char* what;
        std::vector<How> hows;
        std::string typed;
        std::vector<std::string> texts;
        std::function<void()> open;
    } boxes[] = {
        {"rename", {How::Enter, How::ClickOk}, "renamed", {"name?"}, [&] { mp_->OnRename(); }},
        {"new folder, no name",
         {How::Enter, How::ClickCancel},
         "",
         {"name?"},
         [&] { mp_->NewEntry(MACRO_NEW_FOLDER_BESIDE); }},
        {"delete's question", {How::ClickCancel}, "", {"delete?"}, [&] { mp_->OnDelete(); }},
        {"the import question cancelled",
         {How::Enter},
         "",
         {},
         [&] {
             ui::QueueFileDialogAnswer(std::nullopt);
             mp_->OnImport();
         }},
        {"not a macro file",
         {How::Enter, How::ClickOk},
         "",
         {"This is not a macro file"},
         [&] {
             ui::QueueFileDialogAnswer(Path("bad.mcr"));
             mp_->OnImport();
         }},
        {"export failed",
         {How::Enter, How::ClickOk},
         "",
         {},
         [&] {
             ui::QueueFileDialogAnswer(Path("no-such-folder/m.mcr"));
             mp_->OnExport();
         }},
    };
    std::vector<std::pair<int, int>> want;
    int n = 0;
    for (const Box& box : boxes)
        for (How how : box.hows) {
            SCOPED_TRACE(std::string(box.what) + (how == How::Enter     ? ", Enter"
                                                  : how == How::ClickOk ? ", OK"
                                                                        : ", Cancel"));
            closer.typed = box.typed;
            const auto texts = closer.Run(how, box.open);
            if (std::string(box.what) == "export failed") {
                ASSERT_EQ(texts.size(), 1u);
                EXPECT_EQ(texts[0].rfind("Export failed, error=", 0), 0u) << texts[0];
            } else {
                EXPECT_EQ(texts, box.texts);
            }
            ASSERT_NE(mp_->SelectedMacro(), nullptr);
            EXPECT_EQ(mp_->SelectedMacro()->dwID, id);
            EXPECT_TRUE(mp_->m_bRecording);
            EXPECT_EQ(mp_->m_btnRecord.m_strText, "Stop");
            // The digit keys 1 to 9 and 0 (evdev 2 to 11), one after each box.
            ASSERT_LT(n, 10);
            Tap(2 + n);
            const int code = n < 9 ? '1' + n : '0';
            ++n;
            want.push_back({code, 1});
            want.push_back({code, 0});
            EXPECT_EQ(Codes(), want);
        }
    EXPECT_EQ(macro_name(get_macro_data(id)), "renamed");
    const ST_MACRO* saved = StopAndSave(id);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->nItemNum, want.size());
    closer.DestroyWindow();
}

// A key already down when a recording begins, pressed before any recording or during the one
// before (held across Stop and Record), leaves no lone release in the new recording.
TEST_F(MacroPageTest, AKeyHeldFromBeforeTheRecordingLeavesNoLoneRelease) {
    const DWORD id = AddMacro("held", 0)->dwID;
    Select(id);
    const std::vector<std::pair<int, int>> onlyB = {{'B', 1}, {'B', 0}};
    Key(kEvA, true);
    mp_->SetRecording(true);
    Key(kEvA, false);
    Tap(kEvB);
    EXPECT_EQ(Codes(), onlyB) << "pressed before any recording";
    Key(kEvQ, true);
    mp_->SetRecording(false);
    mp_->SetRecording(true);
    Key(kEvQ, false);
    Tap(kEvB);
    EXPECT_EQ(Codes(), onlyB) << "pressed in the recording before";
    mp_->SetRecording(false);
}

// A key pressed and released in the recording (another key after it), then pressed again to close
// a box the page opened: its press went to the box, and its release, which reaches the page, adds
// no row (the recording holds the key no longer once it saw its release).
TEST_F(MacroPageTest, ABoxClosedWithAKeyTheRecordingHadReleasedLeavesNoRowOfIt) {
    const DWORD id = StartRecording()->dwID;
    Tap(28);  // Enter, in the recording
    Tap(kEv1);
    const std::vector<std::pair<int, int>> rows = Codes();
    ASSERT_EQ(rows.size(), 4u);
    BoxCloser closer;
    ASSERT_TRUE(closer.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    closer.typed = "renamed";
    EXPECT_EQ(closer.Run(BoxCloser::Enter, [&] { mp_->OnRename(); }), std::vector<std::string>{"name?"});
    EXPECT_EQ(macro_name(get_macro_data(id)), "renamed");
    EXPECT_TRUE(mp_->m_bRecording);
    EXPECT_EQ(Codes(), rows) << "the Enter that closed the box is not the recording's";
    mp_->SetRecording(false);
    closer.DestroyWindow();
}

// Once a recording has ended, the library and the event list keep their keys again: a key pressed
// in either is taken there as before any recording, and nothing is recorded.
TEST_F(MacroPageTest, AfterARecordingTheLibraryAndTheEventListKeepTheirKeysAgain) {
    dlg_->ShowWindow(SW_HIDE);  // the key page's window would lie over the page
    const DWORD firstId = AddMacro("first", 0)->dwID, secondId = AddMacro("second", 2)->dwID;
    Select(firstId);
    auto taken = [](const CWnd& w, WPARAM vk) {
        MSG m{w.m_hWnd, WM_KEYDOWN, vk, 0, 0, {}};
        return WalkPreTranslateTree(&m) != FALSE;
    };
    const WPARAM vks[] = {VK_DOWN, VK_UP, VK_DELETE, 'A'};
    std::vector<bool> before;
    for (const CWnd* w : {(const CWnd*)&mp_->m_treeLibrary, (const CWnd*)&mp_->m_listEvents})
        for (WPARAM vk : vks) before.push_back(taken(*w, vk));
    Press(mp_->m_btnRecord);
    ASSERT_TRUE(mp_->m_bRecording);
    ClickRow(mp_->m_treeLibrary, LibraryRow(secondId));
    ASSERT_EQ(GetFocus(), mp_->m_treeLibrary.m_hWnd);
    Tap(kEv1);
    ClickRow(mp_->m_listEvents, mp_->m_listEvents.GetRootItem());
    ASSERT_EQ(GetFocus(), mp_->m_listEvents.m_hWnd);
    Tap(kEv2);
    Press(mp_->m_btnRecord);
    ASSERT_FALSE(mp_->m_bRecording);
    const auto rows = Codes();
    ASSERT_EQ(rows.size(), 8u) << "the second macro's two rows, the click and the two keys";
    std::vector<bool> after;
    for (const CWnd* w : {(const CWnd*)&mp_->m_treeLibrary, (const CWnd*)&mp_->m_listEvents})
        for (WPARAM vk : vks) after.push_back(taken(*w, vk));
    EXPECT_EQ(after, before);
    for (CWnd* w : {(CWnd*)&mp_->m_treeLibrary, (CWnd*)&mp_->m_listEvents}) {
        ::SetFocus(w->m_hWnd);
        for (int ev : {108 /* down */, 103 /* up */, 111 /* delete */, kEvA}) Tap(ev);
    }
    EXPECT_EQ(Codes(), rows) << "nothing recorded";
    ASSERT_NE(mp_->SelectedMacro(), nullptr);
    EXPECT_EQ(mp_->SelectedMacro()->dwID, secondId);
    EXPECT_NE(get_macro_data(firstId), nullptr);
}

TEST_F(MacroPageTest, InsertMenuEntriesBuildTheirRows) {
    ST_MACRO* m = AddMacro("ins", 0);
    Select(m->dwID);
    unsigned next = 0;
    mp_->m_random = [&](unsigned, unsigned) { return next++; };
    combo_.combo = make_key_combo(0x01 | 0x02, 'K', 0);
    combo_.PostMessage(WM_USER + 1);
    mp_->InsertEntry(0);
    Pump();
    const std::vector<std::pair<int, int>> keys = {{162, 1}, {160, 1}, {'K', 1}, {'K', 0}, {160, 0}, {162, 0}};
    EXPECT_EQ(Codes(), keys);
    EXPECT_EQ(rk_delay(Rows()[0].data2), 40);
    EXPECT_EQ(rk_delay(Rows()[5].data2), 45);
    EXPECT_TRUE(m->dwFlags & 0x80000000u);
    // A wheel after the first row, a button pair at the end (nothing selected).
    mp_->m_listEvents.SelectItem(mp_->m_listEvents.GetRootItem());
    mp_->InsertEntry(246);
    EXPECT_EQ(Rows()[1].key, 246);
    EXPECT_EQ(rk_value(Rows()[1].data2), 5);
    mp_->m_listEvents.SelectItem(nullptr);
    mp_->InsertEntry(243);
    const auto rows = Codes();
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[7], std::make_pair(243, 1));
    EXPECT_EQ(rows[8], std::make_pair(243, 0));
}

// At most 1015 rows are saved, and only whole actions: the press of row 1015 (its release beyond
// the limit) is left out with the rest, and a box says how many.
TEST_F(MacroPageTest, SaveKeepsSignedMovesAndAtMost1015RowsOfWholeActions) {
    ST_MACRO* m = AddMacro("many", 0);
    Select(m->dwID);
    CTreeCtrlExRk& l = mp_->m_listEvents;
    l.InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE, "", 248, rk_data2(10, -5), 0);
    l.InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE, "", 245, rk_data2(10, 3), 0);
    for (int i = 0; i < 1198; ++i)
        l.InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE, "", 'A' + (i / 2) % 20, rk_data2(1, (i + 1) % 2), 0);
    m->dwFlags |= 0x80000000u;
    const DWORD id = m->dwID;
    const std::vector<std::string> boxes = probe_.Run([&] { mp_->OnSave(false); });
    ST_MACRO* saved = get_macro_data(id);
    ASSERT_EQ(saved->nItemNum, 1014u);
    EXPECT_EQ(saved->item[0].dwAmount, 0xFFFFFFFBu) << "-5, not 65531";
    EXPECT_EQ(saved->item[0].wFlags, 0);
    EXPECT_EQ(saved->item[1].dwAmount, 3u);
    EXPECT_EQ(saved->item[1013].wFlags, 0) << "it ends with a release";
    EXPECT_EQ(saved->item[1014].wCode, 0) << "the zero event ends the list";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("186 events were left out", 0), 0u) << boxes[0];
    // The list shows -5 again.
    Select(id);
    EXPECT_EQ(rk_value(Rows()[0].data2), -5);
    // A key held over the limit (pressed first, released last) leaves out its whole action only.
    ST_MACRO* held = AddMacro("held", 0);
    Select(held->dwID);
    l.InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE, "", VK_LSHIFT, rk_data2(1, 1), 0);
    for (int i = 0; i < 1100; ++i)
        l.InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE, "", 'A' + (i / 2) % 20, rk_data2(1, (i + 1) % 2), 0);
    l.InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE, "", VK_LSHIFT, rk_data2(1, 0), 0);
    held->dwFlags |= 0x80000000u;
    const DWORD heldId = held->dwID;
    probe_.Run([&] { mp_->OnSave(false); });
    const ST_MACRO* kept = get_macro_data(heldId);
    ASSERT_EQ(kept->nItemNum, 1014u);
    EXPECT_EQ(kept->item[0].wCode, VK_LSHIFT);
    EXPECT_EQ(kept->item[0].wFlags, 1);
    EXPECT_EQ(kept->item[1013].wCode, VK_LSHIFT) << "its release stays with it";
    EXPECT_EQ(kept->item[1013].wFlags, 0);
}

// Delays above 65535 ms survive a save of the rows nobody edited; an edited delay is its own. With
// MacLayout off one delay edit saves the macro at once, cut to whole actions.
TEST_F(MacroPageTest, ASaveKeepsLongDelaysOfRowsNotEditedAndWholeActions) {
    gVar.MacLayout = 0;
    ST_MACRO* m = AddMacro("long", 1200);
    for (int i = 0; i < 1200; ++i) m->item[i] = ST_MACRO_ITEM{(WORD)('A' + (i / 2) % 20), (WORD)(i % 2 == 0), 10, 0};
    m->item[0].dwDelay = 70000;
    m->item[2].dwDelay = 1048575;
    const DWORD id = m->dwID;
    Select(id);
    CTreeCtrlExRk& l = mp_->m_listEvents;
    std::vector<HTREEITEM> rows;
    for (HTREEITEM h = l.GetRootItem(); h; h = l.GetNextSiblingItem(h)) rows.push_back(h);
    ASSERT_EQ(rows.size(), 1200u);
    EXPECT_EQ(rk_row_delay(*l.FindRecord(rows[0])), 70000u) << "shown whole";
    // What the list's edit writes, then its notice.
    auto editDelay = [&](HTREEITEM row, int delay) {
        ST_TREEITEM* rec = l.FindRecord(row);
        rec->data2 = rk_data2(delay, rk_value(rec->data2));
        rec->data3 = 0;
        return probe_.Run([&] { mp_->SendMessage(WM_TREE_ITEM_EDITED, (WPARAM)rec, 1); });
    };
    const std::vector<std::string> boxes = editDelay(rows[1], 30);
    const ST_MACRO* saved = get_macro_data(id);
    ASSERT_EQ(saved->nItemNum, 1014u);
    EXPECT_EQ(saved->item[0].dwDelay, 70000u);
    EXPECT_EQ(saved->item[1].dwDelay, 30u);
    EXPECT_EQ(saved->item[2].dwDelay, 1048575u);
    EXPECT_EQ(saved->item[3].dwDelay, 10u);
    EXPECT_EQ(saved->item[1013].wFlags, 0) << "no key left pressed";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("186 events were left out", 0), 0u) << boxes[0];
    // The long delay itself edited: the new value.
    editDelay(rows[0], 100);
    EXPECT_EQ(get_macro_data(id)->item[0].dwDelay, 100u);
    EXPECT_EQ(get_macro_data(id)->item[2].dwDelay, 1048575u);
}

// Hands the box that comes up to a test's own answer.
struct BoxHandler : CWnd {
    std::function<void(CMsgDlg&)> handle;
    int handled = 0;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg != WM_USER + 1) return CWnd::WindowProc(msg, w, l);
        HWND h = FindWindow(nullptr, kMsgTopWindowTitle);
        if (auto* box = h ? dynamic_cast<CMsgDlg*>(CWnd::FromHandle(h)) : nullptr) {
            handle(*box);
            ++handled;
        }
        return 0;
    }
    // Runs fn with the handler ready for one box.
    template <class Fn>
    void Run(Fn fn) {
        handled = 0;
        PostMessage(WM_USER + 1);
        fn();
        Pump();
    }
};

// The name box clicked through: OK with an empty name makes nothing, a typed name makes one entry
// of that name, Cancel makes nothing.
TEST_F(MacroPageTest, ANewEntryIsMadeOnlyWithATypedNameAndOk) {
    struct Case {
        const char* what;
        const char* typed;
        bool ok;
        bool made;
    } cases[] = {
        {"OK, no name", "", true, false},
        {"OK, a name", "typed", true, true},
        {"Cancel, a name", "typed", false, false},
    };
    BoxHandler clicker;
    ASSERT_TRUE(clicker.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    const Case* now = nullptr;
    clicker.handle = [&](CMsgDlg& box) {
        if (*now->typed) ui::InjectText(now->typed);
        RECT top, button;
        ::GetWindowRect(box.m_hWnd, &top);
        ::GetWindowRect((now->ok ? box.m_btnOK : box.m_btnCancel).m_hWnd, &button);
        const POINT at{(button.left + button.right) / 2 - top.left, (button.top + button.bottom) / 2 - top.top};
        ui::InjectMouseButton(box.m_hWnd, ui::MouseButton::Left, true, at);
        ui::InjectMouseButton(box.m_hWnd, ui::MouseButton::Left, false, at);
    };
    for (int entry : {MACRO_NEW_MACRO, MACRO_NEW_FOLDER_BESIDE}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (entry == MACRO_NEW_MACRO ? ", macro" : ", folder"));
            now = &c;
            mp_->RefreshLibraryTree(0);
            const int top = g_pMacroRoot->pChildren->count;
            clicker.Run([&] { mp_->NewEntry(entry); });
            EXPECT_EQ(clicker.handled, 1);
            ASSERT_EQ(g_pMacroRoot->pChildren->count, top + (c.made ? 1 : 0));
            if (!c.made) continue;
            CMacroNode* made = mp_->SelectedNode();
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(made->dwType, entry == MACRO_NEW_MACRO ? (DWORD)MACRO_NODE_MACRO : (DWORD)MACRO_NODE_FOLDER);
            EXPECT_EQ(entry == MACRO_NEW_MACRO ? macro_name(made->pData) : macro_node_name(made), c.typed);
        }
    }
    clicker.DestroyWindow();
}

// The box after a save that left events out speaks the language in use and its text fits the box
// whole at every scale level.
TEST_F(MacroPageTest, TheLeftOutBoxIsInTheLanguageAndWholeAtEveryLevel) {
    gVar.Lang[0] = {"English", "en"};
    gVar.Lang[1] = {"Deutsch", "de"};
    const int oldLevel = gVar.nScaleLevel;
    const float oldFactor = gScaleFactor;
    HFONT* const oldFont = gpKitFont2;
    BoxHandler measure;
    ASSERT_TRUE(measure.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    std::string text;
    int width = 0, room = 0;
    measure.handle = [&](CMsgDlg& box) {
        text = box.m_strText;
        ui::MemCanvas c(1, 1);
        c.SelectFont(kit_font2());
        RECT r{};
        c.DrawText(text, &r, DT_CALCRECT | DT_SINGLELINE);
        width = r.right - r.left;
        room = box.m_rcText.right - box.m_rcText.left;
        box.EndDialog(IDOK);
    };
    for (int lang : {0, 1}) {
        ASSERT_TRUE(set_language(lang, false));
        const std::string format = get_ui_text("tc_macro_left_out");
        ASSERT_FALSE(format.empty());
        for (int level = 0; level <= 3; ++level) {
            SCOPED_TRACE(gVar.Lang[lang].code + " level " + std::to_string(level));
            gVar.nScaleLevel = level;
            gScaleFactor = scale_factor_for_level(level);
            create_shared_fonts(level);
            gpKitFont2 = &gFont2;
            // 1200 rows of whole key strokes: 1014 are kept, 186 left out.
            ST_MACRO* m = AddMacro("many", 0);
            Select(m->dwID);
            for (int i = 0; i < 1200; ++i)
                mp_->m_listEvents.InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE, "", 'A' + (i / 2) % 20,
                                               rk_data2(1, (i + 1) % 2), 0);
            m->dwFlags |= 0x80000000u;
            text.clear();
            measure.Run([&] { mp_->OnSave(false); });
            ASSERT_EQ(measure.handled, 1);
            EXPECT_EQ(text, base::Format(format.c_str(), 186, MACRO_LIST_MAX_ROWS));
            EXPECT_LE(width, room) << text;
        }
    }
    gVar.nScaleLevel = oldLevel;
    gScaleFactor = oldFactor;
    gpKitFont2 = oldFont;
    delete_shared_fonts();
    measure.DestroyWindow();
}

TEST_F(MacroPageTest, FolderPathsAreMadeLevelByLevel) {
    const std::string deep = dir_.path() + "/a/b/c/";
    EXPECT_EQ(CMacroDlg::MakeSureFolderExist(deep + "file.dct"), 1);
    EXPECT_TRUE(base::DirExists(dir_.path() + "/a/b/c"));
    EXPECT_FALSE(base::FileExists(deep + "file.dct"));
    ASSERT_TRUE(base::AtomicWriteFile(dir_.path() + "/plain", "x", 1));
    EXPECT_EQ(CMacroDlg::MakeSureFolderExist(dir_.path() + "/plain/sub/"), 0);
}

}  // namespace

TEST_F(MacroPageTest, ShareLogsOnFirstAndHandsOverOnlyAMacroWithEvents) {
    const int32_t savedYun = gVar.EnableYun;
    const int32_t savedLogon = gRegister.bLogon;
    auto savedLogonDialog = gPageFactories.run_logon_dialog;
    auto savedShare = gPageFactories.ShareMacro;
    gVar.EnableYun = 1;
    MakePage();
    ASSERT_NE(mp_->m_btnShare.m_hWnd, nullptr) << "the account feature gives the page its share button";
    int logons = 0, logonAnswer = IDCANCEL;
    std::vector<DWORD> shared;
    gPageFactories.run_logon_dialog = [&](CWnd*) {
        ++logons;
        return logonAnswer;
    };
    gPageFactories.ShareMacro = [&](CWnd*, const ST_MACRO* m) { shared.push_back(m->dwID); };
    ST_MACRO* empty = AddMacro("empty", 0);
    ST_MACRO* full = AddMacro("full", 2);
    auto press = [&] { mp_->SendMessage(WM_COMMAND, 0, (LPARAM)mp_->m_btnShare.m_hWnd); };

    gRegister.bLogon = 0;
    Select(full->dwID);
    press();  // the log-on is cancelled: nothing is shared
    EXPECT_EQ(logons, 1);
    EXPECT_TRUE(shared.empty());
    gRegister.bLogon = 1;
    Select(empty->dwID);
    press();  // a macro without events is not shared
    Select(full->dwID);
    press();
    EXPECT_EQ(logons, 1) << "a logged-on user is not asked again";
    EXPECT_EQ(shared, std::vector<DWORD>{full->dwID});

    gPageFactories.run_logon_dialog = savedLogonDialog;
    gPageFactories.ShareMacro = savedShare;
    gRegister.bLogon = savedLogon;
    gVar.EnableYun = savedYun;
    MakePage();
    EXPECT_EQ(mp_->m_btnShare.m_hWnd, nullptr) << "without the account feature there is no share button";
}

// Closes the progress window of a save that comes up and notes that it came.
struct ProgressCloser : CWnd {
    int seen = 0;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg != WM_USER + 1) return CWnd::WindowProc(msg, w, l);
        if (HWND h = FindWindow(nullptr, APPLY_PROGRESS_TITLE)) {
            ++seen;
            ::PostMessage(h, WM_CLOSE, 0, 0);
        }
        return 0;
    }
};

// Rows recorded but not saved are not in the store: a share of that macro and a key page's use
// of it (giving it to a key, saving the keys that play it) say, in the language in use, to save
// first, and do nothing else. Saved, each goes as before; saved with no events, the macro is
// given to a key as any other.
TEST_F(MacroPageTest, AMacroWithRowsNotSavedIsNeitherSharedNorUsedByTheKeyPage) {
    const int32_t savedYun = gVar.EnableYun, savedLogon = gRegister.bLogon;
    auto savedShare = gPageFactories.ShareMacro;
    gVar.EnableYun = 1;
    gRegister.bLogon = 1;
    MakePage();
    std::vector<DWORD> shared;
    gPageFactories.ShareMacro = [&](CWnd*, const ST_MACRO* m) { shared.push_back(m->dwID); };
    // The main window holds the page, which the key page asks.
    main_.m_pMacroDlg.reset(page_macro_.release());
    ProgressCloser closer;
    ASSERT_TRUE(closer.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    const DWORD id = AddMacro("rec", 0)->dwID;
    const ST_KEYINFO macroKey = Rec(FUN_CLASS_MACRO << 24, id);
    auto give = [&](int key) {
        page_->KbPicture()->SelectKey(key);
        p_->nCurLayer = 0;
        return page_->OnButtonSet(macroKey);
    };
    auto keySave = [&] { page_->SendMessage(WM_COMMAND, 0, (LPARAM)page_->m_btnSave.m_hWnd); };
    Select(id);
    EXPECT_EQ(give(keyA_), 1) << "saved with no events";
    EXPECT_TRUE(Same(p_->key[0][keyA_], macroKey));

    mp_->SetRecording(true);
    Tap(kEvA);
    mp_->SetRecording(false);
    const ST_KEYINFO keyB = p_->key[0][keyB_];
    struct Use {
        const char* what;
        std::function<void()> act;
    } uses[] = {
        {"share", [&] { Press(mp_->m_btnShare); }},
        {"given to a key", [&] { EXPECT_EQ(give(keyB_), 0); }},
        {"the key page's save", keySave},
    };
    for (const Use& u : uses) {
        SCOPED_TRACE(u.what);
        ClearSlot();
        closer.PostMessage(WM_USER + 1);
        EXPECT_EQ(probe_.Run(u.act), std::vector<std::string>{"save first"});
        Pump();
        EXPECT_TRUE(shared.empty());
        EXPECT_EQ(Slot(), std::nullopt) << "nothing goes to the keyboard";
        EXPECT_EQ(closer.seen, 0);
        EXPECT_TRUE(Same(p_->key[0][keyB_], keyB));
    }

    // Given up by a click on another macro and back, the rows are the store's again: nothing to
    // save, the stored macro is shared.
    const DWORD otherId = AddMacro("other", 2)->dwID;
    Select(otherId);
    Select(id);
    ASSERT_EQ(mp_->SelectedMacro()->dwID, id);
    EXPECT_TRUE(probe_.Run([&] { Press(mp_->m_btnShare); }).empty()) << "a macro saved with no events";
    EXPECT_TRUE(shared.empty());
    EXPECT_EQ(give(keyB_), 1);
    EXPECT_TRUE(Same(p_->key[0][keyB_], macroKey));
    p_->key[0][keyB_] = keyB;

    mp_->SetRecording(true);
    Tap(kEvA);
    mp_->SetRecording(false);
    Press(mp_->m_btnSave);
    ASSERT_EQ(get_macro_data(id)->nItemNum, 2u);
    EXPECT_TRUE(probe_.Run([&] { Press(mp_->m_btnShare); }).empty());
    EXPECT_EQ(shared, std::vector<DWORD>{id});
    EXPECT_TRUE(probe_.Run([&] { EXPECT_EQ(give(keyB_), 1); }).empty());
    EXPECT_TRUE(Same(p_->key[0][keyB_], macroKey));
    closer.PostMessage(WM_USER + 1);
    keySave();
    Pump();
    EXPECT_EQ(closer.seen, 1) << "the save writes";

    // The box in each language of the program folder, its text whole at every scale level.
    gVar.Lang[0] = {"English", "en"};
    gVar.Lang[1] = {"Deutsch", "de"};
    const int oldLevel = gVar.nScaleLevel;
    const float oldFactor = gScaleFactor;
    HFONT* const oldFont = gpKitFont2;
    BoxHandler measure;
    ASSERT_TRUE(measure.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    std::string text;
    int width = 0, room = 0;
    measure.handle = [&](CMsgDlg& box) {
        text = box.m_strText;
        ui::MemCanvas c(1, 1);
        c.SelectFont(kit_font2());
        RECT r{};
        c.DrawText(text, &r, DT_CALCRECT | DT_SINGLELINE);
        width = r.right - r.left;
        room = box.m_rcText.right - box.m_rcText.left;
        box.EndDialog(IDOK);
    };
    std::vector<std::string> said;
    for (int lang : {0, 1}) {
        ASSERT_TRUE(set_language(lang, false));
        said.push_back(get_ui_text("tc_macro_save_first"));
        EXPECT_FALSE(said.back().empty()) << gVar.Lang[lang].code;
        for (int level = 0; level <= 3; ++level) {
            SCOPED_TRACE(gVar.Lang[lang].code + " level " + std::to_string(level));
            gVar.nScaleLevel = level;
            gScaleFactor = scale_factor_for_level(level);
            create_shared_fonts(level);
            gpKitFont2 = &gFont2;
            mp_->SetRecording(true);
            Tap(kEvB);
            mp_->SetRecording(false);
            text.clear();
            measure.Run([&] { Press(mp_->m_btnShare); });
            ASSERT_EQ(measure.handled, 1);
            EXPECT_EQ(text, said.back());
            EXPECT_LE(width, room) << text;
        }
    }
    EXPECT_NE(said[0], said[1]);
    gVar.nScaleLevel = oldLevel;
    gScaleFactor = oldFactor;
    gpKitFont2 = oldFont;
    delete_shared_fonts();
    measure.DestroyWindow();

    closer.DestroyWindow();
    page_macro_.reset(static_cast<CMacroDlg*>(main_.m_pMacroDlg.release()));
    gPageFactories.ShareMacro = savedShare;
    gRegister.bLogon = savedLogon;
    gVar.EnableYun = savedYun;
}

namespace {

// Rows still being recorded, on the page or in the editor (MacLayout off), and rows the editor
// recorded and has not saved are not in the store either: each use of the macro says to save
// first and does nothing else, the recording going on where it runs.
TEST_F(MacroPageTest, RowsBeingRecordedOrLeftInTheEditorAreSavedFirstForEveryUse) {
    const int32_t savedYun = gVar.EnableYun, savedLogon = gRegister.bLogon;
    auto savedShare = gPageFactories.ShareMacro;
    gVar.EnableYun = 1;
    gRegister.bLogon = 1;
    std::vector<DWORD> shared;
    gPageFactories.ShareMacro = [&](CWnd*, const ST_MACRO* m) { shared.push_back(m->dwID); };
    ProgressCloser closer;
    ASSERT_TRUE(closer.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    const DWORD id = AddMacro("rec", 0)->dwID;
    const ST_KEYINFO macroKey = Rec(FUN_CLASS_MACRO << 24, id);
    // The key page may pass the id with its high byte set (the flags a tree row's id carries):
    // only the low 24 bits name the macro.
    const ST_KEYINFO flaggedKey = Rec(FUN_CLASS_MACRO << 24, id | 0x85000000u);
    auto give = [&](int key, const ST_KEYINFO& rec = ST_KEYINFO{}) {
        page_->KbPicture()->SelectKey(key);
        p_->nCurLayer = 0;
        return page_->OnButtonSet(rec.dwFunID ? rec : macroKey);
    };
    // The page in the layout, held by the main window, which the key page asks.
    auto pageIn = [&](BYTE layout) {
        main_.m_pMacroDlg.reset();
        gVar.MacLayout = layout;
        MakePage();
        main_.m_pMacroDlg.reset(page_macro_.release());
        Select(id);
    };
    auto editorRecord = [&] {
        CMacEditDlg* ed = mp_->m_pEditor.get();
        ed->SendMessage(WM_COMMAND, 0, (LPARAM)ed->m_btnRecord.m_hWnd);
    };
    struct State {
        const char* what;
        BYTE layout;
        std::function<void()> make;
        std::function<bool()> recording;  // while the uses are tried
    } states[] = {
        {"the page recording", 1,
         [&] {
             mp_->SetRecording(true);
             Tap(kEvA);
         },
         [&] { return mp_->m_bRecording; }},
        {"the editor recording", 0,
         [&] {
             mp_->OnRecord();
             editorRecord();
             Tap(kEvA);
         },
         [&] { return mp_->m_pEditor->m_bRecording; }},
        {"the editor recording, no key yet", 0,
         [&] {
             mp_->OnRecord();
             editorRecord();
         },
         [&] { return mp_->m_pEditor->m_bRecording; }},
        {"the editor's rows not saved", 0,
         [&] {
             mp_->OnRecord();
             editorRecord();
             Tap(kEvA);
             editorRecord();
         },
         [] { return false; }},
    };
    p_->key[0][keyA_] = macroKey;  // a key that plays it: the key page's save writes it
    const ST_KEYINFO keyB = p_->key[0][keyB_];
    struct Use {
        const char* what;
        std::function<void()> act;
    } uses[] = {
        {"share", [&] { mp_->OnShare(); }},
        {"given to a key", [&] { EXPECT_EQ(give(keyB_), 0); }},
        {"the key page's save", [&] { page_->SendMessage(WM_COMMAND, 0, (LPARAM)page_->m_btnSave.m_hWnd); }},
        {"given to a key by its id with the high byte set", [&] { EXPECT_EQ(give(keyB_, flaggedKey), 0); }},
        {"the key page's save, the key's id with the high byte set",
         [&] {
             p_->key[0][keyA_] = flaggedKey;
             page_->SendMessage(WM_COMMAND, 0, (LPARAM)page_->m_btnSave.m_hWnd);
             p_->key[0][keyA_] = macroKey;
         }},
    };
    for (const State& st : states) {
        SCOPED_TRACE(st.what);
        pageIn(st.layout);
        st.make();
        for (const Use& u : uses) {
            SCOPED_TRACE(u.what);
            ClearSlot();
            closer.PostMessage(WM_USER + 1);
            EXPECT_EQ(probe_.Run(u.act), std::vector<std::string>{"save first"});
            Pump();
            EXPECT_TRUE(shared.empty());
            EXPECT_EQ(Slot(), std::nullopt) << "nothing goes to the keyboard";
            EXPECT_EQ(closer.seen, 0);
            EXPECT_TRUE(Same(p_->key[0][keyB_], keyB));
            EXPECT_EQ(st.recording(), std::string(st.what).find("recording") != std::string::npos);
        }
    }
    // The editor left by Back drops its rows: the macro, saved with no events, is given as any other.
    mp_->m_pEditor->OnBack();
    EXPECT_TRUE(probe_.Run([&] { EXPECT_EQ(give(keyB_), 1); }).empty());
    EXPECT_TRUE(Same(p_->key[0][keyB_], macroKey));
    // Rows of another macro left in the editor hold back only that macro.
    const DWORD otherId = AddMacro("other", 2)->dwID;
    Select(otherId);
    mp_->OnRecord();
    editorRecord();
    Tap(kEvB);
    editorRecord();
    p_->key[0][keyB_] = keyB;
    EXPECT_TRUE(probe_.Run([&] { EXPECT_EQ(give(keyB_), 1); }).empty());
    EXPECT_TRUE(Same(p_->key[0][keyB_], macroKey));
    // The macro the editor was last open on, deleted after Back: a later use asks nothing of it.
    mp_->m_pEditor->OnBack();
    probe_.result = IDOK;
    EXPECT_EQ(probe_.Run([&] { mp_->OnDelete(); }).size(), 1u);
    ASSERT_EQ(get_macro_data(otherId), nullptr);
    p_->key[0][keyB_] = keyB;
    EXPECT_TRUE(probe_.Run([&] { EXPECT_EQ(give(keyB_), 1); }).empty());

    closer.DestroyWindow();
    page_macro_.reset(static_cast<CMacroDlg*>(main_.m_pMacroDlg.release()));
    mp_ = page_macro_.get();
    gPageFactories.ShareMacro = savedShare;
    gRegister.bLogon = savedLogon;
    gVar.EnableYun = savedYun;
}

// With MacLayout off the editor's recording ends as the page's does when the page is hidden (a
// page or device switch, the main window hidden, the exit): shown again it reads Record and keys
// record nothing; the rows recorded before stay in the editor.
TEST_F(MacroPageTest, TheEditorsRecordingEndsWhenThePageIsHidden) {
    gVar.MacLayout = 0;
    MakePage();
    ASSERT_NE(mp_->m_pEditor, nullptr);
    Select(AddMacro("rec", 0)->dwID);
    mp_->OnRecord();
    CMacEditDlg* ed = mp_->m_pEditor.get();
    ASSERT_TRUE(IsWindowVisible(ed->m_hWnd));
    ed->SendMessage(WM_COMMAND, 0, (LPARAM)ed->m_btnRecord.m_hWnd);
    ASSERT_TRUE(ed->m_bRecording);
    EXPECT_EQ(ed->m_btnRecord.m_strText, "Stop");
    Tap(kEvA);
    EXPECT_EQ(action_count(), 1);
    mp_->ShowWindow(SW_HIDE);
    Pump();
    EXPECT_FALSE(ed->m_bRecording);
    mp_->ShowWindow(SW_SHOW);
    Pump();
    EXPECT_FALSE(ed->m_bRecording);
    EXPECT_EQ(ed->m_btnRecord.m_strText, "Record");
    ::SetFocus(ed->m_hWnd);
    Tap(kEvB);
    EXPECT_EQ(action_count(), 1) << "the key after the end is not recorded";
    EXPECT_TRUE(ed->m_bChanged) << "the recorded row waits to be saved";
    // The main window's end of a recording (the tray, the exit) ends the editor's too.
    ed->SendMessage(WM_COMMAND, 0, (LPARAM)ed->m_btnRecord.m_hWnd);
    ASSERT_TRUE(ed->m_bRecording);
    mp_->StopRecording();
    EXPECT_FALSE(ed->m_bRecording);
    EXPECT_EQ(ed->m_btnRecord.m_strText, "Record");
}

TEST_F(MacroPageTest, TheNewButtonsMenuOffersAFolderInsideOnlyForASelectedFolder) {
    CMacroNode* folder = Folder(MACRO_ROOT_ID, "box");
    ST_MACRO* m = AddMacro("m", 0);
    const DWORD folderId = folder->dwID, macroId = m->dwID;
    struct Case {
        const char* name;
        DWORD select;  // 0: nothing selected
        bool insideText;
        std::vector<DWORD> entries;
    } cases[] = {
        {"nothing selected", 0, true, {MACRO_NEW_MACRO, MACRO_NEW_FOLDER_BESIDE}},
        {"a macro", macroId, true, {MACRO_NEW_MACRO, MACRO_NEW_FOLDER_BESIDE}},
        {"a folder", folderId, true, {MACRO_NEW_MACRO, MACRO_NEW_FOLDER_BESIDE, MACRO_NEW_FOLDER_INSIDE}},
        {"a folder, no text for inside", folderId, false, {MACRO_NEW_MACRO, MACRO_NEW_FOLDER_BESIDE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ui_text_document().SetDoc(
            std::string("<root><config><tc_macro_msg1>New folder</tc_macro_msg1><tc_macro_msg2>New macro") +
            "</tc_macro_msg2>" + (c.insideText ? "<tc_macro_msg25>Folder inside</tc_macro_msg25>" : "") +
            "<tc_macro_msg3>name?</tc_macro_msg3></config></root>"));
        load_ui_texts();
        mp_->RefreshLibraryTree(c.select);
        if (!c.select) mp_->m_treeLibrary.SelectItem(nullptr);
        mp_->OnNewButton();
        ASSERT_NE(g_pPopupMenu, nullptr);
        std::vector<DWORD> ids;
        for (int i = 0; i < g_pPopupMenu->m_nItemCount; ++i) ids.push_back(g_pPopupMenu->m_items[i].dwID);
        EXPECT_EQ(ids, c.entries);
        close_popup_menu();
    }
    // A pick closes the menu and asks for the name; the macro goes into the selected folder.
    mp_->RefreshLibraryTree(folderId);
    mp_->OnNewButton();
    ASSERT_NE(g_pPopupMenu, nullptr);
    probe_.answer = "picked";
    probe_.Run([&] { ::SendMessage(mp_->m_hWnd, WM_MENU_PICK, MACRO_NEW_MACRO, MACRO_MENU_NEW); });
    EXPECT_EQ(probe_.texts.size(), 1u);
    EXPECT_EQ(g_pPopupMenu, nullptr);
    ST_MACRO* made = mp_->SelectedMacro();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(macro_name(made), "picked");
    EXPECT_EQ(find_macro_node_in_tree(made->dwID)->dwParentID, folderId);
}

// The first click of a double click on a row not yet selected reaches the page after the double
// click opened the row's delay edit: the edit stays open.
TEST_F(MacroPageTest, ADoubleClickOnAnUnselectedRowKeepsItsEditOpen) {
    dlg_->ShowWindow(SW_HIDE);  // the key page's window would lie over the list
    ST_MACRO* m = AddMacro("two", 2);
    Select(m->dwID);
    CTreeCtrlExRk& list = mp_->m_listEvents;
    HTREEITEM second = list.GetNextSiblingItem(list.GetRootItem());
    ASSERT_NE(second, nullptr);
    ASSERT_NE(list.GetSelectedItem(), second);
    RECT row;
    ASSERT_TRUE(list.GetItemRect(second, &row, FALSE));
    RECT lw, top;
    GetWindowRect(list.m_hWnd, &lw);
    GetWindowRect(host_.m_hWnd, &top);
    // The delay box: 60 wide, ending 90 before the row's right end.
    const POINT at{lw.left - top.left + row.right - 90 - 30, lw.top - top.top + (row.top + row.bottom) / 2};
    ui::InjectMouseMove(host_.m_hWnd, at);
    for (bool down : {true, false, true, false}) ui::InjectMouseButton(host_.m_hWnd, ui::MouseButton::Left, down, at);
    Pump();
    ASSERT_NE(list.m_pEdit, nullptr);
    ASSERT_NE(list.m_pEditItem, nullptr);
    EXPECT_EQ(list.m_pEditItem->item, second);
    // A click on another row ends it.
    ::PostMessage(mp_->m_hWnd, WM_TREE_CLICK, IDC_MACRO_EVENT_LIST, (LPARAM)list.GetRootItem());
    Pump();
    EXPECT_EQ(list.m_pEdit, nullptr);
}

// At a display scale the page's controls grow by the factor; the library reaches the bottom.
TEST_F(MacroPageTest, ScalingGrowsTheControlsAndKeepsTheLibraryToTheBottom) {
    const int oldLevel = gVar.nScaleLevel;
    const float oldFactor = gScaleFactor;
    const RECT tree0 = get_rect_in_parent(mp_->m_treeLibrary.m_hWnd, nullptr, mp_->m_hWnd);
    const RECT list0 = get_rect_in_parent(mp_->m_listEvents.m_hWnd, nullptr, mp_->m_hWnd);
    const RECT rec0 = get_rect_in_parent(mp_->m_btnRecord.m_hWnd, nullptr, mp_->m_hWnd);
    const int treeRow0 = mp_->m_treeLibrary.m_nItemH, listRow0 = mp_->m_listEvents.m_nItemH;
    gVar.nScaleLevel = 1;
    gScaleFactor = 1.5f;
    mp_->MoveWindow(RECT{99, 105, 1785, 1080});
    mp_->ScaleLayout();
    const RECT tree = get_rect_in_parent(mp_->m_treeLibrary.m_hWnd, nullptr, mp_->m_hWnd);
    const RECT list = get_rect_in_parent(mp_->m_listEvents.m_hWnd, nullptr, mp_->m_hWnd);
    const RECT rec = get_rect_in_parent(mp_->m_btnRecord.m_hWnd, nullptr, mp_->m_hWnd);
    RECT c;
    mp_->GetClientRect(&c);
    EXPECT_EQ(tree.top, (LONG)(tree0.top * 1.5f));
    EXPECT_EQ(tree.right - tree.left, (LONG)((tree0.right - tree0.left) * 1.5f));
    EXPECT_EQ(tree.bottom, c.bottom);
    EXPECT_EQ(list.left, (LONG)(list0.left * 1.5f));
    EXPECT_EQ(list.bottom - list.top, (LONG)((list0.bottom - list0.top) * 1.5f));
    EXPECT_EQ(rec.top, (LONG)(rec0.top * 1.5f));
    EXPECT_EQ(mp_->m_treeLibrary.m_nItemH, (int)(treeRow0 * 1.5f));
    EXPECT_EQ(mp_->m_listEvents.m_nItemH, (int)(listRow0 * 1.5f));
    gVar.nScaleLevel = oldLevel;
    gScaleFactor = oldFactor;
}

// At a display scale the page's picture is stretched over the whole grown page: where no control
// draws (the far corner, beside the list, between the library and the list near the bottom) the
// page shows the picture's pixel at that place divided by the factor, never the bare ground.
TEST_F(MacroPageTest, AtAScaleLevelTheBackgroundCoversTheWholeGrownPage) {
    const int oldLevel = gVar.nScaleLevel;
    const float oldFactor = gScaleFactor;
    gVar.nScaleLevel = 1;
    gScaleFactor = 1.5f;
    host_.MoveWindow(RECT{0, 0, 1785, 1080});
    mp_->MoveWindow(RECT{99, 105, 1785, 1080});
    mp_->ScaleLayout();
    mp_->Invalidate(FALSE);
    Pump();
    ASSERT_NE(mp_->m_pBkImage, nullptr);
    const ui::Bitmap& picture = *mp_->m_pBkImage;  // the page's part of the skin, unscaled
    RECT c;
    mp_->GetClientRect(&c);
    ASSERT_EQ(c.right, 1686);
    ASSERT_EQ(c.bottom, 975);
    const ui::Bitmap shown = ui::ReadWindowPixels(host_.m_hWnd);
    // The largest difference of one colour channel.
    auto apart = [](ui::ARGB a, ui::ARGB b) {
        int most = 0;
        for (int shift : {0, 8, 16})
            most = std::max(most, std::abs((int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF)));
        return most;
    };
    const ui::ARGB ground = ui::ArgbFromColorref(gVar.clrBkg);
    const POINT bare[] = {{c.right - 1, c.bottom - 1}, {c.right - 100, 500}, {450, 930}};
    for (POINT p : bare) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        const ui::ARGB want = picture.GetPixel(std::min<int>((int)(p.x / 1.5f), picture.Width() - 1),
                                               std::min<int>((int)(p.y / 1.5f), picture.Height() - 1));
        ASSERT_GT(apart(want, ground), 12);  // the picture there is not the ground's colour
        EXPECT_LE(apart(shown.GetPixel(99 + p.x, 105 + p.y), want), 12);
    }
    gVar.nScaleLevel = oldLevel;
    gScaleFactor = oldFactor;
}

// The page's picture is as large as the window: a hidden page holds none (the main window makes
// the page hidden at its start), and the page decodes it again when shown, looking the same.
TEST_F(MacroPageTest, AHiddenPageHoldsNoPictureAndLooksTheSameWhenShownAgain) {
    auto cached = [](const char* name) {
        for (ST_SKINENTRY* e : gSkinList.m_list.Items<ST_SKINENTRY>())
            if (base::EqualsNoCase(base::Utf16ToUtf8(e->name), name)) return true;
        return false;
    };
    auto holdsNone = [](CMacroDlg* page) {
        EXPECT_EQ(page->m_pBkImage, nullptr);
        EXPECT_EQ(page->m_treeLibrary.m_pBkImage, nullptr);
        EXPECT_EQ(page->m_listEvents.m_pBkImage, nullptr);
    };
    {
        auto made = make_macro_page(&host_, nullptr);
        ASSERT_NE(made, nullptr);
        auto* hidden = static_cast<CMacroDlg*>(made.get());
        holdsNone(hidden);
        ASSERT_NE(hidden->m_btnNew.m_pBkImage, nullptr);  // the buttons cut their parts at the start
        EXPECT_FALSE(hidden->m_btnNew.m_pBkImage->IsEmpty());
    }
    EXPECT_FALSE(cached("macro_nr.png"));
    EXPECT_FALSE(cached("main_nr.png"));

    // Shown: the background shows where no control draws (the library's empty rows, between the
    // library and the list, the list's empty rows), as the picture has it at that place.
    const ui::Bitmap picture = load_skin_image("macro_nr.png");
    ASSERT_EQ(picture.Width(), 1190);
    const POINT at{66, 70};  // the page's corner in the window
    const RECT list = mp_->m_rcList;
    const POINT bare[] = {{100, 600}, {300, 620}, {(list.left + list.right) / 2, list.bottom - 10}};
    Pump();
    const ui::Bitmap shown = ui::ReadWindowPixels(host_.m_hWnd);
    ASSERT_NE(mp_->m_pBkImage, nullptr);
    EXPECT_NE(mp_->m_treeLibrary.m_pBkImage, nullptr);
    for (POINT p : bare)
        EXPECT_EQ(shown.GetPixel(at.x + p.x, at.y + p.y) & 0xFFFFFF,
                  picture.GetPixel(at.x + p.x, at.y + p.y) & 0xFFFFFF)
            << p.x << "," << p.y;
    EXPECT_FALSE(cached("macro_nr.png"));

    mp_->ShowWindow(SW_HIDE);
    Pump();
    holdsNone(mp_);
    mp_->ShowWindow(SW_SHOW);
    Pump();
    ASSERT_NE(mp_->m_pBkImage, nullptr);
    const ui::Bitmap again = ui::ReadWindowPixels(host_.m_hWnd);
    int differ = 0;
    for (int y = at.y; y < 720; ++y)
        for (int x = at.x; x < 1190; ++x) differ += again.GetPixel(x, y) != shown.GetPixel(x, y);
    EXPECT_EQ(differ, 0);
}

}  // namespace
