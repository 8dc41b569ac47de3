#include "shell/setting_dlg.h"

CSettingDlg::CSettingDlg(HWND parent) : CDialog(parent) {}

CSettingDlg::~CSettingDlg() = default;

// The kinds of settings window give these their meaning; the base has no pages.
void CSettingDlg::ShowSubPage(int32_t) {}
void CSettingDlg::UpdateTexts() {}
void CSettingDlg::ScaleForDpi() {}
void CSettingDlg::MarkUpdate(int32_t) {}
void CSettingDlg::LoadProfileToPages(ST_PROFILE*) {}
void CSettingDlg::SaveProfileFromPages(ST_PROFILE*) {}
ST_PROFILE* CSettingDlg::GetCurProfile() { return m_ProList.pCurPro; }

LRESULT CSettingDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    return CDialog::WindowProc(msg, wParam, lParam);
}
