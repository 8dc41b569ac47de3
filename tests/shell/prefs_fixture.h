// The settings host's and preferences page's fixture: a settings window over a device record of
// the test's own, the host made in it as the keyboard and mouse windows make it, the shipped
// texts, an autostart folder of the test's own and the apply worker's slot read directly.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "core/stores.h"
#include "core/ui_text.h"
#include "device/apply_worker.h"
#include "shell/adv_dlg.h"
#include "shell/preferences_dlg.h"
#include "shell/setting_dlg.h"
#include "tests/shell/apply_slot.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/waits.h"

class PrefsTest : public ShellTest, protected ApplySlot {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        szAppDir = QUILL_PROGRAM_FOLDER "/";
        gVar.ItemH = 28;
        gVar.Lang[0] = {"English", "en"};
        gVar.Lang[1] = {"Deutsch", "de"};
        gVar.szUpdateDir = "quill";
        gVar.bUpdateByLocal = 1;
        setenv("XDG_CONFIG_HOME", (dir_.path() + "/config").c_str(), 1);
        set_language(0, false);
        default_gsetting(&gSetting);
        ClearSlot();
    }
    void TearDown() override {
        adv_.reset();
        setting_.reset();
        set_ui_text_refresh(nullptr);
        ui_text_document().SetDoc("<root><config/></root>");
        load_ui_texts();
        ClearSlot();
        unsetenv("XDG_CONFIG_HOME");
        ShellTest::TearDown();
    }
    // A keyboard (kind 1) or mouse (kind 0) record with a parameter block.
    static ST_DEV Record(int32_t kind, int32_t fw = FW_TARN_KB) {
        ST_DEV r;
        r.szName = kind == DEV_TYPE_MOUSE ? "Mouse" : "Board";
        r.nDevType = kind;
        r.nFw = fw;
        r.pVar = new_dev_var();
        return r;
    }
    // A wireless Tarn keyboard record with a sleep list of four entries (30, 60, 300, 90).
    static ST_DEV SleepKeyboard() {
        ST_DEV kb = Record(DEV_TYPE_KEYBOARD);
        kb.VID_Wireless = 0x1209;
        kb.PID_Wireless = 5;
        kb.pVar->ShowSleep = 1;
        kb.pVar->nSleepNum = 4;
        const int list[4] = {30, 60, 300, 90};
        std::copy(list, list + 4, kb.pVar->SleepUI);
        return kb;
    }
    // The settings window and the host in it, the record's default profile shown.
    void Open(ST_DEV& record) {
        record_ = &record;
        setting_ = std::make_unique<CSettingDlg>();
        setting_->m_pDev = &record;
        setting_->m_rcInit = RECT{0, 0, 1000, 640};
        ASSERT_TRUE(setting_->Create(nullptr, WS_POPUP | WS_VISIBLE));
        setting_->LoadProfileList();
        adv_ = std::make_unique<CAdvDlg>(setting_->m_hWnd);
        adv_->m_rcPage = RECT{0, 0, 960, 600};
        ASSERT_TRUE(adv_->Create(setting_->m_hWnd, WS_CHILD));
        ASSERT_NE(adv_->m_pPreferences, nullptr);
        Page().LoadFromProfile(setting_->GetCurProfile());
        testing_support::Pump();
    }
    CPreferencesDlg& Page() { return *adv_->m_pPreferences; }
    ST_PROFILE* Profile() { return setting_->GetCurProfile(); }
    // A click of one of the page's controls as its parent receives it.
    void Click(CPreferencesDlg& page, const CWnd& control) {
        ASSERT_NE(control.m_hWnd, nullptr);
        page.SendMessage(WM_COMMAND, 0, (LPARAM)control.m_hWnd);
    }
    ST_DEV* record_ = nullptr;
    std::unique_ptr<CSettingDlg> setting_;
    std::unique_ptr<CAdvDlg> adv_;
};
