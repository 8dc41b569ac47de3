// The account and sharing page windows of the main window with the operations the shell calls on
// them: the account page CHomeDlg and the shared-macro page CShareDlg.
#pragma once

#include <array>
#include <cstring>
#include <memory>

#include "controls/my_edit.h"
#include "controls/png_btn.h"
#include "online/profiles.h"
#include "shell/hosted_page.h"

// The list thread's rows reach the page with this message (lParam: a heap ProfileRows the page
// takes over). Only the page posts it to itself.
constexpr UINT WM_HOME_ROWS = WM_USER + 131;

// The account page: the user's stored profiles, their download and delete, feedback, the password
// change and the log-off.
class CHomeDlg : public CHostedPage<IHomePage> {
public:
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // Moves every control to its place times the display scale factor (the page draws alike).
    void ScaleLayout() override;
    void OnOK() override {}

    bool ProfilesLoaded() const override { return m_bLoaded; }
    void RefreshTexts() override;
    void ClearProfileList() override { std::memset(m_rows.data(), 0, sizeof m_rows); }
    // The list thread's work: the exchange and the parse; the rows are posted to the page.
    void QueryProfiles() override;

    void DownLoadProfile();
    void DeleteProfile();
    void SendFeedback();
    void ChangePassword();
    void LogOff();
    // The first checked row, or -1.
    int CheckedRow() const;
    // Takes a list's rows: the table, the row buttons, the loaded flag.
    void ShowRows(const ProfileRows& rows);

    ProfileRows m_rows{};  // the 10-row table the page shows
    CPngBtn m_btnRow[PROFILE_ROWS];
    CPngBtn m_btnDownload, m_btnDelete, m_btnLogOff, m_btnSend, m_btnChange;
    CMyEdit m_editFeedback, m_editContact, m_editOld, m_editNew, m_editConfirm;
    int32_t m_nPsdState = 0;
    bool m_bLoaded = false;

private:
    void Paint();
    ui::Bitmap m_bkImage;
};

// gPageFactories.upload_profile: the upload with its overwrite question and its boxes, then the
// account page's list read again.
void run_profile_upload(CWnd* owner, const ST_PROFILE* profile, const ST_DEV* record);

// The factory of gPageFactories.HomePage: the page as a hidden child of host (null without a host).
// The share page's is in online/share_page.h.
std::unique_ptr<IHomePage> make_home_page(CWnd* host, ST_DEV* record);
