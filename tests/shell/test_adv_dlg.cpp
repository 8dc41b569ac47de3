// The settings host: the section table per device kind and definition flags, the tabs it makes,
// a tab click scrolling the preferences page, the wheel moving the tab mark, the key filter.
#include <vector>

#include "controls/ui_helpers.h"
#include "core/message_ids.h"
#include "platform/ui/input.h"
#include "tests/shell/prefs_fixture.h"

namespace {

using testing_support::Pump;

std::vector<int> KindsOf(const ST_ADVSECTION* t) {
    std::vector<int> v;
    for (int i = 0; i < ADV_MAX_SECTIONS && t[i].nKind; ++i) v.push_back(t[i].nKind);
    return v;
}

TEST_F(PrefsTest, TheSectionTableFollowsTheDeviceKindAndItsDefinition) {
    struct Case {
        const char* what;
        int32_t kind, fw;
        WORD vidW, pidW;
        int32_t layerMask;
        BYTE showSleep;
        int32_t showDebounce;
        WORD showAutoDetect;
        bool languages, updates;
        std::vector<int> kinds;
    } cases[] = {
        {"cabled Tarn keyboard: no sleep", 1, 24, 0, 0, 0, 1, 0, 0, true, true, {1, 2, 3, 4, 7, 5, 6}},
        {"wireless ids and ShowSleep", 1, 24, 0x1209, 5, 0, 1, 0, 0, true, true, {1, 2, 3, 4, 7, 9, 5, 6}},
        {"one wireless id is not enough", 1, 24, 0x1209, 0, 0, 1, 0, 0, true, true, {1, 2, 3, 4, 7, 5, 6}},
        {"protocol 22 with ShowSleep", 1, 22, 0, 0, 0, 1, 0, 0, true, true, {1, 2, 3, 4, 7, 9, 5, 6}},
        {"protocol 22 without ShowSleep", 1, 22, 0, 0, 0, 0, 0, 0, true, true, {1, 2, 3, 4, 7, 5, 6}},
        {"LayerMask 8 removes the tap", 1, 24, 0, 0, 8, 1, 0, 0, true, true, {1, 2, 3, 4, 5, 6}},
        {"LayerMask 7 keeps it", 1, 24, 0, 0, 7, 1, 0, 0, true, true, {1, 2, 3, 4, 7, 5, 6}},
        {"debounce and auto-detect", 1, 24, 0, 0, 0, 0, 0x300, 1, true, true, {1, 2, 3, 4, 7, 10, 11, 5, 6}},
        {"mouse: DPI notice, sleep", 0, 25, 0, 0, 8, 1, 0x300, 1, true, true, {1, 2, 3, 4, 12, 9, 5, 6}},
        {"mouse without sleep", 0, 25, 0, 0, 0, 0, 0, 0, true, true, {1, 2, 3, 4, 12, 5, 6}},
        {"another kind gets neither group", 2, 24, 0x1209, 5, 0, 1, 0x300, 1, true, true, {1, 2, 3, 4, 5, 6}},
        {"no languages, no updates", 1, 24, 0, 0, 0, 0, 0, 0, false, false, {1, 3, 4, 7, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ST_DEV r = Record(c.kind, c.fw);
        r.VID_Wireless = c.vidW;
        r.PID_Wireless = c.pidW;
        r.pVar->LayerMask = c.layerMask;
        r.pVar->ShowSleep = c.showSleep;
        r.pVar->ShowDebounce = c.showDebounce;
        r.pVar->ShowAutoDetect = c.showAutoDetect;
        gVar.Lang[0].name = c.languages ? "English" : "";
        gVar.szUpdateDir = c.updates ? "quill" : "";
        gVar.bUpdateByLocal = 0;
        ST_ADVSECTION table[ADV_MAX_SECTIONS];
        EXPECT_EQ(build_adv_sections(&r, table), (int)c.kinds.size());
        EXPECT_EQ(KindsOf(table), c.kinds);
    }
    // Local updates alone also offer the update section; no record gets the common rows only.
    gVar.szUpdateDir.clear();
    gVar.bUpdateByLocal = 1;
    ST_ADVSECTION table[ADV_MAX_SECTIONS];
    build_adv_sections(nullptr, table);
    EXPECT_EQ(KindsOf(table), (std::vector<int>{1, 3, 4, 5, 6}));
    EXPECT_STREQ(table[0].szTitle, "tc_msg45");
    EXPECT_EQ(table[0].nHeight, 250);
}

TEST_F(PrefsTest, TheHostMakesOneTabPerSectionAndPlacesThePage) {
    ST_DEV kb = Record(DEV_TYPE_KEYBOARD);
    Open(kb);
    const std::vector<int> kinds = KindsOf(adv_->m_Sections);
    ASSERT_EQ(kinds, (std::vector<int>{1, 2, 3, 4, 7, 5, 6}));
    for (int i = 0; i < ADV_MAX_SECTIONS; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(adv_->m_btnTab[i].m_hWnd != nullptr, i < (int)kinds.size());
        if (i >= (int)kinds.size()) continue;
        RECT r = get_rect_in_parent(adv_->m_btnTab[i].m_hWnd, nullptr, adv_->m_hWnd);
        EXPECT_EQ(r.top, 40 + i * 29);
        EXPECT_EQ(r.right - r.left, 220);
        EXPECT_EQ(adv_->m_btnTab[i].m_strText, get_ui_text(adv_->m_Sections[i].szTitle));
        EXPECT_FALSE(adv_->m_btnTab[i].m_strText.empty());
    }
    EXPECT_EQ(adv_->CheckedTab(), 0);
    EXPECT_EQ(adv_->m_pUpdateTab, &adv_->m_btnTab[6]);
    RECT page = get_rect_in_parent(Page().m_hWnd, nullptr, adv_->m_hWnd);
    EXPECT_EQ(page.left, 222);
    EXPECT_EQ(page.right, 960);
    EXPECT_TRUE(IsWindowVisible(Page().m_hWnd));
    EXPECT_FALSE(GetWindowStyle(Page().m_hWnd) & WS_VSCROLL);
    // Section tops: 1, then each previous height added.
    EXPECT_EQ(Page().m_nTop[1], 251);
    EXPECT_EQ(Page().m_nTop[2], 431);
}

// At a scale level a tab's title stands in by the grown margin, also once the texts are set
// again (a language change).
TEST_F(PrefsTest, ATabsTitleStandsInByTheGrownMarginAfterATextChangeToo) {
    const int oldLevel = gVar.nScaleLevel;
    const float oldFactor = gScaleFactor;
    gVar.nScaleLevel = 3;
    gScaleFactor = 1.8f;
    ST_DEV kb = Record(DEV_TYPE_KEYBOARD);
    Open(kb);
    for (bool again : {false, true}) {
        if (again) adv_->UpdateTexts();
        for (int i = 0; i < ADV_MAX_SECTIONS && adv_->m_Sections[i].nKind; ++i)
            EXPECT_EQ(adv_->m_btnTab[i].m_nTextOffset, 27) << "tab " << i << (again ? " after the texts" : "");
    }
    gVar.nScaleLevel = oldLevel;
    gScaleFactor = oldFactor;
}

TEST_F(PrefsTest, WithoutLanguagesEveryLaterSectionMovesUpAndNoUpdateTabWithoutUpdates) {
    gVar.Lang[0].name.clear();
    gVar.szUpdateDir.clear();
    gVar.bUpdateByLocal = 0;
    ST_DEV kb = Record(DEV_TYPE_KEYBOARD);
    Open(kb);
    EXPECT_EQ(KindsOf(adv_->m_Sections), (std::vector<int>{1, 3, 4, 7, 5}));
    EXPECT_EQ(Page().m_nTop[1], 251);  // the start-up section where the language was
    EXPECT_EQ(Page().m_cmbLang.m_hWnd, nullptr);
    EXPECT_EQ(adv_->m_pUpdateTab, nullptr);
    EXPECT_EQ(Page().m_btnFwUpdate.m_hWnd, nullptr);
}

TEST_F(PrefsTest, ATabClickScrollsThePageToItsSectionInFiveSteps) {
    ST_DEV kb = Record(DEV_TYPE_KEYBOARD);
    Open(kb);
    CPreferencesDlg& page = Page();
    // Tab 2 (top 431): the target is 401, five steps of 80, the remainder not scrolled.
    adv_->SendMessage(WM_COMMAND, 0, (LPARAM)adv_->m_btnTab[2].m_hWnd);
    EXPECT_EQ(adv_->CheckedTab(), 2);
    EXPECT_EQ(GetFocus(), page.m_hWnd);
    for (int tick = 0; tick < 6; ++tick) page.SendMessage(WM_TIMER, TIMER_PREF_SCROLL, 0);
    EXPECT_EQ(page.ScrollPos(), 400);
    // The controls moved with the content: the marker of section 2 is 400 pixels higher.
    EXPECT_EQ(get_rect_in_parent(page.m_btnMarker[2].m_hWnd, nullptr, page.m_hWnd).top, 31);
    // A seventh tick does nothing more.
    page.SendMessage(WM_TIMER, TIMER_PREF_SCROLL, 0);
    EXPECT_EQ(page.ScrollPos(), 400);
    // Back to the first section (no 30-pixel margin there): the target is 1, steps of 79.
    adv_->SendMessage(WM_COMMAND, 0, (LPARAM)adv_->m_btnTab[0].m_hWnd);
    for (int tick = 0; tick < 6; ++tick) page.SendMessage(WM_TIMER, TIMER_PREF_SCROLL, 0);
    EXPECT_EQ(page.ScrollPos(), 5);
    EXPECT_EQ(adv_->CheckedTab(), 0);
}

TEST_F(PrefsTest, WheelStepsScrollByLinesAndMoveTheTabMark) {
    ST_DEV kb = Record(DEV_TYPE_KEYBOARD);
    Open(kb);
    CPreferencesDlg& page = Page();
    RECT client;
    GetClientRect(page.m_hWnd, &client);
    auto wheel = [&](int delta) {
        page.SendMessage(WM_MOUSEWHEEL, (WPARAM)MAKELPARAM(0, delta), 0);
        Pump();
    };
    // Down to 240: section 1 starts at 251 and counts from 201 on.
    for (int i = 0; i < 4; ++i) wheel(-120);
    EXPECT_EQ(page.ScrollPos(), 240);
    EXPECT_EQ(adv_->CheckedTab(), 1);
    // 240 and other deltas scroll nothing, but the mark still follows the page.
    adv_->SelectTab(4);
    wheel(240);
    EXPECT_EQ(page.ScrollPos(), 240);
    EXPECT_EQ(adv_->CheckedTab(), 1);
    // Up never passes the top; down stops at the end less the page.
    for (int i = 0; i < 10; ++i) wheel(120);
    EXPECT_EQ(page.ScrollPos(), 0);
    EXPECT_EQ(adv_->CheckedTab(), 0);
    for (int i = 0; i < 60; ++i) wheel(-120);
    EXPECT_EQ(page.ScrollPos(), 2400 - client.bottom);
    EXPECT_EQ(adv_->CheckedTab(), 6);
    // A negative section index or no checked tab leaves the tabs alone.
    adv_->SendMessage(WM_ADV_SECTION_IN_VIEW, (WPARAM)-1, 0);
    EXPECT_EQ(adv_->CheckedTab(), 6);
}

TEST_F(PrefsTest, TheKeyFilterTakesKeyMessagesOnly) {
    // The host and the page share the pages' filter: key-down and key-up of Enter, Esc, Space
    // and F1; the system keys (Alt with a key, F10) pass.
    ST_DEV kb = Record(DEV_TYPE_KEYBOARD);
    Open(kb);
    struct Case {
        UINT msg;
        WPARAM w;
        bool swallowed;
    } cases[] = {{WM_KEYDOWN, VK_RETURN, true},  {WM_KEYUP, VK_ESCAPE, true},   {WM_KEYDOWN, VK_SPACE, true},
                 {WM_KEYUP, VK_F1, true},        {WM_SYSKEYDOWN, VK_F1, false}, {WM_SYSKEYUP, VK_RETURN, false},
                 {WM_SYSKEYDOWN, VK_F10, false}, {WM_KEYDOWN, 'A', false},      {WM_USER + 1024, 13, false},
                 {WM_USER + 1025, 27, false},    {WM_COMMAND, VK_F1, false},    {WM_CHAR, VK_SPACE, false}};
    for (CDialog* dlg : {static_cast<CDialog*>(adv_.get()), static_cast<CDialog*>(&Page())}) {
        for (const Case& c : cases) {
            MSG m{dlg->m_hWnd, c.msg, c.w, 0, 0, {}};
            EXPECT_EQ(dlg->PreTranslateMessage(&m) != FALSE, c.swallowed)
                << (dlg == adv_.get() ? "host " : "page ") << c.msg << " " << c.w;
        }
        // Only the settings window hides them: a command to end one, or a close, leaves it shown.
        for (UINT cmd : {(UINT)IDCANCEL, (UINT)IDOK, (UINT)WM_CLOSE}) {
            if (cmd == WM_CLOSE)
                dlg->SendMessage(WM_CLOSE, 0, 0);
            else
                dlg->SendMessage(WM_COMMAND, cmd, 0);
            EXPECT_TRUE(IsWindowVisible(dlg->m_hWnd)) << (dlg == adv_.get() ? "host " : "page ") << cmd;
        }
    }
}

}  // namespace
