/*
 * Runs the page of a logged-on user: a table of the profiles stored on the server, a feedback form
 * and a password change. Rows are queried into a heap block, posted to the window as WM_HOME_ROWS
 * and copied into m_rows, which painting, the check buttons and the download and delete actions
 * then share by index. Buttons arrive through OnCommand, and the network actions run right there
 * on the UI thread. The layout is kept in unscaled coordinates and scaled when drawn. A separate
 * function uploads a local profile and has the list queried again.
 */
#include "online/account_pages.h"

#include <algorithm>
#include <cstring>

#include "controls/key_filter.h"
#include "controls/kit_font.h"
#include "controls/msg_dlg.h"
#include "controls/ui_helpers.h"
#include "core/log.h"
#include "core/stores.h"
#include "core/ui_text.h"
#include "online/account.h"
#include "online/http_text.h"
#include "platform/base/text.h"
#include "platform/ui/edit.h"
#include "platform/ui/input.h"
#include "platform/ui/messages.h"
#include "shell/quill_dlg.h"
#include "shell/setting_dlg.h"

namespace {

constexpr COLORREF kHeaderFill = 0x505050;
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr int kRowH = 40;
// Unscaled page coordinates, like the other rectangles here. The table's right edge of 623 puts
// the separator at 643 and the right half's start at 663.
constexpr RECT kHeader[3] = {{58, 85, 303, 120}, {308, 85, 523, 120}, {528, 85, 623, 120}};
constexpr int kLineX = 623 + 20;
constexpr int kRightX = kLineX + 20;
constexpr RECT kFeedback{kRightX, 85, kRightX + 410, 245};
constexpr RECT kContact{kRightX + 80, 260, kRightX + 410, 282};
constexpr RECT kSend{kRightX + 80, 300, kRightX + 200, 326};
// The password section: labels right of the separator, the state's red line under the old
// password.
constexpr RECT kOld{kRightX + 180, 437, kRightX + 400, 459};
constexpr RECT kNew{kRightX + 180, 482, kRightX + 400, 504};
constexpr RECT kConfirm{kRightX + 180, 517, kRightX + 400, 539};
constexpr RECT kChange{kRightX + 180, 557, kRightX + 300, 583};

// The three header cells. The time column holds a date and time whole: at levels 1 to 3 within its
// cell, widened to the left where the level's font needs it (the device column gives way); at
// level 0 the cells stay as they are while the time fits up to the separator line.
void header_cells(RECT out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = kHeader[i];
    // At level 0 the time may run past its cell into the 20 units before the separator (643 -
    // 623).
    const int spare = gVar.nScaleLevel ? 0 : kLineX - kHeader[2].right;
    // The spare is added to the width asked for and taken off the result. With a cell of 95 and a
    // spare of 20, 115 is offered: a result of 115 gives w = 95 and the cell stays. A result of
    // 130 gives w = 110, so the column starts at 513 and the device column ends at 508 instead of
    // 523.
    const int w = time_column_width(kHeader[2].right - kHeader[2].left + spare, 8, get_ui_text("tc_yun6")) - spare;
    out[2].left = kHeader[2].right - w;
    out[1].right = std::min(kHeader[1].right, out[2].left - 5);
}

RECT row_button(int i) {
    // Centres a 13-unit box in its row: row 0 gives 120 + 0 + 13 = 133, row 1 gives 173. Paint
    // places the row texts with the same header bottom and kRowH, so the two must change together.
    const int top = kHeader[0].bottom + i * kRowH + (kRowH - 13) / 2;
    return RECT{kHeader[0].left + 8, top, kHeader[0].left + 21, top + 13};
}

std::string narrow(const char16_t* w) { return wide_to_ansi(std::u16string_view(w)); }

std::string hidden_text(const CMyEdit& edit) {
    // A masked field keeps its real text in m_szHidden; the bounded length stops at the buffer's
    // end if there is no terminator.
    return std::string(edit.m_szHidden, strnlen(edit.m_szHidden, sizeof edit.m_szHidden));
}

// Both parts need clearing: the hidden buffer with the typed text and the text shown in the field.
void clear_masked(CMyEdit& edit) {
    std::memset(edit.m_szHidden, 0, sizeof edit.m_szHidden);
    edit.SetWindowText("");
}

}  // namespace

BOOL CHomeDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // Made before the buttons, which are given its address as their background.
    m_bkImage = ui::Bitmap(1100, 620, ui::ArgbFromColorref(gVar.clrBkg));
    for (int i = 0; i < PROFILE_ROWS; ++i) {
        NewSmallPngButton3(&m_btnRow[i], this, &m_bkImage, "Check_nr.png", "Check_nr.png", "Check_dn.png", TRUE,
                           nullptr, row_button(i));
        // The row boxes stay hidden until ShowRows finds a named row for them.
        if (m_btnRow[i].m_hWnd) m_btnRow[i].ShowWindow(SW_HIDE);
    }
    CPngBtn* bottom[3] = {&m_btnDownload, &m_btnDelete, &m_btnLogOff};
    for (int i = 0; i < 3; ++i)
        NewSmallPngButton3(bottom[i], this, &m_bkImage, "button_nr.png", "button_nr.png", "button_nr.png", FALSE, "",
                           RECT{58 + i * 140, 540, 178 + i * 140, 566});
    NewSmallPngButton3(&m_btnSend, this, &m_bkImage, "button_nr.png", "button_nr.png", "button_nr.png", FALSE, "",
                       kSend);
    NewSmallPngButton3(&m_btnChange, this, &m_bkImage, "button_nr.png", "button_nr.png", "button_nr.png", FALSE, "",
                       kChange);
    m_editFeedback.CreateEdit(this, kFeedback, gVar.clrEdit, gVar.clrTxtColor);
    m_editFeedback.LimitText(1023);
    m_editContact.CreateEdit(this, kContact, gVar.clrEdit, gVar.clrTxtColor);
    m_editContact.LimitText(1023);
    for (CMyEdit* e : {&m_editOld, &m_editNew, &m_editConfirm}) {
        // Set before the window is created, so the field is masked from the start.
        e->m_bMasked = 1;
        e->CreateEdit(this, e == &m_editOld ? kOld : e == &m_editNew ? kNew : kConfirm, gVar.clrEdit, gVar.clrTxtColor);
        e->LimitText(MYEDIT_HIDDEN_MAX);
    }
    // The buttons were created with empty captions and get their texts here.
    RefreshTexts();
    return TRUE;
}

void CHomeDlg::RefreshTexts() {
    // The handle tests allow a call before the buttons or the page exist.
    if (m_btnDownload.m_hWnd) m_btnDownload.SetText(get_ui_text("tc_yun7"), 0, 0);
    if (m_btnDelete.m_hWnd) m_btnDelete.SetText(get_ui_text("tc_macro_msg6"), 0, 0);
    if (m_btnLogOff.m_hWnd) m_btnLogOff.SetText(get_ui_text("tc_yun14"), 0, 0);
    if (m_btnSend.m_hWnd) m_btnSend.SetText(get_ui_text("tc_yun41"), 0, 0);
    if (m_btnChange.m_hWnd) m_btnChange.SetText(get_ui_text("tc_yun41"), 0, 0);
    if (m_hWnd) Invalidate(FALSE);
}

void CHomeDlg::QueryProfiles() {
    // The block travels inside the message. If the post succeeds, ownership passes to the
    // WM_HOME_ROWS handler; if it fails, the unique_ptr frees the block here.
    auto rows = std::make_unique<ProfileRows>();
    // A failed query posts nothing, so the table keeps the rows it has.
    if (!query_profile_rows(*rows)) return;
    // The table and the buttons belong to the UI thread: the rows go there.
    if (::PostMessage(m_hWnd, WM_HOME_ROWS, 0, (LPARAM)rows.get())) rows.release();
}

void CHomeDlg::ShowRows(const ProfileRows& rows) {
    m_rows = rows;
    for (int i = 0; i < PROFILE_ROWS; ++i) {
        if (!m_btnRow[i].m_hWnd) continue;
        // Checks are dropped on every refresh, because the same index may now mean another
        // profile.
        m_btnRow[i].SetCheck(0);
        m_btnRow[i].ShowWindow(m_rows[(size_t)i].name[0] ? SW_SHOW : SW_HIDE);
    }
    m_bLoaded = true;
    Invalidate(FALSE);
}

int CHomeDlg::CheckedRow() const {
    // A check counts only on a row with a name, so callers never get the index of an empty row.
    for (int i = 0; i < PROFILE_ROWS; ++i)
        if (m_btnRow[i].m_bChecked && m_rows[(size_t)i].name[0]) return i;
    return -1;
}

void CHomeDlg::DownLoadProfile() {
    const int r = CheckedRow();
    CQuillDlg* main = g_pMainDlg;
    // Needs a checked row and a current device: the device's name is compared with the row's, and
    // its settings page holds the local profiles.
    if (r < 0 || !main || !main->m_pSettingDlg || !main->m_pSettingDlg->m_pDev) return;
    CSettingDlg* setting = main->m_pSettingDlg;
    const ST_PROFROW& row = m_rows[(size_t)r];
    const std::string device = narrow(row.device);
    // Names are compared without case and on their first 45 UTF-16 units, so a difference after
    // that does not block the download.
    if (!base::EqualsNoCase(base::TruncateUtf16Units(device, 45),
                            base::TruncateUtf16Units(setting->m_pDev->szName, 45))) {
        show_msg(get_ui_text("tc_yun47"), nullptr, m_hWnd);
        return;
    }
    const std::string name = narrow(row.name);
    ST_PROFILE* local = nullptr;
    for (ST_PROFILE* p : setting->m_ProList.list.Items<ST_PROFILE>()) {
        const std::string pname = narrow(p->szName);
        if (base::EqualsNoCase(base::TruncateUtf16Units(pname, 20), base::TruncateUtf16Units(name, 20))) {
            local = p;
            break;
        }
    }
    bool overwrite = false;
    if (local && base::EqualsNoCase(narrow(local->szName), name)) {
        // Asked before anything is fetched; a refusal leaves both the local profile and the server
        // untouched.
        if (!confirm_msg(m_hWnd, get_ui_text("tc_yun38"))) return;
        overwrite = true;
    }
    // The download goes into a separate record, so a failed or refused one cannot leave the local
    // profile half overwritten.
    auto record = std::make_unique<ST_PROFILE>();
    switch (download_profile(row, *record)) {
        case DownloadResult::Ok:
            break;
        case DownloadResult::Failed:
            show_msg(get_ui_text("tc_yun28"), nullptr, m_hWnd);
            return;
        default:
            // The user asked for it: a refusal or a record that fails its checks says so.
            show_msg(get_ui_text("tc_yun_download_err"), nullptr, m_hWnd);
            return;
    }
    if (overwrite) {
        // The local profile keeps its id (the key page's tree knows it by it) and takes the rest.
        const DWORD id = local->dwID;
        // Overwritten in place: the list and pCurPro hold pointers to this object, and they stay
        // valid.
        std::memcpy(local, record.get(), sizeof *local);
        local->dwID = id;
        // Runs on the downloaded values before they are saved, shown or applied.
        bound_profile(local, setting->m_pDev);
        setting->SaveProfiles();
        // Only the profile in use is reloaded into the pages and applied to the device; another
        // one is just saved.
        if (setting->m_ProList.pCurPro == local) {
            setting->LoadProfileToPages(local);
            main->ApplyWholeProfile();
        }
    }
    if (confirm_msg(m_hWnd, get_ui_text("tc_yun11"))) main->ShowPage(PAGE_SETTINGS);
}

void CHomeDlg::DeleteProfile() {
    const int r = CheckedRow();
    if (r < 0) return;
    // If the deletion fails, the table is left as it is, without a message.
    if (!delete_profile(m_rows[(size_t)r])) return;
    ProfileRows rows{};
    // The list is read again instead of removing the row locally, so it shows what the server
    // holds. Running on the UI thread, this can call ShowRows directly, without the posted message
    // QueryProfiles needs.
    if (query_profile_rows(rows)) ShowRows(rows);
}

void CHomeDlg::SendFeedback() {
    switch (send_feedback(m_editFeedback.GetWindowText(), m_editContact.GetWindowText())) {
        case FeedbackResult::Sent:
            show_msg(get_ui_text("tc_yun34"), nullptr, m_hWnd);
            // The fields are emptied only after a successful send, so a text that was too long is
            // still there to be shortened.
            m_editFeedback.SetWindowText("");
            m_editContact.SetWindowText("");
            break;
        case FeedbackResult::TooLong:
            info_box_fmt(m_hWnd, "%s", "The feedback is too long to send: please shorten it.");
            break;
        default:
            break;
    }
}

void CHomeDlg::ChangePassword() {
    // The state is kept in a member because Paint chooses the red line from it; the next attempt
    // replaces it.
    m_nPsdState = change_password(hidden_text(m_editOld), hidden_text(m_editNew), hidden_text(m_editConfirm));
    if (m_nPsdState == REG_DONE) {
        show_msg(get_ui_text("tc_yun46"), nullptr, m_hWnd);
        // Only success empties the fields; after an error the user can correct what was typed.
        clear_masked(m_editOld);
        clear_masked(m_editNew);
        clear_masked(m_editConfirm);
    }
    // Needed after success as well, to remove a red line left by an earlier attempt.
    Invalidate(FALSE);
}

void CHomeDlg::LogOff() {
    // Cleared before the main dialog is told, so code run from the calls below already finds the
    // user logged off.
    gRegister.bLogon = 0;
    if (g_pMainDlg) {
        g_pMainDlg->OnLogOnResult(0);
        g_pMainDlg->ShowPage(PAGE_SETTINGS);
    }
}

BOOL CHomeDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const HWND from = (HWND)lParam;
    // Without a control handle the command comes from a menu or an accelerator and goes to the
    // base class.
    if (!from) return CDialog::OnCommand(wParam, lParam);
    for (int i = 0; i < PROFILE_ROWS; ++i) {
        if (from != m_btnRow[i].m_hWnd) continue;
        // The boxes act as a radio group: the clicked row is set and the others are cleared, so
        // clicking a checked row keeps it checked.
        for (int k = 0; k < PROFILE_ROWS; ++k) m_btnRow[k].SetCheck(k == i ? 1 : 0);
        return TRUE;
    }
    if (from == m_btnDownload.m_hWnd)
        DownLoadProfile();
    else if (from == m_btnDelete.m_hWnd)
        DeleteProfile();
    else if (from == m_btnLogOff.m_hWnd)
        LogOff();
    else if (from == m_btnSend.m_hWnd)
        SendFeedback();
    else if (from == m_btnChange.m_hWnd)
        ChangePassword();
    // Notifications from other controls, the edit fields included, also end here as handled.
    return TRUE;
}

BOOL CHomeDlg::PreTranslateMessage(MSG* msg) {
    // Both keys are swallowed on press and release, so neither reaches CDialog's own handling.
    if (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP)
        if (msg->wParam == VK_ESCAPE || msg->wParam == VK_F1) return TRUE;
    return CDialog::PreTranslateMessage(msg);
}

void CHomeDlg::ScaleLayout() {
    // Moves the child windows only; the painted parts follow with the repaint, since Paint reads
    // the scale factor each time.
    scale_children(m_hWnd);
    if (m_hWnd) Invalidate(FALSE);
}

void CHomeDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    // Everything is drawn off screen and copied once at the end, which avoids flicker.
    ui::MemCanvas mem(c.right, c.bottom);
    mem.FillSolidRect(c, gVar.clrBkg);
    mem.SelectFont(kit_font2());
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(gVar.clrTxtColor);
    // The layout is the unscaled one, drawn times the display scale factor.
    const float f = draw_factor();
    auto S = [](const RECT& r) { return scaled_rect(r); };
    const char* headers[3] = {"tc_yun35", "tc_yun36", "tc_yun6"};
    RECT header[3];
    // Computed at each paint, so the column widths follow the current scale level and language.
    header_cells(header);
    for (int i = 0; i < 3; ++i) {
        mem.FillSolidRect(S(header[i]), kHeaderFill);
        RECT t = S(header[i]);
        t.left += scaled_by(8, f);
        mem.DrawText(get_ui_text(headers[i]), t, DT_SINGLELINE | DT_VCENTER);
    }
    for (int i = 0; i < PROFILE_ROWS; ++i) {
        const ST_PROFROW& row = m_rows[(size_t)i];
        // An unnamed row is skipped but keeps its place, so the texts stay level with the buttons
        // of the same index.
        if (!row.name[0]) continue;
        const int top = header[0].bottom + i * kRowH;
        // The server's texts are drawn as they are: an '&' is no mnemonic.
        mem.DrawText(narrow(row.name), S(RECT{header[0].left + 8 + 13 + 8, top, header[0].right, top + kRowH}),
                     DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
        mem.DrawText(narrow(row.device), S(RECT{header[1].left + 8, top, header[1].right, top + kRowH}),
                     DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
        // The time may run past its header cell up to the separator, which is the spare that
        // header_cells counts on; it is drawn without an ellipsis.
        mem.DrawText(narrow(row.time), S(RECT{header[2].left + 8, top, kLineX, top + kRowH}),
                     DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    const int lineX = scaled_by(kLineX, f), lineY = scaled_by(395, f);
    // The line's start is scaled, while its thickness and the margins to the window's edge are
    // plain pixels.
    mem.FillSolidRect(RECT{lineX, scaled_by(kHeader[0].top, f), lineX + 2, c.bottom - 20}, gVar.clrLine);
    mem.FillSolidRect(RECT{lineX, lineY, c.right - 10, lineY + 1}, gVar.clrLine);
    mem.DrawText(get_ui_text("tc_yun37"), S(RECT{kHeader[0].left, 30, kHeader[0].left + 200, 50}),
                 DT_SINGLELINE | DT_VCENTER);
    mem.DrawText(get_ui_text("tc_yun39"), S(RECT{kRightX, 60, kRightX + 300, 80}), DT_SINGLELINE | DT_VCENTER);
    mem.DrawText(get_ui_text("tc_yun40"), S(RECT{kRightX, kContact.top, kContact.left - 8, kContact.bottom}),
                 DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
    mem.DrawText(get_ui_text("tc_yun42"), S(RECT{663, 411, 863, 431}), DT_SINGLELINE | DT_VCENTER);
    const char* labels[3] = {"tc_yun43", "tc_yun44", "tc_yun45"};
    const RECT edits[3] = {kOld, kNew, kConfirm};
    for (int i = 0; i < 3; ++i)
        mem.DrawText(get_ui_text(labels[i]), S(RECT{kRightX, edits[i].top, edits[i].left - 8, edits[i].bottom}),
                     DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
    const char* red = nullptr;
    // Covers the failures change_password returns; REG_DONE falls to the default and draws
    // nothing.
    switch (m_nPsdState) {
        case REG_MISMATCH:
            red = "tc_yun26";
            break;
        case REG_TOO_SHORT:
            red = "tc_yun27";
            break;
        case REG_UNKNOWN:
            red = "tc_yun28";
            break;
        case PSD_REFUSED:
            red = "tc_yun29";
            break;
        default:
            break;
    }
    if (red) {
        mem.SetTextColor(kRed);
        // The text fits the gap between the old and new password fields, from 461 to 480 unscaled.
        // Its right edge is then moved to 10 pixels before the window's edge, leaving room for
        // longer translations.
        RECT at = S(RECT{kOld.left, kOld.bottom + 2, kOld.right, kNew.top - 2});
        at.right = c.right - 10;
        mem.DrawText(get_ui_text(red), at, DT_SINGLELINE | DT_VCENTER);
    }
    if (gVar.UIDebug) mem.FrameRect(c, kRed);
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

LRESULT CHomeDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_HOME_ROWS: {
            // Takes back the block QueryProfiles released, so it is freed when this case returns.
            std::unique_ptr<ProfileRows> rows(reinterpret_cast<ProfileRows*>(lParam));
            if (rows) ShowRows(*rows);
            return 0;
        }
        case WM_PAINT:
            Paint();
            return 0;
        case WM_ERASEBKGND:
            // Reports the background as erased, because Paint fills the whole client area itself.
            return 1;
        case WM_LBUTTONDOWN:
            // A press on the page's bare area is passed on as one on the main window's caption, so
            // the window can be dragged by it.
            if (g_pMainDlg) g_pMainDlg->PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, 0);
            return 0;
        case WM_SHOWWINDOW:
            // Shown, the page's first field has the keys and the caret, as a box's has.
            if (wParam) ui::FocusFirstField(m_hWnd);
            break;
        default:
            break;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}

void run_profile_upload(CWnd* owner, const ST_PROFILE* profile, const ST_DEV* record) {
    if (!profile) return;
    const HWND wnd = CWnd::GetSafeHwnd(owner);
    std::string box;
    // Without a device record the upload gets an empty device name. The question callback captures
    // the window handle by value, and box receives the text shown for CheckFailed.
    const UploadResult result = upload_profile(
        *profile, record ? record->szName : std::string(), [wnd] { return confirm_msg(wnd, get_ui_text("tc_yun38")); },
        &box);
    switch (result) {
        case UploadResult::CheckFailed:
            show_msg(box, nullptr, wnd);
            break;
        case UploadResult::NameRefused:
            show_msg(get_ui_text("tc_yun_separator"), nullptr, wnd);
            break;
        case UploadResult::NameBlank:
            show_msg(get_ui_text("tc_yun_name_blank"), nullptr, wnd);
            break;
        case UploadResult::Failed:
            show_msg(get_ui_text("tc_yun28"), nullptr, wnd);
            break;
        case UploadResult::Stored:
            show_msg(get_ui_text("tc_yun34"), nullptr, wnd);
            // Queries the list again so that the stored profile appears in the table.
            if (g_pMainDlg) g_pMainDlg->StartHomeListQuery();
            break;
        // The remaining results end without a message.
        default:
            break;
    }
}

std::unique_ptr<IHomePage> make_home_page(CWnd* host, ST_DEV*) { return make_hosted_page<CHomeDlg, IHomePage>(host); }
