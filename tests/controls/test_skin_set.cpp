// The generated skin set in the build tree's program folder: every image the generator lists and
// every image the kit asks for is there and decodes, button states differ, captions are legible.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "controls/skin_list.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "platform/base/files.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/icon.h"
#include "tests/support/test_support.h"

namespace {

const std::string kFolder = std::string(QUILL_PROGRAM_FOLDER) + "/";

std::vector<std::vector<std::string>> Manifest(const std::string& kind) {
    std::ifstream in(QUILL_SKINS_MANIFEST);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::vector<std::string> f;
        for (std::string w; s >> w;) f.push_back(w);
        if (!f.empty() && f[0] == kind) rows.emplace_back(f.begin() + 1, f.end());
    }
    return rows;
}

// The images the kit's windows ask for: by bare name through the cache, or at their place below
// skins/ (the paths the windows build themselves).
const char* const kCachedNames[] = {
    "main_nr.png",  "min_nr.png",   "min_ov.png",       "exit_nr.png",     "exit_ov.png",         "button_nr.png",
    "Check_nr.png", "Check_dn.png", "BatteryEmpty.png", "BatteryFull.png", "BatteryCharging.png",
};
const char* const kPlacedPaths[] = {
    "skins/msg_nr.png",
    "skins/notify.png",
    "skins/menu_nr.png",
    "skins/menu_ov.png",
    "skins/menusub_nr.png",
    "skins/menusub_ov.png",
    "skins/user.png",
    "skins/welcome.png",
    "skins/BatteryEmpty.png",
    "skins/icon18x18/bracket_left.png",
    "skins/icon18x18/bracket_right.png",
    "skins/other/icon_kb_nr.png",
    "skins/other/icon_kb_dn.png",
    "skins/other/icon_ms_nr.png",
    "skins/other/icon_ms_dn.png",
    "skins/slider2.png",
    "skins/colorwheel.png",
};

TEST(SkinSet, EveryListedImageExistsAndDecodesAtItsSize) {
    const auto images = Manifest("image");
    ASSERT_GT(images.size(), 30u);
    for (const auto& f : images) {
        ASSERT_EQ(f.size(), 3u);
        ui::Bitmap b = ui::LoadBitmapFile(kFolder + f[0]);
        EXPECT_EQ(b.Width(), std::stoi(f[1])) << f[0];
        EXPECT_EQ(b.Height(), std::stoi(f[2])) << f[0];
    }
}

TEST(SkinSet, EveryImageTheKitAsksForIsThere) {
    const std::string old = szAppDir;
    szAppDir = kFolder;
    for (const char* name : kCachedNames) EXPECT_NE(find_skin_image(name, false), nullptr) << name;
    gSkinList.m_list.RemoveAll();
    szAppDir = old;
    for (const char* path : kPlacedPaths) EXPECT_GT(ui::LoadBitmapFile(kFolder + path).Width(), 0) << path;
    auto wait = ui::LoadImageFile(kFolder + "skins/wait.gif");  // the waiting animation
    ASSERT_TRUE(wait.has_value());
    EXPECT_GT(wait->FrameCount(), 1);
    // Every sample keyboard has its two pictures, as large as its keys reach.
    for (const base::DirEntry& m : base::ListDir(kFolder + "Dev/kb")) {
        if (!m.isDir) continue;
        for (const char* pic : {"keyimg.png", "ledimg.png"})
            EXPECT_GE(ui::LoadBitmapFile(kFolder + "Dev/kb/" + m.name + "/" + pic).Width(), 800) << m.name << pic;
    }
}

TEST(SkinSet, NamesInTheSourcesAreInTheSet) {
    // Every literal image name in the code above the platform is a file of the set.
    const std::regex literal("\"([A-Za-z0-9_]+\\.(png|gif))\"");
    std::map<std::string, bool> present;
    std::vector<std::string> stack = {kFolder + "skins"};
    while (!stack.empty()) {
        std::string d = stack.back();
        stack.pop_back();
        for (const auto& e : base::ListDir(d))
            e.isDir ? stack.push_back(d + "/" + e.name) : (void)(present[e.name] = true);
    }
    int checked = 0;
    for (const char* top : {"controls", "shell", "pages", "online", "screen"}) {
        std::vector<std::string> dirs = {testing_support::SourceDir() + "/" + top};
        while (!dirs.empty()) {
            std::string d = dirs.back();
            dirs.pop_back();
            if (!base::DirExists(d)) continue;
            for (const auto& e : base::ListDir(d)) {
                if (e.isDir) {
                    dirs.push_back(d + "/" + e.name);
                    continue;
                }
                auto text = base::ReadFileText(d + "/" + e.name);
                if (!text) continue;
                for (std::sregex_iterator it(text->begin(), text->end(), literal), end; it != end; ++it) {
                    const std::string name = (*it)[1];
                    if (name == "keyimg.png" || name == "ledimg.png") continue;  // per model
                    if (name == "Charging.png") continue;                        // the battery view's fallback name
                    ++checked;
                    EXPECT_TRUE(present.count(name)) << name << " in " << d << "/" << e.name;
                }
            }
        }
    }
    RecordProperty("names_checked", checked);
}

TEST(SkinSet, TheThreeStatesOfEveryButtonDiffer) {
    const auto groups = Manifest("states");
    ASSERT_GE(groups.size(), 4u);
    for (const auto& g : groups) {
        ASSERT_EQ(g.size(), 3u);
        ui::Bitmap s[3];
        for (int i = 0; i < 3; ++i) ASSERT_FALSE((s[i] = ui::LoadBitmapFile(kFolder + g[i])).IsEmpty()) << g[i];
        EXPECT_FALSE(s[0] == s[1]) << g[0] << " / " << g[1];
        EXPECT_FALSE(s[1] == s[2]) << g[1] << " / " << g[2];
        EXPECT_FALSE(s[0] == s[2]) << g[0] << " / " << g[2];
    }
}

// "r,g,b" of each colour key of the shipped Cfg.ini.
std::map<std::string, ui::ARGB> CfgColours() {
    std::map<std::string, ui::ARGB> out;
    std::ifstream in(kFolder + "Cfg.ini");
    std::string line;
    const std::regex re("^(clr\\w+)=(\\d+),(\\d+),(\\d+)\\s*$");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, re))
            out[m[1]] = ui::MakeArgb(255, std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]));
    return out;
}

double Luminance(ui::ARGB c) {
    auto lin = [](int v) {
        double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(ui::ArgbR(c)) + 0.7152 * lin(ui::ArgbG(c)) + 0.0722 * lin(ui::ArgbB(c));
}

double Contrast(ui::ARGB a, ui::ARGB b) {
    double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

ui::ARGB Over(ui::ARGB top, ui::ARGB under) {
    const int a = ui::ArgbA(top);
    auto mix = [a](int t, int u) { return (BYTE)((t * a + u * (255 - a) + 127) / 255); };
    return ui::MakeArgb(255, mix(ui::ArgbR(top), ui::ArgbR(under)), mix(ui::ArgbG(top), ui::ArgbG(under)),
                        mix(ui::ArgbB(top), ui::ArgbB(under)));
}

TEST(SkinSet, CaptionsInTheShippedTextColoursHaveContrastOfAtLeast4_5) {
    const auto clr = CfgColours();
    ASSERT_TRUE(clr.count("clrBkg"));
    const auto captions = Manifest("caption");
    ASSERT_FALSE(captions.empty());
    for (const auto& c : captions) {
        ASSERT_EQ(c.size(), 6u);
        ASSERT_TRUE(clr.count(c[5])) << c[5];
        ui::Bitmap b = ui::LoadBitmapFile(kFolder + c[0]);
        ASSERT_FALSE(b.IsEmpty()) << c[0];
        double worst = 100;
        for (int y = std::stoi(c[2]); y < std::stoi(c[4]); ++y)
            for (int x = std::stoi(c[1]); x < std::stoi(c[3]); ++x)
                worst = std::min(worst, Contrast(clr.at(c[5]), Over(b.GetPixel(x, y), clr.at("clrBkg"))));
        EXPECT_GE(worst, 4.5) << c[5] << " on " << c[0];
    }
    // Text drawn on plain fills of the palette: pages, edits, menus, tips.
    const std::pair<const char*, const char*> plain[] = {
        {"clrTxtColor", "clrBkg"},
        {"clrTxtColor", "clrEdit"},
        {"clrTxtColor", "clrMenuNr"},
        {"clrMenuTxtNr", "clrMenuNr"},
        {"clrMenuTxtOv", "clrMenuOv"},
        {"clrBtnTxtNr", "clrBkg"},
        {"clrListBoxTextDn", "clrListBoxBkgItem"},
    };
    for (const auto& [text, back] : plain) {
        ASSERT_TRUE(clr.count(text) && clr.count(back)) << text << " " << back;
        EXPECT_GE(Contrast(clr.at(text), clr.at(back)), 4.5) << text << " on " << back;
    }
    // The selected row's band of the lists and the checked tab stand out from the page's rows.
    EXPECT_GE(Contrast(clr.at("clrListBoxBkgItem"), clr.at("clrBkg")), 3.0) << "clrListBoxBkgItem on clrBkg";
}

// The strongest contrast any pixel of the image, over the page, has with the page.
double StrongestOnPage(const ui::Bitmap& b, ui::ARGB page) {
    double best = 1;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) best = std::max(best, Contrast(Over(b.GetPixel(x, y), page), page));
    return best;
}

TEST(SkinSet, EveryButtonSetHasADisabledImageTheFactoryFindsAtReducedContrast) {
    const auto disabled = Manifest("disabled");
    std::map<std::string, std::string> dsOf;
    for (const auto& d : disabled) {
        ASSERT_EQ(d.size(), 2u);
        dsOf[d[0]] = d[1];
    }
    // Every three-state set has one, but the whole-window skin that create_png_button cuts (it
    // takes no disabled image).
    for (const auto& g : Manifest("states"))
        if (g[0] != "skins/main_nr.png") {
            EXPECT_TRUE(dsOf.count(g[0])) << g[0];
        }
    EXPECT_TRUE(dsOf.count("skins/other/Check_nr.png"));
    const ui::ARGB page = CfgColours().at("clrBkg");
    for (const auto& [nrPath, dsPath] : dsOf) {
        SCOPED_TRACE(dsPath);
        const ui::Bitmap nr = ui::LoadBitmapFile(kFolder + nrPath), ds = ui::LoadBitmapFile(kFolder + dsPath);
        ASSERT_FALSE(nr.IsEmpty());
        ASSERT_FALSE(ds.IsEmpty());
        const std::string nrName = nrPath.substr(nrPath.rfind('/') + 1);
        EXPECT_EQ(nrPath.substr(0, nrPath.rfind('/') + 1) + disabled_skin_name(nrName), dsPath);
        EXPECT_EQ(ds.Width(), nr.Width());
        EXPECT_EQ(ds.Height(), nr.Height());
        EXPECT_FALSE(ds == nr);
        // Dimmer than the normal image, yet still there on the page.
        const double dsContrast = StrongestOnPage(ds, page), nrContrast = StrongestOnPage(nr, page);
        EXPECT_LT(dsContrast, nrContrast);
        EXPECT_GT(dsContrast, 1.15);
    }
}

// The key column icon of the macro action list sits right after a key name: a thin hollow square
// there reads as a missing glyph, so the icon is a solid figure, ink at its middle as at its edge.
TEST(SkinSet, KeyColumnIconIsNoHollowBox) {
    const ui::Bitmap b = ui::LoadBitmapFile(kFolder + "skins/other/mac_col_key.png");
    ASSERT_EQ(b.Width(), 12);
    const int w = b.Width(), h = b.Height();
    EXPECT_GT(ui::ArgbA(b.GetPixel(w / 2, h / 2)), 0xC0);
    EXPECT_GT(ui::ArgbA(b.GetPixel(w / 2, h - 2)), 0xC0);
}

// The longest run of drawn pixels down one column of the image.
int TallestStroke(const ui::Bitmap& b) {
    int best = 0;
    for (int x = 0; x < b.Width(); ++x) {
        int run = 0;
        for (int y = 0; y < b.Height(); ++y) {
            run = ui::ArgbA(b.GetPixel(x, y)) >= 0x80 ? run + 1 : 0;
            best = std::max(best, run);
        }
    }
    return best;
}

// The device strip's two ends are brackets (a stroke down nearly their whole height, the ends
// bent inwards), which nobody takes for buttons; the share page's page buttons and the macro
// editor's back button ask the cache for the same names and get arrows of their own, 18 x 18.
TEST(SkinSet, TheStripsEndsAreBracketsAndThePageButtonsArrows) {
    const std::string old = szAppDir;
    szAppDir = kFolder;
    for (const char* side : {"left", "right"}) {
        SCOPED_TRACE(side);
        const std::string name = std::string("bracket_") + side + ".png";
        const ui::Bitmap strip = ui::LoadBitmapFile(kFolder + "skins/icon18x18/" + name);
        ASSERT_FALSE(strip.IsEmpty());
        EXPECT_GE(TallestStroke(strip), strip.Height() * 3 / 4);
        // The short ends at the top and bottom point into the strip.
        const int inner = std::string(side) == "left" ? strip.Width() - 3 : 2;
        EXPECT_GE(ui::ArgbA(strip.GetPixel(inner, 3)), 0x80);
        EXPECT_GE(ui::ArgbA(strip.GetPixel(inner, strip.Height() - 4)), 0x80);
        const ui::Bitmap* button = find_skin_image(name, false);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->Width(), 18);
        EXPECT_EQ(button->Height(), 18);
        EXPECT_LT(TallestStroke(*button), 9) << "an arrow, a third of its box high";
    }
    const ui::Bitmap* lit = find_skin_image("bracket_left_ov.png", false);
    ASSERT_NE(lit, nullptr);
    EXPECT_EQ(lit->Width(), 18);
    EXPECT_EQ(lit->Height(), 18);
    gSkinList.m_list.RemoveAll();
    szAppDir = old;
}

// The program's icon: every size the manifest lists is in appico.ico, each a tile with the nib
// visible on it and see-through corners; the desktop's PNGs are the same images; the main window's
// load (the default size) finds the 32-pixel one.
TEST(SkinSet, TheProgramIconHoldsEverySizeAndTheDesktopGetsTheSame) {
    const auto rows = Manifest("icon");
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0][0], "appico.ico");
    auto bytes = base::ReadFileBytes(kFolder + "appico.ico");
    ASSERT_TRUE(bytes);
    const std::vector<ui::Bitmap> images = ui::DecodeIconFile(*bytes);
    ASSERT_EQ(images.size(), rows[0].size() - 1);
    const ui::Bitmap* default32 = nullptr;
    for (size_t i = 0; i < images.size(); ++i) {
        const int n = std::stoi(rows[0][i + 1]);
        const ui::Bitmap& b = images[i];
        ASSERT_EQ(b.Width(), n);
        ASSERT_EQ(b.Height(), n);
        if (n == 32) default32 = &b;
        int tile = 0, nib = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                ui::ARGB p = b.GetPixel(x, y);
                if (ui::ArgbA(p) < 0xC0) continue;
                if (ui::ArgbB(p) > ui::ArgbR(p) + 60) ++tile;
                if (ui::ArgbR(p) > 170 && ui::ArgbG(p) > 170) ++nib;
            }
        EXPECT_GT(tile, n * n / 2) << n;
        EXPECT_GT(nib, n * n / 30) << n;
        EXPECT_LT(nib, n * n / 3) << n;
        EXPECT_LT(ui::ArgbA(b.GetPixel(0, 0)), 0x40) << n;
        EXPECT_LT(ui::ArgbA(b.GetPixel(n - 1, n - 1)), 0x40) << n;
        const std::string png =
            std::string(QUILL_ICONS_OUT) + "/" + std::to_string(n) + "x" + std::to_string(n) + "/apps/quill.png";
        EXPECT_TRUE(ui::LoadBitmapFile(png) == b) << png;
    }
    ASSERT_NE(default32, nullptr);
    DWORD err = 0;
    HICON icon = LoadImage(kFolder + "appico.ico", IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE, &err);
    ASSERT_NE(icon, nullptr) << err;
    EXPECT_TRUE(icon->Image() == *default32);
    DestroyIcon(icon);
}

}  // namespace
