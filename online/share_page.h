// The shared-macro page of the main window (eleven shared macros a page, a download button on each
// row) with its worker thread, and the dialog that submits one macro of the library.
#pragma once

#include <atomic>
#include <memory>

#include "controls/my_edit.h"
#include "controls/png_btn.h"
#include "core/macro.h"
#include "core/message_ids.h"
#include "online/share.h"
#include "platform/base/sync.h"
#include "shell/hosted_page.h"

// What the worker is asked for (zeroed before every request).
struct ST_SHAREREQ {
    HWND owner = nullptr;
    int32_t start = 0;
    int32_t range = 0;
    int32_t direction = 0;  // 0 none, 1 previous page, 2 next page
    char uuid[64] = {};
    char md5[40] = {};
};

// WM_SHARE_RESULT, the worker's result: wParam 0 with lParam rows | total << 16 after a list,
// wParam 1 with lParam a heap macro record (the page adds it to the library) after a download.
// The rows of a list, posted before its WM_SHARE_RESULT (lParam: a heap ShareRows the page takes).
constexpr UINT WM_SHARE_ROWS = WM_USER + 133;

class CShareDlg : public CHostedPage<ISharePage> {
public:
    ~CShareDlg() override;
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // Moves every control to its place times the display scale factor (the page draws alike).
    void ScaleLayout() override;

    bool ProfilesLoaded() const override { return false; }
    void ResetRowCaptions() override;
    void OnShareResult(WPARAM wParam, LPARAM lParam);

    // Starts the worker on the request block unless it is busy; false when it was.
    bool StartRequest(const ST_SHAREREQ& request);
    // The worker's body: the exchange, the parse, the posts.
    void ShareWorkerThread();

    ST_SHAREREQ m_req;
    std::atomic<int32_t> m_bBusy{0};
    ShareRows m_rows{};
    int32_t m_nTotal = 0;
    int32_t m_nPage = 1;   // P
    int32_t m_nPages = 0;  // N
    int32_t m_nShown = 0;  // rows of the last list
    CPngBtn m_btnPrev, m_btnNext, m_btnRow[SHARE_ROWS];

private:
    void Paint();
    base::Thread m_worker;
    ui::Bitmap m_bkImage;
};

// The submit dialog: a description and the software the macro is for.
class CShareInfoDlg : public CDialog {
public:
    explicit CShareInfoDlg(HWND owner = nullptr);
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void Submit();

    const ST_MACRO* m_pMacro = nullptr;  // the library's macro, not owned
    CPngBtn m_btnClose, m_btnOk, m_btnCancel;
    CMyEdit m_editText, m_editSoftware;

private:
    void Paint();
    ui::Bitmap m_bkImage;
};

// Runs the submit dialog for the macro over owner.
void run_share_info_dialog(CWnd* owner, const ST_MACRO* macro);

std::unique_ptr<ISharePage> make_share_page(CWnd* host, ST_DEV* record);
