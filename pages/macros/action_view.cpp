// The macro time line (see action_view.h).
#include "pages/macros/action_view.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "controls/kit_font.h"
#include "controls/msg_dlg.h"
#include "controls/tree_ctrl_ex.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/keytable.h"
#include "core/log.h"
#include "core/message_ids.h"
#include "platform/base/text.h"

namespace {

// msPerPixel must stay msPerTick / pxPerTick, as 60 / 5 = 12 in the first row: the ruler is placed
// from the tick columns and the bars from msPerPixel, so a row out of step would draw bars away
// from their times.
struct ScaleRow {
    int msPerTick;
    int pxPerTick;
    double msPerPixel;
};
constexpr ScaleRow kScales[ACTION_SCALES] = {{60, 5, 12}, {40, 5, 8},   {20, 5, 4},   {10, 5, 2},
                                             {5, 5, 1},   {2, 10, 0.2}, {1, 20, 0.05}};

constexpr COLORREF kBackground = 0x0071433C;
constexpr COLORREF kTick = 0x00B4B4B4;
constexpr COLORREF kSelectedRow = 0x008D5952;
constexpr COLORREF kSeparator = 0x005E342D;
constexpr ui::ARGB kBar = 0xFF00FEFC;
constexpr COLORREF kGuide = 0x00FAFAFA;
constexpr int kEdgeSlack = 5;
// The content never grows past what a scroll range holds.
constexpr int64_t kExtentMax = INT_MAX / 2;

CMyList& MakeList() {
    static CMyList list;
    static bool init = false;
    if (!init) {
        list.SetOwning(nullptr);
        init = true;
    }
    return list;
}

uint32_t EndOf(const ST_ACTION& a) { return is_amount_action(a.nCode) ? a.dwPress : std::max(a.dwPress, a.dwRelease); }

}  // namespace

// 247 lies between these codes but is not one of them, so a range test from 245 to 249 would be
// wrong.
bool is_amount_action(int code) { return code == 245 || code == 246 || code == 248 || code == 249; }

CMyList& action_list() { return MakeList(); }

ST_ACTION* action_at(int index) {
    MYLIST_NODE* n = action_list().GetAt(index);
    return n ? static_cast<ST_ACTION*>(n->item) : nullptr;
}

int action_count() { return action_list().count; }

static ST_ACTION* CopyOf(const ST_ACTION& a) {
    auto* p = static_cast<ST_ACTION*>(std::malloc(sizeof(ST_ACTION)));
    if (p) *p = a;
    return p;
}

ST_ACTION* action_list_append(const ST_ACTION& a) {
    ST_ACTION* p = CopyOf(a);
    if (!p) return nullptr;
    if (!action_list().AddTail(p)) {
        std::free(p);
        return nullptr;
    }
    return p;
}

ST_ACTION* action_list_insert_after(int index, const ST_ACTION& a) {
    ST_ACTION* p = CopyOf(a);
    if (!p) return nullptr;
    if (!action_list().InsertAfter(index, p)) {
        std::free(p);
        return nullptr;
    }
    return p;
}

void action_list_delete_selected() {
    CMyList& l = action_list();
    for (MYLIST_NODE* n = l.head; n;) {
        // Read before the removal, because the node's link cannot be relied on afterwards.
        MYLIST_NODE* next = n->next;
        if (n->item && static_cast<ST_ACTION*>(n->item)->bSelected) l.RemoveNode(n);
        n = next;
    }
}

// An index that matches no action, such as the -1 of a click below the last row, clears the whole
// selection.
void action_list_select_only(int index) {
    int i = 0;
    for (ST_ACTION* a : action_list().Items<ST_ACTION>()) a->bSelected = i++ == index ? 1 : 0;
}

bool action_list_is_selected(int index) {
    const ST_ACTION* a = action_at(index);
    return a && a->bSelected;
}

ST_ACTION* action_list_last_selected(int* count, int* index) {
    ST_ACTION* last = nullptr;
    int n = 0, at = -1, i = 0;
    for (ST_ACTION* a : action_list().Items<ST_ACTION>()) {
        if (a->bSelected) {
            last = a;
            at = i;
            ++n;
        }
        ++i;
    }
    if (count) *count = n;
    if (index) *index = at;
    return last;
}

// BeginDrag and the editor's start field use this to keep one action at 0 ms: the only action that
// starts there may not have its press moved.
int action_list_zero_starts(int* lastIndex) {
    int n = 0, at = -1, i = 0;
    for (ST_ACTION* a : action_list().Items<ST_ACTION>()) {
        if (a->dwPress == 0) {
            ++n;
            at = i;
        }
        ++i;
    }
    if (lastIndex) *lastIndex = at;
    return n;
}

ST_ACTION* action_list_last_with_code(int code) {
    ST_ACTION* last = nullptr;
    for (ST_ACTION* a : action_list().Items<ST_ACTION>())
        if (a->nCode == code) last = a;
    return last;
}

// Ties go to the action earlier in the list, and to the press before the release, since only a
// smaller distance replaces the choice. With t = 100 and key actions 90 to 130 and 105 to 200, the
// distances are 10, 30, 5 and 100, so the second action's press wins.
ST_ACTION* action_list_nearest(const ST_ACTION* self, uint32_t t, int* edge) {
    ST_ACTION* best = nullptr;
    uint32_t bestDist = UINT32_MAX;
    int bestEdge = 0;
    auto dist = [](uint32_t a, uint32_t b) { return a > b ? a - b : b - a; };
    for (ST_ACTION* a : action_list().Items<ST_ACTION>()) {
        if (a == self) continue;
        const uint32_t dp = dist(a->dwPress, t);
        if (!best || dp < bestDist) {
            best = a;
            bestDist = dp;
            bestEdge = ACTION_EDGE_PRESS;
        }
        // An amount action's dwRelease of 0 is no edge and would otherwise look like one at 0 ms.
        if (!is_amount_action(a->nCode)) {
            const uint32_t dr = dist(a->dwRelease, t);
            if (dr < bestDist) {
                best = a;
                bestDist = dr;
                bestEdge = ACTION_EDGE_RELEASE;
            }
        }
    }
    if (edge) *edge = best ? bestEdge : 0;
    return best;
}

// Finds the closest press time and relinks the action beside its owner. With presses 0, 100 and
// 90, index 2 finds index 1 at distance 10, is unlinked and goes in before it, giving 0, 90, 100.
// The ST_ACTION itself stays allocated, so pointers to it remain good while its index may change.
void action_list_reorder(int index) {
    CMyList& l = action_list();
    MYLIST_NODE* self = l.GetAt(index);
    if (!self || !self->item) return;
    auto* me = static_cast<ST_ACTION*>(self->item);
    int nearest = -1, i = 0;
    uint32_t bestDist = UINT32_MAX;
    for (ST_ACTION* a : l.Items<ST_ACTION>()) {
        if (a != me) {
            const uint32_t d = a->dwPress > me->dwPress ? a->dwPress - me->dwPress : me->dwPress - a->dwPress;
            if (nearest < 0 || d < bestDist) {
                nearest = i;
                bestDist = d;
            }
        }
        ++i;
    }
    if (nearest < 0) return;
    const ST_ACTION* other = action_at(nearest);
    if (me->dwPress == other->dwPress) return;
    if (me->dwPress < other->dwPress) {
        if (index == nearest - 1) return;
        // Unlink without releasing, then link again before the other one.
        const int32_t mode = l.mode;
        // The mode is switched only around RemoveNode; in the owning mode it would release me,
        // which is linked again below.
        l.mode = CMyList::kNotOwning;
        l.RemoveNode(self);
        l.mode = mode;
        // Looked up again, because unlinking shifts the indexes of the actions behind it: nearest
        // may be one too high by now.
        const int target = l.IndexOf(other);
        l.InsertBefore(target, me);
    } else {
        if (index == nearest + 1) return;
        const int32_t mode = l.mode;
        l.mode = CMyList::kNotOwning;
        l.RemoveNode(self);
        l.mode = mode;
        const int target = l.IndexOf(other);
        l.InsertAfter(target, me);
    }
}

// ---------------------------------------------------------------------------------------------
// The view

int CActionView::MsPerTick(int scale) { return kScales[std::clamp(scale, 0, ACTION_SCALES - 1)].msPerTick; }
int CActionView::PixelsPerTick(int scale) { return kScales[std::clamp(scale, 0, ACTION_SCALES - 1)].pxPerTick; }
double CActionView::MsPerPixel(int scale) { return kScales[std::clamp(scale, 0, ACTION_SCALES - 1)].msPerPixel; }
// A pixel of the level holds the factor's part of a pixel of level 0: the ruler's steps and the bars
// grow with the level as everything else does.
double CActionView::LevelMsPerPixel(int scale) { return MsPerPixel(scale) / draw_factor(); }

CActionView::CActionView() { m_bNotifyWheel = 1; }
CActionView::~CActionView() = default;

BOOL CActionView::CreateView(CWnd* parent, const RECT& rc, UINT id) {
    if (!parent || !parent->m_hWnd) return FALSE;
    if (!CreateEx(0, "", WS_CHILD | WS_VISIBLE, rc, parent->m_hWnd, id)) return FALSE;
    CreateScrollBars(TREE_BAR_THICKNESS, gVar.clrThumb, 1, kBackground, 0);
    // Needed before UpdateExtent: ContentWidth divides by this value, and the member's initial 2.0
    // fits only scale 3 at factor 1.
    m_fMsPerPixel = LevelMsPerPixel(m_nScale);
    UpdateExtent();
    return TRUE;
}

// At 2 ms per pixel 100 ms lies at x = 50. The limit is applied before the cast, because a late
// time at a fine scale, such as 4294967295 ms at 0.05 ms per pixel, is far beyond an int.
int CActionView::TimeToX(uint32_t t) const {
    const double x = (double)t / m_fMsPerPixel;
    return (int)std::min<double>(x, (double)kExtentMax);
}

int CActionView::ContentWidth() const {
    uint32_t latest = 0;
    for (ST_ACTION* a : action_list().Items<ST_ACTION>()) latest = std::max(latest, EndOf(*a));
    const double w = (double)latest / m_fMsPerPixel + 100;
    return (int)std::min<double>(w, (double)kExtentMax);
}

int CActionView::ContentHeight() const {
    const int64_t h = (int64_t)m_nRowH * (action_count() + 1) + m_nRulerH;
    return (int)std::min<int64_t>(h, kExtentMax);
}

void CActionView::UpdateExtent() {
    if (!m_hWnd) return;
    RECT c;
    GetClientRect(&c);
    m_nPageW = c.right;
    m_nPageH = c.bottom;
    ResizeScrollSizes(ContentHeight(), ContentWidth());
    SetScrollSizes(ContentHeight(), ContentWidth());
    RefreshPartner();
    Invalidate(FALSE);
}

void CActionView::SetScale(int scale) {
    if (scale < 0 || scale >= ACTION_SCALES) return;
    m_nScale = scale;
    m_fMsPerPixel = LevelMsPerPixel(scale);
    if (!m_hWnd) return;
    uint32_t latest = 0;
    for (ST_ACTION* a : action_list().Items<ST_ACTION>()) latest = std::max(latest, EndOf(*a));
    const int width = (int)std::min<double>(((double)latest + 100) / m_fMsPerPixel, (double)kExtentMax);
    ResizeScrollSizes(ContentHeight(), std::max(width, 1));
    Invalidate(FALSE);
}

// Scrolls only as far as needed. Vertically, a row hidden by the ruler comes down to its lower
// edge and a row below the window comes up: row 10 spans 490 to 535, so an unscrolled view with a
// client height of 400 gets posV 135.
void CActionView::EnsureVisibleAction(int index) {
    const ST_ACTION* a = action_at(index);
    if (!a || !m_hWnd) return;
    RECT c;
    GetClientRect(&c);
    const int rowTop = m_nRulerH + index * m_nRowH, rowBottom = rowTop + m_nRowH;
    int posV = m_nPosV;
    if (rowTop - posV < m_nRulerH) posV = rowTop - m_nRulerH;
    if (rowBottom - posV > c.bottom) posV = rowBottom - c.bottom;
    const int end = TimeToX(EndOf(*a) > a->dwPress ? EndOf(*a) : a->dwPress + 10);
    int posH = m_nPosH;
    if (end > posH + c.right - 20) posH = std::max(0, end - c.right + 20);
    // Tested last, so the start wins when the bar is wider than the window.
    if (TimeToX(a->dwPress) < posH) posH = TimeToX(a->dwPress);
    SetScrollPositions(posH, std::max(0, posV));
    RefreshPartner();
    Invalidate(FALSE);
}

// The row and ruler heights are multiplied in place, so this must run once for a level; a second
// call would grow them again. The milliseconds per pixel are computed afresh from the table
// instead.
void CActionView::ScaleLayout() {
    if (!gVar.nScaleLevel) return;
    m_nRowH = scaled_by(m_nRowH, gScaleFactor);
    m_nRulerH = scaled_by(m_nRulerH, gScaleFactor);
    m_fMsPerPixel = LevelMsPerPixel(m_nScale);
    // The bars were made along the edges of the view's level-0 size: they go to its grown edges,
    // as thick and as long as the level makes them.
    for (CMyScrollBar* b : {&m_barV, &m_barH}) {
        if (!b->m_hWnd) continue;
        scale_child_rect(b->m_hWnd, m_hWnd);
        b->m_nTrackW = scaled_by(b->m_nTrackW, gScaleFactor);
        b->m_nTrackH = scaled_by(b->m_nTrackH, gScaleFactor);
    }
    UpdateScrollBars();
    UpdateExtent();
}

void CActionView::RefreshPartner() {
    if (m_pPartner && m_pPartner->m_hWnd) m_pPartner->UpdateScrollBar();
}

void CActionView::OnVScroll(UINT code, UINT pos, HWND bar) {
    CScrollViewEx::OnVScroll(code, pos, bar);
    RefreshPartner();
    Invalidate(FALSE);
}

// Turns the stored events, each with the delay to the next, into actions with absolute times. A
// press opens an action and the release of the same code closes it: A down with delay 50, A up
// with delay 20, B down gives A from 0 to 50 and B from 70. The list is emptied even when there is
// no macro.
int CActionView::InitByMacro() {
    action_list().RemoveAll();
    if (!m_pMacro) return 0;
    // Times are summed in 64 bits and held at the largest time an action can keep.
    uint64_t t = 0;
    // Counts stored events taken over, not actions: a key needs two, its press and its release. An
    // event dropped or not reached makes the total differ from nItemNum and the result 0.
    DWORD taken = 0;
    const ST_MACRO_ITEM* items = macro_items(m_pMacro);
    for (DWORD i = 0; i < m_pMacro->nItemNum; ++i) {
        const ST_MACRO_ITEM& e = items[i];
        if (e.wCode == 0 && e.dwDelay == 0) break;
        const uint32_t now = (uint32_t)std::min<uint64_t>(t, 0xFFFFFFFFu);
        // The store keeps keys at their US position; the editor shows the layout's key.
        const int code = e.wCode < 240 ? vk_us_to_layout((BYTE)e.wCode) : e.wCode;
        if (is_amount_action(e.wCode)) {
            ST_ACTION a{e.wCode, now, 0, 0, (int32_t)e.dwAmount};
            if (action_list_append(a)) ++taken;
        } else if (e.wFlags & 1) {
            ST_ACTION a{code, now, (uint32_t)std::min<uint64_t>((uint64_t)now + ACTION_MIN_LENGTH, 0xFFFFFFFFu), 0, 0};
            if (action_list_append(a)) ++taken;
        } else if (ST_ACTION* a = action_list_last_with_code(code)) {
            // Found by code, so keys held together pair up correctly: after A down, B down, A up
            // the release goes to A although B is the newer action.
            a->dwRelease = now;
            ++taken;
        } else {
            pfnLog("InitByMacro: key(vk=0x%x) has no release action", (unsigned)e.wCode);
            info_box_fmt(m_hWnd, "InitByMacro Err: Key %s(vk=0x%x) has no release action",
                         vk_to_key_name(e.wCode).c_str(), (unsigned)e.wCode);
        }
        t += e.dwDelay;
    }
    if (taken != m_pMacro->nItemNum) {
        info_box_fmt(m_hWnd, "InitByMacro Err: nActionNum=%d, pMacro->nItemNum=%d", (int)taken,
                     (int)m_pMacro->nItemNum);
        return 0;
    }
    if (m_pPartner && m_pPartner->m_hWnd) m_pPartner->UpdateScrollBar();
    return 1;
}

// Reverses InitByMacro: actions become press and release events, are sorted by time and written
// with the gaps between them. A from 0 to 50 and B from 50 to 90 give A down, A up, B down, B up
// with delays 50, 0, 40, 0. The list and m_pMacro stay as they are, and the caller must free the
// result.
ST_MACRO* CActionView::BuildMacro() const {
    if (!m_pMacro) return nullptr;
    struct Ev {
        uint32_t time;
        int rank;  // at one moment: releases, then presses, then releases of keys pressed that moment
        int order;
        ST_MACRO_ITEM item;
    };
    // Whole actions are taken in list order while their events fit, so that no key is saved
    // pressed without its release.
    std::vector<const ST_ACTION*> taken;
    int events = 0, left = 0;
    for (ST_ACTION* a : action_list().Items<ST_ACTION>()) {
        const int need = is_amount_action(a->nCode) ? 1 : 2;
        // The loop goes on after a refusal: with 999 events taken a key no longer fits, but a
        // later wheel or move action still does.
        if (events + need > ACTION_BUILD_MAX_EVENTS) {
            ++left;
            continue;
        }
        taken.push_back(a);
        events += need;
    }
    if (left) pfnLog("BuildMacro: %d actions left out, %d events kept", left, events);
    std::vector<Ev> evs;
    evs.reserve((size_t)events);
    auto stored = [](int code) -> WORD {
        code &= 0xFF;
        return (WORD)(code < 240 ? vk_layout_to_us((BYTE)code) : code);
    };
    for (const ST_ACTION* a : taken)
        evs.push_back(Ev{a->dwPress, 1, (int)evs.size(), ST_MACRO_ITEM{stored(a->nCode), 1, 0, (DWORD)a->nParam}});
    // A key recorded as pressed and released within one millisecond lets go after its own press,
    // or the device would be left holding it.
    for (const ST_ACTION* a : taken)
        if (!is_amount_action(a->nCode))
            evs.push_back(Ev{a->dwRelease, a->dwRelease == a->dwPress ? 2 : 0, (int)evs.size(),
                             ST_MACRO_ITEM{stored(a->nCode), 0, 0, 0}});
    if (evs.empty()) return nullptr;
    // Of events at one moment the one collected later goes first, so a key lets go before the
    // next goes down.
    std::sort(evs.begin(), evs.end(), [](const Ev& x, const Ev& y) {
        if (x.time != y.time) return x.time < y.time;
        if (x.rank != y.rank) return x.rank < y.rank;
        // The order number differs for each event, so no two compare equal and the result does not
        // depend on how the sort treats ties. Presses at the same moment are therefore written in
        // reverse list order.
        return x.order > y.order;
    });
    const size_t n = evs.size();
    // 12 bytes are reserved per item, which must match ST_MACRO_ITEM.
    auto* out = static_cast<ST_MACRO*>(std::calloc(1, MACRO_HEAD_SIZE + 12 * n));
    if (!out) return nullptr;
    std::memcpy(out, m_pMacro, offsetof(ST_MACRO, nItemNum));
    out->nItemNum = (DWORD)n;
    ST_MACRO_ITEM* items = macro_items(out);
    for (size_t i = 0; i < n; ++i) {
        items[i] = evs[i].item;
        // InitByMacro adds the delay after its event, so each item holds the gap to its successor
        // and the last holds 0. The time of the first event is not stored: a macro whose first
        // press is at 20 ms starts at 0 when it is loaded again.
        items[i].dwDelay = i + 1 < n ? evs[i + 1].time - evs[i].time : 0;
    }
    return out;
}

// The ruler stays in place while the rows scroll beneath it, so the scroll position is added after
// the ruler's height is taken off: y = 130 unscrolled gives (130 - 40) / 45 = row 2.
int CActionView::HitRow(int y) const {
    if (y < m_nRulerH || m_nRowH <= 0) return -1;
    const int row = (y - m_nRulerH + m_nPosV) / m_nRowH;
    return row < action_count() ? row : -1;
}

int CActionView::HitEdge(int row, int x) const {
    const ST_ACTION* a = action_at(row);
    if (!a) return 0;
    const int px = TimeToX(a->dwPress) - m_nPosH, slack = scaled_by(kEdgeSlack, draw_factor());
    // The press is tested first and wins where a short bar has both edges within reach.
    if (std::abs(x - px) <= slack) return ACTION_EDGE_PRESS;
    if (!is_amount_action(a->nCode)) {
        const int rx = TimeToX(a->dwRelease) - m_nPosH;
        if (std::abs(x - rx) <= slack) return ACTION_EDGE_RELEASE;
    }
    return 0;
}

void CActionView::BeginDrag(int index, int edge, int x) {
    int lastZero = -1;
    const int zeros = action_list_zero_starts(&lastZero);
    if (zeros == 0) return;
    // The only action at 0 ms keeps its start, or none would start there any more. Its release may
    // still be dragged.
    if (zeros == 1 && lastZero == index && edge == ACTION_EDGE_PRESS) return;
    m_bDragging = true;
    m_nDragIndex = index;
    m_nDragEdge = edge;
    m_nLastX = x;
    m_fAccum = 0;
    TRACKMOUSEEVENT tme;
    tme.dwFlags = TME_LEAVE;
    tme.hwndTrack = m_hWnd;
    if (m_hWnd) TrackMouseEvent(&tme);
}

// Adds up movement until it makes a whole millisecond: at scale 5 with 0.2 ms per pixel that takes
// five pixels, while at 2 ms per pixel a move of three pixels gives 6 ms at once. The sign of the
// current dx picks the direction.
void CActionView::DragStep(int dx) {
    ST_ACTION* a = action_at(m_nDragIndex);
    if (!m_bDragging || !a || dx == 0) return;
    m_fAccum += std::abs(dx) * m_fMsPerPixel;
    // Whole milliseconds only; the small slack keeps twenty steps of 0.05 ms at one.
    if (m_fAccum < 1.0 - 1e-9) return;
    m_fAccum += 1e-9;
    const uint32_t c = (uint32_t)m_fAccum;
    m_fAccum = 0;
    auto refuse = [this] { show_msg_fmt(m_hWnd, "%s", "The time range has reached its maximum"); };
    if (m_nDragEdge == ACTION_EDGE_PRESS) {
        uint32_t press = a->dwPress;
        if (dx < 0) {
            press = press > c ? press - c : 0;
        } else {
            const uint32_t limit = a->dwRelease >= ACTION_MIN_LENGTH ? a->dwRelease - ACTION_MIN_LENGTH : 0;
            press = std::min<uint64_t>((uint64_t)press + c, limit);
        }
        const ST_ACTION* before = action_at(m_nDragIndex - 1);
        auto far = [](uint32_t x, uint32_t y) { return (x > y ? x - y : y - x) > ACTION_SPAN_MAX; };
        // Refused when the press would lie more than ACTION_SPAN_MAX from both edges of the row
        // before, or when the key would be held longer than that. One near edge is enough.
        if ((before && far(press, before->dwPress) && far(press, before->dwRelease)) ||
            (!is_amount_action(a->nCode) && a->dwRelease > press && a->dwRelease - press > ACTION_SPAN_MAX)) {
            refuse();
        } else {
            a->dwPress = press;
        }
    } else {
        if (dx < 0) {
            const uint32_t floor = a->dwPress + ACTION_MIN_LENGTH;
            // Compared by addition, since subtracting c first could wrap below zero: press 0,
            // release 10 and c = 9 give 10 > 12, which is false, so the release stops at 3.
            a->dwRelease = a->dwRelease > floor + c ? a->dwRelease - c : floor;
        } else if ((uint64_t)a->dwRelease + c - a->dwPress < 0x100000) {
            a->dwRelease += c;
        } else {
            refuse();
        }
    }
    Invalidate(FALSE);
}

// Comes with both the button release and the mouse leaving, so a call without a drag must do
// nothing. The sorting waits until here because DragStep finds its action by m_nDragIndex, which a
// reorder during the drag would make point to another one.
void CActionView::EndDrag() {
    if (!m_bDragging) return;
    const int index = m_nDragIndex, edge = m_nDragEdge;
    m_bDragging = false;
    action_list_reorder(index);
    if (m_hWnd) ::PostMessage(GetParent(), WM_ACTION_DRAG_DONE, (WPARAM)index, (LPARAM)edge);
    Invalidate(FALSE);
}

void CActionView::OnLButtonDown(int x, int y) {
    if (y < m_nRulerH) return;
    const int row = HitRow(y);
    const int edge = row >= 0 ? HitEdge(row, x) : 0;
    if (edge) {
        BeginDrag(row, edge, x);
        return;
    }
    action_list_select_only(row);
    Invalidate(FALSE);
    ::PostMessage(GetParent(), WM_LISTBOX_CLICK, (WPARAM)(INT_PTR)row, (LPARAM)m_hWnd);
}

void CActionView::OnMouseMove(int x, int) {
    if (!m_bDragging) return;
    const int dx = x - m_nLastX;
    m_nLastX = x;
    DragStep(dx);
}

void CActionView::DrawContent(HDC dc, int posH, int posV) {
    RECT c;
    if (m_hWnd) {
        GetClientRect(&c);
    } else {
        c = RECT{0, 0, 600, 400};
    }
    dc->FillSolidRect(c, kBackground);
    const float f = draw_factor();
    // The ruler: ticks rising from its bottom, a labelled long one every tenth; at a level the
    // pixels per tick, the lengths and the labels' boxes grow by its factor.
    const double ppt = PixelsPerTick(m_nScale) * (double)f;
    const int mpt = MsPerTick(m_nScale);
    const int longLen = scaled_by(14, f), shortLen = scaled_by(7, f);
    const int labelW = scaled_by(50, f), labelH = scaled_by(20, f), labelGap = scaled_by(2, f);
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(gVar.clrTxtColor);
    dc->SelectFont(kit_font2());
    // Starts at the first tick at or after the left edge: posH 52 at 5 pixels per tick gives 10.4,
    // so tick 11 at x = 3. The slack keeps a rounding error from skipping a tick exactly on the
    // edge.
    for (int64_t tick = (int64_t)std::ceil(posH / ppt - 1e-9);; ++tick) {
        const int x = (int)std::lround(tick * ppt) - posH;
        if (x > c.right) break;
        const bool tenth = tick % 10 == 0;
        const int len = tenth ? longLen : shortLen;
        dc->Line(x, m_nRulerH - len, x, m_nRulerH, kTick);
        if (tenth && tick != 0) {
            const int top = m_nRulerH - len - labelGap - labelH;
            dc->DrawText(base::Format("%lld", (long long)(tick * mpt)),
                         RECT{x - labelW / 2, top, x - labelW / 2 + labelW, top + labelH},
                         DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        }
    }
    // The rows.
    const int first = m_nRowH > 0 ? posV / m_nRowH : 0;
    const int visible = m_nRowH > 0 ? (c.bottom - m_nRulerH) / m_nRowH + 2 : 0;
    dc->SaveDC();
    // Rows scrolled up would otherwise be painted over the ruler. RestoreDC lifts the clip again
    // so that the drag guide can reach into it.
    dc->IntersectClipRect(RECT{0, m_nRulerH, c.right, c.bottom});
    for (int r = first; r < first + visible && r < action_count(); ++r) {
        const ST_ACTION* a = action_at(r);
        const int top = m_nRulerH + r * m_nRowH - posV;
        const RECT row{0, top, c.right, top + m_nRowH};
        if (a->bSelected) dc->FillSolidRect(row, kSelectedRow);
        dc->Line(0, row.bottom - 1, c.right, row.bottom - 1, kSeparator);
        if (is_amount_action(a->nCode)) continue;
        const uint32_t end = a->dwRelease > a->dwPress ? a->dwRelease : a->dwPress + 10;
        const int x0 = TimeToX(a->dwPress) - posH, x1 = TimeToX(end) - posH;
        if (x1 < 0 || x0 > c.right) continue;
        // Held to 20 pixels outside the window, so a very long action does not hand huge
        // coordinates to the drawing.
        const int bl = std::max(x0, -20), br = std::min(x1, (int)c.right + 20);
        dc->FillRoundRect(RECT{bl, top + scaled_by(4, f), std::max(br, bl + 1), row.bottom - scaled_by(6, f)},
                          scaled_by(8, f), kBar);
    }
    dc->RestoreDC();
    if (m_bDragging) {
        if (const ST_ACTION* a = action_at(m_nDragIndex)) {
            const int x = TimeToX(m_nDragEdge == ACTION_EDGE_PRESS ? a->dwPress : a->dwRelease) - posH;
            dc->Line(x, m_nRulerH - scaled_by(7, f), x, c.bottom, kGuide);
        }
    }
}

LRESULT CActionView::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_LBUTTONDOWN:
            OnLButtonDown(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            return 0;
        case WM_MOUSEMOVE:
            OnMouseMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            return 0;
        case WM_LBUTTONUP:
        case WM_MOUSELEAVE:
            EndDrag();
            return 0;
        default:
            break;
    }
    return CScrollViewEx::WindowProc(msg, wParam, lParam);
}
