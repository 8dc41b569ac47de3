// The program's own message numbers (WM_USER + n, WM_APP + n) and timer ids, in one place, each
// with the window that receives it. Offsets are written in decimal from WM_USER or WM_APP. A
// number may serve two names only when different windows receive them; kMessageIds and kTimerIds
// list every name here so that a test can hold that rule.
#pragma once

#include "platform/ui/messages.h"

// ---------------------------------------------------------------------------------------------
// Messages

// Progress window of an apply (CProgressDlg or CRotatingDlg), posted by the devices: the progress
// in percent (wParam).
constexpr UINT APPLY_PROGRESS_MSG = WM_USER + 43;
// Progress window of an apply, posted by a receiver device for every report its receiver answers
// (wParam 0): the reply tick of the status line.
constexpr UINT APPLY_REPLY_MSG = WM_USER + 44;
// Progress window of an apply, posted by the Tarn keyboard's apply when it stopped on the user's
// cancel (wParam 0).
constexpr UINT TARN_APPLY_CANCELLED_MSG = WM_USER + 45;

// Skinned message box (CMsgDlg), sent by the box itself in key-capture mode: one key event of the
// capture step (wParam the virtual-key code, lParam 0 for a press, 0x80 for a release).
constexpr UINT WM_MSG_CAPTURE_KEY = WM_USER + 10;
// Notice window (CNotifyDlg): ignored.
constexpr UINT WM_NOTIFY_IGNORED = WM_USER + 63;
// DPI page of the mouse page, posted by a level cell on a press (wParam 1 when the cell was not
// checked, else 0; lParam the cell's index).
constexpr UINT WM_DPIGRID_CLICK = WM_USER + 63;
// Skinned message box, posted by its waiting thread when the wait event is set: closes the box as
// Cancel.
constexpr UINT WM_MSG_WAIT_DONE = WM_USER + 72;

// Owner of a colour swatch (CColorBtnDlg), posted by the swatch on a left-button release inside it:
// wParam 1 when the swatch was not selected, 0 when it was; lParam the swatch's m_nIndex.
constexpr UINT WM_COLORBTN_CLICK = WM_USER + 62;
// Waiting window (CRotatingDlg), posted by its animation thread when the wait event came: close.
constexpr UINT WAIT_DLG_CLOSE_MSG = WM_USER + 72;

// Main window, posted by the receiver watchers, the combo service and TIMER_SYNC: the record has a
// device object reached through a receiver (wParam: the ST_DEV record).
constexpr UINT WM_NEW_WIRELESS = WM_USER + 88;
// Preferences page, posted by the update thread: the result of a check or download (wParam 1
// driver, 2 firmware, 0 a failure; lParam 1 newer exists, 2 file ready, 3 up to date, 4 download
// failed, 5 no update description). The same number as WM_NEW_WIRELESS, for another window.
constexpr UINT WM_UPDATE_RESULT = WM_USER + 88;
// Preferences page, posted by the update thread and its download: wParam 1 shows the download bar,
// 0 hides it.
constexpr UINT WM_UPDATE_SHOW_PROGRESS = WM_USER + 891;
// Preferences page, posted by the download's progress: the download bar moves to wParam percent.
constexpr UINT WM_UPDATE_PERCENT = WM_USER + 892;
// Main window, posted by the combo service: a member of a combo receiver came online (wParam: the
// ST_COMBO record, lParam 1 keyboard / 0 mouse).
constexpr UINT WM_COMBO_MEMBER = WM_USER + 89;
// Main window, posted by the combo service: the combo receiver is gone (wParam: the ST_COMBO
// record).
constexpr UINT WM_COMBO_PLUGOUT = WM_USER + 90;
// Owner of the popup menu (the combo buttons, the pages), posted by the menu: the user picked an
// item (wParam its id, lParam the menu type given when the menu opened). The same number goes from
// a submenu to its menu, which passes it on to the owner with its own menu type.
constexpr UINT WM_MENU_PICK = WM_USER + 119;
// Main window, posted by the tray icon: a click on it (lParam: the mouse message, WM_LBUTTONUP).
constexpr UINT WM_TRAY_NOTIFY = WM_USER + 108;
// Parent of a scroll view (CScrollViewEx), posted by the view for each wheel notch it scrolled
// (wParam 120 up or -120 down as a signed number, lParam the view's handle).
constexpr UINT WM_SCROLLVIEW_WHEEL = WM_USER + 135;
// Parent of the macro editor's action list (CMyListBoxEx): a row was clicked (wParam the row below
// the header, whether or not an action is there) or the select-all box was toggled (wParam -1);
// lParam the list's handle.
constexpr UINT WM_LISTBOX_CLICK = WM_USER + 134;
// Parent of the macro time line (CActionView): a drag of a bar's edge ended (wParam the action's
// index when the drag began, lParam the edge: 1 press, 2 release).
constexpr UINT WM_ACTION_DRAG_DONE = WM_USER + 136;
// Parent of a tree (CTreeCtrlEx), posted by the tree (wParam its control id, lParam the item): a
// double click on an item.
constexpr UINT WM_TREE_DBLCLK = WM_USER + 401;
// Parent of a tree: the right button was released over it (lParam the item hit, 0 for none).
constexpr UINT WM_TREE_RCLICK = WM_USER + 402;
// Parent of a tree: the left button was pressed on it (lParam the item hit, 0 for none).
constexpr UINT WM_TREE_CLICK = WM_USER + 404;
// Parent of the macro action tree (CTreeCtrlExRk): a row was edited in place (wParam the edited
// ST_TREEITEM, lParam the edit kind: 0 key, 1 delay, 2 count, 3 signed amount).
constexpr UINT WM_TREE_ITEM_EDITED = WM_USER + 406;
// Parent of the macro action tree while it records: a mouse button message reached the tree
// (wParam the message; lParam 0 for a press, 0x80 for a release, plus the X button number).
constexpr UINT WM_TREE_RECORD_MOUSE = WM_USER + 407;
// Parent page of a keyboard picture (CKBColorDlg), posted by the picture: a key was clicked
// (wParam the key index).
constexpr UINT WM_KB_KEY_CLICK = WM_USER + 129;
// The music thread: 30 minutes of silence (CQuillDlg::OnMusicIdle).
constexpr UINT WM_MUSIC_IDLE = WM_USER + 1203;
// Share page, posted by the share worker: a list or a download finished.
constexpr UINT WM_SHARE_RESULT = WM_USER + 129;
// Parent page of a keyboard picture: a rubber band was released (the page reads the picture's
// band result).
constexpr UINT WM_KB_BAND_DONE = WM_USER + 130;
// Parent page of a keyboard picture: the hovered key changed (wParam the key index or -1).
constexpr UINT WM_KB_KEY_HOVER = WM_USER + 132;
// Settings host (CAdvDlg), posted by its preferences page after each wheel step: wParam the index of
// the section now in view.
constexpr UINT WM_ADV_SECTION_IN_VIEW = WM_USER + 905;
// Main window, posted by a second instance: show yourself.
constexpr UINT WM_SHOWDRV = WM_USER + 312;
// Main window, posted by the main window itself: makes a device record current (wParam: the ST_DEV
// record).
constexpr UINT WM_CUR_DEV_CHANGED = WM_USER + 422;
// Main window, posted by the devices' reader threads: a device event (wParam: the event
// word, bits 0-7 the type, 8-15 the value, 16-23 an extra byte; lParam: the ST_DEV record), handled
// by CQuillDlg::OnDeviceBehavior.
constexpr UINT WM_DEVICE_BEHAVIOR = WM_USER + 1003;
// Parent of a skinned button (CPngBtn), posted by the button on a double-click while its
// m_bNotifyDblClk is set: wParam the button's window handle, lParam its m_nValue.
constexpr UINT WM_PNGBTN_DBLCLK = WM_USER + 771;
// Parent of a slider (CMSliderBar), posted by the slider (lParam its m_nID): the value of the new
// current step after a release (wParam), or while a drag lasts the value of the step under the
// thumb; a slider passes either on to its parent when it receives it itself.
constexpr UINT WM_SLIDER_DONE = WM_USER + 1024;
constexpr UINT WM_SLIDER_LIVE = WM_USER + 1025;
// Parent of a slider, sent by the slider when it receives the same message while m_bForward1026
// is set (wParam as received, lParam its m_nID); the answer is returned.
constexpr UINT WM_SLIDER_QUERY = WM_USER + 1026;
// Parent of a colour panel (CColorPanel), posted by the panel: the colour the user settled on
// (wParam, 0x00BBGGRR).
constexpr UINT WM_COLORPANEL_COLOR = WM_USER + 465;
// Parent of a colour panel, posted by the panel: Enter was pressed in one of its number fields
// (wParam the field's control id); the typing there is done.
constexpr UINT WM_COLORPANEL_ENTER = WM_USER + 466;
// Main window, posted by the main window itself: runs OnExit at the top level after the nested
// modal loops have ended.
constexpr UINT WM_QUILL_EXIT_DEFERRED = WM_APP + 257;
// Main window, posted by the account page's list thread once its query has ended (behind the
// rows it posted to the page): no list query runs any more.
constexpr UINT WM_HOME_LIST_DONE = WM_APP + 259;
// Main window, posted by itself at the end of its start and after a device's settings window was
// made: the stores refused meanwhile are told in one box once the window is up.
constexpr UINT WM_QUILL_STORES_TOLD = WM_APP + 260;

// ---------------------------------------------------------------------------------------------
// Timers

// Keyboard picture, the running effect's interval while in mode 2: one step of the lighting preview.
constexpr UINT_PTR TIMER_EFFECT_PREVIEW = 122;
// Welcome page, 500 ms while the page is shown: one more dot.
constexpr UINT_PTR WELCOME_DOTS_TIMER = 113;
// Notice window: the hold time, one tick; then the fade, 20 ms a step.
constexpr UINT_PTR TIMER_NOTIFY_HOLD = 1204;
constexpr UINT_PTR TIMER_NOTIFY_FADE = 1205;
// Preferences page, 25 ms: one step of the animated scroll to a section.
constexpr UINT_PTR TIMER_PREF_SCROLL = 4231;
// Preferences page, 50 ms: looks whether the desktop's opener of a downloaded update is done.
constexpr UINT_PTR TIMER_PREF_OPENER = 4232;
// Main window, 1000 ms, one tick: syncs the devices of a combo receiver.
constexpr UINT_PTR TIMER_SYNC = 1553;
// Main window, 1500 ms: looks for a device after a hot-plug notice.
constexpr UINT_PTR FindDevTimer = 2116;
// Main window, kStartHoldMs after the start, one tick: the start's decoded skins may go.
constexpr UINT_PTR TIMER_START_HOLD = 2117;
// Battery view, 1400 ms while charging with level 0: the next step of the gauge's animation.
constexpr UINT_PTR POWER_ANIM_TIMER = 2337;
// Macro editor, 1200 ms, one tick: applies the start time typed into its start field.
constexpr UINT_PTR TIMER_MACRO_START_FIELD = 4400;
// Screen page, 1500 ms after a corrected frame delay, one tick: the delay edit shows the delay in use.
constexpr UINT_PTR TIMER_SCREEN_DELAY_FIX = 2179;

// ---------------------------------------------------------------------------------------------
// Every name above, with the window that receives it.

struct ST_MESSAGE_ID {
    const char* name;
    UINT value;
    const char* window;
};

inline constexpr ST_MESSAGE_ID kMessageIds[] = {
    {"APPLY_PROGRESS_MSG", APPLY_PROGRESS_MSG, "progress window"},
    {"APPLY_REPLY_MSG", APPLY_REPLY_MSG, "progress window"},
    {"WM_MSG_CAPTURE_KEY", WM_MSG_CAPTURE_KEY, "message box"},
    {"WM_NOTIFY_IGNORED", WM_NOTIFY_IGNORED, "notice window"},
    {"WM_DPIGRID_CLICK", WM_DPIGRID_CLICK, "DPI page"},
    {"WM_MSG_WAIT_DONE", WM_MSG_WAIT_DONE, "message box"},
    {"WM_COLORBTN_CLICK", WM_COLORBTN_CLICK, "owner of a colour swatch"},
    {"TARN_APPLY_CANCELLED_MSG", TARN_APPLY_CANCELLED_MSG, "progress window"},
    {"WAIT_DLG_CLOSE_MSG", WAIT_DLG_CLOSE_MSG, "waiting window"},
    {"WM_NEW_WIRELESS", WM_NEW_WIRELESS, "main window"},
    {"WM_UPDATE_RESULT", WM_UPDATE_RESULT, "preferences page"},
    {"WM_UPDATE_SHOW_PROGRESS", WM_UPDATE_SHOW_PROGRESS, "preferences page"},
    {"WM_UPDATE_PERCENT", WM_UPDATE_PERCENT, "preferences page"},
    {"WM_COMBO_MEMBER", WM_COMBO_MEMBER, "main window"},
    {"WM_COMBO_PLUGOUT", WM_COMBO_PLUGOUT, "main window"},
    {"WM_MENU_PICK", WM_MENU_PICK, "owner of the popup menu, and a menu from its submenu"},
    {"WM_TRAY_NOTIFY", WM_TRAY_NOTIFY, "main window"},
    {"WM_SCROLLVIEW_WHEEL", WM_SCROLLVIEW_WHEEL, "parent of a scroll view"},
    {"WM_ACTION_DRAG_DONE", WM_ACTION_DRAG_DONE, "parent of the macro time line"},
    {"WM_LISTBOX_CLICK", WM_LISTBOX_CLICK, "parent of the macro action list"},
    {"WM_KB_KEY_CLICK", WM_KB_KEY_CLICK, "parent page of a keyboard picture"},
    {"WM_MUSIC_IDLE", WM_MUSIC_IDLE, "main window"},
    {"WM_SHARE_RESULT", WM_SHARE_RESULT, "share page"},
    {"WM_KB_BAND_DONE", WM_KB_BAND_DONE, "parent page of a keyboard picture"},
    {"WM_KB_KEY_HOVER", WM_KB_KEY_HOVER, "parent page of a keyboard picture"},
    {"WM_TREE_DBLCLK", WM_TREE_DBLCLK, "parent of a tree"},
    {"WM_TREE_RCLICK", WM_TREE_RCLICK, "parent of a tree"},
    {"WM_TREE_CLICK", WM_TREE_CLICK, "parent of a tree"},
    {"WM_TREE_ITEM_EDITED", WM_TREE_ITEM_EDITED, "parent of the macro action tree"},
    {"WM_TREE_RECORD_MOUSE", WM_TREE_RECORD_MOUSE, "parent of the macro action tree"},
    {"WM_ADV_SECTION_IN_VIEW", WM_ADV_SECTION_IN_VIEW, "settings host"},
    {"WM_SHOWDRV", WM_SHOWDRV, "main window"},
    {"WM_CUR_DEV_CHANGED", WM_CUR_DEV_CHANGED, "main window"},
    {"WM_DEVICE_BEHAVIOR", WM_DEVICE_BEHAVIOR, "main window"},
    {"WM_PNGBTN_DBLCLK", WM_PNGBTN_DBLCLK, "parent of a skinned button"},
    {"WM_QUILL_EXIT_DEFERRED", WM_QUILL_EXIT_DEFERRED, "main window"},
    {"WM_HOME_LIST_DONE", WM_HOME_LIST_DONE, "main window"},
    {"WM_QUILL_STORES_TOLD", WM_QUILL_STORES_TOLD, "main window"},
    {"WM_SLIDER_DONE", WM_SLIDER_DONE, "parent of a slider"},
    {"WM_SLIDER_LIVE", WM_SLIDER_LIVE, "parent of a slider"},
    {"WM_SLIDER_QUERY", WM_SLIDER_QUERY, "parent of a slider"},
    {"WM_COLORPANEL_COLOR", WM_COLORPANEL_COLOR, "parent of a colour panel"},
    {"WM_COLORPANEL_ENTER", WM_COLORPANEL_ENTER, "parent of a colour panel"},
};

struct ST_TIMER_ID {
    const char* name;
    UINT_PTR value;
    const char* window;
};

inline constexpr ST_TIMER_ID kTimerIds[] = {
    {"TIMER_EFFECT_PREVIEW", TIMER_EFFECT_PREVIEW, "keyboard picture"},
    {"WELCOME_DOTS_TIMER", WELCOME_DOTS_TIMER, "welcome page"},
    {"TIMER_NOTIFY_HOLD", TIMER_NOTIFY_HOLD, "notice window"},
    {"TIMER_NOTIFY_FADE", TIMER_NOTIFY_FADE, "notice window"},
    {"TIMER_PREF_SCROLL", TIMER_PREF_SCROLL, "preferences page"},
    {"TIMER_PREF_OPENER", TIMER_PREF_OPENER, "preferences page"},
    {"TIMER_SYNC", TIMER_SYNC, "main window"},
    {"FindDevTimer", FindDevTimer, "main window"},
    {"TIMER_START_HOLD", TIMER_START_HOLD, "main window"},
    {"POWER_ANIM_TIMER", POWER_ANIM_TIMER, "battery view"},
    {"TIMER_MACRO_START_FIELD", TIMER_MACRO_START_FIELD, "macro editor"},
    {"TIMER_SCREEN_DELAY_FIX", TIMER_SCREEN_DELAY_FIX, "screen page"},
};
