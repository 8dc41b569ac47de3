// Storing key assignments on the key page of a headless keyboard settings window of Alder 104: a
// record from each function tab, the same-key rule, the Fn rule and its changed-layer mask, the
// macro space of the device, the key marks and the restore of a default.
#include "controls/ui_helpers.h"
#include "platform/base/clock.h"
#include "platform/hid/hid.h"
#include "sim/tarn_kb/tarn_kb_emulator.h"
#include "tests/pages/keys/key_page_fixture.h"
#include "tests/shell/progress_closer.h"
#include "tests/shell/typist.h"

namespace {

using namespace keytest;
using KeyAssignTest = KeyPageTest;

TEST_F(KeyAssignTest, EachTabBuildsItsRecordAndTheKeyIsMarkedAndApplied) {
    ST_MACRO* macro = AddMacro("m1", 4);
    ASSERT_NE(macro, nullptr);
    page_->FillMacroTree();
    ASSERT_NE(page_->m_treeMacro.SelectByKey((int32_t)macro->dwID), nullptr);
    struct Case {
        const char* name;
        std::function<void(CKeyDlg&)> choose;
        ST_KEYINFO want;
    } cases[] = {
        {"virtual keyboard: key and mask only",
         [](CKeyDlg& k) {
             k.m_nTab = KEY_TAB_VKB;
             k.m_vkbChoice = Key(0x02, 'C', 'D');
         },
         Key(0x02, 'C')},
        {"mouse cell 1 (right button)",
         [](CKeyDlg& k) {
             k.m_nTab = KEY_TAB_MOUSE;
             k.m_nChosenCell = 1;
         },
         Rec(0x01000013)},
        {"media cell 0 (play)",
         [](CKeyDlg& k) {
             k.m_nTab = KEY_TAB_MEDIA;
             k.m_nChosenCell = 0;
         },
         Rec(0x04000022)},
        {"advanced cell 12 (key off)",
         [](CKeyDlg& k) {
             k.m_nTab = KEY_TAB_ADVANCED;
             k.m_nChosenCell = 12;
         },
         Rec(0x060000A2)},
        {"key tab: Ctrl + Win + E",
         [](CKeyDlg& k) {
             k.m_nTab = KEY_TAB_KEY;
             k.m_byCaptured = 'E';
             k.m_byChecks = KEY_CHECK_CTRL | KEY_CHECK_WIN;
         },
         Key(0x09, 'E')},
        {"macro, first radio",
         [](CKeyDlg& k) {
             k.m_nTab = KEY_TAB_MACRO;
             k.m_nMacroRadio = KEY_MACRO_RADIO_FIRST;
         },
         Rec(0x05000000, macro->dwID, 0, 2)},
        {"macro, second radio", [](CKeyDlg& k) { k.m_nMacroRadio = KEY_MACRO_RADIO_SECOND; },
         Rec(0x05000000, macro->dwID, 0, 1)},
        {"macro, count 5",
         [](CKeyDlg& k) {
             k.m_nMacroRadio = KEY_MACRO_RADIO_THIRD;
             k.m_nMacroCount = 5;
         },
         Rec(0x05000000, macro->dwID, 5, 0)},
        {"macro, count 0 plays once", [](CKeyDlg& k) { k.m_nMacroCount = 256; }, Rec(0x05000000, macro->dwID, 1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Select(keyA_);
        p_->key[0][keyA_] = Def(0, keyA_);
        page_->KbPicture()->SetKeyMark(keyA_, 0);
        p_->dwChangedLayers = 0;
        ClearSlot();
        c.choose(*page_);
        page_->SetKeyFunction(false);
        EXPECT_TRUE(Same(p_->key[0][keyA_], c.want))
            << std::hex << p_->key[0][keyA_].dwFunID << " " << p_->key[0][keyA_].dwMacroID;
        EXPECT_EQ(p_->dwChangedLayers, 1u);
        EXPECT_EQ(Mark(keyA_), 1u);
        EXPECT_EQ(Slot(), std::optional<DWORD>(0x01));
    }
    // The key's default again: unmarked, still written.
    ClearSlot();
    page_->SetKeyFunction(true);
    EXPECT_TRUE(Same(p_->key[0][keyA_], Def(0, keyA_)));
    EXPECT_EQ(Mark(keyA_), 0u);
    EXPECT_EQ(Slot(), std::optional<DWORD>(0x01));
}

TEST_F(KeyAssignTest, NothingToStoreAndNothingChosen) {
    // The same key with the same modifiers, whatever the second key: nothing stored or applied.
    Select(keyA_);
    EXPECT_EQ(page_->OnButtonSet(Key(0, 'A', 'Q')), 0);
    EXPECT_TRUE(Same(p_->key[0][keyA_], Def(0, keyA_)));
    EXPECT_EQ(p_->dwChangedLayers, 0u);
    EXPECT_EQ(Slot(), std::nullopt);
    // No key selected, no cell chosen, a folder in the macro tree.
    Select(-1);
    EXPECT_EQ(probe_.Run([&] { EXPECT_EQ(page_->OnButtonSet(Rec(0x01000011)), 1); }),
              std::vector<std::string>{"pick a key"});
    EXPECT_EQ(probe_.Run([&] { page_->SetKeyFunction(false); }), std::vector<std::string>{"pick a key"});
    Select(keyA_);
    page_->m_nTab = KEY_TAB_MOUSE;
    page_->m_nChosenCell = -1;
    EXPECT_EQ(probe_.Run([&] { page_->SetKeyFunction(false); }), std::vector<std::string>{"pick a function"});
    CMacroNode* folder = add_macro_folder(MACRO_ROOT_ID, "folder");
    page_->FillMacroTree();
    page_->m_treeMacro.SelectByKey((int32_t)folder->dwID);
    page_->m_nTab = KEY_TAB_MACRO;
    EXPECT_TRUE(probe_.Run([&] { page_->SetKeyFunction(false); }).empty());
    EXPECT_TRUE(Same(p_->key[0][keyA_], Def(0, keyA_)));
    // A profile with id 0 takes nothing.
    const DWORD id = p_->dwID;
    p_->dwID = 0;
    EXPECT_EQ(page_->OnButtonSet(Rec(0x01000011)), 1);
    p_->dwID = id;
    EXPECT_TRUE(Same(p_->key[0][keyA_], Def(0, keyA_)));
}

TEST_F(KeyAssignTest, FnKeysStandInTheFirstThreeLayersTogether) {
    const ST_KEYINFO fn = Key(0, VK_FN);
    struct Case {
        const char* name;
        int layer;
        DWORD maskBefore;
        DWORD maskAfter;
    } cases[] = {
        {"base layer", 0, 0, 7},
        {"tap layer", 3, 0, 15},
        {"an unsaved tap-layer edit stays marked", 0, 8, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int l = 0; l < 4; ++l) p_->key[l][keyB_] = Def(l, keyB_);
        p_->dwChangedLayers = c.maskBefore;
        Select(keyB_, c.layer);
        EXPECT_EQ(page_->OnButtonSet(fn), 1);
        for (int l = 0; l < 3; ++l) EXPECT_TRUE(Same(p_->key[l][keyB_], fn)) << "layer " << l;
        EXPECT_EQ(Same(p_->key[3][keyB_], fn), c.layer == 3);
        EXPECT_EQ(p_->dwChangedLayers, c.maskAfter);
    }
    // Replacing an Fn key in the first Fn layer: the three layers get their defaults back before
    // the new record goes into layer 1.
    for (int l = 0; l < 3; ++l) p_->key[l][fn_] = fn;
    p_->dwChangedLayers = 8;
    Select(fn_, 1);
    EXPECT_EQ(page_->OnButtonSet(Rec(0x01000011)), 1);
    EXPECT_TRUE(Same(p_->key[0][fn_], Def(0, fn_)));
    EXPECT_TRUE(Same(p_->key[1][fn_], Rec(0x01000011)));
    EXPECT_TRUE(Same(p_->key[2][fn_], Def(2, fn_)));
    EXPECT_EQ(p_->dwChangedLayers, 15u);
}

TEST_F(KeyAssignTest, AModifierKeyGivenItsModifierBackIsItsDefault) {
    // Left Ctrl's default is a modifier-only record carrying its own key in byte 7.
    ASSERT_EQ(Def(0, lctrl_).dwMacroID >> 24, 162u);
    Select(lctrl_);
    EXPECT_EQ(page_->OnButtonSet(Rec(0x01000011)), 1);
    EXPECT_EQ(Mark(lctrl_), 1u);
    // The key tab's Ctrl check alone: the page's record has no byte 7, and it is the default.
    page_->m_nTab = KEY_TAB_KEY;
    page_->m_byCaptured = 0;
    page_->m_byChecks = KEY_CHECK_CTRL;
    page_->SetKeyFunction(false);
    EXPECT_TRUE(Same(p_->key[0][lctrl_], Key(0x01, 0)));
    EXPECT_EQ(Mark(lctrl_), 0u);
    EXPECT_TRUE(page_->IsDefaultKey(Key(0x01, 0), 0, lctrl_));
    EXPECT_FALSE(page_->IsDefaultKey(Key(0x01, 0, 'X'), 0, lctrl_));
    page_->RefreshKeyMarks(p_);
    EXPECT_EQ(Mark(lctrl_), 0u);
    // Restore default after a mouse function: the default's own record, unmarked.
    EXPECT_EQ(page_->OnButtonSet(Rec(0x01000011)), 1);
    page_->SetKeyFunction(true);
    EXPECT_TRUE(Same(p_->key[0][lctrl_], Def(0, lctrl_)));
    EXPECT_EQ(Mark(lctrl_), 0u);
}

TEST_F(KeyAssignTest, TheDevicesMacroMemoryBoundsMacroKeys) {
    ST_MACRO* a = AddMacro("a", 6);
    ST_MACRO* b = AddMacro("b", 6);
    ASSERT_TRUE(a && b);
    const int32_t sa = HdSize(a), sb = HdSize(b);
    ASSERT_GT(sa, 0);
    // Room for one of them with its 4 bytes of table, not for two.
    dev_->pVar->nMacroBufferSize = sa + 4 + sb;
    const ST_KEYINFO useA = Rec(0x05000000, a->dwID, 1, 0), useB = Rec(0x05000000, b->dwID, 1, 0);
    Select(keyA_);
    EXPECT_EQ(page_->OnButtonSet(useA), 1);
    // The same macro on a second key is counted once.
    Select(keyB_);
    EXPECT_TRUE(probe_.Run([&] { EXPECT_EQ(page_->OnButtonSet(useA), 1); }).empty());
    EXPECT_TRUE(Same(p_->key[0][keyB_], useA));
    // A second macro does not fit: refused with the box, nothing stored.
    p_->key[0][keyB_] = Def(0, keyB_);
    p_->dwChangedLayers = 0;
    ClearSlot();
    EXPECT_EQ(probe_.Run([&] { EXPECT_EQ(page_->OnButtonSet(useB), 0); }),
              std::vector<std::string>{"macro memory full"});
    EXPECT_TRUE(Same(p_->key[0][keyB_], Def(0, keyB_)));
    EXPECT_EQ(p_->dwChangedLayers, 0u);
    EXPECT_EQ(Slot(), std::nullopt);
    EXPECT_EQ(a->dwMark, 0u);
    EXPECT_EQ(b->dwMark, 0u);
    // Replacing the key's own macro does not count the old one.
    Select(keyA_);
    EXPECT_EQ(page_->OnButtonSet(useB), 1);
    // A macro that came with a mark of its own still counts.
    p_->key[0][keyA_] = useA;
    b->dwMark = 5;
    p_->key[1][keyA_] = useB;
    Select(keyB_);
    EXPECT_EQ(probe_.Run([&] { EXPECT_EQ(page_->OnButtonSet(useA), 0); }),
              std::vector<std::string>{"macro memory full"});
    // A layer the keyboard does not have does not count.
    const int32_t layerMask = dev_->pVar->LayerMask;
    dev_->pVar->LayerMask = 2;
    EXPECT_EQ(page_->OnButtonSet(useA), 1);
    dev_->pVar->LayerMask = layerMask;
    // Unplugged: no limit.
    p_->key[0][keyB_] = Def(0, keyB_);
    dev_->pHidDev.reset();
    EXPECT_EQ(page_->OnButtonSet(Rec(0x05000000, AddMacro("c", 200)->dwID, 1, 0)), 1);
}

TEST_F(KeyAssignTest, AKeyWhoseMacroIsGoneShowsItsDefaultAfterTheMarkRefresh) {
    ST_MACRO* m = AddMacro("gone", 2);
    const ST_KEYINFO use = Rec(0x05000000, m->dwID, 1, 0);
    p_->key[0][keyA_] = use;
    p_->key[2][keyB_] = use;
    p_->key[0][keyB_] = Rec(0x01000011);
    p_->key[0][fn_] = ST_KEYINFO{};
    page_->RefreshKeyMarks(p_);
    EXPECT_EQ(Mark(keyA_), 1u);
    EXPECT_EQ(Mark(keyB_), 1u);
    EXPECT_EQ(Mark(fn_), 0u);  // an empty record is not marked
    delete_macro_node(m->dwID);
    const DWORD mask = p_->dwChangedLayers;
    page_->RefreshKeyMarks(p_);
    EXPECT_TRUE(Same(p_->key[0][keyA_], Def(0, keyA_)));
    EXPECT_TRUE(Same(p_->key[2][keyB_], Def(2, keyB_)));
    EXPECT_EQ(Mark(keyA_), 0u);
    EXPECT_EQ(p_->dwChangedLayers, mask | 1u | 4u) << "the next save writes the layers reset";
    // The root id names no macro.
    p_->key[0][keyA_] = Rec(0x05000000, MACRO_ROOT_ID, 1, 0);
    page_->RefreshKeyMarks(p_);
    EXPECT_TRUE(Same(p_->key[0][keyA_], Def(0, keyA_)));
}

}  // namespace

// Through the key field's own change notices: a key captured for one key, then a click on another
// key of the picture stores nothing there (the field empties first) and, on a tab without a
// choice, brings up no box.
TEST_F(KeyAssignTest, AClickOnAnotherKeyAfterACaptureStoresNothingThere) {
    page_->ShowWindow(SW_SHOW);
    const int g = Index('G'), h = Index('H'), j = Index('J');
    ASSERT_GE(g, 0);
    ASSERT_GE(h, 0);
    ASSERT_GE(j, 0);
    auto clickKey = [&](int key) {
        const RECT r = page_->KbPicture()->Settings().keys[key].rc;
        POINT c{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ::ClientToScreen(page_->KbPicture()->Wnd()->m_hWnd, &c);
        kittest::Click(host_.m_hWnd, c);
    };
    auto capture = [&](BYTE vk) {
        ::SetFocus(page_->m_editKey.m_hWnd);
        ui::InjectKeyVk(vk, true);
        ui::InjectKeyVk(vk, false);
        Pump();
    };
    page_->SelectFunctionTab(KEY_TAB_KEY);
    clickKey(g);
    ASSERT_EQ(page_->SelectedKey(), g);
    capture('B');
    EXPECT_TRUE(Same(p_->key[0][g], Key(0, 'B')));
    ClearSlot();
    EXPECT_TRUE(probe_.Run([&] { clickKey(h); }).empty());
    EXPECT_EQ(page_->SelectedKey(), h);
    EXPECT_TRUE(Same(p_->key[0][h], Def(0, h)));
    EXPECT_EQ(Slot(), std::nullopt) << "nothing applied";
    EXPECT_EQ(page_->m_editKey.GetWindowText(), "");

    // A capture left behind on the key tab, then a key clicked on each other tab.
    for (int tab : {KEY_TAB_VKB, KEY_TAB_MOUSE, KEY_TAB_MEDIA, KEY_TAB_ADVANCED}) {
        SCOPED_TRACE(tab);
        page_->SelectFunctionTab(KEY_TAB_KEY);
        clickKey(g);
        capture('C');
        page_->SelectFunctionTab(tab);
        ClearSlot();
        EXPECT_TRUE(probe_.Run([&] { clickKey(j); }).empty());
        EXPECT_TRUE(Same(p_->key[0][j], Def(0, j)));
        EXPECT_EQ(Slot(), std::nullopt);
    }
}

namespace {

// A key of Alder 104 on its emulator holds a saved macro; the macro is deleted in the library. The
// page shows the key's default from then on, and the next save writes that into the keyboard;
// nothing is written before the save.
TEST_F(KeyAssignTest, AKeyWhoseMacroWasDeletedIsWrittenAsThePageShowsItByTheNextSave) {
    auto emu = std::make_shared<sim::TarnKbEmulator>(sim::TarnKbEmulator::Config{});
    const std::string node = ShellTest::host_.Plug(emu);
    ASSERT_FALSE(node.empty());
    auto hid = std::make_shared<CDevTarnKB>(dev_);
    hid::HidHandle h = 0;
    ASSERT_EQ(hid::HidOpen(node + "&col02", &h), hid::HidError::Ok);
    hid->m_hDev = h;
    hid->SetPath(node + "&col02");
    dev_->pHidDev = hid;
    // The save as the worker serves it: the request while the progress window is up, then the
    // device's apply of the profile, and the window closed.
    struct Closer : CWnd {
        LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
            if (msg != WM_USER + 1) return CWnd::WindowProc(msg, w, l);
            if (HWND progress = FindWindow(nullptr, APPLY_PROGRESS_TITLE)) ::PostMessage(progress, WM_CLOSE, 0, 0);
            return 0;
        }
    } closer;
    ASSERT_TRUE(closer.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    auto save = [&] {
        ClearSlot();
        closer.PostMessage(WM_USER + 1);
        page_->OnSave();
        Pump();
        const std::optional<DWORD> code = Slot();
        ASSERT_TRUE(code.has_value());
        ClearSlot();
        ASSERT_EQ(hid->ApplySetting(p_, nullptr, 0, (int32_t)(*code & ~APPLY_WITH_PROGRESS), 0), 1);
    };
    p_->dwChangedLayers = 1;
    save();
    const std::vector<BYTE> plain = emu->Matrix(0);

    ST_MACRO* m = AddMacro("good2", 2);
    Select(keyA_);
    ASSERT_EQ(page_->OnButtonSet(Rec(0x05000000, m->dwID, 1, 0)), 1);
    save();
    const std::vector<BYTE> withMacro = emu->Matrix(0);
    ASSERT_NE(withMacro, plain);

    delete_macro_node(m->dwID);
    ClearSlot();
    page_->RefreshKeyMarks(p_);  // what the main window's page refresh runs
    EXPECT_TRUE(Same(p_->key[0][keyA_], Def(0, keyA_)));
    EXPECT_EQ(Mark(keyA_), 0u);
    EXPECT_EQ(Slot(), std::nullopt) << "nothing is applied before the save";
    EXPECT_EQ(emu->Matrix(0), withMacro);
    save();
    EXPECT_EQ(emu->Matrix(0), plain) << "the keyboard's key is the one the page shows";
}

}  // namespace

namespace {

// The macro count typed key by key (each key down and up, as a keyboard sends them) on a keyboard
// on its cable, behind a receiver and behind a combo receiver, with ApplyNow on and off and each
// setting that gives an apply a window, at each pace, after the field is cleared: the field keeps
// the whole number and the key's record gets it whole; no progress or waiting window comes up for
// the typed count (it would take the next keys), applied in silent requests once the typing has
// paused (on) or by the save (off).
TEST_F(KeyAssignTest, ACountTypedKeyByKeyReachesTheFieldAndTheDeviceWhole) {
    struct Kind {
        const char* model;
        int32_t link;
    } const kinds[] = {{"Alder 104", LINK_WIRED}, {"Elm 104R", LINK_RECEIVER}, {"Fir 104C", LINK_RECEIVER}};
    base::ScopedVirtualClock clock;
    for (const Kind& kind : kinds)
        for (int applyNow : {1, 0})
            for (const typing::Noise& noise : typing::kNoises)
                for (const typing::Pace& pace : typing::kPaces) {
                    // ApplyNow off: nothing is applied while typing, whatever the rest.
                    if (!applyNow && (&noise != typing::kNoises || &pace != typing::kPaces)) continue;
                    SCOPED_TRACE(testing::Message()
                                 << kind.model << ", ApplyNow " << applyNow << ", ForceNoisy " << noise.forceNoisy
                                 << ", Rotating " << noise.rotating << ", " << pace.name);
                    Open(kind.model);
                    dev_->pHidDev->m_bWireless = kind.link;
                    gVar.ApplyNow = applyNow;
                    gVar.ForceNoisy = noise.forceNoisy;
                    gVar.Rotating = noise.rotating;
                    ST_MACRO* macro = AddMacro("count", 2);
                    dlg_->ShowSubPage(KB_PAGE_KEYS);
                    page_->FillMacroTree();
                    page_->SelectFunctionTab(KEY_TAB_MACRO);
                    ASSERT_NE(page_->m_treeMacro.SelectByKey((int32_t)macro->dwID), nullptr);
                    page_->m_nMacroRadio = KEY_MACRO_RADIO_THIRD;
                    {
                        ProgressCloser choosing;  // the key's choice applies too
                        Select(keyA_);
                        Pump();
                    }
                    CMyEdit& count = page_->m_editCount;
                    ASSERT_TRUE(GetWindowStyle(count.m_hWnd) & WS_VISIBLE);
                    // The caret after the text (the field takes no End key).
                    const RECT r = get_rect_in_parent(count.m_hWnd, nullptr, host_.m_hWnd);
                    const POINT at{r.right - 2, (r.top + r.bottom) / 2};
                    ui::InjectMouseButton(host_.m_hWnd, ui::MouseButton::Left, true, at);
                    ui::InjectMouseButton(host_.m_hWnd, ui::MouseButton::Left, false, at);
                    Pump();
                    ASSERT_EQ(GetFocus(), count.m_hWnd);
                    typing::Typist user(clock.get(), host_.m_hWnd, pace.pauseMs);
                    ClearSlot();
                    ProgressCloser closer;
                    for (int i = 0; i < 3; ++i) user.Key(VK_BACK);
                    EXPECT_EQ(count.GetWindowText(), "");
                    user.Text("25");
                    EXPECT_EQ(count.GetWindowText(), "25");
                    EXPECT_EQ(GetFocus(), count.m_hWnd) << "the keys stay in the field";
                    if (pace.pauseMs < (int)TYPED_APPLY_PAUSE_MS) {
                        EXPECT_EQ(Slot(), std::nullopt) << "nothing applied while the digits come";
                    }
                    user.Settle();
                    EXPECT_EQ(closer.Seen(), 0) << "no window takes the keys of a count being typed";
                    if (applyNow) {
                        EXPECT_EQ(Slot(), APPLY_KEYS) << "silent requests for the typed count";
                    } else {
                        EXPECT_EQ(Slot(), std::nullopt);
                        page_->OnSave();
                        Pump();
                        EXPECT_EQ(Slot(), APPLY_KEYS | APPLY_WITH_PROGRESS) << "the save writes it";
                    }
                    EXPECT_TRUE(Same(p_->key[0][keyA_], Rec(0x05000000, macro->dwID, 25, 0)))
                        << "the key's record the device gets: " << (int)p_->key[0][keyA_].nRepeat;
                    EXPECT_EQ(count.GetWindowText(), "25");
                }
}

}  // namespace
