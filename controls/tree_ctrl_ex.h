// The program's owner-drawn tree: a tree-view control whose rows, icons, folder marks, selection
// and hover bands it paints itself over a background cut out of the page's skin picture, with two
// thin CListScrollBar bars in place of the system ones, one ST_TREEITEM record per inserted item,
// and click notices posted to the parent (WM_TREE_CLICK, WM_TREE_DBLCLK, WM_TREE_RCLICK; wParam the
// control id, lParam the item). It ignores the keyboard. UI thread only.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "controls/scroll_view.h"
#include "core/devlist.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/font.h"
#include "platform/ui/tooltip.h"
#include "platform/ui/treeview.h"

constexpr int TREE_TYPE_ITEM = 1;
constexpr int TREE_TYPE_FOLDER = 2;
constexpr UINT TREE_BAR_ID = 103;
constexpr int TREE_BAR_THICKNESS = 8;
constexpr int TREE_WHEEL_LINES = 3;

struct ST_TREEITEM {
    HTREEITEM item;
    ui::Bitmap* icon;  // owned when bOwnIcon
    WORD wUnused;
    int32_t bOwnIcon;
    int32_t key;
    int32_t data2;
    int32_t type;  // TREE_TYPE_ITEM or TREE_TYPE_FOLDER
    int32_t x;     // left edge of the icon or text; 0: the tree's default x
    int32_t expanded;
    DWORD data3 = 0;  // the caller's third value (the event list: a stored delay above 65535 ms)
};

// The records' item callback: frees an owned icon.
void free_tree_item(void* record);

class CTreeCtrlEx;
using TREE_WALK_CALLBACK = int (*)(HTREEITEM item, ST_TREEITEM* record, const std::string& text, void* context);

struct ST_MATCHKEY {
    int32_t key;
    HTREEITEM item;  // out
};
// Stops the walk at the first item whose record has the key (context: ST_MATCHKEY).
int match_list_callback(HTREEITEM item, ST_TREEITEM* record, const std::string& text, void* context);

class CTreeCtrlEx : public CTreeCtrl {
public:
    CTreeCtrlEx();
    ~CTreeCtrlEx() override;

    virtual void DrawItems(HDC dc, const RECT& client);
    virtual int OnItemClick(HTREEITEM item);
    virtual int OnItemDblClk(HTREEITEM item);
    virtual BOOL CreateCtrl(DWORD style, const RECT& rect, HWND parent, UINT id);

    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    bool OnReflectNotify(NMHDR* nm, LRESULT* result) override;

    int CreateEx(HWND parent, UINT id, const ui::Bitmap* bkSource, const std::string& expandedFile,
                 const std::string& collapsedFile, const RECT& rect, const RECT& crop);
    void SetBkImage(const ui::Bitmap* source, const RECT& crop);
    void SetExpandImages(const std::string& expandedFile, const std::string& collapsedFile);
    void CreateScrollBars(COLORREF thumb, COLORREF track);
    void UpdateScrollBars();
    void ScaleForDpi();
    HTREEITEM InsertItemEx(HTREEITEM parent, BOOL folder, ui::Bitmap* icon, BOOL ownIcon, const std::string& text,
                           int32_t key, int32_t data2, int32_t x);
    HTREEITEM InsertFolder(HTREEITEM parent, const std::string& text, int32_t key, int32_t x);
    HTREEITEM InsertItemAfter(HTREEITEM after, int32_t key, int32_t data2);
    void DeleteItemEx(HTREEITEM item);
    int DeleteSelectedItem();
    void DeleteAllItems();
    void RenameItem(HTREEITEM item, const char* text);
    void SelectItemEx(HTREEITEM item);
    BOOL ExpandEx(UINT code, HTREEITEM item);
    int WalkItems(HTREEITEM parent, TREE_WALK_CALLBACK callback, void* context, BOOL recurse);
    int GetItemDepth(HTREEITEM item) const;
    ST_TREEITEM* FindRecord(HTREEITEM item) const;
    // The record at that address while it is one of this tree's rows; null once its row is gone
    // (the address is compared, never read), for a notice that carries a record's address.
    ST_TREEITEM* LiveRecord(const void* address) const;
    int32_t GetSelectedKey() const;
    ST_TREEITEM* SelectByKey(int32_t key);

    // Properties (pages set several directly).
    int m_bClickable = 1;
    std::unique_ptr<ui::Bitmap> m_pBkImage;
    ui::ARGB m_clrBk = 0xFF000000;
    ui::ARGB m_clrSel = 0x96FFFFFF;
    ui::ARGB m_clrHover = 0xFF000000;
    int m_nItemH = 20;
    COLORREF m_clrText = 0;
    COLORREF m_clrTextSel = 0;
    COLORREF m_clrFrame = 0x646464;
    int m_nIconGap = 2;
    int m_bReserveIcon = 1;
    CToolTipCtrl m_tip;
    int m_nTipThreshold = 12;
    HTREEITEM m_hHover = nullptr;
    int m_bTracking = 0;
    SIZE m_szIcon{0, 0};
    CMyList m_records;
    std::unordered_map<HTREEITEM, ST_TREEITEM*> m_recordOf;  // m_records by item, for FindRecord
    int m_bHoverHighlight = 0;
    int m_nFolderDepthMax = 4;
    std::unique_ptr<ui::Bitmap> m_pExpanded;
    std::unique_ptr<ui::Bitmap> m_pCollapsed;
    int m_bDebugFrame = 0;
    int m_bNotifyOnChange = 1;
    HFONT m_hFolderFont = nullptr;  // not owned unless it is the tree's own
    HFONT m_hItemFont = nullptr;
    // Rows of both kinds in that font (not owned); none keeps the tree's own.
    void SetRowFont(HFONT font);
    int m_bEmptyClick = 1;
    // Key messages go on to the parent's pre-translation instead of being swallowed (a page that
    // records keys while the focus is on one of its trees).
    bool m_bKeysToParent = false;
    int m_nShiftX = 0;
    int m_nDefaultX = 0;
    int m_nHideBars = 0;  // bit 0 never the vertical bar, bit 1 never the horizontal
    int m_nTextBottom = 0;
    CListScrollBar m_barV;
    CListScrollBar m_barH;

protected:
    // Called for each record just before DeleteItemEx or DeleteAllItems frees it.
    virtual void OnRecordRemoving(ST_TREEITEM*) {}
    void Paint();
    void SetHover(HTREEITEM item);
    std::unique_ptr<ui::Font> m_ownFont;
    bool m_bRedrawOff = false;
};
