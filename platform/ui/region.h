// Regions: sets of pixels made of rectangles, for window shapes, clipping and hit testing.
// A value type (copies are independent).
#pragma once

#include <memory>
#include <vector>

#include "platform/base/types.h"

typedef struct _cairo_region cairo_region_t;

// CombineRgn modes and answers, the platform's numbers.
constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;
constexpr int RGN_ERROR = 0;

namespace ui {

class Region {
public:
    Region();                        // empty
    explicit Region(const RECT& r);  // one rectangle (empty when r is empty)
    // The union of many rectangles at once (fast for the runs of a mask; empty ones are skipped).
    static Region FromRects(const std::vector<RECT>& rects);
    // The polygon through the points (closed back to the first), alternate fill: a pixel belongs to
    // it when its centre lies inside an odd number of times. The platform's CreatePolygonRgn with
    // ALTERNATE; fewer than 3 points give an empty region. With clip, only the part inside clip is
    // made (the same pixels there, at the cost of the clip's rows rather than the figure's).
    static Region FromPolygon(const POINT* points, int count, const RECT* clip = nullptr);
    // The ellipse inscribed in r (the platform's CreateEllipticRgnIndirect); empty for an empty r.
    static Region FromEllipse(const RECT& r);
    Region(const Region& o);
    Region& operator=(const Region& o);
    ~Region();

    bool IsEmpty() const;
    bool Contains(int x, int y) const;
    bool Overlaps(const RECT& r) const;  // some pixel of r belongs to the region
    RECT Box() const;                    // bounding box; all zero when empty
    std::vector<RECT> Rects() const;     // disjoint rectangles, in bands from the top
    int Kind() const;                    // NULLREGION, SIMPLEREGION or COMPLEXREGION

    void Union(const RECT& r);
    void Union(const Region& o);
    void Intersect(const Region& o);
    void Intersect(const RECT& r);
    void Subtract(const Region& o);
    void Subtract(const RECT& r);
    void Xor(const Region& o);
    void Offset(int dx, int dy);
    bool operator==(const Region& o) const;

    // The platform's CombineRgn: *this = a (mode) b; returns the kind of the result.
    int Combine(const Region& a, const Region& b, int mode);

    cairo_region_t* raw() const { return R(); }

private:
    struct Polygon;
    // The rectangles, made from the polygon on first use.
    cairo_region_t* R() const;
    // Before any change: the rectangles made, the polygon dropped.
    void Own();

    mutable cairo_region_t* r_;
    // A polygon region answers Contains from its edges (the same pixels its rectangles hold) until
    // it is changed.
    std::shared_ptr<const Polygon> poly_;
};

}  // namespace ui

// The boundary rule of every region: the pixel (x, y) is the unit square from (x, y) to (x + 1, y + 1)
// and belongs to a figure when its centre does; a centre exactly on a left or top boundary is in, on
// a right or bottom boundary out. A rectangle region so holds the pixels of PtInRect.
// The platform's PtInRegion: whether the pixel (x, y) belongs to the region.
bool PtInRegion(const ui::Region& region, int x, int y);
// How many of the corners (left, top), (right, top), (left, bottom), (right, bottom) of r lie in
// the region (0-4).
int count_rect_corners_in_region(const RECT& r, const ui::Region& region);

// Rectangle helpers with the platform's names.
bool IsRectEmpty(const RECT& r);
bool PtInRect(const RECT& r, POINT p);
bool IntersectRect(RECT* out, const RECT& a, const RECT& b);
bool UnionRect(RECT* out, const RECT& a, const RECT& b);
void OffsetRect(RECT* r, int dx, int dy);
void InflateRect(RECT* r, int dx, int dy);
void SetRect(RECT* r, int l, int t, int rr, int b);
inline int RectWidth(const RECT& r) { return r.right - r.left; }
inline int RectHeight(const RECT& r) { return r.bottom - r.top; }
