// The macro editor's action list: a scroll view with a header (three column titles and a
// select-all check box) over one row per action of the macro action list, each with its check box,
// the key name, the press time and the release time (or the wheel or move amount). The rows are
// drawn from the first visible one and the list scrolls by whole rows, together with its partner
// (the macro time line). Clicks select rows and post WM_LISTBOX_CLICK to the parent. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "controls/scroll_view.h"
#include "core/devlist.h"

// One action of the macro time line: an item of the macro action list, shared with the time line.
struct ST_ACTION {
    int32_t nCode;       // below 240 a virtual key; 240-244 mouse buttons; 245/246 wheel; 248/249 moves
    uint32_t dwPress;    // press time, ms
    uint32_t dwRelease;  // release time, ms
    int32_t bSelected;   // 0 or 1
    int32_t nParam;      // the wheel or move amount
};
static_assert(sizeof(ST_ACTION) == 20);
static_assert(offsetof(ST_ACTION, dwPress) == 4);
static_assert(offsetof(ST_ACTION, dwRelease) == 8);
static_assert(offsetof(ST_ACTION, bSelected) == 12);
static_assert(offsetof(ST_ACTION, nParam) == 16);

constexpr int LISTBOX_FIRST_AMOUNT_CODE = 245;  // wheel and move rows show their amount

class CMyListBoxEx : public CScrollViewEx {
public:
    CMyListBoxEx() = default;
    ~CMyListBoxEx() override = default;

    // With a scale level: the pages from the client size, then the row and header heights and the
    // bars by the display scale factor.
    void Layout();
    // Takes the partner's vertical range, page and position, shows its vertical bar only while there
    // is something to scroll and never the horizontal one, and repaints.
    void UpdateScrollBar();
    void DrawContent(HDC dc, int posH, int posV) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    int m_nHeaderH = 40;
    int32_t m_bAllChecked = 0;
    RECT m_rcAllCheck{};
    int m_nCheckTop = 0;
    const ui::Bitmap* m_pImgCol1 = nullptr;  // none of the five images is owned
    const ui::Bitmap* m_pImgCol2 = nullptr;
    const ui::Bitmap* m_pImgCol3 = nullptr;
    const ui::Bitmap* m_pImgUnchecked = nullptr;
    const ui::Bitmap* m_pImgChecked = nullptr;
    int m_nRowH = 45;
    CScrollViewEx* m_pPartner = nullptr;  // not owned
    COLORREF m_clrBk = 0x512922;
    COLORREF m_clrSelected = 0x8D5952;
    COLORREF m_clrLine = 0x5E342D;
    COLORREF m_clrHeader = 0x71433C;
    // The macro action list (items ST_ACTION), set by the owner; not owned.
    CMyList* m_pActions = nullptr;

private:
    void OnClick(int x, int y);
    void RepaintWithPartner();
    ST_ACTION* ActionAt(int index) const;
};
