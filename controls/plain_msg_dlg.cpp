// The program's plain message box and its registration as the plain kind of the message service
// (see plain_msg_dlg.h).
#include "controls/plain_msg_dlg.h"

#include <algorithm>

#include "controls/kit_font.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/ui_text.h"
#include "platform/base/msgbox.h"
#include "platform/ui/canvas.h"
#include "platform/ui/messages.h"
#include "platform/ui/ui.h"

namespace {

// The level-0 box: at least kMinW wide, the text kMargin in from the sides, as wide as its longest
// line up to kMaxW; a caption row of kCaptionH with the close mark; the buttons (the skin's
// 120 x 26) kGap apart under the text.
constexpr int kMinW = 380, kMaxW = 640, kMargin = 24, kCaptionH = 36, kTextGap = 20, kBottom = 16;
constexpr int kBtnW = 120, kBtnH = 26, kGap = 10, kCloseSize = 16, kCloseInset = 10;

std::string TextOr(const char* key, const char* fallback) {
    std::string t = get_ui_text(key);
    return t.empty() ? std::string(fallback) : t;
}

ui::ARGB Argb(COLORREF c) {
    return 0xFF000000u | (ui::ARGB)GetRValue(c) << 16 | (ui::ARGB)GetGValue(c) << 8 | GetBValue(c);
}

constexpr UINT kTextFlags = DT_WORDBREAK | DT_CENTER | DT_NOPREFIX;

// Plain boxes being made on this thread: what their own making reports (a button's skin that is
// missing) goes to the window layer's own box, not to another plain box that would miss it too.
thread_local int t_building = 0;

}  // namespace

CPlainMsgDlg::CPlainMsgDlg(HWND owner, const std::string& text, const std::string& caption, UINT type)
    : CDialog(owner), m_strText(text), m_strCaption(caption.empty() ? gVar.Title : caption) {
    m_strTitle = m_strCaption;
    switch (type & 0xF) {
        case MB_OKCANCEL:
            m_buttons = {{TextOr("tc_ok", "OK"), IDOK}, {TextOr("tc_cancel", "Cancel"), IDCANCEL}};
            break;
        case MB_YESNO:
            m_buttons = {{TextOr("tc_yes", "Yes"), IDYES}, {TextOr("tc_no", "No"), IDNO}};
            break;
        default:
            m_buttons = {{TextOr("tc_ok", "OK"), IDOK}};
            break;
    }
}

CPlainMsgDlg::~CPlainMsgDlg() {
    if (m_hWnd) DestroyWindow();
}

BOOL CPlainMsgDlg::OnInitDialog() {
    struct Building {
        Building() { ++t_building; }
        ~Building() { --t_building; }
    } building;
    SetWindowText(m_strCaption);
    const float f = draw_factor();
    auto px = [f](int v) { return scaled_by(v, f); };
    // The text's extent in the level's font, wrapped at the widest text the box takes.
    RECT extent{0, 0, px(kMaxW - 2 * kMargin), 0};
    {
        ui::MemCanvas measure(1, 1);
        measure.SelectFont(kit_font2());
        measure.DrawText(m_strText.empty() ? std::string(" ") : m_strText, &extent, kTextFlags | DT_CALCRECT);
    }
    const int textW = std::min<int>(extent.right, px(kMaxW - 2 * kMargin));
    const int w = std::max(px(kMinW), textW + 2 * px(kMargin));
    m_nLineY = px(kCaptionH);
    m_rcCaption = RECT{px(kMargin - 8), 0, w - px(kCloseInset + kCloseSize + 8), m_nLineY};
    const int textTop = m_nLineY + px(kTextGap);
    m_rcText = RECT{(w - textW) / 2, textTop, (w - textW) / 2 + textW, textTop + (int)extent.bottom};
    const int btnTop = m_rcText.bottom + px(kTextGap);
    const int h = btnTop + px(kBtnH) + px(kBottom);

    RECT base{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    HWND owner = m_hParent ? m_hParent : ui::GetMainWindow();
    if (owner && IsWindow(owner)) ::GetWindowRect(owner, &base);
    MoveWindow(base.left + ((base.right - base.left) - w) / 2, base.top + ((base.bottom - base.top) - h) / 2, w, h,
               FALSE);

    // The buttons are laid out at level 0 and moved to their places times the factor, as in the
    // other boxes; their background is the box's ground.
    const int w0 = (int)(w / f), btnTop0 = (int)(btnTop / f);
    m_pGround =
        std::make_unique<ui::Bitmap>(std::max(w0, 1), std::max(btnTop0 + kBtnH + kBottom, 1), Argb(gVar.clrBkg));
    NewSmallPngButton3(&m_btnClose, this, m_pGround.get(), "exit_nr.png", "exit_ov.png", "exit_nr.png", FALSE, nullptr,
                       RECT{w0 - kCloseInset - kCloseSize, kCloseInset, w0 - kCloseInset, kCloseInset + kCloseSize});
    const int n = (int)m_buttons.size();
    const int left = (w0 - (n * kBtnW + (n - 1) * kGap)) / 2;
    for (int i = 0; i < n; ++i) {
        auto btn = std::make_unique<CPngBtn>();
        const int x = left + i * (kBtnW + kGap);
        if (NewSmallPngButton3(btn.get(), this, m_pGround.get(), "button_nr.png", "button_nr.png", "button_nr.png",
                               FALSE, m_buttons[(size_t)i].first.c_str(), RECT{x, btnTop0, x + kBtnW, btnTop0 + kBtnH}))
            m_btns.push_back(std::move(btn));
        else
            m_btns.push_back(nullptr);
    }
    if (f != 1.0f) {
        if (m_btnClose.m_hWnd) scale_child_rect(m_btnClose.m_hWnd, m_hWnd);
        for (auto& b : m_btns)
            if (b && b->m_hWnd) scale_child_rect(b->m_hWnd, m_hWnd);
    }
    return TRUE;
}

BOOL CPlainMsgDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const HWND from = (HWND)lParam;
    if (from) {
        if (from == m_btnClose.m_hWnd) {
            EndDialog(m_buttons.back().second);
            return TRUE;
        }
        for (size_t i = 0; i < m_btns.size(); ++i)
            if (m_btns[i] && from == m_btns[i]->m_hWnd) {
                EndDialog(m_buttons[i].second);
                return TRUE;
            }
        return FALSE;
    }
    switch (LOWORD(wParam)) {
        case IDOK:
            EndDialog(m_buttons.front().second);
            return TRUE;
        case IDCANCEL:
            EndDialog(m_buttons.back().second);
            return TRUE;
    }
    return FALSE;
}

void CPlainMsgDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    ui::MemCanvas mem(std::max(1, (int)c.right), std::max(1, (int)c.bottom));
    mem.FillSolidRect(c, gVar.clrBkg);
    mem.FillSolidRect(RECT{1, m_nLineY, c.right - 1, m_nLineY + 1}, gVar.clrLine);
    mem.FrameRect(c, gVar.clrMenuFrame);
    mem.SelectFont(kit_font2());
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(gVar.clrBtnTxtNr);
    mem.DrawText(m_strCaption, m_rcCaption, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS | DT_NOPREFIX);
    mem.SetTextColor(gVar.clrTxtColor);
    mem.DrawText(m_strText, m_rcText, kTextFlags);
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

LRESULT CPlainMsgDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            Paint();
            return 0;
        case WM_ERASEBKGND:
        case WM_HELP:
            return TRUE;
        case WM_LBUTTONDOWN:
            PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, lParam);
            return 0;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}

void register_plain_message_box() {
    base::SetMessageSink([](const base::MessageRequest& r) -> int {
        const UINT kind = r.type & 0xF;
        auto show = [&r]() -> LRESULT {
            if (t_building) return (LRESULT)MessageBox(r.owner, r.text, r.title, r.type);
            CPlainMsgDlg box(r.owner, r.text, r.title, r.type);
            const INT_PTR answer = box.DoModal();
            // A box that was not answered by one of its buttons (it could not open, or its loop
            // was ended from outside, as at the program's end, with IDCANCEL) answers as its last
            // button: a Yes/No box says No, never a value a caller testing for IDNO takes as Yes.
            for (const auto& b : box.m_buttons)
                if (answer == b.second) return (LRESULT)answer;
            return (LRESULT)box.m_buttons.back().second;
        };
        return (int)ui::RunOnUiThread(show, kind == MB_YESNO ? IDNO : IDCANCEL);
    });
}

void unregister_plain_message_box() { ui::InstallPlainMessageBox(); }
