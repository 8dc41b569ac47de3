#include "pages/keys/kb_color_dlg.h"

#include <algorithm>
#include <cstring>

#include "platform/ui/canvas.h"
#include "platform/ui/input.h"

namespace {

// Ctrl, Alt and Shift count as their left-hand keys.
UINT LeftHandKey(UINT vk) {
    switch (vk) {
        case VK_CONTROL:
            return VK_LCONTROL;
        case VK_MENU:
            return VK_LMENU;
        case VK_SHIFT:
            return VK_LSHIFT;
        default:
            return vk;
    }
}

}  // namespace

CKBColorDlg::CKBColorDlg() { std::memset(m_KeyNotToSet, 0xFF, sizeof(m_KeyNotToSet)); }

bool CKBColorDlg::CreatePicture(CWnd* page) {
    if (!page || !page->m_hWnd) return false;
    if (!CreateEx(0, "", WS_CHILD, RECT{}, page->m_hWnd, 0)) return false;
    SendMessage(WM_INITDIALOG, 0, 0);
    return true;
}

void CKBColorDlg::Setup(const ST_KBPICTURE_SETUP& setup) {
    m_setup = setup;
    m_setup.nKeyNum = std::clamp(m_setup.nKeyNum, 0, KB_MAX_KEYS);
    if (setup.bKeyNotToSet) std::memcpy(m_KeyNotToSet, setup.KeyNotToSet, sizeof(m_KeyNotToSet));
    m_down.reset();
}

void CKBColorDlg::SetKeyPolygon(int index, const POINT* points, int count) {
    if (index < 0 || index >= KB_MAX_KEYS || count < 3 || !points) return;
    Outline& o = m_outline[index];
    o.count = count;
    std::copy(points, points + std::min(count, 8), o.pts);
}

int CKBColorDlg::KeyPolygonCount(int index) const {
    return index >= 0 && index < KB_MAX_KEYS ? m_outline[index].count : 0;
}

int CKBColorDlg::SetBackground(const ui::Bitmap* pageBkg, const RECT& rc) {
    m_pBkg.reset();
    if (!pageBkg || pageBkg->IsEmpty() || rc.right <= rc.left || rc.bottom <= rc.top) return 0;
    if (rc.left < 0 || rc.top < 0 || rc.right > pageBkg->Width() || rc.bottom > pageBkg->Height()) return 0;
    m_pBkg = std::make_unique<ui::Bitmap>(pageBkg->Cut(rc));
    if (m_pBkg->IsEmpty()) m_pBkg.reset();
    return m_pBkg ? 1 : 0;
}

void CKBColorDlg::SetImage(const ui::Bitmap* keyImg) { m_pKeyImg = keyImg; }

int CKBColorDlg::CropImage(const ui::Bitmap* keyImg, const ui::Bitmap* pageBkg, const RECT& rc) {
    if (!keyImg || keyImg->IsEmpty() || !pageBkg || pageBkg->IsEmpty()) return 0;
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    if (keyImg->Width() > w || keyImg->Height() > h) return 0;
    ui::MemCanvas mem(w, h);
    mem.DrawBitmap(*pageBkg, RECT{0, 0, w, h}, rc, ui::Interp::Nearest);
    mem.DrawBitmap(*keyImg, 0, 0);
    m_pOwnImg = std::make_unique<ui::Bitmap>(mem.ToBitmap());
    m_pKeyImg = nullptr;
    m_pBkg.reset();
    return 1;
}

void CKBColorDlg::OnKeyPress(UINT vk, UINT flag) {
    vk = LeftHandKey(vk);
    const bool down = (flag & KB_KEY_RELEASE) == 0;
    bool changed = false;
    const int n = std::min(m_setup.nKeyNum, m_setup.nEftKeyNum);
    for (int i = 0; i < n; ++i) {
        if (m_setup.keys[i].nCode != vk || m_down[(size_t)i] == down) continue;
        m_down[(size_t)i] = down;
        changed = true;
    }
    if (changed && m_hWnd) Invalidate(FALSE);
}

ui::Bitmap CKBColorDlg::Render() const {
    RECT c{};
    if (m_hWnd) GetClientRect(&c);
    ui::MemCanvas mem(std::max<LONG>(c.right, 1), std::max<LONG>(c.bottom, 1));
    if (m_pOwnImg) {
        mem.DrawBitmap(*m_pOwnImg, 0, 0);
    } else {
        if (m_pBkg) mem.DrawBitmap(*m_pBkg, 0, 0);
        if (m_pKeyImg && !m_pKeyImg->IsEmpty()) mem.DrawBitmap(*m_pKeyImg, 0, 0);
    }
    // The keys held down, outlined in the selected key's colour.
    for (int i = 0; i < m_setup.nKeyNum; ++i) {
        if (!m_down[(size_t)i]) continue;
        const Outline& o = m_outline[i];
        if (o.count >= 3)
            mem.DrawPolygon(o.pts, std::min(o.count, 8), ui::ArgbFromColorref(m_setup.clrSel), 2.0);
        else
            mem.FrameRect(m_setup.keys[i].rc, m_setup.clrSel, 2);
    }
    return mem.ToBitmap();
}

void CKBColorDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    ui::Bitmap picture = Render();
    dc->DrawBitmap(picture, 0, 0);
    EndPaint(m_hWnd, &ps);
}

LRESULT CKBColorDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            Paint();
            return 0;
        case WM_ERASEBKGND:
            return 1;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}

std::unique_ptr<IKbPicture> make_kb_picture(CWnd* page, ST_DEV*) {
    auto picture = std::make_unique<CKBColorDlg>();
    if (!picture->CreatePicture(page)) return nullptr;
    return picture;
}
