// The tooltip control: a small top-level window that shows a tool's text after the pointer has
// rested over the tool for the initial delay, hides after the auto-pop time, when the pointer
// leaves the tool or a button is pressed. The owner relays its mouse messages (RelayEvent, from its
// PreTranslateMessage); the tooltip also watches the pointer itself, so it hides on leave even when
// no message comes. Drawn by the layer (a dark panel with light text, the window layer's look).
#pragma once

#include <string>
#include <vector>

#include "platform/ui/window.h"

// SetDelayTime kinds.
constexpr DWORD TTDT_AUTOMATIC = 0;  // initial = t, auto-pop = 10 t, re-show = t / 5
constexpr DWORD TTDT_RESHOW = 1;
constexpr DWORD TTDT_AUTOPOP = 2;
constexpr DWORD TTDT_INITIAL = 3;

class CToolTipCtrl : public CWnd {
public:
    CToolTipCtrl();
    ~CToolTipCtrl() override;

    // Creates the (hidden) tip window, owned by parent's top-level window; active.
    BOOL Create(HWND parent, DWORD style = 0);
    // A tool: the part rect of wnd's client area (null: all of it), named by (wnd, id).
    BOOL AddTool(HWND wnd, const std::string& text, const RECT* rect = nullptr, UINT id = 0);
    void DelTool(HWND wnd, UINT id = 0);
    void UpdateTipText(const std::string& text, HWND wnd, UINT id = 0);
    void SetToolRect(HWND wnd, UINT id, const RECT& rect);
    int GetToolCount() const { return (int)tools_.size(); }
    // An inactive tooltip shows nothing (and hides when shown).
    void Activate(BOOL active);
    // The initial delay defaults to the double-click time (auto-pop ten times, re-show a fifth).
    void SetDelayTime(UINT automaticMs) { SetDelayTime(TTDT_AUTOMATIC, (int)automaticMs); }
    void SetDelayTime(DWORD kind, int ms);
    int GetDelayTime(DWORD kind) const;
    // Text wider than this wraps at words (0: one line per line of the text).
    void SetMaxTipWidth(int px) { maxWidth_ = px; }
    // The tip's text font (none: the GUI font) and the factor its padding and its distance below
    // the pointer grow by (1 as made).
    void SetLook(HFONT font, float scale) {
        font_ = font;
        scale_ = scale > 0 ? scale : 1.0f;
    }
    // Mouse messages of the tools' windows (others are ignored).
    void RelayEvent(const MSG* msg);
    // Hides the tip now.
    void Pop();

    bool IsShown() const;
    std::string ShownText() const;

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    struct Tool {
        HWND wnd = nullptr;
        UINT id = 0;
        RECT rect{};
        bool whole = true;
        std::string text;
    };
    int Hit(HWND wnd, POINT client) const;
    void Show(int tool);
    void Cancel();
    void Paint();

    std::vector<Tool> tools_;
    bool active_ = true;
    int initialMs_ = 0, autopopMs_ = 0, reshowMs_ = 0;
    int maxWidth_ = 0;
    HFONT font_ = nullptr;
    float scale_ = 1.0f;
    int pending_ = -1;  // the tool waiting for its delay
    int shown_ = -1;
    int suppressed_ = -1;  // the tool a click hid, until the pointer leaves it
};
