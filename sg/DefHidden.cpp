#include "sg/DefHidden.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

// Draws with the given colour and puts the drawing colour back afterwards.
template <class F> void withColor(float r, float g, float b, F &&draw) {
    float oldR, oldG, oldB;
    SgGetColor(&oldR, &oldG, &oldB);
    SgSetColor(r, g, b);
    draw();
    SgSetColor(oldR, oldG, oldB);
}

std::vector<SgPoint2> flat(const SgPoint3 *pts, int n) {
    std::vector<SgPoint2> out(static_cast<std::size_t>(std::max(n, 0)));
    for (int i = 0; i < n; i++)
        out[i] = {pts[i].x, pts[i].y};
    return out;
}

} // namespace

void DefHiddenMarker(const SgPoint3 *p, float r, float g, float b) {
    SgPoint2 q = {p->x, p->y};
    withColor(r, g, b, [&] { SgDrawMarkers2D(&q, 1); });
}

void DefHiddenLine(const SgPoint3 *p1, const SgPoint3 *p2, float r, float g, float b) {
    SgPoint2 q1 = {p1->x, p1->y}, q2 = {p2->x, p2->y};
    withColor(r, g, b, [&] { SgDrawLine2D(&q1, &q2); });
}

void DefHiddenPolyline(const SgPoint3 *pts, int n, float r, float g, float b) {
    if (n < 2)
        return;
    std::vector<SgPoint2> q = flat(pts, n);
    withColor(r, g, b, [&] { SgDrawPolyline2D(q.data(), n); });
}

void DefHiddenPolygon(const SgPoint3 *pts, int n, float r, float g, float b) {
    if (n < 1)
        return;
    std::vector<SgPoint2> q = flat(pts, n);
    withColor(r, g, b, [&] { SgDrawPolygon2D(q.data(), n); });
}

void DefHiddenShadedPolygon(const SgPoint3 *pts, const SgColor3 *cols, int n) {
    if (n < 1)
        return;
    std::vector<SgPoint2> q = flat(pts, n);
    SgDrawShadedPolygon2D(q.data(), cols, n);
}

void DefHiddenAnnot(const SgPoint3 *p, const char *text, float r, float g, float b) {
    SgPoint2 q = {p->x, p->y};
    withColor(r, g, b, [&] { SgDrawAnnot2D(&q, text); });
}

void DefHiddenText(const SgPoint3 *p, const char *text, float r, float g, float b) {
    SgPoint2 q = {p->x, p->y};
    withColor(r, g, b, [&] { SgDrawText2D(&q, text); });
}

void SgDefCalcHidden() {}
