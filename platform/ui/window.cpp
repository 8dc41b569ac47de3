// The window tree: creation and destruction, geometry, visibility, focus, capture, regions, scroll
// bars. Invalidation and painting are in paint.cpp, timers in timers.cpp.
#include "platform/ui/window.h"

#include <cairo.h>

#include <algorithm>

#include "platform/base/text.h"
#include "platform/ui/canvas.h"
#include "platform/ui/dialog.h"
#include "platform/ui/internal.h"
#include "platform/ui/scroll_info.h"

namespace ui::detail {

// Holds the window tree in one process-wide State and implements the Win32-style calls that
// create, query, place, show, focus and destroy windows. A map from handle to record owns each
// Wnd, while the child lists, parent links and the list of top-level windows are plain pointers
// into it. Only top-level windows get a backing surface, so clipping and hit testing work in the
// coordinates of the top-level window. Most calls take the state's mutex, look the handle up,
// change the record and release the lock before they send messages or call the presenter. Message
// handlers may destroy windows, which is why many functions look a handle up again after a send.
State& S() {
    static State* s = new State();  // lives for the process: threads may still post at exit
    return *s;
}

// Yields null for a handle that is unknown or already destroyed. The map owns the record, so the
// pointer is good only until FreeTree erases the entry; keep the handle, not the pointer, across
// anything that can run a handler.
Wnd* Find(HWND h) {
    auto& s = S();
    auto it = s.wnds.find((std::uintptr_t)h);
    if (it == s.wnds.end()) return nullptr;
    return it->second.get();
}

// Follows parent links, not owner links, so an owned popup is its own top. Null in gives null out.
Wnd* TopOf(Wnd* w) {
    while (w && w->parent) w = w->parent;
    return w;
}

int BorderOf(const Wnd* w) { return (w->style & WS_BORDER) ? 1 : 0; }

// The client area relative to the window's own corner: the border comes off all four sides, then
// the scroll bars off the right and bottom. A 200x100 window with a border and a vertical bar
// gives {1, 1, 199, 99}, then right = 199 - 17 = 182.
RECT ClientInWindow(const Wnd* w) {
    int b = BorderOf(w);
    RECT r{b, b, w->rc.right - w->rc.left - b, w->rc.bottom - w->rc.top - b};
    if (w->style & WS_VSCROLL) r.right -= 17;
    if (w->style & WS_HSCROLL) r.bottom -= 17;
    // A window smaller than its bars would get an inverted rectangle: 10 wide with a vertical bar
    // and no border gives right = -7, which becomes 0. The result is then empty and its width is
    // never negative.
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

// Works in mutual recursion with ClientRectInTop, one level of the tree per round, until the
// top-level window ends it. A child's rc is relative to its parent's client area, while a
// top-level rc is in screen coordinates and so is replaced by one at the origin. A child at (10,
// 20) in a bordered top-level window lands at (11, 21).
RECT WindowRectInTop(Wnd* w) {
    if (w->IsTop()) return RECT{0, 0, w->rc.right - w->rc.left, w->rc.bottom - w->rc.top};
    RECT pc = ClientRectInTop(w->parent);
    RECT r = w->rc;
    OffsetRect(&r, pc.left, pc.top);
    return r;
}

RECT ClientRectInTop(Wnd* w) {
    RECT wr = WindowRectInTop(w);
    RECT c = ClientInWindow(w);
    OffsetRect(&c, wr.left, wr.top);
    return c;
}

// A window's own flag stays set while an ancestor is hidden, so the whole chain has to be checked.
bool VisibleChain(Wnd* w) {
    for (; w; w = w->parent)
        if (!w->visible) return false;
    return true;
}

// What of `clip` (a part of w's window, top-level coordinates) the ancestors, shapes and siblings
// leave visible.
static Region ClipToAncestors(Wnd* w, Region clip) {
    for (Wnd* a = w; a; a = a->parent) {
        // w itself is left out here because VisibleFrameClip passes in the border and scroll bar
        // strips, which lie outside w's client area and would be cut to nothing.
        if (a != w) clip.Intersect(ClientRectInTop(a));
        RECT ar = WindowRectInTop(a);
        if (a->shape) {
            // A shape is stored relative to its window's corner, so a copy is shifted and the
            // stored one stays as it is.
            Region sh = *a->shape;
            sh.Offset(ar.left, ar.top);
            clip.Intersect(sh);
        }
        // The child list runs from top to bottom, so the siblings ahead of a are the ones that can
        // cover it, and the loop stops on reaching a. The style is read from a, the covered
        // window, not from the sibling above it.
        if (a->parent && (a->style & WS_CLIPSIBLINGS)) {
            for (Wnd* sib : a->parent->children) {
                if (sib == a) break;
                if (sib->visible) clip.Subtract(WindowRectInTop(sib));
            }
        }
    }
    return clip;
}

// The non-client part, border and scroll bars, is what remains of the window rectangle once the
// client area is taken out.
Region VisibleFrameClip(Wnd* w) {
    Region frame(WindowRectInTop(w));
    frame.Subtract(ClientRectInTop(w));
    return ClipToAncestors(w, frame);
}

// Where painting w's client area may leave pixels, in top-level coordinates. It is empty if
// ancestors or children cover everything.
Region VisibleClip(Wnd* w) {
    Region clip = ClipToAncestors(w, Region(ClientRectInTop(w)));
    // Children are always clipped out: their pixels stay in the backing surface.
    for (Wnd* c : w->children)
        if (c->visible) {
            // A shaped child is cut out by its shape alone, so the parent still paints the corners
            // of the child's rectangle that the shape leaves open.
            Region cr(WindowRectInTop(c));
            if (c->shape) {
                Region sh = *c->shape;
                RECT r = WindowRectInTop(c);
                sh.Offset(r.left, r.top);
                cr = sh;
            }
            clip.Subtract(cr);
        }
    return clip;
}

// The caller owns the result and frees it with cairo_surface_destroy. Sizes below 1 are raised to
// 1, so even a 0x0 window has a surface to draw on. The presenter may supply its own kind of
// surface; if there is no presenter or it returns null, a plain memory image is used.
static cairo_surface_t* NewBacking(int w, int h) {
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    if (S().presenter)
        if (cairo_surface_t* s = S().presenter->NewBacking(w, h)) return s;
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
}

// Runs just before a record is erased, so that no state slot goes on naming a dead handle. It
// sends no messages: focus and capture changes that need a notice must be made before this point.
static void ReleaseRefs(HWND h) {
    auto& s = S();
    if (s.focus == h) s.focus = nullptr;
    if (s.capture == h) s.capture = nullptr;
    if (s.active == h) s.active = nullptr;
    if (s.trackLeave == h) s.trackLeave = nullptr;
    if (s.lastDownWnd == h) s.lastDownWnd = nullptr;
    if (s.mainWnd == h) s.mainWnd = nullptr;
    DropTimers(h);
}

LRESULT CallProc(Wnd* w, UINT msg, WPARAM wp, LPARAM lp);

}  // namespace ui::detail

using namespace ui::detail;

struct CWndAccess {
    // Delivers a message to an object and keeps curMsg_, curW_ and curL_ right for nested sends.
    // If a WM_SIZE handler causes a WM_MOVE on the same object and then calls Default(), the
    // restored fields make it forward WM_SIZE, not WM_MOVE.
    static LRESULT Call(CWnd* o, UINT msg, WPARAM wp, LPARAM lp) {
        // Copied before the call, since o cannot be read afterwards until it is known to be alive.
        HWND h = o->m_hWnd;
        UINT pm = o->curMsg_;
        WPARAM pw = o->curW_;
        LPARAM pl = o->curL_;
        o->curMsg_ = msg;
        o->curW_ = wp;
        o->curL_ = lp;
        LRESULT r = o->WindowProc(msg, wp, lp);
        // The object may be gone (destroyed and deleted in its own handler).
        std::lock_guard lk(S().mu);
        // Compares pointers without touching o: both ~CWnd and FreeTree break the link between
        // record and object, so a match means the object is still attached.
        Wnd* w = Find(h);
        if (w && w->obj == o) {
            o->curMsg_ = pm;
            o->curW_ = pw;
            o->curL_ = pl;
        }
        return r;
    }
};

namespace ui::detail {
// A window without an object, either created that way or cut loose by ~CWnd, gets the default
// handling.
LRESULT CallProc(Wnd* w, UINT msg, WPARAM wp, LPARAM lp) {
    HWND h = w->h;
    if (w->obj) return CWndAccess::Call(w->obj, msg, wp, lp);
    return DefWindowProc(h, msg, wp, lp);
}

HWND FromId(std::uintptr_t id) { return (HWND)id; }

// Clears input state, timers, modal and posted entries but leaves the window records and their
// surfaces in place.
void ResetLayerState() {
    auto& s = S();
    std::lock_guard lk(s.mu);
    s.timers.clear();
    s.focus = s.capture = s.active = s.mainWnd = s.trackLeave = s.lastDownWnd = nullptr;
    std::fill(std::begin(s.keys), std::end(s.keys), 0);
    s.modal.clear();
    s.holds.clear();
    s.quitting = false;
    s.ready.clear();
    // The queue lock is taken while the state lock is held. Code that needs both must keep this
    // order, or two threads could deadlock.
    std::lock_guard q(s.qmu);
    s.posted.clear();
}
}  // namespace ui::detail

// ---------------------------------------------------------------------------------------------
// CWnd

CWnd::~CWnd() {
    // After a normal DestroyWindow the handle is already null and nothing is left to do. Otherwise
    // the object is detached first, so the messages sent during destruction go to DefWindowProc
    // and FreeTree does not queue this object for PostNcDestroy.
    if (m_hWnd && IsWindow(m_hWnd)) {
        HWND h = m_hWnd;
        {
            std::lock_guard lk(S().mu);
            if (Wnd* w = Find(h)) w->obj = nullptr;  // no virtual calls into a dying object
        }
        ::DestroyWindow(h);
    }
    m_hWnd = nullptr;
}

BOOL CWnd::CreateEx(DWORD exStyle, const std::string& text, DWORD style, const RECT& r, HWND parent, UINT id,
                    DWORD classStyle) {
    // Passes this along so that the handle is stored in m_hWnd before WM_CREATE arrives. The
    // rectangle is given as edges and turned into a position and size here.
    HWND h = CreateWindowEx(exStyle, text, style, r.left, r.top, r.right - r.left, r.bottom - r.top, parent, id, this,
                            classStyle);
    return h != nullptr;
}

LRESULT CWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) { return DefWindowProc(m_hWnd, msg, wParam, lParam); }
BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }
BOOL CWnd::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }
// Forwards the message as it was delivered, from the fields CWndAccess::Call keeps. Changes a
// handler makes to its own parameters are not seen; to pass on altered values, call DefWindowProc
// directly.
LRESULT CWnd::Default() { return DefWindowProc(m_hWnd, curMsg_, curW_, curL_); }

// Null means either an unknown handle or a window that has no object.
CWnd* CWnd::FromHandle(HWND hwnd) {
    std::lock_guard lk(S().mu);
    Wnd* w = Find(hwnd);
    return w ? w->obj : nullptr;
}

BOOL CWnd::ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
BOOL CWnd::MoveWindow(int x, int y, int w, int h, BOOL repaint) { return ::MoveWindow(m_hWnd, x, y, w, h, repaint); }
void CWnd::SetWindowText(const std::string& t) { ::SetWindowText(m_hWnd, t); }
HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
    return (HICON)::SendMessage(m_hWnd, WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, (LPARAM)icon);
}
HICON CWnd::GetIcon(BOOL bigIcon) const {
    return (HICON)::SendMessage(m_hWnd, WM_GETICON, bigIcon ? ICON_BIG : ICON_SMALL, 0);
}
std::string CWnd::GetWindowText() const { return ::GetWindowText(m_hWnd); }
void CWnd::GetClientRect(RECT* r) const { ::GetClientRect(m_hWnd, r); }
void CWnd::GetWindowRect(RECT* r) const { ::GetWindowRect(m_hWnd, r); }
void CWnd::Invalidate(BOOL erase) { ::InvalidateRect(m_hWnd, nullptr, erase); }
void CWnd::InvalidateRect(const RECT* r, BOOL erase) { ::InvalidateRect(m_hWnd, r, erase); }
void CWnd::UpdateWindow() { ::UpdateWindow(m_hWnd); }
UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT ms) { return ::SetTimer(m_hWnd, id, ms); }
BOOL CWnd::KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
BOOL CWnd::EnableWindow(BOOL e) { return ::EnableWindow(m_hWnd, e); }
HWND CWnd::GetParent() const { return ::GetParent(m_hWnd); }
BOOL CWnd::PostMessage(UINT m, WPARAM w, LPARAM l) { return ::PostMessage(m_hWnd, m, w, l); }
LRESULT CWnd::SendMessage(UINT m, WPARAM w, LPARAM l) { return ::SendMessage(m_hWnd, m, w, l); }
void CWnd::ScreenToClient(POINT* p) const { ::ScreenToClient(m_hWnd, p); }
void CWnd::ClientToScreen(POINT* p) const { ::ClientToScreen(m_hWnd, p); }
// Converts the two corners one by one. The mapping is a plain shift, so the size is kept.
void CWnd::ScreenToClient(RECT* r) const {
    POINT a{r->left, r->top}, b{r->right, r->bottom};
    ::ScreenToClient(m_hWnd, &a);
    ::ScreenToClient(m_hWnd, &b);
    *r = RECT{a.x, a.y, b.x, b.y};
}
void CWnd::ClientToScreen(RECT* r) const {
    POINT a{r->left, r->top}, b{r->right, r->bottom};
    ::ClientToScreen(m_hWnd, &a);
    ::ClientToScreen(m_hWnd, &b);
    *r = RECT{a.x, a.y, b.x, b.y};
}

// ---------------------------------------------------------------------------------------------
// Creation and destruction

HWND CreateWindowEx(DWORD exStyle, const std::string& text, DWORD style, int x, int y, int w, int h, HWND parent,
                    UINT id, CWnd* object, DWORD classStyle) {
    // Runs in a fixed order: register the record, announce a top-level window to the presenter,
    // send WM_CREATE, then show. Null comes back off the UI thread, when the layer is not running,
    // for a child whose parent is unknown, and when the WM_CREATE handler refuses or destroys the
    // window.
    auto& s = S();
    if (!s.running || !ui::IsUiThread()) return nullptr;
    Wnd* wnd = nullptr;
    HWND hwnd;
    {
        std::lock_guard lk(s.mu);
        Wnd* p = nullptr;
        // Only a WS_CHILD window needs a live parent. For other styles the parent argument merely
        // names an owner and may be null.
        if (style & WS_CHILD) {
            p = Find(parent);
            if (!p) return nullptr;
        }
        auto u = std::make_unique<Wnd>();
        wnd = u.get();
        hwnd = (HWND)(s.nextId++);
        wnd->h = hwnd;
        wnd->obj = object;
        // Visibility and the disabled state live in their own fields, and GetWindowStyle merges
        // them back in. The requested WS_VISIBLE is acted on at the end, through ShowWindow.
        wnd->style = style & ~(WS_VISIBLE | WS_DISABLED);
        wnd->enabled = !(style & WS_DISABLED);
        wnd->exStyle = exStyle;
        wnd->classStyle = classStyle;
        wnd->ctrlId = id;
        wnd->text = text;
        // Negative sizes count as 0, so right and bottom never fall below left and top.
        wnd->rc = RECT{x, y, x + std::max(0, w), y + std::max(0, h)};
        wnd->sb[0].nMax = wnd->sb[1].nMax = 100;
        if (p) {
            wnd->parent = p;
            p->children.push_back(wnd);  // later children lie below earlier ones
        } else {
            // The owner is always a top-level window: given a button inside a dialog, the dialog
            // becomes the owner.
            Wnd* ow = Find(parent);
            wnd->owner = ow ? TopOf(ow)->h : nullptr;
            // The list of top-level windows is kept front to back with the topmost ones first.
            // With two topmost windows and one ordinary one, a new ordinary window goes in at
            // index 2 and a new topmost one at index 0.
            size_t at = 0;
            if (!(exStyle & WS_EX_TOPMOST))
                while (at < s.tops.size() && (s.tops[at]->exStyle & WS_EX_TOPMOST)) ++at;
            s.tops.insert(s.tops.begin() + at, wnd);
            wnd->backing = NewBacking(w, h);
        }
        // Set before WM_CREATE is sent, so the handler can already use its own handle.
        if (object) object->m_hWnd = hwnd;
        s.wnds[(std::uintptr_t)hwnd] = std::move(u);
    }
    // The presenter hears of the window before WM_CREATE, so a handler that sets the title or
    // moves the window refers to one the presenter has been told about.
    if (wnd->IsTop() && s.presenter) {
        ui::TopWindowInfo info{wnd->style, exStyle, wnd->owner, wnd->rc, text};
        s.presenter->CreateTop(hwnd, info);
        if (wnd->exStyle & WS_EX_LAYERED) s.presenter->SetOpacity(hwnd, 255);
    }
    // A result of -1 from the handler refuses the creation, and the half-made window is taken down
    // through the normal path.
    if (SendMessage(hwnd, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    // The handler may have destroyed the window and still returned something other than -1. In
    // that case wnd dangles, so this test must come before it is used again.
    if (!IsWindow(hwnd)) return nullptr;
    // Tests the argument, because the bit was stripped from wnd->style above. Tool and no-activate
    // top-level windows are shown without taking the activation.
    if (style & WS_VISIBLE)
        ShowWindow(hwnd, (wnd->IsTop() && (exStyle & (WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW))) ? SW_SHOWNA : SW_SHOW);
    return hwnd;
}

// Sends WM_DESTROY to a parent before its children, while all the records still exist, so handlers
// can still query the tree. The children are gathered as handles after the parent's handler has
// run, and each is looked up again because an earlier handler may have removed it.
static void SendDestroyTree(Wnd* w) {
    HWND h = w->h;
    CallProc(w, WM_DESTROY, 0, 0);
    std::vector<HWND> kids;
    {
        std::lock_guard lk(S().mu);
        if (Wnd* ww = Find(h))
            for (Wnd* c : ww->children) kids.push_back(c->h);
    }
    for (HWND k : kids) {
        Wnd* c;
        {
            std::lock_guard lk(S().mu);
            c = Find(k);
            // With the mark set, a DestroyWindow call on this child from a handler returns at once
            // and does not free the record under this walk.
            if (c) c->destroying = true;
        }
        if (c) SendDestroyTree(c);
    }
}

// Erases the records from the leaves up; the caller holds the lock. Objects are only collected in
// objs, because PostNcDestroy runs their own code and has to wait until the lock is released.
static void FreeTree(Wnd* w, std::vector<std::pair<CWnd*, HWND>>* objs) {
    auto& s = S();
    // Loops over a copy, since each child removes itself from w->children.
    for (Wnd* c : std::vector<Wnd*>(w->children)) FreeTree(c, objs);
    ReleaseRefs(w->h);
    if (w->obj) objs->push_back({w->obj, w->h});
    if (w->backing) cairo_surface_destroy(w->backing);
    if (w->parent) {
        auto& v = w->parent->children;
        v.erase(std::remove(v.begin(), v.end(), w), v.end());
    } else {
        s.tops.erase(std::remove(s.tops.begin(), s.tops.end(), w), s.tops.end());
    }
    // Erasing the entry deletes w, so this has to stay the last step.
    s.wnds.erase((std::uintptr_t)w->h);
}

BOOL DestroyWindow(HWND hwnd) {
    auto& s = S();
    // Destruction goes through fixed stages: owned windows, hiding, release of capture, the
    // presenter, WM_DESTROY down the tree, erasing the records, PostNcDestroy, and last the
    // hand-over of focus.
    if (!ui::IsUiThread()) return FALSE;
    Wnd* w;
    HWND owner = nullptr;
    bool hadFocusInside = false;
    {
        std::lock_guard lk(s.mu);
        w = Find(hwnd);
        if (!w) return FALSE;
        // A repeated call, typically from a handler of this same destruction, reports success and
        // leaves the work to the outer call.
        if (w->destroying) return TRUE;
        w->destroying = true;
    }
    // Owned windows go first.
    std::vector<HWND> owned;
    {
        // The handles are gathered first because each nested DestroyWindow changes s.tops.
        std::lock_guard lk(s.mu);
        for (Wnd* t : s.tops)
            if (t->owner == hwnd) owned.push_back(t->h);
    }
    for (HWND o : owned) DestroyWindow(o);
    ui::EndModalLoop(hwnd, IDCANCEL);
    {
        std::lock_guard lk(s.mu);
        // Handlers of the owned windows have run since the last lookup, so the old pointer cannot
        // be relied on.
        w = Find(hwnd);
        if (!w) return TRUE;
        if (w->visible) {
            // Marked hidden before the area is invalidated, so that what lies beneath counts as
            // uncovered.
            w->visible = false;
            InvalidateUnder(w);
        }
        owner = w->IsTop() ? w->owner : nullptr;
        // Has to be found out while the parent links exist; FreeTree later clears s.focus and
        // leaves no trace of where it was.
        for (Wnd* f = Find(s.focus); f; f = f->parent)
            if (f == w) hadFocusInside = true;
    }
    // Capture is given up while its holder still exists, so that the holder gets
    // WM_CAPTURECHANGED. IsChild does not count the window itself, hence the second test.
    if (s.capture && IsChild(hwnd, s.capture)) ReleaseCapture();
    if (s.capture == hwnd) ReleaseCapture();
    if (w->IsTop() && s.presenter) s.presenter->DestroyTop(hwnd);
    SendDestroyTree(w);
    std::vector<std::pair<CWnd*, HWND>> objs;
    HWND parentH = nullptr;
    {
        std::lock_guard lk(s.mu);
        w = Find(hwnd);
        if (!w) return TRUE;
        parentH = w->parent ? w->parent->h : nullptr;
        FreeTree(w, &objs);
    }
    for (auto& [o, h] : objs) {
        // The handle is cleared before PostNcDestroy so that the handler may delete its object:
        // the destructor then sees no window, and o is not touched again in this round.
        if (o->m_hWnd == h) {
            o->m_hWnd = nullptr;
            o->PostNcDestroy();
        }
    }
    if (hadFocusInside) {
        // A child hands the focus to its parent, a top-level window to its owner. In the second
        // case the owner also becomes the active window.
        HWND next = parentH ? parentH : owner;
        if (next && IsWindow(next)) SetFocus(next);
        if (!parentH && owner && IsWindow(owner)) {
            std::lock_guard lk(s.mu);
            s.active = owner;
        }
    }
    Wake();
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Queries

BOOL IsWindow(HWND hwnd) {
    std::lock_guard lk(S().mu);
    return Find(hwnd) != nullptr;
}
BOOL IsWindowVisible(HWND hwnd) {
    std::lock_guard lk(S().mu);
    Wnd* w = Find(hwnd);
    return w && VisibleChain(w);
}
BOOL IsWindowEnabled(HWND hwnd) {
    std::lock_guard lk(S().mu);
    Wnd* w = Find(hwnd);
    return w && w->enabled;
}
BOOL IsIconic(HWND hwnd) {
    std::lock_guard lk(S().mu);
    Wnd* w = Find(hwnd);
    return w && w->iconic;
}
BOOL IsChild(HWND parent, HWND hwnd) {
    std::lock_guard lk(S().mu);
    Wnd* w = Find(hwnd);
    Wnd* p = Find(parent);
    if (!w || !p) return FALSE;
    // Starts at the parent, so a window is not its own child. Owner links do not count.
    for (Wnd* a = w->parent; a; a = a->parent)
        if (a == p) return TRUE;
    return FALSE;
}
HWND GetParent(HWND hwnd) {
    std::lock_guard lk(S().mu);
    Wnd* w = Find(hwnd);
    if (!w) return nullptr;
    // For a top-level window this is the owner, so a non-null result does not prove that the
    // window is a child. GetWindowOwner tells the two apart.
    return w->parent ? w->parent->h : w->owner;
}
HWND GetWindowOwner(HWND hwnd) {
    std::lock_guard lk(S().mu);
    Wnd* w = Find(hwnd);
    return w && w->IsTop() ? w->owner : nullptr;
}
HWND GetAncestorRoot(HWND hwnd) {
    std::lock_guard lk(S().mu);
    Wnd* w = Find(hwnd);
    return w ? TopOf(w)->h : nullptr;
}
std::vector<HWND> GetChildWindows(HWND parent) {
    std::lock_guard lk(S().mu);
    std::vector<HWND> v;
    if (Wnd* p = Find(parent))
        for (Wnd* c : p->children) v.push_back(c->h);
    return v;
}
std::vector<HWND> GetTopLevelWindows() {
    std::lock_guard lk(S().mu);
    std::vector<HWND> v;
    for (Wnd* t : S().tops) v.push_back(t->h);
    return v;
}
BOOL EnumWindows(const std::function<BOOL(HWND)>& fn) {
    // Walks a snapshot without holding the lock, so fn may create or destroy windows. Destroyed
    // ones are skipped, and new ones are not visited in this pass.
    for (HWND h : GetTopLevelWindows())
        if (IsWindow(h) && !fn(h)) return FALSE;
    return TRUE;
}
// The first argument is ignored. Titles are compared without regard to case, the frontmost match
// wins, and a null title matches the first window in the list.
HWND FindWindow(const char*, const char* title) {
    std::lock_guard lk(S().mu);
    for (Wnd* t : S().tops)
        if (!title || base::EqualsNoCase(t->text, title)) return t->h;
    return nullptr;
}
// Searches direct children only; if several share an id, the one highest in z-order is returned.
HWND GetDlgItem(HWND parent, int id) {
    std::lock_guard lk(S().mu);
    if (Wnd* p = Find(parent))
        for (Wnd* c : p->children)
            if ((int)c->ctrlId == id) return c->h;
    return nullptr;
}
int GetDlgCtrlID(HWND hwnd) {
    std::lock_guard lk(S().mu);
    Wnd* w = Find(hwnd);
    return w ? (int)w->ctrlId : 0;
}
DWORD GetWindowStyle(HWND hwnd) {
    std::lock_guard lk(S().mu);
    Wnd* w = Find(hwnd);
    if (!w) return 0;
    // Rebuilds the state bits from their fields, so the result reflects the present state and not
    // the style given at creation.
    return w->style | (w->visible ? WS_VISIBLE : 0) | (w->enabled ? 0 : WS_DISABLED) | (w->iconic ? WS_MINIMIZE : 0);
}
DWORD GetWindowExStyle(HWND hwnd) {
    std::lock_guard lk(S().mu);
    Wnd* w = Find(hwnd);
    return w ? w->exStyle : 0;
}
void SetWindowStyle(HWND hwnd, DWORD style) {
    std::lock_guard lk(S().mu);
    // State bits in the argument are dropped: visibility, enabling and iconic state change only
    // through ShowWindow and EnableWindow, which also send the messages.
    if (Wnd* w = Find(hwnd)) w->style = style & ~(WS_VISIBLE | WS_DISABLED | WS_MINIMIZE);
}
void SetWindowExStyle(HWND hwnd, DWORD ex) {
    std::lock_guard lk(S().mu);
    // Changes the record alone. Setting WS_EX_TOPMOST here does not move the window in the
    // z-order; SetWindowPos with HWND_TOPMOST does both.
    if (Wnd* w = Find(hwnd)) w->exStyle = ex;
}
DWORD GetClassStyle(HWND hwnd) {
    std::lock_guard lk(S().mu);
    Wnd* w = Find(hwnd);
    return w ? w->classStyle : 0;
}
void SetClassStyle(HWND hwnd, DWORD cs) {
    std::lock_guard lk(S().mu);
    if (Wnd* w = Find(hwnd)) w->classStyle = cs;
}

BOOL SetWindowText(HWND hwnd, const std::string& text) {
    bool top;
    {
        std::lock_guard lk(S().mu);
        Wnd* w = Find(hwnd);
        if (!w) return FALSE;
        w->text = text;
        top = w->IsTop();
    }
    // The text may be stored from any thread, but the presenter is called only on the UI thread
    // and with the lock released.
    if (top && S().presenter && ui::IsUiThread()) S().presenter->SetTitle(hwnd, text);
    return TRUE;
}
std::string GetWindowText(HWND hwnd) {
    std::lock_guard lk(S().mu);
    Wnd* w = Find(hwnd);
    return w ? w->text : std::string();
}

// ---------------------------------------------------------------------------------------------
// Geometry

BOOL GetWindowRect(HWND hwnd, RECT* r) {
    std::lock_guard lk(S().mu);
    Wnd* w = Find(hwnd);
    if (!w || !r) return FALSE;
    // Only the top-level rc is in screen coordinates, so its corner is added to the rectangle
    // within the top. With the top at (100, 50), a child found at (10, 20) ends up at (110, 70).
    Wnd* t = TopOf(w);
    *r = WindowRectInTop(w);
    OffsetRect(r, t->rc.left, t->rc.top);
    return TRUE;
}
BOOL GetClientRect(HWND hwnd, RECT* r) {
    std::lock_guard lk(S().mu);
    Wnd* w = Find(hwnd);
    if (!w || !r) return FALSE;
    RECT c = ClientInWindow(w);
    *r = RECT{0, 0, c.right - c.left, c.bottom - c.top};
    return TRUE;
}
BOOL ClientToScreen(HWND hwnd, POINT* p) {
    std::lock_guard lk(S().mu);
    Wnd* w = Find(hwnd);
    if (!w || !p) return FALSE;
    RECT c = ClientRectInTop(w);
    Wnd* t = TopOf(w);
    p->x += c.left + t->rc.left;
    p->y += c.top + t->rc.top;
    return TRUE;
}
BOOL ScreenToClient(HWND hwnd, POINT* p) {
    std::lock_guard lk(S().mu);
    Wnd* w = Find(hwnd);
    if (!w || !p) return FALSE;
    RECT c = ClientRectInTop(w);
    Wnd* t = TopOf(w);
    p->x -= c.left + t->rc.left;
    p->y -= c.top + t->rc.top;
    return TRUE;
}
int MapWindowPoints(HWND from, HWND to, POINT* pts, int count) {
    // A null window on either side stands for the screen. Each point goes through screen
    // coordinates, so the two windows may belong to different top-level windows.
    for (int i = 0; i < count; ++i) {
        if (from) ClientToScreen(from, &pts[i]);
        if (to) ScreenToClient(to, &pts[i]);
    }
    return count;
}

static bool HitsWindow(Wnd* w, POINT topPt) {
    RECT wr = WindowRectInTop(w);
    if (!PtInRect(wr, topPt)) return false;
    // A point inside the rectangle but outside the shape misses, and the search goes on to
    // whatever lies behind.
    if (w->shape && !w->shape->Contains(topPt.x - wr.left, topPt.y - wr.top)) return false;
    return true;
}

// Deepest visible window of the tree of t under a point in t's coordinates.
static Wnd* HitTest(Wnd* t, POINT topPt) {
    if (!t->visible || !HitsWindow(t, topPt)) return nullptr;
    Wnd* cur = t;
    for (;;) {
        RECT cr = ClientRectInTop(cur);
        // A point on the border or a scroll bar belongs to cur itself; children are confined to
        // the client area, so they are not tried.
        if (!PtInRect(cr, topPt)) return cur;
        Wnd* next = nullptr;
        // The first hit is the highest child, and the search descends into it without returning to
        // the ones below. Children with WS_EX_TRANSPARENT let the point through, while disabled
        // windows are still hit.
        for (Wnd* c : cur->children)
            if (c->visible && !(c->exStyle & WS_EX_TRANSPARENT) && HitsWindow(c, topPt)) {
                next = c;
                break;
            }
        if (!next) return cur;
        cur = next;
    }
}

namespace ui::detail {
Wnd* HitTestTop(Wnd* t, POINT topPt) { return HitTest(t, topPt); }
}  // namespace ui::detail

HWND WindowFromPoint(POINT screen) {
    std::lock_guard lk(S().mu);
    // Goes from front to back, and a window whose shape misses the point gives way to the next
    // one.
    for (Wnd* t : S().tops) {
        if (!t->visible || t->iconic) continue;
        POINT p{screen.x - t->rc.left, screen.y - t->rc.top};
        if (Wnd* w = HitTest(t, p)) return w->h;
    }
    return nullptr;
}
HWND ChildWindowFromPoint(HWND parent, POINT client) {
    std::lock_guard lk(S().mu);
    Wnd* p = Find(parent);
    if (!p) return nullptr;
    RECT c = ClientRectInTop(p);
    POINT tp{client.x + c.left, client.y + c.top};
    // Unlike HitTest this looks one level down only and also finds hidden children. With no child
    // there, the result is the parent for a point in its client area and null outside it.
    for (Wnd* ch : p->children)
        if (HitsWindow(ch, tp)) return ch->h;
    return PtInRect(RECT{0, 0, c.right - c.left, c.bottom - c.top}, client) ? parent : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Showing, moving, z-order

static bool Activates(Wnd* w, int cmd) {
    if (!w->IsTop()) return false;
    // These styles rule out activation for every show command. For other top-level windows it
    // depends on the command; SW_HIDE is not listed because ShowWindow handles it before asking.
    if (w->exStyle & (WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW)) return false;
    return cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWMINIMIZED && cmd != SW_MINIMIZE;
}

BOOL ShowWindow(HWND hwnd, int cmd) {
    // The normal result is whether the window was visible before, not whether the call worked.
    auto& s = S();
    Wnd* w;
    bool wasVisible;
    {
        std::lock_guard lk(s.mu);
        w = Find(hwnd);
        if (!w) return FALSE;
        wasVisible = w->visible;
    }
    if (cmd == SW_HIDE) {
        if (!wasVisible) return FALSE;
        // The handler is told but cannot refuse: unlike the showing branch, hiding does not read
        // the flags back.
        WINDOWPOS wp{hwnd, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER};
        SendMessage(hwnd, WM_WINDOWPOSCHANGING, 0, (LPARAM)&wp);
        {
            std::lock_guard lk(s.mu);
            w = Find(hwnd);
            if (!w) return TRUE;
            w->visible = false;
            InvalidateUnder(w);
        }
        SendMessage(hwnd, WM_SHOWWINDOW, FALSE, 0);
        if (w->IsTop() && s.presenter) s.presenter->ShowTop(hwnd, false, false);
        HWND f = s.focus;
        // Focus must not stay inside a hidden tree, so it moves to the parent or owner, or to
        // nothing if there is none.
        if (f && (f == hwnd || IsChild(hwnd, f))) {
            HWND next = w->parent ? w->parent->h : w->owner;
            SetFocus(next && IsWindow(next) ? next : nullptr);
        }
        SendMessage(hwnd, WM_WINDOWPOSCHANGED, 0, (LPARAM)&wp);
        Wake();
        return TRUE;
    }
    bool minimize = (cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED);
    // SW_SHOW is not among these, so it leaves an iconic window iconic.
    bool restore = (cmd == SW_RESTORE || cmd == SW_SHOWNORMAL || cmd == SW_SHOWMAXIMIZED);
    if (!wasVisible) {
        WINDOWPOS wp{hwnd, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER};
        SendMessage(hwnd, WM_WINDOWPOSCHANGING, 0, (LPARAM)&wp);
        if (!(wp.flags & SWP_SHOWWINDOW)) return FALSE;  // a handler kept it hidden
        {
            std::lock_guard lk(s.mu);
            w = Find(hwnd);
            if (!w) return FALSE;
            w->visible = true;
            InvalidateTree(w);
        }
        SendMessage(hwnd, WM_SHOWWINDOW, TRUE, 0);
        if (!IsWindow(hwnd)) return FALSE;
        if (w->IsTop() && s.presenter) {
            // Painting comes before the window appears, so that its first frame has contents.
            // Paint handlers can destroy the window, hence the check right after.
            if (!minimize && ui::IsUiThread()) {
                PaintTreeNow(hwnd);
                if (!IsWindow(hwnd)) return FALSE;
            }
            s.presenter->Present(hwnd, w->backing, RECT{0, 0, RectWidth(w->rc), RectHeight(w->rc)});
            s.presenter->ShowTop(hwnd, true, Activates(w, cmd));
        }
        SendMessage(hwnd, WM_WINDOWPOSCHANGED, 0, (LPARAM)&wp);
    }
    if (!IsWindow(hwnd)) return FALSE;
    if (w->IsTop()) {
        if (minimize && !w->iconic) {
            w->iconic = true;
            if (s.presenter) s.presenter->SetIconic(hwnd, true);
        } else if (restore && w->iconic) {
            w->iconic = false;
            if (s.presenter) s.presenter->SetIconic(hwnd, false);
            std::lock_guard lk(s.mu);
            InvalidateTree(w);
        }
        // Activation also applies to a window that was visible already, so a plain SW_SHOW brings
        // it back as the active one.
        if (Activates(w, cmd)) {
            {
                std::lock_guard lk(s.mu);
                s.active = hwnd;
            }
            HWND f = s.focus;
            // Focus that is already on the window or on one of its descendants stays there, so an
            // edit field keeps it when its dialog is shown again.
            if (!f || (f != hwnd && !IsChild(hwnd, f))) SetFocus(hwnd);
        }
    }
    Wake();
    return wasVisible ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    bool was;
    {
        std::lock_guard lk(S().mu);
        Wnd* w = Find(hwnd);
        if (!w) return FALSE;
        // was means "was disabled", which is also the return value. For an enabled window, enable
        // = TRUE compares 0 with 0 and returns without a message; enable = FALSE compares 0 with 1
        // and goes on.
        was = !w->enabled;
        if (was == !enable) return was;
        w->enabled = enable != 0;
    }
    // A disabled window must not go on holding the mouse.
    if (!enable && S().capture == hwnd) ReleaseCapture();
    SendMessage(hwnd, WM_ENABLE, enable, 0);
    return was;
}

BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    auto& s = S();
    WINDOWPOS wp{hwnd, after, x, y, cx, cy, flags};
    {
        std::lock_guard lk(s.mu);
        Wnd* w = Find(hwnd);
        if (!w) return FALSE;
        // Values the caller asked to ignore are replaced by the current ones, so the
        // WM_WINDOWPOSCHANGING handler sees the real position and size.
        if (flags & SWP_NOMOVE) wp.x = w->rc.left, wp.y = w->rc.top;
        if (flags & SWP_NOSIZE) wp.cx = RectWidth(w->rc), wp.cy = RectHeight(w->rc);
    }
    UINT showFlags = flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW);
    // The handler gets a copy and may change the position and size, which are read back below; the
    // flags used later are the caller's. Show and hide bits are removed because ShowWindow sends
    // its own pair of messages for them.
    WINDOWPOS pass = wp;
    pass.flags &= ~(SWP_SHOWWINDOW | SWP_HIDEWINDOW);
    SendMessage(hwnd, WM_WINDOWPOSCHANGING, 0, (LPARAM)&pass);
    bool moved = false, sized = false;
    Wnd* w;
    RECT nr;
    {
        std::lock_guard lk(s.mu);
        w = Find(hwnd);
        if (!w) return FALSE;
        nr = RECT{pass.x, pass.y, pass.x + std::max(0, pass.cx), pass.y + std::max(0, pass.cy)};
        moved = nr.left != w->rc.left || nr.top != w->rc.top;
        sized = RectWidth(nr) != RectWidth(w->rc) || RectHeight(nr) != RectHeight(w->rc);
        if (moved || sized) {
            // Done with the old rc still in place, so the area being left is repainted.
            if (w->visible) InvalidateUnder(w);
            w->rc = nr;
            // The old pixels are carried over, so the window keeps its contents until it is
            // repainted. The SOURCE operator copies alpha instead of blending; growing from 100 to
            // 150 wide leaves the 50 new columns transparent until they are painted.
            if (sized && w->backing) {
                cairo_surface_t* ns = NewBacking(RectWidth(nr), RectHeight(nr));
                cairo_t* cr = cairo_create(ns);
                cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                cairo_set_source_surface(cr, w->backing, 0, 0);
                cairo_paint(cr);
                cairo_destroy(cr);
                cairo_surface_destroy(w->backing);
                w->backing = ns;
            }
            // A top-level window that only moved takes its surface along and needs no repaint. A
            // child shares that surface, so any move of it changes pixels there.
            if (w->visible && (sized || !w->IsTop())) {
                InvalidateTree(w);
                InvalidateUnder(w);
            }
        }
        if (!(flags & SWP_NOZORDER)) {
            std::vector<Wnd*>& v = w->parent ? w->parent->children : s.tops;
            // The four special values are not real windows and must not be looked up.
            Wnd* a = (after == HWND_TOP || after == HWND_BOTTOM || after == HWND_TOPMOST || after == HWND_NOTOPMOST)
                         ? nullptr
                         : Find(after);
            // The reference window has to share w's parent; otherwise the order stays as it was.
            if (a != w && (a == nullptr || a->parent == w->parent)) {
                v.erase(std::remove(v.begin(), v.end(), w), v.end());
                if (after == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
                if (after == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
                // Index 0 is the front. Ordinary top-level windows are then pushed behind the
                // topmost group, as at creation.
                size_t at = 0;
                if (after == HWND_BOTTOM) {
                    at = v.size();
                } else if (a) {
                    // Looked up after w has been removed, so the index is right even if w stood
                    // ahead of a: [w, a, b] becomes [a, b], a is at 0, and inserting at 1 gives
                    // [a, w, b], with w directly beneath a.
                    at = (size_t)(std::find(v.begin(), v.end(), a) - v.begin()) + 1;
                    if (at > v.size()) at = v.size();
                } else if (!w->parent && !(w->exStyle & WS_EX_TOPMOST)) {
                    while (at < v.size() && (v[at]->exStyle & WS_EX_TOPMOST)) ++at;
                }
                v.insert(v.begin() + (long)at, w);
                if (w->visible) InvalidateTree(w);
            }
        }
    }
    if (w->IsTop() && s.presenter) {
        if (moved || sized) s.presenter->MoveTop(hwnd, nr);
        if (sized) s.presenter->Present(hwnd, w->backing, RECT{0, 0, RectWidth(nr), RectHeight(nr)});
        if (!(flags & SWP_NOZORDER) && (after == HWND_TOP || after == HWND_TOPMOST)) s.presenter->Raise(hwnd);
    }
    if (sized) {
        // WM_SIZE carries the client size, not the window size: a bordered 200x100 window without
        // scroll bars reports 198x98.
        RECT c;
        GetClientRect(hwnd, &c);
        SendMessage(hwnd, WM_SIZE, 0, MAKELPARAM(c.right, c.bottom));
    }
    if (moved) SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(nr.left, nr.top));
    // Showing waits until the new geometry is in place, so the window appears where it is meant to
    // be.
    if (showFlags & SWP_SHOWWINDOW) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (showFlags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    SendMessage(hwnd, WM_WINDOWPOSCHANGED, 0, (LPARAM)&pass);
    Wake();
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int w, int h, BOOL) {
    // Position and size only: z-order and activation are left alone, and the repaint argument is
    // ignored.
    return SetWindowPos(hwnd, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}
BOOL BringWindowToTop(HWND hwnd) { return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }
BOOL SetForegroundWindow(HWND hwnd) {
    // For a child, its top-level window is the one raised and activated. Focus moves to that
    // window only if it is not already inside it.
    HWND top = GetAncestorRoot(hwnd);
    if (!top) return FALSE;
    BringWindowToTop(top);
    {
        std::lock_guard lk(S().mu);
        S().active = top;
    }
    HWND f = S().focus;
    if (!f || (f != top && !IsChild(top, f))) SetFocus(top);
    return TRUE;
}
HWND GetForegroundWindow() { return S().active; }
HWND GetActiveWindow() { return S().active; }

// ---------------------------------------------------------------------------------------------
// Regions, opacity

int SetWindowRgn(HWND hwnd, const ui::Region* rgn, BOOL) {
    auto& s = S();
    bool top;
    {
        std::lock_guard lk(s.mu);
        Wnd* w = Find(hwnd);
        if (!w) return 0;
        // Invalidated once with the old shape and again with the new one, so both the area given
        // up and the area gained are redrawn. The record keeps its own copy of the region, and a
        // null rgn makes the window rectangular again.
        if (w->visible) InvalidateUnder(w);
        if (rgn)
            w->shape = *rgn;
        else
            w->shape.reset();
        if (w->visible) InvalidateTree(w);
        top = w->IsTop();
    }
    if (top && s.presenter) s.presenter->SetShape(hwnd, rgn);
    return 1;
}
bool GetWindowRgn(HWND hwnd, ui::Region* out) {
    std::lock_guard lk(S().mu);
    Wnd* w = Find(hwnd);
    if (!w || !w->shape) return false;
    if (out) *out = *w->shape;
    return true;
}
BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF, BYTE alpha, DWORD flags) {
    auto& s = S();
    {
        std::lock_guard lk(s.mu);
        Wnd* w = Find(hwnd);
        if (!w || !w->IsTop()) return FALSE;
        // Without LWA_ALPHA the call succeeds but changes nothing; the colour argument is not
        // used. Child windows are refused.
        if (flags & LWA_ALPHA) w->alpha = alpha;
    }
    if (s.presenter && (flags & LWA_ALPHA)) s.presenter->SetOpacity(hwnd, alpha);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Focus, capture, tracking

namespace {
// Observers are kept in order of registration. Ids start at 1, so callers can use 0 for "none". No
// lock guards the list, so it has to be used from one thread.
struct FocusObservers {
    int next = 0;
    std::vector<std::pair<int, std::function<void(HWND, HWND)>>> list;
};
FocusObservers& Observers() {
    static FocusObservers o;
    return o;
}
}  // namespace

namespace ui {
int AddFocusObserver(std::function<void(HWND, HWND)> fn) {
    FocusObservers& o = Observers();
    o.list.emplace_back(++o.next, std::move(fn));
    return o.next;
}
// An id that is unknown or already removed is ignored.
void RemoveFocusObserver(int id) {
    auto& l = Observers().list;
    l.erase(std::remove_if(l.begin(), l.end(), [&](const auto& e) { return e.first == id; }), l.end());
}
}  // namespace ui

HWND SetFocus(HWND hwnd) {
    auto& s = S();
    HWND old = s.focus;
    // Null is allowed and clears the focus; a dead handle leaves it unchanged.
    if (hwnd && !IsWindow(hwnd)) return nullptr;
    if (old == hwnd) return old;
    // Set before the messages go out, so a WM_KILLFOCUS handler that asks GetFocus sees the new
    // window.
    s.focus = hwnd;
    if (old && IsWindow(old)) SendMessage(old, WM_KILLFOCUS, (WPARAM)hwnd, 0);
    // The WM_KILLFOCUS handler may have destroyed the new window or moved the focus on; the notice
    // is sent only if hwnd still has it.
    if (hwnd && IsWindow(hwnd) && s.focus == hwnd) SendMessage(hwnd, WM_SETFOCUS, (WPARAM)old, 0);
    // A copy: an observer may add or remove one.
    const auto observers = Observers().list;
    for (const auto& e : observers) e.second(old, hwnd);
    return old;
}
HWND GetFocus() { return S().focus; }

HWND SetCapture(HWND hwnd) {
    auto& s = S();
    HWND old = s.capture;
    // A null or dead handle does not end a capture; that takes ReleaseCapture.
    if (!IsWindow(hwnd)) return old;
    s.capture = hwnd;
    // The previous holder learns who took over through lParam. Capturing again with the same
    // window sends nothing.
    if (old && old != hwnd && IsWindow(old)) SendMessage(old, WM_CAPTURECHANGED, 0, (LPARAM)hwnd);
    return old;
}
BOOL ReleaseCapture() {
    auto& s = S();
    HWND old = s.capture;
    // Cleared before the notice, so a handler that calls ReleaseCapture again finds no holder and
    // the calls do not recurse.
    s.capture = nullptr;
    if (old && IsWindow(old)) SendMessage(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}
HWND GetCapture() { return S().capture; }

BOOL TrackMouseEvent(TRACKMOUSEEVENT* tme) {
    auto& s = S();
    if (!tme) return FALSE;
    if (tme->dwFlags & TME_CANCEL) {
        // Only the window that holds the request can cancel it; cancelling for another one still
        // reports success.
        if (s.trackLeave == tme->hwndTrack) s.trackLeave = nullptr;
        return TRUE;
    }
    if (!(tme->dwFlags & TME_LEAVE) || !IsWindow(tme->hwndTrack)) return FALSE;
    // A window the pointer is not over gets its notice at once.
    HWND under = WindowFromPoint(s.cursor);
    // A window holding the capture counts as having the pointer, wherever the cursor is.
    if (under != tme->hwndTrack && s.capture != tme->hwndTrack) {
        PostMessage(tme->hwndTrack, WM_MOUSELEAVE, 0, 0);
        return TRUE;
    }
    // There is a single slot, so a new request replaces one made for another window.
    s.trackLeave = tme->hwndTrack;
    return TRUE;
}
HCURSOR LoadCursor(void*, int id) {
    switch (id) {
        case IDC_ARROW:
        case IDC_IBEAM:
        case IDC_WAIT:
        case IDC_SIZEALL:
        case IDC_HAND:
            return id;
    }
    // An unknown id gives 0, which SetCursor turns into the arrow.
    return 0;
}

HCURSOR SetCursor(HCURSOR cursor) {
    static HCURSOR current = IDC_ARROW;
    HCURSOR old = current;
    if (!cursor) cursor = IDC_ARROW;
    current = cursor;
    auto& s = S();
    HWND under = WindowFromPoint(s.cursor);
    // During a drag the pointer may be over another window or none, so the capture holder decides
    // which top-level window gets the cursor.
    if (s.capture) under = s.capture;
    HWND top = GetAncestorRoot(under);
    if (top && s.presenter) s.presenter->SetCursor(top, (int)cursor);
    return old;
}

BOOL GetCursorPos(POINT* p) {
    if (!p) return FALSE;
    *p = S().cursor;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Scroll bars

int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* si, BOOL) {
    std::lock_guard lk(S().mu);
    Wnd* w = Find(hwnd);
    // bar is also the index into sb, so other values must be turned away before the access.
    if (!w || !si || (bar != SB_HORZ && bar != SB_VERT)) return 0;
    SCROLLINFO& d = w->sb[bar];
    ui::ApplyScrollInfo(d, *si);
    return d.nPos;
}
BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* si) {
    std::lock_guard lk(S().mu);
    Wnd* w = Find(hwnd);
    if (!w || !si || (bar != SB_HORZ && bar != SB_VERT)) return FALSE;
    const SCROLLINFO& d = w->sb[bar];
    // Only the fields named in fMask are written; the rest of the caller's structure stays as it
    // was.
    if (si->fMask & SIF_RANGE) si->nMin = d.nMin, si->nMax = d.nMax;
    if (si->fMask & SIF_PAGE) si->nPage = d.nPage;
    if (si->fMask & SIF_POS) si->nPos = d.nPos;
    if (si->fMask & SIF_TRACKPOS) si->nTrackPos = d.nTrackPos;
    return TRUE;
}
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
    // Read before the change, because the return value is the former position.
    int old = GetScrollPos(hwnd, bar);
    SCROLLINFO si;
    si.fMask = SIF_POS;
    si.nPos = pos;
    SetScrollInfo(hwnd, bar, &si, redraw);
    return old;
}
int GetScrollPos(HWND hwnd, int bar) {
    SCROLLINFO si;
    si.fMask = SIF_POS;
    // A result of 0 can mean position 0, an unknown window or an invalid bar.
    return GetScrollInfo(hwnd, bar, &si) ? si.nPos : 0;
}

// ---------------------------------------------------------------------------------------------

int GetSystemMetrics(int index) {
    // The icon sizes are fixed (and asked from any thread): the presenter is not asked for them.
    if (index == SM_CXICON || index == SM_CYICON) return 32;
    if (index == SM_CXSMICON || index == SM_CYSMICON) return 16;
    auto* p = S().presenter;
    // A fixed size stands in when no presenter is set.
    SIZE sz = p ? p->ScreenSize() : SIZE{1920, 1080};
    switch (index) {
        case SM_CXSCREEN:
        case SM_CXFULLSCREEN:
            return sz.cx;
        case SM_CYSCREEN:
            return sz.cy;
        case SM_CYFULLSCREEN:
            // A height of 1080 gives 1020. Screens of 60 or less keep their full height, so the
            // result does not drop to zero through the subtraction.
            return sz.cy > 60 ? sz.cy - 60 : sz.cy;  // less a task bar and caption
        // The same 17 is taken off in ClientInWindow, so the two have to change together.
        case SM_CXVSCROLL:
        case SM_CYHSCROLL:
            return 17;
        case SM_CXDOUBLECLK:
        case SM_CYDOUBLECLK:
            return 4;

        default:
            return 0;
    }
}
UINT GetDoubleClickTime() {
    auto* p = S().presenter;
    return p ? p->DoubleClickTime() : 500;
}
