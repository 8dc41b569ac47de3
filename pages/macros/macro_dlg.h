// The macro page of the main window, CMacroDlg: the macro library (a tree of folders and macros of
// the macro store) with its commands (new, rename, copy, delete, export, import), and beside it
// the event list of the selected macro. With Cfg.ini's MacLayout on, the event list is the editor
// (live recording of keys and mouse buttons, an insert menu, deletion, in-place edits and an
// explicit save); off, it only shows the macro and the record button opens the time-line editor
// CMacEditDlg over the page. One page for the whole program; it edits the store in memory.
// UI thread only.
#pragma once

#include <bitset>
#include <functional>
#include <memory>
#include <string>

#include "controls/png_btn.h"
#include "controls/tree_ctrl_ex.h"
#include "controls/tree_ctrl_ex_rk.h"
#include "core/macro.h"
#include "shell/hosted_page.h"

class CMacEditDlg;

constexpr UINT IDC_MACRO_LIBRARY_TREE = 2433;
constexpr UINT IDC_MACRO_EVENT_LIST = 2434;
// Ids of the page's buttons (their WM_COMMAND).
constexpr UINT IDC_MACRO_NEW = 2501;
constexpr UINT IDC_MACRO_DELETE = 2502;
constexpr UINT IDC_MACRO_RENAME = 2503;
constexpr UINT IDC_MACRO_COPY = 2504;
constexpr UINT IDC_MACRO_IMPORT = 2505;
constexpr UINT IDC_MACRO_EXPORT = 2506;
constexpr UINT IDC_MACRO_RECORD = 2507;
constexpr UINT IDC_MACRO_SAVE = 2508;
constexpr UINT IDC_MACRO_NEW_EVENT = 2509;
constexpr UINT IDC_MACRO_DEL_EVENT = 2510;
// The two popup menus: the new button's and the insert menu.
constexpr int MACRO_MENU_NEW = 1;
constexpr int MACRO_MENU_INSERT = 2;
constexpr int MACRO_NEW_MACRO = 0;
constexpr int MACRO_NEW_FOLDER_BESIDE = 1;
constexpr int MACRO_NEW_FOLDER_INSIDE = 2;
// Rows an event list saves at most.
constexpr int MACRO_LIST_MAX_ROWS = 1015;
// The deepest folder a new folder may go into.
constexpr int MACRO_FOLDER_DEPTH_MAX = 3;

class CMacroDlg : public CHostedPage<IMacroPage> {
public:
    CMacroDlg();
    ~CMacroDlg() override;

    BOOL OnInitDialog() override;
    void SetUIText() override;
    void ScaleLayout() override;
    void CloseEditor() override {}
    void RepaintTimeLine() override;
    void RefreshLibraryTree() override { RefreshLibraryTree(0); }
    void ClearLibraryTree() override;
    void StopRecording() override;
    bool AskToSaveFirst(DWORD macroId, HWND owner) override;
    // Whether the event list holds rows of that macro that the store does not have yet: it is the
    // selected macro and records, or is marked changed.
    bool HasUnsavedRows(DWORD macroId) const;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // Refills the library tree from the store; with an id, its item becomes the caret item.
    void RefreshLibraryTree(DWORD selectId);
    // The selected tree item and what it stands for (none when nothing or no macro is selected).
    HTREEITEM SelectedItem() const;
    CMacroNode* SelectedNode() const;
    ST_MACRO* SelectedMacro() const;

    // The commands.
    void OnNewButton();
    // A new macro or folder (MACRO_NEW_*) after the name question; the typed name is taken as given.
    void NewEntry(int entry);
    void OnDelete();
    void OnRename();
    void OnCopy();
    void OnExport();
    void OnImport();
    void OnRecord();
    // Logs on when nobody is, then shares the selected macro (one with events) through the share dialog.
    void OnShare();
    // A click on a row of the library tree.
    void OnLibraryClick(HTREEITEM item);

    // The event list.
    void FillActionTree(const ST_MACRO* macro, CTreeCtrlExRk* list);
    void SetRecording(bool on);
    // A recorded event: code, 0 press or 0x80 release. 1 when a row was added.
    int RecordEvent(int code, int upDown);
    bool IsMacroFull() const;
    void OnSave(bool forced);
    // A new record from the list's rows (malloc), or none.
    ST_MACRO* BuildMacroFromTree(const ST_MACRO* macro, CTreeCtrlExRk* list, int* leftOut = nullptr);
    void OnInsertButton();
    void InsertEntry(int id);
    void OnDeleteEvent();
    // The code a key message records under (right Ctrl 163, right Alt 165, right Shift 161, keypad
    // Enter 253, other keys by their virtual key).
    static int RecordedKeyCode(const MSG& msg);
    // The code of a mouse message the event list reported while recording (0: none).
    static int RecordedMouseCode(UINT message, LPARAM lParam);
    // Makes every missing level of the folder of path (the part after the last separator is a
    // file name). 1 when it exists afterwards; 0 with a log line on the first level that cannot be
    // made.
    static int MakeSureFolderExist(const std::string& path);

    // Shows the page's controls again after the editor went back.
    void ShowOwnControls(bool show);

    CTreeCtrlEx m_treeLibrary;
    CTreeCtrlExRk m_listEvents;
    CPngBtn m_btnNew, m_btnDel, m_btnRename, m_btnCopy, m_btnImport, m_btnExport;
    CPngBtn m_btnRecord, m_btnSave, m_btnNewEvent, m_btnDelEvent;
    // Only with the account feature on.
    CPngBtn m_btnShare;
    // The page's part of its background picture, held only while the page is shown (the tree and
    // the event list draw from its pixels then); none while hidden.
    std::unique_ptr<ui::Bitmap> m_pBkImage;
    bool m_bBkLoaded = false;
    RECT m_rcTreeBk{};                       // the library tree's part of it
    std::unique_ptr<ui::Bitmap> m_pLibIcon;  // maclst.png
    std::unique_ptr<ui::Bitmap> m_pShareIcon;
    std::unique_ptr<ui::Bitmap> m_pRecordIcon;
    std::unique_ptr<ui::Bitmap> m_pMacroIcon;  // macico.png, the library's macro rows
    std::unique_ptr<CMacEditDlg> m_pEditor;    // MacLayout off
    RECT m_rcList{};
    bool m_bRecording = false;
    DWORD m_dwLastTick = 0;
    int m_nLastCode = 0;
    int m_nLastUpDown = -1;
    // The keys (by recorded code) whose press this recording took and whose release it has not
    // yet: a release of any other key (the Enter that closed a box) is not the user's on the page.
    std::bitset<256> m_keysDownInRecording;
    // The insert menu's random numbers (below the bound); tests pin them.
    std::function<unsigned(unsigned seed, unsigned bound)> m_random;

private:
    void CreateControls();
    void LoadBackground();
    void ReleaseBackground();
    void ClearEvents();
    // The event list filled from the stored macro, which is no longer marked changed.
    void ShowStoredRows(ST_MACRO* macro);
    // The recording flags of the page, the event list and the trees.
    void SetRecordingFlags(bool on);
    void UpdateRecordButton();
    void MarkChanged();
    void Paint();
    void CloseTransients();
    CMacroNode* TargetFolder(bool forMacro, bool inside) const;
    void ShowEventsOfSelection();
    unsigned m_nSeed = 0;
};
