// The keyboard lighting page of a headless Alder 104 settings window: its effect list, the edits
// and the codes they raise with ApplyNow on and off, the per-key colours, the preview it starts,
// the faults it does not repeat, and the key presses that reach the preview once.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "controls/ui_helpers.h"
#include "platform/base/clock.h"
#include "platform/ui/input.h"
#include "shell/fonts.h"
#include "shell/quill_dlg.h"
#include "shell/setting_dlg.h"
#include "tests/pages/lighting/light_page_fixture.h"
#include "tests/shell/progress_closer.h"
#include "tests/shell/typist.h"
#include "tests/support/test_support.h"

namespace {

using namespace lighttest;

bool Visible(const CWnd& w) { return w.m_hWnd && (GetWindowStyle(w.m_hWnd) & WS_VISIBLE); }

TEST_F(LightPageTest, TheListTakesTheNamedEffectsLessTheMaskedOnesAndCountsThem) {
    EXPECT_EQ(Keys(page_->m_tree), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(Var().nListEffectNum, 13);
    Open("Alder 104", [](ST_DEVVAR& v) { v.LedMask = 1 << 3; });
    EXPECT_EQ(Keys(page_->m_tree), (std::vector<int>{0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(Var().nListEffectNum, 12);
    // A language change lists as the creation does: 23 names at most, masked ones left out, counted.
    std::string texts = "<root><config>";
    for (int i = 1; i <= 24; ++i) texts += base::Format("<tc_kb_led%d>e%d</tc_kb_led%d>", i, i, i);
    ASSERT_TRUE(ui_text_document().SetDoc(texts + "</config></root>"));
    load_ui_texts();
    page_->SetUIText();
    EXPECT_EQ(Keys(page_->m_tree).size(), 22u);
    EXPECT_EQ(Keys(page_->m_tree).back(), 22);
    EXPECT_EQ(Var().nListEffectNum, 22);
}

TEST_F(LightPageTest, WithApplyNowEachEditGoesIntoTheProfileWithItsCode) {
    p_->kb.led[3].bOption = 0;
    Choose(3);
    EXPECT_EQ(p_->kb.nLedIndex, 3u);
    EXPECT_EQ(Slot(), APPLY_LIGHT);

    ClearSlot();
    page_->m_sliderLight.SetPosByValue(4);
    page_->SendMessage(WM_SLIDER_DONE, 4, IDC_LED_LIGHT_SLIDER);
    EXPECT_EQ(p_->kb.led[3].nLight, 4);
    EXPECT_EQ(page_->m_lblLight.m_strText, "5");  // the Light list's entry
    EXPECT_EQ(Slot(), APPLY_LIGHT);

    // The option on raises 2, off 66; a picked colour clears it and raises 66.
    struct Case {
        const char* what;
        std::function<void()> act;
        BYTE option;
        DWORD code;
    } cases[] = {
        {"option on", [&] { page_->SendMessage(WM_COMMAND, 0, (LPARAM)page_->m_chkOption.m_hWnd); }, 1, 0x02},
        {"colour", [&] { page_->SendMessage(WM_COLORPANEL_COLOR, 0x123456, 0); }, 0, 0x42},
        {"option on again", [&] { page_->SendMessage(WM_COMMAND, 0, (LPARAM)page_->m_chkOption.m_hWnd); }, 1, 0x02},
        {"option off", [&] { page_->SendMessage(WM_COMMAND, 0, (LPARAM)page_->m_chkOption.m_hWnd); }, 0, 0x42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearSlot();
        c.act();
        EXPECT_EQ(p_->kb.led[3].bOption, c.option);
        EXPECT_EQ(Slot(), c.code);
    }
    EXPECT_EQ(p_->kb.led[3].clr[0], 0x123456u);

    // The per-key effect: exactly the chosen set's bit, code 18.
    ClearSlot();
    p_->kb.nColorSet = 2;
    p_->kb.dwColorSetMask = 0x1F;
    Choose(12);
    EXPECT_EQ(p_->kb.nLedIndex, 12u);
    EXPECT_EQ(p_->kb.dwColorSetMask, 4u);
    EXPECT_EQ(Slot(), 0x12u);
}

TEST_F(LightPageTest, WithApplyNowOffEditsWaitForTheSaveButton) {
    gVar.ApplyNow = 0;
    const ST_PROFILE before = *p_;
    Choose(3);
    page_->m_sliderLight.SetPosByValue(2);
    page_->SendMessage(WM_SLIDER_DONE, 2, IDC_LED_LIGHT_SLIDER);
    page_->SendMessage(WM_COLORPANEL_COLOR, 0x00FF00, 0);
    EXPECT_EQ(std::memcmp(&before, p_, sizeof before), 0);
    EXPECT_EQ(Slot(), std::nullopt);

    const SaveSeen s = Save(*page_, page_->m_btnSave);
    EXPECT_TRUE(s.window);
    EXPECT_EQ(s.slot, 0x42u | APPLY_WITH_PROGRESS);
    EXPECT_EQ(p_->kb.nLedIndex, 3u);
    EXPECT_EQ(p_->kb.led[3].nLight, 2);
    EXPECT_EQ(p_->kb.led[3].clr[0], 0x00FF00u);
    EXPECT_EQ(p_->kb.led[3].bOption, 0);

    // The per-key effect saves with 82 and its set's bit.
    p_->kb.nColorSet = 1;
    Choose(12);
    EXPECT_EQ(Save(*page_, page_->m_btnSave).slot, 0x52u | APPLY_WITH_PROGRESS);
    EXPECT_EQ(p_->kb.nLedIndex, 12u);
    EXPECT_EQ(p_->kb.dwColorSetMask, 2u);
}

TEST_F(LightPageTest, ThePerKeyEffectPaintsKeysByClickAndBand) {
    for (COLORREF& c : p_->kb.clrKey[p_->kb.nColorSet]) c = 0;
    Choose(12);
    IKbPicture* pic = page_->KbPicture();
    ASSERT_NE(pic, nullptr);
    EXPECT_TRUE(Visible(page_->m_cmbSet));
    EXPECT_FALSE(Visible(page_->m_sliderLight));
    EXPECT_FALSE(Visible(page_->m_chkOption));
    // A picked colour is only the paint.
    const ST_PROFILE before = *p_;
    ClearSlot();
    page_->SendMessage(WM_COLORPANEL_COLOR, 0x0000FF, 0);
    EXPECT_EQ(std::memcmp(&before, p_, sizeof before), 0);
    EXPECT_EQ(Slot(), std::nullopt);

    const int a = Index('A');
    const DWORD set = p_->kb.nColorSet;
    page_->SendMessage(WM_KB_KEY_CLICK, (WPARAM)a, 0);
    EXPECT_EQ(pic->KeyColor(a), 0x0000FFu);
    EXPECT_EQ(p_->kb.clrKey[set][a], 0x0000FFu);
    EXPECT_EQ(p_->kb.dwColorSetMask, 1u << set);
    EXPECT_EQ(Slot(), 0x10u);
    page_->SendMessage(WM_KB_KEY_CLICK, (WPARAM)a, 0);
    EXPECT_EQ(p_->kb.clrKey[set][a], 0u);
    // A key the definition keeps from colours is not painted.
    const int locked = Var().KeyNotToSetColor[0];
    ClearSlot();
    page_->SendMessage(WM_KB_KEY_CLICK, (WPARAM)locked, 0);
    EXPECT_EQ(p_->kb.clrKey[set][locked], 0u);
    EXPECT_EQ(Slot(), std::nullopt);

    // A band over the first row from Esc to F4.
    CWnd* w = pic->Wnd();
    const RECT esc = Var().rcKey[0], f4 = Var().rcKey[4];
    w->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(esc.left - 2, esc.top - 2));
    w->SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(f4.right + 2, f4.bottom + 2));
    w->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(f4.right + 2, f4.bottom + 2));
    Pump();
    for (int k = 0; k <= 4; ++k) EXPECT_EQ(p_->kb.clrKey[set][k], 0x0000FFu) << k;
    EXPECT_EQ(p_->kb.clrKey[set][5], 0u);
    EXPECT_EQ(Slot(), 0x10u);

    // Another colour set: shown on the picture, chosen whatever ApplyNow says.
    gVar.ApplyNow = 0;
    p_->kb.clrKey[2][a] = 0x00FF00;
    page_->m_cmbSet.m_nValue = 2;
    page_->SendMessage(WM_COMMAND, 0, (LPARAM)page_->m_cmbSet.m_hWnd);
    EXPECT_EQ(p_->kb.nColorSet, 2u);
    EXPECT_EQ(p_->kb.dwColorSetMask, 4u);
    EXPECT_EQ(pic->KeyColor(a), 0x00FF00u);
}

TEST_F(LightPageTest, AnEffectStartsItsPreviewAndTheTimerLightsKeys) {
    auto* pic = dynamic_cast<CKBColorDlg*>(page_->KbPicture());
    ASSERT_NE(pic, nullptr);
    Choose(6);  // kind 2, the colour cycle
    ASSERT_NE(pic->PreviewBlock(), nullptr);
    EXPECT_EQ(pic->PreviewBlock()->id, 2u);
    EXPECT_EQ(pic->PreviewBlock()->interval, 70u);
    pic->SendMessage(WM_TIMER, TIMER_EFFECT_PREVIEW, 0);
    int lit = 0;
    for (int i = 0; i < Var().nKeyNum; ++i) lit += pic->KeyColor(i) != 0;
    EXPECT_EQ(lit, Var().nKeyNum);
    // The shown effect's bit of ShowEffect clear: the header-only block.
    Open("Alder 104", [](ST_DEVVAR& v) { v.ShowEffect &= ~(1 << 6); });
    Choose(6);
    pic = dynamic_cast<CKBColorDlg*>(page_->KbPicture());
    ASSERT_NE(pic->PreviewBlock(), nullptr);
    EXPECT_EQ(pic->PreviewBlock()->id, 0u);
    // RGB 0: no colour controls, no option, no preview.
    Open("Alder 104", [](ST_DEVVAR& v) { v.RGB = 0; });
    Choose(3);
    pic = dynamic_cast<CKBColorDlg*>(page_->KbPicture());
    EXPECT_FALSE(Visible(page_->m_panel));
    EXPECT_FALSE(Visible(page_->m_btnColor));
    EXPECT_FALSE(Visible(page_->m_chkOption));
    EXPECT_TRUE(Visible(page_->m_sliderLight));
    EXPECT_EQ(pic->PreviewBlock(), nullptr);
}

// The real engine, counting its starts.
struct CountingEngine : IEffectPreview {
    explicit CountingEngine(int* starts) : starts(starts) {}
    int Start(IKbPicture& picture, const ST_EFFECT* block) override {
        ++*starts;
        return real->Start(picture, block);
    }
    bool Step(IKbPicture& picture) override { return real->Step(picture); }
    bool OnKeyPress(IKbPicture& picture, UINT vk, UINT flag) override { return real->OnKeyPress(picture, vk, flag); }
    const ST_EFFECT* Block() const override { return real->Block(); }
    std::unique_ptr<IEffectPreview> real = make_effect_preview();
    int* starts;
};

// The preview runs only while its page is in view: a page made hidden has its block but no
// timer; shown, the timer runs on from the kept block; hidden again (another page, or another
// device's window) the timer stops and the block waits as it was.
TEST_F(LightPageTest, ThePreviewTimerRunsOnlyWhileThePageIsInView) {
    int starts = 0;
    gPageFactories.EffectPreview = [&starts] { return std::make_unique<CountingEngine>(&starts); };
    Open("Alder 104");
    auto* pic = dynamic_cast<CKBColorDlg*>(page_->KbPicture());
    ASSERT_NE(pic, nullptr);
    ui::TimerState timer;
    auto running = [&] { return GetTimerState(pic->m_hWnd, TIMER_EFFECT_PREVIEW, &timer); };
    ASSERT_FALSE(page_->Wnd()->IsWindowVisible());
    ASSERT_NE(pic->PreviewBlock(), nullptr);
    ASSERT_GT(pic->PreviewBlock()->interval, 0u);
    EXPECT_FALSE(running());

    dlg_->ShowSubPage(KB_PAGE_LIGHTING);
    Choose(6);  // the colour cycle
    Pump();
    ASSERT_TRUE(running());
    EXPECT_EQ(timer.periodMs, 70u);
    const int started = starts;
    const ST_EFFECT* block = pic->PreviewBlock();
    struct Hide {
        const char* what;
        std::function<void()> hide, show;
    } hides[] = {
        {"another page", [&] { dlg_->ShowSubPage(KB_PAGE_KEYS); }, [&] { dlg_->ShowSubPage(KB_PAGE_LIGHTING); }},
        {"another window", [&] { dlg_->ShowWindow(SW_HIDE); }, [&] { dlg_->ShowWindow(SW_SHOW); }},
    };
    for (const Hide& h : hides) {
        SCOPED_TRACE(h.what);
        h.hide();
        Pump();
        EXPECT_FALSE(running());
        h.show();
        Pump();
        ASSERT_TRUE(running());
        EXPECT_EQ(timer.periodMs, 70u);
        EXPECT_EQ(pic->PreviewBlock(), block);
        EXPECT_EQ(starts, started);  // going on, not started again
    }
}

TEST_F(LightPageTest, TheFaultsOfTheListTheIndexAndTheLabelsChangeNothing) {
    // A click on the list's empty space: no notice with an item, nothing stored or sent.
    Choose(3);
    ClearSlot();
    page_->SendMessage(WM_TREE_CLICK, IDC_LED_EFFECT_TREE, 0);
    EXPECT_EQ(p_->kb.nLedIndex, 3u);
    EXPECT_EQ(Slot(), std::nullopt);
    // Rows 24 and 25 have no descriptor: nothing of them shows, the preview is dark.
    p_->kb.nLedIndex = 25;
    page_->LoadFromProfile(p_);
    EXPECT_FALSE(Visible(page_->m_sliderLight));
    EXPECT_FALSE(Visible(page_->m_sliderSpeed));
    EXPECT_FALSE(Visible(page_->m_panel));
    auto* pic = dynamic_cast<CKBColorDlg*>(page_->KbPicture());
    ASSERT_NE(pic->PreviewBlock(), nullptr);
    EXPECT_EQ(pic->PreviewBlock()->id, 0u);
    // A stored step past the lists keeps the labels.
    p_->kb.led[3].nLight = 200;
    p_->kb.led[3].nSpeed = 9;
    p_->kb.nLedIndex = 3;
    page_->m_lblLight.SetText("kept", 0, 0);
    page_->m_lblSpeed.SetText("kept", 0, 0);
    page_->LoadFromProfile(p_);
    EXPECT_EQ(page_->m_lblLight.m_strText, "kept");
    EXPECT_EQ(page_->m_lblSpeed.m_strText, "kept");
}

TEST_F(LightPageTest, SwatchesTakeColoursAndTheStoreButtonKeepsOne) {
    Choose(3);
    gSetting.clrCustom[7] = 0x445566;
    page_->LoadFromProfile(p_);
    ClearSlot();
    const RECT s = page_->m_rcSwatch[7];
    page_->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(s.left + 3, s.top + 3));
    EXPECT_EQ(page_->m_nSwatch, 7);
    EXPECT_EQ(p_->kb.led[3].clr[0], 0x445566u);
    EXPECT_EQ(Slot(), 0x42u);
    page_->SendMessage(WM_COLORPANEL_COLOR, 0x0A0B0C, 0);
    page_->SendMessage(WM_COMMAND, 0, (LPARAM)page_->m_btnStore.m_hWnd);
    EXPECT_EQ(gSetting.clrCustom[7], 0x0A0B0Cu);
    EXPECT_EQ(page_->m_clrSwatch[7], 0x0A0B0Cu);
}

// A number typed key by key into a field of the colour panel: the field keeps the focus, so the
// whole number stands in it, each value previews, and the typed number is applied once the field
// is left (or the typing has paused). Enter applies it at once and the keys stay in the field; a
// click into another field puts them there, and typing goes on in that field.
TEST_F(LightPageTest, ANumberTypedIntoTheColourPanelStaysInItsFieldAndApplies) {
    dlg_->ShowSubPage(KB_PAGE_LIGHTING);
    p_->kb.led[3].clr[0] = RGB(255, 0, 0);
    p_->kb.led[3].bOption = 0;
    Choose(3);
    Pump();
    ASSERT_TRUE(Visible(page_->m_panel));
    CEdit& red = *page_->m_panel.m_pEdit[0];
    CEdit& green = *page_->m_panel.m_pEdit[1];
    auto click = [&](const CEdit& field) {
        const RECT r = get_rect_in_parent(field.m_hWnd, nullptr, host_.m_hWnd);
        const POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ui::InjectMouseButton(host_.m_hWnd, ui::MouseButton::Left, true, at);
        ui::InjectMouseButton(host_.m_hWnd, ui::MouseButton::Left, false, at);
        Pump();
    };
    auto press = [](BYTE vk, const char* text) {
        ui::InjectKeyVk(vk, true);
        if (text) ui::InjectText(text);
        ui::InjectKeyVk(vk, false);
        Pump();
    };
    auto typed = [&](const char* digits) {
        for (const char* d = digits; *d; ++d) press((BYTE)*d, std::string(1, *d).c_str());
    };
    click(green);
    ASSERT_EQ(GetFocus(), green.m_hWnd);
    press(VK_END, nullptr);
    press(VK_BACK, nullptr);  // "0" cleared
    EXPECT_EQ(green.GetWindowText(), "");
    ClearSlot();
    typed("128");
    EXPECT_EQ(green.GetWindowText(), "128");
    EXPECT_EQ(GetFocus(), green.m_hWnd);
    EXPECT_EQ(p_->kb.led[3].clr[0], RGB(255, 128, 0)) << "the row the apply sends";
    EXPECT_EQ(page_->m_clrCur, RGB(255, 128, 0));
    EXPECT_EQ(Slot(), std::nullopt) << "applied once the typing has paused or the field is left";

    press(VK_RETURN, nullptr);
    EXPECT_EQ(GetFocus(), green.m_hWnd) << "the keys stay in the field";
    EXPECT_EQ(green.GetWindowText(), "128");
    EXPECT_EQ(Slot(), LED_CODE_COLOR) << "Enter applies the whole number";
    ClearSlot();
    for (int i = 0; i < 3; ++i) press(VK_BACK, nullptr);
    typed("96");
    EXPECT_EQ(green.GetWindowText(), "96") << "the digits after Enter go into the field";
    EXPECT_EQ(page_->m_clrCur, RGB(255, 96, 0));
    EXPECT_EQ(Slot(), std::nullopt);

    click(red);
    ASSERT_EQ(GetFocus(), red.m_hWnd);
    press(VK_END, nullptr);
    for (int i = 0; i < 3; ++i) press(VK_BACK, nullptr);
    typed("64");
    EXPECT_EQ(red.GetWindowText(), "64");
    EXPECT_EQ(GetFocus(), red.m_hWnd);
    EXPECT_EQ(p_->kb.led[3].clr[0], RGB(64, 96, 0));
}

// The colour fields of the lighting and side-light pages' colour panels, typed into on a keyboard
// on its cable and behind a receiver, with ApplyNow on and off and each setting that gives an
// apply a window, at each pace: a number after the field is cleared, a colour field by field with
// a click into each, Enter after the number. Every field keeps what was typed and the device's
// profile gets it; no progress or waiting window comes up for a typed number (it would take the
// next keys and clicks), and with ApplyNow on the device gets it in silent requests once the
// typing has paused, the field is left or Enter ends it; with ApplyNow off the save writes it.
TEST_F(LightPageTest, ColoursTypedIntoAColourPanelReachTheFieldsAndTheDeviceWhole) {
    struct Kind {
        const char* model;
        int32_t link;
    };
    struct Page {
        const char* name;
        bool side;
        std::vector<Kind> kinds;
    } const pages[] = {
        {"lighting", false, {{"Alder 104", LINK_WIRED}, {"Elm 104R", LINK_RECEIVER}, {"Dune 104W", LINK_RECEIVER}}},
        // Only Birch 104S has side lights: its link stands for the kinds. The combo keyboard (Fir
        // 104C) has no colour effects: Dune 104W behind its receiver stands for it above.
        {"side light", true, {{"Birch 104S", LINK_WIRED}, {"Birch 104S", LINK_RECEIVER}}},
    };
    enum Way { Cleared, FieldByField, Enter };
    base::ScopedVirtualClock clock;
    for (const Page& pg : pages)
        for (const Kind& kind : pg.kinds)
            for (int applyNow : {1, 0})
                for (const typing::Noise& noise : typing::kNoises)
                    for (const typing::Pace& pace : typing::kPaces)
                        for (Way way : {Cleared, FieldByField, Enter}) {
                            // ApplyNow off: nothing is applied while typing, whatever the rest.
                            if (!applyNow && (&noise != typing::kNoises || &pace != typing::kPaces)) continue;
                            SCOPED_TRACE(testing::Message()
                                         << pg.name << ", " << kind.model
                                         << (kind.link == LINK_WIRED ? " cable" : " receiver") << ", ApplyNow "
                                         << applyNow << ", ForceNoisy " << noise.forceNoisy << ", Rotating "
                                         << noise.rotating << ", " << pace.name << ", way " << way);
                            Open(kind.model);
                            dev_->pHidDev->m_bWireless = kind.link;
                            gVar.ApplyNow = applyNow;
                            gVar.ForceNoisy = noise.forceNoisy;
                            gVar.Rotating = noise.rotating;
                            ASSERT_TRUE(!pg.side || side_);
                            dlg_->ShowSubPage(pg.side ? KB_PAGE_SIDE_LIGHT : KB_PAGE_LIGHTING);
                            Pump();
                            CColorPanel& panel = pg.side ? side_->m_panel : page_->m_panel;
                            CTreeCtrlEx& tree = pg.side ? side_->m_tree : page_->m_tree;
                            int effect = -1;
                            {
                                // The choice of an effect applies too (with a window behind a receiver).
                                ProgressCloser choosing;
                                for (int k : Keys(tree)) {
                                    (pg.side ? p_->kb.sideLed[k] : p_->kb.led[k]).bOption = 0;
                                    if (pg.side)
                                        LightPageTest::Choose(side_->m_tree, *side_, IDC_SIDE_EFFECT_TREE, k);
                                    else
                                        Choose(k);
                                    Pump();
                                    if (Visible(panel) && panel.m_pEdit[2] && Visible(*panel.m_pEdit[1])) {
                                        effect = k;
                                        break;
                                    }
                                }
                            }
                            ASSERT_GE(effect, 0) << "an effect with a colour";
                            CEdit& red = *panel.m_pEdit[0];
                            CEdit& green = *panel.m_pEdit[1];
                            CEdit& blue = *panel.m_pEdit[2];
                            auto sent = [&] {
                                return pg.side ? p_->kb.sideLed[effect].clr[0] : p_->kb.led[p_->kb.nLedIndex].clr[0];
                            };
                            const COLORREF before = sent();
                            typing::Typist user(clock.get(), host_.m_hWnd, pace.pauseMs);
                            const DWORD code = pg.side ? (DWORD)LED_CODE_ROW : (DWORD)LED_CODE_COLOR;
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
                                const SaveSeen saved = Save(pg.side ? (CWnd&)*side_ : (CWnd&)*page_,
                                                            pg.side ? side_->m_btnSave : page_->m_btnSave);
                                EXPECT_TRUE(saved.window) << "the save writes it with its window";
                            }
                            EXPECT_EQ(sent(), want) << "the device's profile has the typed colour";
                        }
}

// A preview engine that notes the keys the filters hand it.
struct KeyLog : IEffectPreview {
    explicit KeyLog(std::vector<std::pair<UINT, UINT>>* keys) : keys(keys) {}
    int Start(IKbPicture&, const ST_EFFECT*) override { return 0; }
    bool Step(IKbPicture&) override { return false; }
    bool OnKeyPress(IKbPicture&, UINT vk, UINT flag) override {
        keys->push_back({vk, flag});
        return false;
    }
    const ST_EFFECT* Block() const override { return nullptr; }
    std::vector<std::pair<UINT, UINT>>* keys;
};

TEST_F(LightPageTest, AKeyMessageReachesThePreviewOnceWhereverItIsAimed) {
    std::vector<std::pair<UINT, UINT>> keys;
    gPageFactories.EffectPreview = [&keys] { return std::make_unique<KeyLog>(&keys); };
    Open("Alder 104");
    dlg_->ShowSubPage(KB_PAGE_LIGHTING);
    constexpr LPARAM kExtended = 1 << 24;
    struct Case {
        HWND target;
        WPARAM vk;
        LPARAM lParam;
        UINT want;
    } cases[] = {
        {page_->KbPicture()->Wnd()->m_hWnd, 'Q', 0, 'Q'},  // the picture's own filter
        {page_->m_btnColor.m_hWnd, 'Q', 0, 'Q'},           // the page's
        {page_->m_hWnd, VK_CONTROL, kExtended, 0xA3},      // right Ctrl, mapped by the page
        {page_->m_hWnd, VK_RETURN, kExtended, 0xFD},       // keypad Enter
        {dlg_->m_hWnd, 'Q', 0, 'Q'},                       // the settings window's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        keys.clear();
        MSG m{c.target, WM_KEYDOWN, c.vk, c.lParam, 0, {}};
        ::WalkPreTranslateTree(&m);
        EXPECT_EQ(keys, (std::vector<std::pair<UINT, UINT>>{{c.want, 0}}));
    }
}

}  // namespace

namespace {

using namespace lighttest;

// The texts of the list's items in order.
std::vector<std::string> Names(CTreeCtrlEx& tree) {
    std::vector<std::string> v;
    for (HTREEITEM i = tree.GetRootItem(); i; i = tree.GetNextSiblingItem(i)) v.push_back(tree.GetItemText(i));
    return v;
}

// The device folder's led.xml of the language in use names the effects; one that cannot be
// parsed names none, a name missing in the middle ends the list, no file falls back to the UI
// texts, and a language change reads the UI texts again.
TEST_F(LightPageTest, TheDeviceFolderNamesTheEffectsInTheLanguageInUse) {
    testing_support::TempDir folder;
    const std::string original = dev_->szPath;
    ASSERT_EQ(std::system(("cp -r '" + original + "/.' '" + folder.path() + "' && mkdir -p '" + folder.path() +
                           "/Text/xx' && rm -f '" + folder.path() + "/Text/xx/led.xml'")
                              .c_str()),
              0);
    const int lang = gVar.nLangIndex;
    const std::string code = gVar.Lang[0].code;
    gVar.nLangIndex = 0;
    gVar.Lang[0].code = "xx";
    const std::string led = folder.path() + "/Text/xx/led.xml";
    auto write = [&](const std::string& text) {
        FILE* f = std::fopen(led.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    };
    struct Case {
        const char* what;
        const char* file;  // none: no led.xml
        std::vector<std::string> names;
    } cases[] = {
        {"three names",
         "<led><config><tc_kb_led1>Glow</tc_kb_led1><tc_kb_led2>Tide</tc_kb_led2>"
         "<tc_kb_led3>Ember</tc_kb_led3></config></led>",
         {"Glow", "Tide", "Ember"}},
        {"a gap ends the list",
         "<led><config><tc_kb_led1>Glow</tc_kb_led1><tc_kb_led3>Ember</tc_kb_led3>"
         "</config></led>",
         {"Glow"}},
        {"names outside config", "<led><tc_kb_led1>Glow</tc_kb_led1></led>", {}},
        {"cannot be parsed", "<led><config><tc_kb_led1>Glow</config>", {}},
        {"no file", nullptr, {"effect 1", "effect 2", "effect 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.file)
            write(c.file);
        else
            std::remove(led.c_str());
        dev_->szPath = folder.path();
        Open("Alder 104");
        std::vector<std::string> names = Names(page_->m_tree);
        if (!c.file) names.resize(std::min<size_t>(names.size(), 3));
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(Var().nListEffectNum, c.file ? (int)c.names.size() : 13);
    }
    // A language change reads the file of the language again, and without one the UI texts.
    write(cases[0].file);
    Open("Alder 104");
    ASSERT_EQ(Names(page_->m_tree), cases[0].names);
    page_->SetUIText();
    EXPECT_EQ(Names(page_->m_tree), cases[0].names);
    EXPECT_EQ(Var().nListEffectNum, 3);
    std::remove(led.c_str());
    page_->SetUIText();
    EXPECT_EQ(Names(page_->m_tree).size(), 13u);
    EXPECT_EQ(Names(page_->m_tree).front(), "effect 1");
    EXPECT_EQ(Var().nListEffectNum, 13);

    gVar.nLangIndex = lang;
    gVar.Lang[0].code = code;
    dev_->szPath = original;
}

// A sample with names of its own in each language: after a switch to German and back, the list is
// the one a fresh start in that language shows, row for row (names, effects, indent), counted
// alike and with the same effect selected.
// The lighting pages' slider labels are set in the page font, which grows with the level.
TEST_F(LightPageTest, TheSliderLabelsAreSetInThePageFont) {
    create_shared_fonts(2);
    ASSERT_NE(gFont2, nullptr);
    Open("Birch 104S");
    ASSERT_NE(side_, nullptr);
    for (CPngBtn* label : {&page_->m_lblLight, &page_->m_lblSpeed, &side_->m_lblLight, &side_->m_lblSpeed}) {
        ASSERT_TRUE(label->m_hWnd);
        EXPECT_EQ(label->m_pFont, gFont2);
    }
    dlg_.reset();
    main_.m_pSettingDlg = nullptr;
    delete_shared_fonts();
}

// At a scale level the keyboard icon before the device's name grows with the level on the
// lighting and the side-light page: the pixels the icon changes on the page (read with and without
// it) reach across the icon's opaque part times the factor, inside the place the level gives it.
TEST_F(LightPageTest, AtAScaleLevelTheKeyboardIconBeforeTheNameGrows) {
    const int oldLevel = gVar.nScaleLevel;
    const float oldFactor = gScaleFactor;
    const BYTE oldShow = gVar.ShowDevNameInPage;
    gVar.ShowDevNameInPage = 1;
    gVar.nScaleLevel = 3;
    gScaleFactor = scale_factor_for_level(3);
    const float f = gScaleFactor;
    ASSERT_GE(f, 1.5f);
    Open("Birch 104S");
    ASSERT_NE(side_, nullptr);
    dlg_->ScaleForDpi();  // as the main window does at a level
    ASSERT_NE(dlg_->m_pKbIcon, nullptr);
    const ui::Bitmap& icon = *dlg_->m_pKbIcon;
    // The icon's opaque part in the skin.
    RECT opaque{icon.Width(), icon.Height(), 0, 0};
    for (int y = 0; y < icon.Height(); ++y)
        for (int x = 0; x < icon.Width(); ++x)
            if (ui::ArgbA(icon.GetPixel(x, y)) == 255) {
                opaque = RECT{std::min<LONG>(opaque.left, x), std::min<LONG>(opaque.top, y),
                              std::max<LONG>(opaque.right, x + 1), std::max<LONG>(opaque.bottom, y + 1)};
            }
    ASSERT_GE(opaque.right - opaque.left, 8);
    ASSERT_GE(opaque.bottom - opaque.top, 8);
    struct Page {
        int type;
        CWnd* page;
        RECT title;
    } pages[] = {{KB_PAGE_LIGHTING, page_, page_->m_rcTitle}, {KB_PAGE_SIDE_LIGHT, side_, side_->m_rcTitle}};
    for (const Page& p : pages) {
        SCOPED_TRACE(p.type);
        dlg_->ShowSubPage(p.type);
        Pump();
        const RECT at = get_rect_in_parent(p.page->m_hWnd, nullptr, host_.m_hWnd);
        const ui::Bitmap with = ui::ReadWindowPixels(host_.m_hWnd);
        std::unique_ptr<ui::Bitmap> kept = std::move(dlg_->m_pKbIcon);
        p.page->Invalidate(FALSE);
        Pump();
        const ui::Bitmap without = ui::ReadWindowPixels(host_.m_hWnd);
        dlg_->m_pKbIcon = std::move(kept);
        // The icon's place at the level, and the pixels it changed in the band left of the name.
        const int w = scaled_by(icon.Width(), f), h = scaled_by(icon.Height(), f);
        const RECT place{p.title.left - scaled_by(6, f) - w, p.title.top + scaled_by(6, f),
                         p.title.left - scaled_by(6, f), p.title.top + scaled_by(6, f) + h};
        RECT changed{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
        int outside = 0;
        for (int y = std::max<int>(0, p.title.top - h); y < place.bottom + h; ++y)
            for (int x = std::max<int>(0, place.left - w); x < p.title.left; ++x) {
                if ((with.GetPixel(at.left + x, at.top + y) & 0xFFFFFF) ==
                    (without.GetPixel(at.left + x, at.top + y) & 0xFFFFFF))
                    continue;
                outside += !::PtInRect(place, POINT{x, y});
                changed = RECT{std::min<LONG>(changed.left, x), std::min<LONG>(changed.top, y),
                               std::max<LONG>(changed.right, x + 1), std::max<LONG>(changed.bottom, y + 1)};
            }
        EXPECT_EQ(outside, 0);
        // Smoothing may blur an edge by a pixel or two.
        EXPECT_NEAR(changed.left, place.left + opaque.left * f, 2);
        EXPECT_NEAR(changed.right, place.left + opaque.right * f, 2);
        EXPECT_NEAR(changed.top, place.top + opaque.top * f, 2);
        EXPECT_NEAR(changed.bottom, place.top + opaque.bottom * f, 2);
    }
    gVar.ShowDevNameInPage = oldShow;
    gVar.nScaleLevel = oldLevel;
    gScaleFactor = oldFactor;
}

TEST_F(LightPageTest, ALanguageChangeListsWhatAFreshStartInThatLanguageLists) {
    gVar.Lang[0] = {"English", "en"};
    gVar.Lang[1] = {"Deutsch", "de"};
    gVar.ProListTxtOffset = 13;
    struct Rows {
        std::vector<std::string> names;
        std::vector<int> keys, indents;
        int count = 0, selected = -1;
        bool operator==(const Rows&) const = default;
    };
    auto rows = [&] {
        Rows r;
        for (HTREEITEM i = page_->m_tree.GetRootItem(); i; i = page_->m_tree.GetNextSiblingItem(i)) {
            r.names.push_back(page_->m_tree.GetItemText(i));
            r.keys.push_back(page_->m_tree.FindRecord(i)->key);
            r.indents.push_back(page_->m_tree.FindRecord(i)->x);
        }
        r.count = Var().nListEffectNum;
        r.selected = page_->SelectedEffect();
        return r;
    };
    auto masked = [](ST_DEVVAR& v) { v.LedMask = 1 << 3; };
    Rows fresh[2];
    for (int lang : {0, 1}) {
        ASSERT_TRUE(set_language(lang, false));
        Open("Alder 104", masked);
        Choose(12);
        fresh[lang] = rows();
    }
    ASSERT_EQ(fresh[1].names.size(), 15u);  // the file's 16 names less the masked one
    EXPECT_EQ(fresh[1].names[11], "Farbe je Taste");
    EXPECT_EQ(fresh[0].names[11], "Per-key colours");
    EXPECT_EQ(fresh[0].indents.front(), 13);

    ASSERT_TRUE(set_language(0, false));
    Open("Alder 104", masked);
    Choose(12);
    EXPECT_EQ(rows(), fresh[0]);
    for (int lang : {1, 0}) {
        SCOPED_TRACE(gVar.Lang[lang].code);
        ASSERT_TRUE(set_language(lang, false));
        dlg_->UpdateTexts();
        const Rows now = rows();
        EXPECT_EQ(now.names, fresh[lang].names);
        EXPECT_EQ(now.keys, fresh[lang].keys);
        EXPECT_EQ(now.indents, fresh[lang].indents);
        EXPECT_EQ(now.count, fresh[lang].count);
        EXPECT_EQ(now.selected, 12);
    }
}

}  // namespace
