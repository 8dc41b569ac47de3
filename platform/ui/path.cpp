#include "platform/ui/path.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

struct Pt {
    double x, y;
};

// Pieces of an arc per full turn.
constexpr int kArcSteps = 64;

// The crossings of a ray from (x, y) to the right with the edge a-b, as 0 or 1. Half-open in y so
// that a vertex shared by two edges is counted once.
int Crossing(const Pt& a, const Pt& b, double x, double y) {
    if ((a.y > y) == (b.y > y)) return 0;
    const double xi = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
    return x < xi ? 1 : 0;
}

}  // namespace

bool Path::Contains(double x, double y) const {
    int crossings = 0;
    bool open = false;
    Pt first{}, last{};
    auto to = [&](const Pt& p) {
        if (!open) {
            first = last = p;
            open = true;
            return;
        }
        crossings += Crossing(last, p, x, y);
        last = p;
    };
    auto close = [&] {
        if (open) crossings += Crossing(last, first, x, y);
        open = false;
    };
    for (const Segment& s : segs_) {
        switch (s.op) {
            case Op::Line:
                to(Pt{s.x, s.y});
                to(Pt{s.w, s.h});
                break;
            case Op::Arc: {
                const double rx = s.w / 2, ry = s.h / 2, cx = s.x + rx, cy = s.y + ry;
                const int steps = std::max(1, (int)std::ceil(std::fabs(s.b) / 360.0 * kArcSteps));
                for (int i = 0; i <= steps; ++i) {
                    const double a = (s.a + s.b * i / steps) * M_PI / 180.0;
                    to(Pt{cx + rx * std::cos(a), cy + ry * std::sin(a)});
                }
                break;
            }
            case Op::Close:
                close();
                break;
        }
    }
    close();
    return (crossings & 1) != 0;
}

}  // namespace ui
