// The side-light page of a headless Birch 104S settings window: its list, the edits stored at once
// whatever ApplyNow says, the five speed steps with raw labels, and the save with the progress bar.
#include "tests/pages/lighting/light_page_fixture.h"

namespace {

using namespace lighttest;

class SideLightTest : public LightPageTest {
protected:
    void SetUp() override {
        LightPageTest::SetUp();
        Open("Birch 104S");
        ASSERT_NE(side_, nullptr);
        ASSERT_NE(side_->EffectTree(), nullptr);
    }
    void Choose(int a) { LightPageTest::Choose(side_->m_tree, *side_, IDC_SIDE_EFFECT_TREE, a); }
};

TEST_F(SideLightTest, TheListHoldsTheFiveSideEffectsAndTheSpeedHasFiveSteps) {
    EXPECT_EQ(Keys(side_->m_tree), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(side_->m_sliderSpeed.m_nSteps, 5);
    EXPECT_EQ(side_->m_sliderLight.m_nSteps, Var().SideLightNum);
    // Indexes of 5 or more show nothing.
    side_->ShowSideEffect(2);
    side_->ShowSideEffect(5);
    EXPECT_EQ(side_->m_nShownEffect, 2);
}

TEST_F(SideLightTest, EditsAreStoredAtOnceAndSentOnlyWithApplyNow) {
    gVar.ApplyNow = 0;
    Choose(2);
    EXPECT_EQ(p_->kb.nSideLedIndex, 2u);
    EXPECT_EQ(Slot(), std::nullopt);
    side_->m_sliderSpeed.SetPosByValue(3);
    side_->SendMessage(WM_SLIDER_DONE, 3, IDC_LED_SPEED_SLIDER);
    EXPECT_EQ(p_->kb.sideLed[2].nSpeed, 3);
    EXPECT_EQ(side_->m_lblSpeed.m_strText, "3");  // the raw step
    // A colour switches the option off and stores both.
    p_->kb.sideLed[2].bOption = 1;
    side_->ShowSideEffect(2);
    ASSERT_TRUE(side_->m_chkOption.m_bChecked);
    side_->SendMessage(WM_COLORPANEL_COLOR, 0x334455, 0);
    EXPECT_EQ(p_->kb.sideLed[2].clr[0], 0x334455u);
    EXPECT_EQ(p_->kb.sideLed[2].bOption, 0);
    EXPECT_EQ(Slot(), std::nullopt);
    gVar.ApplyNow = 1;
    Choose(3);
    EXPECT_EQ(Slot(), APPLY_LIGHT);
    // An empty click changes nothing.
    ClearSlot();
    side_->SendMessage(WM_TREE_CLICK, IDC_SIDE_EFFECT_TREE, 0);
    EXPECT_EQ(p_->kb.nSideLedIndex, 3u);
    EXPECT_EQ(Slot(), std::nullopt);
}

TEST_F(SideLightTest, TheSaveShowsTheProgressBarEvenWithRotating) {
    for (int rotating : {0, 1}) {
        SCOPED_TRACE(rotating);
        gVar.Rotating = rotating;
        gVar.ApplyNow = 0;
        const SaveSeen s = Save(*side_, side_->m_btnSave);
        EXPECT_TRUE(s.window);
        EXPECT_TRUE(s.bar);
        EXPECT_EQ(s.slot, 0x8002u);
    }
}

TEST_F(SideLightTest, ABackgroundClickDragsTheMainWindow) {
    host_.drags = 0;
    side_->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(600, 20));
    Pump();
    EXPECT_EQ(host_.drags, 1);
}

}  // namespace
