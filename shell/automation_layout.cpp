#include "shell/automation_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "controls/combo_btn.h"
#include "controls/my_edit.h"
#include "controls/png_btn.h"
#include "controls/tree_ctrl_ex.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "platform/base/text.h"
#include "platform/ui/automation.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/canvas.h"
#include "platform/ui/dialog.h"
#include "platform/ui/font.h"
#include "platform/ui/window.h"
#include "shell/fonts.h"
#include "shell/page_services.h"
#include "shell/preferences_dlg.h"

namespace {

HWND find_top_level(const std::string& name) {
    if (!name.empty() && name[0] == '#') {
        const unsigned long id = std::strtoul(name.c_str() + 1, nullptr, 10);
        for (HWND h : GetTopLevelWindows())
            if ((unsigned long)(uintptr_t)h == id) return h;
        return nullptr;
    }
    for (HWND h : GetTopLevelWindows())
        if (IsWindowVisible(h) && GetWindowText(h) == name) return h;
    return nullptr;
}

int font_height(HFONT f) { return f ? std::abs(f->Height()) : 0; }

// 0xRRGGBB of a COLORREF.
unsigned rgb(COLORREF c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); }

// 0xRRGGBB of a list's selection band as drawn over the page's colour.
unsigned selection_band(ui::ARGB band) {
    const unsigned a = ui::ArgbA(band), under = rgb(gVar.clrBkg);
    auto mix = [&](unsigned top, unsigned bottom) { return (top * a + bottom * (255 - a) + 127) / 255; };
    return mix(ui::ArgbR(band), under >> 16 & 0xFF) << 16 | mix(ui::ArgbG(band), under >> 8 & 0xFF) << 8 |
           mix(ui::ArgbB(band), under & 0xFF);
}

// 0xRRGGBB of what a tree's unselected rows stand on: its background picture (its middle) or colour.
unsigned tree_ground(const CTreeCtrlEx& t) {
    if (t.m_pBkImage && !t.m_pBkImage->IsEmpty()) {
        const ui::ARGB p = t.m_pBkImage->GetPixel(t.m_pBkImage->Width() / 2, t.m_pBkImage->Height() / 2);
        return selection_band(p | 0xFF000000u);
    }
    return selection_band(t.m_clrBk);
}

// The contrast ratio of two colours 0xRRGGBB (relative luminance, sRGB).
double contrast(unsigned a, unsigned b) {
    auto lum = [](unsigned p) {
        auto ch = [](unsigned v) {
            const double c = v / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * ch(p >> 16 & 0xFF) + 0.7152 * ch(p >> 8 & 0xFF) + 0.0722 * ch(p & 0xFF);
    };
    const double x = lum(a), y = lum(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The pictures a tree draws on its selected row, each as the colour it shows on the band: the
// tree is repainted, and of the pixels of each picture's place in the window that differ from the
// band at all (what the picture draws), the median by how far they stand from it: what most of the
// picture shows, not a few corners where its strokes meet; the band's own colour when fewer than
// three differ at all (the picture vanishes on it). Empty without a selected row.
std::vector<unsigned> selected_row_icons(CTreeCtrlEx* t, HWND top, unsigned band) {
    std::vector<unsigned> out;
    const HTREEITEM sel = t->GetSelectedItem();
    RECT row{};
    if (!sel || !t->GetItemRect(sel, &row, TRUE)) return out;
    ui::StartDrawRecording();
    InvalidateRect(t->m_hWnd, nullptr, FALSE);
    UpdateWindow(t->m_hWnd);
    const std::vector<ui::Drawn> drawn = ui::StopDrawRecording();
    const ui::Bitmap pixels = ui::ReadWindowPixels(top);
    const RECT at = get_rect_in_parent(t->m_hWnd, nullptr, top);
    for (const ui::Drawn& d : drawn) {
        const int mid = (d.dst.top + d.dst.bottom) / 2;
        if (d.text || mid < row.top || mid >= row.bottom) continue;
        std::vector<std::pair<double, unsigned>> ink;
        for (int y = std::max(d.dst.top, row.top); y < std::min(d.dst.bottom, row.bottom); ++y)
            for (int x = std::max<int>(d.dst.left, 0); x < std::min<int>(d.dst.right, at.right - at.left); ++x) {
                const ui::ARGB p = pixels.GetPixel(at.left + x, at.top + y);
                const unsigned c = ui::ArgbR(p) << 16 | ui::ArgbG(p) << 8 | ui::ArgbB(p);
                if (const double k = contrast(c, band); k > 1.05) ink.emplace_back(k, c);
            }
        if (ink.size() < 3) {
            out.push_back(band);
            continue;
        }
        std::sort(ink.begin(), ink.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        out.push_back(ink[(ink.size() - 1) / 2].second);
    }
    return out;
}

std::string rect_text(const RECT& r) {
    return base::Format("%d,%d,%d,%d", (int)r.left, (int)r.top, (int)r.right, (int)r.bottom);
}

struct Walk {
    HWND top;
    bool drawn;  // each window repainted: what it draws follows it
    std::vector<std::string> items;

    // The pictures and texts the window draws itself, in the top-level window's client
    // coordinates (the window paints its client area from its origin).
    void AddDrawn(HWND h, const RECT& at, int index) {
        ui::StartDrawRecording();
        InvalidateRect(h, nullptr, FALSE);
        UpdateWindow(h);
        for (const ui::Drawn& d : ui::StopDrawRecording()) {
            const RECT r{at.left + d.dst.left, at.top + d.dst.top, at.left + d.dst.right, at.top + d.dst.bottom};
            if (!d.text) {
                items.push_back("image " + rect_text(r) +
                                base::Format(" parent=%d src=%d,%d", index, (int)d.src.cx, (int)d.src.cy));
                continue;
            }
            // One line whatever the text holds: the answer is a line.
            std::string text;
            for (char c : d.str) text += c == ';' ? ',' : c == '\n' || c == '\r' ? ' ' : c;
            items.push_back(
                "print " + rect_text(r) +
                base::Format(" parent=%d font=%d width=%d%s text=", index, d.fontHeight, d.width, d.cut ? " cut" : "") +
                text);
        }
    }

    void Add(HWND h, int parent) {
        const int index = (int)items.size();
        CWnd* w = CWnd::FromHandle(h);
        const RECT r = get_rect_in_parent(h, nullptr, top);
        std::string kind = "window", extra;
        auto* page = dynamic_cast<IHostedPage*>(w);
        if (auto* b = dynamic_cast<CPngBtn*>(w)) {
            kind = "button";
            // A drop-down: its click opens the popup menu.
            const auto* combo = dynamic_cast<CComboBtn*>(b);
            if (b->m_bOpensMenu || (combo && !combo->m_bNoPopup)) extra = " menu";
            // A check box: a click turns it on or off.
            if (b->m_bCheckMode) extra += " check";
            if (!b->m_strTip.empty()) {
                extra += " tip=\"";
                for (char c : b->m_strTip) {
                    if (c == '"' || c == '\\') extra += '\\';
                    extra += c == ';' ? ',' : c == '\n' || c == '\r' ? ' ' : c;
                }
                extra += '"';
            }
            if (!b->m_strText.empty()) {
                extra += base::Format(" font=%d text=", font_height(b->m_pFont ? b->m_pFont : b->m_font.get()));
                for (char c : b->m_strText) extra += c == ';' ? ',' : c;
            }
        } else if (auto* e = dynamic_cast<CMyEdit*>(w)) {
            kind = "edit";
            HFONT f = e->GetFont() ? e->GetFont() : e->m_pFont;
            // Where a line of text is drawn: the formatting rectangle, whose top the line starts
            // at, and the line's height in the field's font.
            RECT fmt{};
            e->GetRect(&fmt);
            POINT a{fmt.left, fmt.top}, b{fmt.right, fmt.bottom};
            ClientToScreen(h, &a);
            ClientToScreen(h, &b);
            ScreenToClient(top, &a);
            ScreenToClient(top, &b);
            ui::MemCanvas m(1, 1);
            m.SelectFont(f);
            extra = base::Format(" font=%d fmt=%s line=%d", font_height(f), rect_text(RECT{a.x, a.y, b.x, b.y}).c_str(),
                                 (int)m.GetTextMetrics().tmHeight);
        } else if (auto* t = dynamic_cast<CTreeCtrlEx*>(w)) {
            kind = "tree";
            const unsigned band = selection_band(t->m_clrSel);
            extra = base::Format(" font=%d row=%d sel=%06x,%06x,%06x", font_height(t->GetFont()), (int)t->m_nItemH,
                                 rgb(t->m_clrTextSel), band, tree_ground(*t));
            const std::vector<unsigned> icons = selected_row_icons(t, top, band);
            for (size_t i = 0; i < icons.size(); ++i) extra += base::Format("%s%06x", i ? "," : " icons=", icons[i]);
        } else if (page || dynamic_cast<CDialog*>(w)) {
            kind = "page";
            // A page whose content scrolls: its controls may lie beyond its view.
            if (dynamic_cast<CPreferencesDlg*>(w)) extra = " scroll";
        }
        items.push_back(kind + " " + rect_text(r) + base::Format(" parent=%d", parent) + extra);
        if (drawn) AddDrawn(h, r, index);
        for (HWND child : GetChildWindows(h))
            if (IsWindowVisible(child)) Add(child, index);
        if (page) {
            std::vector<RECT> cells;
            page->HitRects(cells);
            for (RECT c : cells) {
                POINT a{c.left, c.top}, b{c.right, c.bottom};
                ClientToScreen(h, &a);
                ClientToScreen(h, &b);
                ScreenToClient(top, &a);
                ScreenToClient(top, &b);
                items.push_back("cell " + rect_text(RECT{a.x, a.y, b.x, b.y}) + base::Format(" parent=%d", index));
            }
        }
    }
};

}  // namespace

void AddLayoutAutomationCommands() { ui::AddAutomationCommand("layout", &RunAutomationLayout); }

std::string RunAutomationLayout(const std::string& args) {
    std::string answer = "error: no such window";
    ui::RunOnUiThread(
        [&]() -> LRESULT {
            std::string name(base::Trim(args));
            const bool drawn = name.rfind("+drawn ", 0) == 0;
            if (drawn) name = std::string(base::Trim(name.substr(7)));
            const HWND top = find_top_level(name);
            if (!top) return 0;
            Walk walk{top, drawn, {}};
            RECT c;
            GetClientRect(top, &c);
            for (HWND child : GetChildWindows(top))
                if (IsWindowVisible(child)) walk.Add(child, -1);
            // What the window draws itself (a popup menu's rows, a box's texts), parent -1.
            if (drawn) walk.AddDrawn(top, RECT{0, 0, c.right, c.bottom}, -1);
            // The heights of the level's four shared fonts follow the page font.
            answer =
                base::Format("ok %dx%d font=%d fonts=%d,%d,%d,%d", (int)c.right, (int)c.bottom, font_height(gFont2),
                             font_height(gFont1), font_height(gFont2), font_height(gFont3), font_height(gFont4));
            for (const std::string& item : walk.items) answer += "; " + item;
            return 0;
        },
        0);
    return answer;
}
