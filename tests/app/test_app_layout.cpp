// Every page of every sample device, in English and German, at the display scale levels 0 to 3
// (the screen size picks the level), as the `layout` command of the running program reports it:
// every window and every rectangle a page reacts to lies inside its parent and the main window, no
// two things a user clicks overlap, each of them grows with the level, and the lists and fields use
// the level's font; the pictures a window draws itself grow with it and its texts are in the
// level's fonts; a list's selected row stands out from the others. The log-on box too, and the
// boxes stand centred over their parents. At level 1, a click on a cell of the key page's mouse,
// media and advanced tabs gives the key that function, which the saved keyboard receives. The
// registration box too, and the line of text of every field lies in the field's middle. The
// pictures of a list's selected row stand out from its band; the boxes that name unreadable stores
// show every name whole, and the exit's leaves no empty window behind it; the macro editor's ruler
// labels stand apart.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/ui/automation.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/ui_types.h"
#include "quill_process.h"

namespace {

struct Item {
    std::string kind;
    RECT r{};
    int parent = -1;
    int font = 0;
    bool scroll = false;  // a page whose content scrolls
    unsigned selText = 0, selBand = 0, selGround = 0;
    bool sel = false;             // a list's selected row: its text and band, the unselected rows' ground (0xRRGGBB)
    std::vector<unsigned> icons;  // and the colour each picture of that row shows on its band
    RECT fmt{};                   // an edit's formatting rectangle, where its line of text starts
    int line = 0;                 // and that line's height
    int row = 0;                  // a list's row height
    SIZE src{};                   // an image: the part of the picture drawn
    int width = 0;                // a print: the text's width as laid out
    bool cut = false;             // a print: ended with an ellipsis or wider than its place
    bool menu = false;            // a button whose click opens a popup menu
    bool check = false;           // a check box
    std::string tip;              // a button's tip
    std::string text;
};

struct Layout {
    int w = 0, h = 0, font = 0;
    int fonts[4] = {};  // the level's four shared fonts
    std::vector<Item> items;
    std::vector<Item> drawn;  // what the windows draw themselves (+drawn), parent an index of items
    std::string answer;
};

Layout ParseLayout(const std::string& answer) {
    Layout l;
    l.answer = answer;
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
        const size_t end = answer.find("; ", at);
        parts.push_back(answer.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 2;
    }
    if (parts.empty() || std::sscanf(parts[0].c_str(), "ok %dx%d font=%d fonts=%d,%d,%d,%d", &l.w, &l.h, &l.font,
                                     &l.fonts[0], &l.fonts[1], &l.fonts[2], &l.fonts[3]) != 7)
        return l;
    std::vector<int> index;  // of each entry of the answer in items, -1 for drawn things
    for (size_t i = 1; i < parts.size(); ++i) {
        Item it;
        std::istringstream in(parts[i]);
        std::string rect, word;
        in >> it.kind >> rect;
        std::sscanf(rect.c_str(), "%d,%d,%d,%d", (int*)&it.r.left, (int*)&it.r.top, (int*)&it.r.right,
                    (int*)&it.r.bottom);
        while (in >> word) {
            if (word.rfind("parent=", 0) == 0) it.parent = std::atoi(word.c_str() + 7);
            if (word.rfind("font=", 0) == 0) it.font = std::atoi(word.c_str() + 5);
            if (word == "scroll") it.scroll = true;
            if (word.rfind("fmt=", 0) == 0)
                std::sscanf(word.c_str() + 4, "%d,%d,%d,%d", (int*)&it.fmt.left, (int*)&it.fmt.top, (int*)&it.fmt.right,
                            (int*)&it.fmt.bottom);
            if (word.rfind("line=", 0) == 0) it.line = std::atoi(word.c_str() + 5);
            if (word.rfind("row=", 0) == 0) it.row = std::atoi(word.c_str() + 4);
            if (word.rfind("sel=", 0) == 0)
                it.sel = std::sscanf(word.c_str() + 4, "%x,%x,%x", &it.selText, &it.selBand, &it.selGround) == 3;
            if (word.rfind("icons=", 0) == 0) {
                std::istringstream list(word.substr(6));
                for (std::string c; std::getline(list, c, ',');)
                    it.icons.push_back((unsigned)std::stoul(c, nullptr, 16));
            }
            if (word.rfind("src=", 0) == 0) std::sscanf(word.c_str() + 4, "%d,%d", (int*)&it.src.cx, (int*)&it.src.cy);
            if (word.rfind("width=", 0) == 0) it.width = std::atoi(word.c_str() + 6);
            if (word == "cut") it.cut = true;
            if (word == "menu") it.menu = true;
            if (word == "check") it.check = true;
            if (word.rfind("tip=\"", 0) == 0) {
                // Up to the closing quote ('"' and '\' inside escaped with '\').
                const size_t t = parts[i].find(" tip=\"") + 6;
                size_t e = t;
                for (; e < parts[i].size() && parts[i][e] != '"'; ++e) {
                    if (parts[i][e] == '\\') ++e;
                    if (e < parts[i].size()) it.tip += parts[i][e];
                }
                // The words of the tip are not the item's.
                in.clear();
                in.str(parts[i].substr(std::min(e + 1, parts[i].size())));
            }
            if (word.rfind("text=", 0) == 0) {
                const size_t t = parts[i].find(" text=");
                it.text = parts[i].substr(t + 6);
                break;
            }
        }
        if (it.parent >= 0) it.parent = it.parent < (int)index.size() ? index[(size_t)it.parent] : -1;
        const bool drawn = it.kind == "image" || it.kind == "print";
        index.push_back(drawn ? -1 : (int)l.items.size());
        (drawn ? l.drawn : l.items).push_back(it);
    }
    return l;
}

bool Inside(const RECT& in, const RECT& out) {
    return in.left >= out.left && in.top >= out.top && in.right <= out.right && in.bottom <= out.bottom;
}
bool Overlap(const RECT& a, const RECT& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
std::string Str(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}
std::string Describe(const Layout& l, int i) {
    const Item& it = l.items[i];
    return "#" + std::to_string(i) + " " + it.kind + " " + Str(it.r) + (it.text.empty() ? "" : " \"" + it.text + "\"");
}
bool Clickable(const Item& it) { return it.kind != "page" && it.kind != "window"; }
bool Ancestor(const Layout& l, int a, int i) {
    for (int p = l.items[i].parent; p >= 0; p = l.items[p].parent)
        if (p == a) return true;
    return false;
}

// The contrast ratio of two colours 0xRRGGBB (relative luminance, sRGB).
double Contrast(unsigned a, unsigned b) {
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

// The page whose content scrolls that holds the item, -1 for none.
int Scroller(const Layout& l, int i) {
    for (int p = l.items[i].parent; p >= 0; p = l.items[p].parent)
        if (l.items[p].scroll) return p;
    return -1;
}

// What holds at every level: inside the parent and the window, nothing clickable overlapping. In
// a page whose content scrolls, only what is in its view counts, and may be cut at its edges.
void CheckWhole(const Layout& l, const std::string& where) {
    const RECT window{0, 0, l.w, l.h};

    for (int i = 0; i < (int)l.items.size(); ++i) {
        const Item& it = l.items[i];
        if (it.r.right <= it.r.left || it.r.bottom <= it.r.top) continue;
        if (it.kind == "edit") {
            // The line of text: from the formatting rectangle's top, one line high, centred across
            // it; inside the field and in its middle both ways (a pixel of rounding aside).
            const RECT line{it.fmt.left, it.fmt.top, it.fmt.right, it.fmt.top + it.line};
            EXPECT_TRUE(it.line > 0 && Inside(line, it.r) && line.bottom <= it.fmt.bottom)
                << where << ": the text of " << Describe(l, i) << " at " << Str(line) << " in " << Str(it.fmt);
            EXPECT_LE(std::abs((int)(line.top + line.bottom) - (int)(it.r.top + it.r.bottom)), 3)
                << where << ": the text of " << Describe(l, i) << " at " << Str(line) << " is not centred up and down";
            EXPECT_LE(std::abs((int)(line.left + line.right) - (int)(it.r.left + it.r.right)), 3)
                << where << ": the text of " << Describe(l, i) << " at " << Str(line) << " is not centred across";
        }
        // A button of a page that shows only a picture tells in its tip what it does.
        if (it.kind == "button" && it.text.empty() && !it.check && it.parent >= 0 &&
            l.items[it.parent].kind == "page") {
            EXPECT_FALSE(it.tip.empty()) << where << ": the icon button " << Describe(l, i) << " has no tip";
        }
        if (it.sel) {
            EXPECT_GE(Contrast(it.selText, it.selBand), 4.5) << where << ": the selected row of " << Describe(l, i)
                                                             << std::hex << ", " << it.selText << " on " << it.selBand;
            // The band a user tells the selected row by.
            EXPECT_GE(Contrast(it.selBand, it.selGround), 3.0)
                << where << ": the selected row's band of " << Describe(l, i) << std::hex << ", " << it.selBand
                << " on the rows' " << it.selGround;
            // Its pictures (icons, folder marks) as readable on the band as a picture has to be.
            for (unsigned icon : it.icons)
                EXPECT_GE(Contrast(icon, it.selBand), 3.0)
                    << where << ": a picture on the selected row of " << Describe(l, i) << std::hex << ", " << icon
                    << " on " << it.selBand;
        }

        if (const int s = Scroller(l, i); s >= 0) {
            const RECT view = l.items[s].r;
            if (!Overlap(it.r, view)) continue;
            if (Clickable(it))
                for (int j = i + 1; j < (int)l.items.size(); ++j)
                    if (Clickable(l.items[j]) && Overlap(it.r, l.items[j].r) && Overlap(l.items[j].r, view) &&
                        !Ancestor(l, i, j) && !Ancestor(l, j, i))
                        ADD_FAILURE() << where << ": " << Describe(l, i) << " overlaps " << Describe(l, j);
            continue;
        }
        EXPECT_TRUE(Inside(it.r, window))
            << where << ": " << Describe(l, i) << " leaves the window " << l.w << "x" << l.h;
        if (it.parent >= 0) {
            EXPECT_TRUE(Inside(it.r, l.items[it.parent].r))
                << where << ": " << Describe(l, i) << " leaves its parent " << Describe(l, it.parent);
        }
        if (!Clickable(it)) continue;
        for (int j = i + 1; j < (int)l.items.size(); ++j)
            if (Clickable(l.items[j]) && !Ancestor(l, i, j) && !Ancestor(l, j, i) && Overlap(it.r, l.items[j].r))
                ADD_FAILURE() << where << ": " << Describe(l, i) << " overlaps " << Describe(l, j);
    }
}

// What the level changes: every clickable thing grows by the level's factor (a pixel or two of
// rounding aside), fonts grow, lists and fields draw in the page font of the level.
void CheckGrown(const Layout& base, const Layout& l, float f, const std::string& where) {
    ASSERT_EQ(base.items.size(), l.items.size()) << where << ": other windows than at level 0\n"
                                                 << base.answer << "\n"
                                                 << l.answer;
    for (int i = 0; i < (int)l.items.size(); ++i) {
        const Item &a = base.items[i], &b = l.items[i];
        ASSERT_EQ(a.kind, b.kind) << where << ": " << Describe(l, i);
        if (a.kind == "window") {
            // A control that is a window of its own (a mark, a slider, a bar) grows too.
            // (the device strip's width rounds at the level: a few hundredths of slack)
            EXPECT_TRUE(b.r.right - b.r.left >= (int)((a.r.right - a.r.left) * f * 0.97f) - 2 &&
                        b.r.bottom - b.r.top >= (int)((a.r.bottom - a.r.top) * f * 0.97f) - 2)
                << where << ": " << Describe(l, i) << " was " << Str(a.r);
        }
        if (!Clickable(a)) continue;
        const int w0 = a.r.right - a.r.left, h0 = a.r.bottom - a.r.top;
        EXPECT_GE(b.r.right - b.r.left, (int)(w0 * f) - 2) << where << ": " << Describe(l, i) << " was " << Str(a.r);
        EXPECT_GE(b.r.bottom - b.r.top, (int)(h0 * f) - 2) << where << ": " << Describe(l, i) << " was " << Str(a.r);
        if (a.font > 0) {
            EXPECT_GT(b.font, a.font) << where << ": the font of " << Describe(l, i);
        }
        if (a.row > 0) {
            EXPECT_GE(b.row, (int)(a.row * f) - 2)
                << where << ": the rows of " << Describe(l, i) << ", " << a.row << " px at level 0";
        }
        if (b.kind == "tree") {
            EXPECT_GT(b.row, 0) << where << ": " << Describe(l, i) << " tells no row height";
        }
        if (b.kind == "tree" || b.kind == "edit") {
            EXPECT_EQ(b.font, l.font) << where << ": " << Describe(l, i) << " not in the page font";
        }
    }
    // Every picture a window draws itself grows by the factor: the n-th picture of a window against
    // its n-th at level 0. A window that draws another number of pictures (one that composes its
    // picture at the unscaled size first) is left to its rectangles, as is a picture over the whole
    // window at both levels (its background: the window's own size says enough).
    std::map<int, std::vector<RECT>> images0, images;
    for (const Item& d : base.drawn)
        if (d.kind == "image") images0[d.parent].push_back(d.r);
    for (const Item& d : l.drawn)
        if (d.kind == "image") images[d.parent].push_back(d.r);
    for (const auto& [window, list] : images) {
        const std::vector<RECT>& list0 = images0[window];
        if (list0.size() != list.size()) continue;
        for (size_t n = 0; n < list.size(); ++n) {
            const RECT a = list0[n], b = list[n];
            // Parent -1: the top-level window itself (a menu, a box, a tip).
            const RECT w0 = window < 0 ? RECT{0, 0, base.w, base.h} : base.items[window].r,
                       w1 = window < 0 ? RECT{0, 0, l.w, l.h} : l.items[window].r;
            auto same = [](const RECT& x, const RECT& y) {
                return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
            };
            if (same(a, w0) && same(b, w1)) continue;
            EXPECT_TRUE(b.right - b.left >= (int)((a.right - a.left) * f) - 2 &&
                        b.bottom - b.top >= (int)((a.bottom - a.top) * f) - 2)
                << where << ": the picture at " << Str(b) << " in " << (window < 0 ? "the window" : Describe(l, window))
                << " was " << Str(a);
        }
    }
    // A check box stays square, and its picture is one made at the level's size, drawn as it is
    // (not the level-0 picture stretched); the label right of it stands off by the gap times the
    // factor.
    for (int i = 0; i < (int)l.items.size(); ++i) {
        const Item &a = base.items[i], &b = l.items[i];
        if (!b.check) continue;
        const int w0 = a.r.right - a.r.left, h0 = a.r.bottom - a.r.top;
        // A small square mark (a box or a radio); switches and the larger picture buttons that
        // turn on and off are left to their rectangles.
        const bool box = w0 == h0 && w0 >= 6 && w0 <= 24;
        if (box) {
            EXPECT_EQ(b.r.right - b.r.left, b.r.bottom - b.r.top)
                << where << ": the check box " << Describe(l, i) << " is not square, " << Str(a.r) << " at level 0";
        }
        for (const Item& d : l.drawn) {
            if (!box || d.kind != "image" || d.parent != i) continue;
            EXPECT_TRUE(d.src.cx == d.r.right - d.r.left && d.src.cy == d.r.bottom - d.r.top)
                << where << ": the check box " << Describe(l, i) << " draws " << d.src.cx << "x" << d.src.cy
                << " of its picture into " << Str(d.r);
        }
        // The label: the nearest text of its page that starts right of it on its line.
        auto label = [&](const Layout& at, const Item& box) -> const Item* {
            const Item* best = nullptr;
            for (const Item& d : at.drawn)
                if (d.kind == "print" && d.parent == box.parent && d.r.left >= box.r.right &&
                    d.r.left - box.r.right < 3 * (box.r.right - box.r.left) + 8 && d.r.top < box.r.bottom &&
                    box.r.top < d.r.bottom && (!best || d.r.left < best->r.left))
                    best = &d;
            return best;
        };
        const Item *t0 = label(base, a), *t = label(l, b);
        if (!t0 || !t || t0->text != t->text) continue;
        const int gap0 = t0->r.left - a.r.right, gap = t->r.left - b.r.right;
        EXPECT_GE(gap, (int)(gap0 * f) - 2) << where << ": \"" << t->text << "\" stands " << gap << " px right of "
                                            << Describe(l, i) << ", " << gap0 << " at level 0";
    }
    // A caption that stands in from its button's left edge stands in by that times the factor;
    // the picture under the device strip (the window at the top without a parent) is the same part
    // of the header picture at every level.
    for (const Item& d : l.drawn) {
        if (d.kind != "print" || d.parent < 0 || l.items[d.parent].kind != "button") continue;
        const auto was = std::find_if(base.drawn.begin(), base.drawn.end(), [&](const Item& b0) {
            return b0.kind == "print" && b0.parent == d.parent && b0.text == d.text;
        });
        if (was == base.drawn.end()) continue;
        const int in0 = was->r.left - base.items[d.parent].r.left, in = d.r.left - l.items[d.parent].r.left;
        if (in0 <= 0) continue;
        EXPECT_GE(in, (int)(in0 * f) - 1) << where << ": \"" << d.text << "\" stands " << in << " px in "
                                          << Describe(l, d.parent) << ", " << in0 << " at level 0";
    }
    for (int i = 0; i < (int)l.items.size(); ++i) {
        if (l.items[i].kind != "window" || l.items[i].parent != -1) continue;
        auto first = [&](const Layout& at) -> const Item* {
            for (const Item& d : at.drawn)
                if (d.kind == "image" && d.parent == i) return &d;
            return nullptr;
        };
        const Item *a = first(base), *b = first(l);
        if (!a || !b) continue;
        // (the strip's width rounds at the level: a few hundredths of slack)
        EXPECT_TRUE(std::abs(b->src.cx - a->src.cx) <= a->src.cx / 30 + 2 &&
                    std::abs(b->src.cy - a->src.cy) <= a->src.cy / 30 + 2)
            << where << ": the strip " << Describe(l, i) << " draws " << b->src.cx << "x" << b->src.cy
            << " of the header picture, " << a->src.cx << "x" << a->src.cy << " at level 0";
    }
    // Texts in one of the level's four fonts; one drawn at level 0 in a font of its own (a key label
    // shrunk to its key, a cell's own font) may keep one that grew by the factor.
    auto shared = [](const Layout& at, int font) {
        return std::count(std::begin(at.fonts), std::end(at.fonts), font) > 0;
    };
    for (const Item& d : l.drawn) {
        if (d.kind != "print" || d.font <= 0) continue;
        const auto was = std::find_if(base.drawn.begin(), base.drawn.end(), [&](const Item& b0) {
            return b0.kind == "print" && b0.parent == d.parent && b0.text == d.text;
        });
        if (was == base.drawn.end() || was->font <= 0) continue;
        const bool ok = shared(l, d.font) || (!shared(base, was->font) && d.font >= (int)(was->font * f) - 1);
        EXPECT_TRUE(ok) << where << ": \"" << d.text << "\" at " << Str(d.r) << " in "
                        << (d.parent < 0 ? "the window" : Describe(l, d.parent)) << " in a font of " << d.font
                        << " px (" << was->font << " at level 0); the level's are " << l.fonts[0] << "," << l.fonts[1]
                        << "," << l.fonts[2] << "," << l.fonts[3];
    }
}

// A window that opens over a page for a moment (a menu, a box, a tip): the window itself grows
// with the level, and only once (its texts' widths follow the fonts, which round: a few hundredths
// of slack either way).
void CheckWindowGrown(const Layout& base, const Layout& l, float f, const std::string& where) {
    EXPECT_GE(l.w, (int)(base.w * f * 0.97f) - 2) << where << ": " << l.w << " wide, " << base.w << " at level 0";
    EXPECT_GE(l.h, (int)(base.h * f * 0.97f) - 2) << where << ": " << l.h << " high, " << base.h << " at level 0";
    EXPECT_LE(l.w, (int)(base.w * f * 1.1f) + 4) << where << ": " << l.w << " wide, " << base.w << " at level 0";
    EXPECT_LE(l.h, (int)(base.h * f * 1.1f) + 4) << where << ": " << l.h << " high, " << base.h << " at level 0";
    // What the window writes itself (its labels, rows and notes) has its place grown too: the n-th
    // text against its n-th at level 0 (a place laid out by a text's own extent grows with the
    // font, a little less than the factor).
    std::vector<RECT> prints0, prints;
    for (const Item& d : base.drawn)
        if (d.kind == "print" && d.parent < 0) prints0.push_back(d.r);
    for (const Item& d : l.drawn)
        if (d.kind == "print" && d.parent < 0) prints.push_back(d.r);
    if (prints0.size() != prints.size()) return;
    for (size_t n = 0; n < prints.size(); ++n) {
        const RECT a = prints0[n], b = prints[n];
        EXPECT_TRUE(b.right - b.left >= (int)((a.right - a.left) * f * 0.9f) - 2 &&
                    b.bottom - b.top >= (int)((a.bottom - a.top) * f * 0.9f) - 2)
            << where << ": the text at " << Str(b) << " was " << Str(a);
        // Its margin from the window's left edge grows too (a row's text in a menu).
        EXPECT_GE(b.left, (int)(a.left * f * 0.9f) - 1)
            << where << ": the text at " << Str(b) << " stands " << b.left << " px in, " << a.left << " at level 0";
    }
}

// Every text such a window draws stands whole in its place: not cut short, its place at least a
// line of its font high.
void CheckTextsInside(const Layout& l, const std::string& where) {
    for (const Item& d : l.drawn) {
        if (d.kind != "print") continue;
        EXPECT_FALSE(d.cut) << where << ": \"" << d.text << "\" at " << Str(d.r) << " is cut";
        const int h = d.r.bottom - d.r.top;
        if (h > 1 && d.font > 0) {
            EXPECT_GE(h, d.font - 1) << where << ": \"" << d.text << "\" at " << Str(d.r) << " in a " << d.font
                                     << " px font";
        }
    }
}

// A box's text button alone on its row (nothing else a user clicks beside it) stands across the
// box's middle.
void CheckLoneButtonsCentred(const Layout& l, const std::string& where) {
    for (int i = 0; i < (int)l.items.size(); ++i) {
        const Item& b = l.items[i];
        if (b.kind != "button" || b.text.empty() || b.menu || b.parent != -1) continue;
        bool alone = true;
        for (int j = 0; j < (int)l.items.size(); ++j)
            if (j != i && Clickable(l.items[j]) && l.items[j].r.top < b.r.bottom && b.r.top < l.items[j].r.bottom)
                alone = false;
        if (!alone) continue;
        EXPECT_LE(std::abs((int)(b.r.left + b.r.right) - l.w), 4)
            << where << ": " << Describe(l, i) << " stands alone off the middle of the box " << l.w << " wide";
    }
}

// A field of a `settings` answer.
std::string Field(const std::string& answer, const std::string& key) {
    size_t at = answer.find(" " + key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 2;
    size_t end = answer.find(' ', at);
    if (key == "navi") {
        end = std::string::npos;
        for (const char* next : {" badge=", " close=", " music=", " battery=", " tip=", " strip="})
            end = std::min(end, answer.find(next, at));
    }
    return answer.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string Centre(const RECT& r) {
    return std::to_string((r.left + r.right) / 2) + " " + std::to_string((r.top + r.bottom) / 2);
}

// A text of the language's text.xml.
std::string UiText(const std::string& appDir, const std::string& code, const std::string& key) {
    std::ifstream f(appDir + "/text/" + code + "/text.xml");
    std::stringstream s;
    s << f.rdbuf();
    const std::string xml = s.str(), open = "<" + key + ">";
    const size_t at = xml.find(open);
    if (at == std::string::npos) return "";
    return xml.substr(at + open.size(), xml.find('<', at + open.size()) - at - open.size());
}

int FindButton(const Layout& l, const std::string& text) {
    for (int i = 0; i < (int)l.items.size(); ++i)
        if (l.items[i].kind == "button" && l.items[i].text == text) return i;
    return -1;
}

// The visible top-level window of that title in a `windows` answer: its "#id" and screen rectangle.
struct TopWindow {
    std::string id;
    RECT r{};
};
std::optional<TopWindow> FindTop(const std::string& windows, const std::string& title) {
    const std::string quoted = " \"" + title + "\" ";
    for (size_t at = windows.find(quoted); at != std::string::npos; at = windows.find(quoted, at + 1)) {
        TopWindow w;
        char state[16] = {};
        if (std::sscanf(windows.c_str() + at + quoted.size(), "%d,%d,%d,%d %15[a-z]", (int*)&w.r.left, (int*)&w.r.top,
                        (int*)&w.r.right, (int*)&w.r.bottom, state) != 5 ||
            std::string(state) != "visible")
            continue;
        const size_t hash = windows.rfind('#', at);
        if (hash != std::string::npos) w.id = windows.substr(hash, at - hash);
        return w;
    }
    return std::nullopt;
}

// The box stands centred over its parent (both screen rectangles), a pixel of rounding aside.
void ExpectCentred(const RECT& box, const RECT& parent, const std::string& what) {
    const int dx = (box.left + box.right) - (parent.left + parent.right),
              dy = (box.top + box.bottom) - (parent.top + parent.bottom);
    EXPECT_TRUE(std::abs(dx) <= 2 && std::abs(dy) <= 2) << what << " at " << Str(box) << " over " << Str(parent)
                                                        << ": its centre is off by " << dx / 2.0 << ", " << dy / 2.0;
}

// The pixels of the key at r in a snapshot: its face (the commonest colour inside it, its edge
// left out: an eighth of its shorter side) and the points inside that stand out of the face by 3:1
// or more (its label).
struct KeyLook {
    unsigned face = 0;
    std::vector<POINT> label;
};
RECT KeyInside(const RECT& r) {
    const int m = std::max<int>(3, std::min(r.right - r.left, r.bottom - r.top) / 8);
    return RECT{r.left + m, r.top + m, r.right - m, r.bottom - m};
}
unsigned PixelAt(const ui::Bitmap& b, int x, int y) { return b.GetPixel(x, y) & 0xFFFFFF; }
unsigned FaceOf(const ui::Bitmap& b, const RECT& r) {
    std::map<unsigned, int> seen;
    const RECT in = KeyInside(r);
    for (int y = in.top; y < in.bottom; ++y)
        for (int x = in.left; x < in.right; ++x) ++seen[PixelAt(b, x, y)];
    unsigned face = 0;
    int most = 0;
    for (const auto& [p, n] : seen)
        if (n > most) most = n, face = p;
    return face;
}
KeyLook LookOf(const ui::Bitmap& b, const RECT& r) {
    KeyLook k;
    k.face = FaceOf(b, r);
    const RECT in = KeyInside(r);
    for (int y = in.top; y < in.bottom; ++y)
        for (int x = in.left; x < in.right; ++x)
            if (Contrast(PixelAt(b, x, y), k.face) >= 3.0) k.label.push_back(POINT{x, y});
    return k;
}

// On the per-key page (the per-key effect shown): the label of each key of a table of shapes
// coloured in the page's colour and in a stored colour (the first swatch, white) stands out of the
// key's colour by 3:1 at least, as it does on the unlit key. The keys of KB.ini in the picture: A
// (K60, square), the left Shift (K75), Enter (K71) and the space bar (K95).
void CheckPerKeyLabels(ui::AutomationClient& c, e2e::QuillSandbox& box, const Layout& page, float f,
                       const std::string& run) {
    auto litKeys = [&] {
        const std::string l = c.Command("lighting");
        const size_t at = l.find(" lit=");
        return at == std::string::npos ? -1 : std::atoi(l.c_str() + at + 5);
    };
    const std::string l = c.Command("lighting");
    int px = 0, py = 0;
    ASSERT_EQ(std::sscanf(l.c_str() + l.find(" picture=") + 9, "%d,%d", &px, &py), 2) << l;
    const struct {
        const char* name;
        RECT at;  // in the picture, unscaled
    } table[] = {{"A", {86, 153, 120, 187}},
                 {"Shift", {20, 191, 102, 225}},
                 {"Enter", {504, 153, 586, 187}},
                 {"the space bar", {162, 229, 396, 263}}};
    std::vector<RECT> keys;
    for (const auto& k : table)
        keys.push_back(RECT{px + (int)(k.at.left * f), py + (int)(k.at.top * f), px + (int)(k.at.right * f),
                            py + (int)(k.at.bottom * f)});
    auto click = [&](const RECT& key) { ASSERT_EQ(c.Command("click Quill E2E " + Centre(key)), "ok"); };
    const std::string away = "move Quill E2E " + std::to_string((int)(600 * f)) + " 4";
    int n = 0;
    auto shot = [&] {
        EXPECT_EQ(c.Command(away), "ok");
        const std::string file = box.Dir("perkey" + std::to_string(n++) + ".png");
        EXPECT_EQ(c.Command("snapshot Quill E2E " + file).rfind("ok ", 0), 0u);
        return ui::LoadBitmapFile(file);
    };
    // Each key unlit (a click colours an unlit key and clears a lit one), then coloured in the
    // page's colour, then unlit again and coloured in the stored colour.
    for (const RECT& key : keys) {
        const int before = litKeys();
        click(key);
        const int after = litKeys();
        ASSERT_NE(before, after) << run << ": the click on the key at " << Str(key) << " changed nothing";
        if (after > before) click(key);
    }
    const ui::Bitmap unlit = shot();
    for (const RECT& key : keys) click(key);
    const ui::Bitmap coloured = shot();
    for (const RECT& key : keys) click(key);
    // The first swatch: the first rectangle the page answers clicks in beside its controls.
    std::optional<RECT> swatch;
    for (const Item& it : page.items)
        if (it.kind == "cell" && !swatch) swatch = it.r;
    ASSERT_TRUE(swatch) << page.answer;
    ASSERT_EQ(c.Command("click Quill E2E " + Centre(*swatch)), "ok");
    for (const RECT& key : keys) click(key);
    const ui::Bitmap stored = shot();

    for (size_t i = 0; i < keys.size(); ++i) {
        const RECT& key = keys[i];
        const std::string what = run + ": " + table[i].name + " at " + Str(key);
        const KeyLook look = LookOf(unlit, key);
        EXPECT_FALSE(look.label.empty()) << what << ": no label on the unlit key";
        const struct {
            const char* what;
            const ui::Bitmap& shot;
        } cases[] = {{"the page's colour", coloured}, {"the stored colour", stored}};
        for (const auto& k : cases) {
            const unsigned face = FaceOf(k.shot, key);
            EXPECT_NE(face, look.face) << what << " did not take " << k.what;
            double best = 0;
            for (const POINT& p : look.label) best = std::max(best, Contrast(PixelAt(k.shot, p.x, p.y), face));
            EXPECT_GE(best, 3.0) << what << ": its label in " << k.what << std::hex << " (" << face << ") stands "
                                 << best << ":1 against it";
        }
    }
}

struct Level {
    int level;
    const char* screen;
    float factor;
};
constexpr Level kLevels[] = {
    {0, "1920x1080", 1.0f}, {1, "2560x1440", 1.4f}, {2, "2880x1620", 1.6f}, {3, "3840x2160", 1.8f}};

// Starts quill with every sample device at that screen size, in that language, with the account
// feature on (the user button, the log-on box, the share and account pages) and logged on.
void StartAll(e2e::QuillSandbox& box, int lang, const char* screen, const std::string& macLayout = "") {
    e2e::QuillSandbox::Run("sed -i 's/^EnableYun=.*/EnableYun=1/' '" + box.Dir("app") + "/Cfg.ini'");
    if (!macLayout.empty())
        e2e::QuillSandbox::Run("sed -i 's/^MacLayout=.*/MacLayout=" + macLayout + "/' '" + box.Dir("app") +
                               "/Cfg.ini'");
    e2e::QuillSandbox::Run("mkdir -p '" + box.Dir("data/Quill") + "' && printf '[OPT]\\nLangIndex=" +
                           std::to_string(lang) + "\\n' > '" + box.Dir("data/Quill/lang.ini") + "'");
    // Logged on as the account record saved it (the account page shows without a server): the
    // flag, the user name in 15 bytes, the digest in 64, a reserved byte, no automatic log-on.
    std::string record(88, '\0');
    record[0] = 1;
    record.replace(4, 6, "tester");
    std::ofstream(box.Dir("data/Quill/Register.dct"), std::ios::binary) << record;
    const std::string scenario = testing_support::SourceDir() + "/sim/scenarios/all-samples.ini";
    box.Start("",
              std::string("QUILL_UI=headless QUILL_SCREEN=") + screen + " QUILL_HID=sim QUILL_SIM='" + scenario + "'");
}

constexpr const char* kCodes[] = {"en", "de"};

// Per view (device, page, tab; the log-on box) its layout.
using Views = std::map<std::string, Layout>;

// Starts the program at the level in the language and walks every page of every sample device and
// the log-on box. Each view is whole when check holds; it is kept in *record when that is given,
// and compared with its level-0 layout of *base when that is given.
void WalkEveryView(int lang, const Level& lv, bool check, Views* record, const Views* base) {
    const char* const devices[] = {"Alder 104", "Birch 104S", "Cedar 104F", "Dune 104W",
                                   "Elm 104R",  "Fir 104C",   "Gale M25",   "Fir M2C"};
    const char* const tabKeys[] = {"tc_msg29", "tc_msg30", "tc_msg31", "tc_mac_def", "tc_msg28", "tc_msg32"};
    const std::string run = std::string(kCodes[lang]) + ", level " + std::to_string(lv.level);
    SCOPED_TRACE(run);
    e2e::QuillSandbox box;
    StartAll(box, lang, lv.screen);
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    // The layout of a view whose device is still the current one after it was taken (a device
    // arriving late behind its receiver becomes current).
    // Makes a device current. A member behind a receiver whose first sync failed is announced
    // again by the sync round after the start, and that arrival becomes current: it may take the
    // place of the device asked for before the answer sees it, so the choice is made again.
    // Answers the settings answer that shows it current, or "" when it never stays.
    auto select = [&](const std::string& dev) -> std::string {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (c.Command("device " + dev) != "ok " + dev) continue;
            const std::string settings = c.Command("settings");
            if (settings.rfind("ok " + dev + " ", 0) == 0) return settings;
        }
        return "";
    };
    auto take = [&](const std::string& dev, const std::string& title, const std::function<void()>& show) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::string before = c.Command("settings");
            if (before.rfind("ok " + dev + " ", 0) != 0) {
                select(dev);
                continue;
            }
            show();
            const std::string answer = c.Command("layout +drawn " + title);
            if (c.Command("settings").rfind("ok " + dev + " ", 0) == 0) return ParseLayout(answer);
        }
        ADD_FAILURE() << dev << " does not stay current";
        return Layout{};
    };
    auto view = [&](const std::string& name, const Layout& l) {
        ASSERT_GT(l.w, 0) << name << ": " << l.answer;
        if (check) CheckWhole(l, run + ", " + name);
        if (record) (*record)[name] = l;
        if (!base) return;
        const auto at = base->find(name);
        if (at == base->end())
            ADD_FAILURE() << run << ", " << name << ": not seen at level 0";
        else
            CheckGrown(at->second, l, lv.factor, run + ", " + name);
    };
    // A window that opens over the page for a moment: besides the checks of every view, it grows
    // as a whole and its texts stand inside it.
    auto popup = [&](const std::string& name, const Layout& l) {
        view(name, l);
        if (check) CheckTextsInside(l, run + ", " + name);
        if (!base) return;
        if (const auto at = base->find(name); at != base->end())
            CheckWindowGrown(at->second, l, lv.factor, run + ", " + name);
    };
    // The untitled window a click opened (a menu, the macro picker): its id, or "".
    auto newWindow = [&](const std::string& before) {
        std::string id;
        for (int i = 0; i < 50 && id.empty(); ++i) {
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::string w = c.Command("windows");
            for (size_t at = w.find(" \"\" "); at != std::string::npos; at = w.find(" \"\" ", at + 1)) {
                const auto top = FindTop(w.substr(w.rfind('#', at)), "");
                if (top && before.find(top->id + " \"\" " + Str(top->r) + " visible") == std::string::npos)
                    id = top->id;
            }
        }
        return id;
    };
    // The print of that text in a layout, or none.
    auto printOf = [](const Layout& l, const std::string& text) -> std::optional<RECT> {
        for (const Item& d : l.drawn)
            if (d.kind == "print" && d.text == text) return d.r;
        return std::nullopt;
    };
    // The right-click menu of the first edit of a view (of the window of that title): the kit's
    // menu, whole and grown with the level as every window over a page, its rows the language's
    // words in the level's kit font; Esc closes it (the page's key filter notwithstanding).
    auto editMenu = [&](const std::string& name, const std::string& title, const Layout& l) {
        const auto edit =
            std::find_if(l.items.begin(), l.items.end(), [](const Item& it) { return it.kind == "edit"; });
        ASSERT_NE(edit, l.items.end()) << name << ": no edit\n" << l.answer;
        const std::string before = c.Command("windows");
        ASSERT_EQ(c.Command("rclick " + title + " " + Centre(edit->r)), "ok");
        const std::string menu = newWindow(before);
        ASSERT_FALSE(menu.empty()) << name << ": no menu\n" << c.Command("windows");
        const Layout rows = ParseLayout(c.Command("layout +drawn " + menu));
        popup(name + " edit menu", rows);
        std::vector<std::string> texts, want;
        for (const char* key : {"tc_edit_cut", "tc_edit_copy", "tc_edit_paste", "tc_edit_select_all"})
            want.push_back(UiText(box.Dir("app"), kCodes[lang], key));
        for (const Item& d : rows.drawn) {
            if (d.kind != "print") continue;
            texts.push_back(d.text);
            EXPECT_EQ(d.font, rows.fonts[1]) << run << ", " << name << ": \"" << d.text << "\" not in the kit font";
        }
        EXPECT_EQ(texts, want) << run << ", " << name << ": " << rows.answer;
        ASSERT_EQ(c.Command("key 27"), "ok");
        EXPECT_EQ(c.Command("windows").find(menu + " "), std::string::npos)
            << run << ", " << name << ": Esc left the menu open";
    };
    // Each drop-down's menu of a page of the device (reshow shows the page again when another
    // device became current meanwhile).
    auto menusOf = [&](const std::string& dev, const std::string& page, const Layout& opened,
                       const std::function<void()>& reshow) {
        for (int k = 0, n = 0; k < (int)opened.items.size(); ++k) {
            if (!opened.items[k].menu) continue;
            const std::string name = page + " menu " + std::to_string(n++);
            const std::string click = "click Quill E2E " + Centre(opened.items[k].r);
            for (int attempt = 0; attempt < 5; ++attempt) {
                if (c.Command("settings").rfind("ok " + std::string(dev) + " ", 0) != 0) {
                    // Another device became current: the page again.
                    if (select(dev).empty()) continue;
                    reshow();
                }
                ASSERT_EQ(c.Command("move Quill E2E " + std::to_string((int)(600 * lv.factor)) + " 4"), "ok");
                const std::string before = c.Command("windows");
                ASSERT_EQ(c.Command(click), "ok");
                const std::string menu = newWindow(before);
                const Layout rows = menu.empty() ? Layout{} : ParseLayout(c.Command("layout +drawn " + menu));
                // Closed by a click on the main window's free top edge.
                ASSERT_EQ(c.Command("click Quill E2E " + std::to_string((int)(600 * lv.factor)) + " 4"), "ok");
                if (c.Command("settings").rfind("ok " + std::string(dev) + " ", 0) != 0) continue;
                if (!menu.empty()) popup(name, rows);  // none: nothing to choose now
                break;
            }
        }
    };
    // The devices behind receivers come a moment after the window, and each arrival becomes
    // current: every one is there first.
    for (const char* dev : {"Gale M25", "Fir M2C", "Elm 104R"})
        ASSERT_EQ(
            e2e::Until(c, std::string("device ") + dev, [](const std::string& a) { return a.rfind("ok", 0) == 0; }),
            std::string("ok ") + dev);
    std::string account;  // the account page's navigation button
    for (const char* dev : devices) {
        const std::string settings = select(dev);
        ASSERT_FALSE(settings.empty()) << dev << " does not become current\n" << box.Log();
        std::istringstream navi(Field(settings, "navi"));
        std::string button;
        while (navi >> button) {
            if (button.back() == '*') button.pop_back();
            const std::string type = button.substr(0, button.find('@'));
            std::string at = button.substr(button.find('@') + 1);
            at[at.find(',')] = ' ';
            const std::string page = std::string(dev) + " page " + type;
            if (type == "9") account = at;
            const Layout opened = take(dev, "Quill E2E", [&] { ASSERT_EQ(c.Command("click Quill E2E " + at), "ok"); });
            view(page, opened);
            // The account page's fields (logged on): one edit's menu.
            if (type == "9" && std::string(dev) == "Alder 104") editMenu(page, "Quill E2E", opened);
            menusOf(dev, page, opened, [&] { ASSERT_EQ(c.Command("click Quill E2E " + at), "ok"); });
            if (type == "4" && std::string(dev) == "Alder 104") {
                // The per-key effect (row 12 of the list): its colour-set chooser and its menu, and
                // the labels of the keys it colours.
                const std::string row = "click Quill E2E " + std::to_string((int)(150 * lv.factor)) + " " +
                                        std::to_string((int)(450 * lv.factor));
                auto show = [&] {
                    ASSERT_EQ(c.Command("click Quill E2E " + at), "ok");
                    ASSERT_EQ(c.Command(row), "ok");
                };
                const Layout perKey = take(dev, "Quill E2E", show);
                ASSERT_NE(c.Command("lighting").find(" selected=12 "), std::string::npos) << c.Command("lighting");
                view(page + " per-key", perKey);
                menusOf(dev, page + " per-key", perKey, show);
                if (check) CheckPerKeyLabels(c, box, perKey, lv.factor, run);
            }
            if (check && type == "2" && std::string(dev) == "Alder 104") {
                // The macro page's name question (its new button's menu, first row) stands over the
                // page, its parent. The page: the one at the navigation column's right.
                const auto main = FindTop(c.Command("windows"), "Quill E2E");
                ASSERT_TRUE(main);
                std::optional<RECT> pageRect;
                for (const Item& it : opened.items)
                    if (it.kind == "page" && it.parent == -1 && it.r.left == (int)(66 * lv.factor) &&
                        it.r.top == (int)(70 * lv.factor))
                        pageRect = it.r;
                ASSERT_TRUE(pageRect) << opened.answer;
                *pageRect = RECT{pageRect->left + main->r.left, pageRect->top + main->r.top,
                                 pageRect->right + main->r.left, pageRect->bottom + main->r.top};
                const int nx = (int)((66 + 192 + 9) * lv.factor), ny = (int)((70 + 46 + 9) * lv.factor);
                ASSERT_EQ(c.Command("click Quill E2E " + std::to_string(nx) + " " + std::to_string(ny)), "ok");
                const std::string windows =
                    e2e::Until(c, "windows", [](const std::string& w) { return FindTop(w, "").has_value(); });
                const auto menu = FindTop(windows, "");
                ASSERT_TRUE(menu) << windows;
                ASSERT_EQ(c.Command("click " + menu->id + " 20 " + std::to_string((int)(13 * lv.factor))), "ok");
                ASSERT_EQ(c.Command("wait QuillMsgTopWindow 5000"), "ok");
                const auto box = FindTop(c.Command("windows"), "QuillMsgTopWindow");
                ASSERT_TRUE(box);
                ExpectCentred(box->r, *pageRect, "the macro name box");
                const Layout nameBox = ParseLayout(c.Command("layout QuillMsgTopWindow"));
                ASSERT_FALSE(nameBox.items.empty()) << nameBox.answer;
                ASSERT_EQ(c.Command("click QuillMsgTopWindow " + Centre(nameBox.items[0].r)), "ok");
            }
            if (type != "1" || std::string(dev) == "Gale M25" || std::string(dev) == "Fir M2C") continue;
            // The key page's six function tabs, the keyboard tab last.
            const Layout shown = take(dev, "Quill E2E", [] {});
            for (int t : {1, 2, 3, 4, 5, 0}) {
                const int tab = FindButton(shown, UiText(box.Dir("app"), kCodes[lang], tabKeys[t]));
                ASSERT_GE(tab, 0) << tabKeys[t] << " in " << shown.answer;
                const std::string click = "click Quill E2E " + Centre(shown.items[tab].r);
                const Layout l = take(dev, "Quill E2E", [&] { ASSERT_EQ(c.Command(click), "ok"); });
                if (t) view(page + " tab " + std::to_string(t), l);
            }
        }
    }
    // The mouse page of the Gale M25: a button's function menu and the two boxes it opens, the
    // rapid-fire box and the macro picker.
    {
        ASSERT_FALSE(select("Gale M25").empty());
        const std::string settings = c.Command("settings");
        std::istringstream navi(Field(settings, "navi"));
        std::string button, keys;
        while (navi >> button)
            if (button.rfind("1@", 0) == 0) keys = button.substr(2);
        ASSERT_FALSE(keys.empty()) << settings;
        if (keys.back() == '*') keys.pop_back();
        keys[keys.find(',')] = ' ';
        ASSERT_EQ(c.Command("click Quill E2E " + keys), "ok");
        const Layout page = ParseLayout(c.Command("layout Quill E2E"));
        int dropDown = -1;
        for (int i = 0; i < (int)page.items.size() && dropDown < 0; ++i)
            if (page.items[i].menu && !page.items[i].text.empty()) dropDown = i;
        ASSERT_GE(dropDown, 0) << page.answer;
        const std::string code = kCodes[lang];
        // The delete button's tip (the button 166,101 of the page, 18 x 18).
        {
            const int x = (int)((66 + 166 + 9) * lv.factor), y = (int)((70 + 101 + 9) * lv.factor);
            ASSERT_EQ(c.Command("move Quill E2E " + std::to_string((int)(600 * lv.factor)) + " 4"), "ok");
            const std::string before = c.Command("windows");
            ASSERT_EQ(c.Command("move Quill E2E " + std::to_string(x) + " " + std::to_string(y)), "ok");
            const std::string tip = UiText(box.Dir("app"), code, "tc_macro_msg6");
            ASSERT_EQ(
                Field(e2e::Until(c, "settings", [&](const std::string& a) { return Field(a, "tip") == tip; }), "tip"),
                tip);
            const std::string id = newWindow(before);
            ASSERT_FALSE(id.empty()) << c.Command("windows");
            popup("tooltip", ParseLayout(c.Command("layout +drawn " + id)));
        }
        for (const char* entry : {"tc_ms9", "tc_mac_def"}) {
            SCOPED_TRACE(entry);
            ASSERT_EQ(c.Command("move Quill E2E 600 4"), "ok");
            std::string before = c.Command("windows");
            ASSERT_EQ(c.Command("click Quill E2E " + Centre(page.items[dropDown].r)), "ok");
            const std::string menu = newWindow(before);
            ASSERT_FALSE(menu.empty()) << c.Command("windows");
            const Layout rows = ParseLayout(c.Command("layout +drawn " + menu));
            popup("mouse button menu", rows);
            const auto row = printOf(rows, UiText(box.Dir("app"), code, entry));
            ASSERT_TRUE(row) << rows.answer;
            before = c.Command("windows");
            ASSERT_EQ(c.Command("click " + menu + " " + Centre(*row)), "ok");
            std::string boxId;
            if (std::string(entry) == "tc_ms9") {
                ASSERT_EQ(c.Command("wait QuillMsgTopWindow 5000"), "ok");
                boxId = "QuillMsgTopWindow";
            } else {
                boxId = newWindow(before);
                ASSERT_FALSE(boxId.empty()) << c.Command("windows");
            }
            const Layout l = ParseLayout(c.Command("layout +drawn " + boxId));
            const std::string name = std::string(entry) == "tc_ms9" ? "rapid-fire box" : "macro picker";
            popup(name, l);
            // With the sandbox's empty library the picker shows only its way to the library page.
            if (check && name == "macro picker") CheckLoneButtonsCentred(l, run + ", " + name);
            if (check) {
                // Over the mouse page, its owner: the page at the navigation column's right.
                const std::string windows = c.Command("windows");
                const auto mainWindow = FindTop(windows, "Quill E2E");
                ASSERT_TRUE(mainWindow) << windows;
                std::optional<RECT> owner;
                for (const Item& it : page.items)
                    if (it.kind == "page" && it.r.left == (int)(66 * lv.factor) && it.r.top == (int)(70 * lv.factor))
                        owner = RECT{it.r.left + mainWindow->r.left, it.r.top + mainWindow->r.top,
                                     it.r.right + mainWindow->r.left, it.r.bottom + mainWindow->r.top};
                ASSERT_TRUE(owner) << page.answer;
                std::optional<TopWindow> boxTop;
                if (boxId[0] == '#') {
                    const size_t at = windows.find(boxId + " ");
                    if (at != std::string::npos) boxTop = FindTop(windows.substr(at), "");
                } else {
                    boxTop = FindTop(windows, boxId);
                }
                ASSERT_TRUE(boxTop) << windows;
                ExpectCentred(boxTop->r, *owner, name);
            }
            // Closed by its exit mark (made first).
            ASSERT_FALSE(l.items.empty()) << l.answer;
            ASSERT_EQ(c.Command("click " + boxId + " " + Centre(l.items[0].r)), "ok");
        }
    }
    // Logged off on the account page, the log-on box from the user button.
    ASSERT_FALSE(account.empty());
    ASSERT_EQ(c.Command("device Alder 104"), "ok Alder 104");
    ASSERT_EQ(c.Command("click Quill E2E " + account), "ok");
    const Layout home = ParseLayout(c.Command("layout Quill E2E"));
    const int logOff = FindButton(home, UiText(box.Dir("app"), kCodes[lang], "tc_yun14"));
    ASSERT_GE(logOff, 0) << home.answer;
    ASSERT_EQ(c.Command("click Quill E2E " + Centre(home.items[logOff].r)), "ok");
    // Logged off, the account navigation button opens the log-on box, as the header's user button
    // does, centred over the main window.
    ASSERT_EQ(c.Command("click Quill E2E " + account), "ok");
    ASSERT_EQ(c.Command("wait QuillMsgTopWindow 5000"), "ok");
    {
        const Layout fromNavi = ParseLayout(c.Command("layout QuillMsgTopWindow"));
        if (check) {
            const std::string windows = c.Command("windows");
            const auto box = FindTop(windows, "QuillMsgTopWindow"), mainWindow = FindTop(windows, "Quill E2E");
            ASSERT_TRUE(box && mainWindow) << windows;
            ExpectCentred(box->r, mainWindow->r, "the log-on box from the account button");
        }
        ASSERT_FALSE(fromNavi.items.empty()) << fromNavi.answer;
        ASSERT_EQ(c.Command("click QuillMsgTopWindow " + Centre(fromNavi.items[0].r)), "ok");
        ASSERT_FALSE(
            FindTop(e2e::Until(c, "windows", [](const std::string& w) { return !FindTop(w, "QuillMsgTopWindow"); }),
                    "QuillMsgTopWindow"));
    }
    const Layout main = ParseLayout(c.Command("layout Quill E2E"));
    const int user = FindButton(main, UiText(box.Dir("app"), kCodes[lang], "tc_yun12"));
    ASSERT_GE(user, 0) << main.answer;
    ASSERT_EQ(c.Command("click Quill E2E " + Centre(main.items[user].r)), "ok");
    ASSERT_EQ(c.Command("wait QuillMsgTopWindow 5000"), "ok");
    const Layout logon = ParseLayout(c.Command("layout +drawn QuillMsgTopWindow"));
    view("log-on box", logon);
    editMenu("log-on box", "QuillMsgTopWindow", logon);
    if (check) {
        // Over the main window.
        const std::string windows = c.Command("windows");
        const auto box = FindTop(windows, "QuillMsgTopWindow"), mainWindow = FindTop(windows, "Quill E2E");
        ASSERT_TRUE(box && mainWindow) << windows;
        ExpectCentred(box->r, mainWindow->r, "the log-on box");
    }
    ASSERT_FALSE(logon.items.empty());
    // The close mark (made first) at the top right.
    EXPECT_GT(logon.items[0].r.left, logon.w * 3 / 4) << logon.answer;
    // The registration box from the log-on box's link: the one box of that title that is new.
    const int link = FindButton(logon, UiText(box.Dir("app"), kCodes[lang], "tc_yun31"));
    ASSERT_GE(link, 0) << logon.answer;
    const std::string before = c.Command("windows");
    ASSERT_EQ(c.Command("click QuillMsgTopWindow " + Centre(logon.items[link].r)), "ok");
    std::string reg;
    e2e::Until(c, "windows", [&](const std::string& w) {
        std::istringstream in(w.substr(w.find(' ') + 1));
        std::string item;
        while (std::getline(in, item, ';')) {
            item.erase(0, item.find('#'));
            const std::string id = item.substr(0, item.find(' '));
            if (item.find("\"QuillMsgTopWindow\"") != std::string::npos && item.find(" visible") != std::string::npos &&
                before.find(id + " ") == std::string::npos)
                reg = id;
        }
        return !reg.empty();
    });
    ASSERT_FALSE(reg.empty()) << c.Command("windows");
    const Layout registration = ParseLayout(c.Command("layout " + reg));
    view("registration box", registration);
    ASSERT_FALSE(registration.items.empty());
    ASSERT_EQ(c.Command("click " + reg + " " + Centre(registration.items[0].r)), "ok");
    ASSERT_EQ(c.Command("click QuillMsgTopWindow " + Centre(logon.items[0].r)), "ok");
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);

    // With the other macro layout (MacLayout=0), the macro editor over the macro page: a new
    // macro from the page's new button, then its edit button.
    e2e::QuillSandbox box2;
    StartAll(box2, lang, lv.screen, "0");
    ui::AutomationClient c2;
    ASSERT_TRUE(c2.Connect(box2.Socket(0), 20000)) << box2.Output(0);
    ASSERT_EQ(c2.Command("wait Quill E2E 10000"), "ok");
    // A member behind a receiver whose first sync failed arrives again later and becomes current
    // (see the walk above): the steps are made again until the keyboard stayed current throughout.
    const std::string edit = UiText(box2.Dir("app"), kCodes[lang], "tc_macro_msg8");
    Layout page, editor;
    const std::string recordText = UiText(box2.Dir("app"), kCodes[lang], "tc_macro_msg4");
    auto current = [&] { return c2.Command("settings").rfind("ok Alder 104 ", 0) == 0; };
    auto newMacro = [&]() -> std::string {
        if (e2e::Until(c2, "device Alder 104", [](const std::string& a) { return a.rfind("ok", 0) == 0; }) !=
            "ok Alder 104")
            return "Alder 104 cannot be chosen";
        // The editor of an attempt before (the device left and came back): up already.
        auto editorUp = [&] {
            std::string last;
            e2e::Until(c2, "layout +drawn Quill E2E", [&](const std::string& a) {
                editor = ParseLayout(a);
                const bool done = FindButton(editor, recordText) >= 0 && a == last;
                last = a;
                return done;
            });
            return FindButton(editor, recordText) >= 0;
        };
        editor = ParseLayout(c2.Command("layout +drawn Quill E2E"));
        if (FindButton(editor, recordText) >= 0) return editorUp() ? "" : "no editor: " + editor.answer;
        std::istringstream navi(Field(c2.Command("settings"), "navi"));
        std::string macroPage, button;
        while (navi >> button)
            if (button.rfind("2@", 0) == 0) macroPage = button.substr(2);
        if (macroPage.empty()) return "no macro page";
        if (macroPage.back() == '*') macroPage.pop_back();
        macroPage[macroPage.find(',')] = ' ';
        if (c2.Command("click Quill E2E " + macroPage) != "ok") return "macro page not clicked";
        // The editor an attempt before opened stands over the page it comes back to.
        if (FindButton(ParseLayout(c2.Command("layout +drawn Quill E2E")), recordText) >= 0)
            return editorUp() ? "" : "no editor: " + editor.answer;
        const int nx = (int)((66 + 192 + 9) * lv.factor), ny = (int)((70 + 46 + 9) * lv.factor);
        if (c2.Command("click Quill E2E " + std::to_string(nx) + " " + std::to_string(ny)) != "ok")
            return "new button not clicked";
        const std::string windows =
            e2e::Until(c2, "windows", [](const std::string& w) { return FindTop(w, "").has_value(); });
        const auto menu = FindTop(windows, "");
        if (!menu) return "no menu: " + windows;
        if (c2.Command("click " + menu->id + " 20 " + std::to_string((int)(13 * lv.factor))) != "ok")
            return "menu not clicked";
        if (c2.Command("wait QuillMsgTopWindow 5000") != "ok") return "no name box";
        if (c2.Command("text Run") != "ok") return "name not typed";
        const Layout ask = ParseLayout(c2.Command("layout QuillMsgTopWindow"));
        const int ok = FindButton(ask, UiText(box2.Dir("app"), kCodes[lang], "tc_ok"));
        if (ok < 0) return "no OK: " + ask.answer;
        if (c2.Command("click QuillMsgTopWindow " + Centre(ask.items[ok].r)) != "ok") return "OK not clicked";
        e2e::Until(c2, "layout Quill E2E", [&](const std::string& a) {
            page = ParseLayout(a);
            return FindButton(page, edit) >= 0 && !FindTop(c2.Command("windows"), "QuillMsgTopWindow");
        });
        const int editButton = FindButton(page, edit);
        if (editButton < 0) return "no edit button: " + page.answer;
        if (c2.Command("click Quill E2E " + Centre(page.items[editButton].r)) != "ok") return "edit not clicked";
        // The editor once it is up and drawn: its record button there, and the same answer twice.
        return editorUp() ? "" : "no editor: " + editor.answer;
    };
    std::string failed, attempts;
    for (int attempt = 0; attempt < 5; ++attempt) {
        failed = newMacro();
        if (failed.empty() && current()) break;
        if (failed.empty()) failed = "Alder 104 did not stay current";
        attempts += "attempt " + std::to_string(attempt + 1) + ": " + failed.substr(0, 300) + "\n";
        // A box left open by the attempt is closed before the next one.
        if (FindTop(c2.Command("windows"), "QuillMsgTopWindow")) c2.Command("key 27");
    }
    ASSERT_EQ(failed, "") << attempts;
    view("macro editor", editor);
    if (check) {
        // The time line's ruler: its labels (the prints of one window that are numbers) stand
        // apart, each whole, and the row list's titles are whole.
        std::map<int, std::vector<const Item*>> labels;
        for (const Item& d : editor.drawn)
            if (d.kind == "print" && d.text.size() >= 3 && d.text.find_first_not_of("0123456789") == std::string::npos)
                labels[d.parent].push_back(&d);
        const std::vector<const Item*>* ruler = nullptr;
        for (const auto& [parent, list] : labels)
            if (!ruler || list.size() > ruler->size()) ruler = &list;
        ASSERT_TRUE(ruler && ruler->size() >= 3) << run << ": no ruler in " << editor.answer;
        for (size_t i = 0; i < ruler->size(); ++i) {
            const Item& d = *(*ruler)[i];
            EXPECT_FALSE(d.cut) << run << ", the ruler: \"" << d.text << "\" at " << Str(d.r) << " is cut";
            if (i == 0) continue;
            const Item& p = *(*ruler)[i - 1];
            const int pc = (p.r.left + p.r.right) / 2, dc = (d.r.left + d.r.right) / 2;
            EXPECT_LT(pc + p.width / 2, dc - d.width / 2)
                << run << ", the ruler: \"" << p.text << "\" at " << Str(p.r) << " and \"" << d.text << "\" at "
                << Str(d.r) << " run together";
        }
        for (const char* key : {"tc_macro_msg7", "tc_macro_msg10", "tc_macro_msg12"}) {
            const std::string title = UiText(box2.Dir("app"), kCodes[lang], key);
            const auto at = std::find_if(editor.drawn.begin(), editor.drawn.end(),
                                         [&](const Item& d) { return d.kind == "print" && d.text == title; });
            ASSERT_NE(at, editor.drawn.end()) << run << ": no title " << title << " in " << editor.answer;
            EXPECT_FALSE(at->cut) << run << ", the row list: \"" << title << "\" at " << Str(at->r) << " is cut";
        }
    }
    EXPECT_EQ(c2.Command("quit"), "ok");
    EXPECT_EQ(box2.WaitExit(0, 20000), 0) << box2.Output(0);
}

// One case per language (the language index of lang.ini) and level, so that each stays well
// within a test's time on a loaded machine: level 0 walks once; a higher level walks level 0 for
// the sizes everything grows from, then its own.
class AppLayoutLanguage : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(AppLayoutLanguage, EveryPageOfEverySampleDeviceIsWholeAtEachScaleLevel) {
    const auto [lang, level] = GetParam();
    if (level == 0) {
        WalkEveryView(lang, kLevels[0], true, nullptr, nullptr);
        return;
    }
    Views level0;
    ASSERT_NO_FATAL_FAILURE(WalkEveryView(lang, kLevels[0], false, &level0, nullptr));
    WalkEveryView(lang, kLevels[level], true, nullptr, &level0);
}

INSTANTIATE_TEST_SUITE_P(Languages, AppLayoutLanguage,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Range(0, 4)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::string(kCodes[std::get<0>(info.param)]) + "_level" +
                                    std::to_string(std::get<1>(info.param));
                         });

// The progress window of an apply at the level in the language, taken while it is up (the keyboard
// answers its second report 4 s late): whole, its texts inside it; answered by the apply's end.
Layout ProgressWindow(int lang, const Level& lv) {
    e2e::QuillSandbox box;
    const std::string scenario = box.Dir("alder.ini");
    e2e::QuillSandbox::Run(
        "printf '[Alder 104]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0001\\nDelayAnswer=2\\nDelayMs=4000\\n' "
        "> '" +
        scenario + "' && mkdir -p '" + box.Dir("data/Quill") +
        "' && printf '[OPT]\\nLangIndex=" + std::to_string(lang) + "\\n' > '" + box.Dir("data/Quill/lang.ini") + "'");
    box.Start(
        "", std::string("QUILL_UI=headless QUILL_SCREEN=") + lv.screen + " QUILL_HID=sim QUILL_SIM='" + scenario + "'");
    ui::AutomationClient c, worker;
    EXPECT_TRUE(c.Connect(box.Socket(0), 20000) && worker.Connect(box.Socket(0), 20000)) << box.Output(0);
    EXPECT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    EXPECT_EQ(e2e::Until(c, "device Alder 104", [](const std::string& a) { return a.rfind("ok", 0) == 0; }),
              "ok Alder 104");
    std::string applied;
    std::thread apply([&] { applied = worker.Command("apply 0xFF"); });
    EXPECT_EQ(c.Command("wait MyProgressDlg.. 5000"), "ok");
    const Layout l = ParseLayout(c.Command("layout +drawn MyProgressDlg.."));
    apply.join();
    EXPECT_EQ(applied, "ok done");
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
    return l;
}

// The bar's fill: a picture from the window's left edge over its whole height, as wide as the
// apply has come when the window is taken (the moment, not the level, sets its width). Left out of
// the comparison with level 0.
void DropProgressFill(Layout* l) {
    auto fill = [l](const Item& d) {
        return d.kind == "image" && d.parent == -1 && d.r.left == 0 && d.r.top == 0 && d.r.bottom == l->h &&
               d.r.right < l->w;
    };
    l->drawn.erase(std::remove_if(l->drawn.begin(), l->drawn.end(), fill), l->drawn.end());
}

class AppLayoutProgress : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(AppLayoutProgress, TheProgressWindowAndItsCloseMarkGrowWithTheLevel) {
    const auto [lang, level] = GetParam();
    const std::string where = std::string(kCodes[lang]) + ", level " + std::to_string(level) + ", progress window";
    const Layout l = ProgressWindow(lang, kLevels[level]);
    ASSERT_GT(l.w, 0) << l.answer;
    CheckWhole(l, where);
    CheckTextsInside(l, where);
    if (level == 0) return;
    Layout base = ProgressWindow(lang, kLevels[0]), grown = l;
    ASSERT_GT(base.w, 0) << base.answer;
    DropProgressFill(&base);
    DropProgressFill(&grown);
    CheckGrown(base, grown, kLevels[level].factor, where);
    CheckWindowGrown(base, l, kLevels[level].factor, where);
}

INSTANTIATE_TEST_SUITE_P(Languages, AppLayoutProgress,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Range(0, 4)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::string(kCodes[std::get<0>(info.param)]) + "_level" +
                                    std::to_string(std::get<1>(info.param));
                         });

// The visible top-level window of that title that the `windows` answer before did not list.
std::optional<TopWindow> NewTop(const std::string& windows, const std::string& before, const std::string& title) {
    std::istringstream in(windows.substr(windows.find(' ') + 1));
    for (std::string item; std::getline(in, item, ';');) {
        item.erase(0, item.find('#'));
        const std::string id = item.substr(0, item.find(' '));
        if (before.find(id + " ") != std::string::npos) continue;
        if (const auto w = FindTop(" " + item, title); w && w->id == id) return w;
    }
    return std::nullopt;
}

// The program's plain boxes of a keyboard with a screen at the level in the language: the question
// before a save replaces a file (two buttons, two lines) and the picture failure box (one button).
// Each is whole and centred over the main window when check holds, and its texts lie inside it,
// none cut; answered by its last button.
Views PlainBoxes(int lang, const Level& lv, bool check) {
    const std::string run = std::string(kCodes[lang]) + ", level " + std::to_string(lv.level);
    SCOPED_TRACE(run);
    Views views;
    e2e::QuillSandbox box;
    const std::string scenario = box.Dir("birch.ini");
    e2e::QuillSandbox::Run(
        "printf '[Birch 104S]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0002\\nProtocol=26\\nScreen=1\\n' > '" + scenario +
        "' && mkdir -p '" + box.Dir("data/Quill") + "' && printf '[OPT]\\nLangIndex=" + std::to_string(lang) +
        "\\n' > '" + box.Dir("data/Quill/lang.ini") + "' && printf x > '" + box.Dir("there.kvx") +
        "' && printf 'no picture' > '" + box.Dir("bogus.png") + "'");
    box.Start(
        "", std::string("QUILL_UI=headless QUILL_SCREEN=") + lv.screen + " QUILL_HID=sim QUILL_SIM='" + scenario + "'");
    ui::AutomationClient c;
    EXPECT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    EXPECT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    EXPECT_EQ(e2e::Until(c, "device Birch 104S", [](const std::string& a) { return a.rfind("ok", 0) == 0; }),
              "ok Birch 104S");
    auto at = [&](int x, int y) {
        return std::to_string((int)(x * lv.factor)) + " " + std::to_string((int)(y * lv.factor));
    };
    // A box the last click opened (the windows before it: before).
    auto take = [&](const std::string& name, const std::string& before, const std::string& title,
                    const std::string& text, const std::string& lastButton) {
        EXPECT_EQ(e2e::Until(c, "box", [](const std::string& a) { return a.rfind("ok ", 0) == 0; }).substr(0, 3), "ok ")
            << name;
        const std::string windows = c.Command("windows");
        const auto shown = NewTop(windows, before, title), main = FindTop(windows, "Quill E2E");
        if (!shown || !main) {
            ADD_FAILURE() << name << ": no new window titled " << title << " in " << windows;
            return;
        }
        Layout l = ParseLayout(c.Command("layout +drawn " + shown->id));
        // What the box itself draws (its caption and text) are the answer's prints of the window
        // (parent -1).
        views[name] = l;
        if (check) {
            CheckWhole(l, run + ", " + name);
            ExpectCentred(shown->r, main->r, run + ", " + name);
            bool said = false;
            for (const Item& d : l.drawn) {
                if (d.kind != "print") continue;
                said = said || d.text.find(text) != std::string::npos;
                EXPECT_FALSE(d.cut) << run << ", " << name << ": \"" << d.text << "\" cut at " << Str(d.r);
                EXPECT_TRUE(Inside(d.r, RECT{0, 0, l.w, l.h}) && d.width <= d.r.right - d.r.left)
                    << run << ", " << name << ": \"" << d.text << "\" at " << Str(d.r) << ", " << d.width
                    << " px wide, leaves the box " << l.w << "x" << l.h;
            }
            EXPECT_TRUE(said) << run << ", " << name << ": the box does not say " << text << "\n" << l.answer;
        }
        const int last = FindButton(l, lastButton);
        if (last < 0) {
            ADD_FAILURE() << name << ": no button " << lastButton << " in " << l.answer;
            c.Command("key 13");
        } else {
            EXPECT_EQ(c.Command("click " + shown->id + " " + Centre(l.items[last].r)), "ok");
        }
        EXPECT_EQ(e2e::Until(c, "box", [](const std::string& a) { return a.rfind("error", 0) == 0; }), "error: no box")
            << name;
    };
    const std::string app = box.Dir("app");
    EXPECT_EQ(c.Command("filedialog " + box.Dir("there.kvx")), "ok");
    std::string before = c.Command("windows");
    EXPECT_EQ(c.Command("click Quill E2E " + at(66 + 218 - 8 - 18 - 4 * 26 + 9, 70 + 99 + 9)), "ok");
    take("the question before a file is replaced", before, UiText(app, kCodes[lang], "tc_file_replace_title"),
         "there.kvx", UiText(app, kCodes[lang], "tc_no"));
    std::string settings = c.Command("settings");
    const size_t screen = settings.find(" 12@");
    EXPECT_NE(screen, std::string::npos) << settings;
    if (screen != std::string::npos) {
        std::string xy = settings.substr(screen + 4, settings.find(' ', screen + 4) - screen - 4);
        xy[xy.find(',')] = ' ';
        EXPECT_EQ(c.Command("click Quill E2E " + xy), "ok");
        EXPECT_EQ(c.Command("filedialog " + box.Dir("bogus.png")), "ok");
        before = c.Command("windows");
        EXPECT_EQ(c.Command("click Quill E2E " + at(66 + 818 + 60, 70 + 80 + 13)), "ok");
        const std::string failed = UiText(app, kCodes[lang], "tc_screen_pic_failed");
        take("the picture failure box", before, "Quill E2E", failed, UiText(app, kCodes[lang], "tc_ok"));
        // The picker stays; its Cancel.
        EXPECT_EQ(c.Command("wait QuillMsgTopWindow 5000"), "ok");
        EXPECT_EQ(c.Command("click QuillMsgTopWindow " + at(365, 627)), "ok");
    }
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
    return views;
}

class AppLayoutPlainBoxes : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(AppLayoutPlainBoxes, ThePlainBoxesAreWholeAndGrowWithTheLevel) {
    const auto [lang, level] = GetParam();
    if (level == 0) {
        EXPECT_EQ(PlainBoxes(lang, kLevels[0], true).size(), 2u);
        return;
    }
    const Views base = PlainBoxes(lang, kLevels[0], false);
    const Views grown = PlainBoxes(lang, kLevels[level], true);
    ASSERT_EQ(grown.size(), 2u);
    for (const auto& [name, l] : grown) {
        const auto at = base.find(name);
        ASSERT_NE(at, base.end()) << name;
        CheckGrown(at->second, l, kLevels[level].factor,
                   std::string(kCodes[lang]) + ", level " + std::to_string(level) + ", " + name);
        // The box itself grows by the factor too, and each of its own texts with the level's font.
        const float f = kLevels[level].factor;
        EXPECT_GE(l.w, (int)(at->second.w * f) - 2) << name;
        EXPECT_GE(l.h, (int)(at->second.h * f) - 2) << name;
        for (const Item& d : l.drawn) {
            if (d.kind != "print" || d.parent != -1) continue;
            const auto was = std::find_if(at->second.drawn.begin(), at->second.drawn.end(), [&](const Item& b) {
                return b.kind == "print" && b.parent == -1 && b.text == d.text;
            });
            if (was == at->second.drawn.end()) {
                ADD_FAILURE() << name << ": \"" << d.text << "\" not drawn at level 0";
                continue;
            }
            // In the level's font, which grows by about the factor (its own table of sizes); a
            // text's width follows its font within a few per cent.
            const float g = at->second.font > 0 ? (float)l.font / (float)at->second.font : f;
            EXPECT_GT(l.font, at->second.font) << name;
            EXPECT_TRUE(d.r.right - d.r.left >= (int)((was->r.right - was->r.left) * g * 0.95f) &&
                        d.r.bottom - d.r.top >= (int)((was->r.bottom - was->r.top) * g) - 3)
                << name << ": \"" << d.text << "\" at " << Str(d.r) << " was " << Str(was->r);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, AppLayoutPlainBoxes,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Range(0, 4)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::string(kCodes[std::get<0>(info.param)]) + "_level" +
                                    std::to_string(std::get<1>(info.param));
                         });

// The lists whose rows carry pictures, each with a row selected, in the language at levels 0 and
// 3: the key page's profiles (a file icon), the macro library (a macro icon) and the macro's
// events (the keyboard icon and the press and release marks) after a macro was made and two keys
// recorded. Each list measures the pictures of its selected row, and each is whole (its text and
// pictures readable on the band).
class AppLayoutSelectedRows : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(AppLayoutSelectedRows, ThePicturesOfASelectedRowStandOutFromItsBand) {
    const int lang = std::get<0>(GetParam()), level = std::get<1>(GetParam());
    const Level& lv = kLevels[level];
    const std::string run = std::string(kCodes[lang]) + ", level " + std::to_string(level);
    e2e::QuillSandbox box;
    StartAll(box, lang, lv.screen);
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    for (const char* dev : {"Gale M25", "Fir M2C", "Elm 104R", "Alder 104"})
        ASSERT_EQ(
            e2e::Until(c, std::string("device ") + dev, [](const std::string& a) { return a.rfind("ok", 0) == 0; }),
            std::string("ok ") + dev);
    auto page = [&](const std::string& type) {
        const std::string settings =
            e2e::Until(c, "settings", [](const std::string& a) { return a.rfind("ok Alder 104 ", 0) == 0; });
        std::istringstream navi(Field(settings, "navi"));
        std::string button, at;
        while (navi >> button)
            if (button.rfind(type + "@", 0) == 0) at = button.substr(type.size() + 1);
        ASSERT_FALSE(at.empty()) << settings;
        if (at.back() == '*') at.pop_back();
        at[at.find(',')] = ' ';
        ASSERT_EQ(c.Command("click Quill E2E " + at), "ok");
    };
    // The window's layout, checked whole, and its trees with a selected row that carries pictures.
    struct Measured {
        Layout l;
        std::vector<int> trees;
    };
    auto measured = [&](const std::string& name) {
        Measured m{ParseLayout(c.Command("layout Quill E2E")), {}};
        CheckWhole(m.l, run + ", " + name);
        for (int i = 0; i < (int)m.l.items.size(); ++i)
            if (m.l.items[i].kind == "tree" && m.l.items[i].sel && !m.l.items[i].icons.empty()) m.trees.push_back(i);
        return m;
    };
    ASSERT_NO_FATAL_FAILURE(page("1"));
    EXPECT_FALSE(measured("the key page").trees.empty()) << "the profile list has no measured row";

    // A macro from the macro page's new button (its menu's first row), named in the name box, two
    // keys recorded into it and its first event selected. A member behind a receiver may become
    // current meanwhile (see the walk): the steps are made again until the keyboard stayed
    // current throughout.
    auto current = [&] { return c.Command("settings").rfind("ok Alder 104 ", 0) == 0; };
    auto attempt = [&]() -> std::string {
        if (c.Command("device Alder 104") != "ok Alder 104") return "Alder 104 cannot be chosen";
        page("2");
        const std::string before = c.Command("windows");
        c.Command("click Quill E2E " + std::to_string((int)((66 + 192 + 9) * lv.factor)) + " " +
                  std::to_string((int)((70 + 46 + 9) * lv.factor)));
        const auto menu =
            NewTop(e2e::Until(c, "windows", [&](const std::string& w) { return NewTop(w, before, "").has_value(); }),
                   before, "");
        if (!menu) return "no menu";
        c.Command("click " + menu->id + " 20 " + std::to_string((int)(13 * lv.factor)));
        if (c.Command("wait QuillMsgTopWindow 5000") != "ok") return "no name box";
        c.Command("text Run");
        c.Command("key 13");
        e2e::Until(c, "box", [](const std::string& a) { return a.rfind("error", 0) == 0; });
        const Measured library = measured("the macro library");
        if (library.trees.size() != 1) return "the library's new macro not measured: " + library.l.answer;
        const int record = FindButton(library.l, UiText(box.Dir("app"), kCodes[lang], "tc_macro_msg4"));
        if (record < 0) return "no record button: " + library.l.answer;
        const std::string recordAt = "click Quill E2E " + Centre(library.l.items[record].r);
        c.Command(recordAt);
        c.Command("key 65");
        c.Command("key 66");
        c.Command(recordAt);
        const Item* events = nullptr;
        for (const Item& it : library.l.items)
            if (it.kind == "tree" && it.r.left > library.l.items[library.trees[0]].r.right) events = &it;
        if (!events) return "no event list: " + library.l.answer;
        c.Command("click Quill E2E " + std::to_string((events->r.left + events->r.right) / 2) + " " +
                  std::to_string(events->r.top + events->row / 2));
        const Measured both = measured("the macro's events");
        if (both.trees.size() != 2) return "the library and the event list not both measured: " + both.l.answer;
        if (both.l.items[both.trees[1]].icons.size() < 2) return "no keyboard icon and press mark: " + both.l.answer;
        return "";
    };
    std::string failed, attempts;
    for (int i = 0; i < 5; ++i) {
        failed = attempt();
        if (failed.empty() && current()) break;
        if (failed.empty()) failed = "Alder 104 did not stay current";
        attempts += "attempt " + std::to_string(i + 1) + ": " + failed.substr(0, 300) + "\n";
        if (FindTop(c.Command("windows"), "QuillMsgTopWindow")) c.Command("key 27");
    }
    ASSERT_EQ(failed, "") << attempts;
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
}

INSTANTIATE_TEST_SUITE_P(Languages, AppLayoutSelectedRows,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 3)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::string(kCodes[std::get<0>(info.param)]) + "_level" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Seven stores that cannot be read (folders where the macro and preference stores and the
// profiles of five devices that are there from the start belong), in the language at levels 0 and 3: the start's box
// names them all, whole, inside the box and above its button; the exit's box that tells they were not kept does too,
// and the main window behind it is either gone or still drawn, never an empty frame.
class AppLayoutStoreBoxes : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(AppLayoutStoreBoxes, TheStoreBoxesTellEveryFileWholeOverNoEmptyWindow) {
    const int lang = std::get<0>(GetParam()), level = std::get<1>(GetParam());
    const Level& lv = kLevels[level];
    const std::string run = std::string(kCodes[lang]) + ", level " + std::to_string(level);
    e2e::QuillSandbox box;
    const std::string data = box.Dir("data/Quill");
    std::string plant = "mkdir -p '" + data + "/mac.dct'";
    plant += " '" + data + "/gSetting.dct'";
    for (const char* dev : {"Alder 104", "Birch 104S", "Cedar 104F", "Dune 104W", "Fir 104C"})
        plant += " '" + data + "/" + dev + "/profile.dct'";
    e2e::QuillSandbox::Run(plant);
    StartAll(box, lang, lv.screen);
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    const std::string ok = UiText(box.Dir("app"), kCodes[lang], "tc_ok");
    // The box up: its texts whole inside it, above its button, which answers it.
    auto told = [&](const std::string& name, const std::string& key, size_t names) {
        SCOPED_TRACE(run + ", " + name);
        const std::string said = e2e::Until(c, "box", [](const std::string& a) { return a.rfind("ok ", 0) == 0; });
        const std::string sentence = UiText(box.Dir("app"), kCodes[lang], key);
        ASSERT_EQ(said.substr(0, 3 + sentence.find('%')), "ok " + sentence.substr(0, sentence.find('%'))) << said;
        size_t named = 0;
        for (size_t at = said.find(data); at != std::string::npos; at = said.find(data, at + 1)) ++named;
        EXPECT_EQ(named, names) << said;
        ASSERT_EQ(c.Command("wait QuillMsgTopWindow 5000"), "ok");
        const Layout l = ParseLayout(c.Command("layout +drawn QuillMsgTopWindow"));
        const int button = FindButton(l, ok);
        ASSERT_GE(button, 0) << l.answer;
        bool whole = false;
        for (const Item& d : l.drawn) {
            if (d.kind != "print" || d.parent != -1) continue;
            size_t inText = 0;
            for (size_t at = d.text.find(data); at != std::string::npos; at = d.text.find(data, at + 1)) ++inText;
            whole = whole || inText == names;
            EXPECT_FALSE(d.cut) << "\"..." << d.text.substr(d.text.size() > 40 ? d.text.size() - 40 : 0) << "\" at "
                                << Str(d.r) << " is cut";
            EXPECT_TRUE(Inside(d.r, RECT{0, 0, l.w, l.h}) && d.width <= d.r.right - d.r.left)
                << Str(d.r) << ", " << d.width << " px wide, leaves the box " << l.w << "x" << l.h;
            EXPECT_LE(d.r.bottom, l.items[button].r.top) << "the text at " << Str(d.r) << " reaches the button";
        }
        EXPECT_TRUE(whole) << "the box does not draw its text with every name: " << l.answer;
        const std::string windows = c.Command("windows");
        if (const auto main = FindTop(windows, "Quill E2E")) {
            // Still shown behind the box: drawn, its body more than one colour.
            const std::string shot = box.Dir("main.png");
            ASSERT_EQ(c.Command("snapshot Quill E2E " + shot).rfind("ok ", 0), 0u);
            const ui::Bitmap b = ui::LoadBitmapFile(shot);
            ASSERT_FALSE(b.IsEmpty());
            std::set<unsigned> colours;
            for (int y = (int)(70 * lv.factor); y < b.Height(); y += 3)
                for (int x = 0; x < b.Width(); x += 3) colours.insert(b.GetPixel(x, y) & 0xFFFFFF);
            EXPECT_GT(colours.size(), 16u) << "the main window's body behind the box is blank";
        }
        ASSERT_EQ(c.Command("click QuillMsgTopWindow " + Centre(l.items[button].r)), "ok");
        EXPECT_EQ(e2e::Until(c, "box", [](const std::string& a) { return a.rfind("error", 0) == 0; }), "error: no box");
    };
    ASSERT_NO_FATAL_FAILURE(told("at the start", "tc_store_refused", 7));
    // The exit: the channel ends the client that asked for it; another answers its box.
    EXPECT_EQ(c.Command("quit"), "ok");
    c.Close();
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000));
    ASSERT_NO_FATAL_FAILURE(told("at the exit", "tc_store_not_kept", 7));
    c.Close();
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
}

INSTANTIATE_TEST_SUITE_P(Languages, AppLayoutStoreBoxes,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 3)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::string(kCodes[std::get<0>(info.param)]) + "_level" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Every drop-down and menu button of every page of every sample device, the mouse page's button
// drop-downs first: Esc while its menu is open leaves the menu open and the page shown, and once a
// click elsewhere has closed the menu the page still answers a click (the menu opens again).
TEST(AppLayout, EscOnAnOpenMenuKeepsItsPageShown) {
    e2e::QuillSandbox box;
    StartAll(box, 0, kLevels[0].screen);
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    for (const char* dev : {"Gale M25", "Fir M2C", "Elm 104R"})
        ASSERT_EQ(
            e2e::Until(c, std::string("device ") + dev, [](const std::string& a) { return a.rfind("ok", 0) == 0; }),
            std::string("ok ") + dev);
    // Asks until pred holds, a second at most (a menu opens or closes with the click).
    auto soon = [&](const std::function<bool(const std::string&)>& pred) {
        for (int i = 0; i < 50; ++i) {
            if (pred(c.Command("windows"))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    // The popup menu a click at the button's centre opened: a new untitled window at the button's
    // left edge or the pointer, under the button, above it or at the pointer (a tip stands below
    // the pointer).
    auto openMenu = [&](const std::string& before, const RECT& button) -> std::optional<TopWindow> {
        const int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2;
        std::optional<TopWindow> menu;
        soon([&](const std::string& w) {
            for (size_t at = w.find(" \"\" "); at != std::string::npos; at = w.find(" \"\" ", at + 1)) {
                const auto top = FindTop(w.substr(w.rfind('#', at)), "");
                if (!top || before.find(top->id + " \"\" " + Str(top->r) + " visible") != std::string::npos) continue;
                const RECT& r = top->r;
                if ((r.left == button.left || r.left == cx) &&
                    (r.top == button.bottom || r.top == cy || r.bottom <= button.top + 1 || r.top < button.top))
                    menu = top;
            }
            return menu.has_value();
        });
        return menu;
    };
    // The pointer on the main window's free top edge, and no tip left standing over the page (a
    // click would find the tip).
    auto noTip = [&] {
        if (c.Command("move Quill E2E 600 4") != "ok") return false;
        for (int i = 0; i < 100; ++i) {
            if (c.Command("settings").find(" tip=") == std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    auto visible = [](const std::string& windows, const TopWindow& menu) {
        return windows.find(menu.id + " \"\" " + Str(menu.r) + " visible") != std::string::npos;
    };
    auto current = [&](const std::string& dev) { return c.Command("settings").rfind("ok " + dev + " ", 0) == 0; };
    int mouseMenus = 0, menus = 0;
    for (const std::string dev :
         {"Gale M25", "Fir M2C", "Alder 104", "Birch 104S", "Cedar 104F", "Dune 104W", "Elm 104R", "Fir 104C"}) {
        SCOPED_TRACE(dev);
        ASSERT_EQ(c.Command("device " + dev), "ok " + dev);
        std::istringstream navi(Field(c.Command("settings"), "navi"));
        std::string button;
        while (navi >> button) {
            if (button.back() == '*') button.pop_back();
            const std::string type = button.substr(0, button.find('@'));
            std::string at = button.substr(button.find('@') + 1);
            at[at.find(',')] = ' ';
            SCOPED_TRACE("page " + type);
            // A device arriving late behind its receiver becomes current meanwhile: the page is
            // taken again.
            bool taken = false;
            for (int attempt = 0; attempt < 5 && !taken; ++attempt) {
                if (c.Command("device " + dev) != "ok " + dev || !current(dev)) continue;
                ASSERT_EQ(c.Command("click Quill E2E " + at), "ok");
                const std::string shown = Field(c.Command("settings"), "shown");
                const Layout page = ParseLayout(c.Command("layout Quill E2E"));
                const auto mainWindow = FindTop(c.Command("windows"), "Quill E2E");
                ASSERT_TRUE(mainWindow);
                std::vector<std::string> faults;
                int opened = 0;
                for (int i = 0; i < (int)page.items.size(); ++i) {
                    const Item& b = page.items[i];
                    if (!b.menu) continue;
                    const RECT screen{b.r.left + mainWindow->r.left, b.r.top + mainWindow->r.top,
                                      b.r.right + mainWindow->r.left, b.r.bottom + mainWindow->r.top};
                    const std::string click = "click Quill E2E " + Centre(b.r), what = Describe(page, i) + ": ";
                    ASSERT_TRUE(noTip());
                    std::string before = c.Command("windows");
                    ASSERT_EQ(c.Command(click), "ok");
                    const auto menu = openMenu(before, screen);
                    if (!menu) continue;  // a drop-down with nothing to choose now
                    ++opened;
                    ASSERT_EQ(c.Command("key 27"), "ok");
                    if (Field(c.Command("settings"), "shown") != shown) faults.push_back(what + "Esc hid the page");
                    if (!visible(c.Command("windows"), *menu)) faults.push_back(what + "Esc closed the menu");
                    // A click on the main window's free top edge closes the menu; the page takes
                    // the next click.
                    ASSERT_EQ(c.Command("click Quill E2E 600 4"), "ok");
                    ASSERT_TRUE(soon([&](const std::string& w) { return !visible(w, *menu); })) << what;
                    ASSERT_TRUE(noTip());
                    before = c.Command("windows");
                    ASSERT_EQ(c.Command(click), "ok");
                    const auto again = openMenu(before, screen);
                    if (!again) faults.push_back(what + "the page takes no click after Esc");
                    if (Field(c.Command("settings"), "shown") != shown) faults.push_back(what + "the page went");
                    ASSERT_EQ(c.Command("click Quill E2E 600 4"), "ok");
                    if (again) {
                        ASSERT_TRUE(soon([&](const std::string& w) { return !visible(w, *again); })) << what;
                    }
                }
                if (!current(dev)) continue;
                taken = true;
                for (const std::string& f : faults) ADD_FAILURE() << f;
                menus += opened;
                if (type == "1" && (dev == "Gale M25" || dev == "Fir M2C")) mouseMenus += opened;
            }
            EXPECT_TRUE(taken) << dev << " does not stay current";
        }
    }
    // Both mice: every button's drop-down (eight and five) and the DPI level count's.
    EXPECT_EQ(mouseMenus, 8 + 5 + 2);
    EXPECT_GT(menus, mouseMenus);
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
}

// The memory digest of a `sim stats` answer.
std::string Mem(const std::string& stats) {
    const size_t at = stats.find("mem=");
    return at == std::string::npos ? "" : stats.substr(at + 4, 8);
}

TEST(AppLayout, AtLevelOneTheKeyPagesMouseMediaAndAdvancedCellsReachTheKeyboard) {
    e2e::QuillSandbox box;
    const std::string alder = box.Dir("alder.ini");
    e2e::QuillSandbox::Run("printf '[Alder 104]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0001\\n' > '" + alder + "'");
    box.Start("", "QUILL_UI=headless QUILL_SCREEN=2560x1440 QUILL_HID=sim QUILL_SIM='" + alder + "'");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    ASSERT_EQ(e2e::Until(c, "device Alder 104", [](const std::string& a) { return a.rfind("ok", 0) == 0; }),
              "ok Alder 104");
    // Places of the unscaled layout (main window client coordinates: the page at 66,70), at the
    // level's factor.
    auto at = [](int x, int y) { return std::to_string((int)(x * 1.4f)) + " " + std::to_string((int)(y * 1.4f)); };
    // The key A: K60 of KB.ini (86,153-120,187) in the picture at 225,84 of the page.
    const std::string keyA = at(66 + 225 + 103, 70 + 84 + 170);
    // In the tab area (218..1124 x 458..650 of the page, centre 671,554): the first mouse cell
    // (63 x 59, the row 555 wide), the last media cell (55 x 55, row 2 column 6 of a 625 x 130
    // block) and the last advanced one (50 x 50, row 2 column 6 of 590 x 120).
    const struct {
        const char* tab;
        std::string cell;
    } cases[] = {{"tc_msg30", at(66 + 671 - 555 / 2 + 31, 70 + 554)},
                 {"tc_msg31", at(66 + 671 - 625 / 2 + 5 * 95 + 27, 70 + 554 - 65 + 75 + 27)},
                 {"tc_msg28", at(66 + 671 - 590 / 2 + 5 * 90 + 25, 70 + 554 - 60 + 70 + 25)}};
    std::string mem = Mem(c.Command("sim stats Alder 104"));
    for (const auto& k : cases) {
        SCOPED_TRACE(k.tab);
        ASSERT_EQ(c.Command("click Quill E2E " + keyA), "ok");
        const Layout page = ParseLayout(c.Command("layout Quill E2E"));
        const int tab = FindButton(page, UiText(box.Dir("app"), "en", k.tab));
        ASSERT_GE(tab, 0) << page.answer;
        ASSERT_EQ(c.Command("click Quill E2E " + Centre(page.items[tab].r)), "ok");
        ASSERT_EQ(c.Command("click Quill E2E " + k.cell), "ok");
        ASSERT_EQ(c.Command("apply 0x01"), "ok done");
        const std::string now = Mem(c.Command("sim stats Alder 104"));
        EXPECT_NE(now, mem) << "the keyboard took no new function";
        mem = now;
    }
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
}

}  // namespace
