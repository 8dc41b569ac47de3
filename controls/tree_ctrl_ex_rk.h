// The macro editor's list of recorded actions: a CTreeCtrlEx whose rows are the events of one
// macro (key = the event code, data2 = delay in the low half, value in the signed high half, data3
// a kept delay above 65535 ms). Each row shows the event's icon (keyboard or mouse), its down or
// up mark, its name and its delay in a framed box. A double click opens an in-place edit: on the
// delay box the delay (1 to 65535), left of it the key (the next key pressed, a virtual key below
// 240), the wheel count (1 to 127) or the move amount (-127 to 127). Each change posts
// WM_TREE_ITEM_EDITED; while recording, the mouse buttons pressed over the tree are posted as
// WM_TREE_RECORD_MOUSE. An open edit is cancelled when its row goes (DeleteItemEx,
// DeleteAllItems); a notice posted before its row went carries a freed address, so the parent
// takes the record through LiveRecord. UI thread only.
#pragma once

#include <memory>
#include <string>

#include "controls/tree_ctrl_ex.h"
#include "platform/ui/brush.h"
#include "platform/ui/edit.h"

constexpr int RK_EDIT_KEY = 0;
constexpr int RK_EDIT_DELAY = 1;
constexpr int RK_EDIT_COUNT = 2;
constexpr int RK_EDIT_AMOUNT = 3;
constexpr int RK_FIRST_MOUSE_CODE = 240;  // event codes from here on are mouse events
constexpr int RK_EDIT_CHARS = 10;

// The halves of an action row's data2.
inline int rk_delay(int32_t data2) { return (int)((uint32_t)data2 & 0xFFFF); }
inline int rk_value(int32_t data2) { return (int)(int16_t)(((uint32_t)data2 >> 16) & 0xFFFF); }
inline int32_t rk_data2(int delay, int value) {
    return (int32_t)(((uint32_t)(uint16_t)value << 16) | ((uint32_t)delay & 0xFFFF));
}
// The delay a row shows and keeps: a kept delay above 65535 ms (data3), else the low half of data2.
inline DWORD rk_row_delay(const ST_TREEITEM& r) { return r.data3 > 0xFFFF ? r.data3 : (DWORD)rk_delay(r.data2); }

class CTreeCtrlExRk : public CTreeCtrlEx {
public:
    CTreeCtrlExRk() = default;
    ~CTreeCtrlExRk() override;

    BOOL CreateCtrl(DWORD style, const RECT& rect, HWND parent, UINT id) override;
    void DrawItems(HDC dc, const RECT& client) override;
    int OnItemDblClk(HTREEITEM item) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    // The in-place edit is coloured as the program's text fields: gVar's edit colour behind
    // gVar's text colour.
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // Closes an open edit (destroys it, repaints the tree).
    void CloseEdit();
    // The number an Enter commits for an edit of that kind from the typed text: false when the
    // text is not wholly a decimal number or is 0; otherwise *value is the number held to the
    // kind's limits.
    static bool EditValue(int kind, const std::string& text, int* value);

    std::unique_ptr<ui::Bitmap> m_pKeyUp;
    std::unique_ptr<ui::Bitmap> m_pKeyDn;
    std::unique_ptr<ui::Bitmap> m_pKbIcon;
    std::unique_ptr<ui::Bitmap> m_pMsIcon;
    std::unique_ptr<CEdit> m_pEdit;
    int m_nEditKind = RK_EDIT_KEY;
    ST_TREEITEM* m_pEditItem = nullptr;
    int m_bRecording = 0;
    ui::Brush m_brEdit;

protected:
    void OnRecordRemoving(ST_TREEITEM* record) override;

private:
    void OpenEdit(ST_TREEITEM* rec, int kind, const RECT& rc);
    BOOL EditKey(MSG* msg);
    void Commit();
};
