#include "pages/keys/kb_color_dlg.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/keytable.h"
#include "core/message_ids.h"
#include "platform/base/msgbox.h"
#include "platform/ui/input.h"

namespace {

constexpr ui::ARGB kBoundsFill = 0xFF141414;
constexpr COLORREF kBandFrame = 0xC8C8C8;
constexpr DWORD VK_SPACE_KEY = 32;
constexpr DWORD VK_ESC_KEY = 27;
constexpr DWORD VK_Q_KEY = 81;

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool InRect(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// The relative luminance of an 0xAARRGGBB colour (sRGB), 0 to 1.
double Luminance(ui::ARGB p) {
    auto ch = [](unsigned v) {
        const double c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * ch(ui::ArgbR(p)) + 0.7152 * ch(ui::ArgbG(p)) + 0.0722 * ch(ui::ArgbB(p));
}

double ContrastOf(ui::ARGB a, ui::ARGB b) {
    const double x = Luminance(a), y = Luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The integer brightness (0-255) of an 0xAARRGGBB colour, as the eye weighs the channels.
int Brightness(ui::ARGB p) {
    return (13933 * (int)ui::ArgbR(p) + 46871 * (int)ui::ArgbG(p) + 4732 * (int)ui::ArgbB(p)) >> 16;
}

// Whether (x, y) lies inside the outline (even-odd) at least d from each of its edges.
bool InsideOutline(const POINT* pt, int n, double x, double y, double d) {
    bool in = false;
    for (int i = 0, j = n - 1; i < n; j = i++) {
        const double xi = pt[i].x, yi = pt[i].y, xj = pt[j].x, yj = pt[j].y;
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
        const double ex = xj - xi, ey = yj - yi, len = ex * ex + ey * ey;
        const double t = len > 0 ? std::clamp(((x - xi) * ex + (y - yi) * ey) / len, 0.0, 1.0) : 0.0;
        const double dx = xi + t * ex - x, dy = yi + t * ey - y;
        if (dx * dx + dy * dy < d * d) return false;
    }
    return in;
}

}  // namespace

// The key's label as ink over its face: the face is the commonest brightness inside the key (its
// edge left out: an eighth of its shorter side, so a wide key keeps its middle), and a pixel is
// ink by how far its brightness stands from the face's, up to the strongest one's. The outline
// key counts only what lies inside its outline. Empty when nothing inside the key stands out (a
// key without a label).
CKBColorDlg::LabelInk CKBColorDlg::MakeLabelInk(const ui::Bitmap& layer, int index) const {
    ++m_nInksMade;
    LabelInk ink;
    ink.key = m_setup.keys[index].rc;
    const bool outline = index == m_nPolyKey && m_nPolyPoints >= 3;
    const int points = std::min(m_nPolyPoints, 8);
    RECT key = ink.key;
    if (outline) {
        key = RECT{m_ptPoly[0].x, m_ptPoly[0].y, m_ptPoly[0].x, m_ptPoly[0].y};
        for (int i = 1; i < points; ++i)
            key = RECT{std::min(key.left, m_ptPoly[i].x), std::min(key.top, m_ptPoly[i].y),
                       std::max(key.right, m_ptPoly[i].x), std::max(key.bottom, m_ptPoly[i].y)};
    }
    const int m = std::max<int>(3, std::min(key.right - key.left, key.bottom - key.top) / 8);
    const RECT in{std::max<LONG>(key.left + m, 0), std::max<LONG>(key.top + m, 0),
                  std::min<LONG>(key.right - m, layer.Width()), std::min<LONG>(key.bottom - m, layer.Height())};
    const int w = in.right - in.left, h = in.bottom - in.top;
    if (w < 2 || h < 2) return ink;
    // Each pixel's brightness once (-1 outside the outline), counted by brightness with the
    // colours' sums: the face is the average colour of the commonest brightness.
    std::vector<int16_t> bright((size_t)w * h);
    std::array<int, 256> count{};
    std::array<std::array<uint32_t, 3>, 256> sum{};
    for (int y = 0; y < h; ++y) {
        const ui::ARGB* row = layer.Row(in.top + y) + in.left;
        for (int x = 0; x < w; ++x) {
            int16_t& b = bright[(size_t)y * w + x];
            if (outline && !InsideOutline(m_ptPoly, points, in.left + x + 0.5, in.top + y + 0.5, m)) {
                b = -1;
                continue;
            }
            b = (int16_t)Brightness(row[x]);
            ++count[b];
            sum[b][0] += ui::ArgbR(row[x]);
            sum[b][1] += ui::ArgbG(row[x]);
            sum[b][2] += ui::ArgbB(row[x]);
        }
    }
    const int f = (int)(std::max_element(count.begin(), count.end()) - count.begin());
    if (!count[f]) return ink;
    const int n = count[f];
    ink.face = ui::MakeArgb(255, (BYTE)((sum[f][0] + n / 2) / n), (BYTE)((sum[f][1] + n / 2) / n),
                            (BYTE)((sum[f][2] + n / 2) / n));
    int strongest = 0;
    for (int16_t b : bright)
        if (b >= 0) strongest = std::max(strongest, std::abs(b - f));
    if (strongest < 48) return ink;
    // Faint differences (the face's own shading) stay face; the ink's pictures hold only the part
    // of the key the label covers.
    auto alpha = [&](int16_t b) {
        if (b < 0) return 0;
        const double d = std::abs(b - f) / (double)strongest;
        return d < 0.15 ? 0 : std::min(255, (int)((d - 0.15) / 0.85 * 255 + 0.5));
    };
    RECT box{w, h, 0, 0};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (alpha(bright[(size_t)y * w + x]))
                box = RECT{std::min<LONG>(box.left, x), std::min<LONG>(box.top, y), std::max<LONG>(box.right, x + 1),
                           std::max<LONG>(box.bottom, y + 1)};
    if (box.right <= box.left) return ink;
    ink.at = RECT{in.left + box.left, in.top + box.top, in.left + box.right, in.top + box.bottom};
    ink.light = ui::Bitmap(box.right - box.left, box.bottom - box.top);
    ink.dark = ui::Bitmap(box.right - box.left, box.bottom - box.top);
    for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x)
            if (const int a = alpha(bright[(size_t)y * w + x])) {
                ink.light.SetPixel(x - box.left, y - box.top, ui::MakeArgb((BYTE)a, 255, 255, 255));
                ink.dark.SetPixel(x - box.left, y - box.top, ui::MakeArgb((BYTE)a, 0, 0, 0));
            }
    return ink;
}

namespace {

// A ring of the given width just inside r.
void Ring(ui::Canvas& mem, const RECT& r, ui::ARGB c, int width) {
    if (r.right - r.left <= 0 || r.bottom - r.top <= 0) return;
    const int w = std::min<int>(width, std::min(r.right - r.left, r.bottom - r.top));
    const RECT sides[4] = {{r.left, r.top, r.right, r.top + w},
                           {r.left, r.bottom - w, r.right, r.bottom},
                           {r.left, r.top + w, r.left + w, r.bottom - w},
                           {r.right - w, r.top + w, r.right, r.bottom - w}};
    // A ring too small for its width has sides over each other, each blended on its own.
    if (r.bottom - r.top >= 2 * w && r.right - r.left >= 2 * w) {
        mem.FillRectsArgb(sides, 4, c);
        return;
    }
    for (const RECT& side : sides) mem.FillRectArgb(side, c);
}

}  // namespace

CKBColorDlg::CKBColorDlg() {
    std::memset(m_KeyNotToSet, 0xFF, sizeof(m_KeyNotToSet));
    std::fill(std::begin(m_band), std::end(m_band), (int16_t)-1);
    for (ST_KBCOLOR_KEY& k : m_setup.keys) k.nBright = 200;
    m_setup.clrOver = m_setup.clrSel = 255;
}

IEffectPreview* CKBColorDlg::Engine() {
    // Made on first use, so a picture made before the program filled its factories gets one too.
    if (!m_preview && gPageFactories.EffectPreview) m_preview = gPageFactories.EffectPreview();
    return m_preview.get();
}

bool CKBColorDlg::CreatePicture(CWnd* page) {
    if (!page || !page->m_hWnd) return false;
    if (!CreateEx(0, "", WS_CHILD, RECT{}, page->m_hWnd, 0)) return false;
    SendMessage(WM_INITDIALOG, 0, 0);
    return true;
}

BOOL CKBColorDlg::OnInitDialog() {
    KillTimer(TIMER_EFFECT_PREVIEW);
    SetWindowStyle(m_hWnd, GetWindowStyle(m_hWnd) | WS_CLIPSIBLINGS);
    return TRUE;
}

void CKBColorDlg::Setup(const ST_KBPICTURE_SETUP& setup) {
    m_setup = setup;
    m_setup.nKeyNum = std::clamp(m_setup.nKeyNum, 0, KB_MAX_KEYS);
    m_setup.nEftKeyNum = std::clamp(m_setup.nEftKeyNum, 0, KB_MAX_KEYS);
    if (setup.bKeyNotToSet) std::memcpy(m_KeyNotToSet, setup.KeyNotToSet, sizeof(m_KeyNotToSet));
    m_nSelected = m_nHover = -1;
}

void CKBColorDlg::SetKeyPolygon(int index, const POINT* points, int count) {
    if (index < 0 || index >= KB_MAX_KEYS || count < 3 || !points) return;
    m_nPolyKey = index;
    m_nPolyPoints = count;
    std::fill(std::begin(m_ptPoly), std::end(m_ptPoly), POINT{});
    std::copy(points, points + std::min(count, 8), m_ptPoly);
    m_path.Reset();
    for (int i = 0; i + 1 < count; ++i) m_path.AddLine(points[i].x, points[i].y, points[i + 1].x, points[i + 1].y);
}

int CKBColorDlg::KeyPolygonCount(int index) const {
    return index >= 0 && index == m_nPolyKey ? std::min(m_nPolyPoints, 8) : 0;
}

void CKBColorDlg::RebuildPath() {
    m_path.Reset();
    const int n = std::min(m_nPolyPoints, 8);
    for (int i = 0; i + 1 < n; ++i) m_path.AddLine(m_ptPoly[i].x, m_ptPoly[i].y, m_ptPoly[i + 1].x, m_ptPoly[i + 1].y);
}

int CKBColorDlg::SetBackground(const ui::Bitmap* pageBkg, const RECT& rc) {
    m_pBkg.reset();
    ++m_nImageGen;
    ++m_nSourceGen;
    if (!pageBkg || pageBkg->IsEmpty() || rc.right <= rc.left || rc.bottom <= rc.top) return 0;
    if (rc.left < 0 || rc.top < 0 || rc.right > pageBkg->Width() || rc.bottom > pageBkg->Height()) return 0;
    // A view of the page's background: it keeps no pixels of its own.
    m_pBkg = std::make_unique<ui::Bitmap>(pageBkg->View(rc));
    m_rcBkg = rc;
    if (m_pBkg->IsEmpty()) m_pBkg.reset();
    return m_pBkg ? 1 : 0;
}

// Given again, the same picture is taken as changed: the next paint draws it anew.
void CKBColorDlg::SetImage(const ui::Bitmap* keyImg) {
    m_pKeyImg = keyImg;
    m_crop = Crop{};
    m_pOwnImg.reset();
    ++m_nImageGen;
    ++m_nSourceGen;
}

// The picture keeps what it is composed from (copies that share the caller's pixels, so they cost
// nothing while the page holds them and stay as they were if the caller changes or frees its own)
// and composes it when a paint first needs it.
int CKBColorDlg::CropImage(const ui::Bitmap* keyImg, const ui::Bitmap* pageBkg, const RECT& rc) {
    if (!keyImg || keyImg->IsEmpty() || !pageBkg || pageBkg->IsEmpty()) return 0;
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    if (keyImg->Width() > w || keyImg->Height() > h) return 0;
    m_crop.keys = *keyImg;
    m_crop.page = *pageBkg;
    m_crop.rc = rc;
    m_crop.set = true;
    m_pOwnImg.reset();
    m_pKeyImg = nullptr;
    m_pBkg.reset();
    ++m_nImageGen;
    ++m_nSourceGen;
    return 1;
}

const ui::Bitmap* CKBColorDlg::Foreground() const {
    if (!m_crop.set) return m_pKeyImg;
    if (!m_pOwnImg) {
        const int w = m_crop.rc.right - m_crop.rc.left, h = m_crop.rc.bottom - m_crop.rc.top;
        ui::MemCanvas mem(w, h);
        // The part at its own size: a view drawn as it is.
        mem.DrawBitmap(m_crop.page.View(m_crop.rc), 0, 0);
        // Drawn from a copy: the premultiplied pixels a draw makes for a picture with alpha go
        // with it instead of staying with the kept picture.
        const ui::Bitmap keys = m_crop.keys;
        mem.DrawBitmap(keys, 0, 0);
        m_pOwnImg = std::make_unique<ui::Bitmap>(mem.ToBitmap());
        ++m_nImageGen;
    }
    return m_pOwnImg.get();
}

void CKBColorDlg::ReleasePicture() {
    // Out of view: the preview waits too.
    SyncPreviewTimer();
    if (m_crop.set) m_pOwnImg.reset();
    m_base.image = ui::Bitmap();
    m_base.foreground = ui::Bitmap();
    m_base.fgSeen = ui::Bitmap();
    m_base.fg = nullptr;
    // The inks stay (a layer made again from the same gives the same labels), not the page's key
    // picture they were read from.
    m_inkFrom.keyImg = ui::Bitmap();
}

void CKBColorDlg::ReleaseBackground() {
    ReleasePicture();
    m_inks.clear();
    if (m_bReleased) return;
    m_bReleased = true;
    m_crop.page = ui::Bitmap();
    m_crop.keys = ui::Bitmap();
    if (m_pBkg) *m_pBkg = ui::Bitmap();
    m_pKeyImg = nullptr;
}

void CKBColorDlg::RestoreBackground(const ui::Bitmap* pageBkg, const ui::Bitmap* keyImg) {
    if (!m_bReleased) return;
    m_bReleased = false;
    if (m_crop.set) {
        if (pageBkg) m_crop.page = *pageBkg;
        if (keyImg) m_crop.keys = *keyImg;
        m_pOwnImg.reset();
    } else {
        m_pKeyImg = keyImg;
    }
    if (m_pBkg && pageBkg && !pageBkg->IsEmpty()) *m_pBkg = pageBkg->View(m_rcBkg);
    // (The labels were let go with the images: they are read again from what is given back.)
    ++m_nImageGen;
}

bool CKBColorDlg::HoldsPicture() const { return (m_crop.set && m_pOwnImg) || !m_base.image.IsEmpty(); }

void CKBColorDlg::OnKeyPress(UINT vk, UINT flag) {
    IEffectPreview* engine = Engine();
    if (engine && engine->OnKeyPress(*this, vk, flag) && m_hWnd) Invalidate(TRUE);
}

// ---------------------------------------------------------------------------------------------
// The lighting preview

void CKBColorDlg::StartPreview(const ST_EFFECT* block) {
    IEffectPreview* engine = Engine();
    if (!engine) return;
    const int interval = engine->Start(*this, block);
    if (interval < 0) return;
    m_nPreviewInterval = (UINT)interval;
    if (m_hWnd) {
        // A new block starts its period afresh.
        KillTimer(TIMER_EFFECT_PREVIEW);
        m_bPreviewTimer = false;
        SyncPreviewTimer();
        Invalidate(TRUE);
    }
}

void CKBColorDlg::SyncPreviewTimer() {
    const bool want = m_hWnd && m_nPreviewInterval > 0 && IsWindowVisible();
    if (want == m_bPreviewTimer) return;
    if (want) {
        m_bPreviewTimer = SetTimer(TIMER_EFFECT_PREVIEW, m_nPreviewInterval) != 0;
    } else {
        KillTimer(TIMER_EFFECT_PREVIEW);
        m_bPreviewTimer = false;
    }
}

void CKBColorDlg::PreviewStep() {
    if (!m_preview) return;
    // A step that leaves every key's light as it was (a reactive effect with no key pressed)
    // repaints nothing.
    std::array<std::pair<DWORD, DWORD>, KB_MAX_KEYS> before;
    for (int i = 0; i < KB_MAX_KEYS; ++i) before[i] = {m_setup.keys[i].clr, m_setup.keys[i].nBright};
    if (!m_preview->Step(*this) || !m_hWnd) return;
    for (int i = 0; i < KB_MAX_KEYS; ++i)
        if (before[i] != std::pair{m_setup.keys[i].clr, m_setup.keys[i].nBright}) {
            Invalidate(TRUE);
            return;
        }
}

COLORREF CKBColorDlg::KeyColor(int index) const {
    return index >= 0 && index < KB_MAX_KEYS ? m_setup.keys[index].clr : 0;
}

void CKBColorDlg::SetKeyColor(int index, COLORREF color) {
    if (index >= 0 && index < KB_MAX_KEYS) m_setup.keys[index].clr = color;
}

// The brightness word holds a signed level: steps may drive it below 0 (drawn as 0).
int CKBColorDlg::KeyBright(int index) const {
    return index >= 0 && index < KB_MAX_KEYS ? (int)m_setup.keys[index].nBright : 0;
}

void CKBColorDlg::SetKeyBright(int index, int level) {
    if (index >= 0 && index < KB_MAX_KEYS) m_setup.keys[index].nBright = (DWORD)level;
}

DWORD CKBColorDlg::KeyCode(int index) const {
    return index >= 0 && index < KB_MAX_KEYS ? m_setup.keys[index].nCode : 0;
}

RECT CKBColorDlg::KeyRect(int index) const {
    return index >= 0 && index < KB_MAX_KEYS ? m_setup.keys[index].rc : RECT{};
}

RECT CKBColorDlg::PreviewClientRect() const {
    RECT c{};
    if (m_hWnd) GetClientRect(&c);
    return c;
}

// ---------------------------------------------------------------------------------------------
// Drawing state

void CKBColorDlg::SetMode(int32_t mode) {
    m_setup.nMode = mode;
    if (m_hWnd) Invalidate(FALSE);
}

void CKBColorDlg::SetMarkStyle(COLORREF color, DWORD fill) {
    m_clrMark = color;
    m_bFillMark = fill;
    if (m_hWnd) Invalidate(FALSE);
}

void CKBColorDlg::SetKeyMark(int index, DWORD mark) {
    if (index >= KB_MAX_KEYS) return;
    if (index < 0) index = m_nSelected;
    if (index < 0) return;
    if (m_setup.keys[index].nMark == mark) return;
    m_setup.keys[index].nMark = mark;
    if (m_hWnd) Invalidate(FALSE);
}

void CKBColorDlg::SetKeyIcon(int index, const ui::Bitmap* icon) {
    if (index < 0 || index >= KB_MAX_KEYS || m_setup.keys[index].pIcon == icon) return;
    m_setup.keys[index].pIcon = icon;
    if (m_hWnd) Invalidate(FALSE);
}

void CKBColorDlg::SetKeyColors(int count, const COLORREF* colors) {
    if (!colors) return;
    const int n = std::clamp(count, 0, KB_MAX_KEYS);
    for (int i = 0; i < n; ++i) m_setup.keys[i].clr = colors[i];
    if (m_hWnd) Invalidate(FALSE);
}

void CKBColorDlg::ShowKeyColors(int count, const COLORREF* colors) {
    if (!colors) return;
    const int n = std::clamp(count, 0, KB_MAX_KEYS);
    std::vector<RECT> boxes;
    for (int i = 0; i < n; ++i) {
        if (m_setup.keys[i].clr == colors[i]) continue;
        m_setup.keys[i].clr = colors[i];
        boxes.push_back(KeyPaintBox(i));
    }
    // The changed keys lie scattered over the picture: their own boxes, not the box around them.
    if (m_hWnd && !boxes.empty()) {
        const ui::Region parts = ui::Region::FromRects(boxes);
        ::InvalidateRgn(m_hWnd, &parts, FALSE);
    }
}

RECT CKBColorDlg::KeyPaintBox(int index) const {
    // A key's fill reaches one pixel past its rectangle on the right and at the bottom; the
    // outline key's path is smoothed along its edges. Two pixels all round hold both.
    RECT r = m_setup.keys[index].rc;
    if (index == m_nPolyKey && m_nPolyPoints > 8) {
        // A path of more points than are kept: the whole picture.
        GetClientRect(&r);
        return r;
    }
    if (index == m_nPolyKey && m_nPolyPoints >= 3) {
        r = RECT{m_ptPoly[0].x, m_ptPoly[0].y, m_ptPoly[0].x, m_ptPoly[0].y};
        for (int i = 1; i < m_nPolyPoints; ++i) {
            r.left = std::min(r.left, m_ptPoly[i].x);
            r.top = std::min(r.top, m_ptPoly[i].y);
            r.right = std::max(r.right, m_ptPoly[i].x);
            r.bottom = std::max(r.bottom, m_ptPoly[i].y);
        }
    }
    return RECT{r.left - 2, r.top - 2, r.right + 2, r.bottom + 2};
}

void CKBColorDlg::SelectKey(int index) {
    if (index < -1 || index >= KB_MAX_KEYS) index = -1;
    if (m_nSelected == index) return;
    m_nSelected = index;
    if (m_hWnd) Invalidate(FALSE);
}

void CKBColorDlg::ClearHover() {
    if (m_nHover == -1) return;
    m_nHover = -1;
    if (m_hWnd) Invalidate(FALSE);
}

void CKBColorDlg::ScaleLayout() {
    if (gVar.nScaleLevel == 0) return;
    const float f = gScaleFactor;
    for (ST_KBCOLOR_KEY& k : m_setup.keys) {
        k.rc.left = (LONG)(k.rc.left * f);
        k.rc.top = (LONG)(k.rc.top * f);
        k.rc.right = (LONG)(k.rc.right * f);
        k.rc.bottom = (LONG)(k.rc.bottom * f);
    }
    // The outline's coordinates, up to the first 0.
    for (POINT& pt : m_ptPoly) {
        if (pt.x == 0) break;
        pt.x = (LONG)(pt.x * f);
        if (pt.y == 0) break;
        pt.y = (LONG)(pt.y * f);
    }
    if (m_nPolyKey >= 0) RebuildPath();
    if (m_hWnd) Invalidate(FALSE);
}

// ---------------------------------------------------------------------------------------------
// Geometry

bool CKBColorDlg::IsSelectable(int index) const {
    if (index < 0 || index >= KB_MAX_KEYS) return false;
    const DWORD code = m_setup.keys[index].nCode;
    if (m_setup.FnNotToSet && (code == VK_FN || code == VK_FN2)) return false;
    static const BYTE kNone[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    if (std::memcmp(m_KeyNotToSet, kNone, sizeof(kNone)) == 0) return true;
    for (BYTE b : m_KeyNotToSet)
        if (b == index) return false;
    return true;
}

int CKBColorDlg::FindKeyByCode(DWORD code) const {
    for (int i = 0; i < KB_MAX_KEYS; ++i)
        if (m_setup.keys[i].nCode == code) return i;
    return -1;
}

int CKBColorDlg::KeyFromPoint(int x, int y) const {
    for (int i = 0; i < m_setup.nKeyNum; ++i) {
        if (i == m_nPolyKey) {
            if (m_path.Contains(x, y)) return i;
        } else if (InRect(m_setup.keys[i].rc, x, y)) {
            return i;
        }
    }
    return -1;
}

int CKBColorDlg::KeyFromPointForEffect(int x, int y) const {
    const int n = std::min(m_setup.nEftKeyNum, KB_MAX_KEYS);
    const LONG unitW = m_setup.keys[0].rc.right - m_setup.keys[0].rc.left;
    for (int i = 0; i < n; ++i) {
        RECT r = m_setup.keys[i].rc;
        if (m_setup.keys[i].nCode == VK_SPACE_KEY) {
            const LONG mid = r.left + (r.right - r.left) / 2;
            r.left = mid - unitW / 2;
            r.right = r.left + unitW;
        }
        if (InRect(r, x, y)) return i;
    }
    return -1;
}

int CKBColorDlg::GetUnitKeyHeight() const {
    if (m_setup.keys[0].nCode == VK_ESC_KEY) return m_setup.keys[0].rc.bottom - m_setup.keys[0].rc.top;
    const int q = FindKeyByCode(VK_Q_KEY);
    return q >= 0 ? m_setup.keys[q].rc.bottom - m_setup.keys[q].rc.top : 0;
}

KB_RECTF CKBColorDlg::GetKeysBounds() const {
    LONG l = 65536, t = 65536, r = 0, b = 0;
    const int n = std::min(m_setup.nEftKeyNum, KB_MAX_KEYS);
    for (int i = 0; i < n; ++i) {
        const RECT& k = m_setup.keys[i].rc;
        if (k.right - k.left <= 0) continue;
        l = std::min(l, k.left);
        t = std::min(t, k.top);
        r = std::max(r, k.right);
        b = std::max(b, k.bottom);
    }
    return KB_RECTF{(float)l, (float)t, (float)(r - l), (float)(b - t)};
}

int CKBColorDlg::GetKeyOnSameLine(DWORD code, BYTE* out) const {
    const int k = FindKeyByCode(code);
    if (k < 0) return 0;
    const RECT& key = m_setup.keys[k].rc;
    if (key.right - key.left <= 0) return 0;
    const LONG mid = key.top + (key.bottom - key.top) / 2;
    int row[KB_MAX_KEYS];
    int n = 0;
    const int count = std::min(m_setup.nEftKeyNum, KB_MAX_KEYS);
    for (int i = 0; i < count; ++i) {
        const RECT& r = m_setup.keys[i].rc;
        if (r.top <= mid && r.bottom >= mid) row[n++] = i;
    }
    if (n > KB_ROW_KEYS) {
        base::ShowMessage("CKBColorDlg::GetKeyOnSameLine nNum>nKey", gVar.Title, MB_OK);
        n = KB_ROW_KEYS;
    }
    std::stable_sort(row, row + n, [this](int a, int b) { return m_setup.keys[a].rc.left < m_setup.keys[b].rc.left; });
    if (out)
        for (int i = 0; i < n; ++i) out[i] = (BYTE)m_setup.keys[row[i]].nCode;
    return n;
}

int CKBColorDlg::CountDefinedKeys() const {
    int n = 0;
    for (const ST_KBCOLOR_KEY& k : m_setup.keys)
        if (k.nCode != 0) ++n;
    return n;
}

// ---------------------------------------------------------------------------------------------
// Mouse

void CKBColorDlg::NotifyParent(UINT msg, WPARAM wParam) {
    const HWND parent = m_hWnd ? ::GetParent(m_hWnd) : nullptr;
    if (parent) ::PostMessage(parent, msg, wParam, 0);
}

void CKBColorDlg::OnLButtonDown(int x, int y) {
    if (!m_bBandSelect || m_setup.nMode != KB_PICTURE_LIGHT) return;
    m_ptBandStart = m_ptBandCur = POINT{x, y};
    m_rcBand = RECT{x, y, x, y};
    m_bBandActive = true;
    TRACKMOUSEEVENT tme{};
    tme.dwFlags = TME_LEAVE;
    tme.hwndTrack = m_hWnd;
    ::TrackMouseEvent(&tme);
}

void CKBColorDlg::OnMouseMove(int x, int y) {
    if (m_bBandActive) {
        m_ptBandCur = POINT{x, y};
        m_rcBand = RECT{std::min<LONG>(m_ptBandStart.x, x), std::min<LONG>(m_ptBandStart.y, y),
                        std::max<LONG>(m_ptBandStart.x, x), std::max<LONG>(m_ptBandStart.y, y)};
        Invalidate(FALSE);
        return;
    }
    const int k = KeyFromPoint(x, y);
    if (k == m_nHover) return;
    m_nHover = k;
    if (m_setup.nMode != KB_PICTURE_PICK) return;
    if (m_setup.bHoverNotify) NotifyParent(WM_KB_KEY_HOVER, (WPARAM)(intptr_t)k);
    Invalidate(FALSE);
}

void CKBColorDlg::OnMouseLeave() {
    m_bBandActive = false;
    m_rcBand = RECT{};
    Invalidate(FALSE);
}

void CKBColorDlg::OnLButtonUp(int x, int y) {
    if (m_bBandActive) {
        m_bBandActive = false;
        const LONG unitW = m_setup.keys[0].rc.right - m_setup.keys[0].rc.left;
        const bool moved = m_ptBandCur.x != m_ptBandStart.x || m_ptBandCur.y != m_ptBandStart.y;
        if (moved && m_rcBand.right - m_rcBand.left > unitW) {
            std::fill(std::begin(m_band), std::end(m_band), (int16_t)-1);
            // Only keys with a rectangle: undefined slots have none, and the end mark always fits.
            int n = 0;
            for (int i = 0; i < m_setup.nKeyNum && n < KB_MAX_KEYS; ++i) {
                const RECT& r = m_setup.keys[i].rc;
                if (r.right <= r.left || r.bottom <= r.top) continue;
                auto in = [&](LONG px, LONG py) {
                    return px >= m_rcBand.left && px < m_rcBand.right && py >= m_rcBand.top && py < m_rcBand.bottom;
                };
                if (in(r.left, r.top) || in(r.left, r.bottom) || in(r.right, r.top) || in(r.right, r.bottom))
                    m_band[n++] = (int16_t)i;
            }
            m_rcBand = RECT{};
            NotifyParent(WM_KB_BAND_DONE, 0);
            Invalidate(FALSE);
            return;
        }
        m_rcBand = RECT{};
        Invalidate(FALSE);
    }
    const int k = KeyFromPoint(x, y);
    if (k < 0 || (m_setup.nMode == KB_PICTURE_PICK && !IsSelectable(k))) return;
    if (k != m_nSelected) {
        m_nSelected = k;
        Invalidate(FALSE);
    }
    NotifyParent(WM_KB_KEY_CLICK, (WPARAM)k);
}

BOOL CKBColorDlg::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) {
        OnKeyPress((UINT)msg->wParam, msg->message == WM_KEYUP ? KB_KEY_RELEASE : 0);
        switch (msg->wParam) {
            case 13:
            case 27:
            case 32:
            case 112:
                return TRUE;
            default:
                break;
        }
    }
    return CDialog::PreTranslateMessage(msg);
}

// ---------------------------------------------------------------------------------------------
// Painting

void CKBColorDlg::DrawKeyFill(ui::Canvas& mem, int index, COLORREF color, int alpha) const {
    const int a = std::clamp(alpha, 0, 255);
    if (index == m_nPolyKey && m_nPolyPoints >= 3) {
        mem.FillPath(m_path, ui::ArgbFromColorref(color, (BYTE)a));
        return;
    }
    const RECT& r = m_setup.keys[index].rc;
    const int a1 = a - a / 4, a2 = a1 - a1 / 3;
    mem.FillRectArgb(RECT{r.left + 2, r.top + 2, r.right - 1, r.bottom - 1}, ui::ArgbFromColorref(color, (BYTE)a));
    Ring(mem, RECT{r.left + 1, r.top + 1, r.right, r.bottom}, ui::ArgbFromColorref(color, (BYTE)a1), 1);
    Ring(mem, RECT{r.left, r.top, r.right + 1, r.bottom + 1}, ui::ArgbFromColorref(color, (BYTE)a2), 1);
}

void CKBColorDlg::DrawKeyOutline(ui::Canvas& mem, int index, COLORREF color, int width, int grow) const {
    if (index == m_nPolyKey && m_nPolyPoints >= 3) {
        mem.DrawPolygon(m_ptPoly, std::min(m_nPolyPoints, 8), ui::ArgbFromColorref(color), width);
        return;
    }
    const RECT& r = m_setup.keys[index].rc;
    // A pen of that width centred on the (grown) rectangle's edges.
    const int out = width / 2 + grow;
    Ring(mem, RECT{r.left - out, r.top - out, r.right + out + (width & 1), r.bottom + out + (width & 1)},
         ui::ArgbFromColorref(color), width);
}

const CKBColorDlg::BaseLayer* CKBColorDlg::Base(const RECT& c) const {
    const ui::Bitmap* fg = Foreground();
    if (!fg || fg->IsEmpty()) return nullptr;
    const int w = std::max<LONG>(c.right, 1), h = std::max<LONG>(c.bottom, 1);
    // The images fill the client area once the layout is scaled; unscaled they are drawn as they are.
    const bool stretch = gVar.nScaleLevel != 0;
    RECT bounds{};
    if (m_setup.KbDrawType != 0) {
        const KB_RECTF b = GetKeysBounds();
        if (b.Width > 0) bounds = RECT{(LONG)b.X, (LONG)b.Y, (LONG)(b.X + b.Width), (LONG)(b.Y + b.Height)};
    }
    BaseLayer& base = m_base;
    if (!base.image.IsEmpty() && base.w == w && base.h == h && base.stretch == stretch &&
        base.drawType == m_setup.KbDrawType && SameRect(base.bounds, bounds) && base.gen == m_nImageGen &&
        base.fg == fg && fg->SharesPixelsWith(base.fgSeen) && fg->Width() == base.fgSeen.Width() &&
        fg->Height() == base.fgSeen.Height())
        return &base;

    const bool fitted = fg->Width() == c.right && fg->Height() == c.bottom;
    auto drawForeground = [&](ui::Canvas& to) {
        if (!stretch || fitted)
            to.DrawBitmap(*fg, 0, 0);
        else
            to.DrawBitmap(*fg, c, RECT{0, 0, fg->Width(), fg->Height()});
    };
    base.foreground = ui::Bitmap();
    if (!m_pBkg && m_setup.KbDrawType == 0 && fitted) {
        // The key picture alone at the window's size (the composed image of CropImage): the
        // layer is that image itself.
        base.image = *fg;
    } else {
        ui::MemCanvas mem(w, h);
        if (m_pBkg) {
            RECT dst = c;
            if (c.right > fg->Width()) {
                ++dst.right;
                ++dst.bottom;
            }
            if (stretch)
                mem.DrawBitmap(*m_pBkg, dst, RECT{0, 0, m_pBkg->Width(), m_pBkg->Height()});
            else
                mem.DrawBitmap(*m_pBkg, 0, 0);
        }
        if (m_setup.KbDrawType != 0) {
            if (!IsRectEmpty(bounds)) mem.FillRectArgb(bounds, kBoundsFill);
        } else {
            drawForeground(mem);
        }
        base.image = mem.ToBitmap();
        if (m_setup.KbDrawType == 1 && stretch && !fitted) {
            ui::MemCanvas scaled(w, h);
            drawForeground(scaled);
            base.foreground = scaled.ToBitmap();
        }
    }
    base.w = w;
    base.h = h;
    base.stretch = stretch;
    base.drawType = m_setup.KbDrawType;
    base.bounds = bounds;
    base.gen = m_nImageGen;
    base.fg = fg;
    base.fgSeen = *fg;
    ++base.builds;
    InkSource from{w, h, stretch, m_setup.KbDrawType, bounds, m_nSourceGen, m_crop.set ? ui::Bitmap() : *fg};
    if (!from.Same(m_inkFrom)) m_inks.clear();
    m_inkFrom = std::move(from);
    return &base;
}

bool CKBColorDlg::InkSource::Same(const InkSource& o) const {
    return w == o.w && h == o.h && stretch == o.stretch && drawType == o.drawType && SameRect(bounds, o.bounds) &&
           gen == o.gen && keyImg.IsEmpty() == o.keyImg.IsEmpty() &&
           (keyImg.IsEmpty() || (keyImg.SharesPixelsWith(o.keyImg) && keyImg.Width() == o.keyImg.Width() &&
                                 keyImg.Height() == o.keyImg.Height()));
}

void CKBColorDlg::DrawKeys(ui::Canvas& mem, const BaseLayer& base) const {
    const bool pick = m_setup.nMode == KB_PICTURE_PICK;
    auto outlines = [&] {
        if (m_nHover >= 0 && IsSelectable(m_nHover))
            DrawKeyOutline(mem, m_nHover, m_setup.clrOver, 2, m_setup.keys[m_nHover].nMark ? 2 : 0);
        if (m_nSelected >= 0)
            DrawKeyOutline(mem, m_nSelected, m_setup.clrOver, 2, m_setup.keys[m_nSelected].nMark ? 2 : 0);
    };
    // Only the keys that reach into the clip: a few changed keys scattered over the picture
    // are a few parts, whose box would hold most of the others.
    auto fills = [&] {
        for (int i = 0; i < KB_MAX_KEYS; ++i)
            if (m_setup.keys[i].clr && mem.RectVisible(KeyPaintBox(i)))
                DrawKeyFill(mem, i, m_setup.keys[i].clr, (int)m_setup.keys[i].nBright);
    };
    // A coloured key's label over its colour, in white or black, whichever stands out more: the
    // colour laid over the picture would wash out the label the picture carries.
    auto labels = [&] {
        if (base.image.IsEmpty()) return;
        for (int i = 0; i < KB_MAX_KEYS; ++i) {
            const ST_KBCOLOR_KEY& k = m_setup.keys[i];
            if (!k.clr || !mem.RectVisible(KeyPaintBox(i))) continue;
            auto at = m_inks.find(i);
            if (at == m_inks.end() || !SameRect(at->second.key, k.rc))
                at = m_inks.insert_or_assign(i, MakeLabelInk(base.image, i)).first;
            LabelInk& ink = at->second;
            if (ink.light.IsEmpty()) continue;
            // White or black, chosen again only when the key's colour or brightness changed.
            if (k.clr != ink.clr || k.nBright != ink.bright) {
                const unsigned a = std::min<unsigned>(k.nBright, 255);
                auto mix = [&](unsigned top, unsigned under) {
                    return (BYTE)((top * a + under * (255 - a) + 127) / 255);
                };
                const ui::ARGB lit = ui::MakeArgb(255, mix(GetRValue(k.clr), ui::ArgbR(ink.face)),
                                                  mix(GetGValue(k.clr), ui::ArgbG(ink.face)),
                                                  mix(GetBValue(k.clr), ui::ArgbB(ink.face)));
                ink.clr = k.clr;
                ink.bright = k.nBright;
                ink.white = ContrastOf(lit, 0xFFFFFFFFu) >= ContrastOf(lit, 0xFF000000u);
            }
            mem.DrawBitmap(ink.white ? ink.light : ink.dark, ink.at.left, ink.at.top);
        }
    };
    if (m_setup.ImgKey) {
        const float f = gVar.nScaleLevel != 0 ? gScaleFactor : 1.0f;
        for (int i = 0; i < KB_MAX_KEYS; ++i) {
            const ST_KBCOLOR_KEY& k = m_setup.keys[i];
            if (!k.pIcon || k.pIcon->IsEmpty()) continue;
            const int iw = (int)(k.pIcon->Width() * f), ih = (int)(k.pIcon->Height() * f);
            const int kw = k.rc.right - k.rc.left, kh = k.rc.bottom - k.rc.top;
            const int dw = std::min(iw, kw), dh = std::min(ih, kh);
            // The centred part of the icon where it is larger than the key.
            const int sx = (int)((iw - dw) / 2 / f), sy = (int)((ih - dh) / 2 / f);
            const RECT src{sx, sy, sx + (int)(dw / f), sy + (int)(dh / f)};
            const int x = k.rc.left + (kw - dw) / 2, y = k.rc.top + (kh - dh) / 2;
            mem.DrawBitmap(*k.pIcon, RECT{x, y, x + dw, y + dh}, src);
        }
        if (pick)
            outlines();
        else
            fills();
        return;
    }
    if (m_setup.nMode == KB_PICTURE_LIGHT) {
        fills();
        if (m_setup.KbDrawType == 0) labels();
    }
    if (m_setup.KbDrawType == 1) mem.DrawBitmap(base.foreground.IsEmpty() ? *Foreground() : base.foreground, 0, 0);
    if (pick) {
        for (int i = 0; i < KB_MAX_KEYS; ++i) {
            if (!m_setup.keys[i].nMark) continue;
            if (m_bFillMark)
                DrawKeyFill(mem, i, m_clrMark, KB_MARK_FILL_ALPHA);
            else
                DrawKeyOutline(mem, i, m_clrMark, 1, 0);
        }
        outlines();
    }
    if (m_bBandActive) mem.FrameRect(m_rcBand, kBandFrame, 1);
}

ui::Bitmap CKBColorDlg::Render() const {
    RECT c{};
    if (m_hWnd) GetClientRect(&c);
    ui::MemCanvas mem(std::max<LONG>(c.right, 1), std::max<LONG>(c.bottom, 1));
    if (const BaseLayer* base = Base(c)) {
        mem.DrawBitmap(base->image, 0, 0);
        DrawKeys(mem, *base);
    }
    return mem.ToBitmap();
}

// Everything the picture draws blends over what is under it, so it is drawn straight onto the
// window: the same as composing it first and laying that over the page.
void CKBColorDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c{};
    GetClientRect(&c);
    if (const BaseLayer* base = Base(c)) {
        dc->DrawBitmap(base->image, 0, 0);
        DrawKeys(*dc, *base);
    }
    EndPaint(m_hWnd, &ps);
}

LRESULT CKBColorDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            // Painted means in view again: a waiting preview goes on from its block.
            SyncPreviewTimer();
            Paint();
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_LBUTTONDOWN:
            OnLButtonDown(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            return 0;
        case WM_MOUSEMOVE:
            OnMouseMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            return 0;
        case WM_LBUTTONUP:
            OnLButtonUp(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            return 0;
        case WM_MOUSELEAVE:
            OnMouseLeave();
            return 0;
        case WM_TIMER:
            if (wParam == TIMER_EFFECT_PREVIEW) {
                if (m_setup.nMode == KB_PICTURE_LIGHT) PreviewStep();
                // A picture that went out of view unnoticed stops its timer here.
                SyncPreviewTimer();
                return 0;
            }
            break;
        case WM_SHOWWINDOW:
            SyncPreviewTimer();
            break;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}

std::unique_ptr<IKbPicture> make_kb_picture(CWnd* page, ST_DEV*) {
    auto picture = std::make_unique<CKBColorDlg>();
    if (!picture->CreatePicture(page)) return nullptr;
    return picture;
}
