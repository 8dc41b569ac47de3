// The automation channel's layout answer on a window of the test's own: a button's tip and
// caption, and with +drawn what the button draws.
#include <gtest/gtest.h>

#include <string>

#include "controls/png_btn.h"
#include "controls/ui_helpers.h"
#include "shell/automation_layout.h"
#include "tests/shell/shell_fixture.h"

namespace {

// Asks for the layout of one live window twice, first by its title alone and then with the +drawn
// prefix, and checks the text of both answers; the window and its button must exist until the
// second answer is in.
TEST_F(ShellTest, TheLayoutNamesAButtonsTipAndWithDrawnWhatItPrints) {
    CWnd top;
    ASSERT_TRUE(top.CreateEx(0, "layout probe", WS_POPUP | WS_VISIBLE, RECT{0, 0, 300, 200}, nullptr, 0));
    CPngBtn btn;
    create_png_button(&btn, &top, nullptr, nullptr, nullptr, FALSE, FALSE, "Go", RECT{10, 20, 110, 50});
    btn.SetTooltip("one; two\nthree \"q\"");
    const std::string plain = RunAutomationLayout("layout probe");
    // The tip comes back on one line: the semicolon as a comma, the newline as a space, each quote
    // behind a backslash.
    EXPECT_NE(plain.find("button 10,20,110,50 parent=-1 tip=\"one, two three \\\"q\\\"\" font="), std::string::npos)
        << plain;
    EXPECT_NE(plain.find(" text=Go"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("; print "), std::string::npos) << plain;
    const std::string drawn = RunAutomationLayout("+drawn layout probe");
    const size_t print = drawn.find("; print ");
    ASSERT_NE(print, std::string::npos) << drawn;
    // Searching from print on matters, since the button's own entry also carries text=Go and could
    // match first.
    EXPECT_NE(drawn.find("parent=0 font=", print), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("text=Go", print), std::string::npos) << drawn;
    btn.DestroyWindow();
    top.DestroyWindow();
}

}  // namespace
