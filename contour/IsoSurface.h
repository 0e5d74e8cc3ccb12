// Iso-surface of one level in a 3D grid of floats, built with marching tetrahedra. Each connected
// piece comes back on its own with its vertices, vertex normals and triangle strips, ready for
// the scene drawing to hand strip by strip to the graphics library.
#pragma once

#include "lib/Mat.h"

#include <span>
#include <vector>

// k indices stand for the k - 2 triangles (i0, i1, i2), (i1, i2, i3), ...; every other triangle
// is listed in reverse order, as usual for strips.
struct IsoSurfaceStrip {
    std::vector<int> indices; // into the points and normals of the piece
    int count = 0;
};

// One connected piece of surface.
struct IsoSurface {
    std::vector<Vec3> points;  // output coordinates
    std::vector<Vec3> normals; // unit, pointing away from the values above the level
    int pointCount = 0;
    std::vector<IsoSurfaceStrip> strips;
    int stripCount = 0;
};

// values(x, y, z) at x + nx * (y + ny * z); grid point (x, y, z) lands at
// origin + (x, y, z) * extent / (n - 1). A point is above the level when its value is strictly
// greater; NaN counts as below. Surfaces stay open where they meet the grid border. Without
// computeNormals every normal is the zero vector. Replaces pieces and pieceCount with the pieces
// found (none for fewer than 2 points in a dimension or fewer values than nx * ny * nz); if
// memory runs out they are left untouched.
void IsoSurfaceCalc(std::span<const float> values, int nx, int ny, int nz, float originX,
                    float originY, float originZ, float extentX, float extentY, float extentZ,
                    float level, int computeNormals, std::vector<IsoSurface> &pieces,
                    int &pieceCount);
