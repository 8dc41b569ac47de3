// Invalidation and painting: the invalid area of each window, WM_PAINT for the first invalid window,
// UpdateWindow, the paint and window device contexts over the top-level backing surface and the
// hand-over of what was drawn to the presenter.
#include <cairo.h>

#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/base/clock.h"
#include "platform/ui/canvas.h"
#include "platform/ui/internal.h"

namespace ui::detail {

// The window has a frame (a border or scroll bars) around its client area.
static bool HasFrame(const Wnd* w) {
    RECT c = ClientInWindow(w);
    return c.left > 0 || c.top > 0 || c.right < RectWidth(w->rc) || c.bottom < RectHeight(w->rc);
}

void InvalidateTree(Wnd* w) {
    if (HasFrame(w)) w->frameInvalid = true;
    RECT c = ClientInWindow(w);
    OffsetRect(&c, -c.left, -c.top);
    if (!IsRectEmpty(c)) {
        if (w->hasInvalid)
            UnionRect(&w->invalid, w->invalid, c);
        else
            w->invalid = c;
        w->hasInvalid = true;
        w->invalidParts.reset();
        w->erase = true;
    }
    for (Wnd* ch : w->children) InvalidateTree(ch);
}

// The part r (w's parent's client coordinates) of w and of each of its visible descendants
// becomes invalid, with their frames: each window keeps its children's pixels out of its own
// paint, so every one of them has to paint what it shows there.
static void InvalidateArea(Wnd* w, RECT r) {
    RECT o;
    if (!IntersectRect(&o, w->rc, r)) return;
    if (HasFrame(w)) w->frameInvalid = true;
    const RECT c = ClientInWindow(w);
    OffsetRect(&o, -w->rc.left - c.left, -w->rc.top - c.top);
    RECT x;
    if (IntersectRect(&x, o, RECT{0, 0, c.right - c.left, c.bottom - c.top})) {
        if (w->hasInvalid)
            UnionRect(&w->invalid, w->invalid, x);
        else
            w->invalid = x;
        w->hasInvalid = true;
        w->invalidParts.reset();
    }
    for (Wnd* ch : w->children)
        if (ch->visible) InvalidateArea(ch, o);
}

// Invalidates the part of w's parent (or nothing for top-level windows) under w's window rect.
void InvalidateUnder(Wnd* w) {
    if (w->IsTop()) return;
    Wnd* p = w->parent;
    RECT r = w->rc;  // parent client coordinates
    RECT pc = ClientInWindow(p);
    OffsetRect(&pc, -pc.left, -pc.top);
    RECT x;
    if (!IntersectRect(&x, r, pc)) return;
    if (p->hasInvalid)
        UnionRect(&p->invalid, p->invalid, x);
    else
        p->invalid = x;
    p->hasInvalid = true;
    p->invalidParts.reset();
    p->erase = true;
    // Siblings that overlap show through too, and their children with them.
    for (Wnd* sib : p->children)
        if (sib != w && sib->visible) InvalidateArea(sib, r);
}

// A visible window with an invalid area or frame, parents before children.
static Wnd* FindInvalid(Wnd* w) {
    if (!w->visible) return nullptr;
    if (w->hasInvalid || w->frameInvalid) return w;
    for (Wnd* c : w->children)
        if (Wnd* r = FindInvalid(c)) return r;
    return nullptr;
}

bool TakePaint(MSG* msg) {
    auto& s = S();
    std::lock_guard lk(s.mu);
    for (Wnd* t : s.tops) {
        if (t->iconic) continue;
        if (Wnd* w = FindInvalid(t)) {
            *msg = MSG{w->h, WM_PAINT, 0, 0, base::GetTickCount(), s.cursor};
            return true;
        }
    }
    return false;
}

// Paints every invalid window of the tree now, parents before children, so that a window that is
// about to appear shows its first frame painted.
int PaintTreeNow(HWND top) {
    int i = 0;
    for (; i < 1000; ++i) {
        HWND h = nullptr;
        {
            std::lock_guard lk(S().mu);
            Wnd* t = Find(top);
            Wnd* w = t ? FindInvalid(t) : nullptr;
            if (!w) return i;
            h = w->h;
        }
        SendMessage(h, WM_PAINT, 0, 0);
        ValidateRect(h, nullptr);
    }
    return i;
}

}  // namespace ui::detail

using namespace ui::detail;

// Adds r (client coordinates; none: the whole client area) to the window's invalid area; with
// parts, r is their box and the paint may keep to them.
static BOOL Invalidate(HWND hwnd, const RECT* r, const ui::Region* parts, BOOL erase) {
    {
        std::lock_guard lk(S().mu);
        Wnd* w = Find(hwnd);
        if (!w) return FALSE;
        RECT c = ClientInWindow(w);
        OffsetRect(&c, -c.left, -c.top);
        RECT x = c;
        if (r && !IntersectRect(&x, *r, c)) return TRUE;
        if (IsRectEmpty(x)) return TRUE;
        const bool exact = parts && (!w->hasInvalid || w->invalidParts);
        if (exact) {
            ui::Region add = *parts;
            add.Intersect(c);
            if (w->invalidParts)
                w->invalidParts->Union(add);
            else
                w->invalidParts = std::move(add);
        } else {
            w->invalidParts.reset();
        }
        if (w->hasInvalid)
            UnionRect(&w->invalid, w->invalid, x);
        else
            w->invalid = x;
        w->hasInvalid = true;
        if (erase) w->erase = true;
    }
    Wake();
    return TRUE;
}
BOOL InvalidateRect(HWND hwnd, const RECT* r, BOOL erase) { return Invalidate(hwnd, r, nullptr, erase); }
BOOL InvalidateRgn(HWND hwnd, const ui::Region* rgn, BOOL erase) {
    if (!rgn) return InvalidateRect(hwnd, nullptr, erase);
    if (rgn->IsEmpty()) return TRUE;
    RECT b = rgn->Box();
    return Invalidate(hwnd, &b, rgn, erase);
}
BOOL ValidateRect(HWND hwnd, const RECT* r) {
    std::lock_guard lk(S().mu);
    Wnd* w = Find(hwnd);
    if (!w) return FALSE;
    if (!r) {
        w->hasInvalid = false;
        w->erase = false;
        w->frameInvalid = false;
        w->invalid = RECT{};
        w->invalidParts.reset();
    } else if (w->hasInvalid) {
        // Only a rectangle covering the invalid part validates it.
        RECT u;
        UnionRect(&u, *r, w->invalid);
        if (u == *r) {
            w->hasInvalid = false;
            w->invalid = RECT{};
            w->invalidParts.reset();
        }
    }
    return TRUE;
}
BOOL GetUpdateRect(HWND hwnd, RECT* r) {
    std::lock_guard lk(S().mu);
    Wnd* w = Find(hwnd);
    if (!w) return FALSE;
    if (r) *r = w->hasInvalid ? w->invalid : RECT{};
    return w->hasInvalid;
}
BOOL UpdateWindow(HWND hwnd) {
    bool need;
    {
        std::lock_guard lk(S().mu);
        Wnd* w = Find(hwnd);
        if (!w) return FALSE;
        need = w->hasInvalid && VisibleChain(w);
    }
    if (need) {
        SendMessage(hwnd, WM_PAINT, 0, 0);
        ValidateRect(hwnd, nullptr);
    }
    return TRUE;
}

namespace {
struct DcInfo {
    HWND hwnd;
    RECT dirtyTop;                       // top-level coordinates
    std::optional<ui::Region> partsTop;  // a paint kept to exact parts: those, top-level coordinates
};
std::unordered_map<HDC, DcInfo>& Dcs() {
    static std::unordered_map<HDC, DcInfo> m;
    return m;
}

// A canvas over the client area (frame: over the whole window, drawing on its frame only),
// clipped to invalidParts when given (their visible part in top-level coordinates to partsOut).
HDC MakeDc(HWND hwnd, const RECT* invalidClient, RECT* dirtyOut, bool frame = false,
           const ui::Region* invalidParts = nullptr, std::optional<ui::Region>* partsOut = nullptr) {
    std::lock_guard lk(S().mu);
    Wnd* w = Find(hwnd);
    if (!w) return nullptr;
    Wnd* t = TopOf(w);
    RECT c = frame ? WindowRectInTop(w) : ClientRectInTop(w);
    ui::Region clip = frame ? VisibleFrameClip(w) : VisibleClip(w);
    if (invalidClient) {
        RECT ir = *invalidClient;
        OffsetRect(&ir, c.left, c.top);
        clip.Intersect(ir);
    }
    if (invalidParts) {
        ui::Region parts = *invalidParts;
        parts.Offset(c.left, c.top);
        clip.Intersect(parts);
        if (partsOut) *partsOut = clip;
    }
    clip.Offset(-c.left, -c.top);
    *dirtyOut = clip.Box();
    OffsetRect(dirtyOut, c.left, c.top);
    auto* dc = new ui::Canvas(t->backing, c.left, c.top, clip);
    return dc;
}

void FinishDc(HDC dc) {
    auto it = Dcs().find(dc);
    if (it == Dcs().end()) return;
    DcInfo info = it->second;
    Dcs().erase(it);
    cairo_surface_flush(ui::detail::CanvasAccess::Surface(*dc));
    delete dc;
    auto& s = S();
    HWND top = GetAncestorRoot(info.hwnd);
    Wnd* t;
    {
        std::lock_guard lk(s.mu);
        t = Find(top);
    }
    if (!t || !s.presenter || IsRectEmpty(info.dirtyTop)) return;
    if (info.partsTop)
        s.presenter->PresentParts(top, t->backing, *info.partsTop);
    else
        s.presenter->Present(top, t->backing, info.dirtyTop);
}
}  // namespace

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    if (!ps) return nullptr;
    RECT inv;
    bool erase, frame;
    std::optional<ui::Region> parts;
    {
        std::lock_guard lk(S().mu);
        Wnd* w = Find(hwnd);
        if (!w) return nullptr;
        inv = w->hasInvalid ? w->invalid : RECT{};
        erase = w->erase;
        frame = w->frameInvalid;
        parts = std::move(w->invalidParts);
        w->hasInvalid = false;
        w->erase = false;
        w->frameInvalid = false;
        w->invalid = RECT{};
        w->invalidParts.reset();
    }
    // The frame first, as the platform does: nothing else draws there.
    if (frame) SendMessage(hwnd, WM_NCPAINT, 1, 0);
    RECT dirty;
    std::optional<ui::Region> partsTop;
    HDC dc = MakeDc(hwnd, &inv, &dirty, false, parts ? &*parts : nullptr, &partsTop);
    if (!dc) return nullptr;
    Dcs()[dc] = DcInfo{hwnd, dirty, std::move(partsTop)};
    ps->hdc = dc;
    ps->rcPaint = inv;
    ps->fErase = FALSE;
    if (erase) ps->fErase = SendMessage(hwnd, WM_ERASEBKGND, (WPARAM)dc, 0) ? FALSE : TRUE;
    return dc;
}
BOOL EndPaint(HWND, const PAINTSTRUCT* ps) {
    if (!ps || !ps->hdc) return FALSE;
    FinishDc(ps->hdc);
    return TRUE;
}
HDC GetDC(HWND hwnd) {
    RECT dirty;
    HDC dc = MakeDc(hwnd, nullptr, &dirty);
    if (dc) Dcs()[dc] = DcInfo{hwnd, dirty, std::nullopt};
    return dc;
}
HDC GetWindowDC(HWND hwnd) {
    RECT dirty;
    HDC dc = MakeDc(hwnd, nullptr, &dirty, true);
    if (dc) Dcs()[dc] = DcInfo{hwnd, dirty, std::nullopt};
    return dc;
}
int ReleaseDC(HWND, HDC dc) {
    if (!dc) return 0;
    FinishDc(dc);
    return 1;
}

ui::Bitmap ui::ReadWindowPixels(HWND top) {
    auto& s = S();
    std::lock_guard lk(s.mu);
    Wnd* w = Find(top);
    if (!w || !w->IsTop() || !w->backing) return Bitmap();
    return SurfaceToBitmap(w->backing);
}
