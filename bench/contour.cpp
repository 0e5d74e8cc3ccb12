// Contour lines of a 1024 x 1024 grid at 10 levels rising by 1.4, the way a 2D spectrum's
// contour map is built, and the iso-surface of a 128^3 grid at one level. The grids hold a few
// hundred Gaussian peaks on a little noise, normalised to [-1, 1] like the display values.
#include "contour/ContourLine.h"
#include "contour/IsoSurface.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// The third axis is read only for 3D grids.
struct Peak {
    float pos[3], width[3], amp;
};

// Gives n^dim values with x varying fastest: noise with a deviation of 0.005, plus Gaussian peaks
// of width 0.4% to 1.4% of n per axis. The fixed seed makes every run build the same grid.
std::vector<float> makeGrid(int n, int dim, int peaks, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::normal_distribution<float> noise(0.0f, 0.005f);
    std::vector<Peak> list(peaks);
    for (Peak &p : list) {
        for (int d = 0; d < 3; ++d) {
            p.pos[d] = unit(rng) * static_cast<float>(n);
            p.width[d] = static_cast<float>(n) * (0.004f + 0.01f * unit(rng));
        }
        // About one peak in ten is negative; magnitudes fall between 0.05 and 1.05.
        p.amp = (unit(rng) < 0.1f ? -1.0f : 1.0f) * (0.05f + unit(rng));
    }
    const int nz = dim == 3 ? n : 1;
    std::vector<float> v(static_cast<size_t>(n) * n * nz);
    for (float &x : v)
        x = noise(rng);
    for (const Peak &p : list) {
        // Each peak only where it matters: 4 widths around its centre.
        int lo[3], hi[3];
        for (int d = 0; d < 3; ++d) {
            lo[d] = std::max(0, static_cast<int>(p.pos[d] - 4 * p.width[d]));
            // The box is clipped to the grid, so a peak near an edge adds only its inside part.
            hi[d] = std::min(n - 1, static_cast<int>(p.pos[d] + 4 * p.width[d]));
        }
        // A 2D grid has a single plane, z = 0.
        if (dim == 2)
            lo[2] = hi[2] = 0;
        for (int z = lo[2]; z <= hi[2]; ++z)
            for (int y = lo[1]; y <= hi[1]; ++y)
                for (int x = lo[0]; x <= hi[0]; ++x) {
                    float dx = (x - p.pos[0]) / p.width[0], dy = (y - p.pos[1]) / p.width[1];
                    float dz = dim == 3 ? (z - p.pos[2]) / p.width[2] : 0.0f;
                    v[x + static_cast<size_t>(n) * (y + static_cast<size_t>(n) * z)] +=
                        p.amp * std::exp(-(dx * dx + dy * dy + dz * dz));
                }
    }
    // Dividing by the largest magnitude maps every value into [-1, 1].
    float max = 0.0f;
    for (float x : v)
        max = std::max(max, std::fabs(x));
    for (float &x : v)
        x /= max;
    return v;
}

void BM_ContourLines1024x10(benchmark::State &state) {
    const int n = 1024;
    const std::vector<float> v = makeGrid(n, 2, 400, 7);
    // The grid spans [-1, 1], and sample centres run from -1 + cell/2 over 2 - cell; for n = 1024
    // the cell is about 0.00195.
    const float cell = 2.0f / n;
    double lines = 0, points = 0;
    for (auto _ : state) {
        // Reset, so the counters report one pass rather than a sum over iterations.
        lines = points = 0;
        float level = 0.02f;
        // The levels are 0.02, 0.028, 0.0392 and so on up to 0.02 * 1.4^9, about 0.413.
        for (int k = 0; k < 10; ++k, level *= 1.4f) {
            std::vector<ContourLine> out;
            int count = 0;
            ContourLineCalc(v, n, n, cell / 2 - 1.0f, cell / 2 - 1.0f, 2.0f - cell, 2.0f - cell,
                            level, out, count);
            lines += count;
            for (const ContourLine &l : out)
                points += l.pointCount;
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.counters["lines"] = lines;
    state.counters["points"] = points;
}
BENCHMARK(BM_ContourLines1024x10)->Unit(benchmark::kMillisecond);

void BM_IsoSurface128(benchmark::State &state) {
    const int n = 128;
    const std::vector<float> v = makeGrid(n, 3, 300, 11);
    const float cell = 2.0f / n;
    double pieces = 0, points = 0, triangles = 0, strips = 0;
    for (auto _ : state) {
        std::vector<IsoSurface> out;
        int count = 0;
        IsoSurfaceCalc(v, n, n, n, cell / 2 - 1.0f, cell / 2 - 1.0f, cell / 2 - 1.0f, 2.0f - cell,
                       2.0f - cell, 2.0f - cell, 0.05f, 1, out, count);
        pieces = count;
        points = triangles = strips = 0;
        for (const IsoSurface &s : out) {
            points += s.pointCount;
            strips += s.stripCount;
            for (const IsoSurfaceStrip &st : s.strips)
                triangles += st.count - 2;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["pieces"] = pieces;
    state.counters["points"] = points;
    state.counters["triangles"] = triangles;
    state.counters["strips"] = strips;
}
BENCHMARK(BM_IsoSurface128)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
