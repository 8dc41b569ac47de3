// Dialogs and nested modal loops.
#include "platform/ui/dialog.h"

#include <algorithm>

#include "platform/ui/edit.h"
#include "platform/ui/input.h"
#include "platform/ui/internal.h"

using namespace ui::detail;

namespace ui {

namespace {
std::function<void(HWND)>& ModalLoopWatch() {
    static std::function<void(HWND)> watch;
    return watch;
}
}  // namespace

void SetModalLoopWatchForTest(std::function<void(HWND)> watch) { ModalLoopWatch() = std::move(watch); }

INT_PTR RunModalLoop(HWND hwnd) {
    auto& s = S();
    auto frame = std::make_unique<ModalFrame>();
    frame->hwnd = hwnd;
    frame->result = IDCANCEL;
    ModalFrame* f = frame.get();
    s.modal.push_back(std::move(frame));
    if (ModalLoopWatch()) {
        const auto watch = ModalLoopWatch();  // it may set another one
        watch(hwnd);
    }
    MSG msg;
    while (!f->ended) {
        if (!GetMessage(&msg)) {
            // WM_QUIT ends every loop; put it back for the loops outside this one.
            for (auto& m : s.modal) m->ended = true;
            PostQuitMessage((int)msg.wParam);
            break;
        }
        if (!WalkPreTranslateTree(&msg)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    INT_PTR r = f->result;
    auto it = std::find_if(s.modal.begin(), s.modal.end(), [&](auto& p) { return p.get() == f; });
    if (it != s.modal.end()) s.modal.erase(it);
    return r;
}

void EndModalLoop(HWND hwnd, INT_PTR result) {
    for (auto& m : S().modal)
        if (m->hwnd == hwnd && !m->ended) {
            m->ended = true;
            m->result = result;
        }
    PostMessage(nullptr, WM_NULL, 0, 0);  // the loop notices when GetMessage returns
}

void EndAllModalLoops(INT_PTR result) {
    for (auto& m : S().modal)
        if (!m->ended) {
            m->ended = true;
            m->result = result;
        }
    PostMessage(nullptr, WM_NULL, 0, 0);  // the loop notices when GetMessage returns
}

void EndModalLoopsAbove(HWND hwnd, INT_PTR result) {
    auto& v = S().modal;
    size_t i = 0;
    while (i < v.size() && v[i]->hwnd != hwnd) ++i;
    for (size_t j = i + 1; j < v.size(); ++j) {
        if (!v[j]->ended) {
            v[j]->ended = true;
            v[j]->result = result;
        }
        DropHeldInput(v[j]->hwnd);
    }
    PostMessage(nullptr, WM_NULL, 0, 0);  // the loop notices when GetMessage returns
}

int ModalDepth() { return (int)S().modal.size(); }
HWND InnermostModalWindow() { return S().modal.empty() ? nullptr : S().modal.back()->hwnd; }
bool InModalLoop(HWND hwnd) {
    for (auto& m : S().modal)
        if (m->hwnd == hwnd) return true;
    return false;
}

}  // namespace ui

static HWND OwnerFor(HWND parent) {
    HWND o = parent ? GetAncestorRoot(parent) : ui::GetMainWindow();
    return o;
}

static RECT PlaceDialog(const CDialog& d, HWND owner) {
    if (!IsRectEmpty(d.m_rcInit)) return d.m_rcInit;
    RECT base;
    if (!owner || !GetWindowRect(owner, &base))
        base = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    int x = base.left + (RectWidth(base) - d.m_size.cx) / 2;
    int y = base.top + (RectHeight(base) - d.m_size.cy) / 2;
    return RECT{x, y, x + d.m_size.cx, y + d.m_size.cy};
}

BOOL CDialog::Create(HWND parent, DWORD style, DWORD exStyle) {
    m_hParent = parent;
    HWND owner = OwnerFor(parent);
    RECT r = PlaceDialog(*this, owner);
    bool visible = style & WS_VISIBLE;
    if (!CreateEx(exStyle, m_strTitle, (style & ~WS_VISIBLE) | WS_POPUP, r, owner, 0)) return FALSE;
    HWND h = m_hWnd;
    ::SendMessage(h, WM_INITDIALOG, 0, 0);
    if (visible && IsWindow(h)) ShowWindow(SW_SHOW);
    return IsWindow(h);
}

// The control that had the keys before a box opened takes them again when it closes: it is still
// there, shown and enabled, in a window that no other box holds disabled.
static bool CanTakeFocusBack(HWND h) {
    if (!h || !IsWindow(h) || !::IsWindowVisible(h)) return false;
    for (HWND w = h; w; w = (GetWindowStyle(w) & WS_CHILD) ? ::GetParent(w) : nullptr)
        if (!IsWindowEnabled(w)) return false;
    return true;
}

INT_PTR CDialog::DoModal() {
    HWND owner = OwnerFor(m_hParent);
    RECT r = PlaceDialog(*this, owner);
    const HWND focusBefore = ::GetFocus();
    const bool hold = m_bHoldInput;
    const HWND baseModal = ui::InnermostModalWindow();
    const HWND keysBefore = KeyTargetNow();
    m_bModal = true;
    if (!CreateEx(m_dwExStyle, m_strTitle, (m_dwStyle & ~WS_VISIBLE) | WS_POPUP, r, owner, 0)) {
        m_bModal = false;
        return -1;
    }
    HWND h = m_hWnd;
    if (hold) BeginInputHold(h, baseModal, keysBefore);
    bool ownerWasEnabled = owner && IsWindowEnabled(owner);
    if (ownerWasEnabled) ::EnableWindow(owner, FALSE);
    // The loop exists before WM_INITDIALOG so that an EndDialog inside it ends the run at once.
    auto& s = S();
    auto frame = std::make_unique<ModalFrame>();
    frame->hwnd = h;
    frame->result = IDCANCEL;
    ModalFrame* f = frame.get();
    s.modal.push_back(std::move(frame));
    ::SendMessage(h, WM_INITDIALOG, 0, 0);
    bool endedEarly = f->ended;
    INT_PTR result = f->result;
    s.modal.erase(std::find_if(s.modal.begin(), s.modal.end(), [&](auto& p) { return p.get() == f; }));
    if (!endedEarly && IsWindow(h)) {
        if (!::IsWindowVisible(h)) ::ShowWindow(h, SW_SHOW);
        // A box that took the keys gives them to its first field, with the caret.
        if (IsWindow(h) && ::GetFocus() == h) ui::FocusFirstField(h);
        result = ui::RunModalLoop(h);
    }
    if (ownerWasEnabled && IsWindow(owner)) ::EnableWindow(owner, TRUE);
    // The keys go back where they were before the box, unless something in the box's time put
    // them elsewhere outside it (a box that ended is hidden already: its keys went to its owner).
    const HWND focusNow = ::GetFocus();
    const bool boxHadFocus = !focusNow || focusNow == h || focusNow == owner || (IsWindow(h) && ::IsChild(h, focusNow));
    const bool giveBack = boxHadFocus && focusBefore != h && CanTakeFocusBack(focusBefore);
    if (giveBack) ::SetFocus(focusBefore);
    if (IsWindow(h)) ::ShowWindow(h, SW_HIDE);
    if (giveBack)
        SetForegroundWindow(focusBefore);
    else if (IsWindow(h) && owner && IsWindow(owner) && ::IsWindowVisible(owner))
        SetForegroundWindow(owner);
    if (IsWindow(h)) DestroyWindow();  // the dialog's own teardown (virtual)
    m_bModal = false;
    // What came for the other windows meanwhile is taken now, the keys back where they were.
    if (hold) EndInputHold(h);
    return result;
}

void CDialog::EndDialog(INT_PTR result) {
    if (!m_hWnd) return;
    if (m_bModal) {
        // Ends this dialog's loop, whether it runs yet or not (see DoModal).
        for (auto& m : S().modal)
            if (m->hwnd == m_hWnd && !m->ended) {
                m->ended = true;
                m->result = result;
            }
        ::PostMessage(nullptr, WM_NULL, 0, 0);
    }
    ::ShowWindow(m_hWnd, SW_HIDE);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM) {
    switch (LOWORD(wParam)) {
        case IDOK:
            OnOK();
            return TRUE;
        case IDCANCEL:
            OnCancel();
            return TRUE;
    }
    return FALSE;
}

LRESULT CDialog::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            return OnInitDialog();
        case WM_COMMAND:
            if (OnCommand(wParam, lParam)) return 0;
            break;
        case WM_CLOSE:
            // A dialog's close is its cancel command.
            ::SendMessage(m_hWnd, WM_COMMAND, IDCANCEL, 0);
            return 0;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN) {
        if (msg->wParam == VK_RETURN) {
            ::PostMessage(m_hWnd, WM_COMMAND, IDOK, 0);
            return TRUE;
        }
        if (msg->wParam == VK_ESCAPE) {
            ::PostMessage(m_hWnd, WM_COMMAND, IDCANCEL, 0);
            return TRUE;
        }
    }
    return FALSE;
}
