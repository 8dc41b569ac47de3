// State shared by the files of the window layer (not for use outside platform/ui).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/ui/canvas.h"
#include "platform/ui/input.h"
#include "platform/ui/presenter.h"
#include "platform/ui/region.h"
#include "platform/ui/window.h"

namespace ui::detail {

// The presenter's display went away (its server ended or crashed): the main window gets the
// session's end, as SIGTERM gives it. UI thread.
void DisplayLost();

// The Cairo context and surface under a canvas, for the files of this layer.
struct CanvasAccess {
    static cairo_t* Cairo(const Canvas& c) { return c.cr_; }
    static cairo_surface_t* Surface(const Canvas& c) { return c.surface_; }
};

struct Wnd {
    HWND h = nullptr;
    CWnd* obj = nullptr;
    Wnd* parent = nullptr;       // children only
    HWND owner = nullptr;        // top-level windows only
    std::vector<Wnd*> children;  // z-order, topmost first
    DWORD style = 0, exStyle = 0, classStyle = 0;
    UINT ctrlId = 0;
    std::string text;
    RECT rc{};  // children: parent client coordinates; top-level: screen
    bool visible = false;
    bool enabled = true;
    bool iconic = false;
    bool destroying = false;
    std::optional<Region> shape;  // window coordinates
    BYTE alpha = 255;
    HICON iconBig = nullptr, iconSmall = nullptr;  // WM_SETICON
    RECT invalid{};                                // client coordinates
    bool hasInvalid = false;
    // While every invalidation since the last paint named its exact parts (InvalidateRgn): their
    // union, to which the paint is clipped; otherwise none and the paint takes all of `invalid`.
    std::optional<Region> invalidParts;
    bool erase = false;
    bool frameInvalid = false;           // the WS_BORDER frame waits for its WM_NCPAINT
    cairo_surface_t* backing = nullptr;  // top-level only
    SCROLLINFO sb[2]{};
    bool IsTop() const { return parent == nullptr; }
};

struct InputReplay;

// Raw input waiting to become messages (converted on the UI thread, in order with the posts).
struct RawInput {
    enum Kind { Move, Button, Leave, Wheel, Key, Text } kind = Move;
    HWND top = nullptr;
    POINT pt{};
    MouseButton button = MouseButton::Left;
    bool down = false;
    int delta = 0;
    int evdev = 0;
    std::string text;
    // Input a holding dialog held, taken again once it closed: the run it belongs to, and for
    // pointer input the window under the pointer when it came.
    std::shared_ptr<InputReplay> replay;
    HWND aimed = nullptr;
};

// The input a holding dialog held, as it is taken again: it goes on while the program is where it
// was when the dialog opened (the same loop innermost, the keys' window, each press over the
// window it came over); once it is not, the rest is dropped.
struct InputReplay {
    HWND base = nullptr;  // the modal window innermost before the dialog
    HWND keys = nullptr;  // where the keys went before the dialog
    bool started = false;
    bool pressed = false;  // a held press was taken: the keys after it follow where it put them
    bool broken = false;
};

// A dialog's hold (CDialog::m_bHoldInput): what arrived for the program's other windows while its
// loop was the innermost one.
struct InputHold {
    HWND hwnd = nullptr;
    std::shared_ptr<InputReplay> replay;
    std::vector<std::shared_ptr<RawInput>> held;
    bool drop = false;  // its loop was ended from below (the exit): what it held goes
};

struct SentItem {
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM w = 0;
    LPARAM l = 0;
    const std::function<LRESULT()>* fn = nullptr;
    LRESULT result = 0;
    bool done = false;
};

struct QItem {
    MSG msg;
    std::shared_ptr<RawInput> input;          // raw input
    std::shared_ptr<std::atomic<bool>> sync;  // queue-drained marker
};

struct Timer {
    UINT elapseMs = 0;
    int64_t dueUs = 0;
    int64_t setUs = 0;   // when it was set
    uint64_t fired = 0;  // WM_TIMER messages handed out since then
};

struct ModalFrame {
    HWND hwnd = nullptr;
    bool ended = false;
    INT_PTR result = 0;
};

struct State {
    std::recursive_mutex mu;  // the window tree (taken before qmu, never after)
    std::unordered_map<std::uintptr_t, std::unique_ptr<Wnd>> wnds;
    std::vector<Wnd*> tops;  // z-order, topmost first
    std::uintptr_t nextId = 0x10010;

    std::mutex qmu;  // the queue
    std::condition_variable_any qcv;
    std::condition_variable sentCv;
    std::deque<QItem> posted;
    std::deque<SentItem*> sent;
    bool woken = false;
    bool refuse = false;

    std::deque<MSG> ready;  // messages made from raw input, UI thread only

    std::map<std::pair<std::uintptr_t, UINT_PTR>, Timer> timers;  // under mu

    std::thread::id uiThread;
    std::atomic<bool> running{false};
    Presenter* presenter = nullptr;
    std::unique_ptr<Presenter> ownedPresenter;

    HWND focus = nullptr, capture = nullptr, active = nullptr, mainWnd = nullptr, trackLeave = nullptr;
    POINT cursor{};
    BYTE keys[256]{};  // bit 7 down, bit 0 toggled
    bool numLock = true;

    // double clicks
    HWND lastDownWnd = nullptr;
    int lastDownButton = -1;
    int64_t lastDownMs = -1000000;
    POINT lastDownPt{};
    // The screen point of the latest left press: a caption drag starts where its own press was,
    // whatever the pointer did since.
    POINT leftPressPt{};

    std::vector<std::unique_ptr<ModalFrame>> modal;
    bool quitting = false;
    std::vector<InputHold> holds;  // UI thread only
};

State& S();
Wnd* Find(HWND h);  // null for a dead handle; call with mu held or on the UI thread
HWND FromId(std::uintptr_t id);
void Wake();
// Pushes an item into the queue and wakes the UI thread.
void PushQueue(QItem item);
// Converts raw input into messages in S().ready (UI thread).
void ProcessRawInput(const RawInput& in);
// Input holds (UI thread). TakeHeld keeps the input when a holding dialog's loop is the innermost
// one and the input is not the dialog's own (true: held). EndInputHold puts what the dialog held
// back at the head of the queue, in its order, or drops it when its loop was cut short.
void BeginInputHold(HWND dialog, HWND baseModal, HWND keysBefore);
bool TakeHeld(const std::shared_ptr<RawInput>& in);
void EndInputHold(HWND dialog);
// Drops what the dialog's hold keeps and holds no more for it: its loop is being cut short while the
// loop below it goes on (the exit's). A quit or EndAllModalLoops needs none: what a hold kept is
// taken only while the loop that was innermost before its dialog still is.
void DropHeldInput(HWND dialog);
// The window that takes the next key (the focus, else the active window) while it is enabled.
HWND KeyTargetNow();
LRESULT CallProc(Wnd* w, UINT msg, WPARAM wp, LPARAM lp);
RECT ClientRectInTop(Wnd* w);  // the client area in top-level window coordinates
RECT WindowRectInTop(Wnd* w);  // the window in top-level window coordinates
Wnd* TopOf(Wnd* w);
Region VisibleClip(Wnd* w);         // top-level coordinates
Region VisibleFrameClip(Wnd* w);    // the same for the window's frame (the window less its client area)
int BorderOf(const Wnd* w);         // the frame's width: 1 with WS_BORDER, else 0
RECT ClientInWindow(const Wnd* w);  // the client area in window coordinates (scroll bars left out)
bool VisibleChain(Wnd* w);          // w and each of its parents are visible
void ResetLayerState();

// Painting (paint.cpp), with mu held: the whole client area of w and of every descendant becomes
// invalid, their frames too; the part of w's parent, siblings and their descendants under w's
// window rectangle becomes invalid, with their frames.
void InvalidateTree(Wnd* w);
void InvalidateUnder(Wnd* w);
// WM_PAINT for the first visible window with an invalid area (top-level windows that are not
// minimised, in z-order; parents before children); false when none is invalid.
bool TakePaint(MSG* msg);
// Without mu: paints every invalid window of top's tree now (before it is shown).
int PaintTreeNow(HWND top);  // the number of paints it sent

// Timers (timers.cpp). WM_TIMER for the earliest due timer, which restarts its period from now;
// nextDueUs gets the earliest due time of all timers. False when none is due.
bool TakeTimer(MSG* msg, int64_t* nextDueUs);
// Removes every timer of the window, with mu held.
void DropTimers(HWND h);

}  // namespace ui::detail
