// Polygon and elliptic regions: which pixels they hold (the pixel's centre decides, left and top
// boundaries in, right and bottom out) and how many corners of a rectangle lie in them.
#include <gtest/gtest.h>

#include "platform/ui/region.h"

namespace {

TEST(Region, PointsAndCornersAgainstPolygonsAndEllipses) {
    const POINT square[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const POINT diamond[4] = {{10, 0}, {0, 10}, {10, 20}, {20, 10}};  // top, left, bottom, right
    const POINT triangle[3] = {{0, 0}, {20, 0}, {0, 20}};
    // A bow tie of two triangles meeting at (10, 10).
    const POINT bowtie[4] = {{0, 0}, {20, 20}, {20, 0}, {0, 20}};
    // One polygon running round the outer square and then, the same way round, the inner one:
    // the alternate rule leaves the inner square out (a winding rule would fill it).
    const POINT frame[10] = {{0, 0},   {30, 0},  {30, 30}, {0, 30},  {0, 0},
                             {10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}};
    const ui::Region sq = ui::Region::FromPolygon(square, 4);
    const ui::Region dia = ui::Region::FromPolygon(diamond, 4);
    const ui::Region tri = ui::Region::FromPolygon(triangle, 3);
    const ui::Region bow = ui::Region::FromPolygon(bowtie, 4);
    const ui::Region frm = ui::Region::FromPolygon(frame, 10);
    const ui::Region ell = ui::Region::FromEllipse(RECT{0, 0, 20, 10});
    struct Point {
        const ui::Region* rgn;
        int x, y;
        bool in;
    } points[] = {
        // The square holds the pixels of its rectangle: left and top edges in, right and bottom out.
        {&sq, 0, 0, true},
        {&sq, 9, 9, true},
        {&sq, 10, 5, false},
        {&sq, 5, 10, false},
        {&sq, -1, 5, false},
        // Slanted edges: a centre on the left boundary is in, on the right one out.
        {&dia, 10, 10, true},
        {&dia, 9, 0, true},
        {&dia, 10, 0, false},
        {&dia, 0, 10, true},
        {&dia, 18, 10, true},
        {&dia, 19, 10, false},
        {&dia, 3, 3, false},
        {&dia, 5, 5, true},
        {&tri, 0, 0, true},
        {&tri, 9, 9, true},
        {&tri, 10, 10, false},
        {&tri, 18, 0, true},
        {&tri, 19, 0, false},
        {&bow, 3, 5, true},
        {&bow, 10, 5, false},
        {&bow, 16, 5, true},
        {&bow, 10, 2, false},
        {&frm, 5, 5, true},
        {&frm, 15, 15, false},
        {&frm, 5, 15, true},
        {&frm, 25, 25, true},
        {&ell, 10, 5, true},
        {&ell, 0, 5, true},
        {&ell, 0, 0, false},
        {&ell, 19, 5, true},
        {&ell, 20, 5, false},
        {&ell, 10, 0, true},
        {&ell, 10, 9, true},
        {&ell, 10, 10, false},
    };
    for (const Point& p : points)
        EXPECT_EQ(PtInRegion(*p.rgn, p.x, p.y), p.in) << "(" << p.x << ", " << p.y << ") of " << (p.rgn - &sq);

    struct Corners {
        const ui::Region* rgn;
        RECT r;
        int n;
    } corners[] = {
        {&sq, RECT{2, 2, 8, 8}, 4},      {&sq, RECT{0, 0, 10, 10}, 1},  {&sq, RECT{5, 5, 15, 15}, 1},
        {&sq, RECT{20, 20, 30, 30}, 0},  {&sq, RECT{-5, 2, 5, 8}, 2},   {&dia, RECT{8, 8, 12, 12}, 4},
        {&dia, RECT{0, 0, 20, 20}, 0},   {&dia, RECT{5, 5, 15, 15}, 2}, {&dia, RECT{4, 4, 16, 16}, 0},
        {&dia, RECT{10, 10, 30, 30}, 1}, {&tri, RECT{0, 0, 10, 10}, 3}, {&tri, RECT{0, 0, 20, 20}, 1},
        {&ell, RECT{5, 2, 15, 8}, 4},    {&ell, RECT{0, 0, 20, 10}, 0},
    };
    for (const Corners& c : corners)
        EXPECT_EQ(count_rect_corners_in_region(c.r, *c.rgn), c.n)
            << c.r.left << "," << c.r.top << "," << c.r.right << "," << c.r.bottom << " of " << (c.rgn - &sq);

    // Degenerate figures are empty; a polygon region works with the rectangle operations.
    EXPECT_TRUE(ui::Region::FromPolygon(square, 2).IsEmpty());
    EXPECT_TRUE(ui::Region::FromEllipse(RECT{5, 5, 5, 9}).IsEmpty());
    EXPECT_TRUE(ui::Region::FromPolygon(square, 4) == ui::Region(RECT{0, 0, 10, 10}));
    // A polygon answers from its edges exactly what its rectangles hold.
    for (const ui::Region* r : {&dia, &tri, &bow, &frm}) {
        const ui::Region rects = ui::Region::FromRects(r->Rects());
        for (int y = -2; y < 33; ++y)
            for (int x = -2; x < 33; ++x) ASSERT_EQ(r->Contains(x, y), rects.Contains(x, y)) << x << "," << y;
    }
    // A clipped polygon holds the same pixels inside its clip, none outside.
    const RECT clip{5, 3, 14, 12};
    ui::Region whole = dia;
    whole.Intersect(clip);
    EXPECT_TRUE(ui::Region::FromPolygon(diamond, 4, &clip) == whole);
    ui::Region cut = dia;
    cut.Subtract(RECT{0, 0, 20, 10});
    EXPECT_FALSE(PtInRegion(cut, 10, 5));
    EXPECT_TRUE(PtInRegion(cut, 10, 15));
}

}  // namespace
