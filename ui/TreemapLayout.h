#pragma once
// Squarify: the squarified treemap layout (Bruls, Huizing and van Wijk): rectangles
// whose areas are proportional to the sizes given, filling the bounds, laid in rows
// along the shorter side so that they stay close to squares.
//
// The result is in the order of the sizes given; a size of 0 (or less) gets an empty
// rectangle at the bounds' corner. Nothing about directories or drawing: the map
// window applies it level by level.
#include <vector>

namespace olvo::ui {

struct TreemapRect {
    double x = 0, y = 0, w = 0, h = 0;
    [[nodiscard]] double Area() const { return w * h; }
};

[[nodiscard]] std::vector<TreemapRect> Squarify(const std::vector<double>& sizes,
                                                const TreemapRect& bounds);

}  // namespace olvo::ui
