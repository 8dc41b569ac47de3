// Fonts by face, pixel height and weight. Face names resolve through fontconfig; the dialog face
// "MS Shell Dlg" and the generic sans faces resolve to the UI face kUiFace (Inter); a face that
// fontconfig cannot give becomes the fixed fallback kFallbackFace, so text looks the same wherever
// that face is installed.
#pragma once

#include <string>

#include "platform/ui/ui_types.h"

typedef struct _PangoFontDescription PangoFontDescription;

constexpr int FW_NORMAL = 400;
constexpr int FW_SEMIBOLD = 600;
constexpr int FW_BOLD = 700;
constexpr int FW_HEAVY = 900;

namespace ui {

constexpr const char* kUiFace = "Inter";
constexpr const char* kFallbackFace = "DejaVu Sans";

// The family that will be used for a requested face: the face itself (kUiFace for the dialog and
// generic faces) when fontconfig has a font of that family (compared without regard to case), else
// kFallbackFace.
std::string ResolveFontFace(const std::string& face);

class Font {
public:
    // height follows the platform's sign rule: negative is the character (em) height in pixels,
    // positive the cell height (ascent + descent), 0 a default of 16 pixels cell height.
    // weight 0 is FW_NORMAL; 100-900 as the platform's.
    Font(int height, int weight, const std::string& face, bool italic = false, bool underline = false);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    const std::string& Face() const { return face_; }  // the resolved family
    int Height() const { return height_; }             // as requested
    int Weight() const { return weight_; }
    bool Underline() const { return underline_; }
    double EmPixels() const { return emPx_; }  // size handed to Pango
    const PangoFontDescription* Description() const { return desc_; }

private:
    std::string face_;
    int height_;
    int weight_;
    bool underline_;
    double emPx_;
    PangoFontDescription* desc_;
};

// The layer's own default font (the dialog face at 16 pixels cell height).
Font* DefaultGuiFont();

}  // namespace ui

// The platform's creation call (caller owns the result).
HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                 DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                 DWORD pitchAndFamily, const char* face);
void DeleteFont(HFONT f);
