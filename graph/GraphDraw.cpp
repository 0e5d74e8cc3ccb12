/*
 * Draws the scene through the Sg library. Each added spectrum gets a SpecAttr record and an Sg
 * object built by drawSpecObj (body, axes, peaks, attached primitives); drawSpec places that
 * object with the spectrum's translation, rotation and zoom on each frame. GraphRedraw runs
 * drawBody: drawInit reads lighting parameters, then either the alternative function or the scene
 * and overlays are drawn through drawFrame, which repeats the drawing for each stereo eye.
 * Requests made while GraphRedrawEnable(0) blocks drawing are kept until the last unblock.
 * GraphSetAttr skips a record that is already applied by checking LastAttrP, which code that draws
 * with other settings clears.
 */
#include "graph/GraphDraw.h"

#include "data/Dh.h"
#include "data/Prim.h"
#include "data/Prop.h"
#include "engine/Peak.h"
#include "files/Dirs.h"
#include "files/ParHandler.h"
#include "lib/Mat.h"
#include "sg/Sg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

// The display's own record of a spectrum, kept by the data model for it.
struct SpecAttr {
    // Tells whether objId names a live Sg object. dropObj destroys the object and clears the flag,
    // so a later GraphSpecAdd builds it again.
    bool created = false;
    int objId = 0;
};

// Their addresses are handed to SgSetPickObj as the type of whatever is drawn next: a spectrum, a
// peak or a primitive.
const char GraphPickSpec[] = "Spec";
const char GraphPickPeak[] = "Peak";
const char GraphPickPrim[] = "Prim";

namespace {

struct Overlay {
    GraphDrawFunc fn;
    void *data;
};

// Nesting depth of GraphRedrawEnable(0) calls. While it is above 0, redraw and refresh requests
// only set the two pending flags.
int RedrawBlockLevel = 0;
int RedrawPending = 0;
int RefreshPending = 0;
// Milliseconds of sleep after each GraphRedraw, taken from the DrawDelay parameter or from
// GraphDelaySet.
int DrawDelay = 0;
float ZoomFact = 1.0f;
// Eye position. Stereo pictures shift only its x coordinate.
Vec3 ViewP = {0.0f, 0.0f, 10.0f};
// The lighting mode from the Light parameter. applyAttr turns it back on after an unlit record has
// switched the light off.
int LightState = 2;
// The last record applied by GraphSetAttr. When it is null, the next record is applied in full.
const AttrStruc *LastAttrP = nullptr;
GraphDrawFunc AltDrawF = nullptr;
void *AltClientData = nullptr;
std::vector<Overlay> OverlayList;
void (*EndFrameFunc)() = nullptr;
// Counts GraphRedraw calls only; GraphDraw does not count.
int FrameCount = 0;
bool InvalidCBAdded = false;
// Owns every record handed to the data model. Each record is heap-allocated on its own, so its
// address stays valid while the vector grows.
std::vector<std::unique_ptr<SpecAttr>> SpecAttrPool;

// ppm axes: text size of labels and titles, tick length, gaps, in viewport or display units.
constexpr int MaxTicks = 10;
constexpr float AxisFont = 0.04f;
constexpr float TickLen = 0.03f;
constexpr float AxisGap = 0.015f;
// In space, in units of the box (2 wide): fewer ticks, for texts that keep to the box's size.
constexpr int MaxTicks3D = 6;
constexpr float AxisFont3D = 0.07f;
constexpr float TickLen3D = 0.05f;
constexpr float AxisGap3D = 0.03f;
// A flat map with axes shrinks into this frame of the viewport so that the labels below and to
// the left of it stay inside.
constexpr float FrameScale = 0.8f;
// Display coordinate -1 maps to 0.8 * -1 + 0.1 = -0.7 and 1 maps to 0.9. This leaves 0.3 of the
// viewport below and to the left for labels, and 0.1 above and to the right.
constexpr float FrameShift = 0.1f;

// Height-field rows go to the library in pieces of this many points.
constexpr int RowPiece = 100;
// Fraction of the eye's distance by which each stereo eye moves. With the eye at z 10, each eye
// moves 0.5.
constexpr float StereoOffset = 0.05f;

// Values of the specStyle and peakStyle fields of a record, and of the two ways peaks are drawn.
enum { STYLE_INVISIBLE = 0, STYLE_GRID = 1, STYLE_SURFACE = 2, STYLE_CONTOUR = 3 };
enum { PEAK_INVISIBLE = 0, PEAK_CIRCLE = 1, PEAK_CROSS = 2 };
enum { MODE_2D, MODE_3D };

void *pickType(const char *type) { return const_cast<char *>(type); }

SgPoint3 pt(const Vec3 &v) { return {v[0], v[1], v[2]}; }

// Where a flat map's display coordinates go in the viewport: noise spectra and regions follow the
// frame of their spectrum so that they stay on top of it.
struct Frame2D {
    float scale = 1.0f, shift = 0.0f;
    SgPoint2 at(float x, float y) const { return {scale * x + shift, scale * y + shift}; }
};

// Uses the axes flag of the spectrum that DhSpecGetFrameSpec returns, so a spectrum drawn over
// another one shares that one's shrunken frame. Without axes the frame is the identity.
Frame2D frameOf(const DhSpec *spec) {
    if (!DhSpecGetAxes(DhSpecGetFrameSpec(spec)))
        return {};
    return {FrameScale, FrameShift};
}

// Stores the default when the parameter is undefined, so readers that only look (readIntPar) find
// it later. Returns the stored value, which may differ from the default.
int intPar(const char *name, int def) {
    if (!ParDefined(name))
        ParSetIntVal(name, def);
    return ParGetIntVal(name);
}

double doublePar(const char *name, double def) {
    if (!ParDefined(name))
        ParSetDoubleVal(name, def);
    return ParGetDoubleVal(name);
}

// A missing or short array is set to the default.
Vec3 arrayPar(const char *name, const Vec3 &def) {
    if (!ParDefined(name) || ParGetArrSize(name) < 3) {
        // A short array is undefined before being written, so it ends up with exactly the three
        // default values.
        ParUndefine(name);
        for (int i = 0; i < 3; i++)
            ParSetDoubleArrVal(name, i, def[static_cast<size_t>(i)]);
    }
    Vec3 v;
    for (int i = 0; i < 3; i++)
        v[static_cast<size_t>(i)] = static_cast<float>(ParGetDoubleArrVal(name, i));
    return v;
}

// Frames read these on every draw; before the display was initialised they keep their defaults.
int readIntPar(const char *name, int def) { return ParDefined(name) ? ParGetIntVal(name) : def; }

// Unlike arrayPar, this never writes the parameter, so a missing or short one only yields the
// default.
Vec3 readArrayPar(const char *name, const Vec3 &def) {
    if (!ParDefined(name) || ParGetArrSize(name) < 3)
        return def;
    Vec3 v;
    for (int i = 0; i < 3; i++)
        v[static_cast<size_t>(i)] = static_cast<float>(ParGetDoubleArrVal(name, i));
    return v;
}

PropRef propRef(const char *name) { return PropGetRef(name, 0); }

SpecAttr *newSpecAttr() {
    SpecAttrPool.push_back(std::make_unique<SpecAttr>());
    return SpecAttrPool.back().get();
}

// Destroys only an object that exists, so calling it twice, or with a null record, does nothing.
void dropObj(SpecAttr *sa) {
    if (sa && sa->created) {
        SgDestroyObj(sa->objId);
        sa->created = false;
    }
}

// Drops the record's Sg object and then the record itself. A pointer that is not in the pool only
// has its object dropped.
void returnSpecAttr(SpecAttr *sa) {
    dropObj(sa);
    std::erase_if(SpecAttrPool, [sa](const std::unique_ptr<SpecAttr> &p) { return p.get() == sa; });
}

// When the data model reports a spectrum invalid, its Sg object goes away but its record stays.
// GraphSpecAdd can then build the object again.
void specInvalid(DhSpec *spec, void *) { dropObj(DhSpecGetSpecAttr(spec)); }

void drawInit() {
    // Clearing LastAttrP makes the first record of the frame apply in full. Light is off while its
    // position is set, and is then restored from Light (default 2).
    LastAttrP = nullptr;
    SgSetLight(0);
    Vec3 lp = readArrayPar("LightPos", {-5.0f, 5.0f, 10.0f});
    SgPoint3 p = pt(lp);
    SgSetLightPosition(&p);
    SgSetShadeModel(SG_SHADE_GOURAUD);
    LightState = readIntPar("Light", 2);
    SgSetLight(LightState);
}

// The record's values without remembering it (a modified copy that is not interned).
void applyAttr(const AttrStruc &a) {
    // Shade model -1 marks an unlit record, as drawPeak uses for flat markers.
    if (a.shadeModel == -1) {
        SgSetLight(0);
    } else {
        SgSetShadeModel(a.shadeModel);
        SgSetLight(LightState);
    }
    // The opacity goes first so that the colour call carries it.
    SgSetMatProp(5, a.alpha);
    SgSetColor(a.red, a.green, a.blue);
    SgSetMatProp(0, a.ambCoeff);
    SgSetMatProp(1, a.diffCoeff);
    SgSetMatProp(2, a.specCoeff);
    SgSetMatProp(3, a.shininess);
    SgSetMatProp(4, a.reflection);
    SgSetMatProp(6, a.refraction);
    // The texture name need not end in a zero byte. Copying it into a zeroed buffer one longer
    // gives a terminated string.
    char tex[AttrTexNameSize + 1] = {};
    std::copy(a.texName, a.texName + AttrTexNameSize, tex);
    SgSetTexture(tex);
    SgSetMatProp(7, a.texScale);
    SgSetMatProp(8, a.bumpiness);
    SgSetMatProp(9, a.bumpScale);
    SgSetLineWidth(a.lineWidth);
    SgSetLineStyle(a.lineStyle);
    SgSetFontSize(a.fontSize);
}

// Stereo: one picture with the eye moved by dx.
void picture(float dx, GraphDrawFunc fn, void *data) {
    SgPoint3 eye = {ViewP[0] + dx, ViewP[1], ViewP[2]};
    SgSetViewPoint(&eye);
    SgUpdateView();
    fn(data);
}

// Halves the viewport, draws the left half with the first eye and the right half with eye 1, then
// restores the full viewport.
void sideBySide(float leftDx, float rightDx, GraphDrawFunc fn, void *data) {
    float x, y, w, h;
    SgGetViewport(&x, &y, &w, &h);
    SgSetViewport(x, y, w / 2.0f, h);
    picture(leftDx, fn, data);
    SgSetEye(1);
    SgSetViewport(x + w / 2.0f, y, w / 2.0f, h);
    picture(rightDx, fn, data);
    SgSetViewport(x, y, w, h);
}

void drawFrame(GraphDrawFunc fn, void *data) {
    SgSetEye(0);
    // Modes: 0 is one picture, 1 and 2 are one eye shifted left or right, 3 is side by side, 4 is
    // side by side with the eyes swapped, and 5 is two eyes when SgGetStereo reports stereo and
    // one picture otherwise. Any other value draws nothing. With the eye at z 10, s is 0.5.
    float s = StereoOffset * ViewP[2];
    switch (readIntPar("StereoMode", 0)) {
    case 0:
        picture(0.0f, fn, data);
        break;
    case 1:
        picture(-s, fn, data);
        break;
    case 2:
        picture(s, fn, data);
        break;
    case 3:
        sideBySide(-s, s, fn, data);
        break;
    case 4:
        sideBySide(s, -s, fn, data);
        break;
    case 5:
        if (SgGetStereo()) {
            picture(-s, fn, data);
            SgSetEye(1);
            picture(s, fn, data);
        } else {
            picture(0.0f, fn, data);
        }
        break;
    default:
        break;
    }
}

// Peak labels: one letter per value, everything else copied.
std::string peakLabel(const DhPeak *peak, const char *format) {
    // Letters: N is the peak number, A the amplitude, S the largest asymmetry over at most
    // APP_MAX_DIM dimensions, U maxDev and Q quality. Values are printed with 3 decimals, and a
    // peak without app data gives 0.000. For example, "N: A" for peak 12 with amplitude 3.5 gives
    // "12: 3.500".
    const AppPeak *app = DhPeakGetApp(peak);
    std::string text;
    char buf[32];
    for (const char *f = format; *f; f++) {
        float v = 0.0f;
        switch (*f) {
        case 'N':
            text += std::to_string(DhPeakGetNumber(peak));
            continue;
        case 'A':
            v = app ? app->amplitude : 0.0f;
            break;
        case 'S':
            if (app && app->dim > 0)
                v = *std::max_element(app->asymmetry,
                                      app->asymmetry + std::min(app->dim, APP_MAX_DIM));
            break;
        case 'U':
            v = app ? app->maxDev : 0.0f;
            break;
        case 'Q':
            v = app ? app->quality : 0.0f;
            break;
        default:
            text += *f;
            continue;
        }
        std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(v));
        text += buf;
    }
    return text;
}

void drawPeak(DhPeak *peak, int mode, const Frame2D &frame) {
    // Skips a peak with no record, or one that is invisible and has no label. A flat marker is
    // drawn from an unlit copy of the record; LastAttrP is cleared because that copy is not the
    // record itself.
    const AttrStruc *attr = DhPeakGetAttr(peak);
    if (!attr)
        return;
    // The label format need not be terminated, so it is copied into a zeroed buffer one longer.
    char format[AttrLabelFormatSize + 1] = {};
    std::copy(attr->labelFormat, attr->labelFormat + AttrLabelFormatSize, format);
    if (attr->peakStyle == PEAK_INVISIBLE && format[0] == '\0')
        return;
    if (mode == MODE_2D) {
        // Flat markers are not lit.
        AttrStruc flat = *attr;
        flat.shadeModel = -1;
        applyAttr(flat);
        LastAttrP = nullptr;
    } else {
        GraphSetAttr(attr);
    }
    SgSetPickObj(pickType(GraphPickPeak), peak);
    Vec3 p = DhPeakGetPoint(peak);
    float r = attr->radius;
    if (mode == MODE_2D) {
        SgPoint2 c = frame.at(p[0], p[1]);
        if (attr->peakStyle == PEAK_CIRCLE) {
            SgDrawDisc2D(&c, r);
            if (attr->length > 0.0f) {
                // The x offset uses sin and the y offset uses cos, so angle 0 points straight up.
                // For example, length 0.1 at angle 0 ends at (c.x, c.y + 0.1).
                SgPoint2 e = {c.x + attr->length * std::sin(attr->angle),
                              c.y + attr->length * std::cos(attr->angle)};
                SgDrawLine2D(&c, &e);
            }
        } else if (attr->peakStyle != PEAK_INVISIBLE) {
            // The cross is the two diagonals of a square of half side r around the peak.
            SgPoint2 a = {c.x - r, c.y - r}, b = {c.x + r, c.y + r};
            SgPoint2 d = {c.x - r, c.y + r}, e = {c.x + r, c.y - r};
            SgDrawLine2D(&a, &b);
            SgDrawLine2D(&d, &e);
        }
    } else {
        SgPoint3 c = pt(p);
        if (attr->peakStyle == PEAK_CIRCLE) {
            SgDrawSphere(&c, r);
        } else if (attr->peakStyle == PEAK_CROSS) {
            // A regular tetrahedron of edge 2r around the peak.
            auto at = [&](float x, float y, float z) {
                return SgPoint3{c.x + r * x, c.y + r * y, c.z + r * z};
            };
            SgPoint3 a = at(-1.0f, -0.57735f, -0.408248f), b = at(1.0f, -0.57735f, -0.408248f);
            SgPoint3 cc = at(0.0f, 1.1547f, -0.408248f), d = at(0.0f, 0.0f, 1.224745f);
            SgDrawLine(&a, &b);
            SgDrawLine(&a, &cc);
            SgDrawLine(&a, &d);
            SgDrawLine(&b, &cc);
        }
    }
    if (format[0] != '\0') {
        std::string text = peakLabel(peak, format);
        if (mode == MODE_2D) {
            SgPoint2 c = frame.at(p[0], p[1]);
            SgDrawAnnot2D(&c, text.c_str());
        } else {
            SgPoint3 c = pt(p);
            SgDrawAnnot(&c, text.c_str());
        }
    }
}

void drawContours(DhSpec *spec) {
    const Frame2D frame = frameOf(spec);
    // Draws no more lines than either the reported count or the vector holds. Each line is cut to
    // the smaller of pointCount (a negative one counts as 0) and its stored points. pts is reused
    // between lines.
    int count = 0;
    const std::vector<ContourLine> &lines = DhSpecGetCont(spec, &count);
    std::vector<SgPoint2> pts;
    for (int i = 0; i < count && i < static_cast<int>(lines.size()); i++) {
        const ContourLine &line = lines[static_cast<size_t>(i)];
        size_t n = std::min(line.points.size(), static_cast<size_t>(std::max(line.pointCount, 0)));
        pts.resize(n);
        for (size_t k = 0; k < n; k++)
            pts[k] = frame.at(line.points[k][0], line.points[k][1]);
        SgDrawPolyline2D(pts.data(), static_cast<int>(n));
    }
}

void drawIsoSurfaces(DhSpec *spec) {
    int count = 0;
    const std::vector<IsoSurface> &surfaces = DhSpecGetSurf(spec, &count);
    std::vector<SgPoint3> pts, normals;
    SgStartSurface(0);
    for (int i = 0; i < count && i < static_cast<int>(surfaces.size()); i++) {
        const IsoSurface &s = surfaces[static_cast<size_t>(i)];
        // Strip indices point into both points and normals, so the valid range is the shorter of
        // the two.
        int nPoints = static_cast<int>(std::min(s.points.size(), s.normals.size()));
        for (int k = 0; k < s.stripCount && k < static_cast<int>(s.strips.size()); k++) {
            const IsoSurfaceStrip &strip = s.strips[static_cast<size_t>(k)];
            int n = std::min(strip.count, static_cast<int>(strip.indices.size()));
            pts.clear();
            normals.clear();
            for (int j = 0; j < n; j++) {
                int idx = strip.indices[static_cast<size_t>(j)];
                // A bad index would read outside the piece; such a strip is not drawn.
                if (idx < 0 || idx >= nPoints)
                    break;
                pts.push_back(pt(s.points[static_cast<size_t>(idx)]));
                normals.push_back(pt(s.normals[static_cast<size_t>(idx)]));
            }
            // Only a strip whose every index was valid has all n points and gets drawn.
            if (static_cast<int>(pts.size()) == n)
                SgDrawTriMesh(pts.data(), normals.data(), n);
        }
    }
    SgEndSurface();
}

// cells gives the grid size, nx by ny, and points and normals are stored row by row at y * nx + x.
// Nothing is drawn unless both vectors hold all nx * ny entries.
void drawHeightField(DhSpec *spec, int style) {
    int cells[APP_MAX_DIM] = {};
    if (!DhSpecGetVal(spec, cells))
        return;
    const std::vector<Vec3> &points = DhSpecGetPoints(spec);
    const std::vector<Vec3> &norms = DhSpecGetNorm(spec);
    int nx = cells[0], ny = cells[1];
    if (nx < 1 || ny < 1)
        return;
    size_t total = static_cast<size_t>(nx) * static_cast<size_t>(ny);
    if (points.size() < total || norms.size() < total)
        return;
    auto at = [&](const std::vector<Vec3> &v, int x, int y) {
        return pt(v[static_cast<size_t>(y) * static_cast<size_t>(nx) + static_cast<size_t>(x)]);
    };
    std::vector<SgPoint3> p1, p2, n1, n2;
    // Pieces of at most RowPiece points that share their end points.
    auto pieces = [&](auto &&drawPiece) {
        int x0 = 0;
        do {
            int count = std::min(RowPiece, nx - x0);
            drawPiece(x0, count);
            x0 += count - 1;
        } while (x0 < nx - 1);
    };
    // The grid style draws one polyline per row and no lines along the columns.
    if (style == STYLE_GRID) {
        for (int y = 0; y < ny; y++) {
            pieces([&](int x0, int count) {
                p1.clear();
                for (int x = x0; x < x0 + count; x++)
                    p1.push_back(at(points, x, y));
                SgDrawPolyline(p1.data(), count);
            });
        }
        return;
    }
    SgStartSurface(0);
    // Each surface strip joins row y + 1 to row y, so ny rows give ny - 1 strips.
    for (int y = 0; y + 1 < ny; y++) {
        pieces([&](int x0, int count) {
            p1.clear();
            p2.clear();
            n1.clear();
            n2.clear();
            for (int x = x0; x < x0 + count; x++) {
                p1.push_back(at(points, x, y + 1));
                p2.push_back(at(points, x, y));
                n1.push_back(at(norms, x, y + 1));
                n2.push_back(at(norms, x, y));
            }
            SgDrawStrip(p1.data(), p2.data(), n1.data(), n2.data(), count);
        });
    }
    SgEndSurface();
}

struct Tick {
    float pos; // display coordinate, -1 .. 1
    std::string label;
};

// The ticks of dimension d over the shown box: its outer edges (half a point beyond the first
// and last point) are -1 and 1 in display coordinates.
std::vector<Tick> axisTicks(const DhSpec *spec, int d, int maxTicks) {
    // Finds the ppm values of the box's outer edges, then maps each tick back to a point as
    // (shift0 - v) * sizes / sweep and from there into -1..1. For example, a box of points 0..9
    // (len 10) puts a tick at point 4.5 at 2 * (4.5 + 0.5) / 10 - 1 = 0. A zero or NaN sweep, an
    // empty box or a missing app gives no ticks.
    const AppSpec *app = DhSpecGetApp(spec);
    const AppBox &box = DhSpecGetRegion(spec);
    const int len = box.last[d] - box.first[d] + 1;
    if (!app || len < 1 || !(app->sweep[d] != 0.0f) || app->sizes[d] < 1)
        return {};
    float from[APP_MAX_DIM] = {}, to[APP_MAX_DIM] = {};
    from[d] = static_cast<float>(box.first[d]) - 0.5f;
    AppConvertSpectrumUnit(app, from, "point", to, "ppm");
    const double a = to[d];
    from[d] = static_cast<float>(box.last[d]) + 0.5f;
    AppConvertSpectrumUnit(app, from, "point", to, "ppm");
    const double b = to[d];
    int decimals = 1;
    std::vector<Tick> ticks;
    for (double v : GraphAxisTicks(a, b, &decimals, maxTicks)) {
        char text[64];
        // Adding 0 turns -0 into 0.
        std::snprintf(text, sizeof text, "%.*f", decimals, v + 0.0);
        const double point =
            (static_cast<double>(app->shift0[d]) - v) * app->sizes[d] / app->sweep[d];
        const double pos = 2.0 * (point - box.first[d] + 0.5) / len - 1.0;
        ticks.push_back({static_cast<float>(std::clamp(pos, -1.0, 1.0)), text});
    }
    return ticks;
}

std::string axisTitle(const DhSpec *spec, int d) { return DhSpecGetAxisName(spec, d) + " (ppm)"; }

// Axes stand out from the background: black on light ones, white on dark ones.
void axisColor() {
    float r, g, b;
    SgGetBackgroundColor(&r, &g, &b);
    // Weighted brightness of the background. A white background (1.0) gives black axes, and one
    // darker than 0.5 gives white. Axes are drawn unlit, opaque, in thin solid lines.
    const float c = 0.3f * r + 0.59f * g + 0.11f * b < 0.5f ? 1.0f : 0.0f;
    SgSetLight(0);
    SgSetMatProp(5, 1.0f);
    SgSetColor(c, c, c);
    SgSetLineWidth(0.0f);
    SgSetLineStyle(0);
    SgSetFontSize(AxisFont);
}

void text2D(float x, float y, const std::string &text) {
    SgPoint2 p = {x, y};
    SgDrawText2D(&p, text.c_str());
}

float textWidth(const std::string &text) { return SgGetTextWidth(text.c_str(), AxisFont); }

// A flat map: a box around it, dimension 0 along the bottom and dimension 1 along the left edge,
// ticks outwards, labels and titles outside.
void drawAxes2D(const DhSpec *spec) {
    const Frame2D f = frameOf(spec);
    // The corners are listed around the frame and repeat the first one, so the polyline closes.
    SgPoint2 box[5] = {f.at(-1, -1), f.at(1, -1), f.at(1, 1), f.at(-1, 1), f.at(-1, -1)};
    SgDrawPolyline2D(box, 5);
    const float bottom = box[0].y, left = box[0].x;
    for (const Tick &t : axisTicks(spec, 0, MaxTicks)) {
        SgPoint2 a = f.at(t.pos, -1), b = {a.x, bottom - TickLen};
        SgDrawLine2D(&a, &b);
        // Each label is centred under its tick, one gap and one text height below the tick's end.
        text2D(a.x - textWidth(t.label) / 2, b.y - AxisGap - AxisFont, t.label);
    }
    const std::string t0 = axisTitle(spec, 0);
    // The title of dimension 0 sits one label row lower, centred under the frame.
    text2D(f.at(0, 0).x - textWidth(t0) / 2, bottom - TickLen - 2 * (AxisGap + AxisFont) - AxisGap,
           t0);
    for (const Tick &t : axisTicks(spec, 1, MaxTicks)) {
        SgPoint2 a = f.at(-1, t.pos), b = {left - TickLen, a.y};
        SgDrawLine2D(&a, &b);
        // Labels of dimension 1 end one gap left of the tick and are centred on it vertically.
        text2D(b.x - AxisGap - textWidth(t.label), a.y - AxisFont / 2, t.label);
    }
    const std::string t1 = axisTitle(spec, 1);
    // The title of dimension 1 is centred over the left edge, just above the frame's top.
    text2D(left - textWidth(t1) / 2, box[2].y + AxisGap + TickLen, t1);
}

// Text beside a point of the scene, moved by (dx, dy) in the viewport.
void text3D(const Vec3 &at, float dx, float dy, const std::string &text) {
    SgPoint3 p = pt(at);
    SgPoint2 off = {dx, dy};
    SgDrawText(&p, &off, text.c_str());
}

// A spectrum in space: dimensions 0 and 1 along the front and left edges of the base (z = 0 for
// height fields, z = -1 for volumes), dimension 2 up the edge where they meet. out is the
// direction of the ticks away from the box. Texts keep their size to the box, which is small in
// the viewport: sizes and gaps in viewport units are those of the box's own units over k.
void drawAxes3D(const DhSpec *spec, int dim) {
    // The depth factor at z 0 converts the box's units into viewport units. Without a positive
    // factor no axes are drawn. For example, k 0.5 gives a font of 0.07 / 0.5 = 0.14.
    const float k = SgGetDepthFact(0.0f);
    if (!(k > 0.0f))
        return;
    const float font = AxisFont3D / k, gap = AxisGap3D / k;
    SgSetFontSize(font);
    const float base = dim == 3 ? -1.0f : 0.0f;
    struct Edge {
        Vec3 from, along, out;
    };
    const float diag = 1.0f / std::numbers::sqrt2_v<float>;
    // Dimension 0 runs along x with ticks toward -y, dimension 1 runs along y with ticks toward
    // -x, and dimension 2 rises from z -1 at corner (-1, -1) with ticks pointing out diagonally at
    // 45 degrees.
    const Edge edges[3] = {{{-1, -1, base}, {1, 0, 0}, {0, -1, 0}},
                           {{-1, -1, base}, {0, 1, 0}, {-1, 0, 0}},
                           {{-1, -1, -1}, {0, 0, 1}, {-diag, -diag, 0}}};
    for (int d = 0; d < dim; d++) {
        const Edge &e = edges[d];
        // t runs from -1 to 1 over the edge of length 2, so t -1 is the edge's start. out moves
        // the point away from the box.
        auto at = [&](float t, float out) {
            Vec3 v;
            for (size_t i = 0; i < 3; i++)
                v[i] = e.from[i] + (t + 1.0f) * e.along[i] + out * e.out[i];
            return v;
        };
        SgPoint3 a = pt(at(-1, 0)), b = pt(at(1, 0));
        SgDrawLine(&a, &b);
        // Only dimension 0 has its labels below the edge. The other dimensions have labels to the
        // left of their ticks and a title at the far end of the edge.
        const bool below = d == 0;
        float widest = 0.0f;
        for (const Tick &t : axisTicks(spec, d, MaxTicks3D)) {
            SgPoint3 p = pt(at(t.pos, 0)), q = pt(at(t.pos, TickLen3D));
            SgDrawLine(&p, &q);
            const float w = SgGetTextWidth(t.label.c_str(), font);
            widest = std::max(widest, w);
            if (below)
                text3D(at(t.pos, TickLen3D), -w / 2, -gap - font, t.label);
            else
                text3D(at(t.pos, TickLen3D), -gap - w, -font / 2, t.label);
        }
        const std::string title = axisTitle(spec, d);
        const float w = SgGetTextWidth(title.c_str(), font);
        if (below)
            text3D(at(0, TickLen3D), -w / 2, -2 * (gap + font) - gap, title);
        else
            text3D(at(1, TickLen3D), -gap - widest / 2 - w / 2, 2 * gap, title);
    }
}

void drawAxes(const DhSpec *spec, bool flat) {
    axisColor();
    if (flat)
        drawAxes2D(spec);
    else
        drawAxes3D(spec, DhSpecGetDim(spec));
    // The next record is applied in full again.
    LastAttrP = nullptr;
}

void drawPrimIn(PrimStruc *prim, void *) {
    GraphSetAttr(PrimGetAttr(prim));
    SgSetPickObj(pickType(GraphPickPrim), prim);
    PrimDraw(prim, ZoomFact);
}

struct PeakMode {
    int mode;
    Frame2D frame;
};

// Passed to SgCreateObj and SgReplaceObj as the drawing function of the spectrum's object. The
// body depends on dimension and style: a 2D contour map is flat, a 3D surface is iso-surfaces, and
// a 2D grid or surface is a height field. Other combinations draw no body, only peaks and
// primitives. Peaks are flat only on contour maps.
void drawSpecObj(void *data) {
    auto *spec = static_cast<DhSpec *>(data);
    GraphSetAttr(DhSpecGetAttr(spec));
    SgSetPickObj(pickType(GraphPickSpec), spec);
    PeakMode mode{MODE_3D, frameOf(spec)};
    const AttrStruc *attr = DhSpecGetAttr(spec);
    int style = attr ? attr->specStyle : STYLE_INVISIBLE;
    int dim = DhSpecGetDim(spec);
    if (dim == 2 && style == STYLE_CONTOUR) {
        drawContours(spec);
        mode.mode = MODE_2D;
    } else if (dim == 3 && style == STYLE_SURFACE) {
        drawIsoSurfaces(spec);
    } else if (dim == 2 && (style == STYLE_GRID || style == STYLE_SURFACE)) {
        drawHeightField(spec, style);
    }
    // Axes are drawn only for a visible 2D spectrum or a 3D spectrum in surface style, and only
    // when its axes flag is set.
    if (DhSpecGetAxes(spec) && (dim == 2 || dim == 3) && style != STYLE_INVISIBLE &&
        (dim == 2 || style == STYLE_SURFACE))
        drawAxes(spec, mode.mode == MODE_2D);
    DhSpecApplyPeak(
        spec, propRef("displayed"),
        [](DhPeak *peak, void *m) {
            const auto *pm = static_cast<PeakMode *>(m);
            drawPeak(peak, pm->mode, pm->frame);
        },
        &mode);
    // Texts and drawing objects are drawn with the scene, in their own coordinates.
    PrimSpecApply(
        spec, 0, propRef("displayed"),
        [](PrimStruc *prim, void *) {
            int type = PrimGetType(prim);
            // Texts and drawing objects are left out here because drawScene draws them outside the
            // spectrum's transform.
            if (type != PRIM_TEXT && type != PRIM_DRAWOBJ)
                drawPrimIn(prim, nullptr);
        },
        nullptr);
}

// Points are first shifted so that the rotation point is at the origin, then rotated, translated
// and scaled by the zoom. A spectrum without a live object is skipped.
void drawSpec(DhSpec *spec, void *) {
    SpecAttr *sa = DhSpecGetSpecAttr(spec);
    if (!sa || !sa->created)
        return;
    const Vec3 &t = DhSpecGetTransVect(spec);
    const Vec3 &rp = DhSpecGetRotPoint(spec);
    SgPoint3 trans = pt(t);
    SgPoint3 back = {-rp[0], -rp[1], -rp[2]};
    SgPushMatrix();
    SgScale(ZoomFact, ZoomFact, ZoomFact);
    SgTranslate(&trans);
    SgMultMatrix(DhSpecGetRotMat(spec).data());
    SgTranslate(&back);
    SgDrawObj(sa->objId);
    SgPopMatrix();
}

void drawScene(void *) {
    // Spectra come first, then texts, then drawing objects. Only those with the "displayed"
    // property are drawn.
    PropRef displayed = propRef("displayed");
    DhApplySpec(displayed, drawSpec, nullptr);
    PrimApply(PRIM_TEXT, displayed, drawPrimIn, nullptr);
    PrimApply(PRIM_DRAWOBJ, displayed, drawPrimIn, nullptr);
}

void drawOverlay(void *) {
    // Overlays may add overlays while they draw; indices stay valid where iterators would not.
    for (size_t i = 0; i < OverlayList.size(); i++)
        OverlayList[i].fn(OverlayList[i].data);
}

void graphRefresh() {
    // A refresh that SgRefresh reports as 0 becomes a full redraw.
    if (SgRefresh() == 0)
        GraphRedraw();
}

void drawBody(bool overlays) {
    drawInit();
    SgClear();
    // The alternative function replaces both the scene and the overlays, and is drawn once without
    // stereo handling.
    if (AltDrawF) {
        AltDrawF(AltClientData);
        return;
    }
    drawFrame(drawScene, nullptr);
    if (overlays)
        drawFrame(drawOverlay, nullptr);
}

// Elements i * 5 and j * 5 are c, i * 4 + j is s and j * 4 + i is -s.
void rotateElem(int i, int j, float a) {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float c = std::cos(a), s = std::sin(a);
    m[i * 4 + i] = c;
    m[j * 4 + j] = c;
    m[i * 4 + j] = s;
    m[j * 4 + i] = -s;
    GraphRotate(m);
}

} // namespace

// Stores defaults for parameters that are not yet defined, so the per-frame readers (StereoMode,
// LightPos, Light) find them. The other values are applied to Sg at once, and the eye goes back to
// (0, 0, 10).
void GraphDrawInit() {
    DhSetSpecAttrFuncs(newSpecAttr, returnSpecAttr);
    intPar("StereoMode", 0);
    DrawDelay = intPar("DrawDelay", 0);
    SgSetPrecision(intPar("DrawPrec", 3));
    SgSetProjection(intPar("Projection", 0));
    SgSetNearPlane(static_cast<float>(doublePar("NearPlane", 1.0)), 1);
    SgSetFarPlane(static_cast<float>(doublePar("FarPlane", 20.0)), 1);
    SgSetViewAngle(static_cast<float>(doublePar("ViewAngle", 0.7)));
    Vec3 back = arrayPar("BackColor", {1.0f, 1.0f, 1.0f});
    SgSetBackgroundColor(back[0], back[1], back[2]);
    SgSetFogMode(intPar("Fog", 0));
    SgSetFogPar(0, static_cast<float>(doublePar("FogDensity", 0.1)));
    SgSetFogPar(1, static_cast<float>(doublePar("FogStart", 7.0)));
    SgSetFogPar(2, static_cast<float>(doublePar("FogEnd", 13.0)));
    arrayPar("LightPos", {-5.0f, 5.0f, 10.0f});
    intPar("Light", 2);
    ZoomFact = static_cast<float>(doublePar("ZoomFact", 1.0));
    ViewP = {0.0f, 0.0f, 10.0f};
    SgPoint3 eye = pt(ViewP);
    SgSetViewPoint(&eye);
}

void GraphRedrawNeeded() {
    if (RedrawBlockLevel > 0)
        RedrawPending = 1;
    else
        GraphRedraw();
}

void GraphRefreshNeeded() {
    if (RedrawBlockLevel > 0)
        RefreshPending = 1;
    else
        graphRefresh();
}

// Blocks nest. For example, two disables followed by a redraw request leave the redraw pending;
// the first enable only brings the level to 1, and the second one redraws. A pending redraw also
// covers a pending refresh.
void GraphRedrawEnable(int on) {
    if (!on) {
        RedrawBlockLevel++;
        return;
    }
    // An unbalanced unblock must not drive the level negative and unblock a later block.
    if (RedrawBlockLevel == 0)
        return;
    RedrawBlockLevel--;
    if (RedrawBlockLevel > 0)
        return;
    if (RedrawPending) {
        RedrawPending = 0;
        RefreshPending = 0;
        GraphRedraw();
    } else if (RefreshPending) {
        RefreshPending = 0;
        graphRefresh();
    }
}

// Unlike GraphDraw, this counts the frame, draws the overlays, calls the end-of-frame function and
// then sleeps for DrawDelay.
void GraphRedraw() {
    FrameCount++;
    drawBody(true);
    SgEndFrame();
    if (EndFrameFunc)
        EndFrameFunc();
    if (DrawDelay > 0)
        OsSleep(DrawDelay);
}

void GraphDraw() {
    drawBody(false);
    SgEndFrame();
}

// A null function returns to the scene and forgets the data with it.
void GraphShowAlt(GraphDrawFunc fn, void *data) {
    AltDrawF = fn;
    AltClientData = fn ? data : nullptr;
    GraphRedrawNeeded();
}

// A null function is ignored. Overlays are removed only by GraphDrawReset.
void GraphAddOverlay(GraphDrawFunc fn, void *data) {
    if (fn)
        OverlayList.push_back({fn, data});
}

// Draws once now, with stereo handling, and keeps nothing for later frames.
void GraphDrawOverlay(GraphDrawFunc fn, void *data) {
    if (fn)
        drawFrame(fn, data);
}

void GraphSetEndFrameFunc(void (*fn)()) { EndFrameFunc = fn; }

// Registers the invalidation callback on the first call only. A spectrum that already has an
// object is left as it is.
void GraphSpecAdd(DhSpec *spec) {
    if (!spec)
        return;
    if (!InvalidCBAdded) {
        DhAddSpecInvalidCB(specInvalid, nullptr);
        InvalidCBAdded = true;
    }
    SpecAttr *sa = DhSpecGetSpecAttr(spec);
    // Records made before the display gave the data model its functions get one now.
    if (!sa) {
        sa = newSpecAttr();
        DhSpecSetSpecAttr(spec, sa);
    }
    if (sa->created)
        return;
    // drawInit clears the remembered record and sets the lighting before the object is built.
    drawInit();
    sa->objId = SgCreateObj(drawSpecObj, spec);
    sa->created = true;
}

void GraphSpecChanged(const char *propName) {
    // Rebuilds the objects of spectra that carry the property. Spectra without a live object are
    // skipped.
    DhApplySpec(
        propRef(propName),
        [](DhSpec *spec, void *) {
            SpecAttr *sa = DhSpecGetSpecAttr(spec);
            if (!sa || !sa->created)
                return;
            drawInit();
            SgReplaceObj(sa->objId, drawSpecObj, spec);
        },
        nullptr);
}

// The check compares pointers, so a record changed in place is applied again only after LastAttrP
// has been cleared, as drawInit, drawAxes and flat peaks do.
void GraphSetAttr(const AttrStruc *attr) {
    if (!attr || attr == LastAttrP)
        return;
    applyAttr(*attr);
    LastAttrP = attr;
}

void GraphDelaySet(int ms) { DrawDelay = ms; }

void GraphZoomSet(float zoom) { ZoomFact = zoom; }

void GraphMove(const float v[3]) {
    Vec3 d = {v[0], v[1], v[2]};
    // Adds v to the translation of every spectrum with the "movable" property.
    DhApplySpec(
        propRef("movable"),
        [](DhSpec *spec, void *data) {
            Vec3 t = DhSpecGetTransVect(spec);
            Vec3Add(t, *static_cast<Vec3 *>(data));
            DhSpecSetTransVect(spec, t);
        },
        &d);
}

// Each movable spectrum's rotation is multiplied by m and made orthogonal again. The first
// spectrum visited is the centre and keeps its position. The others' positions turn about that
// centre; w 0 applies only the matrix's rotation part to them.
void GraphRotate(const float m[16]) {
    struct Group {
        Mat4 m;
        bool first = true;
        Vec3 centre{};
    } g;
    std::copy(m, m + 16, g.m.begin());
    DhApplySpec(
        propRef("movable"),
        [](DhSpec *spec, void *data) {
            auto *g = static_cast<Group *>(data);
            Mat4 r = g->m;
            Mat4Mult(r, DhSpecGetRotMat(spec));
            Mat4Ortho(r);
            DhSpecSetRotMat(spec, r);
            if (g->first) {
                g->centre = DhSpecGetTransVect(spec);
                g->first = false;
                return;
            }
            Vec3 t = DhSpecGetTransVect(spec);
            Vec3Sub(t, g->centre);
            Vec4 h = {t[0], t[1], t[2], 0.0f};
            Mat4VecMult(h, g->m);
            Vec3 moved = {h[0], h[1], h[2]};
            Vec3Add(moved, g->centre);
            DhSpecSetTransVect(spec, moved);
        },
        &g);
}

void GraphRotateX(float a) { rotateElem(1, 2, a); }
void GraphRotateY(float a) { rotateElem(0, 2, a); }
void GraphRotateZ(float a) { rotateElem(0, 1, a); }

// For example, 90 degrees gives 1.5708.
float GraphDegToRad(float deg) { return deg / 180.0f * std::numbers::pi_v<float>; }

// A text tied to a spectrum is placed in the scene with a 2D offset. Any other text uses screen
// coordinates pos + vec. A drawing object needs a non-zero style and two readable points.
void PrimDraw(PrimStruc *prim, float scale) {
    if (!prim)
        return;
    DhSpec *spec = PrimGetSpec(prim);
    // A bound point: into the spectrum's display coordinates, scaled, then offset. Offsets count
    // in viewport units across the screen, as texts' offsets do and as the pointer moves them.
    float f = SgGetDepthFact(0.0f);
    auto place = [&](const Vec3 &pos, const Vec3 &vec) {
        Vec3 p = pos;
        DhTransfVec(p, spec);
        Vec3Scale(p, scale);
        Vec3 off = {f * vec[0], f * vec[1], vec[2]};
        Vec3Add(p, off);
        return pt(p);
    };
    if (PrimGetType(prim) == PRIM_TEXT) {
        const std::string &text = PrimGetText(prim);
        const Vec3 &pos = PrimGetPos(prim);
        const Vec3 &vec = PrimGetVec(prim);
        if (spec) {
            Vec3 p = pos;
            DhTransfVec(p, spec);
            Vec3Scale(p, scale);
            p[2] += vec[2];
            SgPoint3 q = pt(p);
            SgPoint2 off = {vec[0], vec[1]};
            SgDrawText(&q, &off, text.c_str());
        } else {
            SgPoint2 q = {pos[0] + vec[0], pos[1] + vec[1]};
            SgDrawText2D(&q, text.c_str());
        }
        return;
    }
    int style = PrimGetDrawobjStyle(prim);
    Vec3 pos[2], vec[2];
    if (style == 0 || PrimGetPointNo(prim) < 2 || !PrimGetPoint(prim, 0, pos[0], vec[0]) ||
        !PrimGetPoint(prim, 1, pos[1], vec[1]))
        return;
    int kind = PrimGetDrawobjType(prim);
    if (!spec) {
        // Screen coordinates: flat outlines.
        SgPoint2 a = {pos[0][0] + vec[0][0], pos[0][1] + vec[0][1]};
        SgPoint2 b = {pos[1][0] + vec[1][0], pos[1][1] + vec[1][1]};
        if (kind == PRIM_LINE) {
            SgDrawLine2D(&a, &b);
        } else if (kind == PRIM_BOX) {
            SgPoint2 box[5] = {a, {b.x, a.y}, b, {a.x, b.y}, a};
            SgDrawPolyline2D(box, 5);
        } else if (kind == PRIM_CIRCLE) {
            SgDrawCircle2D(&a, std::hypot(b.x - a.x, b.y - a.y));
        }
        return;
    }
    SgPoint3 a = place(pos[0], vec[0]), b = place(pos[1], vec[1]);
    const AttrStruc *attr = PrimGetAttr(prim);
    // The radius comes from the record, or from AttrInitS when there is none, multiplied by the
    // scale.
    float r = (attr ? attr->radius : AttrInitS.radius) * scale;
    auto edge = [&](const SgPoint3 &p, const SgPoint3 &q) {
        // Style 1 draws lines, style 2 draws cylinders, and any other style draws cylinders with
        // spheres at both ends.
        if (style == 1) {
            SgDrawLine(&p, &q);
        } else if (style == 2) {
            SgDrawCone(&p, &q, r, r, 0, 0);
        } else {
            SgDrawCone(&p, &q, r, r, 0, 0);
            SgDrawSphere(&p, r);
            SgDrawSphere(&q, r);
        }
    };
    if (kind == PRIM_LINE) {
        edge(a, b);
    } else if (kind == PRIM_BOX) {
        // In space the box is spanned by a and b. The two other corners take their z from a and
        // from b respectively.
        SgPoint3 c[5] = {a, {b.x, a.y, a.z}, b, {a.x, b.y, b.z}, a};
        if (style == 1) {
            SgDrawPolyline(c, 5);
        } else {
            for (int i = 0; i < 4; i++)
                edge(c[i], c[i + 1]);
        }
    } else if (kind == PRIM_CIRCLE) {
        SgPoint3 normal = {0.0f, 0.0f, 1.0f};
        // The circle is centred at a, its radius is the distance to b, and it lies in a plane
        // facing +z.
        SgDrawCircle(&a, std::hypot(b.x - a.x, b.y - a.y, b.z - a.z), &normal);
    }
}

// Tries steps of 1, 2 and 5 times a power of ten, growing, until at most maxTicks values fit. For
// example, 0..10 with 10 ticks gives 11 ticks at step 1, so step 2 is chosen: 0, 2, ..., 10 with
// one decimal. A range that is empty or not finite gives no ticks. maxTicks is at least 2.
std::vector<double> GraphAxisTicks(double a, double b, int *decimals, int maxTicks) {
    const double lo = std::min(a, b), hi = std::max(a, b), range = hi - lo;
    *decimals = 1;
    if (!std::isfinite(range) || !(range > 0.0))
        return {};
    // Relative slack so that a tick on an edge that rounding moved a little still counts.
    const double eps = 1e-9;
    maxTicks = std::max(maxTicks, 2);
    double step = std::pow(10.0, std::floor(std::log10(range / maxTicks)));
    static constexpr double Mult[3] = {1.0, 2.0, 5.0};
    double first = 0.0, last = 0.0;
    for (int k = 0;; k++) {
        // k / 3 is integer division, so k 3 gives 10 times step, k 4 gives 20 times step, and so
        // on.
        const double s = step * Mult[k % 3] * std::pow(10.0, k / 3);
        first = std::ceil(lo / s - eps);
        last = std::floor(hi / s + eps);
        if (last - first + 1.0 <= maxTicks) {
            step = s;
            break;
        }
    }
    *decimals = std::max(1, static_cast<int>(-std::floor(std::log10(step) + eps)));
    std::vector<double> ticks;
    for (double i = first; i <= last; i += 1.0)
        ticks.push_back(i * step);
    return ticks;
}

int GraphRedrawCount() { return FrameCount; }

// Returns the display state to its defaults and removes the invalidation callback. Records stay
// with their spectra but are marked as having no object.
void GraphDrawReset() {
    RedrawBlockLevel = 0;
    RedrawPending = 0;
    RefreshPending = 0;
    FrameCount = 0;
    DrawDelay = 0;
    ZoomFact = 1.0f;
    ViewP = {0.0f, 0.0f, 10.0f};
    LightState = 2;
    LastAttrP = nullptr;
    AltDrawF = nullptr;
    AltClientData = nullptr;
    OverlayList.clear();
    EndFrameFunc = nullptr;
    if (InvalidCBAdded)
        DhRemoveSpecInvalidCB(specInvalid, nullptr);
    InvalidCBAdded = false;
    // Spectra may still hold their records; the objects went with the library's reset.
    for (const std::unique_ptr<SpecAttr> &sa : SpecAttrPool)
        sa->created = false;
}
