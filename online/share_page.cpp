/*
 * Shows the shared macros page by page, adds a chosen one to the library, and runs the dialog that
 * submits one. The page copies a request and starts a worker thread, which does the exchange and
 * posts heap objects to the window; the message handlers there take them over and update rows,
 * page number and buttons. m_bBusy guards this: the UI thread sets it before the start, the worker
 * clears it at its end, and a request in between is refused. The submit dialog has no worker and
 * waits for its exchange on the UI thread.
 */
#include "online/share_page.h"

#include <cstring>

#include "controls/key_filter.h"
#include "controls/kit_font.h"
#include "controls/msg_dlg.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/log.h"
#include "core/ui_text.h"
#include "online/http_text.h"
#include "platform/base/text.h"
#include "platform/ui/canvas.h"
#include "platform/ui/messages.h"
#include "shell/quill_dlg.h"

namespace {

constexpr COLORREF kHeaderFill = 0x505050;
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr int kRowH = 38;
// The widths add up to 990; with a gap of 5 counted for each of the six columns that makes 1020,
// so a changed width needs kTableW changed with it.
constexpr int kColumns[6] = {185, 345, 125, 145, 95, 95};
constexpr int kGap = 5;
constexpr int kTableW = 1020;
constexpr int kPageW = 1100;

// The column widths: the time column (the fifth) holds a date and time whole, widened where the
// level's font needs it while the description column gives way, so that the table keeps its
// width and place.
int column_width(int i) {
    if (i != 1 && i != 4) return kColumns[i];
    // What one column gains the other loses: if the time needs 125 instead of 95, the description
    // shrinks from 345 to 315, and column_left(5), where the buttons stand, stays at 960.
    const int time = time_column_width(kColumns[4], 8, get_ui_text("tc_yun6"));
    return i == 4 ? time : kColumns[1] - (time - kColumns[4]);
}
int column_left(int i) {
    int x = (kPageW - kTableW) / 2;
    for (int k = 0; k < i; ++k) x += column_width(k) + kGap;
    return x;
}
RECT header_cell(int i) { return RECT{column_left(i), 85, column_left(i) + column_width(i), 120}; }
RECT row_button(int r) {
    // Row 0 starts at 120, where the header ends, and its button spans 125 to 153. Paint computes
    // the same top for the texts, so the two must change together.
    const int top = 120 + r * kRowH;
    return RECT{column_left(5), top + 5, column_left(5) + kColumns[5], top + kRowH - 5};
}
constexpr RECT kPageBox{(kPageW - 60) / 2, 568, (kPageW + 60) / 2, 586};

std::string narrow(const char16_t* w) { return wide_to_ansi(std::u16string_view(w)); }

// A worker's information box, shown by the UI thread over the page.
void worker_box(HWND owner, const std::string& text) {
    // The lambda may hold references because RunOnUiThread waits for its answer. The "%s" keeps a
    // percent sign in text from being read as a format.
    ui::RunOnUiThread([&]() -> LRESULT { return info_box_fmt(owner, "%s", text.c_str()); });
}

}  // namespace

// The thread's body runs on this object, so it must have ended before the members it uses are
// destroyed.
CShareDlg::~CShareDlg() {
    // The exit cancels the exchanges first; the worker then ends at once.
    m_worker.Join();
}

BOOL CShareDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // The bitmap comes first because the buttons created below are given its address.
    m_bkImage = ui::Bitmap(kPageW, 620, ui::ArgbFromColorref(gVar.clrBkg));
    NewSmallPngButton3(&m_btnPrev, this, &m_bkImage, "bracket_left.png", "bracket_left.png", "bracket_left.png", FALSE,
                       nullptr, RECT{kPageBox.left - 18 - 4, kPageBox.top, kPageBox.left - 4, kPageBox.bottom});
    NewSmallPngButton3(&m_btnNext, this, &m_bkImage, "bracket_right.png", "bracket_right.png", "bracket_right.png",
                       FALSE, nullptr, RECT{kPageBox.right + 4, kPageBox.top, kPageBox.right + 22, kPageBox.bottom});
    m_btnPrev.SetTooltip(get_ui_text("tc_share_prev"));
    m_btnNext.SetTooltip(get_ui_text("tc_share_next"));
    for (int i = 0; i < SHARE_ROWS; ++i) {
        create_png_button(&m_btnRow[i], this, &m_bkImage, &m_bkImage, &m_bkImage, FALSE, FALSE,
                          get_ui_text("tc_yun7").c_str(), row_button(i));
        if (m_btnRow[i].m_hWnd) m_btnRow[i].ShowWindow(SW_HIDE);
    }
    // direction stays 0, so this first list does not move the page number from 1.
    ST_SHAREREQ first;
    first.owner = m_hWnd;
    first.range = SHARE_ROWS;
    StartRequest(first);
    return TRUE;
}

void CShareDlg::ResetRowCaptions() {
    for (auto& b : m_btnRow)
        if (b.m_hWnd) b.SetText(get_ui_text("tc_yun7"), 0, 0);
    m_btnPrev.SetTooltip(get_ui_text("tc_share_prev"));
    m_btnNext.SetTooltip(get_ui_text("tc_share_next"));
    if (m_hWnd) Invalidate(FALSE);
}

bool CShareDlg::StartRequest(const ST_SHAREREQ& request) {
    if (m_bBusy.load()) return false;
    // The join comes before m_req is overwritten, as the worker reads it. It is short, since
    // clearing the flag is the worker's last step. Joining a busy worker could block for good: it
    // may itself be waiting for the UI thread in worker_box.
    m_worker.Join();
    m_req = request;
    // A request with no start, range or uuid is only stored: no thread starts, and the result is
    // still true.
    if (m_req.start == 0 && m_req.range == 0 && m_req.uuid[0] == 0) return true;
    // Set before the start, or a quick worker could clear the flag first and leave it set for
    // good.
    m_bBusy = 1;
    m_worker.Start([this] { ShareWorkerThread(); }, "share-worker");
    return true;
}

void CShareDlg::ShareWorkerThread() {
    const ST_SHAREREQ req = m_req;
    // A start or range other than 0 asks for a list. The row buttons leave both at 0, which leads
    // to the download branch.
    if (req.start != 0 || req.range != 0) {
        auto rows = std::make_unique<ShareRows>();
        int count = 0;
        long long total = 0;
        if (query_share_list(req.start, req.range, *rows, &count, &total)) {
            // The count goes into the low 16 bits and the total into the high ones: 11 rows of 23
            // give 0x0017000B.
            const LPARAM packed = (LPARAM)(((DWORD)count & 0xFFFF) | (((DWORD)total & 0xFFFF) << 16));
            // Once posted, the rows belong to the window, so release follows success; after a
            // failed post they are freed here. They go ahead of the result so that OnShareResult
            // finds them in m_rows.
            if (::PostMessage(req.owner, WM_SHARE_ROWS, (WPARAM)req.direction, (LPARAM)rows.get())) {
                rows.release();
                ::PostMessage(req.owner, WM_SHARE_RESULT, 0, packed);
            }
        }
    } else {
        std::string box;
        auto record = download_shared_macro(req.uuid, req.md5, &box);
        if (record) {
            if (::PostMessage(req.owner, WM_SHARE_RESULT, 1, (LPARAM)record.get())) record.release();
        } else if (!box.empty()) {
            worker_box(req.owner, box);
        }
    }
    // Every end clears the flag: a failed list must not leave the page dead.
    m_bBusy = 0;
}

void CShareDlg::OnShareResult(WPARAM wParam, LPARAM lParam) {
    if (wParam == 0) {
        // The number moves only now that the list has come, so a failed exchange leaves the page
        // where it was.
        if (m_req.direction == 1 && m_nPage > 1) --m_nPage;
        if (m_req.direction == 2) ++m_nPage;
        m_nTotal = (int32_t)(((DWORD)lParam >> 16) & 0xFFFF);
        // Rounds up: 23 macros give 33 / 11 = 3 pages, 22 give 32 / 11 = 2, and none give 0.
        m_nPages = (m_nTotal + SHARE_ROWS - 1) / SHARE_ROWS;
        m_nShown = (int32_t)((DWORD)lParam & 0xFFFF);
        for (int i = 0; i < SHARE_ROWS; ++i)
            if (m_btnRow[i].m_hWnd)
                m_btnRow[i].ShowWindow(i < m_nShown && m_rows[(size_t)i].name[0] ? SW_SHOW : SW_HIDE);
        Invalidate(FALSE);
        return;
    }
    // Taken over at once so that each return below frees the record.
    std::unique_ptr<BYTE[]> record(reinterpret_cast<BYTE*>(lParam));
    if (!record) return;
    auto* macro = reinterpret_cast<ST_MACRO*>(record.get());
    // The library must still be read whole at the next start.
    if (!macro_store_has_room(macro_store_cost(macro))) {
        show_msg(get_ui_text("tc_store_full_macros"), nullptr, m_hWnd);
        return;
    }
    // The bytes carry the dwID they were shared with, so a new one is set before the macro joins
    // the library.
    macro->dwID = make_time_id();
    if (!add_macro_data(MACRO_ROOT_ID, macro)) return;
    // The tree's rows stand for the library as it was: they go before the question, and the tree
    // is filled again from the library after it.
    IMacroPage* library = g_pMainDlg ? g_pMainDlg->m_pMacroDlg.get() : nullptr;
    if (library) library->ClearLibraryTree();
    const bool show = confirm_msg(m_hWnd, get_ui_text("tc_yun11"));
    // Read again, because the main window or its page may have gone while the question was open.
    library = g_pMainDlg ? g_pMainDlg->m_pMacroDlg.get() : nullptr;
    if (library) library->RefreshLibraryTree();
    if (show && g_pMainDlg) g_pMainDlg->ShowPage(2);
}

BOOL CShareDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const HWND from = (HWND)lParam;
    if (!from) return CDialog::OnCommand(wParam, lParam);
    ST_SHAREREQ req;
    req.owner = m_hWnd;
    if (from == m_btnPrev.m_hWnd && m_nPage > 1) {
        req.range = SHARE_ROWS;
        req.direction = 1;
        // Rows count from 0 and pages from 1: going back from page 3 starts at (3 - 2) * 11 = 11,
        // the first row of page 2. Going on from page 1 below also starts at 1 * 11 = 11.
        req.start = (m_nPage - 2) * SHARE_ROWS;
        StartRequest(req);
        return TRUE;
    }
    if (from == m_btnNext.m_hWnd && m_nPage < m_nPages) {
        req.range = SHARE_ROWS;
        req.direction = 2;
        req.start = m_nPage * SHARE_ROWS;
        StartRequest(req);
        return TRUE;
    }
    for (int i = 0; i < SHARE_ROWS; ++i) {
        if (from != m_btnRow[i].m_hWnd) continue;
        // The cuts leave room for the terminator in uuid[64] and md5[40]. start and range stay 0,
        // which marks the request as a download.
        const std::string uuid = base::TruncateBytes(narrow(m_rows[(size_t)i].uuid), 63);
        const std::string md5 = base::TruncateBytes(narrow(m_rows[(size_t)i].md5), 39);
        std::memcpy(req.uuid, uuid.c_str(), uuid.size() + 1);
        std::memcpy(req.md5, md5.c_str(), md5.size() + 1);
        StartRequest(req);
        return TRUE;
    }
    return TRUE;
}

BOOL CShareDlg::PreTranslateMessage(MSG* msg) { return dialog_page_key_filter(this, msg); }

void CShareDlg::ScaleLayout() {
    scale_children(m_hWnd);
    if (m_hWnd) Invalidate(FALSE);
}

void CShareDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    // Everything is drawn off screen and copied in one step; as WM_ERASEBKGND is answered with 1,
    // no blank window shows in between.
    ui::MemCanvas mem(c.right, c.bottom);
    mem.FillSolidRect(c, gVar.clrBkg);
    mem.SelectFont(kit_font2());
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(gVar.clrTxtColor);
    // The layout is the unscaled one, drawn times the display scale factor.
    const float f = draw_factor();
    for (int i = 0; i < 6; ++i) {
        RECT h = scaled_rect(header_cell(i));
        mem.FillSolidRect(h, kHeaderFill);
        // h is already scaled, so the inset must be scaled as well; the rows below add their 8
        // before scaling.
        h.left += scaled_by(8, f);
        mem.DrawText(get_ui_text("tc_yun" + std::to_string(2 + i)), h, DT_SINGLELINE | DT_VCENTER);
    }
    // Every row the list gave is drawn: one without a name (another user's share) hides no other.
    for (int r = 0; r < SHARE_ROWS; ++r) {
        const ST_SHAREROW& row = m_rows[(size_t)r];
        if (!row.name[0]) continue;
        const char16_t* cells[5] = {row.name, row.text, row.software, row.username, row.time};
        const int top = 120 + r * kRowH;
        for (int i = 0; i < 5; ++i)
            mem.DrawText(narrow(cells[i]),
                         scaled_rect(RECT{column_left(i) + 8, top, column_left(i) + column_width(i), top + kRowH}),
                         DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    }
    mem.DrawText(base::Format("%d / %d", m_nPage, m_nPages), scaled_rect(kPageBox),
                 DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    mem.DrawText(get_ui_text("tc_yun1"), scaled_rect(RECT{column_left(0), 30, column_left(0) + 200, 50}),
                 DT_SINGLELINE | DT_VCENTER);
    if (gVar.UIDebug) mem.FrameRect(c, kRed);
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

LRESULT CShareDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_SHARE_ROWS: {
            std::unique_ptr<ShareRows> rows(reinterpret_cast<ShareRows*>(lParam));
            // Stored without a repaint: the WM_SHARE_RESULT posted next sets the counts and
            // repaints.
            if (rows) m_rows = *rows;
            return 0;
        }
        case WM_SHARE_RESULT:
            OnShareResult(wParam, lParam);
            return 0;
        case WM_PAINT:
            Paint();
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_LBUTTONDOWN:
            // A press on the page is passed to the main window as a press on its caption, so the
            // window can be dragged by the page.
            if (g_pMainDlg) g_pMainDlg->PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, 0);
            return 0;
        default:
            break;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}

// ---- submit dialog ----

namespace {
constexpr int kInfoW = 600, kInfoH = 260;
constexpr RECT kInfoText{50, 80, 550, 102};
constexpr RECT kInfoSoftware{50, 152, 550, 174};
// Two buttons of 120 and a gap of 10 make 250, centred in 600: OK spans 175 to 295, Cancel 305 to
// 425.
constexpr RECT kInfoOk{(kInfoW - 250) / 2, kInfoH - 46 - 26, (kInfoW - 250) / 2 + 120, kInfoH - 46};
constexpr RECT kInfoCancel{kInfoOk.right + 10, kInfoOk.top, kInfoOk.right + 130, kInfoOk.bottom};
}  // namespace

CShareInfoDlg::CShareInfoDlg(HWND owner) : CDialog(owner) { m_size = SIZE{kInfoW, kInfoH}; }

BOOL CShareInfoDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetWindowText("QuillMsgTopWindow");
    centre_scaled_box(m_hWnd, m_hParent, kInfoW, kInfoH);
    m_bkImage = ui::Bitmap(kInfoW, kInfoH, ui::ArgbFromColorref(gVar.clrBkg));
    NewSmallPngButton3(&m_btnClose, this, &m_bkImage, "exit_nr.png", "exit_ov.png", "exit_ov.png", FALSE, nullptr,
                       RECT{kInfoW - 33, 10, kInfoW - 15, 28});
    NewSmallPngButton3(&m_btnOk, this, &m_bkImage, "button_nr.png", "button_nr.png", "button_nr.png", FALSE,
                       get_ui_text("tc_ok").c_str(), kInfoOk);
    NewSmallPngButton3(&m_btnCancel, this, &m_bkImage, "button_nr.png", "button_nr.png", "button_nr.png", FALSE,
                       get_ui_text("tc_cancel").c_str(), kInfoCancel);
    m_editText.CreateEdit(this, kInfoText, gVar.clrEdit, gVar.clrTxtColor);
    m_editText.LimitText(20);
    m_editSoftware.CreateEdit(this, kInfoSoftware, gVar.clrEdit, gVar.clrTxtColor);
    m_editSoftware.LimitText(13);
    // Comes after all the controls exist, since they were created at their unscaled places.
    scale_children(m_hWnd);
    return TRUE;
}

void CShareInfoDlg::Submit() {
    if (!m_pMacro) return;
    std::string box;
    // Refusals and failed checks return early, so the typed texts stay for another try. Once the
    // macro was sent, either outcome closes the dialog with IDOK.
    switch (submit_shared_macro(*m_pMacro, m_editText.GetWindowText(), m_editSoftware.GetWindowText(), &box)) {
        case SubmitResult::CheckFailed:
            if (!box.empty()) show_msg(box, nullptr, m_hWnd);
            return;  // the dialog stays open
        case SubmitResult::TextRefused:
            show_msg(get_ui_text("tc_yun_separator"), nullptr, m_hWnd);
            return;
        case SubmitResult::NameBlank:
            show_msg(get_ui_text("tc_yun_name_blank"), nullptr, m_hWnd);
            return;
        case SubmitResult::Stored:
            show_msg(get_ui_text("tc_yun34"), nullptr, m_hWnd);
            break;
        case SubmitResult::NotStored:
            show_msg(get_ui_text("tc_yun28"), nullptr, m_hWnd);
            break;
    }
    EndDialog(IDOK);
}

BOOL CShareInfoDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const HWND from = (HWND)lParam;
    if (!from) return CDialog::OnCommand(wParam, lParam);
    if (from == m_btnOk.m_hWnd)
        Submit();
    else if (from == m_btnClose.m_hWnd || from == m_btnCancel.m_hWnd)
        EndDialog(IDCANCEL);
    return TRUE;
}

BOOL CShareInfoDlg::PreTranslateMessage(MSG* msg) { return dialog_page_key_filter(this, msg); }

void CShareInfoDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    ui::MemCanvas mem(c.right, c.bottom);
    mem.FillSolidRect(c, gVar.clrBkg);
    mem.FrameRect(c, kHeaderFill);
    mem.SelectFont(kit_font2());
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(gVar.clrTxtColor);
    mem.DrawText(get_ui_text("tc_yun8"), scaled_rect(RECT{10, 10, 160, 32}), DT_SINGLELINE | DT_VCENTER);
    mem.DrawText(get_ui_text("tc_yun9"),
                 scaled_rect(RECT{kInfoText.left, kInfoText.top - 24, kInfoText.right, kInfoText.top - 2}),
                 DT_SINGLELINE | DT_VCENTER);
    mem.DrawText(
        get_ui_text("tc_yun10"),
        scaled_rect(RECT{kInfoSoftware.left, kInfoSoftware.top - 24, kInfoSoftware.right, kInfoSoftware.top - 2}),
        DT_SINGLELINE | DT_VCENTER);
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

LRESULT CShareInfoDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            Paint();
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_HELP:
            return TRUE;
        case WM_LBUTTONDOWN:
            PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, lParam);
            return 0;
        case WM_CLOSE:
            EndDialog(IDCANCEL);
            return 0;
        default:
            break;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}

void run_share_info_dialog(CWnd* owner, const ST_MACRO* macro) {
    CShareInfoDlg dlg(CWnd::GetSafeHwnd(owner));
    // Set before DoModal, as Submit does nothing without a macro. The dialog reads it through this
    // pointer, so the macro must stay alive until DoModal returns.
    dlg.m_pMacro = macro;
    dlg.DoModal();
}

// The device record is not used; the page is built from its host alone.
std::unique_ptr<ISharePage> make_share_page(CWnd* host, ST_DEV*) {
    return make_hosted_page<CShareDlg, ISharePage>(host);
}
