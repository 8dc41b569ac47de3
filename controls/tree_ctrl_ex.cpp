// The program's owner-drawn tree (see tree_ctrl_ex.h).
#include "controls/tree_ctrl_ex.h"

#include <algorithm>
#include <memory>

#include "controls/skin_cache.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/message_ids.h"
#include "platform/base/text.h"
#include "platform/ui/canvas.h"
#include "platform/ui/input.h"

namespace {
// Draws a tree control by its own rules and keeps a record beside each item it inserts. m_records
// holds the records and m_recordOf finds one by item handle, so inserting and deleting have to
// change the control, the list and the map together. Mouse buttons are handled in
// PreTranslateMessage, which selects, expands and posts notices to the parent before the control
// sees them, while WindowProc does hover, wheel and painting. After a change of rows, size or
// position, UpdateScrollBars copies the control's scroll state to the two drawn bars. Sizes pass
// through a scaling helper that returns them unchanged while nScaleLevel is 0.
int Scaled(int v) { return gVar.nScaleLevel ? scaled_by(v, gScaleFactor) : v; }
bool IsMouseButton(UINT m) {
    return m == WM_LBUTTONDOWN || m == WM_LBUTTONUP || m == WM_LBUTTONDBLCLK || m == WM_RBUTTONDOWN ||
           m == WM_RBUTTONUP || m == WM_RBUTTONDBLCLK || m == WM_MBUTTONDOWN || m == WM_MBUTTONUP ||
           m == WM_MBUTTONDBLCLK || m == WM_XBUTTONDOWN || m == WM_XBUTTONUP || m == WM_XBUTTONDBLCLK;
}
}  // namespace

// Releases what a record owns, not the record itself. An icon inserted without ownership stays
// with the caller and may be shared by several items.
void free_tree_item(void* p) {
    auto* r = static_cast<ST_TREEITEM*>(p);
    if (r && r->bOwnIcon && r->icon) {
        delete r->icon;
        r->icon = nullptr;
    }
}

// Answering 1 stops WalkItems at the first record with the key, and the item is left in the
// context. Items without a record are passed over.
int match_list_callback(HTREEITEM item, ST_TREEITEM* record, const std::string&, void* context) {
    auto* m = static_cast<ST_MATCHKEY*>(context);
    if (record && record->key == m->key) {
        m->item = item;
        return 1;
    }
    return 0;
}

CTreeCtrlEx::CTreeCtrlEx() {
    // The list calls free_tree_item for its records, so an owned icon goes with its record.
    m_records.SetOwningTyped<ST_TREEITEM>(&free_tree_item);
    m_ownFont = std::make_unique<ui::Font>(15, FW_SEMIBOLD, "MS Shell Dlg");
    // Both row fonts borrow m_ownFont until SetRowFont replaces them.
    m_hFolderFont = m_hItemFont = m_ownFont.get();
    m_barH.m_bVertical = 0;
}

CTreeCtrlEx::~CTreeCtrlEx() {
    // The windows go first, while the records that painting looks up still exist. The map is then
    // cleared before the list, since it only borrows the list's records.
    if (m_tip.m_hWnd) m_tip.DestroyWindow();
    if (m_hWnd) DestroyWindow();
    m_recordOf.clear();
    m_records.RemoveAll();
}

// The font is borrowed for both kinds of row and must outlive its use here. A null font keeps the
// present one.
void CTreeCtrlEx::SetRowFont(HFONT font) {
    if (!font) return;
    m_hFolderFont = m_hItemFont = font;
    if (m_hWnd) SetFont(font, FALSE);
}

BOOL CTreeCtrlEx::CreateCtrl(DWORD style, const RECT& rect, HWND parent, UINT id) {
    if (!Create(style, rect, parent, id)) return FALSE;
    SetFont(m_hItemFont, FALSE);
    SetItemHeight(m_nItemH);
    return TRUE;
}

int CTreeCtrlEx::CreateEx(HWND parent, UINT id, const ui::Bitmap* bkSource, const std::string& expandedFile,
                          const std::string& collapsedFile, const RECT& rect, const RECT& crop) {
    m_nItemH = 20;
    CreateCtrl(
        WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS,
        rect, parent, id);
    SetItemHeight(20);
    SetBkImage(bkSource, crop);
    m_tip.Create(m_hWnd);
    m_tip.SetDelayTime(1000);
    // The tip stays off until WM_MOUSEMOVE finds an item whose text is longer than
    // m_nTipThreshold.
    m_tip.Activate(FALSE);
    m_nTipThreshold = 12;
    m_bReserveIcon = 0;
    SetExpandImages(expandedFile, collapsedFile);
    return 1;
}

void CTreeCtrlEx::SetBkImage(const ui::Bitmap* source, const RECT& crop) {
    m_pBkImage.reset();
    if (!source) return;
    // The source is the page's background, which outlives the tree: the part draws from its pixels.
    ui::Bitmap cut = source->View(crop);
    // A crop that yields no pixels leaves m_pBkImage null, and Paint then fills with m_clrBk.
    if (cut.Width() > 0) m_pBkImage = std::make_unique<ui::Bitmap>(std::move(cut));
}

void CTreeCtrlEx::SetExpandImages(const std::string& expandedFile, const std::string& collapsedFile) {
    // Both names are needed to change anything. After that each image stands alone: one that does
    // not decode clears only its own mark.
    if (expandedFile.empty() || collapsedFile.empty()) return;
    ui::Bitmap e = shared_skin_bitmap(expandedFile), c = shared_skin_bitmap(collapsedFile);
    m_pExpanded = e.Width() > 0 ? std::make_unique<ui::Bitmap>(std::move(e)) : nullptr;
    m_pCollapsed = c.Width() > 0 ? std::make_unique<ui::Bitmap>(std::move(c)) : nullptr;
}

void CTreeCtrlEx::CreateScrollBars(COLORREF thumb, COLORREF track) {
    RECT w;
    GetWindowRect(&w);
    const int W = w.right - w.left, H = w.bottom - w.top, t = TREE_BAR_THICKNESS;
    for (CListScrollBar* b : {&m_barV, &m_barH}) {
        b->m_clrThumb = thumb;
        b->m_clrBk = track;
        b->m_pOwner = this;
    }
    m_barV.m_bVertical = 1;
    m_barV.m_nTrackH = H - 2;
    m_barV.m_nTrackW = t;
    m_barH.m_bVertical = 0;
    m_barH.m_nTrackW = W;
    m_barH.m_nTrackH = t;
    // The bars are created without WS_VISIBLE and wait for UpdateScrollBars to show them. For a
    // tree of 200 x 300 the vertical bar spans x 191 to 199 and y 1 to 299, which matches the
    // track length of H - 2.
    m_barV.CreateEx(0, "", WS_CHILD, RECT{W - 9, 1, W - 1, H - 1}, m_hWnd, TREE_BAR_ID);
    m_barH.CreateEx(0, "", WS_CHILD, RECT{0, H - 9, W, H - 1}, m_hWnd, TREE_BAR_ID);
}

// The control's own scroll state is the source and the drawn bars only mirror it, so this has to
// run after the control has taken a change, not before.
void CTreeCtrlEx::UpdateScrollBars() {
    for (int axis : {SB_VERT, SB_HORZ}) {
        CListScrollBar& bar = axis == SB_VERT ? m_barV : m_barH;
        if (!bar.m_hWnd) continue;
        SCROLLINFO si;
        si.fMask = SIF_ALL;
        ::GetScrollInfo(m_hWnd, axis, &si);
        // Shown while there is something to scroll: a page of at least one row and less than the range.
        const bool scrolls = si.nPage >= 1 && (int64_t)si.nPage < (int64_t)si.nMax - si.nMin + 1;
        // Bit 1 of m_nHideBars keeps the vertical bar hidden and bit 2 the horizontal one; 3 hides
        // both.
        const bool allowed = !(m_nHideBars & (axis == SB_VERT ? 1 : 2));
        if (scrolls && allowed) {
            bar.ShowWindow(SW_SHOWNA);
            bar.SetInfo(si);
        } else {
            bar.ShowWindow(SW_HIDE);
        }
    }
}

// Scales the current row height and bars in place, so each call multiplies once more and it must
// run once per change of scale. The tree's own window keeps its size here.
void CTreeCtrlEx::ScaleForDpi() {
    if (!gVar.nScaleLevel) return;
    m_nItemH = Scaled(m_nItemH);
    SetItemHeight(m_nItemH);
    for (CListScrollBar* b : {&m_barV, &m_barH}) {
        if (!b->m_hWnd) continue;
        RECT r;
        b->GetWindowRect(&r);
        // MoveWindow places a child in its parent's client coordinates, while GetWindowRect
        // answers in screen coordinates.
        ScreenToClient(&r);
        b->MoveWindow(Scaled(r.left), Scaled(r.top), Scaled(r.right - r.left), Scaled(r.bottom - r.top));
        b->m_nTrackW = Scaled(b->m_nTrackW);
        b->m_nTrackH = Scaled(b->m_nTrackH);
    }
    Invalidate();
}

// Counts the ancestors of an item, so a top-level item has depth 0, the same as TVI_ROOT, and its
// child has depth 1.
int CTreeCtrlEx::GetItemDepth(HTREEITEM item) const {
    if (!item || item == TVI_ROOT) return 0;
    int d = 0;
    for (HTREEITEM p = GetParentItem(item); p; p = GetParentItem(p)) ++d;
    return d;
}

// Compares the address with the records in the list and does not read through it, so a pointer to
// a removed record may be passed. A later record placed at the same address also matches. The
// search walks the whole list in the worst case.
ST_TREEITEM* CTreeCtrlEx::LiveRecord(const void* address) const {
    if (!address) return nullptr;
    for (ST_TREEITEM* r : m_records.Items<ST_TREEITEM>())
        if (r == address) return r;
    return nullptr;
}

ST_TREEITEM* CTreeCtrlEx::FindRecord(HTREEITEM item) const {
    if (!item) return nullptr;
    auto it = m_recordOf.find(item);
    return it == m_recordOf.end() ? nullptr : it->second;
}

HTREEITEM CTreeCtrlEx::InsertItemEx(HTREEITEM parent, BOOL folder, ui::Bitmap* icon, BOOL ownIcon,
                                    const std::string& text, int32_t key, int32_t data2, int32_t x) {
    if (!parent) return nullptr;
    // The limit looks at the parent's depth and applies to folders only. With m_nFolderDepthMax =
    // 2 a folder may go below parents of depth 0 and 1 but not 2.
    if (folder && GetItemDepth(parent) >= m_nFolderDepthMax) return nullptr;
    if (parent != TVI_ROOT) {
        ST_TREEITEM* p = FindRecord(parent);
        // Only folders take children, and a parent without a record is refused as well.
        if (!p || p->type != TREE_TYPE_FOLDER) return nullptr;
    }
    HTREEITEM item = InsertItem(text, parent, TVI_LAST);
    if (item) {
        auto* r = new ST_TREEITEM{
            item, icon, 0, ownIcon ? 1 : 0, key, data2, folder ? TREE_TYPE_FOLDER : TREE_TYPE_ITEM, x, 0};
        if (!m_records.AddTail(r)) {
            delete r;
            // Takes the item back out when its record cannot be listed. DrawItems skips items
            // without a record, so leaving it would show an empty row.
            CTreeCtrl::DeleteItem(item);
            return nullptr;
        }
        m_recordOf[item] = r;
        Invalidate();
    }
    UpdateScrollBars();
    return item;
}

HTREEITEM CTreeCtrlEx::InsertFolder(HTREEITEM parent, const std::string& text, int32_t key, int32_t x) {
    if (!parent) return nullptr;
    return InsertItemEx(parent, TRUE, nullptr, TRUE, text, key, 0, x);
}

HTREEITEM CTreeCtrlEx::InsertItemAfter(HTREEITEM after, int32_t key, int32_t data2) {
    // TVI_ROOT and TVI_LAST are position markers, not items, so they have no parent or siblings to
    // insert beside.
    if (!after || after == TVI_ROOT || after == TVI_LAST || !IsValid(after)) return nullptr;
    HTREEITEM parent = GetParentItem(after);
    // GetParentItem gives null for a top-level item, which becomes TVI_ROOT. The folder check of
    // InsertItemEx is not needed, because the new item joins a level that already holds items.
    HTREEITEM item = InsertItem("", parent ? parent : TVI_ROOT, after);
    if (!item) return nullptr;
    // The new row starts as a plain item with an empty text and no icon.
    auto* r = new ST_TREEITEM{item, nullptr, 0, 0, key, data2, TREE_TYPE_ITEM, 0, 0};
    if (!m_records.AddTail(r)) {
        delete r;
        CTreeCtrl::DeleteItem(item);
        return nullptr;
    }
    m_recordOf[item] = r;
    Invalidate();
    UpdateScrollBars();
    return item;
}

void CTreeCtrlEx::DeleteItemEx(HTREEITEM item) {
    if (!IsValid(item)) return;
    // The records of the whole branch go first, while the control still has the items and can name
    // their children. A stack replaces recursion, and a node's children are pushed before its
    // record is removed.
    std::vector<HTREEITEM> stack{item};
    while (!stack.empty()) {
        HTREEITEM h = stack.back();
        stack.pop_back();
        for (HTREEITEM c = GetChildItem(h); c; c = GetNextSiblingItem(c)) stack.push_back(c);
        if (ST_TREEITEM* r = FindRecord(h)) {
            // The hook runs while the record is still in both the map and the list.
            OnRecordRemoving(r);
            m_recordOf.erase(h);
            m_records.Remove(r);
        }
    }
    if (m_hHover == item || !IsValid(m_hHover)) m_hHover = nullptr;
    CTreeCtrl::DeleteItem(item);
    // The hovered item may be a descendant that vanished with the branch, so it is tested again
    // after the control has deleted it.
    if (!IsValid(m_hHover)) m_hHover = nullptr;
    UpdateScrollBars();
}

// Answers 1 whether or not anything was selected.
int CTreeCtrlEx::DeleteSelectedItem() {
    HTREEITEM s = GetSelectedItem();
    if (!s) return 1;
    DeleteItemEx(s);
    return 1;
}

void CTreeCtrlEx::DeleteAllItems() {
    for (ST_TREEITEM* r : m_records.Items<ST_TREEITEM>()) OnRecordRemoving(r);
    // The map is emptied before the records and the records before the items, so a lookup made
    // while the control deletes its items finds nothing rather than a removed record.
    m_recordOf.clear();
    m_records.RemoveAll();
    m_hHover = nullptr;
    CTreeCtrl::DeleteAllItems();
    UpdateScrollBars();
}

void CTreeCtrlEx::RenameItem(HTREEITEM item, const char* text) {
    if (text && FindRecord(item)) SetItemText(item, text);
}

void CTreeCtrlEx::SelectItemEx(HTREEITEM item) {
    SelectItem(item);
    UpdateScrollBars();
}

BOOL CTreeCtrlEx::ExpandEx(UINT code, HTREEITEM item) {
    // An item without a record is refused before the control is touched. The record's expanded
    // flag chooses the folder mark that DrawItems shows.
    ST_TREEITEM* r = FindRecord(item);
    if (!r) return 0;
    if (code == TVE_EXPAND)
        r->expanded = 1;
    else if (code == TVE_TOGGLE)
        r->expanded = !r->expanded;
    BOOL answer = Expand(item, code);
    if (r->type == TREE_TYPE_FOLDER) {
        // TVN_ITEMEXPANDING switches painting off. Clearing the flag here brings a folder back
        // even when no TVN_ITEMEXPANDED followed.
        m_bRedrawOff = false;
        Invalidate();
    }
    UpdateScrollBars();
    return answer;
}

// Visits children before their parent: for A holding B, followed by C, the order is B, A, C when
// recurse is set. An answer of 1 from the callback ends the walk at every level. The next sibling
// is read after the callback, so the callback must not delete the item it is given.
int CTreeCtrlEx::WalkItems(HTREEITEM parent, TREE_WALK_CALLBACK callback, void* context, BOOL recurse) {
    for (HTREEITEM c = GetChildItem(parent); c; c = GetNextSiblingItem(c)) {
        if (recurse && ItemHasChildren(c) && WalkItems(c, callback, context, recurse)) return 1;
        std::string text = GetItemText(c);
        if (text.size() > 1024) text.resize(1024);
        if (callback(c, FindRecord(c), text, context)) return 1;
    }
    return 0;
}

int32_t CTreeCtrlEx::GetSelectedKey() const {
    ST_TREEITEM* r = FindRecord(GetSelectedItem());
    // A record whose key is -1 cannot be told apart from no selection.
    return r ? r->key : -1;
}

ST_TREEITEM* CTreeCtrlEx::SelectByKey(int32_t key) {
    ST_MATCHKEY m{key, nullptr};
    // With duplicate keys the walk order decides, so a matching child is taken before its matching
    // parent.
    if (!WalkItems(TVI_ROOT, &match_list_callback, &m, TRUE) || !m.item) return nullptr;
    SelectItem(m.item);
    if (HTREEITEM p = GetParentItem(m.item)) Expand(p, TVE_EXPAND);
    UpdateScrollBars();
    return FindRecord(m.item);
}

int CTreeCtrlEx::OnItemClick(HTREEITEM) { return 1; }
int CTreeCtrlEx::OnItemDblClk(HTREEITEM) { return 1; }

void CTreeCtrlEx::SetHover(HTREEITEM item) {
    if (item == m_hHover) return;
    m_hHover = item;
    // Without highlighting a changed hover alters nothing on screen, so no repaint is asked for.
    if (m_bHoverHighlight) Invalidate(FALSE);
}

// Answering TRUE ends a message here and FALSE lets it be dispatched. Mouse buttons aimed at the
// tree are turned into selection, expansion and posted notices, so the control's own click
// handling does not run for them.
BOOL CTreeCtrlEx::PreTranslateMessage(MSG* msg) {
    const UINT m = msg->message;
    if (m == WM_KEYDOWN || m == WM_KEYUP || m == WM_SYSKEYDOWN || m == WM_SYSKEYUP)
        return m_bKeysToParent ? FALSE : TRUE;
    const bool button = IsMouseButton(m);
    if (button || m == WM_MOUSEMOVE) {
        // The tip times its appearance from the mouse messages, so it gets them even when they are
        // swallowed below.
        if (m_tip.m_hWnd) m_tip.RelayEvent(msg);
    }
    if (!button) return FALSE;
    // Stands before the scroll bar tests, so a tree that is not clickable swallows button presses
    // on its bars as well.
    if (!m_bClickable) return TRUE;
    // The bars take their own presses and every message of a drag.
    if (m_barV.m_bDragging || m_barH.m_bDragging) return FALSE;
    if (msg->hwnd == m_barV.m_hWnd || msg->hwnd == m_barH.m_hWnd) return FALSE;
    if (msg->hwnd != m_hWnd) return FALSE;
    // These two are dropped because the tree acts on the left press and the right release.
    if (m == WM_LBUTTONUP || m == WM_RBUTTONDOWN) return TRUE;
    if (m != WM_LBUTTONDOWN && m != WM_LBUTTONDBLCLK && m != WM_RBUTTONUP) return FALSE;
    POINT pt{GET_X_LPARAM(msg->lParam), GET_Y_LPARAM(msg->lParam)};
    UINT flags = 0;
    HTREEITEM hit = HitTest(pt, &flags);
    // A press on empty space counts only with m_bEmptyClick; SelectItem then gets null, which
    // clears the selection, and the notice carries a null item.
    if (!hit && !m_bEmptyClick) return TRUE;
    // Read before the selection moves, because the notice below needs to know whether the item
    // changed.
    HTREEITEM before = GetSelectedItem();
    SelectItem(hit);
    HWND parent = GetParent();
    const WPARAM id = (WPARAM)GetDlgCtrlID(m_hWnd);
    if (m == WM_LBUTTONDBLCLK) {
        if (hit) {
            // The first press of a double click has already been handled as a single click, so
            // double-clicking the indent or button toggles the item twice.
            ExpandEx(TVE_TOGGLE, hit);
            ::PostMessage(parent, WM_TREE_DBLCLK, id, (LPARAM)hit);
            OnItemDblClk(hit);
        }
    } else if (m == WM_LBUTTONDOWN) {
        if (hit) {
            ::SetFocus(m_hWnd);
            // One press on the indent or button expands or collapses; a press on the text only
            // selects.
            if (flags & (TVHT_ONITEMINDENT | TVHT_ONITEMBUTTON)) ExpandEx(TVE_TOGGLE, hit);
        }
        // With m_bNotifyOnChange a press on the item already selected posts nothing, yet
        // OnItemClick still runs.
        if (!(m_bNotifyOnChange && hit == before)) ::PostMessage(parent, WM_TREE_CLICK, id, (LPARAM)hit);
        OnItemClick(hit);
    } else {
        ::PostMessage(parent, WM_TREE_RCLICK, id, (LPARAM)hit);
    }
    UpdateScrollBars();
    return TRUE;
}

bool CTreeCtrlEx::OnReflectNotify(NMHDR* nm, LRESULT* result) {
    switch (nm->code) {
        case TVN_ITEMEXPANDING:
            // Painting pauses between the two expansion notices, so half-changed rows are not
            // drawn. The result 0 lets the expansion go on.
            m_bRedrawOff = true;
            *result = 0;
            return true;
        case TVN_ITEMEXPANDED:
            m_bRedrawOff = false;
            Invalidate(FALSE);
            *result = 0;
            return true;
        case NM_CLICK:
        case NM_RCLICK:
        case TVN_SELCHANGED:
            *result = 0;
            return true;
        default:
            return false;
    }
}

LRESULT CTreeCtrlEx::WindowProc(UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
        case WM_PAINT:
            Paint();
            return 0;
        case WM_ERASEBKGND:
            return TRUE;
        case WM_MOUSEMOVE: {
            // Windows sends one WM_MOUSELEAVE per request, so the request is made once and again
            // only after WM_MOUSELEAVE has reset the flag.
            if (!m_bTracking) {
                TRACKMOUSEEVENT t;
                t.dwFlags = TME_LEAVE;
                t.hwndTrack = m_hWnd;
                TrackMouseEvent(&t);
                m_bTracking = 1;
            }
            POINT pt{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
            UINT flags = 0;
            HTREEITEM hit = HitTest(pt, &flags);
            if (!hit || !(flags & (TVHT_ONITEM | TVHT_ONITEMINDENT | TVHT_ONITEMBUTTON | TVHT_ONITEMRIGHT))) {
                SetHover(nullptr);
            } else if (hit != m_hHover) {
                if (m_tip.m_hWnd) {
                    // The old tip is switched off first, so moving on to a short text leaves no
                    // tip showing.
                    m_tip.Activate(FALSE);
                    std::string text = GetItemText(hit);
                    // Counted in UTF-16 units, not bytes: with the threshold at 12, a text of 12
                    // shows no tip and one of 13 does.
                    if ((int)base::Utf8ToUtf16(text).size() > m_nTipThreshold) {
                        ::SetFocus(m_hWnd);
                        // There is a single tool for the whole tree, so its text is changed by
                        // removing it and adding it again.
                        m_tip.DelTool(m_hWnd);
                        m_tip.AddTool(m_hWnd, text);
                        m_tip.Activate(TRUE);
                    }
                }
                SetHover(hit);
            }
            return 0;
        }
        case WM_MOUSELEAVE:
            m_bTracking = 0;
            SetHover(nullptr);
            return 0;
        case WM_MOUSEWHEEL: {
            const int delta = GET_WHEEL_DELTA_WPARAM(w);
            if (delta != WHEEL_DELTA && delta != -WHEEL_DELTA) break;  // the control's own handling
            // The three line steps are the whole scroll: the posted messages move the rows, the
            // position set here lets the bar show where they will end.
            SCROLLINFO si;
            si.fMask = SIF_ALL;
            ::GetScrollInfo(m_hWnd, SB_VERT, &si);
            // Turning the wheel forward gives a positive delta and moves towards the first row,
            // hence the negative step.
            const int lines = delta > 0 ? -TREE_WHEEL_LINES : TREE_WHEEL_LINES;
            ::SetScrollPos(m_hWnd, SB_VERT, si.nPos + lines, TRUE);
            for (int i = 0; i < TREE_WHEEL_LINES; ++i)
                ::PostMessage(m_hWnd, WM_VSCROLL, MAKEWPARAM(delta > 0 ? SB_LINEUP : SB_LINEDOWN, 0), 0);
            Invalidate(FALSE);
            // Read back because SetScrollPos keeps the position within the range, so near an end
            // it moves less than the full step.
            si.fMask = SIF_ALL;
            ::GetScrollInfo(m_hWnd, SB_VERT, &si);
            if (m_barV.m_hWnd) m_barV.SetInfo(si);
            return 0;
        }
        case WM_VSCROLL:
        case WM_HSCROLL: {
            // The background stays still while the rows move, so the whole client area must be
            // repainted, not just the strip a scroll uncovers.
            Invalidate(FALSE);
            LRESULT r = CTreeCtrl::WindowProc(msg, w, l);
            UpdateScrollBars();
            return r;
        }
        case WM_SETFOCUS: {
            LRESULT r = CTreeCtrl::WindowProc(msg, w, l);
            if (HTREEITEM s = GetSelectedItem()) SelectItem(s);
            UpdateScrollBars();
            return r;
        }
        case WM_SIZE: {
            // The base class goes first so that the scroll range already fits the new size when
            // the bars are updated.
            LRESULT r = CTreeCtrl::WindowProc(msg, w, l);
            UpdateScrollBars();
            return r;
        }
        default:
            break;
    }
    return CTreeCtrl::WindowProc(msg, w, l);
}

void CTreeCtrlEx::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    // Tested after BeginPaint, which validates the update region; returning without it would make
    // WM_PAINT come back again and again.
    if (m_bRedrawOff) {
        EndPaint(m_hWnd, &ps);
        return;
    }
    RECT c;
    GetClientRect(&c);
    ui::MemCanvas mem(std::max(1, (int)c.right), std::max(1, (int)c.bottom));
    if (m_pBkImage) {
        RECT dst = c;
        // An image narrower than the client area is stretched to one pixel beyond its right and
        // bottom edges; otherwise it is fitted to the client area exactly.
        if (c.right > m_pBkImage->Width()) {
            dst.right += 1;
            dst.bottom += 1;
        }
        mem.DrawBitmap(*m_pBkImage, dst, RECT{0, 0, m_pBkImage->Width(), m_pBkImage->Height()});
    } else {
        mem.FillRectArgb(c, m_clrBk | 0xFF000000u);
        if ((m_clrBk >> 24) != 0xFF) mem.FillRectArgb(c, m_clrBk);
    }
    DrawItems(&mem, c);
    // Colour 0 means no frame.
    if (m_clrFrame) mem.FrameRect(c, m_clrFrame);
    dc->BitBlt(0, 0, mem.Width(), mem.Height(), mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

// Draws rows from the first visible one down to the client's bottom edge. Each row is laid out
// first and then painted as band, folder mark, icon and text, so later parts lie over earlier
// ones.
void CTreeCtrlEx::DrawItems(HDC dc, const RECT& client) {
    const int cw = client.right;
    const int indent = (int)GetIndent();
    dc->SetBkMode(TRANSPARENT);
    const HTREEITEM sel = GetSelectedItem();
    for (HTREEITEM h = GetFirstVisibleItem(); h; h = GetNextVisibleItem(h)) {
        RECT r;
        // TRUE asks for the rectangle of the text alone, so r.left already contains the
        // indentation for the item's depth.
        if (!GetItemRect(h, &r, TRUE)) continue;
        // The next visible item may lie below the window, so the loop has to stop by position.
        if (r.top >= client.bottom) break;
        ST_TREEITEM* rec = FindRecord(h);
        if (!rec) continue;
        const ui::Bitmap* icon = rec->icon && !rec->icon->IsEmpty() ? rec->icon : nullptr;
        int iw = icon ? Scaled(icon->Width()) : 0;
        const int x = rec->x ? rec->x : m_nDefaultX;
        RECT mark{}, ir{}, tr{};
        bool hasIconRect = false;
        if (rec->type == TREE_TYPE_FOLDER) {
            mark = RECT{r.left - indent, r.top, r.left, r.bottom};
            if (icon || m_bReserveIcon) {
                ir = RECT{r.left + m_nIconGap, r.top, r.left + m_nIconGap + m_szIcon.cx, r.bottom};
                hasIconRect = true;
            }
            // With r.left = 40, a gap of 4 and x = 6 the text starts at 54 without an icon. An
            // icon 16 wide takes 44 to 60 and moves the text to 70.
            tr.left = r.left + 2 * m_nIconGap + x + (ir.right - ir.left);
        } else if (icon || m_bReserveIcon) {
            // Item rows are placed from x alone, not from r.left, so their depth does not indent
            // them. A reserved place without an icon has width 0, and the text then starts at x +
            // 8.
            ir = RECT{x, r.top, x + iw, r.bottom};
            hasIconRect = true;
            tr.left = ir.right + 8;
        } else {
            tr.left = Scaled(x);
        }
        tr.top = r.top;
        tr.right = cw - 5;
        tr.bottom = r.bottom - m_nTextBottom;
        for (RECT* p : {&mark, &ir, &tr}) {
            // Only the mark, icon and text move sideways; the selection and hover bands keep the
            // full width.
            p->left += m_nShiftX;
            p->right += m_nShiftX;
        }
        // Band.
        if (h == sel) {
            // A selection colour with no red, green or blue draws no band, and the selected row
            // does not get the hover band instead. The band ends one pixel early, which leaves a
            // gap between rows.
            if (m_clrSel & 0x00FFFFFF) dc->FillRectArgb(RECT{0, r.top, cw, r.bottom - 1}, m_clrSel);
        } else if (h == m_hHover && m_bHoverHighlight) {
            dc->FillRectArgb(RECT{0, r.top, cw, r.bottom - 1}, m_clrHover);
        }
        // Folder mark.
        if (rec->type == TREE_TYPE_FOLDER) {
            const ui::Bitmap* m = rec->expanded ? m_pExpanded.get() : m_pCollapsed.get();
            // On the band the mark and the icon take the selected text's colour, as the text does.
            std::unique_ptr<ui::Bitmap> onBand;
            if (m && h == sel &&
                (onBand = tinted_bitmap(m, m_clrTextSel,
                                        RGB(ui::ArgbR(m_clrSel), ui::ArgbG(m_clrSel), ui::ArgbB(m_clrSel)))))
                m = onBand.get();
            if (m) {
                dc->SaveDC();
                // Keeps a mark larger than its cell from spilling over the text or the rows next
                // to it.
                dc->IntersectClipRect(mark);
                dc->DrawBitmap(*m, (mark.left + mark.right - m->Width()) / 2,
                               (mark.top + mark.bottom - m->Height()) / 2);
                dc->RestoreDC();
            }
        }
        // Icon.
        if (icon && hasIconRect) {
            int w = icon->Width(), hgt = icon->Height();
            // Both sides of m_szIcon must be positive to force a size; otherwise the image's own
            // size is used. Either one is scaled.
            if (m_szIcon.cx > 0 && m_szIcon.cy > 0) {
                w = Scaled(m_szIcon.cx);
                hgt = Scaled(m_szIcon.cy);
            } else {
                w = Scaled(w);
                hgt = Scaled(hgt);
            }
            const int ix = (ir.left + ir.right - w) / 2, iy = (ir.top + ir.bottom - hgt) / 2;
            std::unique_ptr<ui::Bitmap> onBand;
            if (h == sel && (onBand = tinted_bitmap(icon, m_clrTextSel,
                                                    RGB(ui::ArgbR(m_clrSel), ui::ArgbG(m_clrSel), ui::ArgbB(m_clrSel)),
                                                    SIZE{w, hgt})))
                icon = onBand.get();
            // The source size is read from the icon in use, because the tinted copy was asked for
            // at the target size and may differ from the original.
            dc->DrawBitmap(*icon, RECT{ix, iy, ix + w, iy + hgt}, RECT{0, 0, icon->Width(), icon->Height()});
        }
        // Text.
        dc->SelectFont(rec->type == TREE_TYPE_FOLDER ? m_hFolderFont : m_hItemFont);
        dc->SetTextColor(h == sel ? m_clrTextSel : m_clrText);
        // DT_NOPREFIX keeps an ampersand in a name as a character instead of turning it into an
        // underline.
        dc->DrawText(GetItemText(h), tr, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
        if (m_bDebugFrame) {
            dc->FrameRect(tr, RGB(255, 0, 0));
            if (hasIconRect) dc->FrameRect(ir, RGB(0, 255, 0));
            dc->FrameRect(RECT{0, r.top, cw, r.bottom}, RGB(0, 0, 255));
        }
    }
}
