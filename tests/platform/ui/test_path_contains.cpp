// The point-in-path test of ui::Path: the alternate rule over figures of lines and arcs, with its
// edges pinned as rectangles hit-test.
#include <gtest/gtest.h>

#include "platform/ui/path.h"

namespace {

ui::Path Square(double l, double t, double r, double b) {
    ui::Path p;
    p.AddLine(l, t, r, t);
    p.AddLine(r, t, r, b);
    p.AddLine(r, b, l, b);
    p.CloseFigure();
    return p;
}

TEST(PathContains, AlternateRuleOverLinesAndArcs) {
    ui::Path ring = Square(0, 0, 100, 100);
    // A second figure inside the first: a hole under the alternate rule.
    ring.AddLine(25, 25, 75, 25);
    ring.AddLine(75, 25, 75, 75);
    ring.AddLine(75, 75, 25, 75);
    ring.CloseFigure();
    ui::Path circle;
    circle.AddArc(0, 0, 100, 100, 0, 360);
    ui::Path open;  // a figure never closed counts as closed
    open.AddLine(0, 0, 50, 0);
    open.AddLine(50, 0, 50, 50);
    struct Case {
        const char* name;
        const ui::Path* path;
        double x, y;
        bool in;
    } cases[] = {
        {"ring body", &ring, 10, 10, true},
        {"ring hole", &ring, 50, 50, false},
        {"outside", &ring, 150, 50, false},
        {"left edge counts in", &ring, 0, 50, true},
        {"top edge counts in", &ring, 50, 0, true},
        {"right edge counts out", &ring, 100, 50, false},
        {"bottom edge counts out", &ring, 50, 100, false},
        {"hole's left edge is the hole's", &ring, 25, 50, false},
        {"circle centre", &circle, 50, 50, true},
        {"circle's bounding corner", &circle, 5, 5, false},
        {"just inside the circle", &circle, 50, 2, true},
        {"open figure, inside its closing edge", &open, 40, 10, true},
        {"open figure, beyond its closing edge", &open, 10, 40, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.path->Contains(c.x, c.y), c.in) << c.name;
    EXPECT_FALSE(ui::Path{}.Contains(0, 0));
}

}  // namespace
