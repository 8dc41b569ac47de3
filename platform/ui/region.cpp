// Regions over cairo's rectangle regions, and the rectangle helpers.
#include "platform/ui/region.h"

#include <cairo.h>

#include <algorithm>

namespace ui {

static cairo_rectangle_int_t ToCairo(const RECT& r) {
    return cairo_rectangle_int_t{r.left, r.top, std::max(0, r.right - r.left), std::max(0, r.bottom - r.top)};
}

Region::Region() : r_(cairo_region_create()) {}
Region::Region(const RECT& r) {
    if (r.right <= r.left || r.bottom <= r.top) {
        r_ = cairo_region_create();
    } else {
        cairo_rectangle_int_t c = ToCairo(r);
        r_ = cairo_region_create_rectangle(&c);
    }
}
Region Region::FromRects(const std::vector<RECT>& rects) {
    std::vector<cairo_rectangle_int_t> v;
    v.reserve(rects.size());
    for (const RECT& r : rects)
        if (r.right > r.left && r.bottom > r.top) v.push_back(ToCairo(r));
    Region out;
    cairo_region_destroy(out.r_);
    out.r_ = cairo_region_create_rectangles(v.data(), (int)v.size());
    return out;
}

Region::Region(const Region& o) : r_(cairo_region_copy(o.r_)) {}
Region& Region::operator=(const Region& o) {
    if (this != &o) {
        cairo_region_destroy(r_);
        r_ = cairo_region_copy(o.r_);
    }
    return *this;
}
Region::~Region() { cairo_region_destroy(r_); }

bool Region::IsEmpty() const { return cairo_region_is_empty(r_); }
bool Region::Contains(int x, int y) const { return cairo_region_contains_point(r_, x, y); }
RECT Region::Box() const {
    if (IsEmpty()) return RECT{};
    cairo_rectangle_int_t e;
    cairo_region_get_extents(r_, &e);
    return RECT{e.x, e.y, e.x + e.width, e.y + e.height};
}
std::vector<RECT> Region::Rects() const {
    std::vector<RECT> v;
    int n = cairo_region_num_rectangles(r_);
    for (int i = 0; i < n; ++i) {
        cairo_rectangle_int_t e;
        cairo_region_get_rectangle(r_, i, &e);
        v.push_back(RECT{e.x, e.y, e.x + e.width, e.y + e.height});
    }
    return v;
}
int Region::Kind() const {
    int n = cairo_region_num_rectangles(r_);
    return n == 0 ? NULLREGION : n == 1 ? SIMPLEREGION : COMPLEXREGION;
}
void Region::Union(const RECT& r) {
    if (r.right <= r.left || r.bottom <= r.top) return;
    cairo_rectangle_int_t c = ToCairo(r);
    cairo_region_union_rectangle(r_, &c);
}
void Region::Union(const Region& o) { cairo_region_union(r_, o.r_); }
void Region::Intersect(const Region& o) { cairo_region_intersect(r_, o.r_); }
void Region::Intersect(const RECT& r) {
    Region t(r);
    Intersect(t);
}
void Region::Subtract(const Region& o) { cairo_region_subtract(r_, o.r_); }
void Region::Subtract(const RECT& r) {
    Region t(r);
    Subtract(t);
}
void Region::Xor(const Region& o) { cairo_region_xor(r_, o.r_); }
void Region::Offset(int dx, int dy) { cairo_region_translate(r_, dx, dy); }
bool Region::operator==(const Region& o) const { return cairo_region_equal(r_, o.r_); }

int Region::Combine(const Region& a, const Region& b, int mode) {
    Region t(a);
    switch (mode) {
        case RGN_AND:
            t.Intersect(b);
            break;
        case RGN_OR:
            t.Union(b);
            break;
        case RGN_XOR:
            t.Xor(b);
            break;
        case RGN_DIFF:
            t.Subtract(b);
            break;
        case RGN_COPY:
            break;
        default:
            return RGN_ERROR;
    }
    *this = t;
    return Kind();
}

}  // namespace ui

bool IsRectEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
bool PtInRect(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }
bool IntersectRect(RECT* out, const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (IsRectEmpty(r)) {
        *out = RECT{};
        return false;
    }
    *out = r;
    return true;
}
bool UnionRect(RECT* out, const RECT& a, const RECT& b) {
    if (IsRectEmpty(a)) {
        *out = b;
    } else if (IsRectEmpty(b)) {
        *out = a;
    } else {
        *out = RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                    std::max(a.bottom, b.bottom)};
    }
    return !IsRectEmpty(*out);
}
void OffsetRect(RECT* r, int dx, int dy) {
    r->left += dx;
    r->right += dx;
    r->top += dy;
    r->bottom += dy;
}
void InflateRect(RECT* r, int dx, int dy) {
    r->left -= dx;
    r->right += dx;
    r->top -= dy;
    r->bottom += dy;
}
void SetRect(RECT* r, int l, int t, int rr, int b) { *r = RECT{l, t, rr, b}; }
