#include "ui/TreemapLayout.h"

#include <algorithm>
#include <numeric>

namespace olvo::ui {
namespace {

// The worst aspect ratio of a row holding areas summing to `sum`, with the largest
// `maxA` and smallest `minA`, laid along a side of length `side`.
double Worst(double sum, double maxA, double minA, double side) {
    const double s2 = side * side, sum2 = sum * sum;
    return std::max(s2 * maxA / sum2, sum2 / (s2 * minA));
}

}  // namespace

std::vector<TreemapRect> Squarify(const std::vector<double>& sizes, const TreemapRect& bounds) {
    std::vector<TreemapRect> out(sizes.size(), TreemapRect{bounds.x, bounds.y, 0, 0});
    std::vector<std::size_t> order;
    double total = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (sizes[i] > 0) {
            order.push_back(i);
            total += sizes[i];
        }
    }
    if (order.empty() || bounds.w <= 0 || bounds.h <= 0) return out;
    // Largest first: the layout is best that way; results go back in the given order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    const double scale = bounds.w * bounds.h / total;  // area per unit of size

    TreemapRect free = bounds;
    std::size_t i = 0;
    while (i < order.size()) {
        const double side = std::min(free.w, free.h);
        // Grow the row while the worst aspect ratio does not get worse.
        std::size_t end = i + 1;
        double sum = sizes[order[i]] * scale;
        const double maxA = sum;
        double minA = sum;
        while (end < order.size()) {
            const double a = sizes[order[end]] * scale;
            if (Worst(sum + a, maxA, std::min(minA, a), side) > Worst(sum, maxA, minA, side)) break;
            sum += a;
            minA = std::min(minA, a);
            ++end;
        }
        // Lay the row along the shorter side, then take its strip off the free space.
        const bool horizontal = free.w >= free.h;  // the row stands in a column at the left
        const double thickness = std::min(sum / side, horizontal ? free.w : free.h);
        double at = horizontal ? free.y : free.x;
        for (std::size_t k = i; k < end; ++k) {
            const double len = sizes[order[k]] * scale / thickness;
            TreemapRect& r = out[order[k]];
            if (horizontal)
                r = {free.x, at, thickness, len};
            else
                r = {at, free.y, len, thickness};
            at += len;
        }
        if (horizontal) {
            free.x += thickness;
            free.w -= thickness;
        } else {
            free.y += thickness;
            free.h -= thickness;
        }
        i = end;
    }
    return out;
}

}  // namespace olvo::ui
