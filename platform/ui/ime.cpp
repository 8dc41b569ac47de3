// The pre-edit text as the presenter reports it, and the input method's state per focused window.
#include "platform/ui/ime.h"

#include <mutex>

#include "platform/ui/messages.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"

namespace ui {

namespace {
// Guards the text and its cursor together, so that GetPreedit answers a pair from the same report.
std::mutex g_mu;
std::string g_preedit;
int g_cursor = 0;
}  // namespace

void InjectPreedit(const std::string& utf8, int cursorBytes) {
    {
        std::lock_guard lk(g_mu);
        g_preedit = utf8;
        g_cursor = cursorBytes;
    }
    // The message carries no text: its receiver reads whatever is latest. Without a focus window
    // the text is stored and nothing is posted.
    if (HWND f = GetFocus()) PostMessage(f, WM_IME_COMPOSITION, 0, 0);
}

std::string GetPreedit(int* cursorBytes) {
    std::lock_guard lk(g_mu);
    if (cursorBytes) *cursorBytes = g_cursor;
    return g_preedit;
}

void SetInputMethodState(HWND hwnd, bool on, const RECT& caret) {
    Presenter* p = GetPresenter();
    HWND top = GetAncestorRoot(hwnd);
    if (!p || !top) return;
    // The caret's two corners are mapped from hwnd to its top-level window, whose coordinates the
    // presenter is given.
    POINT pts[2] = {{caret.left, caret.top}, {caret.right, caret.bottom}};
    MapWindowPoints(hwnd, top, pts, 2);
    p->SetInputMethod(top, on, RECT{pts[0].x, pts[0].y, pts[1].x, pts[1].y});
}

}  // namespace ui
