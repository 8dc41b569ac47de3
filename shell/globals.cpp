// The program-wide objects this folder owns, defined in one place so that they are built in this
// order and destroyed in the reverse one: the application object, then the four shared fonts.
#include "core/config.h"
#include "shell/fonts.h"
#include "shell/page_services.h"
#include "shell/quill_app.h"

CQuillApp theApp;
HFONT gFont1 = nullptr;
HFONT gFont2 = nullptr;
HFONT gFont3 = nullptr;
HFONT gFont4 = nullptr;
ST_PAGE_FACTORIES gPageFactories;

namespace {
// Heights per scale level and font, and the weights of the four fonts.
constexpr int kHeights[4][4] = {{22, 16, 14, 15}, {28, 22, 18, 22}, {30, 24, 22, 24}, {34, 28, 26, 28}};
constexpr int kWeights[4] = {800, 600, 500, 600};
}  // namespace

void create_shared_fonts(int level) {
    if (level < 0 || level > 3) level = 0;
    delete_shared_fonts();
    const std::string face = gVar.FontName.empty() ? "MS Shell Dlg" : gVar.FontName;
    HFONT* fonts[4] = {&gFont1, &gFont2, &gFont3, &gFont4};
    for (int i = 0; i < 4; ++i) {
        BYTE b = gVar.FontSize[level * 4 + i];
        int h = b ? b : kHeights[level][i];
        *fonts[i] = new ui::Font(h, kWeights[i], face);
    }
}

void delete_shared_fonts() {
    for (HFONT* f : {&gFont1, &gFont2, &gFont3, &gFont4}) {
        delete *f;
        *f = nullptr;
    }
}
