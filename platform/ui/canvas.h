// The canvas: drawing over Cairo onto a window's backing surface (BeginPaint/GetDC) or onto a
// memory surface (MemCanvas). Colours are COLORREF (opaque) or ARGB with alpha. Rectangles are
// (left, top, right, bottom) with right and bottom outside, as the platform's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/bitmap.h"
#include "platform/ui/font.h"
#include "platform/ui/path.h"
#include "platform/ui/region.h"
#include "platform/ui/ui_types.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

// DrawText flags, the platform's values.
constexpr UINT DT_TOP = 0x0000;
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;    // with DT_SINGLELINE
constexpr UINT DT_BOTTOM = 0x0008;     // with DT_SINGLELINE
constexpr UINT DT_WORDBREAK = 0x0010;  // wraps at words (ignored with DT_SINGLELINE)
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_EXPANDTABS = 0x0040;
constexpr UINT DT_NOCLIP = 0x0100;        // text may go outside the rectangle
constexpr UINT DT_CALCRECT = 0x0400;      // measures only: sets the rectangle's right and bottom
constexpr UINT DT_NOPREFIX = 0x0800;      // '&' is plain text (else "&x" underlines x, "&&" is '&')
constexpr UINT DT_END_ELLIPSIS = 0x8000;  // a line that does not fit ends in "..."
constexpr UINT DT_WORD_ELLIPSIS = 0x40000;

// SetBkMode.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

struct TEXTMETRIC {
    LONG tmHeight = 0;
    LONG tmAscent = 0;
    LONG tmDescent = 0;
    LONG tmInternalLeading = 0;
    LONG tmExternalLeading = 0;
    LONG tmAveCharWidth = 0;
};

namespace ui {

enum class Interp { Nearest, Smooth };

class Canvas;
namespace detail {
struct CanvasAccess;
}

class Canvas {
public:
    // Draws on surface with the origin at (originX, originY) of the surface, clipped to clip (in
    // canvas coordinates). The surface is borrowed.
    Canvas(cairo_surface_t* surface, int originX, int originY, const Region& clip);
    virtual ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Clipping (canvas coordinates). SaveDC/RestoreDC keep and restore clip and text state.
    int SaveDC();
    void RestoreDC(int saved = -1);
    void IntersectClipRect(const RECT& r);
    void SelectClipRgn(const Region& rgn);  // intersects the current clip with rgn
    void ExcludeClipRect(const RECT& r);
    RECT GetClipBox() const;
    // Some pixel of r (canvas coordinates, before any world transform) lies inside the clip: the
    // platform's RectVisible. A drawing wholly outside it may be left out.
    bool RectVisible(const RECT& r) const;

    // Fills and frames (opaque colours replace, ARGB colours blend).
    void FillSolidRect(const RECT& r, COLORREF c);
    void FillRect(const RECT& r, COLORREF c) { FillSolidRect(r, c); }
    void FillRectArgb(const RECT& r, ARGB c);  // alpha blended
    // Rectangles that do not overlap, each blended once as by FillRectArgb, in one fill.
    void FillRectsArgb(const RECT* rects, int count, ARGB c);
    void FillRgn(const Region& rgn, COLORREF c);
    void FrameRect(const RECT& r, COLORREF c, int width = 1);
    // A one-pixel-exact line from (x1, y1) to (x2, y2), the end point not drawn (as LineTo).
    void Line(int x1, int y1, int x2, int y2, COLORREF c, int width = 1);
    void SetPixel(int x, int y, COLORREF c);
    COLORREF GetPixel(int x, int y) const;  // CLR_INVALID outside the surface
    // Clears the rectangle to fully transparent (memory canvases with alpha).
    void Clear(const RECT& r, ARGB c = 0);

    // Anti-aliased paths, filled or stroked (width > 0).
    void FillRoundRect(const RECT& r, double radius, ARGB c);
    void DrawRoundRect(const RECT& r, double radius, ARGB c, double width);
    void FillCapsule(const RECT& r, ARGB c);  // a rounded rectangle whose ends are half circles
    void DrawCapsule(const RECT& r, ARGB c, double width);
    void FillEllipse(const RECT& r, ARGB c);
    void DrawEllipse(const RECT& r, ARGB c, double width);
    void FillPolygon(const POINT* pts, int count, ARGB c);
    void DrawPolygon(const POINT* pts, int count, ARGB c, double width);
    void DrawLineAA(double x1, double y1, double x2, double y2, ARGB c, double width);
    void FillPath(const Path& path, ARGB c);  // alternate (even-odd) fill rule

    // World transform: each call puts its transform before the current one (points are moved by
    // the newest first); drawing, fills and bitmaps follow it. ResetTransform goes back to none.
    void TranslateTransform(double dx, double dy);
    void ScaleTransform(double sx, double sy);
    void RotateTransform(double degrees);
    void ResetTransform();

    // Bitmaps: the part src of the image stretched into dst, blended by its alpha and by opacity.
    void DrawBitmap(const Bitmap& bmp, const RECT& dst, const RECT& src, Interp interp = Interp::Smooth,
                    BYTE opacity = 255);
    void DrawBitmap(const Bitmap& bmp, int x, int y, BYTE opacity = 255);
    // Copies (SRCCOPY: replaces, alpha included) or blends another canvas's pixels.
    void BitBlt(int x, int y, int w, int h, const Canvas& src, int sx, int sy);
    void AlphaBlend(int x, int y, int w, int h, const Canvas& src, int sx, int sy, int sw, int sh, BYTE opacity);

    // Text.
    COLORREF SetTextColor(COLORREF c);
    COLORREF GetTextColor() const { return textColor_; }
    COLORREF SetBkColor(COLORREF c);
    int SetBkMode(int mode);
    HFONT SelectFont(HFONT f);  // returns the previous font; null selects the default font
    HFONT GetFont() const;
    // Draws text in r with the DT_ flags; returns the height of the text drawn. With DT_CALCRECT it
    // draws nothing and sets r's right and bottom to the text's extent.
    int DrawText(const std::string& text, RECT* r, UINT flags);
    int DrawText(const std::string& text, const RECT& r, UINT flags) {
        RECT t = r;
        return DrawText(text, &t, flags);
    }
    BOOL TextOut(int x, int y, const std::string& text);
    SIZE GetTextExtent(const std::string& text);
    // The x offset of every byte position of text from its start, from one layout of the whole
    // text (size + 1 values; the bytes inside a character or a cluster share its start, the last
    // value is the text's width).
    std::vector<int> GetTextOffsets(const std::string& text);
    TEXTMETRIC GetTextMetrics();

    int OriginX() const { return ox_; }
    int OriginY() const { return oy_; }

private:
    // The Cairo context and surface stay inside the window layer (detail::CanvasAccess in
    // platform/ui/internal.h): code above it draws through the operations of this class.
    friend class MemCanvas;
    friend struct detail::CanvasAccess;
    void ApplyClip();
    // Notes a text drawn in box (canvas coordinates) while a text record is open.
    void NoteText(const std::string& text, const RECT& box, bool cut);
    // Hands the texts noted on src inside its part (sx, sy, sw, sh) on to this canvas, drawn at
    // (x, y, w, h), while a text record is open.
    void TakeTexts(const Canvas& src, int x, int y, int w, int h, int sx, int sy, int sw, int sh);
    bool memory_ = false;  // a memory canvas (its texts reach a window only when copied there)
    cairo_surface_t* surface_;
    cairo_t* cr_;
    int ox_, oy_;
    Region clip_;
    COLORREF textColor_ = 0;
    COLORREF bkColor_ = 0xFFFFFF;
    int bkMode_ = OPAQUE;
    HFONT font_ = nullptr;
    struct Saved;
    std::unique_ptr<std::vector<Saved>> saved_;
};

// A canvas on its own memory surface (premultiplied ARGB), initially transparent black; the
// program's "memory bitmap" for double-buffered painting.
class MemCanvas : public Canvas {
public:
    MemCanvas(int w, int h);
    ~MemCanvas() override;
    int Width() const { return w_; }
    int Height() const { return h_; }
    // The pixels with straight alpha.
    Bitmap ToBitmap() const;

private:
    int w_, h_;
};

// What the canvases of the calling thread draw while a recording runs there: each picture's place
// and the size of the part taken from it, each text's place, font height and text (canvas
// coordinates). How the automation channel tells what a window draws and how large.
struct Drawn {
    bool text = false;
    RECT dst{};
    SIZE src{};          // a picture: the part of the image drawn
    int fontHeight = 0;  // a text: the height of its font
    int width = 0;       // a text: its width as laid out (after an ellipsis)
    bool cut = false;    // a text: ended with an ellipsis, or wider than its clipped place
    std::string str;     // a text: the text
};
// Starts recording on the calling thread (a running recording starts afresh).
void StartDrawRecording();
// Ends it; what was drawn since the start.
std::vector<Drawn> StopDrawRecording();

// Straight-alpha copy of a surface's pixels (used for read-back and snapshots).
Bitmap SurfaceToBitmap(cairo_surface_t* s, const RECT* part = nullptr);

// The texts a paint shows (test infrastructure, the automation channel's `texts`): while a record
// is open on the thread, every DrawText and TextOut whose text lies at least partly inside the
// canvas's clip is noted with the box the text takes (its logical extent, before any world
// transform) and whether an ellipsis cut it. The texts of a memory canvas go with its pixels when
// they are copied onto another canvas (BitBlt, AlphaBlend; the part copied, moved and stretched
// alike) and are dropped with it; those that reach a window's canvas are kept, in the coordinates
// of the window's top-level backing surface. What a memory canvas drew before the record opened,
// or what reaches a window through a bitmap made from it, is not seen.
struct DrawnText {
    std::string text;
    RECT box{};
    bool cut = false;
};
void BeginTextRecord();
// Ends the record and returns what reached windows, in the order it was drawn.
std::vector<DrawnText> EndTextRecord();

}  // namespace ui

constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
