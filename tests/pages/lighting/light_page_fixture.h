// The lighting pages' test fixture: a headless keyboard settings window of a sample keyboard
// (Alder 104 unless a test opens another) with its key, lighting and side-light pages, a device
// object that is never written to (and no thread sending it the system values), the main window's
// apply entry pointed at it, the UI texts of the test's own, and a probe that closes the progress
// window a save brings up.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "controls/progress_dlg.h"
#include "core/kbdefs.h"
#include "core/keytable.h"
#include "core/stores.h"
#include "core/ui_text.h"
#include "device/tarn_kb/dev_tarn_kb.h"
#include "pages/keys/kb_color_dlg.h"
#include "pages/keys/key_pages.h"
#include "pages/lighting/effect_preview.h"
#include "pages/lighting/light_pages.h"
#include "pages/macros/macro_pages.h"
#include "pages/mouse/mouse_pages.h"
#include "pages/music/music_pages.h"
#include "platform/base/text.h"
#include "shell/setting_kb_dlg.h"
#include "tests/controls/kit_test_util.h"
#include "tests/shell/apply_slot.h"
#include "tests/shell/shell_fixture.h"

namespace lighttest {

using kittest::Pump;

// What a save showed: the kind of window and the request waiting while it was up.
struct SaveSeen {
    bool window = false;
    bool bar = false;  // the progress bar, not the rotating window
    std::optional<DWORD> slot;
};

// Closes the window a save brings up and notes what it was.
struct SaveProbe : CWnd, ApplySlot {
    SaveSeen seen;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg != WM_USER + 1) return CWnd::WindowProc(msg, w, l);
        if (HWND h = FindWindow(nullptr, APPLY_PROGRESS_TITLE)) {
            seen.window = true;
            seen.bar = dynamic_cast<CProgressDlg*>(CWnd::FromHandle(h)) != nullptr;
            seen.slot = Slot();
            ::PostMessage(h, WM_CLOSE, 0, 0);
        }
        return 0;
    }
};

// The main window stand-in, noting the caption clicks (drags) posted to it.
struct DragHost : CWnd {
    int drags = 0;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg == WM_NCLBUTTONDOWN && w == HTCAPTION) ++drags;
        return CWnd::WindowProc(msg, w, l);
    }
};

class LightPageTest : public ShellTest, protected ApplySlot {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        gVar.rcPage = RECT{0, 70, 1190, 720};
        gVar.NaviW = 66;
        gVar.ProListW = 218;
        gVar.ItemH = 28;
        gVar.ApplyNow = 1;
        gVar.ReactionEffect = 1;
        saved_ = gPageFactories;
        gPageFactories = ST_PAGE_FACTORIES{};
        gPageFactories.KeyPage = make_key_page;
        gPageFactories.KbPicture = make_kb_picture;
        gPageFactories.LightPage = make_light_page;
        gPageFactories.SideLightPage = make_side_light_page;
        gPageFactories.EffectPreview = make_effect_preview;
        std::string texts = "<root><config><tc_msg52>writing</tc_msg52>";
        for (int i = 1; i <= 13; ++i) texts += base::Format("<tc_kb_led%d>effect %d</tc_kb_led%d>", i, i, i);
        for (int i = 1; i <= 5; ++i) texts += base::Format("<tc_kb_side_led%d>side %d</tc_kb_side_led%d>", i, i, i);
        texts += "</config></root>";
        ASSERT_TRUE(ui_text_document().SetDoc(texts));
        load_ui_texts();
        ASSERT_TRUE(host_.CreateEx(0, "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1190, 720}, nullptr, 0));
        ASSERT_TRUE(probe_.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
        ui::SetMainWindow(host_.m_hWnd);
        Open("Alder 104");
    }
    // Opens the model's settings window in place of the current one.
    void Open(const std::string& model, const std::function<void(ST_DEVVAR&)>& change = {}) {
        g_pMainDlg = nullptr;
        main_.m_pSettingDlg = nullptr;
        dlg_.reset();
        if (dev_) dev_->pHidDev.reset();
        dev_ = nullptr;
        for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
            if (d->szName == model) dev_ = d;
        ASSERT_NE(dev_, nullptr);
        dev_->pVar.reset();
        ReadKeyboardIni(kb_ini_path(dev_), dev_);
        ASSERT_NE(dev_->pVar, nullptr);
        if (change) change(*dev_->pVar);
        dev_->pHidDev = std::make_shared<CDevTarnKB>(dev_);
        dlg_ = std::make_unique<CSettingKBDlg>(host_.m_hWnd);
        dlg_->m_pDev = dev_;
        dlg_->m_rcPage = gVar.rcPage;
        ASSERT_TRUE(dlg_->Create(host_.m_hWnd, WS_CHILD | WS_VISIBLE));
        // A keyboard with a screen (Birch 104S) gets a thread that sends it the system values on
        // a period. Its waits run on the clock: under a test's virtual clock each of them, once its
        // short real grace has passed, moves the time on to the next timer due, a typing pause's
        // among them, wherever the test stands. The pages here do without it.
        dlg_->StopSysParamThread();
        main_.m_pSettingDlg = dlg_.get();
        g_pMainDlg = &main_;
        page_ = dynamic_cast<CLedDlg*>(dlg_->m_pLedDlg.get());
        side_ = dynamic_cast<CLedKBSideDlg*>(dlg_->m_pSideDlg.get());
        ASSERT_NE(page_, nullptr);
        p_ = dlg_->GetCurProfile();
        ASSERT_NE(p_, nullptr);
        ClearSlot();
    }
    void TearDown() override {
        g_pMainDlg = nullptr;
        main_.m_pSettingDlg = nullptr;
        dlg_.reset();
        if (dev_) dev_->pHidDev.reset();
        ui::SetMainWindow(nullptr);
        probe_.DestroyWindow();
        host_.DestroyWindow();
        gPageFactories = saved_;
        ui_text_document().SetDoc("<root><config/></root>");
        load_ui_texts();
        ShellTest::TearDown();
    }
    const ST_DEVVAR& Var() const { return *dev_->pVar; }
    // The list's item of effect a, null when not listed.
    static HTREEITEM Item(CTreeCtrlEx& tree, int a) {
        for (HTREEITEM i = tree.GetRootItem(); i; i = tree.GetNextSiblingItem(i))
            if (const ST_TREEITEM* r = tree.FindRecord(i); r && r->key == a) return i;
        return nullptr;
    }
    // The list's keys in order.
    static std::vector<int> Keys(CTreeCtrlEx& tree) {
        std::vector<int> v;
        for (HTREEITEM i = tree.GetRootItem(); i; i = tree.GetNextSiblingItem(i)) v.push_back(tree.FindRecord(i)->key);
        return v;
    }
    // A click on effect a's item, as the list reports it.
    void Choose(CTreeCtrlEx& tree, CWnd& page, UINT id, int a) {
        HTREEITEM item = Item(tree, a);
        ASSERT_NE(item, nullptr) << a;
        tree.SelectItem(item);
        page.SendMessage(WM_TREE_CLICK, id, (LPARAM)item);
    }
    void Choose(int a) { Choose(page_->m_tree, *page_, IDC_LED_EFFECT_TREE, a); }
    // The save button, with what the window it brought up showed.
    SaveSeen Save(CWnd& page, CPngBtn& button) {
        ClearSlot();
        probe_.seen = {};
        probe_.PostMessage(WM_USER + 1);
        page.SendMessage(WM_COMMAND, 0, (LPARAM)button.m_hWnd);
        Pump();
        return probe_.seen;
    }
    // The index of the key whose layer-0 default produces the virtual key.
    int Index(BYTE vk) const {
        for (int i = 0; i < Var().nKeyNum; ++i)
            if (keyinfo_to_vk(Var().stKeyInfo[0][i]) == vk) return i;
        return -1;
    }

    DragHost host_;
    SaveProbe probe_;
    CQuillDlg main_;
    ST_PAGE_FACTORIES saved_;
    ST_DEV* dev_ = nullptr;
    std::unique_ptr<CSettingKBDlg> dlg_;
    CLedDlg* page_ = nullptr;
    CLedKBSideDlg* side_ = nullptr;
    ST_PROFILE* p_ = nullptr;
};

}  // namespace lighttest
