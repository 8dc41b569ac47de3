// The preferences page's sliders: which exist for which device, their ranges and ids, a drag of
// each one that reaches the device (label, profile value, apply code), the download bar that never
// does, the profile round trip, and the display scale.
#include <cstring>
#include <string>
#include <vector>

#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/message_ids.h"
#include "tests/shell/prefs_fixture.h"

namespace {

using testing_support::Pump;

// Adds two device records, a tear-down between cases and a simulated drag to the preferences
// fixture. The tests share one pattern: build a record, Open it, fetch the page with Page(), push
// profile values in with LoadFromProfile, act on a slider, then look at three places: the label,
// the profile and the apply code that Slot() reports. Records have to be complete before Open,
// since the page decides then which sliders to make.
class PrefsSliderTest : public PrefsTest {
protected:
    // A wireless Tarn keyboard with a sleep list of four entries and a debounce range of 2 to 12.
    static ST_DEV Keyboard() {
        ST_DEV kb = SleepKeyboard();
        // The top byte is the upper end of the range and the byte below it the lower end: 0x0C and
        // 0x02 give 2 to 12, so eleven steps.
        kb.pVar->ShowDebounce = 0x0C020000;
        return kb;
    }
    static ST_DEV Mouse() {
        ST_DEV ms = Record(DEV_TYPE_MOUSE, FW_TARN_MS);
        // The mouse list has three entries, so its sleep slider runs over the indices 0 to 2, not
        // over the minutes; index 2 is the entry 10.
        ms.pVar->ShowSleep = 1;
        ms.pVar->nSleepNum = 3;
        const int list[3] = {1, 5, 10};
        std::copy(list, list + 3, ms.pVar->SleepUI);
        return ms;
    }
    // Lets one test open several devices in turn. The slot is emptied last, so that an apply
    // request from one case cannot be taken for the next one's.
    void Close() {
        adv_.reset();
        setting_.reset();
        ClearSlot();
    }
    // A press on the slider's current step, a move to the thumb centre of step, a release, as the
    // slider's window receives them; the notices it posts are delivered before the release.
    static void Drag(CMSliderBar& s, int step) {
        // Packs an x taken from m_nStepPos with a fixed y of 6 into the lParam of a mouse message,
        // in the slider's own client coordinates.
        auto at = [&](int x) { return MAKELPARAM(x, 6); };
        s.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at(s.m_nStepPos[s.m_nCurStep]));
        s.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, at(s.m_nStepPos[step]));
        // Posted notices wait in the queue until it is pumped. Pumping here makes the page handle
        // those of the move while the button is still down; the second Pump delivers what the
        // release posts.
        Pump();
        s.SendMessage(WM_LBUTTONUP, 0, at(s.m_nStepPos[step]));
        Pump();
    }
};

// Ids are handed out in sequence from 273 to the sliders that are made, in the order tap, sleep,
// debounce, download. The mouse has no tap slider, so its sleep slider takes 273 and its download
// bar 274.
TEST_F(PrefsSliderTest, EachDeviceKindHasItsSlidersWithTheirRangesAndIds) {
    struct Want {
        int id = 0, first = 0, last = 0;  // id 0: no slider
    };
    struct Case {
        const char* what;
        ST_DEV (*make)();
        std::string updateDir;
        Want tap, sleep, debounce, download;
    } cases[] = {
        {"keyboard", &PrefsSliderTest::Keyboard, "quill", {273, 10, 127}, {274, 0, 3}, {275, 2, 12}, {276, 1, 100}},
        {"mouse", &PrefsSliderTest::Mouse, "quill", {0}, {273, 0, 2}, {0}, {274, 1, 100}},
        {"keyboard without tap, sleep or debounce, no update folder",
         [] {
             // No sleep list or debounce range is set here, and the layer mask is the one value
             // changed on the plain record. The empty update folder of this case leaves out the
             // download bar as well.
             ST_DEV kb = Record(DEV_TYPE_KEYBOARD);
             kb.pVar->LayerMask = 8;
             return kb;
         },
         "",
         {0},
         {0},
         {0},
         {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before Open, because the download bar is made or left out while the page is being
        // built.
        gVar.szUpdateDir = c.updateDir;
        ST_DEV r = c.make();
        Open(r);
        CPreferencesDlg& page = Page();
        const std::pair<CMSliderBar*, Want> sliders[] = {{&page.m_sliderTap, c.tap},
                                                         {&page.m_sliderSleep, c.sleep},
                                                         {&page.m_sliderDebounce, c.debounce},
                                                         {&page.m_sliderDownload, c.download}};
        for (const auto& [s, want] : sliders) {
            if (!want.id) {
                EXPECT_EQ(s->m_hWnd, nullptr);
                continue;
            }
            ASSERT_NE(s->m_hWnd, nullptr) << want.id;
            EXPECT_EQ(s->m_nID, want.id);
            // Both ends count, so the tap range 10 to 127 needs 127 - 10 + 1 = 118 steps. This is
            // an ASSERT because the last step is used as an index below.
            ASSERT_EQ(s->m_nSteps, want.last - want.first + 1);
            EXPECT_EQ(s->m_nStepValue[0], want.first);
            EXPECT_EQ(s->m_nStepValue[s->m_nSteps - 1], want.last);
            EXPECT_EQ(s->m_nThumbW, 14);  // skins/slider.png
        }
        // The download bar is made hidden and locked; ShowProgress alone decides whether it is
        // seen.
        if (page.m_sliderDownload.m_hWnd) {
            EXPECT_FALSE(IsWindowVisible(page.m_sliderDownload.m_hWnd));
            EXPECT_TRUE(page.m_sliderDownload.m_bLocked);
            page.ShowProgress(1);
            EXPECT_TRUE(IsWindowVisible(page.m_sliderDownload.m_hWnd));
            page.ShowProgress(0);
            EXPECT_FALSE(IsWindowVisible(page.m_sliderDownload.m_hWnd));
        }
        Close();
    }
}

// Each row names its slider and label by member pointer, so one loop body serves both device
// kinds. Step, stored value and label can all differ: tap step 40 stores 10 + 40 = 50, while
// debounce step 5 stores 2 + 5 = 7 and is labelled 8, one more than the stored value. Sleep stores
// the list index, and its label shows the entry's time.
TEST_F(PrefsSliderTest, DraggingADeviceSliderShowsStoresAndAppliesItsValue) {
    const std::string min = get_ui_text("tc_msg37"), sec = get_ui_text("tc_msg36"), steps = get_ui_text("tc_msg55");
    struct Case {
        const char* what;
        bool mouse;
        CMSliderBar CPreferencesDlg::*slider;
        CPngBtn CPreferencesDlg::*label;
        int step;
        std::string text;
        int (*stored)(const ST_PROFILE&);
        int value;
    } cases[] = {
        {"tap", false, &CPreferencesDlg::m_sliderTap, &CPreferencesDlg::m_lblTap, 40, "50",
         [](const ST_PROFILE& p) { return (int)p.kb.nTapTime; }, 50},
        {"keyboard sleep", false, &CPreferencesDlg::m_sliderSleep, &CPreferencesDlg::m_lblSleep, 3, "90 " + sec,
         [](const ST_PROFILE& p) { return (int)p.kb.nSleepIndex; }, 3},
        {"debounce", false, &CPreferencesDlg::m_sliderDebounce, &CPreferencesDlg::m_lblDebounce, 5, "8 " + steps,
         [](const ST_PROFILE& p) { return (int)p.kb.nDebounce; }, 7},
        {"mouse sleep", true, &CPreferencesDlg::m_sliderSleep, &CPreferencesDlg::m_lblSleep, 2, "10 " + min,
         [](const ST_PROFILE& p) { return (int)p.ms.nSleepIndex; }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ST_DEV r = c.mouse ? Mouse() : Keyboard();
        Open(r);
        CPreferencesDlg& page = Page();
        // Switched on, so that the slider takes the drag.
        if (c.mouse)
            Profile()->ms.bSleepOff = 0;
        else
            Profile()->kb.bTapOff = Profile()->kb.bSleepOff = 0;
        // Carries the cleared off flags into the controls; changing the profile alone would leave
        // a disabled slider disabled.
        page.LoadFromProfile(Profile());
        CMSliderBar& s = page.*c.slider;
        ASSERT_NE(s.m_hWnd, nullptr);
        // A drag to the step the slider already stands on would prove nothing, so the start has to
        // differ from the target.
        ASSERT_NE(s.m_nCurStep, c.step);
        gVar.ApplyNow = 0;  // the page asks the worker straight, whatever ApplyNow says
        Drag(s, c.step);
        EXPECT_EQ((page.*c.label).m_strText, c.text);
        EXPECT_EQ(c.stored(*Profile()), c.value);
        EXPECT_EQ(Slot(), std::optional<DWORD>(c.mouse ? APPLY_LIGHT : APPLY_KB_CONFIG));
        Close();
    }
}

// During a drag only the label follows. The profile and the apply request wait for the final
// notice, so the device is not written to at every step of the move.
TEST_F(PrefsSliderTest, TheLiveNoticeOnlyRelabels) {
    ST_DEV kb = Keyboard();
    Open(kb);
    CPreferencesDlg& page = Page();
    const WORD before = Profile()->kb.nSleepIndex;
    // The slider id travels in the low 16 bits of lParam.
    page.SendMessage(WM_SLIDER_LIVE, 2, (LPARAM)(0x7FFF0000 | page.m_sliderSleep.m_nID));
    EXPECT_EQ(page.m_lblSleep.m_strText, "5 " + get_ui_text("tc_msg37"));
    EXPECT_EQ(Profile()->kb.nSleepIndex, before);
    EXPECT_EQ(Slot(), std::nullopt);
}

TEST_F(PrefsSliderTest, TheDownloadBarNeitherMovesNorReachesTheDevice) {
    ST_DEV kb = Keyboard();
    Open(kb);
    CPreferencesDlg& page = Page();
    CMSliderBar& bar = page.m_sliderDownload;
    ASSERT_NE(bar.m_hWnd, nullptr);
    page.ShowProgress(1);
    // A copy of the whole profile, so that a stray write to any field shows up, not just one to a
    // field with a slider.
    const ST_PROFILE before = *Profile();
    Drag(bar, 60);
    EXPECT_EQ(bar.m_nCurStep, 0);
    EXPECT_EQ(bar.m_bDragging, 0);
    // A final notice with the bar's id (the bar passes on one it receives) and a foreign id.
    bar.PostMessage(WM_SLIDER_DONE, 60, 0);
    page.PostMessage(WM_SLIDER_DONE, 60, 999);
    // Both notices were posted, not sent; without this the checks would run before the page had
    // seen them.
    Pump();
    EXPECT_EQ(Slot(), std::nullopt);
    EXPECT_EQ(std::memcmp(Profile(), &before, sizeof before), 0);
}

TEST_F(PrefsSliderTest, TheThreeValuesMakeTheRoundTripThroughThePage) {
    ST_DEV kb = Keyboard();
    Open(kb);
    CPreferencesDlg& page = Page();
    ST_PROFILE* p = Profile();
    p->kb.bTapOff = 1;
    p->kb.nTapTime = 64;
    p->kb.bSleepOff = 0;
    p->kb.nSleepIndex = 1;
    p->kb.nDebounce = 9;
    page.LoadFromProfile(p);
    // CurValue answers the value, not the step: 64 is step 54 of a range that starts at 10.
    EXPECT_EQ(page.m_sliderTap.CurValue(), 64);
    EXPECT_TRUE(page.m_sliderTap.m_bDisabled);  // tap off: the slider takes no drag, no label
    EXPECT_FALSE(IsWindowVisible(page.m_lblTap.m_hWnd));
    EXPECT_FALSE(page.m_sliderSleep.m_bDisabled);
    EXPECT_EQ(page.m_lblSleep.m_strText, "1 " + get_ui_text("tc_msg37"));
    EXPECT_EQ(page.m_sliderDebounce.CurValue(), 9);
    EXPECT_EQ(page.m_lblDebounce.m_strText, "10 " + get_ui_text("tc_msg55"));

    ST_PROFILE out = *p;
    // Zeroed first, so the values found after SaveToProfile can only have come from the page's
    // controls and not from the copy.
    out.kb.nTapTime = out.kb.nSleepIndex = out.kb.nDebounce = 0;
    page.SaveToProfile(&out);
    EXPECT_EQ(out.kb.nTapTime, 64u);
    EXPECT_EQ(out.kb.nSleepIndex, 1);
    EXPECT_EQ(out.kb.nDebounce, 9);
    EXPECT_EQ(out.kb.bTapOff, 1u);

    // Switched on, the slider takes drags again.
    Click(page, page.m_swTap);
    EXPECT_FALSE(page.m_sliderTap.m_bDisabled);
    EXPECT_TRUE(IsWindowVisible(page.m_lblTap.m_hWnd));
}

TEST_F(PrefsSliderTest, TheTapSliderDrawsItsThumbOnlyWhileTapIsOn) {
    // Three distinct colours, so that one pixel tells page, bare track and filled track apart.
    gVar.clrBkg = RGB(35, 35, 37);
    gVar.clrBarNr = RGB(126, 126, 126);
    gVar.clrBarOv = RGB(35, 123, 255);
    ST_DEV kb = Keyboard();
    Open(kb);
    CPreferencesDlg& page = Page();
    ASSERT_NE(page.m_pThumb, nullptr);
    // A negative wheel delta scrolls down. Twelve steps bring the tap slider into view, and the
    // two ASSERTs on its rectangle below stop the test if it still lies outside the pixels read.
    for (int i = 0; i < 12; ++i) page.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, (WORD)(SHORT)-WHEEL_DELTA), 0);
    // Column 7 is the middle of the 14 pixel wide thumb, and its colour is the reference for the
    // thumb as drawn on screen.
    const ui::ARGB thumb = page.m_pThumb->GetPixel(7, 7), bkg = ui::ArgbFromColorref(gVar.clrBkg);
    for (DWORD off : {0u, 1u}) {
        SCOPED_TRACE(off);
        Profile()->kb.bTapOff = off;
        page.LoadFromProfile(Profile());
        // The reload has to be painted before the window's pixels are read.
        Pump();
        const ui::Bitmap px = ui::ReadWindowPixels(setting_->m_hWnd);
        const RECT s = get_rect_in_parent(page.m_sliderTap.m_hWnd, nullptr, setting_->m_hWnd);
        ASSERT_GT(s.top, 0);
        ASSERT_LT(s.bottom, px.Height());
        const int cx = s.left + page.m_sliderTap.m_nThumbX, cy = s.top + 6;
        EXPECT_EQ(px.GetPixel(cx, cy) == thumb, off == 0);
        // Left of the thumb the track is filled while on, bare while off.
        EXPECT_EQ(px.GetPixel(s.left + 2, s.top + 5), ui::ArgbFromColorref(off ? gVar.clrBarNr : gVar.clrBarOv));
        // The label sits on the page's own colour, never on a black box.
        if (!off) {
            const RECT l = get_rect_in_parent(page.m_lblTap.m_hWnd, nullptr, setting_->m_hWnd);
            EXPECT_EQ(px.GetPixel(l.left + 1, l.top + 1), bkg);
        }
    }
}

TEST_F(PrefsSliderTest, ScaledDisplayMovesEachSliderOnceAndKeepsItsValue) {
    ST_DEV kb = Keyboard();
    Open(kb);
    CPreferencesDlg& page = Page();
    // A value away from the start of the range, so that a slider reset by the scaling would be
    // noticed.
    Profile()->kb.nTapTime = 100;
    page.LoadFromProfile(Profile());
    const RECT before = get_rect_in_parent(page.m_sliderTap.m_hWnd, nullptr, page.m_hWnd);
    const RECT label = get_rect_in_parent(page.m_lblTap.m_hWnd, nullptr, page.m_hWnd);
    gVar.nScaleLevel = 1;
    gScaleFactor = 1.5f;
    page.ScaleForDpi();
    const RECT after = get_rect_in_parent(page.m_sliderTap.m_hWnd, nullptr, page.m_hWnd);
    // Positions are relative to the page and cut to whole pixels. Scaling a slider twice would put
    // it at 2.25 times its old place and fail here.
    EXPECT_EQ(after.left, (LONG)(before.left * 1.5f));
    EXPECT_EQ(after.top, (LONG)(before.top * 1.5f));
    EXPECT_EQ(after.right, (LONG)(before.right * 1.5f));
    EXPECT_EQ(get_rect_in_parent(page.m_lblTap.m_hWnd, nullptr, page.m_hWnd).left, (LONG)(label.left * 1.5f));
    EXPECT_EQ(page.m_sliderTap.CurValue(), 100);
    // The 14 pixel thumb at 1.5 times its size.
    EXPECT_EQ(page.m_sliderTap.m_nThumbW, 21);
    // The scale is global state, so it is put back. The checks after the change are all EXPECTs,
    // which let the test run on to this point even when one fails.
    gVar.nScaleLevel = 0;
    gScaleFactor = 1.0f;
}

// 0x01050000 reads as 5 up to 1, which is refused. The download bar then follows the sleep
// slider's 274 directly and gets 275 instead of 276.
TEST_F(PrefsSliderTest, AReversedDebounceRangeMakesNoSliderAndTakesNoId) {
    ST_DEV kb = Keyboard();
    kb.pVar->ShowDebounce = 0x01050000;
    Open(kb);
    CPreferencesDlg& page = Page();
    EXPECT_EQ(page.m_sliderDebounce.m_hWnd, nullptr);
    EXPECT_EQ(page.m_lblDebounce.m_hWnd, nullptr);
    EXPECT_EQ(page.m_sliderDownload.m_nID, 275);
    // Neither the stray notice nor the save may change the stored debounce value, since there is
    // no slider to read one from.
    const WORD before = Profile()->kb.nDebounce;
    page.SendMessage(WM_SLIDER_DONE, 3, 0);  // id 0: the id of a slider never made
    page.SaveToProfile(nullptr);
    EXPECT_EQ(Profile()->kb.nDebounce, before);
    EXPECT_EQ(Slot(), std::nullopt);
}

}  // namespace
