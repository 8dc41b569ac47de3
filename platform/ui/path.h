// Paths of figures made of elliptic arcs and straight lines, as the owner-drawn controls build
// them and the canvas fills them (anti-aliased, alternate fill rule). Angles are in degrees,
// measured clockwise from the positive x axis (y grows downwards), on the ellipse inscribed in
// the given rectangle (as parameters of the ellipse: the quarter points 0, 90, 180 and 270 are its
// ends of the axes). A value type.
#pragma once

#include <vector>

namespace ui {

class Path {
public:
    enum class Op { Arc, Line, Close };
    struct Segment {
        Op op;
        // Arc: the ellipse's bounding rectangle (x, y, w, h), start angle a, sweep b.
        // Line: from (x, y) to (w, h).
        double x, y, w, h, a, b;
    };

    // Each arc or line joins the figure's last point with a straight edge to its own start.
    void AddArc(double x, double y, double w, double h, double startDeg, double sweepDeg) {
        segs_.push_back(Segment{Op::Arc, x, y, w, h, startDeg, sweepDeg});
    }
    void AddLine(double x1, double y1, double x2, double y2) {
        segs_.push_back(Segment{Op::Line, x1, y1, x2, y2, 0, 0});
    }
    // Ends the figure with an edge back to its first point; the next segment starts a new one.
    void CloseFigure() { segs_.push_back(Segment{Op::Close, 0, 0, 0, 0, 0, 0}); }
    void Reset() { segs_.clear(); }

    bool IsEmpty() const { return segs_.empty(); }
    // Whether the point lies inside the filled path under the alternate (even-odd) rule, every
    // figure closed; arcs are followed as short straight pieces. A point on an edge counts as
    // inside on edges the interior lies right of or below, as rectangles hit-test (left and top
    // inclusive, right and bottom exclusive).
    bool Contains(double x, double y) const;
    const std::vector<Segment>& Segments() const { return segs_; }

private:
    std::vector<Segment> segs_;
};

}  // namespace ui
