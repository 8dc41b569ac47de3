#include "controls/png_btn.h"

#include <map>

#include "controls/kit_font.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/message_ids.h"
#include "platform/ui/canvas.h"
#include "platform/ui/input.h"
#include "platform/ui/tooltip.h"

namespace {

// One tooltip control serves every button of a top-level window: made when the pointer first
// reaches a button with a text, it goes with the last button that used it.
struct SharedTip {
    explicit SharedTip(HWND root) : root(root) { tip.Create(root); }
    ~SharedTip() { tip.DestroyWindow(); }
    HWND root;
    CToolTipCtrl tip;
    HWND current = nullptr;  // the button whose mouse messages came last
};

std::shared_ptr<SharedTip> TipOf(HWND root) {
    static std::map<HWND, std::weak_ptr<SharedTip>> tips;
    for (auto it = tips.begin(); it != tips.end();) it = it->second.expired() ? tips.erase(it) : std::next(it);
    if (auto it = tips.find(root); it != tips.end())
        if (auto t = it->second.lock(); t && IsWindow(t->tip.m_hWnd)) return t;
    auto t = std::make_shared<SharedTip>(root);
    tips[root] = t;
    return t;
}

bool TipMessage(UINT msg) {
    switch (msg) {
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
        case WM_NCLBUTTONDOWN:
            return true;
        default:
            return false;
    }
}

// The window layer's tooltip control as a button's tip: the button's tool (id 1, the whole
// client rectangle) in its top-level window's shared tip, added at the first mouse message that
// comes with a text.
class ToolTipBtnTip final : public IBtnTip {
public:
    explicit ToolTipBtnTip(HWND button) : button_(button) {}
    ~ToolTipBtnTip() override { Detach(); }
    void SetText(const std::string& text) override {
        text_ = text;
        if (Attached()) shared_->tip.UpdateTipText(text, button_, 1);
    }
    void Relay(const MSG& msg) override {
        if (text_.empty()) return;
        if (!Attached()) {
            if (!TipMessage(msg.message)) return;
            Attach();
        } else if (TipMessage(msg.message) && shared_->root != GetAncestorRoot(button_)) {
            Attach();  // the button moved to another top-level window
        }
        if (msg.message == WM_MOUSEMOVE && shared_->current != button_) {
            // Another button's tip, shown or waiting, ends as its own tip would have.
            shared_->tip.Pop();
            shared_->current = button_;
        }
        shared_->tip.RelayEvent(&msg);
    }

private:
    bool Attached() const { return shared_ && IsWindow(shared_->tip.m_hWnd); }
    void Attach() {
        Detach();
        shared_ = TipOf(GetAncestorRoot(button_));
        // The tip reads in the kit's font of the scale level and grows with it.
        shared_->tip.SetLook(kit_font2(), draw_factor());
        shared_->tip.AddTool(button_, text_, nullptr, 1);
    }
    void Detach() {
        if (!shared_) return;
        if (IsWindow(shared_->tip.m_hWnd)) shared_->tip.DelTool(button_, 1);
        if (shared_->current == button_) shared_->current = nullptr;
        shared_.reset();
    }

    HWND button_;
    std::string text_;
    std::shared_ptr<SharedTip> shared_;
};

BtnTipFactory& Factory() {
    static BtnTipFactory f;
    return f;
}

// The whole image stretched over dst; an image narrower than dst gives up its last column and row,
// so that stretching does not pull in a transparent edge.
void DrawWhole(ui::Canvas& c, const ui::Bitmap& img, const RECT& dst) {
    RECT src{0, 0, img.Width(), img.Height()};
    if (img.Width() < dst.right - dst.left) {
        src.right -= 1;
        src.bottom -= 1;
    }
    c.DrawBitmap(img, dst, src, ui::Interp::Smooth);
}

}  // namespace

void SetBtnTipFactory(BtnTipFactory factory) { Factory() = std::move(factory); }

CPngBtn::CPngBtn() { m_font = std::make_unique<ui::Font>(gVar.nScaleLevel != 0 ? 24 : 14, FW_NORMAL, "MS Shell Dlg"); }

CPngBtn::~CPngBtn() {
    // The tip's window goes before the button's.
    m_tooltip.reset();
    if (m_hWnd) DestroyWindow();
}

void CPngBtn::EnsureTip() {
    if (m_tooltip || !m_hWnd) return;
    m_tooltip = Factory() ? Factory()(m_hWnd) : std::make_unique<ToolTipBtnTip>(m_hWnd);
}

void CPngBtn::SetImages(const ui::Bitmap* normal, const ui::Bitmap* over, const ui::Bitmap* down, int left, int top,
                        int width, int height) {
    m_pImgNormal.reset();
    m_pImgOver.reset();
    m_pImgDown.reset();
    m_pImgDisabled.reset();
    auto cut = [&](const ui::Bitmap* src) -> std::unique_ptr<ui::Bitmap> {
        auto b = crop_bitmap(src, left, top, left + width, top + height);
        if (b && b->Width() <= 0) b.reset();
        return b;
    };
    m_pImgNormal = cut(normal);
    m_pImgOver = cut(over);
    m_pImgDown = cut(down);
    if (m_hWnd) SetWindowStyle(m_hWnd, GetWindowStyle(m_hWnd) & ~(WS_BORDER | WS_TABSTOP));
}

bool CPngBtn::SetIcon(const ui::Bitmap* image, int x, int y) {
    if (!image) return false;
    m_pIcon.reset();
    m_pIcon = std::make_unique<ui::Bitmap>(*image);
    m_nIconX = x;
    if (y != -1) m_nIconY = y;
    return (bool)m_pIcon;
}

void CPngBtn::SetText(const std::string& text, int margin, int spare) {
    // A tip that shows the caption (as the buttons made with a caption and tips on get) shows the
    // new one: a caption set anew in another language leaves no tip in the old one.
    if (!text.empty() && !m_strTip.empty() && m_strTip == m_strText && text != m_strText) SetTooltip(text);
    m_strText = text;
    m_nTextOffset = margin;
    m_nTextParam = spare;
    if (m_hWnd) Invalidate(FALSE);
}

void CPngBtn::SetCheck(BOOL checked) {
    const int32_t v = checked ? 1 : 0;
    if (v == m_bChecked) return;
    m_bChecked = v;
    if (m_hWnd) Invalidate(FALSE);
}

void CPngBtn::SetTooltip(const std::string& text) {
    if (text.empty()) return;
    m_strTip = text;
    EnsureTip();
    if (m_tooltip) m_tooltip->SetText(text);
}

void CPngBtn::PreSubclassWindow() { SetWindowStyle(m_hWnd, GetWindowStyle(m_hWnd) & ~WS_TABSTOP); }

BOOL CPngBtn::PreTranslateMessage(MSG* msg) {
    EnsureTip();
    if (m_tooltip) m_tooltip->Relay(*msg);
    return CButton::PreTranslateMessage(msg);
}

void CPngBtn::DrawItem(DRAWITEMSTRUCT* dis) {
    HDC screen = dis->hDC;
    const RECT c{0, 0, dis->rcItem.right - dis->rcItem.left, dis->rcItem.bottom - dis->rcItem.top};
    if (c.right <= 0 || c.bottom <= 0) return;
    const bool pressed = dis->itemState & ODS_SELECTED;
    const bool disabled = dis->itemState & ODS_DISABLED;

    // A fresh memory bitmap reads black, as the screen-compatible bitmap it stands for.
    ui::MemCanvas mem(c.right, c.bottom);
    mem.FillSolidRect(c, RGB(0, 0, 0));
    if (m_pBkImage) DrawWhole(mem, *m_pBkImage, c);
    if (m_clrBk != 0) mem.FillSolidRect(c, m_clrBk);

    COLORREF text = m_clrTextNormal;
    const ui::Bitmap* image = nullptr;
    RECT dst = c;
    bool normalCase = false;
    if (!m_bCheckMode) {
        if (m_bChecked || pressed) {
            text = m_clrTextDown;
            image = m_pImgDown.get();
        } else if (m_bOver) {
            text = m_clrTextOver;
            image = m_pImgOver.get();
            if (m_bOverShift) OffsetRect(&dst, 1, 1);
        } else {
            normalCase = true;
        }
    } else {
        if (m_bChecked && disabled) {
            text = m_clrTextNormal;
            image = m_pImgDisabled.get();
        } else if (m_bChecked) {
            text = m_clrTextDown;
            if (m_clrCheckedFill != 0)
                mem.FillSolidRect(c, m_clrCheckedFill);
            else
                image = m_pImgDown.get();
        } else if (m_bOver) {
            text = m_clrTextOver;
            image = m_pImgOver.get();
        } else {
            normalCase = true;
        }
    }
    if (normalCase) {
        text = m_clrTextNormal;
        // A button made without a disabled picture keeps its normal one while disabled, rather than
        // showing the memory bitmap's black.
        if (disabled && m_pImgDisabled)
            image = m_pImgDisabled.get();
        else if (m_bUseNormal2 && m_pImgNormal2)
            image = m_pImgNormal2.get();
        else
            image = m_pImgNormal.get();
    }
    if (image && !m_pBkImage && m_clrBk == 0) {
        // No background was given: the image's transparent (rounded) corners show the skin's page
        // colour, not the memory bitmap's black.
        mem.FillSolidRect(c, gVar.clrBkg);
    }
    if (image) DrawWhole(mem, *image, dst);

    if (m_pIcon && m_bShowIcon && (!m_bIconWhenChecked || m_bChecked)) {
        int x = m_nIconX, y = m_nIconY;
        if (y < 0) y = (c.bottom - m_pIcon->Height()) / 2;
        if (m_bPressShift && pressed) {
            x -= 1;
            y += 1;
        }
        mem.DrawBitmap(*m_pIcon, x, y);
    }

    if (!m_strText.empty()) {
        mem.SetBkMode(TRANSPARENT);
        mem.SelectFont(m_pFont ? m_pFont : m_font.get());
        mem.SetTextColor(m_bInactive ? kInactiveText : text);
        RECT r = m_bTextRect ? m_rcText : c;
        r.left += m_nTextOffset;
        if (m_bPressShift && pressed) OffsetRect(&r, -1, 1);
        UINT format = m_nDrawFlags;
        if (format == 0) format = kDefaultTextFormat | (m_nTextOffset <= 0 ? DT_CENTER : 0);
        mem.DrawText(m_strText, &r, format);
    }

    const int saved = screen->SaveDC();
    if (m_bUseClipRgn) screen->SelectClipRgn(m_rgnClip);
    screen->BitBlt(dis->rcItem.left, dis->rcItem.top, c.right, c.bottom, mem, 0, 0);
    if (m_bDebugFrame) screen->FrameRect(dis->rcItem, kDebugFrame);
    screen->RestoreDC(saved);
}

LRESULT CPngBtn::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_ERASEBKGND:
            return TRUE;
        case WM_MOUSEMOVE:
            if (!m_bOver) {
                m_bOver = 1;
                TRACKMOUSEEVENT tme;
                tme.dwFlags = TME_LEAVE;
                tme.hwndTrack = m_hWnd;
                TrackMouseEvent(&tme);
                Invalidate(FALSE);
            }
            break;
        case WM_MOUSELEAVE:
            m_bOver = 0;
            Invalidate(FALSE);
            break;
        case WM_LBUTTONDOWN:
            if (m_bInactive) return 0;
            if (m_bCheckMode && m_bToggleOnClick) {
                m_bChecked = m_bChecked ? 0 : 1;
                Invalidate(FALSE);
            }
            break;
        case WM_LBUTTONUP:
            if (m_bInactive) return 0;
            break;
        case WM_KEYDOWN:
        case WM_KEYUP:
            // Space would click it as the mouse would: an inactive button takes neither.
            if (m_bInactive && wParam == VK_SPACE) return 0;
            break;
        case BM_CLICK:
            if (m_bInactive) return 0;
            break;
        case WM_LBUTTONDBLCLK:
            if (m_bInactive) return 0;
            if (m_bNotifyDblClk) ::PostMessage(GetParent(), WM_PNGBTN_DBLCLK, (WPARAM)m_hWnd, (LPARAM)m_nValue);
            break;
        case WM_DESTROY:
            m_tooltip.reset();
            break;
    }
    return CButton::WindowProc(msg, wParam, lParam);
}
