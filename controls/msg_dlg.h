// The skinned modal message box CMsgDlg (a message with OK, a message without buttons that closes
// when its wait event is set, a confirmation with OK and Cancel, a line of text, or a key
// combination captured from the keyboard), the free functions that open it in one call, the
// key-combination texts, the plain information box, and the registration that makes the box the
// skinned kind of the platform's message service. Every box titles itself "QuillMsgTopWindow" when
// it opens, by which the main window's exit finds and closes an open box. UI thread only, except
// the waiting thread, which only waits and posts.
//
// A box with a wait event has one waiting thread. It waits on the event and on the box's end, so a
// box closed by Enter or by the program takes no later signal of the event (an auto-reset event
// is shared with other waiters); the box joins it when its window goes.
#pragma once

#include <memory>
#include <string>

#include "controls/png_btn.h"
#include "platform/base/sync.h"
#include "platform/ui/brush.h"
#include "platform/ui/dialog.h"
#include "platform/ui/edit.h"

constexpr int MSG_MODE_MESSAGE = 1;
constexpr int MSG_MODE_INPUT = 2;
constexpr int MSG_MODE_KEYS = 4;
constexpr int MSG_MODE_CONFIRM = 5;
constexpr UINT MSG_EDIT_ID = 513;
constexpr int MSG_FMT_MAX = 259;  // characters a _fmt helper formats
inline constexpr const char* kMsgTopWindowTitle = "QuillMsgTopWindow";

// A key combination word: byte 0 the modifier bits, byte 1 vk1, byte 2 vk2, byte 3 zero.
inline BYTE combo_modify(DWORD c) { return (BYTE)(c & 0xFF); }
inline BYTE combo_vk1(DWORD c) { return (BYTE)((c >> 8) & 0xFF); }
inline BYTE combo_vk2(DWORD c) { return (BYTE)((c >> 16) & 0xFF); }
inline DWORD make_key_combo(BYTE modify, BYTE vk1, BYTE vk2) {
    return (DWORD)modify | (DWORD)vk1 << 8 | (DWORD)vk2 << 16;
}
// Its parts: each key that is not 0, and each modifier group (Ctrl, Shift, Alt, Win) with a bit.
int key_combo_parts(DWORD combo);
// The sided names "L-Ctrl", "L-Alt", "L-Shift", "L-Win", "R-Ctrl", "R-Alt", "R-Shift", "R-Win" and
// the two key names, joined by " + "; empty for an empty combination.
std::string key_combo_to_text_lr(BYTE modify, BYTE vk1, BYTE vk2);

class CMsgDlg : public CDialog {
public:
    explicit CMsgDlg(HWND parent = nullptr);
    ~CMsgDlg() override;

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // The capture step of mode 4: one key event (code, 0 press / 0x80 release). 1 when taken.
    LRESULT CaptureKey(BYTE vk, int upFlag);

    int32_t m_nMode = -1;
    std::string m_strText;
    base::Event* m_hWaitEvent = nullptr;  // not owned; mode 1
    bool m_bSingleKey = false;            // mode 4
    int32_t m_nMaxLen = 0;                // mode 2; 0: no limit
    std::string m_strResult;              // mode 2
    DWORD m_dwKeyCombo = 0;               // mode 4

    std::unique_ptr<ui::Bitmap> m_pBkImage;
    CPngBtn m_btnClose, m_btnOK, m_btnCancel;
    CPngBtn m_chkShift, m_chkCtrl, m_chkAlt, m_chkWin;
    CEdit m_edit;
    RECT m_rcText{};
    // Modes without an edit: where a text too wide for its one line wraps (between the line under
    // the close mark and the buttons, clear of the sides).
    RECT m_rcWrap{};
    // The picture of a box grown to its text (its rows between the line and the buttons
    // stretched), at the box's size; none when the box has its picture's size.
    std::unique_ptr<ui::Bitmap> m_pGrownBk;
    HBRUSH m_hEditBrush = nullptr;

    // true while the waiting thread runs (tests).
    bool WaitThreadRunning() const { return m_waitThread.Joinable(); }

private:
    void OnOkPressed();
    void ShowCombo();
    void StopWaitThread();
    void Paint();
    // The height the text takes wrapped over the rows between the line and the buttons; 0 when it
    // stands on its one row (or beside an edit).
    int WrappedTextHeight() const;
    CPngBtn* CheckBoxOf(HWND h);

    std::unique_ptr<ui::Font> m_scaledFont;  // the edit's font at a scale level other than 0
    base::Event m_boxEnded{true, false};
    base::Thread m_waitThread;
};

// A message box with OK (none while it waits): 1 OK or Enter, 2 closed any other way, also when
// the wait event (the caller's) is set.
INT_PTR show_msg(const std::string& text, base::Event* waitEvent, HWND parent);
// The same for a wide text (none counts as empty), no wait event.
INT_PTR show_msg_text(const char16_t* text, HWND parent);
// The formatted text (at most 259 characters). Text from outside (device names, file names, server
// texts) is never the format: it goes in as an argument ("%s").
INT_PTR show_msg_fmt(HWND parent, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A line of text: 1 with the typed text in out when OK was pressed with a text that is not empty;
// else 0 and out untouched. maxLen 0: no limit.
int input_text(HWND parent, const std::string& prompt, int maxLen, std::string& out);
// The same into a wide buffer of bufLen characters (also the limit), cut to fit with its zero.
int input_text_buf(HWND parent, const std::string& prompt, int bufLen, char16_t* out);
// OK and Cancel: true when the user pressed OK.
bool confirm_msg(HWND parent, const std::string& text);
// The plain box titled "Info" with the information icon and OK (at most 259 characters); the same
// rule for the format as show_msg_fmt.
int info_box_fmt(HWND owner, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Makes the skinned box the skinned kind of the platform's message service (base::ShowSkinnedMessage):
// MB_OKCANCEL a confirmation, any other type a message with the request's wait event. Requests
// from other threads run on the UI thread while the caller waits.
void register_skinned_message_box();
void unregister_skinned_message_box();
