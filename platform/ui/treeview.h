// The tree-view control: items with text under parents, expanded and collapsed, one selected item
// (the caret), rows of one height scrolled by whole rows, hit testing, item rectangles, and the
// platform's tree-view messages and notices. The vertical scroll information of the window (in
// rows: range 0 .. visible rows - 1, page the rows that fit, position the first visible row) is
// rewritten from the control's own state after every change; SetScrollInfo on the window alone
// moves only that information, WM_VSCROLL scrolls the rows (SB_THUMBTRACK to its position;
// SB_THUMBPOSITION, the end of a drag, moves nothing). The control shows no scroll bar of its
// own (its owner draws one from the information).
//
// Notices go to the parent as WM_NOTIFY (wParam the control id, lParam an NMHDR*), after the
// control itself had the chance to take them (OnReflectNotify, the reflected notice). The default
// paint draws rows in the layer's look and asks the parent for each row's colours (NM_CUSTOMDRAW).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ui/window.h"

struct TREEITEM_HANDLE;
using HTREEITEM = TREEITEM_HANDLE*;
inline HTREEITEM const TVI_ROOT = (HTREEITEM)(std::intptr_t)-0x10000;
inline HTREEITEM const TVI_FIRST = (HTREEITEM)(std::intptr_t)-0x0FFFF;
inline HTREEITEM const TVI_LAST = (HTREEITEM)(std::intptr_t)-0x0FFFE;

// Styles.
constexpr DWORD TVS_HASBUTTONS = 0x0001;
constexpr DWORD TVS_HASLINES = 0x0002;
constexpr DWORD TVS_LINESATROOT = 0x0004;
constexpr DWORD TVS_SHOWSELALWAYS = 0x0020;

// Messages.
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT OCM_NOTIFY = 0x2000 + WM_NOTIFY;
constexpr UINT TVM_INSERTITEM = 0x1100;   // lParam TVINSERTSTRUCT* -> HTREEITEM
constexpr UINT TVM_DELETEITEM = 0x1101;   // lParam the item (TVI_ROOT: all)
constexpr UINT TVM_EXPAND = 0x1102;       // wParam TVE_, lParam the item
constexpr UINT TVM_GETITEMRECT = 0x1104;  // wParam text only, lParam RECT* holding the item on entry
constexpr UINT TVM_GETCOUNT = 0x1105;
constexpr UINT TVM_GETINDENT = 0x1106;
constexpr UINT TVM_SETINDENT = 0x1107;
constexpr UINT TVM_GETNEXTITEM = 0x110A;  // wParam TVGN_, lParam the item
constexpr UINT TVM_SELECTITEM = 0x110B;   // wParam TVGN_CARET or TVGN_FIRSTVISIBLE, lParam the item
constexpr UINT TVM_GETITEM = 0x110C;      // lParam TVITEM*
constexpr UINT TVM_SETITEM = 0x110D;      // lParam const TVITEM*
constexpr UINT TVM_GETVISIBLECOUNT = 0x1110;
constexpr UINT TVM_HITTEST = 0x1111;  // lParam TVHITTESTINFO* -> HTREEITEM
constexpr UINT TVM_ENSUREVISIBLE = 0x1114;
constexpr UINT TVM_SETITEMHEIGHT = 0x111B;  // wParam pixels (-1: the default) -> the previous
constexpr UINT TVM_GETITEMHEIGHT = 0x111C;

constexpr UINT TVE_COLLAPSE = 0x0001;
constexpr UINT TVE_EXPAND = 0x0002;
constexpr UINT TVE_TOGGLE = 0x0003;

constexpr UINT TVGN_ROOT = 0x0000;
constexpr UINT TVGN_NEXT = 0x0001;
constexpr UINT TVGN_PREVIOUS = 0x0002;
constexpr UINT TVGN_PARENT = 0x0003;
constexpr UINT TVGN_CHILD = 0x0004;
constexpr UINT TVGN_FIRSTVISIBLE = 0x0005;
constexpr UINT TVGN_NEXTVISIBLE = 0x0006;
constexpr UINT TVGN_PREVIOUSVISIBLE = 0x0007;
constexpr UINT TVGN_CARET = 0x0009;
constexpr UINT TVGN_LASTVISIBLE = 0x000A;

constexpr UINT TVHT_NOWHERE = 0x0001;
constexpr UINT TVHT_ONITEMICON = 0x0002;
constexpr UINT TVHT_ONITEMLABEL = 0x0004;
constexpr UINT TVHT_ONITEM = 0x0046;
constexpr UINT TVHT_ONITEMINDENT = 0x0008;
constexpr UINT TVHT_ONITEMBUTTON = 0x0010;
constexpr UINT TVHT_ONITEMRIGHT = 0x0020;
constexpr UINT TVHT_ABOVE = 0x0100;
constexpr UINT TVHT_BELOW = 0x0200;
constexpr UINT TVHT_TORIGHT = 0x0400;
constexpr UINT TVHT_TOLEFT = 0x0800;

constexpr UINT TVIF_TEXT = 0x0001;
constexpr UINT TVIF_STATE = 0x0008;
constexpr UINT TVIF_HANDLE = 0x0010;
constexpr UINT TVIF_CHILDREN = 0x0040;
constexpr UINT TVIS_SELECTED = 0x0002;
constexpr UINT TVIS_EXPANDED = 0x0020;

// Notices (NMHDR::code).
constexpr UINT NM_CLICK = (UINT)-2;
constexpr UINT NM_DBLCLK = (UINT)-3;
constexpr UINT NM_RCLICK = (UINT)-5;
constexpr UINT NM_CUSTOMDRAW = (UINT)-12;
constexpr UINT TVN_SELCHANGING = (UINT)-401;
constexpr UINT TVN_SELCHANGED = (UINT)-402;
constexpr UINT TVN_ITEMEXPANDING = (UINT)-405;  // answer TRUE to refuse
constexpr UINT TVN_ITEMEXPANDED = (UINT)-406;
constexpr UINT TVC_UNKNOWN = 0;
constexpr UINT TVC_BYMOUSE = 1;

// Custom draw stages and answers.
constexpr DWORD CDDS_PREPAINT = 0x00000001;
constexpr DWORD CDDS_ITEM = 0x00010000;
constexpr DWORD CDDS_ITEMPREPAINT = CDDS_ITEM | CDDS_PREPAINT;
constexpr LRESULT CDRF_DODEFAULT = 0x00;
constexpr LRESULT CDRF_NOTIFYITEMDRAW = 0x20;
constexpr LRESULT CDRF_SKIPDEFAULT = 0x04;

struct NMHDR {
    HWND hwndFrom = nullptr;
    UINT_PTR idFrom = 0;
    UINT code = 0;
};

struct TVITEM {
    UINT mask = 0;
    HTREEITEM hItem = nullptr;
    UINT state = 0, stateMask = 0;
    std::string text;  // TVIF_TEXT: in and out
    int cChildren = 0;
};

struct TVINSERTSTRUCT {
    HTREEITEM hParent = TVI_ROOT;
    HTREEITEM hInsertAfter = TVI_LAST;  // TVI_FIRST, TVI_LAST or a sibling
    TVITEM item;
};

struct TVHITTESTINFO {
    POINT pt{};  // client coordinates
    UINT flags = 0;
    HTREEITEM hItem = nullptr;
};

struct NMTREEVIEW {
    NMHDR hdr;
    UINT action = 0;  // TVE_ for the expand notices, TVC_ for the selection notices
    TVITEM itemOld, itemNew;
    POINT ptDrag{};
};

struct NMTVCUSTOMDRAW {
    NMHDR hdr;
    DWORD dwDrawStage = 0;
    HDC hdc = nullptr;
    RECT rc{};
    HTREEITEM item = nullptr;
    UINT uItemState = 0;  // TVIS_SELECTED for the caret
    COLORREF clrText = 0, clrTextBk = 0;
    int iLevel = 0;
};

class CTreeCtrl : public CWnd {
public:
    CTreeCtrl();
    ~CTreeCtrl() override;

    // Creates the control as a child (style with WS_CHILD and TVS_ bits) of parent at rect.
    BOOL Create(DWORD style, const RECT& rect, HWND parent, UINT id);

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // The reflected notice: return true to keep it from the parent (result is the answer).
    virtual bool OnReflectNotify(NMHDR* nm, LRESULT* result);

    // The operations, also reached through the TVM_ messages.
    HTREEITEM InsertItem(const std::string& text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST);
    BOOL DeleteItem(HTREEITEM item);  // with everything below it; TVI_ROOT deletes all
    BOOL DeleteAllItems() { return DeleteItem(TVI_ROOT); }
    BOOL Expand(HTREEITEM item, UINT code);
    HTREEITEM GetNextItem(HTREEITEM item, UINT code) const;
    HTREEITEM GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
    HTREEITEM GetChildItem(HTREEITEM item) const { return GetNextItem(item, TVGN_CHILD); }
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_NEXT); }
    HTREEITEM GetParentItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PARENT); }
    HTREEITEM GetSelectedItem() const { return GetNextItem(nullptr, TVGN_CARET); }
    HTREEITEM GetFirstVisibleItem() const { return GetNextItem(nullptr, TVGN_FIRSTVISIBLE); }
    HTREEITEM GetNextVisibleItem(HTREEITEM item) const { return GetNextItem(item, TVGN_NEXTVISIBLE); }
    BOOL ItemHasChildren(HTREEITEM item) const;
    // Selects (null clears) with TVN_SELCHANGING/TVN_SELCHANGED; the item's parents are expanded
    // and it is scrolled into view.
    BOOL SelectItem(HTREEITEM item) { return SelectItemBy(item, TVC_UNKNOWN); }
    BOOL SelectSetFirstVisible(HTREEITEM item);
    BOOL EnsureVisible(HTREEITEM item);
    std::string GetItemText(HTREEITEM item) const;
    BOOL SetItemText(HTREEITEM item, const std::string& text);
    UINT GetItemState(HTREEITEM item, UINT mask) const;
    // The row (whole client width) or, with textOnly, the text's rectangle: from the indent of its
    // depth (one more with TVS_LINESATROOT) to the text's width; FALSE for a hidden item.
    BOOL GetItemRect(HTREEITEM item, RECT* r, BOOL textOnly) const;
    HTREEITEM HitTest(POINT pt, UINT* flags = nullptr) const;
    UINT GetCount() const { return (UINT)items_.size(); }
    UINT GetVisibleCount() const;  // the rows that fit wholly
    int GetItemHeight() const { return itemH_; }
    int SetItemHeight(int h);
    UINT GetIndent() const { return (UINT)indent_; }
    void SetIndent(UINT indent);
    void SetFont(HFONT font, BOOL redraw = TRUE);
    HFONT GetFont() const { return font_; }
    bool IsValid(HTREEITEM item) const;

protected:
    // Default drawing of the rows (the owner usually paints itself instead).
    virtual void PaintDefault(HDC dc);
    BOOL SelectItemBy(HTREEITEM item, UINT action);
    LRESULT Notify(UINT code, NMHDR* nm);

private:
    struct Item;
    Item* Get(HTREEITEM h) const;
    // The shown rows in order, laid out again only after a change of the tree's shape.
    const std::vector<Item*>& Rows() const;
    void RowsChanged();
    bool Shown(const Item* it) const;  // every parent expanded
    size_t IndexInParent(const Item* it) const;
    int RowOf(const Item* it) const;  // -1 when hidden
    int Depth(const Item* it) const;
    void Sync();  // scroll information from the rows
    void ScrollTo(int top);
    void OnVScroll(int code, int pos);
    LRESULT OnMouse(UINT msg, LPARAM l);
    std::unique_ptr<Item> root_;
    std::unordered_map<HTREEITEM, Item*> items_;
    Item* caret_ = nullptr;
    int top_ = 0;
    int itemH_ = 16;
    int indent_ = 19;
    int wheelRest_ = 0;
    HFONT font_ = nullptr;
    mutable std::vector<Item*> rows_;
    mutable std::unordered_map<const Item*, int> rowOf_;
    mutable bool rowsValid_ = false, rowOfValid_ = false;
};
