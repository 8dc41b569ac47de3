// The mouse page's button functions and its DPI, system and lighting sub-pages in a headless settings window of the
// sample Gale M25 (its definition changed per test where a case needs it), with a device object that is never written
// to and the apply worker's slot read directly.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/dev_helpers.h"
#include "core/macro.h"
#include "core/message_ids.h"
#include "core/ui_text.h"
#include "device/apply_worker.h"
#include "device/tarn_ms/dev_tarn_ms.h"
#include "pages/keys/key_pages.h"
#include "pages/keys/profile_files.h"
#include "pages/macros/macro_pages.h"
#include "pages/mouse/mouse_pages.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/sys/keyboard_layout.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/input.h"
#include "platform/ui/presenter.h"
#include "platform/ui/ui.h"
#include "shell/fonts.h"
#include "shell/hosted_page.h"
#include "shell/quill_dlg.h"
#include "shell/setting_ms_dlg.h"
#include "tests/controls/kit_test_util.h"
#include "tests/pages/keys/key_page_fixture.h"
#include "tests/shell/apply_slot.h"
#include "tests/shell/progress_closer.h"
#include "tests/shell/shell_fixture.h"
#include "tests/shell/typist.h"
#include "tests/support/macro_store_fill.h"
#include "tests/support/profile_file_fill.h"

namespace {

using kittest::Pump;

// Shown by its page, whether or not the page itself is in view.
bool Shown(const CWnd& w) { return w.m_hWnd && (GetWindowStyle(w.m_hWnd) & WS_VISIBLE); }

class MouseSubPageTest : public ShellTest, protected ApplySlot {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        gVar.rcPage = RECT{0, 70, 1190, 720};
        gVar.NaviW = 66;
        gVar.ApplyNow = 1;
        saved_ = gPageFactories;
        gPageFactories = ST_PAGE_FACTORIES{};
        gPageFactories.MouseKeyPage = make_mouse_key_page;
        SetTexts("mode");
        scan_definition_folder(szAppDir + "Dev/ms/", DEV_TYPE_MOUSE);
        ASSERT_TRUE(host_.CreateEx(0, "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1190, 720}, nullptr, 0));
        ASSERT_TRUE(probe_.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
        ui::SetMainWindow(host_.m_hWnd);
    }
    void TearDown() override {
        Close();
        ui::SetMainWindow(nullptr);
        probe_.DestroyWindow();
        host_.DestroyWindow();
        gPageFactories = saved_;
        ui_text_document().SetDoc("<root><config/></root>");
        load_ui_texts();
        ShellTest::TearDown();
    }
    // The ten mode names "<prefix> 1" .. "<prefix> 10".
    static void SetTexts(const char* prefix) {
        std::string doc =
            "<root><config><tc_key_off>Off</tc_key_off><tc_msg19>macro memory full</tc_msg19>"
            "<tc_ms18>Pointer speed</tc_ms18><tc_store_full_profiles>profiles full</tc_store_full_profiles>"
            "<tc_store_full_macros>library full</tc_store_full_macros>";
        for (int i = 1; i <= 10; ++i) doc += base::Format("<tc_ms_led%d>%s %d</tc_ms_led%d>", i, prefix, i, i);
        ASSERT_TRUE(ui_text_document().SetDoc(doc + "</config></root>"));
        load_ui_texts();
    }
    void Close() {
        g_pMainDlg = nullptr;
        main_.m_pSettingDlg = nullptr;
        dlg_.reset();
        if (dev_) dev_->pHidDev.reset();
    }
    // The Gale M25's window (or another model's), its definition changed first.
    void Open(const std::function<void(ST_DEVVAR&)>& change = {}, const std::string& model = "Gale M25") {
        Close();
        dev_ = nullptr;
        for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
            if (d->szName == model) dev_ = d;
        ASSERT_NE(dev_, nullptr);
        ASSERT_NE(dev_->pVar, nullptr);
        if (change) change(*dev_->pVar);
        dev_->pHidDev = std::make_shared<CDevTarnMS>(dev_);
        dlg_ = std::make_unique<CSettingMSDlg>(host_.m_hWnd);
        dlg_->m_pBkgImage = &bkg_;
        dlg_->m_pDev = dev_;
        dlg_->m_rcPage = gVar.rcPage;
        ASSERT_TRUE(dlg_->Create(host_.m_hWnd, WS_CHILD | WS_VISIBLE));
        main_.m_pSettingDlg = dlg_.get();
        g_pMainDlg = &main_;
        page_ = dynamic_cast<CKeyMSDlg*>(dlg_->m_pKeyMSDlg.get());
        ASSERT_NE(page_, nullptr);
        p_ = dlg_->GetCurProfile();
        ASSERT_NE(p_, nullptr);
        ClearSlot();
    }
    // The profile shown again in the pages.
    void Reload() {
        dlg_->LoadProfileToPages(nullptr);
        ClearSlot();
    }
    // A press on a DPI cell, as the cell posts it.
    void ClickCell(int i) {
        page_->m_dpi.m_grid[i].SendMessage(WM_LBUTTONDOWN, 0, MAKELPARAM(5, 5));
        Pump();
    }
    static void Command(CWnd& page, CWnd& control) { page.SendMessage(WM_COMMAND, 0, (LPARAM)control.m_hWnd); }

    CWnd host_;
    keytest::BoxProbe probe_;
    CQuillDlg main_;
    ST_PAGE_FACTORIES saved_;
    ST_DEV* dev_ = nullptr;
    std::unique_ptr<CSettingMSDlg> dlg_;
    CKeyMSDlg* page_ = nullptr;
    ST_PROFILE* p_ = nullptr;
    ui::Bitmap bkg_{1190, 650, 0xFF303030};
};

// ---------------------------------------------------------------------------------------------
// Button functions

bool HasCode(const ST_MENUITEM* items, int n, DWORD code) {
    return std::any_of(items, items + n, [&](const ST_MENUITEM& m) { return m.dwID == code; });
}

TEST_F(MouseSubPageTest, TheMenuOffersWhatTheDefinitionAllows) {
    struct Case {
        const char* what;
        BYTE showMacro, showLed, showRgbSw, showModeSw;
        int mdnum;
        bool a7;
        int topLevel;
    } const cases[] = {
        {"plain", 0, 1, 0, 0, 1, false, 15},
        {"macro, RGB switch", 1, 1, 1, 0, 1, false, 17},
        {"RGB switch without lighting", 0, 0, 1, 0, 1, false, 15},
        {"modes and a default A7 key", 0, 1, 0, 1, 2, true, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gVar.ShowMacro = c.showMacro;
        Open([&](ST_DEVVAR& v) {
            v.ShowLED = c.showLed;
            v.ShowRGBSw = c.showRgbSw;
            v.ShowModeSW = c.showModeSw;
            v.MDNUM = c.mdnum;
            if (c.a7) v.stMsKey[1][7].dwFunID = 0x080000A7;
        });
        ST_MENUITEM items[MENU_MAX_ITEMS];
        const int n = page_->BuildButtonMenu(items);
        const int top =
            (int)std::count_if(items, items + n, [](const ST_MENUITEM& m) { return m.dwParent == MENU_TOP_LEVEL; });
        EXPECT_EQ(top, c.topLevel);
        EXPECT_EQ(n, top + 3 + 12 + 10);  // the DPI, media and level sub-menus
        EXPECT_EQ(HasCode(items, n, 0x05000000), c.showMacro != 0);
        EXPECT_EQ(HasCode(items, n, 0x080000AE), c.showLed && c.showRgbSw);
        EXPECT_EQ(HasCode(items, n, 0x080000AB), c.mdnum > 1 && c.showModeSw);
        EXPECT_EQ(HasCode(items, n, 0x080000A7), c.a7);
        // The level entries read the sensor's first ten steps.
        const ST_SENSORCFG* s = get_sensor_cfg(dev_);
        EXPECT_EQ(base::Utf16ToUtf8(items[n - 1].text), base::Format("%d", s->wDpi[9]));
        EXPECT_EQ(items[n - 1].dwID, 0x080009A6u);
    }
    gVar.ShowMacro = 0;
}

TEST_F(MouseSubPageTest, EachChoiceStoresItsRecordInTheCurrentLayer) {
    Open();
    p_->nCurLayer = 1;
    p_->dwChangedLayers = 1;
    page_->m_pfnCaptureKey = [](DWORD* r) {
        *r = 0x01 | 'C' << 8;
        return true;
    };
    struct Case {
        DWORD code;
        DWORD fun, macroId, param;
    } const cases[] = {
        {0x080000A6 | 3 << 8, 0x080000A6, 0, 4},  // level 3 is the fourth
        {0x080000A8, 0x080000A8, 0, 0},
        {0x02000000, 0x02000000, 0x01 | 'C' << 8, 0},
        {0x04000026, 0x04000026, 0, 0},
    };
    const int button = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ClearSlot();
        page_->SendMessage(WM_MENU_PICK, c.code, button);
        const ST_KEYINFO& k = p_->key[1][button];
        EXPECT_EQ(k.dwFunID, c.fun);
        EXPECT_EQ(k.dwMacroID, c.macroId);
        EXPECT_EQ(k.dwParam, c.param);
        EXPECT_EQ(k.nMatrix, dev_->pVar->stMsKey[0][button].nMatrix);
        EXPECT_EQ(p_->dwChangedLayers, 2u);  // assigned, not or-ed
        EXPECT_EQ(Slot(), std::optional<DWORD>(MS_KEY_APPLY_CODE));
        EXPECT_EQ(page_->m_btnKey[button].m_strText, fun_to_text(k, get_sensor_cfg(dev_)));
    }
    // A profile entry has no parameter in any definition.
    const ST_KEYINFO before = p_->key[1][button];
    ClearSlot();
    page_->SendMessage(WM_MENU_PICK, 0x0B000001, button);
    EXPECT_EQ(fixtureBoxes_->Messages().back().text, "Wrong Ex Key Index");
    EXPECT_EQ(std::memcmp(&before, &p_->key[1][button], sizeof before), 0);
    EXPECT_EQ(Slot(), std::nullopt);
    // The macro picker or the rapid-fire dialog cancelled: nothing changes.
    page_->m_pfnPickMacro = [](DWORD*, DWORD*) { return false; };
    ST_KEYINFO seen{};
    page_->m_pfnFireKey = [&seen](const ST_KEYINFO& current, DWORD*) {
        seen = current;
        return false;
    };
    page_->SendMessage(WM_MENU_PICK, 0x05000000, button);
    page_->SendMessage(WM_MENU_PICK, MS_FUN_FIRE_KEY, button);
    EXPECT_EQ(std::memcmp(&before, &p_->key[1][button], sizeof before), 0);
    EXPECT_EQ(std::memcmp(&before, &seen, sizeof before), 0);  // the dialog starts from the button's key
    // The rapid-fire dialog's word becomes the key's parameter.
    page_->m_pfnFireKey = [](const ST_KEYINFO&, DWORD* word) {
        *word = 241u << 16 | 60u << 8 | 3u;
        return true;
    };
    page_->SendMessage(WM_MENU_PICK, MS_FUN_FIRE_KEY, button);
    EXPECT_EQ(p_->key[1][button].dwFunID, MS_FUN_FIRE_KEY);
    EXPECT_EQ(p_->key[1][button].dwParam, 241u << 16 | 60u << 8 | 3u);
}

TEST_F(MouseSubPageTest, TheLastLeftClickOfALayerStays) {
    Open();
    ST_KEYINFO left{};
    left.dwFunID = MS_FUN_LEFT_CLICK;
    ST_KEYINFO off{};
    off.dwFunID = 0x080000A2;
    // Layer 0: button 0 alone holds left click; a left click at button 20 (beyond N) does not count.
    for (int k = 1; k < MS_BUTTON_SLOTS; ++k) p_->key[0][k] = off;
    p_->key[0][0] = left;
    p_->key[0][20] = left;
    p_->nCurLayer = 0;
    auto boxes = probe_.Run([&] { EXPECT_FALSE(page_->SetButtonFunction(0, off)); });
    EXPECT_EQ(p_->key[0][0].dwFunID, MS_FUN_LEFT_CLICK);
    EXPECT_EQ(boxes.size(), 1u);
    // Left click is always taken; with two holders either may go.
    EXPECT_TRUE(page_->SetButtonFunction(3, left));
    EXPECT_TRUE(page_->SetButtonFunction(0, off));
    EXPECT_EQ(p_->key[0][0].dwFunID, 0x080000A2u);
    EXPECT_EQ(p_->key[0][3].dwFunID, MS_FUN_LEFT_CLICK);
}

TEST_F(MouseSubPageTest, BothKeysOfACombinationAreStoredAtUsPositions) {
    struct Case {
        uint16_t lang;
        BYTE vk, vk2, usVk, usVk2;
    } const cases[] = {
        {0x0409, 'Z', 'Y', 'Z', 'Y'},
        {0x0407, 'Z', 'Y', 'Y', 'Z'},
        {0x040C, 'A', 'Q', 'Q', 'A'},
    };
    Open();
    p_->nCurLayer = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        sys::ScopedKeyboardLayout layout(
            std::make_shared<sys::FixedKeyboardLayout>(c.lang, std::map<uint8_t, std::string>{}));
        page_->m_pfnCaptureKey = [&](DWORD* r) {
            *r = 0x02 | c.vk << 8 | c.vk2 << 16;
            return true;
        };
        page_->SendMessage(WM_MENU_PICK, 0x02000000, 6);
        const ST_KEYINFO& k = p_->key[0][6];
        EXPECT_EQ((k.dwMacroID >> 8) & 0xFF, c.usVk);
        EXPECT_EQ((k.dwMacroID >> 16) & 0xFF, c.usVk2);
        const std::string shown = page_->m_btnKey[6].m_strText;
        page_->RefreshFromProfile(p_);
        EXPECT_EQ(page_->m_btnKey[6].m_strText, shown);  // shown back at the layout's positions
        EXPECT_FALSE(shown.empty());
    }
}

TEST_F(MouseSubPageTest, AButtonWhoseMacroIsGoneShowsItsDefault) {
    Open();
    p_->nCurLayer = 1;
    p_->key[1][4].dwFunID = 0x05000000;
    p_->key[1][4].dwMacroID = 0x12345678;  // no such macro
    p_->key[0][3].dwFunID = 0x05000000;
    p_->key[0][3].dwMacroID = 0x12345678;
    page_->RefreshFromProfile(p_);
    EXPECT_EQ(std::memcmp(&p_->key[1][4], &dev_->pVar->stMsKey[1][4], sizeof(ST_KEYINFO)), 0);
    EXPECT_EQ(std::memcmp(&p_->key[0][3], &dev_->pVar->stMsKey[0][3], sizeof(ST_KEYINFO)), 0);
    EXPECT_EQ(page_->m_btnKey[4].m_strText, fun_to_text(dev_->pVar->stMsKey[1][4], get_sensor_cfg(dev_)));
    // A key without text takes its default too; a key with no function shows its text and stays.
    p_->key[1][2].dwFunID = 0x0E000001;
    p_->key[1][1] = ST_KEYINFO{};
    page_->RefreshFromProfile(p_);
    EXPECT_EQ(p_->key[1][2].dwFunID, dev_->pVar->stMsKey[1][2].dwFunID);
    EXPECT_EQ(p_->key[1][1].dwFunID, 0u);
    // A layer a mouse does not have is read as the base layer.
    p_->nCurLayer = 3;
    page_->RefreshFromProfile(p_);
    EXPECT_EQ(page_->m_btnKey[1].m_strText, fun_to_text(p_->key[0][1], get_sensor_cfg(dev_)));
}

// A macro of n events in the store (the stored copy).
ST_MACRO* AddMacro(const char* name, int events) {
    const size_t size = MACRO_HEAD_SIZE + 12 * (size_t)events;
    auto* m = static_cast<ST_MACRO*>(std::calloc(1, size));
    new_macro_data(name, m);
    m->nItemNum = events;
    for (int i = 0; i < events; ++i) m->item[i] = ST_MACRO_ITEM{(WORD)('A' + i % 20), (WORD)(i % 2 == 0), 10, 0};
    ST_MACRO* kept = add_macro_data(MACRO_ROOT_ID, m);
    std::free(m);
    return kept;
}

ST_KEYINFO MacroKey(const ST_MACRO* m) {
    ST_KEYINFO k{};
    k.dwFunID = 0x05000000;
    k.dwMacroID = m->dwID;
    return k;
}

TEST_F(MouseSubPageTest, MacrosMustFitTheMousesMacroMemoryWithEachCountedOnce) {
    ASSERT_TRUE(create_macro_root());
    ST_MACRO* a = AddMacro("a", 40);
    ST_MACRO* b = AddMacro("b", 30);
    ST_MACRO* small = AddMacro("small", 2);
    ASSERT_TRUE(a && b && small);
    Open();
    CHidDev& hid = *dev_->pHidDev;
    const int32_t sizeA = hid.GetHdMacroSize(a), sizeB = hid.GetHdMacroSize(b), sizeS = hid.GetHdMacroSize(small);
    ASSERT_GT(sizeS, 0);
    ASSERT_GT(sizeA, sizeS);
    // Room for a and b with their four-byte entries, not a byte more.
    dev_->pVar->nMacroBufferSize = sizeA + sizeB + 8;
    p_->nCurLayer = 0;
    EXPECT_TRUE(page_->SetButtonFunction(3, MacroKey(a)));
    p_->nCurLayer = 1;
    EXPECT_TRUE(page_->SetButtonFunction(4, MacroKey(b)));
    EXPECT_EQ(p_->key[1][4].dwMacroID, b->dwID);
    // a again on another button of the other layer is the same record: it still fits.
    EXPECT_TRUE(page_->SetButtonFunction(5, MacroKey(a)));
    // A third macro does not, however small; nothing is stored and nothing applied.
    ClearSlot();
    const ST_KEYINFO before = p_->key[1][6];
    auto boxes = probe_.Run([&] { EXPECT_FALSE(page_->SetButtonFunction(6, MacroKey(small))); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "macro memory full");
    EXPECT_EQ(std::memcmp(&p_->key[1][6], &before, sizeof before), 0);
    EXPECT_EQ(Slot(), std::nullopt);
    // The button being replaced still counts with its old macro: b's button taking small refuses.
    EXPECT_FALSE(probe_.Run([&] { EXPECT_FALSE(page_->SetButtonFunction(4, MacroKey(small))); }).empty());
    EXPECT_EQ(p_->key[1][4].dwMacroID, b->dwID);
    // The counting leaves no marks behind.
    EXPECT_EQ(a->dwMark, 0u);
    EXPECT_EQ(b->dwMark, 0u);

    // Without a device object the check passes whatever the memory holds.
    dev_->pVar->nMacroBufferSize = 1;
    dev_->pHidDev.reset();
    EXPECT_TRUE(probe_.Run([&] { EXPECT_TRUE(page_->SetButtonFunction(6, MacroKey(small))); }).empty());
    EXPECT_EQ(p_->key[1][6].dwMacroID, small->dwID);
    Close();
    free_macro_tree();
}

// A macro page holding unsaved rows of one macro (by id), counting the questions.
struct UnsavedMacroPage : CHostedPage<IMacroPage> {
    DWORD unsaved = 0;
    int asks = 0;
    void CloseEditor() override {}
    void RepaintTimeLine() override {}
    void RefreshLibraryTree() override {}
    void ClearLibraryTree() override {}
    void SetUIText() override {}
    bool AskToSaveFirst(DWORD macroId, HWND) override {
        ++asks;
        return unsaved && (macroId & 0xFFFFFF) == (unsaved & 0xFFFFFF);
    }
};

// Closes the apply's progress window when it stands at the posted WM_USER + 1, counting it.
struct SaveProgressCloser : CWnd {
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

// A macro whose rows on the macro page are not saved is given to no button, and the page's save
// of a profile that plays it writes nothing (the macro page has said to save first); saved, both
// go as before.
TEST_F(MouseSubPageTest, AMacroWithRowsNotSavedIsNeitherGivenToAButtonNorSaved) {
    ASSERT_TRUE(create_macro_root());
    ST_MACRO* a = AddMacro("a", 2);
    Open();
    auto* macros = new UnsavedMacroPage;
    main_.m_pMacroDlg.reset(macros);
    macros->unsaved = a->dwID;
    p_->nCurLayer = 0;
    const ST_KEYINFO before = p_->key[0][3];
    EXPECT_FALSE(page_->SetButtonFunction(3, MacroKey(a)));
    EXPECT_EQ(std::memcmp(&p_->key[0][3], &before, sizeof before), 0);
    EXPECT_EQ(macros->asks, 1);
    EXPECT_EQ(Slot(), std::nullopt);
    p_->key[0][4] = MacroKey(a);  // a profile that plays it
    SaveProgressCloser closer;
    ASSERT_TRUE(closer.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    closer.PostMessage(WM_USER + 1);
    page_->OnSave();
    Pump();
    EXPECT_EQ(closer.seen, 0) << "nothing is written";
    EXPECT_EQ(macros->asks, 2);
    macros->unsaved = 0;
    EXPECT_TRUE(page_->SetButtonFunction(3, MacroKey(a)));
    EXPECT_EQ(p_->key[0][3].dwMacroID, a->dwID);
    closer.PostMessage(WM_USER + 1);
    page_->OnSave();
    Pump();
    EXPECT_EQ(closer.seen, 1) << "the save writes";
    closer.DestroyWindow();
    main_.m_pMacroDlg.reset();
    Close();
    free_macro_tree();
}

TEST_F(MouseSubPageTest, AMacroDeletedInTheLibraryLeavesItsButtonsWithTheirDefaults) {
    ASSERT_TRUE(create_macro_root());
    ST_MACRO* m = AddMacro("gone", 4);
    ASSERT_NE(m, nullptr);
    const DWORD id = m->dwID;
    Open();
    dev_->pSettingDlg = dlg_.get();
    p_->nCurLayer = 0;
    ASSERT_TRUE(page_->SetButtonFunction(3, MacroKey(m)));
    const std::string macroCaption = page_->m_btnKey[3].m_strText;
    p_->key[1][2] = MacroKey(m);
    delete_macro_node(id);
    ClearSlot();
    main_.RefreshDevicePages();
    for (const auto& [layer, key] : {std::pair{0, 3}, std::pair{1, 2}})
        EXPECT_EQ(std::memcmp(&p_->key[layer][key], &dev_->pVar->stMsKey[layer][key], sizeof(ST_KEYINFO)), 0)
            << layer << "/" << key;
    EXPECT_EQ(page_->m_btnKey[3].m_strText, fun_to_text(dev_->pVar->stMsKey[0][3], get_sensor_cfg(dev_)));
    EXPECT_NE(page_->m_btnKey[3].m_strText, macroCaption);
    EXPECT_EQ(Slot(), std::nullopt);  // a refresh applies nothing
    dev_->pSettingDlg = nullptr;
    Close();
    free_macro_tree();
}

// Rows of a macro not in the store (being recorded, or recorded and not saved): the mouse page
// neither gives the macro to a button nor saves buttons that play it; it says to save first.
// Saved, the macro goes to a button as any other.
TEST_F(MouseSubPageTest, AMacroWithRowsNotSavedIsNeitherGivenToAButtonNorSavedWithIt) {
    ASSERT_TRUE(create_macro_root());
    const DWORD id = AddMacro("rec", 0)->dwID;
    Open();
    const BYTE savedLayout = gVar.MacLayout;
    gVar.MacLayout = 1;  // the page's own event list records
    main_.m_pMacroDlg = make_macro_page(&host_, nullptr);
    auto* mp = static_cast<CMacroDlg*>(main_.m_pMacroDlg.get());
    ASSERT_NE(mp, nullptr);
    mp->MoveWindow(RECT{66, 70, 1190, 720});
    mp->ShowWindow(SW_SHOW);
    mp->RefreshLibraryTree(id);
    mp->OnLibraryClick(mp->m_treeLibrary.GetSelectedItem());
    ASSERT_NE(mp->SelectedMacro(), nullptr);
    p_->nCurLayer = 0;
    p_->key[0][3] = MacroKey(get_macro_data(id));  // a button that plays it: the page's save writes it
    SaveProgressCloser closer;
    ASSERT_TRUE(closer.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    const std::vector<std::string> saveFirst{"The macro has changes that are not saved: save it first."};
    struct State {
        const char* what;
        bool recording;
    } states[] = {{"being recorded", true}, {"recorded, not saved", false}};
    mp->SetRecording(true);
    ui::InjectKeyEvdev(30, true);
    ui::InjectKeyEvdev(30, false);
    Pump();
    ASSERT_EQ(mp->m_listEvents.GetCount(), 2u);
    for (const State& st : states) {
        SCOPED_TRACE(st.what);
        mp->SetRecording(st.recording);
        const ST_KEYINFO before = p_->key[0][4];
        ClearSlot();
        EXPECT_EQ(probe_.Run([&] { EXPECT_FALSE(page_->SetButtonFunction(4, MacroKey(get_macro_data(id)))); }),
                  saveFirst)
            << "a button given the macro";
        EXPECT_EQ(std::memcmp(&p_->key[0][4], &before, sizeof before), 0);
        closer.PostMessage(WM_USER + 1);
        EXPECT_EQ(probe_.Run([&] { page_->OnSave(); }), saveFirst) << "the page's save";
        Pump();
        EXPECT_EQ(closer.seen, 0) << "no save runs";
        EXPECT_EQ(Slot(), std::nullopt) << "nothing goes to the mouse";
        EXPECT_EQ(mp->m_bRecording, st.recording);
    }
    mp->OnSave(false);
    ASSERT_EQ(get_macro_data(id)->nItemNum, 2u);
    EXPECT_TRUE(probe_.Run([&] { EXPECT_TRUE(page_->SetButtonFunction(4, MacroKey(get_macro_data(id)))); }).empty());
    EXPECT_EQ(p_->key[0][4].dwMacroID, id);
    closer.DestroyWindow();
    main_.m_pMacroDlg.reset();
    gVar.MacLayout = savedLayout;
    Close();
    free_macro_tree();
}

// The page's export and import are the program's profile export and profile import questions
// (the key page asks them too): each opens where that question's last choice was made.
TEST_F(MouseSubPageTest, ExportAndImportAskTheProgramsProfileQuestions) {
    Open();
    ui::ForgetFileDialogFolders();
    ui::HeadlessPresenter* headless = ui::GetHeadlessPresenter();
    ASSERT_NE(headless, nullptr);
    const std::string out = dir_.path() + "/out", in = dir_.path() + "/in";
    ASSERT_TRUE(base::MakeDirs(out) && base::MakeDirs(in));
    for (const auto& [question, folder] : {std::pair{"profile export", out}, std::pair{"profile import", in}}) {
        ui::QueueFileDialogAnswer(folder + "/chosen.kvx");
        ASSERT_EQ(CFileDialog(true, "kvx", "", 0, "", nullptr, question).DoModal(), IDOK);
    }
    // The folder the page's question opens in (the headless chooser cancels it).
    auto asked = [&](CWnd& btn) {
        const int before = headless->FileChoosers();
        Command(*page_, btn);
        EXPECT_EQ(headless->FileChoosers(), before + 1);
        return headless->LastFileChooser().currentFolder;
    };
    EXPECT_EQ(asked(page_->m_btnExport), out);
    EXPECT_EQ(asked(page_->m_btnImport), in);
    ui::ForgetFileDialogFolders();
    Close();
}

TEST_F(MouseSubPageTest, ProfilesAreSwitchedAddedRenamedAndDeletedFromTheTree) {
    Open();
    CTreeCtrlEx& tree = page_->m_treeProfile;
    ASSERT_TRUE(tree.m_hWnd);
    probe_.answer = "Second";
    probe_.Run([&] { Command(*page_, page_->m_btnNew); });
    ASSERT_EQ(dlg_->m_ProList.list.count, 2);
    EXPECT_EQ(dlg_->GetCurProfile(), p_);  // added, neither current nor written
    EXPECT_EQ(Slot(), std::nullopt);
    // A click on the new row makes it current, shows it and writes it with code 0xDF.
    HTREEITEM second = tree.GetNextSiblingItem(tree.GetRootItem());
    ASSERT_NE(second, nullptr);
    page_->SendMessage(WM_TREE_CLICK, IDC_MS_PROFILE_TREE, (LPARAM)second);
    ST_PROFILE* two = dlg_->GetCurProfile();
    ASSERT_NE(two, p_);
    EXPECT_EQ(base::Utf16ToUtf8(two->szName), "Second");
    EXPECT_EQ(Slot(), std::optional<DWORD>(MS_PROFILE_SWITCH_CODE));
    // The current row again: nothing.
    ClearSlot();
    page_->SendMessage(WM_TREE_CLICK, IDC_MS_PROFILE_TREE, (LPARAM)second);
    EXPECT_EQ(Slot(), std::nullopt);
    // Renamed to 19 characters.
    probe_.answer = "ABCDEFGHIJKLMNOPQRSTUV";
    probe_.Run([&] { Command(*page_, page_->m_btnRename); });
    EXPECT_EQ(base::Utf16ToUtf8(two->szName), "ABCDEFGHIJKLMNOPQRS");
    // 18 characters and an emoji (a surrogate pair): the pair does not fit, the 18 stay.
    probe_.answer = "ABCDEFGHIJKLMNOPQR\U0001F600";
    probe_.Run([&] { Command(*page_, page_->m_btnRename); });
    EXPECT_EQ(base::Utf16ToUtf8(two->szName), "ABCDEFGHIJKLMNOPQR");
    // Deleting the current profile shows the first one without writing it.
    probe_.Run([&] { Command(*page_, page_->m_btnDel); });
    EXPECT_EQ(dlg_->m_ProList.list.count, 1);
    EXPECT_EQ(dlg_->GetCurProfile(), p_);
    EXPECT_EQ(tree.GetSelectedKey(), (int32_t)p_->dwID);
    EXPECT_EQ(Slot(), std::nullopt);
    // With one profile left the button does nothing.
    EXPECT_TRUE(probe_.Run([&] { Command(*page_, page_->m_btnDel); }).empty());
    EXPECT_EQ(dlg_->m_ProList.list.count, 1);

    // Exported and imported again: a new profile named after the file, with the same buttons.
    ASSERT_TRUE(create_macro_root());
    p_->key[0][6].dwFunID = 0x080000A8;
    const std::string file = dir_.path() + "/Work.kvx";
    ui::QueueFileDialogAnswer(file);
    Command(*page_, page_->m_btnExport);
    ui::QueueFileDialogAnswer(file);
    Command(*page_, page_->m_btnImport);
    ASSERT_EQ(dlg_->m_ProList.list.count, 2);
    const ST_PROFILE* imported = nullptr;
    for (const ST_PROFILE* p : dlg_->m_ProList.list.Items<ST_PROFILE>()) imported = p;
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(base::Utf16ToUtf8(imported->szName), "Work");
    EXPECT_NE(imported->dwID, p_->dwID);
    EXPECT_EQ(imported->key[0][6].dwFunID, 0x080000A8u);
    EXPECT_EQ(dlg_->GetCurProfile(), p_);
    free_macro_tree();
}

// The mouse page holds the stores' bounds as the key page does: at the most profiles a start reads
// back the new button and the import give the box and add nothing; an import whose macros would
// take the macro store past its bound gives the macro store's box.
TEST_F(MouseSubPageTest, NewAndImportedProfilesStopAtTheStoresBoundsWithABox) {
    Open();
    ASSERT_TRUE(create_macro_root());
    ST_MACRO m{};
    ASSERT_TRUE(new_macro_data("used", &m));
    ASSERT_NE(add_macro_data(MACRO_ROOT_ID, &m), nullptr);
    p_->key[0][6].dwFunID = 0x05000000;
    p_->key[0][6].dwMacroID = m.dwID;
    const std::string file = dir_.path() + "/Full.kvx";
    ui::QueueFileDialogAnswer(file);
    Command(*page_, page_->m_btnExport);
    // The import adds a folder and the macro with its node.
    const size_t importCost = 2 * sizeof(ST_MACRO_NODE) + MACRO_HEAD_SIZE;
    CProList& list = dlg_->m_ProList;
    struct Case {
        const char* what;
        int profiles;
        size_t macroRoom;
        bool import;
        const char* box;
    } cases[] = {
        {"one new profile more", (int)PROFILE_STORE_MAX_PROFILES, importCost, false, "profiles full"},
        {"one imported profile more", (int)PROFILE_STORE_MAX_PROFILES, importCost, true, "profiles full"},
        {"an import past the macro store's bound", 1, importCost - 4, true, "library full"},
        {"the last import the stores take", (int)PROFILE_STORE_MAX_PROFILES - 1, importCost, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        while (list.list.count > c.profiles) {
            ST_PROFILE* last = nullptr;
            for (ST_PROFILE* p : list.list.Items<ST_PROFILE>()) last = p;
            remove_profile(last, &list);
        }
        while (list.list.count < c.profiles) {
            ST_PROFILE copy = *p_;
            copy.dwID = make_time_id();
            ASSERT_NE(add_profile(&copy, &list), nullptr);
        }
        while (g_pMacroRoot->pChildren->count > 1)
            delete_macro_node(((CMacroNode*)g_pMacroRoot->pChildren->tail->item)->dwID);
        ASSERT_TRUE(testing_support::FillMacroStoreTo(MACRO_STORE_MAX_BYTES - c.macroRoom));
        const std::vector<uint8_t> macros = macro_store_bytes();
        probe_.answer = "Last";
        if (c.import) ui::QueueFileDialogAnswer(file);
        const std::vector<std::string> boxes =
            probe_.Run([&] { Command(*page_, c.import ? page_->m_btnImport : page_->m_btnNew); });
        if (c.box) {
            EXPECT_EQ(boxes, std::vector<std::string>{c.box});
            EXPECT_EQ(list.list.count, c.profiles);
            EXPECT_TRUE(macro_store_bytes() == macros) << "the macro store is as it was";
        } else {
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(list.list.count, c.profiles + 1);
            EXPECT_EQ(macro_store_size(), MACRO_STORE_MAX_BYTES);
        }
    }
    free_macro_tree();
}

// The mouse page's import takes the key page's road: a file of as many macros as a profile's keys
// name is taken whole, one of a macro more is refused with the read box and changes nothing.
TEST_F(MouseSubPageTest, AnImportOfMoreMacrosThanAProfilesKeysNameIsRefused) {
    Open();
    ASSERT_TRUE(create_macro_root());
    for (const size_t macros : {KVX_MAX_MACROS, KVX_MAX_MACROS + 1}) {
        SCOPED_TRACE(macros);
        const std::string file = dir_.path() + "/Many.kvx";
        const std::vector<uint8_t> bytes = testing_support::ProfileFileOfMacros(*p_, macros);
        ASSERT_TRUE(base::AtomicWriteFile(file, bytes.data(), bytes.size()));
        const std::vector<uint8_t> macroStore = macro_store_bytes();
        const int profiles = dlg_->m_ProList.list.count;
        ui::QueueFileDialogAnswer(file);
        const std::vector<std::string> boxes = probe_.Run([&] { Command(*page_, page_->m_btnImport); });
        if (macros > KVX_MAX_MACROS) {
            EXPECT_EQ(boxes, std::vector<std::string>{"Read profile file failed. error=0x1b"});
            EXPECT_EQ(dlg_->m_ProList.list.count, profiles);
            EXPECT_TRUE(macro_store_bytes() == macroStore) << "the macro store is as it was";
        } else {
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(dlg_->m_ProList.list.count, profiles + 1);
            const CMacroNode* folder = static_cast<CMacroNode*>(g_pMacroRoot->pChildren->tail->item);
            ASSERT_NE(folder->pChildren, nullptr);
            EXPECT_EQ((size_t)folder->pChildren->count, macros);
        }
    }
    free_macro_tree();
}

// ---------------------------------------------------------------------------------------------
// DPI

TEST_F(MouseSubPageTest, ACellClickChecksItsLevelAndAppliesItOnlyWhenTheDefinitionSaysSo) {
    for (BYTE apply : {1, 0}) {
        SCOPED_TRACE(apply);
        Open([&](ST_DEVVAR& v) { v.ApplyDpiForClick = apply; });
        dev_->nCurDpiLevel = 0;
        Reload();
        CDpiDlg& dpi = page_->m_dpi;
        ASSERT_EQ(dpi.SelectedLevel(), 0);
        ClickCell(2);
        EXPECT_EQ(dpi.SelectedLevel(), 2);
        EXPECT_EQ(dev_->nCurDpiLevel, apply ? 2 : 0);
        EXPECT_EQ(Slot(), apply ? std::optional<DWORD>(2) : std::nullopt);
        // The checked cell again: nothing.
        ClearSlot();
        ClickCell(2);
        EXPECT_EQ(dpi.SelectedLevel(), 2);
        EXPECT_EQ(Slot(), std::nullopt);
        // The checked level's colour shows in the panel; a pick writes it and applies code 4.
        EXPECT_EQ(dpi.m_panel.m_clrCur, p_->ms.dpiLevel[2].clrDpi);
        dpi.SendMessage(WM_COLORPANEL_COLOR, 0x123456, 0);
        EXPECT_EQ(p_->ms.dpiLevel[2].clrDpi, 0x123456u);
        EXPECT_EQ(Slot(), std::optional<DWORD>(4));
    }
}

TEST_F(MouseSubPageTest, TheReportedLevelIsMarkedRedWhenClicksDoNotApply) {
    Open([](ST_DEVVAR& v) { v.ApplyDpiForClick = 0; });
    dev_->nCurDpiLevel = 1;
    Reload();
    CDpiDlg& dpi = page_->m_dpi;
    EXPECT_EQ(dpi.SelectedLevel(), 1);
    EXPECT_TRUE(dpi.m_grid[1].m_bMarked);
    ClickCell(4);
    dpi.MarkDPI(2);
    EXPECT_EQ(dpi.SelectedLevel(), 4);  // the checked cell stays
    for (int i = 0; i < DPI_CELLS; ++i) EXPECT_EQ(dpi.m_grid[i].m_bMarked != 0, i == 2) << i;
    EXPECT_EQ(dpi.m_grid[2].TextColor(), RGB(255, 0, 0));
    EXPECT_EQ(dpi.m_grid[4].TextColor(), gVar.clrBtnTxtDn);
    EXPECT_TRUE(Logged("MarkDPI 2"));
    // A level out of range in the profile checks level 0 and marks nothing anew.
    dev_->nCurDpiLevel = 7;
    Reload();
    EXPECT_EQ(dpi.SelectedLevel(), 0);
    EXPECT_TRUE(dpi.m_grid[2].m_bMarked);
}

TEST_F(MouseSubPageTest, TheLevelCountShowsItsCellsAndALowerCountChecksCellZero) {
    Open();
    CDpiDlg& dpi = page_->m_dpi;
    const ST_SENSORCFG* sensor = get_sensor_cfg(dev_);
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(dpi.m_cmbLevels.ItemCount(0), sensor->DM);
    for (int i = 0; i < sensor->DM; ++i) EXPECT_EQ(dpi.m_cmbLevels.ItemAt(0, i)->nValue, i + 1);
    p_->ms.nDpiLevels = 6;
    Reload();
    ClickCell(4);
    ClearSlot();
    dpi.m_cmbLevels.SelectValue(3);
    Command(dpi, dpi.m_cmbLevels);
    EXPECT_EQ(dpi.SelectedLevel(), 0);
    EXPECT_EQ(p_->ms.nDpiLevels, 3u);
    EXPECT_EQ(Slot(), std::optional<DWORD>(2));
    for (int i = 0; i < DPI_CELLS; ++i) EXPECT_EQ(Shown(dpi.m_grid[i]), i < 3) << i;
}

TEST_F(MouseSubPageTest, TheSliderEditsXLiveAndOnlyItsReleaseWritesTheProfile) {
    Open();
    p_->ms.dpiLevel[1] = ST_DPILEVEL{800, 1200, 0, 0};
    dev_->nCurDpiLevel = 1;
    Reload();
    CDpiDlg& dpi = page_->m_dpi;
    EXPECT_EQ(dpi.m_slider.CurValue(), 800);  // the checked level's step
    dpi.SendMessage(WM_SLIDER_LIVE, 5000, DPI_SLIDER_ID);
    EXPECT_EQ(dpi.m_grid[1].m_nX, 5000u);
    EXPECT_EQ(p_->ms.dpiLevel[1].nDpiX, 800u);
    EXPECT_EQ(Slot(), std::nullopt);
    dpi.m_slider.SetPosByValue(5100);  // where the released thumb stands
    dpi.SendMessage(WM_SLIDER_DONE, 5100, DPI_SLIDER_ID);
    EXPECT_EQ(p_->ms.dpiLevel[1].nDpiX, 5100u);
    EXPECT_EQ(p_->ms.dpiLevel[1].nDpiY, 1200u);  // Y as it was loaded
    EXPECT_EQ(Slot(), std::optional<DWORD>(4));
    // A value outside the list leaves the slider where it was.
    p_->ms.dpiLevel[1].nDpiX = 777;
    Reload();
    EXPECT_EQ(dpi.m_slider.CurValue(), 5100);
}

TEST_F(MouseSubPageTest, TheSliderWidthAndTheChooserFollowTheSensorTable) {
    struct Case {
        int steps, dm, width;
    } const cases[] = {{300, 4, 420}, {420, 8, 420 + 110 - 80}, {500, 2, 530}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        Open([&](ST_DEVVAR& v) {
            for (ST_SENSORCFG& s : v.stSensor) {
                s.nStepNum = c.steps;
                s.DM = c.dm;
                for (int i = 0; i < c.steps; ++i) s.wDpi[i] = (WORD)(100 + 50 * i);
            }
        });
        const RECT r = get_rect_in_parent(page_->m_dpi.m_slider.m_hWnd, nullptr, page_->m_dpi.m_hWnd);
        EXPECT_EQ(r.right - r.left, c.width);
        EXPECT_EQ(page_->m_dpi.m_slider.m_nSteps, c.steps);
        EXPECT_EQ(page_->m_dpi.m_cmbLevels.ItemCount(0), c.dm);
    }
}

// ---------------------------------------------------------------------------------------------
// System

TEST_F(MouseSubPageTest, TheSystemControlsFollowTheDefinition) {
    struct Case {
        const char* what;
        int32_t rate[4];
        int32_t debounce;
        int32_t lod;
        BYTE showSys;
        int rateItems;
        bool debounceSlider, lodSlider, lodLabel, lodChooser;
        int lodTop, lodId;
    } const cases[] = {
        {"two rates, lift-off chooser", {0x125, 0x500, 0, 0}, 0x0105, 0x0002, 1, 2, true, false, false, true, 0, 0},
        {"three lift-off marks",
         {0x125, 0x250, 0x500, 0x1000},
         0x0105,
         0x0003,
         1,
         4,
         true,
         true,
         false,
         false,
         105,
         SYS_LOD_SLIDER_ID},
        {"no debounce, lift-off label",
         {0x1000, 0, 0, 0},
         0,
         0x0005,
         0,
         1,
         false,
         true,
         true,
         false,
         40,
         SYS_DEBOUNCE_SLIDER_ID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open([&](ST_DEVVAR& v) {
            std::copy(std::begin(c.rate), std::end(c.rate), v.RATE);
            v.Debounce = c.debounce;
            v.ShowSys = c.showSys;
            v.SyncMask = 0;
            for (ST_SENSORCFG& s : v.stSensor) {
                s.ShowLOD = c.lod;
                for (int i = 0; i < 8; ++i) s.LodUI[i] = (BYTE)(i + 1);
            }
        });
        CSysDlg& sys = page_->m_sys;
        ASSERT_EQ(sys.m_cmbRate.ItemCount(0), c.rateItems);
        EXPECT_EQ(base::Utf16ToUtf8(sys.m_cmbRate.ItemAt(0, 0)->text), base::Format("%x Hz", c.rate[0]));
        EXPECT_EQ(sys.HasDebounceSlider(), c.debounceSlider);
        EXPECT_EQ(sys.HasLodSlider(), c.lodSlider);
        EXPECT_EQ(sys.m_lblLod.m_hWnd != nullptr, c.lodLabel);
        EXPECT_EQ(sys.HasLodChooser(), c.lodChooser);
        if (c.lodChooser) {
            ASSERT_EQ(sys.m_cmbLod.ItemCount(0), 2);
            EXPECT_EQ(base::Utf16ToUtf8(sys.m_cmbLod.ItemAt(0, 1)->text), "2 mm");
        }
        if (c.lodSlider) {
            EXPECT_EQ(get_rect_in_parent(sys.m_sldLod.m_hWnd, nullptr, sys.m_hWnd).top, c.lodTop);
            EXPECT_EQ(sys.m_sldLod.m_nID, c.lodId);
        }
        EXPECT_EQ(Shown(sys.m_sldSpeed), c.showSys != 0);
        EXPECT_EQ(Shown(sys.m_chkPrecision), c.showSys != 0);
        // Hidden or not, the pointer values go back into the profile as they are shown.
        p_->ms.nMouseSpeed = 6;
        p_->ms.nDblClickTime = 340;
        Reload();
        ST_PROFILE out = *p_;
        out.ms.nMouseSpeed = 0;
        out.ms.nDblClickTime = 0;
        sys.UIToProfile(&out);
        EXPECT_EQ(out.ms.nMouseSpeed, 6);
        EXPECT_EQ(out.ms.nDblClickTime, 340);
    }
}

TEST_F(MouseSubPageTest, ReportedValuesAreShownAndStoredUnderSyncMask) {
    Open([](ST_DEVVAR& v) { v.SyncMask = 0x1; });
    p_->ms.nPollingRate = 0x500;
    p_->ms.nDebounceIndex = 2;
    dev_->nCurHZ = 0x250;
    dev_->nCurDebounce = 4;
    Reload();
    EXPECT_EQ(p_->ms.nPollingRate, 0x250);
    EXPECT_EQ(page_->m_sys.m_cmbRate.m_nValue, 0x250);
    EXPECT_EQ(p_->ms.nDebounceIndex, 2);                   // not under the mask
    EXPECT_EQ(page_->m_sys.m_lblDebounce.m_strText, "6");  // DebounceUI[2]
}

TEST_F(MouseSubPageTest, PointerControlsWriteTheProfileAndApplyCodeEight) {
    Open();
    p_->ms.nWheelLines = 3;
    Reload();
    CSysDlg& sys = page_->m_sys;
    // The double-click slider released at its right end.
    sys.m_sldDblClick.SetPosByValue(200);
    sys.SendMessage(WM_SLIDER_DONE, 200, SYS_DBLCLICK_SLIDER_ID);
    EXPECT_EQ(p_->ms.nDblClickTime, 200);
    EXPECT_EQ(Slot(), std::optional<DWORD>(8));
    // One page at a time, whatever the slider shows.
    ClearSlot();
    Command(sys, sys.m_chkOnePage);
    EXPECT_TRUE(sys.m_chkOnePage.m_bChecked);
    EXPECT_EQ(p_->ms.nWheelLines, -1);
    EXPECT_EQ(Slot(), std::optional<DWORD>(8));
    // The speed label follows a moving slider; nothing is written until the release.
    ClearSlot();
    sys.SendMessage(WM_SLIDER_LIVE, 16, SYS_SPEED_SLIDER_ID);
    EXPECT_EQ(sys.m_lblSpeed.m_strText, "16");
    EXPECT_EQ(Slot(), std::nullopt);
    // A debounce release applies code 2.
    sys.m_sldDebounce.SetPosByValue(3);
    sys.SendMessage(WM_SLIDER_DONE, 3, SYS_DEBOUNCE_SLIDER_ID);
    EXPECT_EQ(p_->ms.nDebounceIndex, 3);
    EXPECT_EQ(Slot(), std::optional<DWORD>(2));
}

// ---------------------------------------------------------------------------------------------
// Lighting

TEST_F(MouseSubPageTest, PlusAndMinusKeepTheColourCountWithinTheMode) {
    for (BYTE nColor : {4, 1}) {
        SCOPED_TRACE(nColor);
        Open([&](ST_DEVVAR& v) {
            v.MsLedOpt[1].nColor = nColor;
            v.ShowColorAddDec = 1;
        });
        p_->ms.nLedIndex = 1;
        p_->ms.led[1].nClrNum = 1;
        Reload();
        CLedMSDlg& led = page_->m_led;
        EXPECT_EQ(Shown(led.m_btnAdd), nColor > 1);
        for (int i = 0; i < 5; ++i) Command(led, led.m_btnAdd);
        EXPECT_EQ(p_->ms.led[1].nClrNum, nColor);
        for (int i = 0; i < LEDMS_SWATCHES; ++i) EXPECT_EQ(Shown(led.m_swatch[i]), i < nColor) << i;
        if (nColor == 1) {
            EXPECT_EQ(Slot(), std::nullopt);
            continue;
        }
        // - with the last visible swatch selected moves the selection to swatch 0.
        led.SendMessage(WM_COLORBTN_CLICK, 1, 3);
        EXPECT_EQ(led.SelectedSwatch(), 3);
        ClearSlot();
        Command(led, led.m_btnSub);
        EXPECT_EQ(p_->ms.led[1].nClrNum, 3);
        EXPECT_EQ(led.SelectedSwatch(), 0);
        EXPECT_EQ(Slot(), std::optional<DWORD>(2));
        for (int i = 0; i < 5; ++i) Command(led, led.m_btnSub);
        EXPECT_EQ(p_->ms.led[1].nClrNum, 1);
    }
}

TEST_F(MouseSubPageTest, NoLightingControlLiesOverAnotherOrOverASlidersCaption) {
    // Every colour control on: eight colours with + and -, both sliders, the direction buttons.
    Open([](ST_DEVVAR& v) {
        v.ShowColorAddDec = 1;
        for (int i = 0; i < 10; ++i) {
            v.MsLedOpt[i].bShowSpeed = v.MsLedOpt[i].bShowLight = v.MsLedOpt[i].bShowDirection = 1;
            v.MsLedOpt[i].nColor = 8;
        }
    });
    p_->ms.nLedIndex = 1;
    p_->ms.led[1].nClrNum = 7;
    Reload();
    CLedMSDlg& led = page_->m_led;
    std::vector<std::pair<std::string, const CWnd*>> controls = {{"mode", &led.m_cmbMode},
                                                                 {"+", &led.m_btnAdd},
                                                                 {"-", &led.m_btnSub},
                                                                 {"up", &led.m_btnUp},
                                                                 {"down", &led.m_btnDown},
                                                                 {"light", &led.m_sldLight},
                                                                 {"speed", &led.m_sldSpeed},
                                                                 {"light label", &led.m_lblLight},
                                                                 {"speed label", &led.m_lblSpeed},
                                                                 {"panel", &led.m_panel}};
    for (int i = 0; i < 7; ++i) controls.push_back({"swatch " + std::to_string(i), &led.m_swatch[i]});
    std::vector<std::pair<std::string, RECT>> rects;
    for (const auto& [name, w] : controls) {
        ASSERT_TRUE(Shown(*w)) << name;
        rects.push_back({name, get_rect_in_parent(w->m_hWnd, nullptr, led.m_hWnd)});
    }
    // The captions stand right-aligned left of their control, on its line; 40 px holds the
    // shortest of them.
    for (const auto& [name, w] :
         std::initializer_list<std::pair<const char*, const CWnd*>>{{"light caption", &led.m_sldLight},
                                                                    {"speed caption", &led.m_sldSpeed},
                                                                    {"direction caption", &led.m_btnUp}}) {
        const RECT r = get_rect_in_parent(w->m_hWnd, nullptr, led.m_hWnd);
        rects.push_back({name, RECT{r.left - 43, r.top - 2, r.left - 3, r.bottom + 2}});
    }
    RECT page{};
    led.GetClientRect(&page);
    for (size_t a = 0; a < rects.size(); ++a) {
        const RECT& r = rects[a].second;
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= page.right && r.bottom <= page.bottom) << rects[a].first;
        for (size_t b = a + 1; b < rects.size(); ++b) {
            const RECT& o = rects[b].second;
            EXPECT_FALSE(r.left < o.right && o.left < r.right && r.top < o.bottom && o.top < r.bottom)
                << rects[a].first << " over " << rects[b].first;
        }
    }
}

TEST_F(MouseSubPageTest, ASwatchClickOnlySelectsAndThePickWritesTheWholeRow) {
    Open();
    p_->ms.nLedIndex = 2;  // seven colours
    p_->ms.led[2].nClrNum = 7;
    p_->ms.led[2].nDirection = 5;
    Reload();
    CLedMSDlg& led = page_->m_led;
    EXPECT_FALSE(led.m_btnUp.m_bChecked);  // anything but 3 is "down"
    EXPECT_TRUE(led.m_btnDown.m_bChecked);
    const ST_PROFILE before = *p_;
    led.SendMessage(WM_COLORBTN_CLICK, 1, 4);
    EXPECT_EQ(led.SelectedSwatch(), 4);
    EXPECT_EQ(std::memcmp(&before, p_, sizeof before), 0);
    EXPECT_EQ(Slot(), std::nullopt);
    led.SendMessage(WM_COLORPANEL_COLOR, 0x00ABCDEF, 0);
    EXPECT_EQ(p_->ms.led[2].clr[4], 0x00ABCDEFu);
    EXPECT_EQ(p_->ms.led[2].clr[0], before.ms.led[2].clr[0]);
    EXPECT_EQ(p_->ms.led[2].nDirection, LEDMS_DIR_DOWN);
    EXPECT_EQ(Slot(), std::optional<DWORD>(2));
}

TEST_F(MouseSubPageTest, LedMaskLeavesAModeOutAlsoAfterALanguageChange) {
    Open([](ST_DEVVAR& v) { v.LedMask = 0x2; });
    const CComboBtn& modes = page_->m_led.m_cmbMode;
    ASSERT_EQ(modes.ItemCount(0), 9);  // ten descriptors named, one masked
    EXPECT_EQ(dev_->pVar->EffectNum, 9);
    EXPECT_EQ(modes.ItemAt(0, 1)->nValue, 2);
    EXPECT_EQ(base::Utf16ToUtf8(modes.ItemAt(0, 1)->text), "mode 3");
    SetTexts("Modus");
    page_->SetUIText();
    EXPECT_EQ(base::Utf16ToUtf8(modes.ItemAt(0, 1)->text), "Modus 3");
    EXPECT_EQ(modes.ItemAt(0, 1)->nValue, 2);
}

TEST_F(MouseSubPageTest, ModesWithoutADescriptorShowNoControl) {
    Open();
    CLedMSDlg& led = page_->m_led;
    for (DWORD mode : {24u, 25u}) {
        SCOPED_TRACE(mode);
        p_->ms.nLedIndex = 2;
        p_->ms.led[2].nClrNum = 3;
        Reload();
        ASSERT_TRUE(Shown(led.m_swatch[0]));
        p_->ms.nLedIndex = mode;
        p_->ms.led[mode].nClrNum = 7;
        Reload();
        for (const CColorBtnDlg& s : led.m_swatch) EXPECT_FALSE(Shown(s));
        EXPECT_FALSE(Shown(led.m_panel));
        EXPECT_FALSE(Shown(led.m_sldLight));
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The page itself: the mouse picture, masking and scaling

TEST_F(MouseSubPageTest, TheMousePictureStandsOverTheBackgroundAndMaskingVeilsOnlyTheSubPages) {
    // Cfg.ini's "128,255,0,0": red at half strength.
    const COLORREF savedMask = gVar.clrMasking;
    const int32_t savedAlpha = gVar.nMaskingAlpha;
    gVar.clrMasking = RGB(255, 0, 0);
    gVar.nMaskingAlpha = 128;
    Open();
    gVar.clrMasking = savedMask;
    gVar.nMaskingAlpha = savedAlpha;
    // The page's own background: the sub-page area veiled, the upper part as it was.
    ASSERT_NE(page_->m_pOwnBkg, nullptr);
    EXPECT_EQ(page_->m_pOwnBkg->GetPixel(10, 100), 0xFF303030u);
    const ui::ARGB veiled = page_->m_pOwnBkg->GetPixel(10, MS_SUBPAGE_TOP + 10);
    EXPECT_GT(ui::ArgbR(veiled), 0x90);
    EXPECT_LT(ui::ArgbG(veiled), 0x30);
    ASSERT_NE(page_->m_dpi.m_pBkg, nullptr);
    EXPECT_EQ(page_->m_dpi.m_pBkg->GetPixel(10, 10), veiled);

    // The picture at ptKeyMarkDlg with the device picture's size: where the device picture is clear
    // the background shows, elsewhere the device picture.
    ASSERT_TRUE(Shown(page_->m_markDlg));
    ASSERT_NE(dlg_->m_pMouseImg, nullptr);
    const ui::Bitmap& img = *dlg_->m_pMouseImg;
    const POINT at = dev_->pVar->ptKeyMarkDlg;
    EXPECT_EQ(get_rect_in_parent(page_->m_markDlg.m_hWnd, nullptr, page_->m_hWnd),
              (RECT{at.x, at.y, at.x + img.Width(), at.y + img.Height()}));
    ASSERT_NE(page_->m_markDlg.m_pPicture, nullptr);
    const ui::Bitmap& pic = *page_->m_markDlg.m_pPicture;
    ASSERT_EQ(pic.Width(), img.Width());
    ASSERT_EQ(pic.Height(), img.Height());
    int clear = 0, opaque = 0;
    for (int y = 0; y < img.Height(); y += 7)
        for (int x = 0; x < img.Width(); x += 7) {
            const ui::ARGB src = img.GetPixel(x, y);
            if (ui::ArgbA(src) == 0) {
                ++clear;
                EXPECT_EQ(pic.GetPixel(x, y), 0xFF303030u) << x << "," << y;
            } else if (ui::ArgbA(src) == 0xFF) {
                ++opaque;
                EXPECT_EQ(pic.GetPixel(x, y), src) << x << "," << y;
            }
        }
    EXPECT_GT(clear, 0);
    EXPECT_GT(opaque, 0);
    // Without a masking colour the page keeps the window's background.
    Open();
    EXPECT_EQ(page_->m_pOwnBkg, nullptr);
}

TEST_F(MouseSubPageTest, EnterEscSpaceAndF1NeitherReachNorEndThePage) {
    Open();
    page_->ShowWindow(SW_SHOW);
    struct Case {
        UINT msg;
        WPARAM w;
        bool swallowed;
    } cases[] = {{WM_KEYDOWN, VK_RETURN, true}, {WM_KEYUP, VK_RETURN, true},    {WM_KEYDOWN, VK_ESCAPE, true},
                 {WM_KEYUP, VK_ESCAPE, true},   {WM_KEYDOWN, VK_SPACE, true},   {WM_KEYUP, VK_F1, true},
                 {WM_KEYDOWN, 'A', false},      {WM_SYSKEYDOWN, VK_F10, false}, {WM_CHAR, VK_SPACE, false}};
    for (const Case& c : cases) {
        MSG m{page_->m_btnKey[0].m_hWnd, c.msg, c.w, 0, 0, {}};
        EXPECT_EQ(page_->PreTranslateMessage(&m) != FALSE, c.swallowed) << c.msg << " " << c.w;
    }
    Pump();
    // Only its settings window hides it: a command to end it, or a close, leaves it shown.
    for (UINT cmd : {IDCANCEL, IDOK}) {
        page_->SendMessage(WM_COMMAND, cmd, 0);
        Pump();
        EXPECT_TRUE(IsWindowVisible(page_->m_hWnd)) << cmd;
    }
    page_->SendMessage(WM_CLOSE, 0, 0);
    Pump();
    EXPECT_TRUE(IsWindowVisible(page_->m_hWnd));
}

TEST_F(MouseSubPageTest, ScalingMovesEveryChildOfThePage) {
    Open();
    const float savedFactor = gScaleFactor;
    const int savedLevel = gVar.nScaleLevel;
    const auto rectOf = [this](const CWnd& w) { return get_rect_in_parent(w.m_hWnd, nullptr, page_->m_hWnd); };
    const CWnd* children[] = {&page_->m_treeProfile, &page_->m_btnNew,    &page_->m_btnExport,
                              &page_->m_btnKey[0],   &page_->m_btnKey[7], &page_->m_markDlg};
    std::vector<RECT> before;
    for (const CWnd* w : children) {
        ASSERT_NE(w->m_hWnd, nullptr);
        before.push_back(rectOf(*w));
    }
    // The height of the first row's text as painted: the rows (from 24 px in, past the icon)
    // holding a pixel of another colour than the row's right end.
    const auto inkHeight = [&] {
        page_->ShowWindow(SW_SHOW);
        page_->m_treeProfile.Invalidate(FALSE);
        Pump();
        const ui::Bitmap shot = ui::ReadWindowPixels(host_.m_hWnd);
        const RECT t = get_rect_in_parent(page_->m_treeProfile.m_hWnd, nullptr, host_.m_hWnd);
        const int rowH = page_->m_treeProfile.m_nItemH;
        int rows = 0;
        for (int y = t.top + 1; y < t.top + rowH; ++y) {
            const ui::ARGB bk = shot.GetPixel(t.right - 4, y);
            for (int x = t.left + 24; x < t.right - 4; ++x)
                if (shot.GetPixel(x, y) != bk) {
                    ++rows;
                    break;
                }
        }
        return rows;
    };
    const int inkBefore = inkHeight();
    ASSERT_GT(inkBefore, 5);
    gVar.nScaleLevel = 1;
    gScaleFactor = 1.5f;
    // The main window makes the level's page font before the pages scale (kept past the test:
    // the page draws with it until it goes).
    static ui::Font levelFont(24, FW_SEMIBOLD, "MS Shell Dlg");
    const HFONT savedFont = gFont2;
    gFont2 = &levelFont;
    page_->ScaleLayout();
    gFont2 = savedFont;
    EXPECT_GE(inkHeight(), inkBefore * 13 / 10) << inkBefore;
    for (size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(i);
        const RECT& b = before[i];
        EXPECT_EQ(rectOf(*children[i]),
                  (RECT{(LONG)(b.left * 1.5f), (LONG)(b.top * 1.5f), (LONG)(b.right * 1.5f), (LONG)(b.bottom * 1.5f)}));
    }
    EXPECT_EQ(page_->m_rcSubPage.top, (LONG)(MS_SUBPAGE_TOP * 1.5f));
    EXPECT_EQ(page_->m_treeProfile.m_nItemH, 42);
    gScaleFactor = savedFactor;
    gVar.nScaleLevel = savedLevel;
}

TEST_F(MouseSubPageTest, TheSubPagesCaptionsGrowWithTheScaleLevelsFont) {
    const float savedFactor = gScaleFactor;
    const int savedLevel = gVar.nScaleLevel;
    create_shared_fonts(0);
    ASSERT_TRUE(host_.MoveWindow(RECT{0, 0, 1800, 1100}));
    Open();
    // The rows of the speed slider's caption (right-aligned, ending 10 px left of it) holding ink.
    const auto captionHeight = [&](float f) {
        CSysDlg& sys = page_->m_sys;
        page_->ShowWindow(SW_SHOW);
        sys.ShowWindow(SW_SHOW);
        sys.Invalidate(FALSE);
        Pump();
        const ui::Bitmap shot = ui::ReadWindowPixels(host_.m_hWnd);
        const RECT s = get_rect_in_parent(sys.m_sldSpeed.m_hWnd, nullptr, host_.m_hWnd);
        const int right = s.left - scaled_by(10, f), top = s.top - scaled_by(12, f);
        int rows = 0;
        for (int y = top; y < s.bottom + scaled_by(12, f); ++y) {
            const ui::ARGB bk = shot.GetPixel(right - scaled_by(140, f), top);
            for (int x = right - scaled_by(130, f); x < right; ++x)
                if (shot.GetPixel(x, y) != bk) {
                    ++rows;
                    break;
                }
        }
        return rows;
    };
    const int before = captionHeight(1.0f);
    ASSERT_GT(before, 5);
    // The program makes its fonts at the scale level before its windows, then scales them.
    Close();
    gVar.nScaleLevel = 2;
    gScaleFactor = 1.5f;
    create_shared_fonts(2);
    Open();
    page_->ScaleLayout();
    // The window and the page grow with the scale too (the main window does that).
    for (CWnd* w : std::initializer_list<CWnd*>{dlg_.get(), page_}) {
        const RECT r = get_rect_in_parent(w->m_hWnd, nullptr, ::GetParent(w->m_hWnd));
        ASSERT_TRUE(w->MoveWindow(RECT{r.left, r.top, r.left + 1785, r.top + 975}));
    }
    EXPECT_GE(captionHeight(1.5f), before * 13 / 10) << before;
    Close();
    delete_shared_fonts();
    gScaleFactor = savedFactor;
    gVar.nScaleLevel = savedLevel;
}

TEST_F(MouseSubPageTest, DrawLineRunsALineDownTheTreesRightEdgeToTheSubPages) {
    const int32_t savedLine = gVar.DrawLine;
    const COLORREF savedColour = gVar.clrLine;
    gVar.clrLine = RGB(255, 200, 0);
    for (int on : {1, 0}) {
        SCOPED_TRACE(on);
        gVar.DrawLine = on;
        Open();
        page_->ShowWindow(SW_SHOW);
        page_->Invalidate(FALSE);
        Pump();
        const RECT tree = get_rect_in_parent(page_->m_treeProfile.m_hWnd, nullptr, page_->m_hWnd);
        const RECT pageRc = get_rect_in_parent(page_->m_hWnd, nullptr, host_.m_hWnd);
        const ui::Bitmap shot = ui::ReadWindowPixels(host_.m_hWnd);
        const auto isLine = [&](int y) {
            const ui::ARGB p = shot.GetPixel(pageRc.left + tree.right, pageRc.top + y);
            return RGB(ui::ArgbR(p), ui::ArgbG(p), ui::ArgbB(p)) == gVar.clrLine;
        };
        EXPECT_EQ(isLine(tree.top + 1), on == 1);
        EXPECT_EQ(isLine((tree.top + MS_SUBPAGE_TOP) / 2), on == 1);
        EXPECT_EQ(isLine(MS_SUBPAGE_TOP - 1), on == 1);
        EXPECT_FALSE(isLine(tree.top - 3));
    }
    gVar.DrawLine = savedLine;
    gVar.clrLine = savedColour;
}

namespace {

// The colour fields of the DPI page and of the lighting page, typed into on a mouse on its cable,
// behind its receiver and behind a combo receiver, with ApplyNow on and off and each setting that
// gives an apply a window, at each pace: a number after the field is cleared, a colour field by
// field with a click into each, Enter after the number. Every field keeps what was typed and the
// device's profile gets it; no progress or waiting window comes up for a typed number (it would
// take the next keys and clicks), and with ApplyNow on the device gets it in silent requests once
// the typing has paused, the field is left or Enter ends it; with ApplyNow off the save writes it.
TEST_F(MouseSubPageTest, ColoursTypedIntoAColourPanelReachTheFieldsAndTheDeviceWhole) {
    struct Kind {
        const char* model;
        int32_t link;
    };
    struct Row {
        const char* name;
        bool lighting;
        std::vector<Kind> kinds;
    } const rows[] = {
        {"DPI", false, {{"Gale M25", LINK_WIRED}, {"Gale M25", LINK_RECEIVER}, {"Fir M2C", LINK_RECEIVER}}},
        // The combo mouse has no lighting of its own.
        {"lighting", true, {{"Gale M25", LINK_WIRED}, {"Gale M25", LINK_RECEIVER}}},
    };
    enum Way { Cleared, FieldByField, Enter };
    base::ScopedVirtualClock clock;
    for (const Row& row : rows)
        for (const Kind& kind : row.kinds)
            for (int applyNow : {1, 0})
                for (const typing::Noise& noise : typing::kNoises)
                    for (const typing::Pace& pace : typing::kPaces)
                        for (Way way : {Cleared, FieldByField, Enter}) {
                            // ApplyNow off: nothing is applied while typing, whatever the rest.
                            if (!applyNow && (&noise != typing::kNoises || &pace != typing::kPaces)) continue;
                            SCOPED_TRACE(testing::Message()
                                         << row.name << ", " << kind.model
                                         << (kind.link == LINK_WIRED ? " cable" : " receiver") << ", ApplyNow "
                                         << applyNow << ", ForceNoisy " << noise.forceNoisy << ", Rotating "
                                         << noise.rotating << ", " << pace.name << ", way " << way);
                            Open({}, kind.model);
                            dev_->pHidDev->m_bWireless = kind.link;
                            gVar.ApplyNow = applyNow;
                            gVar.ForceNoisy = noise.forceNoisy;
                            gVar.Rotating = noise.rotating;
                            if (row.lighting) {
                                p_->ms.nLedIndex = 2;
                                p_->ms.led[2].nClrNum = 7;
                            }
                            Reload();
                            dlg_->ShowSubPage(row.lighting ? MS_PAGE_LIGHTING : MS_PAGE_DPI);
                            Pump();
                            CColorPanel& panel = row.lighting ? page_->m_led.m_panel : page_->m_dpi.m_panel;
                            ASSERT_TRUE(panel.m_pEdit[2] && Shown(panel) && Shown(*panel.m_pEdit[1]));
                            CEdit& red = *panel.m_pEdit[0];
                            CEdit& green = *panel.m_pEdit[1];
                            CEdit& blue = *panel.m_pEdit[2];
                            const int level = page_->m_dpi.SelectedLevel();
                            auto sent = [&] {
                                return row.lighting
                                           ? p_->ms.led[2]
                                                 .clr[page_->m_led.SelectedSwatch() < 0 ? 0
                                                                                        : page_->m_led.SelectedSwatch()]
                                           : p_->ms.dpiLevel[level < 0 ? 0 : level].clrDpi;
                            };
                            const COLORREF before = sent();
                            typing::Typist user(clock.get(), host_.m_hWnd, pace.pauseMs);
                            const DWORD code = row.lighting ? APPLY_LIGHT : APPLY_DPI;
                            ProgressCloser closer;
                            ClearSlot();
                            COLORREF want = RGB(GetRValue(before), 128, GetBValue(before));
                            if (way == FieldByField) {
                                const std::pair<CEdit*, const char*> fields[] = {
                                    {&red, "11"}, {&green, "22"}, {&blue, "33"}};
                                for (auto [field, digits] : fields) {
                                    user.Click(field->m_hWnd);
                                    ASSERT_EQ(GetFocus(), field->m_hWnd);
                                    user.Clear();
                                    user.Text(digits);
                                }
                                want = RGB(11, 22, 33);
                                EXPECT_EQ(red.GetWindowText(), "11");
                                EXPECT_EQ(green.GetWindowText(), "22");
                            } else {
                                user.Click(green.m_hWnd);
                                ASSERT_EQ(GetFocus(), green.m_hWnd);
                                user.Clear();
                                user.Text("128");
                                if (way == Enter) {
                                    // Without a pause nothing has been applied before it.
                                    const bool atOnce = applyNow && pace.pauseMs == 0;
                                    if (atOnce) ClearSlot();
                                    user.Key(VK_RETURN);
                                    EXPECT_EQ(GetFocus(), green.m_hWnd) << "the keys stay in the field";
                                    if (atOnce) {
                                        EXPECT_EQ(Slot(), code) << "Enter applies the number at once";
                                    }
                                    user.Clear();
                                    user.Text("64");
                                    want = RGB(GetRValue(before), 64, GetBValue(before));
                                }
                            }
                            const CEdit& last = way == FieldByField ? blue : green;
                            EXPECT_EQ(last.GetWindowText(), way == FieldByField ? "33" : way == Enter ? "64" : "128");
                            EXPECT_EQ(GetFocus(), last.m_hWnd) << "the keys stay in the field";
                            user.Settle();
                            EXPECT_EQ(closer.Seen(), 0) << "no window takes the keys of a number being typed";
                            if (applyNow) {
                                EXPECT_EQ(Slot(), code) << "silent requests for the typed numbers";
                            } else {
                                EXPECT_EQ(Slot(), std::nullopt);
                                page_->OnSave();
                                Pump();
                                EXPECT_NE(Slot(), std::nullopt) << "the save writes it";
                            }
                            EXPECT_EQ(sent(), want) << "the device's profile has the typed colour";
                        }
}

// A number typed into a colour field, then a box the page opens (New, Rename) behind a receiver
// with the progress window on: the field's apply takes neither the name typed into the box nor
// its Enter; the box gets the name and the device the number.
TEST_F(MouseSubPageTest, ABoxOpenedAfterATypedNumberGetsTheNameTypedIntoIt) {
    struct NameTyper : CWnd {
        std::string name;
        bool leftOpen = false;
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m == WM_USER + 1) {
                // Inside the box's loop: the user types the name and Enter.
                ui::InjectText(name.c_str());
                ui::InjectKeyVk(VK_RETURN, true);
                ui::InjectKeyVk(VK_RETURN, false);
                PostMessage(WM_USER + 2);
                return 0;
            }
            if (m == WM_USER + 2) {
                // A box still open once those keys were taken did not get them.
                if (HWND h = FindWindow(nullptr, kMsgTopWindowTitle))
                    if (auto* box = dynamic_cast<CMsgDlg*>(CWnd::FromHandle(h))) {
                        leftOpen = true;
                        box->EndDialog(IDCANCEL);
                    }
                return 0;
            }
            return CWnd::WindowProc(m, w, l);
        }
    } typer;
    ASSERT_TRUE(typer.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    base::ScopedVirtualClock clock;
    for (const bool rename : {false, true}) {
        SCOPED_TRACE(rename ? "Rename" : "New");
        Open();
        dev_->pHidDev->m_bWireless = LINK_RECEIVER;
        gVar.ForceNoisy = 1;
        gVar.Rotating = 0;
        dlg_->ShowSubPage(MS_PAGE_DPI);
        Pump();
        CColorPanel& panel = page_->m_dpi.m_panel;
        ASSERT_TRUE(panel.m_pEdit[1] && Shown(*panel.m_pEdit[1]));
        CEdit& green = *panel.m_pEdit[1];
        typing::Typist user(clock.get(), host_.m_hWnd, 0);
        user.Click(green.m_hWnd);
        user.Clear();
        user.Text("128");
        ProgressCloser closer;
        ClearSlot();
        typer.name = rename ? "Renamed" : "Second";
        typer.leftOpen = false;
        const int count = dlg_->m_ProList.list.count;
        typer.PostMessage(WM_USER + 1);
        Command(*page_, rename ? page_->m_btnRename : page_->m_btnNew);
        Pump();
        EXPECT_FALSE(typer.leftOpen) << "the box did not get the name and its Enter";
        EXPECT_EQ(closer.Seen(), 0);
        EXPECT_EQ(Slot(), APPLY_DPI) << "the number, silently";
        const int level = page_->m_dpi.SelectedLevel();
        EXPECT_EQ(GetGValue(p_->ms.dpiLevel[level < 0 ? 0 : level].clrDpi), 128);
        if (rename) {
            EXPECT_EQ(base::Utf16ToUtf8(p_->szName), "Renamed");
        } else {
            EXPECT_EQ(dlg_->m_ProList.list.count, count + 1);
            int named = 0;
            for (ST_PROFILE* p : dlg_->m_ProList.list.Items<ST_PROFILE>())
                named += base::Utf16ToUtf8(p->szName) == "Second";
            EXPECT_EQ(named, 1);
        }
    }
    typer.DestroyWindow();
}

}  // namespace
