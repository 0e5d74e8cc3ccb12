// Contour lines of one level in a 2D grid of floats, traced with marching squares. The data
// model's display cache calls it for every level it draws and keeps the polylines it returns.
#pragma once

#include <array>
#include <span>
#include <vector>

// x, y in output coordinates.
using ContourPoint = std::array<float, 2>;

// One polyline, with the region above the level on its left; a closed line repeats its first
// point at the end.
struct ContourLine {
    std::vector<ContourPoint> points;
    int pointCount = 0;
};

// values(x, y) at x + nx * y; grid point (x, y) lands at origin + (x, y) * extent / (n - 1).
// A point is above the level when its value is strictly greater; NaN counts as below. Replaces
// lines and lineCount with the lines found (none for fewer than 2 points in a dimension or fewer
// values than nx * ny); if memory runs out they are left untouched.
void ContourLineCalc(std::span<const float> values, int nx, int ny, float originX, float originY,
                     float extentX, float extentY, float level, std::vector<ContourLine> &lines,
                     int &lineCount);
