// Helpers the windows share: the window region cut out of a skin picture by its key colour, the
// factories of skinned buttons, small bitmap operations, scaling of layout rectangles by the
// display scale factor, and the UI fonts. UI thread only. Bitmaps, regions and fonts they return
// belong to the caller.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/bitmap.h"
#include "platform/ui/font.h"
#include "platform/ui/path.h"
#include "platform/ui/region.h"
#include "platform/ui/window.h"

class CPngBtn;

// The display scale factor: 1.4 until the main window sets it for its scale level.
extern float gScaleFactor;
// The factories give a button the kit's font (kit_font2(), the second of the four shared fonts);
// a null font leaves a button with its own font.

// A bold font of that many pixels (em size) of the dialog face; the generic sans face when the
// dialog face cannot be had (the font layer resolves that).
std::unique_ptr<ui::Font> create_gdip_font(float px);
// Replaces font with the dialog face, 16 pixels high and weight 400, or 26 and 500 when gVar's
// nScaleLevel is not 0.
void make_ui_font(std::unique_ptr<ui::Font>& font);
// Writes the value as "%d" into the edit, puts the caret after the last character and scrolls it
// into view. Returns the value.
int set_edit_number(HWND edit, int value);

// A new bitmap of the background rectangle's size, transparent, with the background's rectangle
// drawn over all of it and then the image's rectangle drawn at (0, 0) at its own size. None when
// there is no image, or when the background rectangle is narrower or lower than the image's.
// Without a background: the image's rectangle on a transparent bitmap of its own size.
std::unique_ptr<ui::Bitmap> copy_bitmap_region(const ui::Bitmap* bk, const ui::Bitmap* img, int x, int y, int w, int h,
                                               int bkX, int bkY, int bkW, int bkH);
// The window's rectangle in the parent's client coordinates (also written to *out when given).
RECT get_rect_in_parent(HWND wnd, RECT* out, HWND parent);
// A copy of (left, top)-(right, bottom) of the bitmap; none without a bitmap or when that area is
// empty or not wholly inside it.
std::unique_ptr<ui::Bitmap> crop_bitmap(const ui::Bitmap* bmp, int left, int top, int right, int bottom);
// The same part as crop_bitmap, as a view that shares bmp's pixels (it keeps them alive): for a
// control's share of a background its page holds anyway.
std::unique_ptr<ui::Bitmap> view_bitmap(const ui::Bitmap* bmp, int left, int top, int right, int bottom);
// The background every settings window and its pages are made over (the main window's page
// background, which outlives them all; none to forget it). The owner clears it before it goes.
void set_lasting_background(const ui::Bitmap* background);
// A control's piece of bmp to draw under itself: a view when bmp shares its pixels with the lasting
// background (they stay with it anyway), else a copy of the piece as crop_bitmap makes it, which
// leaves bmp free to go.
std::unique_ptr<ui::Bitmap> cut_control_background(const ui::Bitmap* bmp, int left, int top, int right, int bottom);
// A transparent bitmap of the rectangle's size with that area of the bitmap drawn over it (alpha is
// not used; the result is the same for every value).
std::unique_ptr<ui::Bitmap> make_alpha_fill_bitmap(const ui::Bitmap* bmp, BYTE alpha, int left, int top, int right,
                                                   int bottom);
// The bitmap scaled by factor (sizes truncated), nearest-neighbour sampling at pixel centres, the
// edge pixels repeated; none without a bitmap or for an empty result.
std::unique_ptr<ui::Bitmap> scale_bitmap(const ui::Bitmap* bmp, float factor);
// The bitmap in the colour of a text on a ground (an icon on a selection band, drawn in the
// selected row's text colour): its main colour and what is near it become colour, what stands
// apart from it (a mark drawn inside a panel) becomes ground, so that a panel with a mark shows its
// mark cut out. A picture drawn thin (the median alpha of what it draws below full) has its alphas
// grown so that its body is at full cover: most of it shows the colour, not a blend with the
// ground; a picture drawn solid keeps its alphas. With a size, the picture is first scaled to it
// as a draw at that size scales it (then drawn as it is). None without a bitmap.
std::unique_ptr<ui::Bitmap> tinted_bitmap(const ui::Bitmap* bmp, COLORREF colour, COLORREF ground, SIZE size = {});
// The factor images and offsets are drawn with: the display scale factor, 1 at scale level 0.
float draw_factor();
// v times the factor, truncated toward zero.
int scaled_by(int v, float f);
// The unscaled width of a table column whose text stands inset (unscaled) pixels in from its left
// edge, enough for a date and time "yyyy-mm-dd hh:mm" and for the caption in the kit's font at the
// level, and at least width.
int time_column_width(int width, int inset, const std::string& caption);
// At a scale level other than 0, the button's icon becomes a copy times the display scale factor
// (smoothly resampled) and its place times the factor; the button draws it at that size.
void scale_button_icon(CPngBtn& btn);
// Moves the child to its rectangle in the parent times the display scale factor (truncated); a
// skinned button's icon grows with it (scale_button_icon).
void scale_child_rect(HWND child, HWND parent);
// Moves the page so its top-left corner is its place in the parent times the display scale factor
// (truncated) and it reaches to the right and bottom ends of the parent's client area.
void scale_page_rect(HWND page, HWND parent);
void scale_rect(RECT& r);
// The rectangle of the unscaled layout times the display scale factor (itself at level 0).
RECT scaled_rect(const RECT& r);
// Moves every child of the window, laid out in unscaled coordinates, to its place times the
// display scale factor; nothing at level 0.
void scale_children(HWND parent);
// Sizes the pop-up box to w x h times the display scale factor and centres it over the owner (the
// screen without one).
void centre_scaled_box(HWND box, HWND owner, int w, int h);
void scale_rectf(float& x, float& y, float& w, float& h);

// The region of the pixels that are not the key colour: key and tolerance are 0x00RRGGBB; a pixel
// is transparent when each of its channels lies within key - tolerance .. key + tolerance (the top
// capped at 255). Built row by row from runs of opaque pixels, 2000 rectangles at a time. None
// without a bitmap.
std::optional<ui::Region> make_region_from_bitmap(const ui::Bitmap* bmp, DWORD key, DWORD tolerance);
// The region of the pixels whose alpha is at least minAlpha (an image with transparent corners).
std::optional<ui::Region> make_region_from_alpha(const ui::Bitmap* bmp, int minAlpha);

// Creates the button as a visible owner-drawn child of parent at rc (control id 0) and cuts its
// three state images out of the whole-window skin images at rc; text colours from gVar, a check
// button with check; with a text the caption and, with tooltip, the same text as its tip.
void create_png_button(CPngBtn* btn, CWnd* parent, const ui::Bitmap* nr, const ui::Bitmap* ov, const ui::Bitmap* dn,
                       BOOL check, BOOL tooltip, const char* text, RECT rc);
// The name of a button set's disabled image: "<stem>_ds.png" for a normal image "<stem>_nr.png"
// (the suffix compared without regard to case); empty for any other name.
std::string disabled_skin_name(const std::string& normal);
// A button at (rc.left, rc.top) of the normal image's size, whose three state images are the three
// named skin images used whole, and whose disabled image is the set's "_ds" image when the skins
// have one (disabled_skin_name of the normal name); with bk, the piece of bk under the button is its
// background. A missing normal, over or pressed image shows "NewSmallPngButton3. file %s not exist"
// with the last missing name (titled "Warrning") and creates nothing: 0. Otherwise 1.
int NewSmallPngButton3(CPngBtn* btn, CWnd* parent, const ui::Bitmap* bk, const std::string& nr, const std::string& ov,
                       const std::string& dn, BOOL check, const char* text, RECT rc);

// Path builders of the owner-drawn controls (integer coordinates). A capsule over (x, y, w, h):
// horizontal, the left half of the ellipse (x, y, cap, h) from 90 degrees sweeping 180, the top
// edge from x + cap to x + w - cap, the right half of the ellipse (x + w - cap, y, cap, h) from
// 270 sweeping 180, the bottom edge back; vertical, the ellipses (x, y, w, cap) at the top (from
// 180) and (x, y + h - cap, w, cap) at the bottom (from 0) with the two side edges. One closed
// figure.
void add_capsule_path(ui::Path& path, int x, int y, int w, int h, int cap, bool horizontal);
// A rectangle whose right-hand corners (and with roundLeft its left-hand ones too) are quarter
// ellipses of radii rx and ry; square left corners otherwise. One closed figure, clockwise from
// the top-left corner.
void add_round_rect_path(ui::Path& path, int x, int y, int w, int h, int rx, int ry, bool roundLeft);
