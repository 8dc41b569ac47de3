// The pages at the display scale levels 0, 1 and 3, in English and German, as a user on a HiDPI
// desktop sees them: the labels and list rows of the key, lighting and music pages and the key
// page's macro modes are drawn whole (no "…") in the page font of the level, whose height
// Cfg.ini's FontSize gives; the selected list row's text stands out from its band.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <tuple>

#include "platform/ui/automation.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/canvas.h"
#include "platform/ui/font.h"
#include "platform/ui/ui.h"
#include "quill_process.h"

namespace {

// Light text on the dark pages and on a coloured selection band: the pixels a glyph covers about
// half or more (its weakest channel, which the band's colour does not lift).
bool Ink(ui::ARGB p) { return std::min({ui::ArgbR(p), ui::ArgbG(p), ui::ArgbB(p)}) > 110; }

struct Mask {
    int w = 0, h = 0;
    std::vector<char> on;
    bool At(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h && on[(size_t)y * w + x]; }
};

Mask InkOf(const ui::Bitmap& b) {
    Mask m{b.Width(), b.Height(), std::vector<char>((size_t)b.Width() * b.Height())};
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) m.on[(size_t)y * m.w + x] = Ink(b.GetPixel(x, y));
    return m;
}

// The text as the font draws it, cut to its ink.
Mask Reference(const std::string& text, ui::Font& font) {
    ui::MemCanvas mem(1, 1);
    mem.SelectFont(&font);
    const SIZE ext = mem.GetTextExtent(text);
    ui::MemCanvas c(ext.cx + 8, ext.cy + 8);
    c.FillSolidRect(RECT{0, 0, ext.cx + 8, ext.cy + 8}, RGB(0, 0, 0));
    c.SelectFont(&font);
    c.SetBkMode(TRANSPARENT);
    c.SetTextColor(RGB(255, 255, 255));
    c.DrawText(text, RECT{4, 4, ext.cx + 4, ext.cy + 4}, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
    const Mask all = InkOf(c.ToBitmap());
    int x0 = all.w, y0 = all.h, x1 = -1, y1 = -1;
    for (int y = 0; y < all.h; ++y)
        for (int x = 0; x < all.w; ++x)
            if (all.At(x, y)) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    Mask m{x1 - x0 + 1, y1 - y0 + 1, {}};
    m.on.resize((size_t)m.w * m.h);
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) m.on[(size_t)y * m.w + x] = all.At(x0 + x, y0 + y);
    return m;
}

// Agreement of the template's columns [from, to) with the picture at (ox, oy): ink in both over ink
// in either.
double Overlap(const Mask& shot, const Mask& t, int ox, int oy, int from, int to) {
    int both = 0, either = 0;
    for (int y = 0; y < t.h; ++y)
        for (int x = from; x < to; ++x) {
            const bool a = t.At(x, y), b = shot.At(ox + x, oy + y);
            both += a && b;
            either += a || b;
        }
    return either ? (double)both / either : 0;
}

// Where the picture shows the whole text in that font (the top-left of its ink): the template
// matches, its last quarter (where an ellipsis would stand) too.
std::optional<POINT> Find(const Mask& shot, const Mask& t) {
    if (t.w <= 0 || t.h <= 0) return std::nullopt;
    int ax = 0;
    while (ax < t.w && !t.At(ax, 0)) ++ax;
    std::vector<std::pair<int, int>> probes;
    for (int y = 0; y < t.h; y += std::max(1, t.h / 4))
        for (int x = 0; x < t.w; x += std::max(1, t.w / 8))
            if (t.At(x, y)) probes.emplace_back(x, y);
    for (int y = 0; y + t.h <= shot.h; ++y)
        for (int x = ax; x + t.w - ax <= shot.w; ++x) {
            if (!shot.At(x, y)) continue;
            const int ox = x - ax, oy = y;
            bool fits = true;
            for (auto [px, py] : probes)
                if (!shot.At(ox + px, oy + py)) {
                    fits = false;
                    break;
                }
            if (!fits) continue;
            if (Overlap(shot, t, ox, oy, 0, t.w) >= 0.8 && Overlap(shot, t, ox, oy, t.w * 3 / 4, t.w) >= 0.7)
                return POINT{ox, oy};
        }
    return std::nullopt;
}

// The contrast ratio of two colours (relative luminance, sRGB).
double Contrast(ui::ARGB a, ui::ARGB b) {
    auto lum = [](ui::ARGB p) {
        auto ch = [](int v) {
            const double c = v / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * ch(ui::ArgbR(p)) + 0.7152 * ch(ui::ArgbG(p)) + 0.0722 * ch(ui::ArgbB(p));
    };
    const double x = lum(a), y = lum(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The centre "x,y" of the navigation button of that page type in a `settings` answer.
std::string Navi(const std::string& settings, int type) {
    std::istringstream in(settings.substr(settings.find("navi=") + 5));
    std::string item;
    while (in >> item) {
        if (item.find('@') == std::string::npos) break;
        if (std::atoi(item.c_str()) == type) {
            std::string at = item.substr(item.find('@') + 1);
            if (!at.empty() && at.back() == '*') at.pop_back();
            at[at.find(',')] = ' ';
            return at;
        }
    }
    return "";
}

// The n-th byte of Cfg.ini's FontSize line.
int FontSize(const std::string& cfg, int n) {
    std::ifstream in(cfg);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("FontSize=", 0) == 0) {
            std::istringstream v(line.substr(9));
            std::string b;
            for (int i = 0; std::getline(v, b, ','); ++i)
                if (i == n) return std::atoi(b.c_str());
        }
    return 0;
}

struct Page {
    int type;
    std::vector<std::string> labels;
    std::string tab = {};  // the caption of a tab button the page shows first, if any
};

// Per language (its index in Cfg.ini's list): the key page: the device kind, the device's
// name, the profile list and a caption of the virtual keyboard; the lighting page: effect rows
// and captions; the music page: mode rows and the switch's caption.
struct Language {
    int index;
    std::vector<Page> pages;
    std::string profile;  // the selected profile's name
};
const std::vector<Language> kLanguages = {
    {0,
     {{1, {"Type", "Keyboard", "Alder 104", "Profile1", "Common keys"}},
      {4, {"Static", "Colour cycle", "Brightness", "Speed", "Colour", "Random colours", "Stored colours"}},
      {5, {"Spectrum", "Level meter", "Music lighting"}},
      {1, {"Repeat while held", "Play until pressed again", "Repeat count"}, "Macro"}},
     "Profile1"},
    {1,
     {{1, {"Typ", "Tastatur", "Alder 104", "Profil1", "Allgemeine Tasten"}},
      {4, {"Statisch", "Farbwechsel", "Helligkeit", "Geschwindigkeit", "Farbe", "Zufällige Farben", "Farbspeicher"}},
      {5, {"Spektrum", "Pegelanzeige", "Musiklicht"}},
      {1, {"Wiederholen, solange gedrückt", "Abspielen bis zum nächsten Druck", "Wiederholungen"}, "Makro"}},
     "Profil1"},
};

struct ScaleLevel {
    int level;
    const char* screen;
};
constexpr ScaleLevel kScaleLevels[] = {{0, "1920x1080"}, {1, "2560x1440"}, {3, "3840x2160"}};

// One case per language and level: each starts the program once, so the cases run side by side
// and none comes near a test's time on a loaded machine.
class AppScale : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(AppScale, AtEachLevelThePagesDrawTheirLabelsWholeInTheLevelsFont) {
    setenv("FONTCONFIG_FILE", QUILL_UI_TEST_DIR "/fonts.conf", 1);
    ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
    const Language& lang = kLanguages[std::get<0>(GetParam())];
    const auto [level, screen] = kScaleLevels[std::get<1>(GetParam())];
    SCOPED_TRACE("language " + std::to_string(lang.index) + ", level " + std::to_string(level));
    e2e::QuillSandbox box;
    const std::string alder = box.Dir("alder.ini");
    e2e::QuillSandbox::Run("printf '[Alder 104]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0001\\n' > '" + alder + "'");
    // The language in use is kept in the data folder (Cfg.ini's appdir names it).
    e2e::QuillSandbox::Run("mkdir -p '" + box.Dir("data/Quill") + "' && printf '[OPT]\\nLangIndex=" +
                           std::to_string(lang.index) + "\\n' > '" + box.Dir("data/Quill/lang.ini") + "'");
    box.Start("", std::string("QUILL_UI=headless QUILL_SCREEN=") + screen + " QUILL_HID=sim QUILL_SIM='" + alder + "'");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    ASSERT_EQ(e2e::Until(c, "device Alder 104", [](const std::string& a) { return a.rfind("ok", 0) == 0; }),
              "ok Alder 104");
    const std::string settings = c.Command("settings");
    // The page font: the second of the level's four heights.
    const int height = FontSize(box.Dir("app") + "/Cfg.ini", level * 4 + 1);
    ASSERT_GT(height, 0);
    ui::Font font(height, 600, "MS Shell Dlg");
    for (const Page& p : lang.pages) {
        const std::string at = Navi(settings, p.type);
        ASSERT_FALSE(at.empty()) << settings;
        ASSERT_EQ(c.Command("click Quill E2E " + at), "ok");
        if (!p.tab.empty()) {
            // The tab button of that caption, from the `layout` answer.
            const std::string layout = c.Command("layout Quill E2E");
            const size_t text = layout.find(" text=" + p.tab + ";");
            ASSERT_NE(text, std::string::npos) << layout;
            const size_t item = layout.rfind("; button ", text) + 9;
            int l = 0, t = 0, r = 0, b = 0;
            ASSERT_EQ(std::sscanf(layout.c_str() + item, "%d,%d,%d,%d", &l, &t, &r, &b), 4);
            ASSERT_EQ(c.Command("click Quill E2E " + std::to_string((l + r) / 2) + " " + std::to_string((t + b) / 2)),
                      "ok");
        }
        const std::string shot = box.Dir("page" + std::to_string(p.type) + p.tab + ".png");
        ASSERT_EQ(c.Command("snapshot Quill E2E " + shot).rfind("ok", 0), 0u);
        const ui::Bitmap picture = ui::LoadBitmapFile(shot);
        const Mask m = InkOf(picture);
        for (const std::string& label : p.labels) {
            const Mask t = Reference(label, font);
            const std::optional<POINT> at = Find(m, t);
            EXPECT_TRUE(at) << "page " << p.type << ": \"" << label << "\" in " << height << " px, see " << shot;
            if (!at || label != lang.profile) continue;
            // The selected profile's row: its text against the selection band above it.
            const ui::ARGB band = picture.GetPixel(at->x + 1, at->y - 3);
            ui::ARGB text = band;
            for (int y = 0; y < t.h; ++y)
                for (int x = 0; x < t.w; ++x) {
                    const ui::ARGB px = picture.GetPixel(at->x + x, at->y + y);
                    if (t.At(x, y) && Contrast(px, band) > Contrast(text, band)) text = px;
                }
            EXPECT_GE(Contrast(text, band), 4.5) << std::hex << "text " << text << " on " << band;
        }
    }
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
    ui::Shutdown();
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndLevels, AppScale,
                         ::testing::Combine(::testing::Range(0, 2), ::testing::Range(0, 3)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::string(std::get<0>(info.param) ? "de" : "en") + "_level" +
                                    std::to_string(kScaleLevels[std::get<1>(info.param)].level);
                         });

}  // namespace
