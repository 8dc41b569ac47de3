#include "controls/ui_helpers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <new>
#include <tuple>
#include <vector>

#include "controls/kit_font.h"
#include "controls/png_btn.h"
#include "controls/skin_list.h"
#include "core/config.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "platform/ui/canvas.h"
#include "platform/ui/edit.h"

float gScaleFactor = 1.4f;

namespace {

// src over dst, both with straight alpha.
ui::ARGB Over(ui::ARGB src, ui::ARGB dst) {
    const int sa = ui::ArgbA(src);
    if (sa == 255) return src;
    if (sa == 0) return dst;
    const int da = ui::ArgbA(dst);
    const int outA = sa * 255 + da * (255 - sa);  // x 255
    if (outA == 0) return 0;
    auto ch = [&](int s, int d) { return (BYTE)((s * sa * 255 + d * da * (255 - sa) + outA / 2) / outA); };
    return ui::MakeArgb((BYTE)((outA + 127) / 255), ch(ui::ArgbR(src), ui::ArgbR(dst)),
                        ch(ui::ArgbG(src), ui::ArgbG(dst)), ch(ui::ArgbB(src), ui::ArgbB(dst)));
}

// Draws the part (sx, sy, w, h) of src at (dx, dy) of dst, blended over it; parts outside either
// bitmap are left out.
void BlendPart(ui::Bitmap& dst, const ui::Bitmap& src, int sx, int sy, int w, int h, int dx, int dy) {
    ui::ARGB* out = dst.MutablePixels();
    for (int y = 0; y < h; ++y) {
        const int ty = dy + y, fy = sy + y;
        if (ty < 0 || ty >= dst.Height() || fy < 0 || fy >= src.Height()) continue;
        for (int x = 0; x < w; ++x) {
            const int tx = dx + x, fx = sx + x;
            if (tx < 0 || tx >= dst.Width() || fx < 0 || fx >= src.Width()) continue;
            ui::ARGB& d = out[(size_t)ty * dst.Width() + tx];
            d = Over(src.Row(fy)[fx], d);
        }
    }
}

std::unique_ptr<ui::Bitmap> NewBitmap(int w, int h) {
    if (w <= 0 || h <= 0 || w > ui::kMaxImageSide || h > ui::kMaxImageSide) return nullptr;
    return std::unique_ptr<ui::Bitmap>(new (std::nothrow) ui::Bitmap(w, h, 0));
}

HFONT SharedBtnFont() { return kit_font2(); }

}  // namespace

std::unique_ptr<ui::Font> create_gdip_font(float px) {
    const int em = std::max(1, (int)(px + 0.5f));
    return std::make_unique<ui::Font>(-em, FW_BOLD, "MS Shell Dlg");
}

void make_ui_font(std::unique_ptr<ui::Font>& font) {
    if (gVar.nScaleLevel != 0)
        font = std::make_unique<ui::Font>(26, 500, "MS Shell Dlg");
    else
        font = std::make_unique<ui::Font>(16, FW_NORMAL, "MS Shell Dlg");
}

int set_edit_number(HWND edit, int value) {
    const std::string text = base::Format("%d", value);
    SendMessage(edit, WM_SETTEXT, 0, (LPARAM)text.c_str());
    SendMessage(edit, EM_SETSEL, 0xFFFF, 0xFFFF);
    SendMessage(edit, EM_SCROLLCARET, 0, 0);
    return value;
}

std::unique_ptr<ui::Bitmap> copy_bitmap_region(const ui::Bitmap* bk, const ui::Bitmap* img, int x, int y, int w, int h,
                                               int bkX, int bkY, int bkW, int bkH) {
    if (!img) return nullptr;
    if (!bk) {
        // No background: the image's rectangle alone, on a transparent bitmap of its size.
        auto out = NewBitmap(w, h);
        if (out) BlendPart(*out, *img, x, y, w, h, 0, 0);
        return out;
    }
    if (bkW < w || bkH < h) return nullptr;
    auto out = NewBitmap(bkW, bkH);
    if (!out) return nullptr;
    BlendPart(*out, *bk, bkX, bkY, bkW, bkH, 0, 0);
    BlendPart(*out, *img, x, y, w, h, 0, 0);
    return out;
}

RECT get_rect_in_parent(HWND wnd, RECT* out, HWND parent) {
    RECT r{};
    GetWindowRect(wnd, &r);
    POINT a{r.left, r.top}, b{r.right, r.bottom};
    ScreenToClient(parent, &a);
    ScreenToClient(parent, &b);
    r = RECT{a.x, a.y, b.x, b.y};
    if (out) *out = r;
    return r;
}

std::unique_ptr<ui::Bitmap> crop_bitmap(const ui::Bitmap* bmp, int left, int top, int right, int bottom) {
    if (!bmp || right <= left || bottom <= top) return nullptr;
    if (left < 0 || top < 0 || right > bmp->Width() || bottom > bmp->Height()) return nullptr;
    return std::unique_ptr<ui::Bitmap>(new (std::nothrow) ui::Bitmap(bmp->Cut(RECT{left, top, right, bottom})));
}

std::unique_ptr<ui::Bitmap> view_bitmap(const ui::Bitmap* bmp, int left, int top, int right, int bottom) {
    if (!bmp || right <= left || bottom <= top) return nullptr;
    if (left < 0 || top < 0 || right > bmp->Width() || bottom > bmp->Height()) return nullptr;
    return std::unique_ptr<ui::Bitmap>(new (std::nothrow) ui::Bitmap(bmp->View(RECT{left, top, right, bottom})));
}

namespace {
const ui::Bitmap* gLastingBackground = nullptr;
}  // namespace

void set_lasting_background(const ui::Bitmap* background) { gLastingBackground = background; }

std::unique_ptr<ui::Bitmap> cut_control_background(const ui::Bitmap* bmp, int left, int top, int right, int bottom) {
    if (bmp && gLastingBackground && bmp->SharesPixelsWith(*gLastingBackground))
        return view_bitmap(bmp, left, top, right, bottom);
    return crop_bitmap(bmp, left, top, right, bottom);
}

std::unique_ptr<ui::Bitmap> make_alpha_fill_bitmap(const ui::Bitmap* bmp, BYTE /*alpha*/, int left, int top, int right,
                                                   int bottom) {
    auto out = NewBitmap(right - left, bottom - top);
    if (out && bmp) BlendPart(*out, *bmp, left, top, right - left, bottom - top, 0, 0);
    return out;
}

std::unique_ptr<ui::Bitmap> scale_bitmap(const ui::Bitmap* bmp, float factor) {
    if (!bmp || bmp->IsEmpty()) return nullptr;
    const int w = (int)(bmp->Width() * factor), h = (int)(bmp->Height() * factor);
    auto out = NewBitmap(w, h);
    if (!out) return nullptr;
    ui::ARGB* px = out->MutablePixels();
    for (int y = 0; y < h; ++y) {
        // The source pixel whose area holds the centre of this one (edges repeat).
        const int sy = std::min(bmp->Height() - 1, (int)(((double)y + 0.5) * bmp->Height() / h));
        for (int x = 0; x < w; ++x) {
            const int sx = std::min(bmp->Width() - 1, (int)(((double)x + 0.5) * bmp->Width() / w));
            px[(size_t)y * w + x] = bmp->Row(sy)[sx];
        }
    }
    return out;
}

std::unique_ptr<ui::Bitmap> tinted_bitmap(const ui::Bitmap* bmp, COLORREF colour, COLORREF ground, SIZE size) {
    if (!bmp || bmp->IsEmpty()) return nullptr;
    // At the size it is drawn at, scaled as a draw scales it: a stroke the scaling spreads over
    // more pixels, each part covered, is brought to full cover below as a thin one is.
    // (Sampled here rather than drawn on a canvas of its own: what a window draws is recorded,
    // and a picture made on the way is not part of it.)
    ui::Bitmap scaled;
    if (size.cx > 0 && size.cy > 0 && (size.cx != bmp->Width() || size.cy != bmp->Height())) {
        scaled = ui::Bitmap(size.cx, size.cy);
        ui::ARGB* to = scaled.MutablePixels();
        const int sw = bmp->Width(), sh = bmp->Height();
        // Bilinear between the four nearest pixels' centres, weighted by their alphas.
        for (int y = 0; y < size.cy; ++y) {
            const double fy = std::clamp((y + 0.5) * sh / size.cy - 0.5, 0.0, sh - 1.0);
            const int y0 = (int)fy, y1 = std::min(y0 + 1, sh - 1);
            for (int x = 0; x < size.cx; ++x) {
                const double fx = std::clamp((x + 0.5) * sw / size.cx - 0.5, 0.0, sw - 1.0);
                const int x0 = (int)fx, x1 = std::min(x0 + 1, sw - 1);
                double a = 0, c[3] = {};
                for (const auto& [px, py, w] : {std::tuple{x0, y0, (1 - (fx - x0)) * (1 - (fy - y0))},
                                                {x1, y0, (fx - x0) * (1 - (fy - y0))},
                                                {x0, y1, (1 - (fx - x0)) * (fy - y0)},
                                                {x1, y1, (fx - x0) * (fy - y0)}}) {
                    const ui::ARGB p = bmp->Row(py)[px];
                    const double pa = ui::ArgbA(p) * w;
                    a += pa;
                    c[0] += ui::ArgbR(p) * pa;
                    c[1] += ui::ArgbG(p) * pa;
                    c[2] += ui::ArgbB(p) * pa;
                }
                to[(size_t)y * size.cx + x] = a > 0 ? ui::MakeArgb((BYTE)(a + 0.5), (BYTE)(c[0] / a + 0.5),
                                                                   (BYTE)(c[1] / a + 0.5), (BYTE)(c[2] / a + 0.5))
                                                    : 0;
            }
        }
        bmp = &scaled;
    }
    auto out = NewBitmap(bmp->Width(), bmp->Height());
    if (!out) return nullptr;
    // The picture's own main colour: of its solid pixels, the most common (a few levels per
    // channel alike).
    std::map<unsigned, int> counts;
    for (int y = 0; y < bmp->Height(); ++y)
        for (int x = 0; x < bmp->Width(); ++x)
            if (const ui::ARGB p = bmp->Row(y)[x]; ui::ArgbA(p) >= 128) ++counts[p & 0x00F0F0F0u];
    unsigned main = 0;
    int most = 0;
    for (const auto& [c, n] : counts)
        if (n > most) main = c, most = n;
    auto far = [main](ui::ARGB p) {
        const int d = std::max({std::abs((int)ui::ArgbR(p) - (int)(main >> 16 & 0xF0)),
                                std::abs((int)ui::ArgbG(p) - (int)(main >> 8 & 0xF0)),
                                std::abs((int)ui::ArgbB(p) - (int)(main & 0xF0))});
        return d > 56;
    };
    // The cover of the picture's body: the median alpha of what it draws (its faint fringe left
    // out). A picture drawn thin (a stroke between pixels, each of its pixels part covered) is laid
    // on the band at full cover, its alphas grown by the factor that brings its body to full, so
    // that most of it shows the colour itself rather than a blend with the band.
    std::array<int, 256> alphas{};
    int drawn = 0;
    for (int y = 0; y < bmp->Height(); ++y)
        for (int x = 0; x < bmp->Width(); ++x)
            if (const unsigned a = ui::ArgbA(bmp->Row(y)[x]); a >= 13) ++alphas[a], ++drawn;
    int body = 255;
    for (int a = 0, seen = 0; a < 256 && drawn; ++a)
        if ((seen += alphas[a]) * 2 >= drawn) {
            body = a;
            break;
        }
    auto cover = [body](unsigned a) { return (BYTE)std::min<unsigned>(255, (a * 255 + body / 2) / body); };
    ui::ARGB* px = out->MutablePixels();
    for (int y = 0; y < bmp->Height(); ++y)
        for (int x = 0; x < bmp->Width(); ++x) {
            const ui::ARGB p = bmp->Row(y)[x];
            px[(size_t)y * bmp->Width() + x] = ui::ArgbFromColorref(far(p) ? ground : colour, cover(ui::ArgbA(p)));
        }
    return out;
}

float draw_factor() { return gVar.nScaleLevel ? gScaleFactor : 1.0f; }

int scaled_by(int v, float f) { return (int)((float)v * f); }

int time_column_width(int width, int inset, const std::string& caption) {
    // Measured once per font, factor and caption (pages ask at every cell they paint).
    struct Key {
        HFONT font;
        float factor;
        int width, inset;
        std::string caption;
        bool operator==(const Key&) const = default;
    };
    static std::vector<std::pair<Key, int>> known;
    const Key key{kit_font2(), draw_factor(), width, inset, caption};
    for (const auto& [k, v] : known)
        if (k == key) return v;
    ui::MemCanvas c(1, 1);
    c.SelectFont(kit_font2());
    // The widest digit in every place, so that any date and time fits.
    char widest = '0';
    int digitW = 0;
    for (char d = '0'; d <= '9'; ++d)
        if (const int w = (int)c.GetTextExtent(std::string(1, d)).cx; w > digitW) digitW = w, widest = d;
    const std::string d2(2, widest), sample = d2 + d2 + "-" + d2 + "-" + d2 + " " + d2 + ":" + d2;
    const int text = (int)std::max(c.GetTextExtent(sample).cx, c.GetTextExtent(caption).cx);
    // Two pixels spare, so that rounding the scaled edges never cuts the last glyph.
    const float f = draw_factor();
    const int need = inset + (int)std::ceil((float)(text + 2) / f) + 1;
    if (known.size() >= 16) known.clear();
    known.emplace_back(key, std::max(width, need));
    return known.back().second;
}

void scale_button_icon(CPngBtn& btn) {
    if (gVar.nScaleLevel == 0 || !btn.m_pIcon || btn.m_pIcon->IsEmpty()) return;
    const float f = gScaleFactor;
    const ui::Bitmap& icon = *btn.m_pIcon;
    const int w = std::max(1, scaled_by(icon.Width(), f)), h = std::max(1, scaled_by(icon.Height(), f));
    ui::MemCanvas c(w, h);
    c.DrawBitmap(icon, RECT{0, 0, w, h}, RECT{0, 0, icon.Width(), icon.Height()}, ui::Interp::Smooth);
    btn.m_pIcon = std::make_unique<ui::Bitmap>(c.ToBitmap());
    if (btn.m_nIconX > 0) btn.m_nIconX = scaled_by(btn.m_nIconX, f);
    if (btn.m_nIconY > 0) btn.m_nIconY = scaled_by(btn.m_nIconY, f);
}

// A check box at the level: square (its side the width times the factor), and its pictures made
// once at that size from the whole skin picture, so that each paint draws them as they are rather
// than stretching the small picture into a box a pixel wider than high.
void scale_check_box(CPngBtn& btn, RECT& r, int w0, int h0) {
    if (w0 != h0) return;
    const int side = std::max(1, (int)(w0 * gScaleFactor));
    r.right = r.left + side;
    r.bottom = r.top + side;
    for (std::unique_ptr<ui::Bitmap>* img :
         {&btn.m_pImgNormal, &btn.m_pImgOver, &btn.m_pImgDown, &btn.m_pImgDisabled}) {
        if (!*img || (*img)->IsEmpty()) continue;
        const ui::Bitmap& from = **img;
        // A picture narrower than its box gives up its last column and row (the skin cache's
        // transparent edge), as the button's own stretching does.
        RECT src{0, 0, from.Width(), from.Height()};
        if (from.Width() < side) {
            src.right -= 1;
            src.bottom -= 1;
        }
        ui::MemCanvas c(side, side);
        c.DrawBitmap(from, RECT{0, 0, side, side}, src, ui::Interp::Smooth);
        *img = std::make_unique<ui::Bitmap>(c.ToBitmap());
    }
    if (btn.m_pBkImage) {
        ui::MemCanvas c(side, side);
        c.DrawBitmap(*btn.m_pBkImage, RECT{0, 0, side, side},
                     RECT{0, 0, btn.m_pBkImage->Width(), btn.m_pBkImage->Height()}, ui::Interp::Smooth);
        btn.m_pBkImage = std::make_unique<ui::Bitmap>(c.ToBitmap());
    }
}

void scale_child_rect(HWND child, HWND parent) {
    if (!child || !IsWindow(child)) return;
    RECT r = get_rect_in_parent(child, nullptr, parent);
    const int w0 = r.right - r.left, h0 = r.bottom - r.top;
    scale_rect(r);
    auto* btn = dynamic_cast<CPngBtn*>(CWnd::FromHandle(child));
    if (btn && btn->m_bCheckMode && !btn->m_strText.size() && btn->m_pImgNormal) scale_check_box(*btn, r, w0, h0);
    MoveWindow(child, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    // A skinned button's icon grows with the button.
    if (btn) scale_button_icon(*btn);
}

RECT scaled_rect(const RECT& r) {
    RECT s = r;
    if (gVar.nScaleLevel != 0) scale_rect(s);
    return s;
}

void scale_children(HWND parent) {
    if (gVar.nScaleLevel == 0 || !parent) return;
    for (HWND child : GetChildWindows(parent)) scale_child_rect(child, parent);
}

void centre_scaled_box(HWND box, HWND owner, int w, int h) {
    const float f = draw_factor();
    w = scaled_by(w, f);
    h = scaled_by(h, f);
    RECT base{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (owner) GetWindowRect(owner, &base);
    MoveWindow(box, base.left + (base.right - base.left - w) / 2, base.top + (base.bottom - base.top - h) / 2, w, h,
               TRUE);
}

void scale_page_rect(HWND page, HWND parent) {
    if (!page || !IsWindow(page)) return;
    RECT r = get_rect_in_parent(page, nullptr, parent);
    RECT client;
    GetClientRect(parent, &client);
    r.left = (LONG)(r.left * gScaleFactor);
    r.top = (LONG)(r.top * gScaleFactor);
    MoveWindow(page, r.left, r.top, client.right - r.left, client.bottom - r.top, TRUE);
}

void scale_rect(RECT& r) {
    r.left = (LONG)(r.left * gScaleFactor);
    r.top = (LONG)(r.top * gScaleFactor);
    r.right = (LONG)(r.right * gScaleFactor);
    r.bottom = (LONG)(r.bottom * gScaleFactor);
}

void scale_rectf(float& x, float& y, float& w, float& h) {
    x *= gScaleFactor;
    y *= gScaleFactor;
    w *= gScaleFactor;
    h *= gScaleFactor;
}

namespace {
// The region of the pixels for which transparent() is false, from runs row by row.
template <typename Transparent>
std::optional<ui::Region> RegionOfRuns(const ui::Bitmap* bmp, Transparent transparent) {
    constexpr size_t kBatch = 2000;
    std::optional<ui::Region> result;
    std::vector<RECT> rects;
    rects.reserve(100);
    auto flush = [&] {
        ui::Region part = ui::Region::FromRects(rects);
        if (result)
            result->Union(part);
        else
            result = part;
        rects.clear();
    };
    const int w = bmp->Width(), h = bmp->Height();
    for (int y = 0; y < h; ++y) {
        const ui::ARGB* row = bmp->Row(y);
        for (int x = 0; x < w;) {
            if (transparent(row[x])) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < w && !transparent(row[x])) ++x;
            rects.push_back(RECT{start, y, x, y + 1});
            if (rects.size() == kBatch) flush();
        }
    }
    flush();
    return result;
}
}  // namespace

std::optional<ui::Region> make_region_from_alpha(const ui::Bitmap* bmp, int minAlpha) {
    if (!bmp) return std::nullopt;
    return RegionOfRuns(bmp, [minAlpha](ui::ARGB p) { return (int)ui::ArgbA(p) < minAlpha; });
}

std::optional<ui::Region> make_region_from_bitmap(const ui::Bitmap* bmp, DWORD key, DWORD tolerance) {
    if (!bmp) return std::nullopt;
    // Per channel (shift 16 red, 8 green, 0 blue): the transparent range, the top capped at 255.
    int lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
        const int k = (int)((key >> (16 - 8 * i)) & 0xFF), t = (int)((tolerance >> (16 - 8 * i)) & 0xFF);
        lo[i] = k - t;
        hi[i] = std::min(255, k + t);
    }
    auto transparent = [&](ui::ARGB p) {
        const int c[3] = {ui::ArgbR(p), ui::ArgbG(p), ui::ArgbB(p)};
        for (int i = 0; i < 3; ++i)
            if (c[i] < lo[i] || c[i] > hi[i]) return false;
        return true;
    };
    return RegionOfRuns(bmp, transparent);
}

void create_png_button(CPngBtn* btn, CWnd* parent, const ui::Bitmap* nr, const ui::Bitmap* ov, const ui::Bitmap* dn,
                       BOOL check, BOOL tooltip, const char* text, RECT rc) {
    if (!btn) return;
    btn->Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, rc, CWnd::GetSafeHwnd(parent), 0);
    btn->SetImages(nr, ov, dn, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    btn->m_clrTextOver = gVar.clrBtnTxtOv;
    btn->m_clrTextNormal = gVar.clrBtnTxtNr;
    btn->m_clrTextDown = gVar.clrBtnTxtDn;
    if (check) btn->m_bCheckMode = 1;
    if (text) {
        btn->SetText(text, 0, 0);
        if (tooltip) btn->SetTooltip(text);
    }
    btn->m_bUseClipRgn = 0;
    if (HFONT f = SharedBtnFont()) btn->m_pFont = f;
    btn->m_bDebugFrame = gVar.UIDebug;
}

std::string disabled_skin_name(const std::string& normal) {
    // The state part and the extension apart: "<stem>" + "_nr" + ".png".
    const std::string tail = std::string("_nr") + ".png";
    if (normal.size() <= tail.size()) return {};
    const size_t stem = normal.size() - tail.size();
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower((unsigned char)normal[stem + i]) != tail[i]) return {};
    return normal.substr(0, stem) + "_ds" + ".png";
}

int NewSmallPngButton3(CPngBtn* btn, CWnd* parent, const ui::Bitmap* bk, const std::string& nr, const std::string& ov,
                       const std::string& dn, BOOL check, const char* text, RECT rc) {
    if (!btn) return 0;
    const bool copy = gVar.nScaleLevel != 0;
    const std::string* names[3] = {&nr, &ov, &dn};
    const ui::Bitmap* images[3];
    const std::string* missing = nullptr;
    for (int i = 0; i < 3; ++i) {
        images[i] = find_skin_image(*names[i], copy);
        if (!images[i]) missing = names[i];
    }
    if (missing) {
        // The name is text from outside (a file name): an argument of the format, never the format.
        base::ShowMessage(base::Format("NewSmallPngButton3. file %s not exist", missing->c_str()), "Warrning", MB_OK);
        return 0;
    }
    const int w = images[0]->Width(), h = images[0]->Height();
    const RECT r{rc.left, rc.top, rc.left + w, rc.top + h};
    btn->Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, r, CWnd::GetSafeHwnd(parent), 0);
    btn->SetImages(images[0], images[1], images[2], 0, 0, w, h);
    // The disabled state: the set's "_ds" image beside its "_nr" one, used whole. A set without one
    // keeps none (the disabled button then shows its background and caption only); no warning.
    if (const std::string ds = disabled_skin_name(nr); !ds.empty())
        if (const ui::Bitmap* img = find_skin_image(ds, copy); img && img->Width() > 0)
            btn->m_pImgDisabled = std::make_unique<ui::Bitmap>(*img);
    btn->m_clrTextOver = gVar.clrBtnTxtOv;
    btn->m_clrTextNormal = gVar.clrBtnTxtNr;
    btn->m_clrTextDown = gVar.clrBtnTxtDn;
    if (check) btn->m_bCheckMode = 1;
    if (text) {
        btn->SetText(text, 0, 0);
        if (gVar.BtnTips) btn->SetTooltip(text);
    }
    btn->MoveWindow(r, TRUE);
    if (bk) btn->m_pBkImage = cut_control_background(bk, r.left, r.top, r.right, r.bottom);
    if (HFONT f = SharedBtnFont()) btn->m_pFont = f;
    btn->m_bDebugFrame = gVar.UIDebug;
    return 1;
}

void add_capsule_path(ui::Path& path, int x, int y, int w, int h, int cap, bool horizontal) {
    if (horizontal) {
        path.AddArc(x, y, cap, h, 90, 180);
        path.AddLine(x + cap, y, x + w - cap, y);
        path.AddArc(x + w - cap, y, cap, h, 270, 180);
        path.AddLine(x + w - cap, y + h, x + cap, y + h);
    } else {
        path.AddArc(x, y, w, cap, 180, 180);
        path.AddLine(x + w, y + cap, x + w, y + h - cap);
        path.AddArc(x, y + h - cap, w, cap, 0, 180);
        path.AddLine(x, y + h - cap, x, y + cap);
    }
    path.CloseFigure();
}

void add_round_rect_path(ui::Path& path, int x, int y, int w, int h, int rx, int ry, bool roundLeft) {
    const int dx = 2 * rx, dy = 2 * ry;
    if (roundLeft) path.AddArc(x, y, dx, dy, 180, 90);
    path.AddLine(roundLeft ? x + rx : x, y, x + w - rx, y);
    path.AddArc(x + w - dx, y, dx, dy, 270, 90);
    path.AddLine(x + w, y + ry, x + w, y + h - ry);
    path.AddArc(x + w - dx, y + h - dy, dx, dy, 0, 90);
    path.AddLine(x + w - rx, y + h, roundLeft ? x + rx : x, y + h);
    if (roundLeft) path.AddArc(x, y + h - dy, dx, dy, 90, 90);
    path.AddLine(x, roundLeft ? y + h - ry : y + h, x, roundLeft ? y + ry : y);
    path.CloseFigure();
}
