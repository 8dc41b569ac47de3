// The pages' key filter: key-down and key-up of Enter, Esc, Space and F1 are taken; other keys,
// the system-key messages and characters go to the dialog's default translation.
#include <vector>

#include "controls/key_filter.h"
#include "tests/controls/kit_test_util.h"

namespace {

// Calls the page key filter directly with hand-made messages, and the key predicates with plain
// values. This dialog records the wParam of each WM_COMMAND, since a dialog's default handling
// turns Enter and Esc into such commands.
class Page : public CDialog {
public:
    std::vector<WPARAM> commands;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        // Returning here keeps the command from CDialog, whose default handling of OK or Cancel
        // would end the dialog.
        if (msg == WM_COMMAND) {
            commands.push_back(w);
            return 0;
        }
        return CDialog::WindowProc(msg, w, l);
    }
};

using KeyFilter = kittest::HeadlessKitTest;

TEST_F(KeyFilter, TakesTheFourKeysAndPassesEverythingElse) {
    Page page;
    ASSERT_TRUE(page.Create(nullptr));
    // The key alone does not decide: VK_RETURN is taken with WM_KEYDOWN but not with WM_SYSKEYDOWN
    // or WM_CHAR.
    struct Case {
        UINT msg;
        WPARAM key;
        BOOL taken;
    } cases[] = {
        {WM_KEYDOWN, VK_RETURN, TRUE}, {WM_KEYUP, VK_RETURN, TRUE},      {WM_KEYDOWN, VK_ESCAPE, TRUE},
        {WM_KEYUP, VK_ESCAPE, TRUE},   {WM_KEYDOWN, VK_SPACE, TRUE},     {WM_KEYUP, VK_SPACE, TRUE},
        {WM_KEYDOWN, VK_F1, TRUE},     {WM_KEYUP, VK_F1, TRUE},          {WM_KEYDOWN, 'A', FALSE},
        {WM_KEYDOWN, VK_TAB, FALSE},   {WM_KEYDOWN, VK_F10, FALSE},      {WM_SYSKEYDOWN, VK_RETURN, FALSE},
        {WM_SYSKEYUP, VK_F1, FALSE},   {WM_SYSKEYDOWN, VK_SPACE, FALSE}, {WM_CHAR, VK_RETURN, FALSE},
        {WM_CHAR, ' ', FALSE},
    };
    for (const Case& c : cases) {
        MSG m{page.m_hWnd, c.msg, c.key, 0, 0, {}};
        EXPECT_EQ(dialog_page_key_filter(&page, &m), c.taken) << c.msg << " " << c.key;
    }
    // Nothing of the dialog's own Enter and Esc handling ran.
    kittest::Pump();
    // The pump comes first so that posted commands would be in the list too.
    EXPECT_TRUE(page.commands.empty());
    EXPECT_EQ(dialog_page_key_filter(&page, nullptr), FALSE);
    page.DestroyWindow();
}

}  // namespace

TEST(KeyPredicates, ModifiersAreShiftCtrlAltAndWinAndKeyMessagesArePlainOrSystem) {
    for (int vk : {VK_SHIFT, VK_CONTROL, VK_MENU, VK_LSHIFT, VK_RSHIFT, VK_LCONTROL, VK_RCONTROL, VK_LMENU, VK_RMENU,
                   VK_LWIN, VK_RWIN})
        EXPECT_TRUE(is_modifier_vk(vk)) << vk;
    // The element type is spelled out because 'A' is a char and the VK_ codes are ints, so a bare
    // list has no common type.
    for (int vk : std::initializer_list<int>{'A', VK_CAPITAL, VK_NUMLOCK, VK_APPS, VK_TAB, VK_F1, 0})
        EXPECT_FALSE(is_modifier_vk(vk)) << vk;
    for (UINT m : {WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP}) EXPECT_TRUE(is_key_message(m)) << m;
    // WM_CHAR (0x102) lies between WM_KEYUP (0x101) and WM_SYSKEYDOWN (0x104), so one range check
    // over the key messages would fail here.
    for (UINT m : {WM_CHAR, WM_SYSCHAR, WM_LBUTTONDOWN, WM_USER}) EXPECT_FALSE(is_key_message(m)) << m;
}
