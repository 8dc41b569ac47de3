// The macro time line: the program's one action list (ST_ACTION items, owned) with the operations
// the macro editor uses, its conversion from and to a stored macro record, and CActionView, the
// scrolling view that draws the actions as bars under a time ruler and lets the user select an
// action and drag the start or end of its bar. UI thread only.
#pragma once

#include <cstdint>

#include "controls/list_box_ex.h"
#include "controls/scroll_view.h"
#include "core/devlist.h"
#include "core/macro.h"

// Longest time between a press and its release, and between neighbouring edges (ms).
constexpr uint32_t ACTION_SPAN_MAX = 0xFFFFF;
// Shortest press-and-release action (ms).
constexpr uint32_t ACTION_MIN_LENGTH = 3;
constexpr int ACTION_EDGE_PRESS = 1;
constexpr int ACTION_EDGE_RELEASE = 2;
// Events BuildMacro writes at most.
constexpr int ACTION_BUILD_MAX_EVENTS = 1000;
constexpr int ACTION_SCALES = 7;

// The wheel and move codes carry an amount and have no release.
bool is_amount_action(int code);

// The action list (owning; emptied at exit).
CMyList& action_list();
ST_ACTION* action_at(int index);
int action_count();
// Copies appended at the end / inserted after the action at index; the copy, or null.
ST_ACTION* action_list_append(const ST_ACTION& a);
ST_ACTION* action_list_insert_after(int index, const ST_ACTION& a);
void action_list_delete_selected();
void action_list_select_only(int index);
bool action_list_is_selected(int index);
// The last selected action (null for none), the number of selected actions and its index.
ST_ACTION* action_list_last_selected(int* count, int* index);
// The number of actions that start at 0 ms, and the index of the last of them (-1 for none).
int action_list_zero_starts(int* lastIndex);
// The last action with the code, searching from the end; null for none.
ST_ACTION* action_list_last_with_code(int code);
// Among all actions but self, the one with a press or release edge nearest to t (amount actions
// have only their press edge): the action and the edge (ACTION_EDGE_*). Null when there is none.
ST_ACTION* action_list_nearest(const ST_ACTION* self, uint32_t t, int* edge);
// Moves the action at index next to the other action whose press time is nearest to its own:
// before it when it starts earlier, after it when later, nowhere on equal times.
void action_list_reorder(int index);

class CActionView : public CScrollViewEx {
public:
    // The scale table by index: ms per ruler tick, pixels per tick, ms per pixel.
    static int MsPerTick(int scale);
    static int PixelsPerTick(int scale);
    static double MsPerPixel(int scale);
    // The milliseconds per pixel at the display's scale level (the table's divided by its factor).
    static double LevelMsPerPixel(int scale);

    CActionView();
    ~CActionView() override;

    // Creates the view as a child of parent with its two bars.
    BOOL CreateView(CWnd* parent, const RECT& rc, UINT id);

    // Rebuilds the action list from m_pMacro; 1, or 0 on an unmatched release or a count mismatch
    // (told in information boxes; the actions built stay).
    int InitByMacro();
    // A new record (malloc) from the action list with m_pMacro's header, or none.
    ST_MACRO* BuildMacro() const;
    void SetScale(int scale);
    void UpdateExtent();
    void EnsureVisibleAction(int index);
    void ScaleLayout();

    // The content size for the current actions and scale, held to the scroll range.
    int ContentWidth() const;
    int ContentHeight() const;
    // The time drawn at content x, and the content x of a time.
    int TimeToX(uint32_t t) const;
    // The action row and edge under a client point (row -1 for the ruler or below the last row).
    int HitRow(int y) const;
    int HitEdge(int row, int x) const;

    void DrawContent(HDC dc, int posH, int posV) override;
    void OnVScroll(UINT code, UINT pos, HWND bar) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    ST_MACRO* m_pMacro = nullptr;  // the macro being edited (the store's), not owned
    int m_nScale = 3;
    double m_fMsPerPixel = 2.0;
    int m_nRowH = 45;
    int m_nRulerH = 40;
    bool m_bDragging = false;
    int m_nDragEdge = 0;
    int m_nDragIndex = -1;
    int m_nLastX = 0;
    double m_fAccum = 0;
    CMyListBoxEx* m_pPartner = nullptr;  // the row list beside the view, not owned

    // One drag step of dx pixels on the grabbed edge (exposed for tests).
    void DragStep(int dx);
    void EndDrag();
    void BeginDrag(int index, int edge, int x);

private:
    void OnLButtonDown(int x, int y);
    void OnMouseMove(int x, int y);
    void RefreshPartner();
};
