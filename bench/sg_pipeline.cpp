// Primitives per second through the graphics library's software pipeline (transformation,
// clipping, back faces, lighting, tessellation) into a 2D device that only counts what arrives:
// lines, lit polygons and lit triangle meshes, in perspective with some of them crossing the
// near plane.
#include "sg/Sg.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

struct Counts {
    int64_t calls = 0;
    int64_t vertices = 0;
};
Counts Out;

void countLine(const SgPoint2 *, const SgPoint2 *) {
    Out.calls++;
    Out.vertices += 2;
}
void countPoly(const SgPoint2 *, int n) {
    Out.calls++;
    Out.vertices += n;
}
void countShaded(const SgPoint2 *, const SgColor3 *, int n) {
    Out.calls++;
    Out.vertices += n;
}

SgDev CountDev;

// Eye at (0, 0, 10) looking at the origin, slab from 1 to 30 in front of it.
void Prepare(int shadeModel, bool lit) {
    static bool added = false;
    if (!added) {
        CountDev.dim = 2;
        CountDev.drawLine2D = countLine;
        CountDev.drawPolyline2D = countPoly;
        CountDev.drawPolygon2D = countPoly;
        CountDev.drawShadedPolygon2D = countShaded;
        SgAddDevice("Count", &CountDev);
        SgSetDevice("Count");
        SgInit(nullptr, nullptr);
        added = true;
    }
    SgSetProjection(1);
    const SgPoint3 eye = {0, 0, 10};
    SgSetViewPoint(&eye);
    SgSetViewAngle(0.8f);
    SgSetNearPlane(1.0f, 0);
    SgSetFarPlane(30.0f, 0);
    SgUpdateView();
    SgSetShadeModel(shadeModel);
    SgSetFeature(3, 1); // back faces
    SgSetFeature(4, lit ? 1 : 0);
    SgSetLight(lit ? 2 : 0);
    SgSetColor(0.8f, 0.6f, 0.2f);
    Out = {};
}

SgPoint3 RandomPoint(std::mt19937 &rng) {
    // z up to 9.5 puts about one point in forty between the eye and the near plane.
    std::uniform_real_distribution<float> xy(-4.0f, 4.0f), z(-10.0f, 9.5f);
    return {xy(rng), xy(rng), z(rng)};
}

void Report(benchmark::State &state, int64_t primitives) {
    state.SetItemsProcessed(primitives);
    state.counters["prims_per_s"] =
        benchmark::Counter(double(primitives), benchmark::Counter::kIsRate);
    state.counters["2d_calls_per_prim"] = double(Out.calls) / double(primitives);
}

void BM_Lines(benchmark::State &state) {
    Prepare(SG_SHADE_FLAT, false);
    std::mt19937 rng(1);
    std::vector<SgPoint3> pts(8192);
    for (SgPoint3 &p : pts)
        p = RandomPoint(rng);
    int64_t lines = 0;
    for (auto _ : state) {
        for (size_t i = 0; i + 1 < pts.size(); i += 2)
            SgDrawLine(&pts[i], &pts[i + 1]);
        lines += int64_t(pts.size() / 2);
    }
    Report(state, lines);
}
BENCHMARK(BM_Lines);

// Lit quads with a normal each, about half of them facing away; argument: flat or Gouraud.
void BM_ShadedPolygons(benchmark::State &state) {
    Prepare(int(state.range(0)), true);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> turn(0.0f, 6.2831853f);
    struct Quad {
        SgPoint3 v[4];
        SgPoint3 normal;
    };
    std::vector<Quad> quads(2048);
    for (Quad &q : quads) {
        const SgPoint3 c = RandomPoint(rng);
        const float a = turn(rng);
        const float ca = std::cos(a), sa = std::sin(a);
        // A unit square through c spanned by x and (0, ca, sa).
        const SgPoint3 u = {0.5f, 0, 0}, w = {0, 0.5f * ca, 0.5f * sa};
        q.v[0] = {c.x - u.x - w.x, c.y - u.y - w.y, c.z - u.z - w.z};
        q.v[1] = {c.x + u.x - w.x, c.y + u.y - w.y, c.z + u.z - w.z};
        q.v[2] = {c.x + u.x + w.x, c.y + u.y + w.y, c.z + u.z + w.z};
        q.v[3] = {c.x - u.x + w.x, c.y - u.y + w.y, c.z - u.z + w.z};
        q.normal = {0, -sa, ca};
    }
    int64_t polys = 0;
    for (auto _ : state) {
        for (const Quad &q : quads)
            SgDrawPolygon(q.v, 4, &q.normal);
        polys += int64_t(quads.size());
    }
    Report(state, polys);
}
BENCHMARK(BM_ShadedPolygons)->Arg(SG_SHADE_FLAT)->Arg(SG_SHADE_GOURAUD);

// A lit height field of 64 x 64 points drawn as triangle strips of 128 vertices, the way the
// display draws surfaces; argument: flat or Gouraud.
void BM_Meshes(benchmark::State &state) {
    Prepare(int(state.range(0)), true);
    const int n = 64;
    auto height = [](float x, float y) { return 1.5f * std::exp(-(x * x + y * y) / 4.0f); };
    std::vector<std::vector<SgPoint3>> strips(n - 1), normals(n - 1);
    for (int row = 0; row + 1 < n; row++)
        for (int col = 0; col < n; col++)
            for (int k = 0; k < 2; k++) {
                const float x = -4.0f + 8.0f * float(col) / float(n - 1);
                const float y = -4.0f + 8.0f * float(row + 1 - k) / float(n - 1);
                const float h = height(x, y);
                strips[row].push_back({x, y, h});
                const float gx = -x / 2.0f * h, gy = -y / 2.0f * h;
                const float len = std::sqrt(gx * gx + gy * gy + 1.0f);
                normals[row].push_back({-gx / len, -gy / len, 1.0f / len});
            }
    int64_t triangles = 0;
    for (auto _ : state) {
        for (int row = 0; row + 1 < n; row++)
            SgDrawTriMesh(strips[row].data(), normals[row].data(), int(strips[row].size()));
        triangles += int64_t(n - 1) * (2 * n - 2);
    }
    Report(state, triangles);
}
BENCHMARK(BM_Meshes)->Arg(SG_SHADE_FLAT)->Arg(SG_SHADE_GOURAUD);

} // namespace

BENCHMARK_MAIN();
