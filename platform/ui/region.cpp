// Regions over cairo's rectangle regions, and the rectangle helpers.
#include "platform/ui/region.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace ui {

// Keeps a pixel set either as cairo rectangles or as a polygon that R() turns into rectangles on
// first need. Polygons and ellipses are cut into one-row spans by AddSpan, and FromRects joins the
// spans into a region. In-place changes call Own() first, which leaves only the rectangles to
// change; queries go through R(), except that Contains asks a polygon directly. R() fills r_
// inside const methods, so a mere query can change the object.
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
    // The constructor already allocated an empty region; it is freed here because the next line
    // overwrites the only pointer to it.
    cairo_region_destroy(out.r_);
    out.r_ = cairo_region_create_rectangles(v.data(), (int)v.size());
    return out;
}

namespace {

// The pixels x of a row whose centre x + 0.5 lies in [from, to).
void AddSpan(std::vector<RECT>& out, int y, double from, double to) {
    // From 1.5 to 4.5 gives lo = 1 and hi = 4, so pixels 1, 2 and 3: centre 1.5 is in and centre
    // 4.5 is out.
    const double lo = std::ceil(from - 0.5), hi = std::ceil(to - 0.5);
    if (hi <= lo) return;
    const double lim = 1e9;
    // Converting a double outside the integer's range is undefined, so both ends are clamped
    // first; at most 2e9 apart, they still give a width that fits 32 bits when ToCairo subtracts
    // them.
    out.push_back(RECT{(LONG)std::clamp(lo, -lim, lim), y, (LONG)std::clamp(hi, -lim, lim), y + 1});
}

}  // namespace

struct Region::Polygon {
    std::vector<POINT> pts;
    bool clipped = false;
    RECT clip{};

    // The x of each edge's crossing with the centre line of row y; an edge holds its upper end, not
    // its lower one, so a vertex between two edges counts once.
    template <class F>
    void Crossings(LONG y, F&& f) const {
        const double yc = (double)y + 0.5;
        const size_t n = pts.size();
        for (size_t i = 0; i < n; ++i) {
            const POINT& a = pts[i];
            const POINT& b = pts[(i + 1) % n];
            if (a.y == b.y) continue;
            const double y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
            if (yc < y0 || yc >= y1) continue;
            // On the edge from (0, 0) to (4, 2), row 0 crosses at 0.5 * 4 / 2 = 1 and row 1 at 1.5
            // * 4 / 2 = 3.
            f((double)a.x + (yc - (double)a.y) * (double)(b.x - a.x) / (double)(b.y - a.y));
        }
    }
    // The pixel belongs when an odd number of crossings lie at or left of its centre: the pixels of
    // the spans Rasterize makes.
    bool Contains(int x, int y) const {
        if (clipped && !(x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom)) return false;
        const double xc = (double)x + 0.5;
        int n = 0;
        // For a square from 0 to 4, centre 0.5 counts one crossing and is in; centre 4.5 counts
        // two and is out.
        Crossings(y, [&](double cx) { n += cx <= xc; });
        return n % 2 == 1;
    }
    cairo_region_t* Rasterize() const {
        LONG top = pts[0].y, bottom = pts[0].y;
        for (const POINT& p : pts) {
            top = std::min(top, p.y);
            bottom = std::max(bottom, p.y);
        }
        if (clipped) {
            // This only saves rows; the sides of the clip are cut by the Intersect after the spans
            // are joined.
            top = std::max(top, clip.top);
            bottom = std::min(bottom, clip.bottom);
        }
        std::vector<RECT> spans;
        std::vector<double> xs;
        for (LONG y = top; y < bottom; ++y) {
            xs.clear();
            Crossings(y, [&](double cx) { xs.push_back(cx); });
            std::sort(xs.begin(), xs.end());
            // A closed outline crosses a row an even number of times, so the sorted crossings pair
            // up as enter and leave; the gaps between pairs stay out, which is the alternate fill.
            for (size_t k = 0; k + 1 < xs.size(); k += 2) AddSpan(spans, (int)y, xs[k], xs[k + 1]);
        }
        Region out = FromRects(spans);
        if (clipped) out.Intersect(clip);
        cairo_region_t* r = out.r_;
        // The caller takes over r, so out gets another region for its destructor to free.
        out.r_ = cairo_region_create();
        return r;
    }
};

Region Region::FromPolygon(const POINT* points, int count, const RECT* clip) {
    if (!points || count < 3) return Region();
    auto poly = std::make_shared<Polygon>();
    poly->pts.assign(points, points + count);
    if (clip) {
        poly->clipped = true;
        poly->clip = *clip;
    }
    Region out;
    cairo_region_destroy(out.r_);
    // A null r_ beside a set poly_ tells R() that the rectangles are still to be made.
    out.r_ = nullptr;
    out.poly_ = std::move(poly);
    return out;
}

cairo_region_t* Region::R() const {
    if (!r_) r_ = poly_ ? poly_->Rasterize() : cairo_region_create();
    return r_;
}

void Region::Own() {
    // Must run before the reset, since Rasterize reads the points the reset lets go.
    R();
    poly_.reset();
}

Region Region::FromEllipse(const RECT& r) {
    if (r.right <= r.left || r.bottom <= r.top) return Region();
    const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
    const double a = (r.right - r.left) / 2.0, b = (r.bottom - r.top) / 2.0;
    std::vector<RECT> spans;
    for (LONG y = r.top; y < r.bottom; ++y) {
        const double dy = ((double)y + 0.5 - cy) / b;
        const double q = 1.0 - dy * dy;
        if (q <= 0) continue;
        const double w = a * std::sqrt(q);
        // For a 4 by 4 box, row 0 has dy = -0.75 and w about 1.32, so the span 0.68 to 3.32 holds
        // pixels 1 and 2; row 1 holds all four.
        AddSpan(spans, (int)y, cx - w, cx + w);
    }
    return FromRects(spans);
}

// An unmade polygon stays unmade in the copy: the const points are shared, while made rectangles
// are copied so that later changes stay apart.
Region::Region(const Region& o) : r_(o.r_ ? cairo_region_copy(o.r_) : nullptr), poly_(o.poly_) {}
Region& Region::operator=(const Region& o) {
    // Without this test a self-assignment would free r_ and then copy from it.
    if (this != &o) {
        if (r_) cairo_region_destroy(r_);
        r_ = o.r_ ? cairo_region_copy(o.r_) : nullptr;
        poly_ = o.poly_;
    }
    return *this;
}
Region::~Region() {
    if (r_) cairo_region_destroy(r_);
}

bool Region::IsEmpty() const { return cairo_region_is_empty(R()); }
bool Region::Contains(int x, int y) const {
    return poly_ ? poly_->Contains(x, y) : cairo_region_contains_point(R(), x, y);
}
bool Region::Overlaps(const RECT& r) const {
    if (IsRectEmpty(r)) return false;
    const cairo_rectangle_int_t c{(int)r.left, (int)r.top, (int)(r.right - r.left), (int)(r.bottom - r.top)};
    return cairo_region_contains_rectangle(R(), &c) != CAIRO_REGION_OVERLAP_OUT;
}
RECT Region::Box() const {
    if (IsEmpty()) return RECT{};
    cairo_rectangle_int_t e;
    cairo_region_get_extents(R(), &e);
    return RECT{e.x, e.y, e.x + e.width, e.y + e.height};
}
std::vector<RECT> Region::Rects() const {
    std::vector<RECT> v;
    int n = cairo_region_num_rectangles(R());
    for (int i = 0; i < n; ++i) {
        cairo_rectangle_int_t e;
        cairo_region_get_rectangle(R(), i, &e);
        v.push_back(RECT{e.x, e.y, e.x + e.width, e.y + e.height});
    }
    return v;
}
int Region::Kind() const {
    int n = cairo_region_num_rectangles(R());
    return n == 0 ? NULLREGION : n == 1 ? SIMPLEREGION : COMPLEXREGION;
}
void Region::Union(const RECT& r) {
    // Returning before Own() keeps a polygon in its compact form when nothing is added.
    if (r.right <= r.left || r.bottom <= r.top) return;
    Own();
    cairo_rectangle_int_t c = ToCairo(r);
    cairo_region_union_rectangle(r_, &c);
}
void Region::Union(const Region& o) {
    Own();
    cairo_region_union(r_, o.R());
}
void Region::Intersect(const Region& o) {
    Own();
    cairo_region_intersect(r_, o.R());
}
void Region::Intersect(const RECT& r) {
    Region t(r);
    Intersect(t);
}
void Region::Subtract(const Region& o) {
    Own();
    cairo_region_subtract(r_, o.R());
}
void Region::Subtract(const RECT& r) {
    Region t(r);
    Subtract(t);
}
void Region::Xor(const Region& o) {
    Own();
    cairo_region_xor(r_, o.R());
}
void Region::Offset(int dx, int dy) {
    Own();
    cairo_region_translate(r_, dx, dy);
}
// Compares pixels, not forms: a polygon equals a rectangle region that covers the same pixels.
bool Region::operator==(const Region& o) const { return cairo_region_equal(R(), o.R()); }

int Region::Combine(const Region& a, const Region& b, int mode) {
    // Working on a copy lets a or b be *this, and an unknown mode leaves *this untouched.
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

bool PtInRegion(const ui::Region& region, int x, int y) { return region.Contains(x, y); }

int count_rect_corners_in_region(const RECT& r, const ui::Region& region) {
    // The right and bottom corners name pixels just past r, so a region equal to r scores 1, not
    // 4.
    return (int)region.Contains(r.left, r.top) + (int)region.Contains(r.right, r.top) +
           (int)region.Contains(r.left, r.bottom) + (int)region.Contains(r.right, r.bottom);
}
