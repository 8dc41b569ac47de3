// The key page's test fixture: a headless keyboard settings window of a sample keyboard (Alder 104
// unless a test opens another) with a device object that is never written to, the main window's
// apply entry pointed at it, a few UI texts of the test's own, an empty macro store, and a probe
// that answers the skinned boxes a call brings up.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "controls/key_functions.h"
#include "controls/msg_dlg.h"
#include "core/kbdefs.h"
#include "core/keytable.h"
#include "core/macro.h"
#include "core/ui_text.h"
#include "device/tarn_kb/dev_tarn_kb.h"
#include "pages/keys/kb_color_dlg.h"
#include "pages/keys/key_pages.h"
#include "pages/macros/macro_pages.h"
#include "pages/mouse/mouse_pages.h"
#include "shell/setting_kb_dlg.h"
#include "tests/controls/kit_test_util.h"
#include "tests/shell/apply_slot.h"
#include "tests/shell/shell_fixture.h"

namespace keytest {

using kittest::Pump;

// Answers the skinned box that comes up while a call runs and keeps its text.
struct BoxProbe : CWnd {
    std::vector<std::string> texts;
    std::string answer;  // typed into an input box
    int result = IDOK;   // how the box is left
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg == WM_USER + 1) {
            if (HWND h = FindWindow(nullptr, kMsgTopWindowTitle))
                if (auto* box = dynamic_cast<CMsgDlg*>(CWnd::FromHandle(h))) {
                    texts.push_back(box->m_strText);
                    box->m_strResult = answer;
                    box->EndDialog(result);
                }
            return 0;
        }
        return CWnd::WindowProc(msg, w, l);
    }
    // Runs fn with the probe ready for one box; the texts of this run.
    template <class Fn>
    std::vector<std::string> Run(Fn fn) {
        texts.clear();
        PostMessage(WM_USER + 1);
        fn();
        Pump();
        return texts;
    }
};

inline ST_KEYINFO Rec(DWORD fun, DWORD macroId = 0, BYTE repeat = 0, BYTE mode = 0) {
    ST_KEYINFO k{};
    k.dwFunID = fun;
    k.dwMacroID = macroId;
    k.nRepeat = repeat;
    k.nMode = mode;
    return k;
}
inline ST_KEYINFO Key(BYTE mods, BYTE vk, BYTE vk2 = 0) { return Rec(0x02000000, mods | vk << 8 | vk2 << 16); }

inline bool Same(const ST_KEYINFO& a, const ST_KEYINFO& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class KeyPageTest : public ShellTest, protected ApplySlot {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        gVar.rcPage = RECT{0, 70, 1190, 720};
        gVar.NaviW = 66;
        gVar.ProListW = 200;
        gVar.ApplyNow = 1;
        saved_ = gPageFactories;
        gPageFactories = ST_PAGE_FACTORIES{};
        gPageFactories.KeyPage = make_key_page;
        gPageFactories.KbPicture = make_kb_picture;
        ASSERT_TRUE(ui_text_document().SetDoc(
            "<root><config><tc_kb2>pick a key</tc_kb2><tc_kb11>pick a function</tc_kb11>"
            "<tc_msg19>macro memory full</tc_msg19><tc_msg52>writing</tc_msg52><tc_macro_msg3>name?</tc_macro_msg3>"
            "<tc_msg16>delete?</tc_msg16><tc_kb5>Base</tc_kb5><tc_kb6>Fn1</tc_kb6><tc_kb7>Fn2</tc_kb7>"
            "<tc_kb8>Tap</tc_kb8><tc_store_full_profiles>profiles full</tc_store_full_profiles>"
            "<tc_store_full_macros>library full</tc_store_full_macros></config></root>"));
        load_ui_texts();
        ASSERT_TRUE(host_.CreateEx(0, "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1190, 720}, nullptr, 0));
        ASSERT_TRUE(probe_.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
        ui::SetMainWindow(host_.m_hWnd);
        ASSERT_TRUE(create_macro_root());
        Open("Alder 104");
    }
    // Opens the model's settings window in place of the current one; with fresh the definition is
    // read again (the page stores a centred picture position back into it).
    void Open(const std::string& model, const std::function<void(ST_DEVVAR&)>& change = {}, bool fresh = false) {
        g_pMainDlg = nullptr;
        main_.m_pSettingDlg = nullptr;
        dlg_.reset();
        if (dev_) dev_->pHidDev.reset();
        dev_ = nullptr;
        for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
            if (d->szName == model) dev_ = d;
        ASSERT_NE(dev_, nullptr);
        if (fresh) dev_->pVar.reset();
        if (!dev_->pVar) ReadKeyboardIni(kb_ini_path(dev_), dev_);
        ASSERT_NE(dev_->pVar, nullptr);
        if (change) change(*dev_->pVar);
        dev_->pHidDev = std::make_shared<CDevTarnKB>(dev_);
        dlg_ = std::make_unique<CSettingKBDlg>(host_.m_hWnd);
        dlg_->m_pDev = dev_;
        dlg_->m_rcPage = gVar.rcPage;
        ASSERT_TRUE(dlg_->Create(host_.m_hWnd, WS_CHILD | WS_VISIBLE));
        main_.m_pSettingDlg = dlg_.get();
        g_pMainDlg = &main_;
        page_ = dynamic_cast<CKeyDlg*>(dlg_->m_pKeyDlg.get());
        ASSERT_NE(page_, nullptr);
        ASSERT_NE(page_->KbPicture(), nullptr);
        p_ = dlg_->GetCurProfile();
        ASSERT_NE(p_, nullptr);
        p_->dwChangedLayers = 0;
        keyA_ = Index('A');
        keyB_ = Index('B');
        fn_ = Index(VK_FN);
        lctrl_ = Index(162);
        ASSERT_GE(keyA_, 0);
        ASSERT_GE(keyB_, 0);
        ASSERT_GE(fn_, 0);
        ASSERT_GE(lctrl_, 0);
        ClearSlot();
    }
    void TearDown() override {
        g_pMainDlg = nullptr;
        main_.m_pSettingDlg = nullptr;
        dlg_.reset();
        if (dev_) dev_->pHidDev.reset();
        free_macro_tree();
        ui::SetMainWindow(nullptr);
        probe_.DestroyWindow();
        host_.DestroyWindow();
        gPageFactories = saved_;
        ui_text_document().SetDoc("<root><config/></root>");
        load_ui_texts();
        ShellTest::TearDown();
    }
    // The index of the key whose layer-0 default produces the virtual key.
    int Index(BYTE vk) const {
        for (int i = 0; i < dev_->pVar->nKeyNum; ++i)
            if (keyinfo_to_vk(dev_->pVar->stKeyInfo[0][i]) == vk) return i;
        return -1;
    }
    const ST_KEYINFO& Def(int layer, int key) const { return dev_->pVar->stKeyInfo[layer][key]; }
    DWORD Mark(int key) const { return page_->KbPicture()->Settings().keys[key].nMark; }
    void Select(int key, int layer = 0) {
        page_->KbPicture()->SelectKey(key);
        p_->nCurLayer = layer;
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
    int32_t HdSize(const ST_MACRO* m) const { return dev_->pHidDev->GetHdMacroSize(m); }

    CWnd host_;
    BoxProbe probe_;
    CQuillDlg main_;
    ST_PAGE_FACTORIES saved_;
    ST_DEV* dev_ = nullptr;
    std::unique_ptr<CSettingKBDlg> dlg_;
    CKeyDlg* page_ = nullptr;
    ST_PROFILE* p_ = nullptr;
    int keyA_ = -1, keyB_ = -1, fn_ = -1, lctrl_ = -1;
};

}  // namespace keytest
