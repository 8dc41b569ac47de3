// The macro editor CMacEditDlg (Cfg.ini MacLayout off): one macro of the library on a time line,
// over the whole macro page. A row list (CMyListBoxEx) and the time line (CActionView) show the
// program's action list; the editor records keys with their timing, inserts key, button, wheel
// and move actions, edits the selected action's key, start and duration or amount, deletes, zooms
// and saves into the library. UI thread only.
#pragma once

#include <memory>

#include "controls/combo_btn.h"
#include "controls/list_box_ex.h"
#include "controls/my_edit.h"
#include "controls/png_btn.h"
#include "controls/slider_bar.h"
#include "core/macro.h"
#include "pages/macros/action_view.h"
#include "platform/ui/dialog.h"

class CMacroDlg;

constexpr UINT IDC_MACEDIT_KEY = 1297;
constexpr UINT IDC_MACEDIT_START = 1298;
constexpr UINT IDC_MACEDIT_LENGTH = 1299;
constexpr UINT IDC_MACEDIT_ZOOM = 1537;
constexpr UINT IDC_MACEDIT_TIMELINE = 1540;
constexpr UINT IDC_MACEDIT_ROWS = 1541;
constexpr UINT IDC_MACEDIT_TYPE = 1542;
// The longest recorded gap between two events (ms).
constexpr DWORD MACEDIT_GAP_MAX = 0xFFFFF;
constexpr int MACEDIT_START_DELAY_MS = 1200;

class CMacEditDlg : public CDialog {
public:
    explicit CMacEditDlg(CMacroDlg* page);
    ~CMacEditDlg() override;

    // Creates the editor, hidden, over the page's client rectangle rc.
    BOOL CreateEditor(const RECT& rc);
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    void LoadMacro(ST_MACRO* macro);
    void SaveMacro();
    void SetRecording(bool on);
    // The editor is open on the macro (the low 24 bits of its id) with rows recorded or edited
    // and not saved, or recording into it.
    bool HasUnsavedRows(DWORD macroId) const;
    // A recorded key: code, 0 press or 0x80 release. 1 when it was taken.
    int OnRecordKey(int code, int upDown);
    bool IsMacroFull() const;
    void SetUIText();
    void ScaleLayout();
    void RepaintTimeLine();
    // The back button: drops unsaved edits and gives the page its controls again.
    void OnBack();
    // A row chosen in the row list or the time line.
    void OnSelect();
    // The type list's choice: inserts that action (0 asks for a key).
    void InsertAction(int id);
    void OnDeleteActions();
    // Zoom step 0-6.
    void OnZoom(int step);
    // The three fields' edits.
    void OnKeyFieldChanged();
    void OnLengthFieldChanged();
    void OnStartFieldChanged();
    // Applies the start field's time (the timer's work).
    void ApplyStartField();

    CMacroDlg* m_pPage;
    ST_MACRO* m_pMacro = nullptr;  // the store's, not owned
    bool m_bChanged = false;
    bool m_bRecording = false;
    DWORD m_dwLastTick = 0;
    uint32_t m_nTime = 0;
    int m_nLastCode = 0;
    int m_nLastUpDown = -1;
    bool m_bStartTimer = false;
    int m_nZoom = 3;

    std::unique_ptr<ui::Bitmap> m_pBkImage;
    CPngBtn m_btnBack, m_btnRecord, m_btnDelete, m_btnSave;
    CComboBtn m_comboType;
    CMyEdit m_editKey, m_editStart, m_editLength;
    CMSliderBar m_slider;
    CMyListBoxEx m_rows;
    CActionView m_view;
    RECT m_rcClient{};

private:
    void Paint();
    void ClearFields(bool disable);
    void Refresh();
    void FillTypeList();
    bool m_bFilling = false;
};
