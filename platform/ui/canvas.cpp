// The canvas over Cairo and Pango.
#include "platform/ui/canvas.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "platform/ui/font_internal.h"

namespace ui {

// One SaveDC level. The cairo matrix is not part of it, so RestoreDC leaves transforms as they
// are.
struct Canvas::Saved {
    Region clip;
    COLORREF text, bk;
    int mode;
    HFONT font;
};

namespace {

// The open text record of the thread: what memory canvases hold, and what reached windows.
struct TextRecord {
    // Keyed by canvas address. The canvas destructor erases its entry, or a later canvas at the
    // same address would inherit the texts.
    std::unordered_map<const Canvas*, std::vector<DrawnText>> held;
    std::vector<DrawnText> shown;
};
// Null while no record is open; NoteText and TakeTexts then return at once.
thread_local std::unique_ptr<TextRecord> tTextRecord;

}  // namespace

void BeginTextRecord() { tTextRecord = std::make_unique<TextRecord>(); }

// Only texts that reached a window are returned. What memory canvases still hold was never copied
// out and is dropped with the record.
std::vector<DrawnText> EndTextRecord() {
    std::vector<DrawnText> out;
    if (tTextRecord) out = std::move(tTextRecord->shown);
    tTextRecord.reset();
    return out;
}

// Files a text under this canvas if it is a memory canvas, else straight into the shown list. Held
// boxes stay in canvas coordinates, shown ones are moved by the canvas origin.
void Canvas::NoteText(const std::string& text, const RECT& box, bool cut) {
    if (!tTextRecord || text.empty()) return;
    // An empty box would overlap nothing, so the test uses one at least a pixel wide and high:
    // 10..10 is tested as 10..11. The box that gets stored keeps its real size.
    RECT seen = box;
    if (seen.right <= seen.left) seen.right = seen.left + 1;
    if (seen.bottom <= seen.top) seen.bottom = seen.top + 1;
    if (!RectVisible(seen)) return;
    if (memory_) {
        tTextRecord->held[this].push_back(DrawnText{text, box, cut});
        return;
    }
    RECT r = box;
    OffsetRect(&r, ox_, oy_);
    tTextRecord->shown.push_back(DrawnText{text, r, cut});
}

// Follows a pixel copy from src with the texts recorded on it: each one that touches the copied
// part is mapped to the target rectangle and noted again on this canvas. Copies through several
// memory canvases thus carry their texts along until one reaches a window.
void Canvas::TakeTexts(const Canvas& src, int x, int y, int w, int h, int sx, int sy, int sw, int sh) {
    if (!tTextRecord || sw <= 0 || sh <= 0) return;
    auto it = tTextRecord->held.find(&src);
    if (it == tTextRecord->held.end()) return;
    // NoteText below can append to this very vector, which would invalidate the loop's references,
    // so the loop runs over a copy.
    const std::vector<DrawnText> texts = it->second;  // src may be this canvas
    const RECT part{sx, sy, sx + sw, sy + sh};
    // Shifts and scales one coordinate from source to target. With from 10, to 100, n 50 and m
    // 100, v = 30 gives 100 + 20 * 100 / 50 = 140.
    auto map = [&](LONG v, int from, int to, int n, int m) { return (LONG)(to + (double)(v - from) * m / n); };
    for (const DrawnText& t : texts) {
        RECT o, tb = t.box;
        tb.right = std::max(tb.right, tb.left + 1);
        tb.bottom = std::max(tb.bottom, tb.top + 1);
        // A text only partly inside the copied part still counts, and its whole box is mapped, not
        // just the overlap.
        if (!IntersectRect(&o, tb, part)) continue;
        RECT b{map(t.box.left, sx, x, sw, w), map(t.box.top, sy, y, sh, h), map(t.box.right, sx, x, sw, w),
               map(t.box.bottom, sy, y, sh, h)};
        // Only what lands inside the copied rectangle shows.
        RECT dst{x, y, x + w, y + h}, bb = b;
        bb.right = std::max(bb.right, bb.left + 1);
        bb.bottom = std::max(bb.bottom, bb.top + 1);
        if (!IntersectRect(&o, bb, dst)) continue;
        NoteText(t.text, b, t.cut);
    }
}

static void SetColor(cairo_t* cr, COLORREF c) {
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}
// Cairo takes source colours with straight alpha, so the channels go in without premultiplying.
static void SetArgb(cairo_t* cr, ARGB c) {
    cairo_set_source_rgba(cr, ArgbR(c) / 255.0, ArgbG(c) / 255.0, ArgbB(c) / 255.0, ArgbA(c) / 255.0);
}

// The context takes its own reference to the surface; whoever created the surface still has to
// drop theirs. After the translation, canvas point (0, 0) lies at (ox, oy) of the surface, and
// clip is given in canvas coordinates.
Canvas::Canvas(cairo_surface_t* surface, int ox, int oy, const Region& clip)
    : surface_(surface),
      cr_(cairo_create(surface)),
      ox_(ox),
      oy_(oy),
      clip_(clip),
      saved_(std::make_unique<std::vector<Saved>>()) {
    cairo_translate(cr_, ox, oy);
    ApplyClip();
}

Canvas::~Canvas() {
    if (tTextRecord) tTextRecord->held.erase(this);
    cairo_surface_flush(surface_);
    cairo_destroy(cr_);
}

// Cairo can only narrow a clip, so it is reset and built anew from clip_ each time. An empty
// region leaves an empty path, and clipping to that stops all drawing.
void Canvas::ApplyClip() {
    cairo_reset_clip(cr_);
    cairo_new_path(cr_);
    for (const RECT& r : clip_.Rects()) cairo_rectangle(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_clip(cr_);
}

int Canvas::SaveDC() {
    saved_->push_back(Saved{clip_, textColor_, bkColor_, bkMode_, font_});
    return (int)saved_->size();
}
// Any negative level restores the latest save. Level n restores the n-th save and drops it with
// all later ones: after three saves, RestoreDC(2) takes index 1 and leaves one entry. Levels that
// were never saved are ignored.
void Canvas::RestoreDC(int level) {
    if (saved_->empty()) return;
    size_t idx = level < 0 ? saved_->size() - 1 : (size_t)std::max(1, level) - 1;
    if (idx >= saved_->size()) return;
    // Copied out first, because the resize destroys this entry.
    Saved s = (*saved_)[idx];
    saved_->resize(idx);
    clip_ = s.clip;
    textColor_ = s.text;
    bkColor_ = s.bk;
    bkMode_ = s.mode;
    font_ = s.font;
    ApplyClip();
}
void Canvas::IntersectClipRect(const RECT& r) {
    clip_.Intersect(r);
    ApplyClip();
}
// Narrows the current clip instead of replacing it. To get the wider clip back, put SaveDC and
// RestoreDC around the call.
void Canvas::SelectClipRgn(const Region& rgn) {
    clip_.Intersect(rgn);
    ApplyClip();
}
void Canvas::ExcludeClipRect(const RECT& r) {
    clip_.Subtract(r);
    ApplyClip();
}
RECT Canvas::GetClipBox() const { return clip_.Box(); }
bool Canvas::RectVisible(const RECT& r) const { return clip_.Overlaps(r); }

void Canvas::FillSolidRect(const RECT& r, COLORREF c) {
    if (IsRectEmpty(r)) return;
    cairo_save(cr_);
    // The SOURCE operator replaces the pixels, alpha included, so the area ends up opaque whatever
    // it held before.
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    SetColor(cr_, c);
    cairo_rectangle(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_fill(cr_);
    cairo_restore(cr_);
}
void Canvas::FillRectArgb(const RECT& r, ARGB c) { FillRectsArgb(&r, 1, c); }
// All rectangles go into one path and are filled once, so a translucent colour is blended a single
// time even where they overlap. Filling them one by one would darken the overlaps.
void Canvas::FillRectsArgb(const RECT* rects, int count, ARGB c) {
    cairo_save(cr_);
    SetArgb(cr_, c);
    bool any = false;
    for (int i = 0; i < count; ++i) {
        const RECT& r = rects[i];
        if (IsRectEmpty(r)) continue;
        cairo_rectangle(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top);
        any = true;
    }
    if (any) cairo_fill(cr_);
    cairo_new_path(cr_);
    cairo_restore(cr_);
}
// Replaces the pixels with c, alpha included, so a transparent colour really empties the area.
// FillRectArgb blends, and with alpha 0 would change nothing.
void Canvas::Clear(const RECT& r, ARGB c) {
    cairo_save(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    SetArgb(cr_, c);
    cairo_rectangle(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_fill(cr_);
    cairo_restore(cr_);
}
void Canvas::FillRgn(const Region& rgn, COLORREF c) {
    for (const RECT& r : rgn.Rects()) FillSolidRect(r, c);
}
// The frame lies inside r. With r from 0 to 10 and w = 3 the top bar covers rows 0 to 2 and the
// bottom bar rows 7 to 9; min and max keep the bars inside a rectangle thinner than w.
void Canvas::FrameRect(const RECT& r, COLORREF c, int w) {
    if (IsRectEmpty(r) || w <= 0) return;
    FillSolidRect(RECT{r.left, r.top, r.right, std::min(r.bottom, r.top + w)}, c);
    FillSolidRect(RECT{r.left, std::max(r.top, r.bottom - w), r.right, r.bottom}, c);
    FillSolidRect(RECT{r.left, r.top, std::min(r.right, r.left + w), r.bottom}, c);
    FillSolidRect(RECT{std::max(r.left, r.right - w), r.top, r.right, r.bottom}, c);
}
void Canvas::Line(int x1, int y1, int x2, int y2, COLORREF c, int w) {
    if (w < 1) w = 1;
    // Centres the pen on the line, with the extra pixel of an even width going right and down: w =
    // 3 covers y - 1 to y + 1, w = 2 covers y and y + 1.
    int off = (w - 1) / 2;
    if (y1 == y2) {
        int a = std::min(x1, x2), b = std::max(x1, x2);
        // Drawing from x = 5 to 2 gives a = 2, b = 5, shifted to 3 and 6: pixels 3, 4 and 5 are
        // filled and the end point 2 is not.
        if (x2 < x1) ++a, ++b;  // the end point is the one left out
        FillSolidRect(RECT{a, y1 - off, b, y1 - off + w}, c);
        return;
    }
    if (x1 == x2) {
        int a = std::min(y1, y2), b = std::max(y1, y2);
        if (y2 < y1) ++a, ++b;
        FillSolidRect(RECT{x1 - off, a, x1 - off + w, b}, c);
        return;
    }
    // Bresenham, the last point excluded.
    int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
    int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
    // err weighs steps in x against steps in y; dy is kept negative. From (0, 0) to (4, 2) it
    // starts at 4 - 2 = 2 and the loop draws (0, 0), (1, 1), (2, 1) and (3, 2).
    int err = dx + dy;
    int x = x1, y = y1;
    while (!(x == x2 && y == y2)) {
        FillSolidRect(RECT{x - off, y - off, x - off + w, y - off + w}, c);
        int e2 = 2 * err;
        if (e2 >= dy) err += dy, x += sx;
        if (e2 <= dx) err += dx, y += sy;
    }
}

void Canvas::SetPixel(int x, int y, COLORREF c) { FillSolidRect(RECT{x, y, x + 1, y + 1}, c); }
COLORREF Canvas::GetPixel(int x, int y) const {
    // Cairo may hold drawing back, so the surface is flushed before its memory is read directly.
    cairo_surface_flush(surface_);
    int sx = x + ox_, sy = y + oy_;
    int w = cairo_image_surface_get_width(surface_), h = cairo_image_surface_get_height(surface_);
    // The bounds are those of the surface, not of the clip, so pixels outside the clip can still
    // be read.
    if (sx < 0 || sy < 0 || sx >= w || sy >= h) return CLR_INVALID;
    const uint8_t* d = cairo_image_surface_get_data(surface_);
    uint32_t p;
    std::memcpy(&p, d + sy * cairo_image_surface_get_stride(surface_) + sx * 4, 4);
    unsigned a = p >> 24;
    // Undoes the premultiplying, rounded to nearest: alpha 128 and stored value 64 give (64 * 255
    // + 64) / 128 = 128. A fully transparent pixel reads as black.
    auto un = [&](unsigned v) { return a ? std::min(255u, (v * 255 + a / 2) / a) : 0u; };
    return RGB(un((p >> 16) & 0xFF), un((p >> 8) & 0xFF), un(p & 0xFF));
}

static void RoundRectPath(cairo_t* cr, double x, double y, double w, double h, double r) {
    // Limits the radius to half the shorter side, so that opposite corners cannot overlap: a 40 x
    // 20 rectangle with radius 15 gets 10. The straight sides need no calls, since cairo_arc draws
    // a line from the previous arc's end.
    r = std::max(0.0, std::min(r, std::min(w, h) / 2));
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}
static void EllipsePath(cairo_t* cr, const RECT& r) {
    double w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return;
    // A unit circle is drawn under a scaled matrix. The restore brings the matrix back but keeps
    // the path, so a later stroke has the same width all round.
    cairo_save(cr);
    cairo_translate(cr, r.left + w / 2, r.top + h / 2);
    cairo_scale(cr, w / 2, h / 2);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
}

void Canvas::FillRoundRect(const RECT& r, double radius, ARGB c) {
    cairo_save(cr_);
    SetArgb(cr_, c);
    RoundRectPath(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top, radius);
    cairo_fill(cr_);
    cairo_restore(cr_);
}
void Canvas::DrawRoundRect(const RECT& r, double radius, ARGB c, double width) {
    cairo_save(cr_);
    SetArgb(cr_, c);
    cairo_set_line_width(cr_, width);
    RoundRectPath(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top, radius);
    cairo_stroke(cr_);
    cairo_restore(cr_);
}
void Canvas::FillCapsule(const RECT& r, ARGB c) {
    FillRoundRect(r, std::min(r.right - r.left, r.bottom - r.top) / 2.0, c);
}
void Canvas::DrawCapsule(const RECT& r, ARGB c, double width) {
    DrawRoundRect(r, std::min(r.right - r.left, r.bottom - r.top) / 2.0, c, width);
}
void Canvas::FillEllipse(const RECT& r, ARGB c) {
    cairo_save(cr_);
    SetArgb(cr_, c);
    EllipsePath(cr_, r);
    cairo_fill(cr_);
    cairo_restore(cr_);
}
void Canvas::DrawEllipse(const RECT& r, ARGB c, double width) {
    cairo_save(cr_);
    SetArgb(cr_, c);
    EllipsePath(cr_, r);
    cairo_set_line_width(cr_, width);
    cairo_stroke(cr_);
    cairo_restore(cr_);
}
void Canvas::FillPolygon(const POINT* pts, int n, ARGB c) {
    if (n < 3) return;
    cairo_save(cr_);
    SetArgb(cr_, c);
    cairo_move_to(cr_, pts[0].x, pts[0].y);
    for (int i = 1; i < n; ++i) cairo_line_to(cr_, pts[i].x, pts[i].y);
    cairo_close_path(cr_);
    cairo_fill(cr_);
    cairo_restore(cr_);
}
void Canvas::DrawPolygon(const POINT* pts, int n, ARGB c, double width) {
    if (n < 2) return;
    cairo_save(cr_);
    SetArgb(cr_, c);
    cairo_set_line_width(cr_, width);
    cairo_move_to(cr_, pts[0].x, pts[0].y);
    for (int i = 1; i < n; ++i) cairo_line_to(cr_, pts[i].x, pts[i].y);
    cairo_close_path(cr_);
    cairo_stroke(cr_);
    cairo_restore(cr_);
}
// Whole coordinates lie between pixels: a horizontal line of width 1 at y = 10 covers half of rows
// 9 and 10, while y = 10.5 fills row 10 alone.
void Canvas::DrawLineAA(double x1, double y1, double x2, double y2, ARGB c, double width) {
    cairo_save(cr_);
    SetArgb(cr_, c);
    cairo_set_line_width(cr_, width);
    cairo_move_to(cr_, x1, y1);
    cairo_line_to(cr_, x2, y2);
    cairo_stroke(cr_);
    cairo_restore(cr_);
}

void Canvas::FillPath(const Path& path, ARGB c) {
    cairo_save(cr_);
    cairo_new_path(cr_);
    // Continues the open figure with a straight line to the segment's start, or begins a new
    // figure there when none is open.
    auto joinTo = [&](double x, double y) {
        if (cairo_has_current_point(cr_))
            cairo_line_to(cr_, x, y);
        else
            cairo_move_to(cr_, x, y);
    };
    for (const Path::Segment& s : path.Segments()) {
        switch (s.op) {
            case Path::Op::Arc: {
                // s.a is the start angle and s.b the sweep, both in degrees, so the arc ends at
                // their sum.
                const double a = s.a * M_PI / 180, b = (s.a + s.b) * M_PI / 180;
                const double cx = s.x + s.w / 2, cy = s.y + s.h / 2;
                // Scaling by zero would put the cairo context into an error state, so a flat box
                // must not reach the scale below.
                if (s.w <= 0 || s.h <= 0) {
                    // A flat ellipse: the arc is the straight way between its two ends.
                    joinTo(cx + s.w / 2 * std::cos(a), cy + s.h / 2 * std::sin(a));
                    cairo_line_to(cr_, cx + s.w / 2 * std::cos(b), cy + s.h / 2 * std::sin(b));
                    break;
                }
                cairo_save(cr_);
                cairo_translate(cr_, cx, cy);
                cairo_scale(cr_, s.w / 2, s.h / 2);
                // cairo_arc always runs towards larger angles and would go the long way round for
                // a negative sweep: from 90 by -90 it would cover 270 degrees.
                if (s.b >= 0)
                    cairo_arc(cr_, 0, 0, 1, a, b);
                else
                    cairo_arc_negative(cr_, 0, 0, 1, a, b);
                cairo_restore(cr_);
                break;
            }
            case Path::Op::Line:
                joinTo(s.x, s.y);
                cairo_line_to(cr_, s.w, s.h);
                break;
            case Path::Op::Close:
                if (cairo_has_current_point(cr_)) cairo_close_path(cr_);
                // Closing leaves the current point at the figure's start. Dropping it makes joinTo
                // begin the next figure with a move, not a connecting line.
                cairo_new_sub_path(cr_);
                break;
        }
    }
    // With the even-odd rule a figure inside another cuts a hole, whichever way either of them was
    // drawn.
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    SetArgb(cr_, c);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

// Transforms change only the cairo matrix. clip_, and with it GetClipBox and RectVisible, stays in
// untransformed canvas coordinates.
void Canvas::TranslateTransform(double dx, double dy) { cairo_translate(cr_, dx, dy); }
void Canvas::ScaleTransform(double sx, double sy) {
    if (sx != 0 && sy != 0) cairo_scale(cr_, sx, sy);  // a singular matrix would stop all drawing
}
void Canvas::RotateTransform(double degrees) { cairo_rotate(cr_, degrees * M_PI / 180.0); }
// Goes back to the canvas origin, not to the surface's: without the translation, drawing would
// land at the surface's top left corner.
void Canvas::ResetTransform() {
    cairo_identity_matrix(cr_);
    cairo_translate(cr_, ox_, oy_);
}

namespace {
// A list of bitmap and text drawings in the order they were made, separate from the text record
// above. Null while nothing is being recorded.
thread_local std::unique_ptr<std::vector<Drawn>> tRecording;
}  // namespace

void StartDrawRecording() { tRecording = std::make_unique<std::vector<Drawn>>(); }

std::vector<Drawn> StopDrawRecording() {
    std::vector<Drawn> out;
    if (tRecording) out = std::move(*tRecording);
    tRecording.reset();
    return out;
}

void Canvas::DrawBitmap(const Bitmap& bmp, const RECT& dst, const RECT& src, Interp interp, BYTE opacity) {
    if (bmp.IsEmpty() || IsRectEmpty(dst) || IsRectEmpty(src)) return;
    // Recorded before any look at the clip, so an image that is clipped away is listed too.
    if (tRecording) {
        Drawn d;
        d.dst = dst;
        d.src = SIZE{src.right - src.left, src.bottom - src.top};
        tRecording->push_back(d);
    }
    auto* s = (cairo_surface_t*)bmp.DrawSurface();
    if (!s) return;
    double sx = (double)(dst.right - dst.left) / (src.right - src.left);
    double sy = (double)(dst.bottom - dst.top) / (src.bottom - src.top);
    cairo_save(cr_);
    // An opaque image at full opacity gives the same pixels copied as blended over what lies
    // under it; the copy is several times cheaper.
    if (opacity == 255 && bmp.DrawsOpaque()) cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    // The clip is set before the scaling, so it is in target coordinates and keeps the paint
    // inside dst.
    cairo_rectangle(cr_, dst.left, dst.top, dst.right - dst.left, dst.bottom - dst.top);
    cairo_clip(cr_);
    cairo_translate(cr_, dst.left, dst.top);
    cairo_scale(cr_, sx, sy);
    // The offset is applied after the scale and so counts source pixels: it brings (src.left,
    // src.top) to the corner of dst.
    cairo_set_source_surface(cr_, s, -src.left, -src.top);
    cairo_pattern_t* p = cairo_get_source(cr_);
    cairo_pattern_set_filter(p, interp == Interp::Nearest ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    // Smoothing at the image's border reads beyond it. Repeating the edge pixels there keeps the
    // borders from fading into transparency.
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_paint_with_alpha(cr_, opacity / 255.0);
    cairo_restore(cr_);
}
void Canvas::DrawBitmap(const Bitmap& bmp, int x, int y, BYTE opacity) {
    DrawBitmap(bmp, RECT{x, y, x + bmp.Width(), y + bmp.Height()}, RECT{0, 0, bmp.Width(), bmp.Height()},
               Interp::Nearest, opacity);
}

void Canvas::BitBlt(int x, int y, int w, int h, const Canvas& src, int sx, int sy) {
    TakeTexts(src, x, y, w, h, sx, sy, w, h);
    cairo_surface_flush(src.surface_);
    cairo_save(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    // Places the source surface so that point (sx, sy) of src lands on (x, y). With x = 10, sx = 4
    // and src.ox_ = 3 the surface starts at 3, and its pixel 7, which is 4 in canvas terms, falls
    // on 10.
    cairo_set_source_surface(cr_, src.surface_, x - sx - src.ox_, y - sy - src.oy_);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_fill(cr_);
    cairo_restore(cr_);
}
void Canvas::AlphaBlend(int x, int y, int w, int h, const Canvas& src, int sx, int sy, int sw, int sh, BYTE opacity) {
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return;
    // At opacity 0 nothing of the source shows, so its texts are not carried over.
    if (opacity) TakeTexts(src, x, y, w, h, sx, sy, sw, sh);
    cairo_surface_flush(src.surface_);
    cairo_save(cr_);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_clip(cr_);
    cairo_translate(cr_, x, y);
    cairo_scale(cr_, (double)w / sw, (double)h / sh);
    cairo_set_source_surface(cr_, src.surface_, -sx - src.ox_, -sy - src.oy_);
    cairo_paint_with_alpha(cr_, opacity / 255.0);
    cairo_restore(cr_);
}

COLORREF Canvas::SetTextColor(COLORREF c) {
    COLORREF o = textColor_;
    textColor_ = c;
    return o;
}
COLORREF Canvas::SetBkColor(COLORREF c) {
    COLORREF o = bkColor_;
    bkColor_ = c;
    return o;
}
int Canvas::SetBkMode(int m) {
    int o = bkMode_;
    bkMode_ = m;
    return o;
}
// The canvas keeps only the pointer and does not free the font, so a font must outlive its
// selection here and any SaveDC level that holds it. Null selects the default font, through
// GetFont.
HFONT Canvas::SelectFont(HFONT f) {
    HFONT o = font_;
    font_ = f;
    return o;
}
HFONT Canvas::GetFont() const { return font_ ? font_ : DefaultGuiFont(); }

namespace {

// Removes mnemonic prefixes: "&x" shows x underlined, "&&" shows '&'. Returns the byte index of
// the underlined character or -1.
std::string StripPrefix(const std::string& s, int* underline) {
    // The index counts bytes of the result, not of s: "A&&B &Copy" becomes "A&B Copy" with index
    // 4. If several characters are marked the last one wins, and a lone '&' at the end is dropped.
    std::string out;
    *underline = -1;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&' && i + 1 < s.size()) {
            if (s[i + 1] == '&') {
                out += '&';
                ++i;
                continue;
            }
            *underline = (int)out.size();
            continue;
        }
        if (s[i] == '&') continue;
        out += s[i];
    }
    return out;
}

// Callers hold the text lock around this and the layout's use, and release the layout with
// g_object_unref.
PangoLayout* MakeLayout(cairo_t* cr, HFONT font) {
    PangoLayout* l = pango_cairo_create_layout(cr);
    PangoContext* ctx = pango_layout_get_context(l);
    pango_cairo_context_set_font_options(ctx, FixedFontOptions());
    // The layout was made before the font options were set on its context, so it has to be told to
    // measure again.
    pango_layout_context_changed(l);
    pango_layout_set_font_description(l, font->Description());
    if (font->Underline()) {
        PangoAttrList* al = pango_attr_list_new();
        pango_attr_list_insert(al, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        pango_layout_set_attributes(l, al);
        pango_attr_list_unref(al);
    }
    return l;
}

}  // namespace

// Lays the text out once, then measures (DT_CALCRECT), or records and draws it. Returns the text
// height in each case, and 0 without a rectangle.
int Canvas::DrawText(const std::string& text, RECT* r, UINT flags) {
    if (!r) return 0;
    HFONT font = GetFont();
    int ul = -1;
    std::string t = (flags & DT_NOPREFIX) ? text : StripPrefix(text, &ul);
    bool single = flags & DT_SINGLELINE;
    bool wrap = (flags & DT_WORDBREAK) && !single;
    bool ellipsis = flags & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS);
    if (single)
        for (char& c : t)
            if (c == '\r' || c == '\n') c = ' ';
    auto textLock = LockText();
    PangoLayout* l = MakeLayout(cr_, font);
    pango_layout_set_text(l, t.c_str(), (int)t.size());
    if (ul >= 0) {
        // The list is copied and extended, since setting a new one replaces the old and would lose
        // the underline of an underlined font.
        PangoAttrList* al = pango_layout_get_attributes(l) ? pango_attr_list_copy(pango_layout_get_attributes(l))
                                                           : pango_attr_list_new();
        PangoAttribute* a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
        a->start_index = (guint)ul;
        // The range must cover a whole UTF-8 character. The loop below adds the continuation
        // bytes, so a two-byte letter at ul ends at ul + 2.
        a->end_index = (guint)ul + 1;
        while (a->end_index < t.size() && ((unsigned char)t[a->end_index] & 0xC0) == 0x80) ++a->end_index;
        pango_attr_list_insert(al, a);
        pango_layout_set_attributes(l, al);
        pango_attr_list_unref(al);
    }
    int width = r->right - r->left;
    int height = r->bottom - r->top;
    // With a width set, Pango aligns the lines itself; otherwise x is worked out from the measured
    // width further down.
    bool constrained = (wrap || ellipsis) && width > 0;
    if (constrained) {
        pango_layout_set_width(l, width * PANGO_SCALE);
        pango_layout_set_alignment(l, (flags & DT_CENTER)  ? PANGO_ALIGN_CENTER
                                      : (flags & DT_RIGHT) ? PANGO_ALIGN_RIGHT
                                                           : PANGO_ALIGN_LEFT);
    }
    if (wrap) pango_layout_set_wrap(l, PANGO_WRAP_WORD);
    if (ellipsis && width > 0) {
        pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
        // Lets wrapped text use as many lines as fit the height before the ellipsis cuts it.
        if (wrap && height > 0) pango_layout_set_height(l, height * PANGO_SCALE);
    }
    if (single) pango_layout_set_single_paragraph_mode(l, TRUE);
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(l, &ink, &logical);
    int tw = logical.width, th = logical.height;
    if (flags & DT_CALCRECT) {
        // Wrapped text never reports more than the width it was given, even if a single word is
        // wider.
        r->right = r->left + (constrained && wrap ? std::min(tw, width) : tw);
        r->bottom = r->top + th;
        g_object_unref(l);
        return th;
    }
    if (tRecording && !t.empty()) {
        Drawn d;
        d.text = true;
        d.dst = *r;
        d.fontHeight = font ? std::abs(font->Height()) : 0;
        d.width = tw;
        // Here text counts as cut both when it was shortened with an ellipsis and when the
        // rectangle's clip hides its end.
        d.cut = pango_layout_is_ellipsized(l) || (!wrap && !(flags & DT_NOCLIP) && tw > width);
        d.str = t;
        tRecording->push_back(std::move(d));
    }
    int x = r->left, y = r->top;
    if (!constrained) {
        if (flags & DT_CENTER)
            x = r->left + (width - tw) / 2;
        else if (flags & DT_RIGHT)
            x = r->right - tw;
    }
    // Vertical alignment applies to single-line text only; other text starts at the top.
    if (single) {
        if (flags & DT_VCENTER)
            y = r->top + (height - th) / 2;
        else if (flags & DT_BOTTOM)
            y = r->bottom - th;
    }
    cairo_save(cr_);
    if (!(flags & DT_NOCLIP)) {
        cairo_rectangle(cr_, r->left, r->top, width, height);
        cairo_clip(cr_);
    }
    if (bkMode_ == OPAQUE) {
        SetColor(cr_, bkColor_);
        int bx = constrained ? x + logical.x : x;
        cairo_rectangle(cr_, bx, y, constrained ? width : tw, th);
        cairo_fill(cr_);
    }
    SetColor(cr_, textColor_);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, l);
    cairo_restore(cr_);
    if (tTextRecord) {
        // In an aligned layout logical.x holds the space Pango left before the text: centring 60
        // pixels in 100 gives 20, so the box runs from x + 20 to x + 80.
        const int bx = constrained ? x + logical.x : x;
        RECT box{bx, y, bx + std::min(tw, constrained ? width : tw), y + th};
        // What the clip of the rectangle lets show.
        if (!(flags & DT_NOCLIP)) IntersectRect(&box, box, *r);
        // A box that the clip leaves empty shows nothing and is not noted. Unlike in the drawing
        // record, cut means only an ellipsis here.
        if (!IsRectEmpty(box) || (flags & DT_NOCLIP)) NoteText(t, box, ellipsis && pango_layout_is_ellipsized(l));
    }
    g_object_unref(l);
    return th;
}

BOOL Canvas::TextOut(int x, int y, const std::string& text) {
    // The rectangle only gives the starting point. DT_NOCLIP lets the text run past its single
    // pixel.
    RECT r{x, y, x + 1, y + 1};
    DrawText(text, &r, DT_NOCLIP | DT_NOPREFIX | DT_SINGLELINE);
    return TRUE;
}

SIZE Canvas::GetTextExtent(const std::string& text) {
    auto textLock = LockText();
    PangoLayout* l = MakeLayout(cr_, GetFont());
    pango_layout_set_text(l, text.c_str(), (int)text.size());
    PangoRectangle logical;
    pango_layout_get_pixel_extents(l, nullptr, &logical);
    g_object_unref(l);
    return SIZE{logical.width, logical.height};
}

// Gives the x of each byte of text, plus the total width as entry n. Bytes inside a character or
// cluster repeat its start: for a two-byte letter followed by "1" the entries are 0, 0, the x of
// "1" and the width.
std::vector<int> Canvas::GetTextOffsets(const std::string& text) {
    const int n = (int)text.size();
    std::vector<int> xs((size_t)n + 1, -1);
    auto textLock = LockText();
    PangoLayout* l = MakeLayout(cr_, GetFont());
    pango_layout_set_text(l, text.c_str(), n);
    PangoLayoutIter* it = pango_layout_get_iter(l);
    do {
        const int at = pango_layout_iter_get_index(it);
        PangoRectangle logical;
        pango_layout_iter_get_cluster_extents(it, nullptr, &logical);
        // The iterator can also stop at the end of a line, where the index may be n, so the range
        // is checked before writing.
        if (at >= 0 && at < n) xs[(size_t)at] = PANGO_PIXELS(logical.x);
    } while (pango_layout_iter_next_cluster(it));
    pango_layout_iter_free(it);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(l, nullptr, &logical);
    g_object_unref(l);
    xs[0] = 0;
    xs[(size_t)n] = logical.width;
    // Entries still at -1 are not the start of a cluster. Going upwards passes a start on through
    // a run of several such bytes.
    for (int i = 1; i < n; ++i)
        if (xs[(size_t)i] < 0) xs[(size_t)i] = xs[(size_t)i - 1];
    return xs;
}

TEXTMETRIC Canvas::GetTextMetrics() {
    TEXTMETRIC tm;
    HFONT f = GetFont();
    auto textLock = LockText();
    PangoContext* ctx = NewPangoContext();
    PangoFontMetrics* m = pango_context_get_metrics(ctx, f->Description(), nullptr);
    tm.tmAscent = (LONG)std::lround(pango_font_metrics_get_ascent(m) / (double)PANGO_SCALE);
    tm.tmDescent = (LONG)std::lround(pango_font_metrics_get_descent(m) / (double)PANGO_SCALE);
    // Added from the rounded parts, so that ascent plus descent is exactly the height.
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    // What the height has beyond the em size: ascent 13 and descent 4 with an em of 14 give 3.
    tm.tmInternalLeading = std::max<LONG>(0, tm.tmHeight - (LONG)std::lround(f->EmPixels()));
    tm.tmExternalLeading = 0;
    tm.tmAveCharWidth = (LONG)std::lround(pango_font_metrics_get_approximate_char_width(m) / (double)PANGO_SCALE);
    pango_font_metrics_unref(m);
    g_object_unref(ctx);
    return tm;
}

// Sizes below 1 become 1 in the surface, the clip and the members alike, so there is always a
// surface to draw on.
MemCanvas::MemCanvas(int w, int h)
    : Canvas(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, w), std::max(1, h)), 0, 0,
             Region(RECT{0, 0, std::max(1, w), std::max(1, h)})),
      w_(std::max(1, w)),
      h_(std::max(1, h)) {
    // From here on NoteText holds this canvas's texts back until a copy takes them on.
    memory_ = true;
}

// The base destructor runs after this one and still flushes surface_, so it relies on the
// context's reference to keep the surface alive.
MemCanvas::~MemCanvas() {
    // The cairo context still holds its own reference; this drops the creation reference.
    cairo_surface_destroy(surface_);
    if ((size_t)w_ * h_ * 4 >= kLargePixelBytes) NoteFreedPixels((size_t)w_ * h_ * 4);
}

Bitmap MemCanvas::ToBitmap() const { return SurfaceToBitmap(surface_); }

Bitmap SurfaceToBitmap(cairo_surface_t* s, const RECT* part) {
    cairo_surface_flush(s);
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    RECT r{0, 0, w, h};
    // A part that lies outside the surface gives an empty bitmap, returned before any pixel is
    // read.
    if (part) IntersectRect(&r, *part, RECT{0, 0, w, h});
    Bitmap b(r.right - r.left, r.bottom - r.top);
    if (b.IsEmpty()) return b;
    const uint8_t* d = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    ARGB* out = b.MutablePixels();
    // Collects the AND of all pixels. Its top byte stays 0xFF only if every alpha is 0xFF; a
    // single 0x80 turns it into 0x80.
    uint32_t all = 0xFF000000u;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            uint32_t p;
            std::memcpy(&p, d + y * stride + x * 4, 4);
            all &= p;
            *out++ = Unpremultiply(p);
        }
    // Has to follow the writing: MutablePixels marks the bitmap as changed, which forgets any
    // earlier answer.
    b.KnowOpaque((all >> 24) == 0xFF);
    return b;
}

}  // namespace ui
