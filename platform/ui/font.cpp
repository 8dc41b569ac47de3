// Fonts: face resolution through fontconfig, pixel heights by the platform's sign rule.
#include "platform/ui/font.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <map>
#include <mutex>

#include "platform/base/text.h"
#include "platform/ui/font_internal.h"

namespace ui {

namespace {
std::mutex gFontMu;
std::recursive_mutex gTextMu;
}  // namespace

std::unique_lock<std::recursive_mutex> LockText() { return std::unique_lock<std::recursive_mutex>(gTextMu); }

PangoFontMap* ThreadFontMap() {
    // Pango's default Cairo font map is the calling thread's own: a font map is not safe to use
    // from two threads, and the layouts of pango_cairo_create_layout use this one too.
    return pango_cairo_font_map_get_default();
}

const cairo_font_options_t* FixedFontOptions() {
    static cairo_font_options_t* o = [] {
        cairo_font_options_t* f = cairo_font_options_create();
        cairo_font_options_set_antialias(f, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(f, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(f, CAIRO_HINT_METRICS_OFF);
        return f;
    }();
    return o;
}

PangoContext* NewPangoContext() {
    PangoContext* ctx = pango_font_map_create_context(ThreadFontMap());
    pango_cairo_context_set_font_options(ctx, FixedFontOptions());
    return ctx;
}

std::string ResolveFontFace(const std::string& face) {
    std::lock_guard lk(gFontMu);
    static std::map<std::string, std::string> cache;
    std::string key = base::ToLowerAscii(face);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    std::string result = kFallbackFace;
    // The dialog face and the generic faces are the UI face, when fontconfig has it.
    const bool dialog = key == "ms shell dlg" || key == "ms shell dlg 2" || key == "sans-serif" || key == "sans";
    const std::string want = dialog ? std::string(kUiFace) : face;
    if (!want.empty() && FcInit()) {
        FcPattern* pat = FcPatternCreate();
        FcPatternAddString(pat, FC_FAMILY, (const FcChar8*)want.c_str());
        FcConfigSubstitute(nullptr, pat, FcMatchPattern);
        FcDefaultSubstitute(pat);
        FcResult res;
        FcPattern* match = FcFontMatch(nullptr, pat, &res);
        if (match) {
            FcChar8* fam = nullptr;
            for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &fam) == FcResultMatch; ++i)
                if (base::EqualsNoCase((const char*)fam, want)) {
                    result = (const char*)fam;
                    break;
                }
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pat);
    }
    cache[key] = result;
    return result;
}

// Ascent + descent of a face at an em size of 1 pixel. The cache's lock is never held while the text
// lock is taken: a font is also made while text is measured (the default font, under the text lock),
// so the two locks are only ever taken in the order text, then font.
static double CellPerEm(const std::string& family, int weight, bool italic) {
    static std::map<std::string, double> cache;
    std::string key = family + "/" + std::to_string(weight) + (italic ? "i" : "");
    {
        std::lock_guard lk(gFontMu);
        auto it = cache.find(key);
        if (it != cache.end()) return it->second;
    }
    auto text = LockText();
    PangoContext* ctx = NewPangoContext();
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, family.c_str());
    pango_font_description_set_weight(d, (PangoWeight)weight);
    pango_font_description_set_style(d, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_font_description_set_absolute_size(d, 1000.0 * PANGO_SCALE);
    double ratio = 1.17;
    if (PangoFont* f = pango_font_map_load_font(ThreadFontMap(), ctx, d)) {
        PangoFontMetrics* m = pango_font_get_metrics(f, nullptr);
        double cell = (pango_font_metrics_get_ascent(m) + pango_font_metrics_get_descent(m)) / (double)PANGO_SCALE;
        if (cell > 0) ratio = cell / 1000.0;
        pango_font_metrics_unref(m);
        g_object_unref(f);
    }
    pango_font_description_free(d);
    g_object_unref(ctx);
    std::lock_guard lk(gFontMu);
    cache[key] = ratio;
    return ratio;
}

Font::Font(int height, int weight, const std::string& face, bool italic, bool underline)
    : face_(ResolveFontFace(face.empty() ? "MS Shell Dlg" : face)),
      height_(height),
      weight_(weight <= 0 ? FW_NORMAL : std::min(weight, 1000)),
      underline_(underline) {
    if (height < 0)
        emPx_ = -height;
    else
        emPx_ = (height == 0 ? 16 : height) / CellPerEm(face_, weight_, italic);
    desc_ = pango_font_description_new();
    pango_font_description_set_family(desc_, face_.c_str());
    pango_font_description_set_weight(desc_, (PangoWeight)weight_);
    pango_font_description_set_style(desc_, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_font_description_set_absolute_size(desc_, emPx_ * PANGO_SCALE);
}

Font::~Font() { pango_font_description_free(desc_); }

Font* DefaultGuiFont() {
    static Font* f = new Font(16, FW_NORMAL, "MS Shell Dlg");
    return f;
}

}  // namespace ui

HFONT CreateFont(int height, int, int, int, int weight, DWORD italic, DWORD underline, DWORD, DWORD, DWORD, DWORD,
                 DWORD, DWORD, const char* face) {
    return new ui::Font(height, weight, face ? face : "", italic != 0, underline != 0);
}
void DeleteFont(HFONT f) { delete f; }
