// The tree-view control (see treeview.h).
#include "platform/ui/treeview.h"

#include <algorithm>

#include "platform/ui/canvas.h"

namespace {
constexpr COLORREF kBack = RGB(30, 30, 36), kText = RGB(225, 227, 232), kSelBack = RGB(0, 93, 145);
constexpr int kTextPad = 3;  // each side of the text in its rectangle
constexpr int kWheelLines = 3;
}  // namespace

// A node is owned by its parent's children vector; parent, rows_, items_ and caret_ hold plain
// pointers to it. The handle is the node's address, so it stays the same when siblings shift.
struct CTreeCtrl::Item {
    std::string text;
    Item* parent = nullptr;
    std::vector<std::unique_ptr<Item>> children;
    bool expanded = false;
    size_t pos = 0;  // the index among the parent's children; a hint, checked where it is used
    HTREEITEM Handle() { return (HTREEITEM)this; }
};

// The root counts as expanded because Shown walks up through it; collapsed, it would hide every
// row.
CTreeCtrl::CTreeCtrl() : root_(std::make_unique<Item>()) { root_->expanded = true; }
CTreeCtrl::~CTreeCtrl() {
    // Destroying the window here lets messages sent meanwhile still reach this class's WindowProc
    // while its members exist.
    if (m_hWnd) DestroyWindow();
}

BOOL CTreeCtrl::Create(DWORD style, const RECT& rect, HWND parent, UINT id) {
    return CreateEx(0, "", style | WS_CHILD, rect, parent, id, CS_DBLCLKS);
}

bool CTreeCtrl::IsValid(HTREEITEM h) const { return h && items_.count(h) != 0; }
// Looks the handle up instead of dereferencing it, so one no longer in items_ gives null. The root
// is not in items_: Get accepts TVI_ROOT, IsValid does not.
CTreeCtrl::Item* CTreeCtrl::Get(HTREEITEM h) const {
    if (h == TVI_ROOT) return root_.get();
    auto it = items_.find(h);
    return it == items_.end() ? nullptr : it->second;
}

int CTreeCtrl::Depth(const Item* it) const {
    int d = 0;
    for (const Item* p = it->parent; p && p != root_.get(); p = p->parent) ++d;
    return d;
}

// Lists the items that show, top to bottom, in a cache that RowsChanged marks stale. The walk is
// depth first, with a stack of nodes and their next child index: A expanded over A1, then B, gives
// A, A1, B. The result refers to the cache itself, so later tree changes can alter it under the
// caller.
const std::vector<CTreeCtrl::Item*>& CTreeCtrl::Rows() const {
    if (rowsValid_) return rows_;
    rowsValid_ = true;
    rowOfValid_ = false;
    std::vector<Item*>& out = rows_;
    out.clear();
    std::vector<std::pair<Item*, size_t>> stack{{root_.get(), 0}};
    while (!stack.empty()) {
        auto& [node, i] = stack.back();
        if (i >= node->children.size()) {
            stack.pop_back();
            continue;
        }
        // The index advances before emplace_back, which may move the stack's storage and leave
        // node and i dangling.
        Item* c = node->children[i++].get();
        out.push_back(c);
        if (c->expanded && !c->children.empty()) stack.emplace_back(c, 0);
    }
    return out;
}

void CTreeCtrl::RowsChanged() { rowsValid_ = rowOfValid_ = false; }

bool CTreeCtrl::Shown(const Item* it) const {
    for (const Item* p = it->parent; p; p = p->parent)
        if (!p->expanded) return false;
    return true;
}

// Uses the pos hint only when the sibling there is this item. Inserting N before A and B leaves
// the hints 0, 0, 1; asking for A finds N at 0 and rewrites them to 0, 1, 2. The root has no
// parent, so callers exclude it first.
size_t CTreeCtrl::IndexInParent(const Item* it) const {
    auto& sib = it->parent->children;
    if (it->pos < sib.size() && sib[it->pos].get() == it) return it->pos;
    // The siblings moved since the hints were written: write them all again.
    for (size_t i = 0; i < sib.size(); ++i) sib[i]->pos = i;
    return it->pos;
}

// Gives -1 for an item under a collapsed ancestor. The item-to-row map is built on first need and
// kept until the rows change, so repeated lookups do not scan the list.
int CTreeCtrl::RowOf(const Item* it) const {
    if (!Shown(it)) return -1;
    const std::vector<Item*>& v = Rows();
    if (!rowOfValid_) {
        rowOf_.clear();
        rowOf_.reserve(v.size());
        for (size_t i = 0; i < v.size(); ++i) rowOf_[v[i]] = (int)i;
        rowOfValid_ = true;
    }
    auto f = rowOf_.find(it);
    return f == rowOf_.end() ? -1 : f->second;
}

UINT CTreeCtrl::GetVisibleCount() const {
    RECT c{};
    if (m_hWnd) ::GetClientRect(m_hWnd, &c);
    return itemH_ > 0 ? (UINT)std::max(0, (int)(c.bottom - c.top) / itemH_) : 0;
}

void CTreeCtrl::Sync() {
    const std::vector<Item*>& v = Rows();
    const int page = (int)GetVisibleCount();
    // 20 rows and a page of 6 limit top_ to 14, which keeps the last page full. A page of 0 counts
    // as 1.
    top_ = std::clamp(top_, 0, std::max(0, (int)v.size() - std::max(page, 1)));
    if (!m_hWnd) return;
    SCROLLINFO si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    si.nMax = std::max(0, (int)v.size() - 1);
    si.nPage = (UINT)page;
    si.nPos = top_;
    ::SetScrollInfo(m_hWnd, SB_VERT, &si, TRUE);
    si.nMax = 0;
    si.nPage = 1;
    si.nPos = 0;
    ::SetScrollInfo(m_hWnd, SB_HORZ, &si, TRUE);
}

// Callers need not check the range, since Sync clamps it: top_ - 1 at the top stays 0, and a huge
// value gives the last page.
void CTreeCtrl::ScrollTo(int top) {
    int old = top_;
    top_ = top;
    Sync();
    if (top_ != old) Invalidate();
}

// Offers the notification to OnReflectNotify first; if that returns true, its result stands and
// the parent is not asked. Handlers run inside this call and may delete items, which is why Expand
// and SelectItemBy check the handle again afterwards.
LRESULT CTreeCtrl::Notify(UINT code, NMHDR* nm) {
    nm->hwndFrom = m_hWnd;
    nm->idFrom = (UINT_PTR)GetDlgCtrlID(m_hWnd);
    nm->code = code;
    LRESULT r = 0;
    if (OnReflectNotify(nm, &r)) return r;
    HWND parent = ::GetParent(m_hWnd);
    return parent ? ::SendMessage(parent, WM_NOTIFY, nm->idFrom, (LPARAM)nm) : 0;
}

bool CTreeCtrl::OnReflectNotify(NMHDR*, LRESULT*) { return false; }

HTREEITEM CTreeCtrl::InsertItem(const std::string& text, HTREEITEM parent, HTREEITEM after) {
    Item* p = Get(parent ? parent : TVI_ROOT);
    if (!p) return nullptr;
    auto item = std::make_unique<Item>();
    item->text = text;
    item->parent = p;
    Item* raw = item.get();
    // The end is the default place, so a null after, or one that is not a child of this parent,
    // appends.
    size_t at = p->children.size();
    if (after == TVI_FIRST) {
        at = 0;
    } else if (after != TVI_LAST && after) {
        for (size_t i = 0; i < p->children.size(); ++i)
            if (p->children[i].get() == Get(after)) at = i + 1;
    }
    const bool last = at == p->children.size();
    p->children.insert(p->children.begin() + (long)at, std::move(item));
    raw->pos = at;
    items_[raw->Handle()] = raw;
    // The rows: a new last row of the top level is added to them; under a hidden parent nothing
    // shows; anything else lays them out again when next asked.
    if (rowsValid_ && p == root_.get() && last) {
        // The root's last child comes after all other rows and a new item has no children, so
        // appending keeps the order.
        rows_.push_back(raw);
        if (rowOfValid_) rowOf_[raw] = (int)rows_.size() - 1;
    } else if (p == root_.get() || (p->expanded && Shown(p))) {
        RowsChanged();
    }
    Sync();
    Invalidate();
    return raw->Handle();
}

// Deletes the item with everything below it; TVI_ROOT empties the tree but keeps the root. The
// subtree is gathered first, so that items_ and caret_ are cleared while the nodes still exist. A
// caret inside it becomes null without a selection notification.
BOOL CTreeCtrl::DeleteItem(HTREEITEM h) {
    Item* it = Get(h);
    if (!it) return FALSE;
    std::vector<Item*> gone;
    std::vector<Item*> stack{it};
    while (!stack.empty()) {
        Item* n = stack.back();
        stack.pop_back();
        if (n != root_.get()) gone.push_back(n);
        for (auto& c : n->children) stack.push_back(c.get());
    }
    for (Item* n : gone) {
        items_.erase(n->Handle());
        if (n == caret_) caret_ = nullptr;
    }
    if (it == root_.get()) {
        root_->children.clear();
    } else {
        auto& sib = it->parent->children;
        // IndexInParent needs the item still in its parent's list; the erase then frees the whole
        // subtree.
        sib.erase(sib.begin() + (long)IndexInParent(it));
    }
    // The cached rows may point to freed nodes, so they must be marked stale before Sync reads
    // them.
    RowsChanged();
    Sync();
    Invalidate();
    return TRUE;
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM h) const {
    Item* it = Get(h);
    return it && !it->children.empty();
}

// A nonzero answer to TVN_ITEMEXPANDING stops the change; TVN_ITEMEXPANDED follows once the new
// state and scroll range are in place.
BOOL CTreeCtrl::Expand(HTREEITEM h, UINT code) {
    Item* it = Get(h);
    if (!it || it == root_.get()) return FALSE;
    // Another code leaves want equal to the present state, so the next test returns FALSE. An
    // explicit expand or collapse that changes nothing returns TRUE without notifying.
    bool want = code == TVE_EXPAND     ? true
                : code == TVE_COLLAPSE ? false
                : code == TVE_TOGGLE   ? !it->expanded
                                       : it->expanded;
    if (want == it->expanded) return code == TVE_EXPAND || code == TVE_COLLAPSE ? TRUE : FALSE;
    NMTREEVIEW nm;
    nm.action = want ? TVE_EXPAND : TVE_COLLAPSE;
    nm.itemNew.hItem = h;
    nm.itemNew.state = it->expanded ? TVIS_EXPANDED : 0;
    if (Notify(TVN_ITEMEXPANDING, &nm.hdr)) return FALSE;
    if (!IsValid(h)) return FALSE;
    it->expanded = want;
    RowsChanged();
    // A collapsed caret moves to the collapsed item.
    if (!want && caret_)
        for (Item* p = caret_->parent; p; p = p->parent)
            if (p == it) {
                // The walk starts at the caret's parent, so a caret on the collapsed item itself
                // stays put.
                SelectItemBy(h, TVC_UNKNOWN);
                break;
            }
    Sync();
    Invalidate();
    nm.itemNew.state = want ? TVIS_EXPANDED : 0;
    Notify(TVN_ITEMEXPANDED, &nm.hdr);
    return TRUE;
}

// The codes in the first switch ignore h; the rest are relative to it. The root is accepted only
// for TVGN_CHILD, as it has no parent, siblings or row.
HTREEITEM CTreeCtrl::GetNextItem(HTREEITEM h, UINT code) const {
    auto handle = [](Item* i) { return i ? i->Handle() : nullptr; };
    switch (code) {
        case TVGN_ROOT:
            return root_->children.empty() ? nullptr : handle(root_->children[0].get());
        case TVGN_CARET:
            return handle(caret_);
        case TVGN_FIRSTVISIBLE: {
            const std::vector<Item*>& v = Rows();
            return top_ < (int)v.size() ? handle(v[(size_t)top_]) : nullptr;
        }
        // This is the last row of the whole list, even when it is scrolled out of the window.
        case TVGN_LASTVISIBLE: {
            const std::vector<Item*>& v = Rows();
            return v.empty() ? nullptr : handle(v.back());
        }
        default:
            break;
    }
    Item* it = Get(h);
    if (!it || (it == root_.get() && code != TVGN_CHILD)) return nullptr;
    switch (code) {
        case TVGN_CHILD:
            return it->children.empty() ? nullptr : handle(it->children[0].get());
        case TVGN_PARENT:
            return it->parent == root_.get() ? nullptr : handle(it->parent);
        case TVGN_NEXT:
        case TVGN_PREVIOUS: {
            auto& sib = it->parent->children;
            const size_t i = IndexInParent(it);
            if (code == TVGN_NEXT) return i + 1 < sib.size() ? handle(sib[i + 1].get()) : nullptr;
            return i > 0 ? handle(sib[i - 1].get()) : nullptr;
        }
        case TVGN_NEXTVISIBLE:
        case TVGN_PREVIOUSVISIBLE: {
            // These codes follow row order, not siblings: after an expanded item with children
            // comes its first child. An item under a collapsed ancestor has no row and gives null.
            const int row = RowOf(it);
            if (row < 0) return nullptr;
            const std::vector<Item*>& v = Rows();
            if (code == TVGN_NEXTVISIBLE) return row + 1 < (int)v.size() ? handle(v[(size_t)row + 1]) : nullptr;
            return row > 0 ? handle(v[(size_t)row - 1]) : nullptr;
        }
        default:
            return nullptr;
    }
}

// Moves the caret, or clears it when h is null. A nonzero answer to TVN_SELCHANGING keeps the old
// caret; TVN_SELCHANGED is sent after the move, so a handler asking for TVGN_CARET gets the new
// item.
BOOL CTreeCtrl::SelectItemBy(HTREEITEM h, UINT action) {
    Item* it = h ? Get(h) : nullptr;
    if (h && (!it || it == root_.get())) return FALSE;
    if (it != caret_) {
        NMTREEVIEW nm;
        nm.action = action;
        nm.itemOld.hItem = caret_ ? caret_->Handle() : nullptr;
        nm.itemNew.hItem = h;
        if (Notify(TVN_SELCHANGING, &nm.hdr)) return FALSE;
        if (h && !IsValid(h)) return FALSE;
        caret_ = it;
        Invalidate();
        Notify(TVN_SELCHANGED, &nm.hdr);
    }
    // Runs even if the caret did not move, so selecting the same item again scrolls it back into
    // view.
    if (caret_) EnsureVisible(caret_->Handle());
    return TRUE;
}

// Opens collapsed ancestors, then scrolls as little as needed. With top_ 0 and a page of 6, row 9
// makes the top 9 - 6 + 1 = 4, so rows 4 to 9 show.
BOOL CTreeCtrl::EnsureVisible(HTREEITEM h) {
    Item* it = Get(h);
    if (!it || it == root_.get()) return FALSE;
    for (Item* p = it->parent; p && p != root_.get(); p = p->parent)
        if (!p->expanded) Expand(p->Handle(), TVE_EXPAND);
    int row = RowOf(it);
    int page = std::max(1, (int)GetVisibleCount());
    if (row < top_)
        ScrollTo(row);
    else if (row >= top_ + page)
        ScrollTo(row - page + 1);
    return TRUE;
}

// Unlike EnsureVisible this opens no ancestors, so a hidden item gives FALSE. Near the end the
// clamp wins: row 18 of 20 with a page of 6 leaves top_ at 14.
BOOL CTreeCtrl::SelectSetFirstVisible(HTREEITEM h) {
    Item* it = Get(h);
    if (!it || it == root_.get()) return FALSE;
    int row = RowOf(it);
    if (row < 0) return FALSE;
    ScrollTo(row);
    return TRUE;
}

std::string CTreeCtrl::GetItemText(HTREEITEM h) const {
    Item* it = Get(h);
    return it && it != root_.get() ? it->text : std::string();
}
BOOL CTreeCtrl::SetItemText(HTREEITEM h, const std::string& text) {
    Item* it = Get(h);
    if (!it || it == root_.get()) return FALSE;
    it->text = text;
    Invalidate();
    return TRUE;
}
UINT CTreeCtrl::GetItemState(HTREEITEM h, UINT mask) const {
    Item* it = Get(h);
    if (!it || it == root_.get()) return 0;
    UINT s = (it->expanded ? TVIS_EXPANDED : 0) | (it == caret_ ? TVIS_SELECTED : 0);
    return s & mask;
}

// Gives the whole row, or with textOnly the padded text box. An item scrolled off above gets a
// negative y; one under a collapsed ancestor gives FALSE.
BOOL CTreeCtrl::GetItemRect(HTREEITEM h, RECT* r, BOOL textOnly) const {
    Item* it = Get(h);
    if (!r || !it || it == root_.get() || !m_hWnd) return FALSE;
    int row = RowOf(it);
    if (row < 0) return FALSE;
    RECT c;
    ::GetClientRect(m_hWnd, &c);
    int y = (row - top_) * itemH_;
    if (!textOnly) {
        *r = RECT{0, y, c.right, y + itemH_};
        return TRUE;
    }
    // TVS_LINESATROOT adds one indent, which leaves room for the buttons of top-level items. At
    // depth 1 with that style and an indent of 16, the box starts at 32.
    int level = Depth(it) + ((GetWindowStyle(m_hWnd) & TVS_LINESATROOT) ? 1 : 0);
    int left = level * indent_;
    ui::MemCanvas m(1, 1);
    m.SelectFont(font_);
    SIZE sz = m.GetTextExtent(it->text);
    *r = RECT{left, y, left + (int)sz.cx + 2 * kTextPad, y + itemH_};
    return TRUE;
}

// Outside the client area the direction flags may combine, and no item is returned. Without a
// window the rectangle is empty, so each point counts as outside.
HTREEITEM CTreeCtrl::HitTest(POINT pt, UINT* flags) const {
    UINT f = 0;
    HTREEITEM hit = nullptr;
    RECT c{};
    if (m_hWnd) ::GetClientRect(m_hWnd, &c);
    if (pt.y < 0) f |= TVHT_ABOVE;
    if (pt.y >= c.bottom) f |= TVHT_BELOW;
    if (pt.x < 0) f |= TVHT_TOLEFT;
    if (pt.x >= c.right) f |= TVHT_TORIGHT;
    if (!f) {
        const std::vector<Item*>& v = Rows();
        int row = top_ + (int)(pt.y / std::max(1, itemH_));
        if (row < (int)v.size()) {
            Item* it = v[(size_t)row];
            RECT t;
            GetItemRect(it->Handle(), &t, TRUE);
            // With the text box at 32 and an indent of 16, x below 16 is the indent, 16 to 31 the
            // button column, then come the label and the space to its right. The button column
            // counts as indent when there is no button to hit.
            if (pt.x < t.left - indent_)
                f = TVHT_ONITEMINDENT;
            else if (pt.x < t.left)
                f = (!it->children.empty() && (GetWindowStyle(m_hWnd) & TVS_HASBUTTONS)) ? TVHT_ONITEMBUTTON
                                                                                         : TVHT_ONITEMINDENT;
            else if (pt.x < t.right)
                f = TVHT_ONITEMLABEL;
            else
                f = TVHT_ONITEMRIGHT;
            hit = it->Handle();
        } else {
            f = TVHT_NOWHERE;
        }
    }
    if (flags) *flags = f;
    return hit;
}

int CTreeCtrl::SetItemHeight(int h) {
    int old = itemH_;
    // A height below 1 becomes 16, so the stored value stays positive. A new height changes the
    // page size, hence the Sync.
    itemH_ = h < 1 ? 16 : h;
    Sync();
    Invalidate();
    return old;
}
void CTreeCtrl::SetIndent(UINT indent) {
    indent_ = (int)indent;
    Invalidate();
}
void CTreeCtrl::SetFont(HFONT font, BOOL redraw) {
    font_ = font;
    if (redraw) Invalidate();
}

void CTreeCtrl::OnVScroll(int code, int pos) {
    const int page = std::max(1, (int)GetVisibleCount());
    switch (code) {
        case SB_LINEUP:
            ScrollTo(top_ - 1);
            break;
        case SB_LINEDOWN:
            ScrollTo(top_ + 1);
            break;
        case SB_PAGEUP:
            ScrollTo(top_ - page);
            break;
        case SB_PAGEDOWN:
            ScrollTo(top_ + page);
            break;
        case SB_THUMBTRACK:
            ScrollTo(pos);
            break;
        case SB_TOP:
            ScrollTo(0);
            break;
        case SB_BOTTOM:
            ScrollTo(1 << 30);
            break;
        default:
            break;
    }
}

LRESULT CTreeCtrl::OnMouse(UINT msg, LPARAM l) {
    POINT pt{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
    UINT flags = 0;
    HTREEITEM hit = HitTest(pt, &flags);
    NMHDR nm;
    switch (msg) {
        case WM_LBUTTONDOWN:
            ::SetFocus(m_hWnd);
            // The button is tested first, so clicking it toggles the branch without selecting the
            // item; the caret moves there only if it was inside the branch being collapsed.
            if (hit && (flags & TVHT_ONITEMBUTTON)) {
                Expand(hit, TVE_TOGGLE);
            } else if (hit && (flags & TVHT_ONITEM)) {
                SelectItemBy(hit, TVC_BYMOUSE);
                Notify(NM_CLICK, &nm);
            }
            return 0;
        case WM_LBUTTONDBLCLK:
            // A nonzero answer to NM_DBLCLK suppresses the default toggle.
            if (hit && (flags & TVHT_ONITEM) && !Notify(NM_DBLCLK, &nm)) Expand(hit, TVE_TOGGLE);
            return 0;
        case WM_RBUTTONUP:
            Notify(NM_RCLICK, &nm);
            return 0;
        default:
            return 0;
    }
}

// Lets a handler take part through NM_CUSTOMDRAW. The answer to CDDS_PREPAINT decides whether the
// control draws at all and whether it asks again for each row.
void CTreeCtrl::PaintDefault(HDC dc) {
    RECT c;
    ::GetClientRect(m_hWnd, &c);
    NMTVCUSTOMDRAW cd;
    cd.hdc = dc;
    cd.rc = c;
    cd.dwDrawStage = CDDS_PREPAINT;
    LRESULT want = Notify(NM_CUSTOMDRAW, &cd.hdr);
    if (want & CDRF_SKIPDEFAULT) return;
    dc->FillSolidRect(c, kBack);
    dc->SelectFont(font_);
    dc->SetBkMode(TRANSPARENT);
    const std::vector<Item*>& v = Rows();
    for (int row = top_; row < (int)v.size() && (row - top_) * itemH_ < c.bottom; ++row) {
        Item* it = v[(size_t)row];
        RECT t;
        GetItemRect(it->Handle(), &t, TRUE);
        NMTVCUSTOMDRAW ic;
        ic.hdc = dc;
        ic.dwDrawStage = CDDS_ITEMPREPAINT;
        ic.item = it->Handle();
        ic.rc = t;
        ic.uItemState = it == caret_ ? TVIS_SELECTED : 0;
        ic.clrText = kText;
        ic.clrTextBk = it == caret_ ? kSelBack : kBack;
        ic.iLevel = Depth(it);
        // The colours are read after this call, so a handler can change clrText in ic.
        // CDRF_SKIPDEFAULT leaves the row as the handler drew it.
        if ((want & CDRF_NOTIFYITEMDRAW) && (Notify(NM_CUSTOMDRAW, &ic.hdr) & CDRF_SKIPDEFAULT)) continue;
        if (it == caret_) dc->FillSolidRect(t, ic.clrTextBk);
        if (!it->children.empty() && (GetWindowStyle(m_hWnd) & TVS_HASBUTTONS)) {
            // The button is centred half an indent left of the text box: a box at 32 and an indent
            // of 16 give cx 24 and a frame from 20 to 29. The extra stroke for a collapsed item
            // turns the minus into a plus.
            int cx = t.left - indent_ / 2, cy = (t.top + t.bottom) / 2;
            dc->FrameRect(RECT{cx - 4, cy - 4, cx + 5, cy + 5}, kText);
            dc->Line(cx - 2, cy, cx + 3, cy, kText);
            if (!it->expanded) dc->Line(cx, cy - 2, cx, cy + 3, kText);
        }
        dc->SetTextColor(ic.clrText);
        RECT tr{t.left + kTextPad, t.top, t.right, t.bottom};
        dc->DrawText(it->text, &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
}

LRESULT CTreeCtrl::WindowProc(UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
        case WM_CREATE:
            Sync();
            break;
        case WM_SIZE:
            Sync();
            break;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(m_hWnd, &ps);
            if (dc) PaintDefault(dc);
            EndPaint(m_hWnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            return TRUE;
        case WM_SETFONT:
            SetFont((HFONT)w, (BOOL)l);
            return 0;
        case WM_GETFONT:
            return (LRESULT)font_;
        case WM_VSCROLL:
            OnVScroll(LOWORD(w), (int)HIWORD(w));
            return 0;
        case WM_HSCROLL:
            return 0;
        case WM_MOUSEWHEEL: {
            // Three rows a notch; part notches add up.
            wheelRest_ += GET_WHEEL_DELTA_WPARAM(w);
            // With a WHEEL_DELTA of 120, a turn of 180 scrolls up one notch and keeps 60 for the
            // next message. Division truncates toward zero, so -180 scrolls down one notch and
            // keeps -60.
            int notches = wheelRest_ / WHEEL_DELTA;
            wheelRest_ -= notches * WHEEL_DELTA;
            if (notches) ScrollTo(top_ - notches * kWheelLines);
            return 0;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONUP:
            return OnMouse(msg, l);
        case WM_RBUTTONDOWN:
        case WM_LBUTTONUP:
            return 0;
        case TVM_INSERTITEM: {
            auto* is = (TVINSERTSTRUCT*)l;
            return is ? (LRESULT)InsertItem(is->item.text, is->hParent, is->hInsertAfter) : 0;
        }
        case TVM_DELETEITEM:
            return DeleteItem((HTREEITEM)l);
        case TVM_EXPAND:
            return Expand((HTREEITEM)l, (UINT)w);
        case TVM_GETITEMRECT: {
            auto* r = (RECT*)l;
            if (!r) return FALSE;
            // The caller passes the item handle in the first bytes of the rectangle, so it must be
            // read before GetItemRect overwrites them.
            HTREEITEM h = *(HTREEITEM*)r;
            return GetItemRect(h, r, (BOOL)w);
        }
        case TVM_GETCOUNT:
            return GetCount();
        case TVM_GETINDENT:
            return (LRESULT)GetIndent();
        case TVM_SETINDENT:
            SetIndent((UINT)w);
            return 0;
        case TVM_GETNEXTITEM:
            return (LRESULT)GetNextItem((HTREEITEM)l, (UINT)w);
        case TVM_SELECTITEM:
            if (w == TVGN_FIRSTVISIBLE) return SelectSetFirstVisible((HTREEITEM)l);
            return w == TVGN_CARET ? SelectItem((HTREEITEM)l) : FALSE;
        case TVM_GETITEM: {
            auto* it = (TVITEM*)l;
            if (!it || !Get(it->hItem) || it->hItem == TVI_ROOT) return FALSE;
            // Only the fields named in the mask are filled; the others keep the caller's values.
            if (it->mask & TVIF_TEXT) it->text = GetItemText(it->hItem);
            if (it->mask & TVIF_STATE) it->state = GetItemState(it->hItem, it->stateMask);
            if (it->mask & TVIF_CHILDREN) it->cChildren = ItemHasChildren(it->hItem) ? 1 : 0;
            return TRUE;
        }
        case TVM_SETITEM: {
            auto* it = (const TVITEM*)l;
            if (!it || !Get(it->hItem) || it->hItem == TVI_ROOT) return FALSE;
            if (it->mask & TVIF_TEXT) SetItemText(it->hItem, it->text);
            return TRUE;
        }
        case TVM_GETVISIBLECOUNT:
            return GetVisibleCount();
        case TVM_HITTEST: {
            auto* ht = (TVHITTESTINFO*)l;
            if (!ht) return 0;
            ht->hItem = HitTest(ht->pt, &ht->flags);
            return (LRESULT)ht->hItem;
        }
        case TVM_ENSUREVISIBLE:
            return EnsureVisible((HTREEITEM)l);
        case TVM_SETITEMHEIGHT:
            return SetItemHeight((int)(INT_PTR)w);
        case TVM_GETITEMHEIGHT:
            return itemH_;
        default:
            break;
    }
    return CWnd::WindowProc(msg, w, l);
}
