// The device strip of the main window's header band: a row of up to seven connected devices (the
// keyboard or mouse icon over the short name) between two bracket images. A left-button release
// on a device makes it current: the strip posts WM_CUR_DEV_CHANGED to its parent. The strip lists
// records it does not own; a record stays listed until RemoveDevice. Devices that arrive while
// all seven cells are taken wait, in arrival order, for a cell to be freed. UI thread only.
#pragma once

#include <memory>
#include <vector>

#include "core/devlist.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/window.h"

constexpr int DEVICO_MAX = 7;         // devices the strip shows
constexpr int DEVICO_CELL_W = 90;     // cell width at scale level 0
constexpr int DEVICO_HEIGHT = 50;     // strip height at scale level 0
constexpr int DEVICO_ICON_TOP = 7;    // icon's distance from the cell's top
constexpr int DEVICO_NAME_H = 20;     // the name's band at the cell's bottom
constexpr UINT DEVICO_CTRL_ID = 104;  // the strip's control id in the main window

class CDevIcoDlg : public CWnd {
public:
    CDevIcoDlg();
    ~CDevIcoDlg() override;

    // Creates the strip as a visible child of parent at rc (parent's client coordinates) and loads
    // its images from skins/icon18x18 and skins/other of the program folder. background is the
    // parent's header image, not owned.
    BOOL Create(HWND parent, const RECT& rc, UINT id, const ui::Bitmap* background);

    // Appends the record when it is not listed and fewer than seven are, then lays the strip out.
    // false when the record was not added (none, listed already, or the strip is full); a record
    // that found the strip full waits for a cell.
    bool AddDevice(ST_DEV* record);
    // true when the record has a cell.
    bool HasCell(const ST_DEV* record) const;
    // Sizes the strip for the listed devices at gVar.ptNavi (scaled at levels other than 0) and
    // lays the cells out.
    void Relayout();
    // Selects the record when it is listed and has a live settings window, else selects nothing;
    // with post, a selected record is posted to the parent (WM_CUR_DEV_CHANGED: the record, its
    // position). Nothing without a record or for the record selected already.
    void SelectDevice(ST_DEV* record, BOOL post);
    // Hides the record's settings window and takes the record out of the list (or out of the
    // waiting ones). The selection follows the selected record to its new position; removing the
    // selected record selects none. A freed cell goes to the first waiting record that is still
    // connected (has a device object).
    void RemoveDevice(ST_DEV* record);

    int GetCount() const { return m_list.count; }
    // The record at a position of the list, or null.
    ST_DEV* GetDevice(int index) const;

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    CMyList m_list;                  // ST_DEV records in the order they were added, not owned
    std::vector<ST_DEV*> m_waiting;  // records without a cell, in arrival order, not owned
    std::unique_ptr<ui::Bitmap> m_pBracketLeft, m_pBracketRight;
    std::unique_ptr<ui::Bitmap> m_pKbNr, m_pKbDn, m_pMsNr, m_pMsDn;
    int m_nCellW = DEVICO_CELL_W;
    int m_nSel = -1;  // -1 (none) or 0 to 6
    RECT m_rcCells[DEVICO_MAX]{};
    RECT m_rcCreate{10, 10, 218, 60};
    RECT m_rcLayout{};                       // where Relayout placed the strip in the parent
    const ui::Bitmap* m_pBkImage = nullptr;  // the parent's header image, not owned

private:
    void OnPaint();
    void OnLButtonUp(POINT pt);
};

// true when the record has a settings window whose window is alive.
bool has_live_setting_dlg(const ST_DEV* record);
