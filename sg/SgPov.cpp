/*
 * Writes each frame as a POV-Ray scene through the plot output helpers, keeping all settings in
 * the single state St. The setters record view, clipping, material and light values and raise
 * flags. SgPOVUpdateView then writes the camera, the background disc and the clipping slab C when
 * their flags are set. POVUpdateColor re-declares texture T whenever material or colour has
 * changed, and every object ends with texture {T} and, when a point falls outside the slab,
 * clipped_by {C}. Triangles between SgPOVStartSurface(0) and SgPOVEndSurface are gathered into one
 * mesh. 2D primitives are scaled by fact2D onto the z=0 plane and never clipped.
 */
#include "sg/SgPov.h"

#include "sg/SgDef.h"
#include "sg/SgFileDev.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

// Texture names are cut to this many characters.
constexpr size_t TextureMax = 19;
// Markers are spheres of this radius, used as it stands.
constexpr float MarkerRadius = 0.01f;
// A dashed line gets one dash and one gap for each whole DashStep of its length.
constexpr float DashStep = 0.05f;
// Script characters are drawn at this fraction of the text size, raised by SupRaise or lowered by
// SubLower (also fractions of the size). CharAdvance is the estimated width of one character.
constexpr float ScriptScale = 0.65f;
constexpr float SupRaise = 0.28f;
constexpr float SubLower = -0.175f;
constexpr float CharAdvance = 0.4f;

// Every setting of the device. The Changed flags record what has to be written again before the
// next object or view.
struct POVState {
    SgPoint3 viewPoint = {0.0f, 0.0f, 0.0f};
    float viewDist = 0.0f;
    SgPoint3 viewNormal = {0.0f, 0.0f, 0.0f};
    int projection = 0;
    float viewAngle = 0.0f;
    float nearPlane = 0.0f, farPlane = 0.0f;
    bool viewChanged = false, clipChanged = false;
    // The scale from 2D coordinates into the scene, taken from the ortho height at init only.
    float fact2D = 0.0f;
    // Half the line width in scene units; bands and joint discs use it.
    float halfWidth = 0.0f;
    int lineStyle = 0;
    SgColor3 color = {0.0f, 0.0f, 0.0f};
    float opacity = 0.0f;
    SgColor3 background = {0.0f, 0.0f, 0.0f};
    float ambient = 0.0f, diffuse = 0.0f, specular = 0.0f, shininess = 0.0f;
    float reflection = 0.0f, refraction = 0.0f, texScale = 0.0f, bumps = 0.0f, bumpScale = 0.0f;
    std::string texture;
    bool gif = false;
    bool textureChanged = false;
    float fogDensity = 0.0f;
    int lightKind = 0;
    SgPoint3 lightPos = {0.0f, 0.0f, 0.0f};
    // inSurface holds between SgPOVStartSurface(0) and SgPOVEndSurface. meshPending means "mesh {"
    // is still to be written, and meshOpen that it has been written and must be closed.
    // meshClipped means some triangle had a vertex outside the slab, so the whole mesh gets
    // clipped_by.
    bool inSurface = false, meshPending = false, meshOpen = false, meshClipped = false;
    float fontSize3D = 0.0f, fontSize2D = 0.0f;
};

POVState St;

void out(const char *s) { SgPlotOutputStr(s); }
void F(float f) { SgPlotOutputFloat(f); }

// Writes a vector as <x, y, z>.
void POVPlotVect(const SgPoint3 &v) {
    out("<");
    F(v.x);
    out(", ");
    F(v.y);
    out(", ");
    F(v.z);
    out(">");
}

SgPoint3 add(const SgPoint3 &a, const SgPoint3 &b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
SgPoint3 sub(const SgPoint3 &a, const SgPoint3 &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
SgPoint3 scale(const SgPoint3 &a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float dot(const SgPoint3 &a, const SgPoint3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length(const SgPoint3 &a) { return std::sqrt(dot(a, a)); }

SgPoint3 mapPoint(const SgPoint3 &p) { return SgFileModelPoint(p); }
SgPoint3 mapVect(const SgPoint3 &v) { return SgFileModelVect(v); }

// 2D points lie on the z=0 plane, scaled by fact2D.
SgPoint3 POVMap2D(const SgPoint2 &p) { return {p.x * St.fact2D, p.y * St.fact2D, 0.0f}; }

// The viewport's origin is ignored. The !(>0) form also catches NaN sizes.
void viewportSize(float *w, float *h) {
    float x, y;
    SgGetViewport(&x, &y, w, h);
    // A degenerate viewport would put infinities into the camera.
    if (!(*w > 0.0f) || !(*h > 0.0f)) {
        *w = 1.0f;
        *h = 1.0f;
    }
}

// Perspective: with an up vector of length 1, a direction of 0.5/tan(angle/2) makes viewAngle the
// vertical field of view (90 degrees gives 0.5). The right vector is negated, which mirrors x.
// When the plot orientation is 1, the sky becomes x and the aspect moves to up, turning the
// picture. Orthographic: up spans 2*ortho height and right that height times the aspect.
void plotCamera() {
    float w, h;
    viewportSize(&w, &h);
    bool rotated = SgPlotGetOrient() == 1;
    out("camera {\n");
    if (St.projection == 0)
        out("orthographic\n");
    out("location ");
    POVPlotVect(St.viewPoint);
    out("\n");
    if (St.projection != 0) {
        out("direction <0, 0, ");
        F(0.5f / std::tan(St.viewAngle / 2.0f));
        out(">\n");
        if (rotated) {
            out("up <0, ");
            F(w / h);
            out(", 0>\nright <-1, 0, 0>\nsky <1, 0, 0>\n");
        } else {
            out("right <");
            F(-w / h);
            out(", 0, 0>\n");
        }
    } else {
        out("direction <0, 0, 1>\n");
        float a = 2.0f * SgGetOrthoHeight();
        float b = a * w / h;
        out("up <0, ");
        F(rotated ? b : a);
        out(", 0>\nright <");
        F(rotated ? -a : -b);
        out(", 0, 0>\n");
        if (rotated)
            out("sky <1, 0, 0>\n");
    }
    out("look_at <0, 0, 0>\n}\n");
}

// A black background writes nothing. Otherwise a disc facing the eye is written at the far plane.
// Its radius is the half height there (tan(angle/2)*far) times the half diagonal per unit height,
// sqrt(aspect^2 + 1), plus 1%. Ambient 1 with diffuse 0 keeps lights from shading it.
void plotBackground() {
    const SgColor3 &c = St.background;
    if (c.r == 0.0f && c.g == 0.0f && c.b == 0.0f)
        return;
    float w, h;
    viewportSize(&w, &h);
    out("disc {");
    POVPlotVect(scale(St.viewNormal, St.viewDist - St.farPlane));
    out(", ");
    POVPlotVect(St.viewNormal);
    out(" ");
    F(std::tan(St.viewAngle / 2.0f) * St.farPlane * 1.01f * std::sqrt(w * w / (h * h) + 1.0f));
    out("\npigment {color rgb <");
    F(c.r);
    out(", ");
    F(c.g);
    out(", ");
    F(c.b);
    out(">}\nfinish {ambient 1.0 diffuse 0.0}\n}\n");
}

// C is the slab between the near and far planes. The first half-space holds points with dot(p, n)
// below viewDist - near, and the difference removes those below viewDist - far.
void plotClip() {
    out("#declare C = difference {\nplane {");
    POVPlotVect(St.viewNormal);
    out(", ");
    F(St.viewDist - St.nearPlane);
    out("}\nplane {");
    POVPlotVect(St.viewNormal);
    out(", ");
    F(St.viewDist - St.farPlane);
    out("}\n}\n");
}

// True when the whole sphere of radius r around p lies inside the slab. Example: viewDist 10, near
// 1, far 20 give the range (-10, 9); a point with s=8.5 and r=1 fails because 9.5 exceeds 9.
bool POVClipTest(const SgPoint3 &p, float r) {
    float s = dot(p, St.viewNormal);
    return St.viewDist - St.nearPlane > s + r && s - r > St.viewDist - St.farPlane;
}

void POVClipOutput() { out("clipped_by {C}\n"); }

// Clipping of one object: the first point outside the slab clips it, the rest are not tested.
struct POVClip {
    bool clipped = false;
    void test(const SgPoint3 &p, float r) {
        if (clipped || POVClipTest(p, r))
            return;
        clipped = true;
        // clipped_by is written at most once per object.
        POVClipOutput();
    }
};

// With a filter, the fourth component is written (for rgbf).
void writeColorVect(const char *kind, const SgColor3 &c, const float *filter) {
    out("pigment {color ");
    out(kind);
    out(" <");
    F(c.r);
    out(", ");
    F(c.g);
    out(", ");
    F(c.b);
    if (filter) {
        out(", ");
        F(*filter);
    }
    out(">}\n");
}

// A string in double quotes. Quotes and backslashes are escaped and bytes outside printable
// ASCII written as \u escapes, so that no text can end the string or break the file.
void writeQuoted(const std::string &s) {
    std::string buf = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            buf += '\\';
            buf += static_cast<char>(c);
        } else if (c < 32 || c > 126) {
            char esc[8];
            // A byte of at most 255 gives six characters plus the terminator, which fits in esc.
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            buf += esc;
        } else {
            buf += static_cast<char>(c);
        }
    }
    buf += "\"";
    out(buf.c_str());
}

// A texture name that is not a GIF file is written as a POV-Ray identifier (one of the
// textures of "textures.inc"); anything else could break the scene, so it falls back to the
// colour.
bool isIdentifier(const std::string &s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0])))
        return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '_')
            return false;
    return true;
}

// Does nothing unless a setting changed. Objects written earlier keep the T that was current when
// they were parsed. A named texture takes only its scale, with neither colour nor finish. A GIF is
// mapped at 5*texScale. Otherwise opacity below 1 becomes a filter of 1 - opacity (0.25 gives
// 0.75). Refraction is written only for transparent colours with an ior other than 1. Bumps apply
// in every case.
void POVUpdateColor() {
    if (!St.textureChanged)
        return;
    St.textureChanged = false;
    out("#declare T = texture {\n");
    if (!St.gif && isIdentifier(St.texture)) {
        out(St.texture.c_str());
        if (St.texScale != 1.0f) {
            out(" scale ");
            F(St.texScale);
        }
        out("\n");
    } else {
        if (St.gif) {
            out("pigment {image_map {gif ");
            writeQuoted(St.texture);
            out(" interpolate 2} scale ");
            F(St.texScale * 5.0f);
            out("}\n");
        } else if (St.opacity < 1.0f) {
            float filter = 1.0f - St.opacity;
            writeColorVect("rgbf", St.color, &filter);
        } else {
            writeColorVect("rgb", St.color, nullptr);
        }
        out("finish {ambient ");
        F(St.ambient);
        out(" diffuse ");
        F(St.diffuse);
        if (St.specular > 0.0f) {
            out(" phong ");
            F(St.specular);
            out(" phong_size ");
            F(St.shininess);
        }
        if (St.reflection > 0.0f) {
            out(" reflection ");
            F(St.reflection);
        }
        if (St.opacity < 1.0f && St.refraction != 1.0f) {
            out(" refraction 1 ior ");
            F(St.refraction);
        }
        out("}\n");
    }
    if (St.bumps > 0.0f) {
        out("normal {bumps ");
        F(St.bumps);
        if (St.bumpScale != 1.0f) {
            out(" scale ");
            F(St.bumpScale);
        }
        out("}\n");
    }
    out("}\n");
}

void POVPlotColor() { out("texture {T}\n"); }

// The end of a stand-alone object: texture, clipping by the given points, closing brace.
void endObject(std::initializer_list<std::pair<SgPoint3, float>> clipPts) {
    POVPlotColor();
    POVClip clip;
    for (const auto &[p, r] : clipPts)
        clip.test(p, r);
    out("}\n");
}

void drawSphere(const SgPoint3 &c, float r) {
    out("sphere {\n");
    POVPlotVect(c);
    out(", ");
    F(r);
    out("\n");
    endObject({{c, r}});
}

// A round joint of the line's half width, facing z, placed at each vertex so that the bands of a
// line meet without gaps.
void jointDisc(const SgPoint3 &p, bool clip) {
    out("disc {\n");
    POVPlotVect(p);
    out(", z, ");
    F(St.halfWidth);
    out("\n");
    if (clip)
        endObject({{p, St.halfWidth}});
    else
        endObject({});
}

// Writes only the opening and the vertices; the caller writes the end.
void writeTriangle(const char *kind, const SgPoint3 &a, const SgPoint3 &b, const SgPoint3 &c) {
    out(kind);
    out(" {\n");
    POVPlotVect(a);
    out(", ");
    POVPlotVect(b);
    out(", ");
    POVPlotVect(c);
    out("\n");
}

// A band of the line's width from p to q, turned in the x-y plane.
void plotRect(const SgPoint3 &p, const SgPoint3 &q, bool clip) {
    float dx = q.x - p.x, dy = q.y - p.y;
    float len = std::sqrt(dx * dx + dy * dy);
    // Seen end-on the band has no width and no direction to turn in.
    if (len == 0.0f)
        return;
    // (u, v) is perpendicular to the band, with length halfWidth. Example: p=(0,0), q=(2,0) and
    // halfWidth 0.01 give u=0, v=0.01 and corners (0,0.01), (0,-0.01), (2,-0.01), (2,0.01). Each
    // of the two triangles is a separate object with its own texture and clip test.
    float k = St.halfWidth / len;
    float u = dy * k, v = dx * k;
    SgPoint3 p1 = {p.x - u, p.y + v, p.z}, p2 = {p.x + u, p.y - v, p.z};
    SgPoint3 q1 = {q.x + u, q.y - v, q.z}, q2 = {q.x - u, q.y + v, q.z};
    const SgPoint3 tris[2][3] = {{p1, p2, q1}, {p1, q1, q2}};
    for (const auto &t : tris) {
        writeTriangle("triangle", t[0], t[1], t[2]);
        if (clip)
            endObject({{p, St.halfWidth}, {q, St.halfWidth}});
        else
            endObject({});
    }
}

void plotLine(const SgPoint3 &p, const SgPoint3 &q, bool clip) {
    if (St.lineStyle == 0) {
        plotRect(p, q, clip);
        return;
    }
    SgPoint3 d = sub(q, p);
    // The line is cut into 2n+1 equal pieces and the even ones are drawn, so it starts and ends
    // with a dash. Length 0.12 gives n=2: five pieces of 0.024 and three dashes. A line shorter
    // than DashStep is drawn whole.
    int n = static_cast<int>(length(d) / DashStep);
    SgPoint3 step = scale(d, 1.0f / static_cast<float>(2 * n + 1));
    for (int k = 0; k <= 2 * n; k += 2)
        plotRect(add(p, scale(step, static_cast<float>(k))),
                 add(p, scale(step, static_cast<float>(k + 1))), clip);
}

// Joints are written at every vertex, the ends included; n below 1 writes nothing.
void polyline(const SgPoint3 *pts, int n, bool clip) {
    if (n < 1)
        return;
    POVUpdateColor();
    jointDisc(pts[0], clip);
    for (int i = 1; i < n; i++) {
        plotLine(pts[i - 1], pts[i], clip);
        jointDisc(pts[i], clip);
    }
}

// A fan of triangles: one triangle alone, or a mesh of them.
void polygon(const SgPoint3 *pts, int n, bool clip) {
    if (n < 3)
        return;
    POVUpdateColor();
    // A triangle alone is tested for clipping at its vertices with radius 0.
    if (n == 3) {
        writeTriangle("triangle", pts[0], pts[1], pts[2]);
        if (clip)
            endObject({{pts[0], 0.0f}, {pts[1], 0.0f}, {pts[2], 0.0f}});
        else
            endObject({});
        return;
    }
    out("mesh {\n");
    // A fan around the first vertex. Each triangle is closed inside the mesh, the mesh takes T
    // once, and clipped_by is written once if any vertex lies outside the slab.
    for (int i = 1; i + 1 < n; i++) {
        writeTriangle("triangle", pts[0], pts[i], pts[i + 1]);
        out("}\n");
    }
    POVPlotColor();
    if (clip) {
        for (int i = 0; i < n; i++)
            if (!POVClipTest(pts[i], 0.0f)) {
                POVClipOutput();
                break;
            }
    }
    out("}\n");
}

// The arguments are unused. Raising both view flags makes the first SgPOVUpdateView write the
// camera and the slab declaration C. Returns 0.
int SgPOVInit(int *, char **) {
    out("#include \"colors.inc\"\n#include \"textures.inc\"\n\n");
    float gamma = SgPlotGetGamma();
    if (gamma != 1.0f) {
        out("global_settings {assumed_gamma ");
        F(gamma);
        out("}\n");
    }
    St.fact2D = SgGetOrthoHeight();
    St.viewChanged = true;
    St.clipChanged = true;
    // A new file knows no texture T yet, and no surface is open in it.
    St.textureChanged = true;
    St.inSurface = St.meshPending = St.meshOpen = St.meshClipped = false;
    return 0;
}

void SgPOVCleanup() {}

void SgPOVDrawMarkers(const SgPoint3 *pts, int n) {
    POVUpdateColor();
    for (int i = 0; i < n; i++)
        drawSphere(mapPoint(pts[i]), MarkerRadius);
}

void SgPOVDrawLine(const SgPoint3 *p1, const SgPoint3 *p2) {
    SgPoint3 pts[2] = {mapPoint(*p1), mapPoint(*p2)};
    POVUpdateColor();
    plotLine(pts[0], pts[1], true);
    jointDisc(pts[0], true);
    jointDisc(pts[1], true);
}

void SgPOVDrawLine2D(const SgPoint2 *p1, const SgPoint2 *p2) {
    SgPoint3 a = POVMap2D(*p1), b = POVMap2D(*p2);
    POVUpdateColor();
    plotLine(a, b, false);
    jointDisc(a, false);
    jointDisc(b, false);
}

template <class P, class Map> std::vector<SgPoint3> mapAll(const P *pts, int n, Map map) {
    // A negative n gives an empty vector; polyline and polygon then return before reading from it.
    std::vector<SgPoint3> q(static_cast<size_t>(std::max(n, 0)));
    for (int i = 0; i < n; i++)
        q[static_cast<size_t>(i)] = map(pts[i]);
    return q;
}

void SgPOVDrawPolyline(const SgPoint3 *pts, int n) {
    polyline(mapAll(pts, n, mapPoint).data(), n, true);
}

void SgPOVDrawPolyline2D(const SgPoint2 *pts, int n) {
    polyline(mapAll(pts, n, POVMap2D).data(), n, false);
}

void SgPOVDrawPolygon(const SgPoint3 *pts, int n, const SgPoint3 *) {
    polygon(mapAll(pts, n, mapPoint).data(), n, true);
}

void SgPOVDrawPolygon2D(const SgPoint2 *pts, int n) {
    polygon(mapAll(pts, n, POVMap2D).data(), n, false);
}

// The normal is mapped, but the radius is written as given.
void SgPOVDrawDisc(const SgPoint3 *centre, float radius, const SgPoint3 *normal) {
    SgPoint3 c = mapPoint(*centre);
    POVUpdateColor();
    out("disc {\n");
    POVPlotVect(c);
    out(", ");
    POVPlotVect(mapVect(*normal));
    out(", ");
    F(radius);
    out("\n");
    endObject({{c, radius}});
}

void SgPOVDrawDisc2D(const SgPoint2 *centre, float radius) {
    POVUpdateColor();
    out("disc {\n");
    POVPlotVect(POVMap2D(*centre));
    out(", z, ");
    // The radius is scaled like the 2D coordinates.
    F(radius * St.fact2D);
    out("\n");
    endObject({});
}

void SgPOVDrawSphere(const SgPoint3 *centre, float radius) {
    POVUpdateColor();
    // Unlike a marker, the radius goes through SgFileModelSize.
    drawSphere(mapPoint(*centre), SgFileModelSize(radius));
}

void SgPOVDrawCone(const SgPoint3 *p1, const SgPoint3 *p2, float r1, float r2, int cap1, int cap2) {
    SgPoint3 a = mapPoint(*p1), b = mapPoint(*p2);
    float ra = SgFileModelSize(r1), rb = SgFileModelSize(r2);
    POVUpdateColor();
    SgPoint3 axis = sub(b, a);
    float len = length(axis);
    // POV-Ray rejects a cone whose ends coincide; only its rounded caps remain.
    if (len > 0.0f) {
        if (ra == rb) {
            out("cylinder {\n");
            POVPlotVect(a);
            out(", ");
            POVPlotVect(b);
            out(", ");
            F(ra);
            out("\n");
        } else {
            out("cone {\n");
            SgPoint3 u = scale(axis, 1.0f / len);
            // t is the sine of the angle between the cone's side and its axis. For an end that is
            // not capped 1, the end moves along the axis by t*r and its radius shrinks by
            // sqrt(1-t*t), so the side touches spheres of radius ra and rb. Example: ra=2, rb=1,
            // len=4 give t=0.25; end a moves 0.5 toward b and its radius becomes about 1.94. A t
            // outside [-1, 1], or NaN, leaves the ends as given.
            float t = (ra - rb) / len;
            if (!(t >= -1.0f && t <= 1.0f))
                t = 0.0f;
            auto end = [&](const SgPoint3 &p, float r, int cap) {
                if (cap == 1) {
                    POVPlotVect(p);
                    out(", ");
                    F(r);
                } else {
                    POVPlotVect(add(p, scale(u, t * r)));
                    out(", ");
                    F(r * std::sqrt(1.0f - t * t));
                }
                out("\n");
            };
            end(a, ra, cap1);
            end(b, rb, cap2);
        }
        // Only when neither end has cap 0 does POV-Ray close the ends flat. Cap 2 adds a sphere,
        // written even when the axis has no length.
        if (cap1 == 0 && cap2 == 0)
            out("open\n");
        endObject({{a, ra}, {b, rb}});
    }
    if (cap1 == 2)
        drawSphere(a, ra);
    if (cap2 == 2)
        drawSphere(b, rb);
}

// Only kind 0 gathers triangles into a mesh. The mesh opens with its first triangle, so an empty
// surface writes nothing.
void SgPOVStartSurface(int kind) {
    if (kind != 0)
        return;
    St.inSurface = true;
    St.meshPending = true;
    St.meshClipped = false;
}

void SgPOVEndSurface() {
    // The mesh takes the T current at this point, and clipped_by if any triangle was marked. Every
    // surface flag is then cleared.
    if (St.inSurface && St.meshOpen) {
        POVPlotColor();
        if (St.meshClipped)
            POVClipOutput();
        out("}\n");
    }
    St.inSurface = St.meshPending = St.meshOpen = St.meshClipped = false;
}

// Opens the surface's mesh with its first triangles.
void beginMeshPart() {
    // T is brought up to date before the mesh opens, so that its declaration comes before the
    // mesh.
    POVUpdateColor();
    if (St.inSurface && St.meshPending) {
        out("mesh {\n");
        St.meshPending = false;
        St.meshOpen = true;
    }
}

void smoothTriangle(const SgPoint3 *p[3], const SgPoint3 *n[3]) {
    SgPoint3 q[3], m[3];
    for (int k = 0; k < 3; k++) {
        q[k] = mapPoint(*p[k]);
        m[k] = mapVect(*n[k]);
    }
    out("smooth_triangle {\n");
    for (int k = 0; k < 3; k++) {
        if (k > 0)
            out(", ");
        POVPlotVect(q[k]);
        out(", ");
        POVPlotVect(m[k]);
    }
    out("\n");
    // Inside a surface only the triangle is closed and a vertex outside the slab marks the mesh.
    // Outside a surface the triangle is a complete object.
    if (St.inSurface) {
        for (const SgPoint3 &v : q)
            if (!POVClipTest(v, 0.0f))
                St.meshClipped = true;
        out("}\n");
        return;
    }
    endObject({{q[0], 0.0f}, {q[1], 0.0f}, {q[2], 0.0f}});
}

// Replaces the colour but keeps the opacity, and re-declares T at once.
void setMeshColor(const SgColor3 &c) {
    St.color = c;
    St.textureChanged = true;
    POVUpdateColor();
}

void drawMesh(const SgPoint3 *pts, const SgPoint3 *normals, const SgColor3 *cols, int n) {
    if (n < 3)
        return;
    beginMeshPart();
    // Triangles (i, i+1, i+2) and (i+2, i+1, i+3) per step of two; the swapped order keeps the
    // winding the same. Each triangle takes the colour of its last vertex. For n=5: (0,1,2),
    // (2,1,3), (2,3,4), which makes n-2 triangles.
    for (int i = 0; i + 2 < n; i += 2) {
        if (cols)
            setMeshColor(cols[i + 2]);
        const SgPoint3 *p[3] = {&pts[i], &pts[i + 1], &pts[i + 2]};
        const SgPoint3 *nn[3] = {&normals[i], &normals[i + 1], &normals[i + 2]};
        smoothTriangle(p, nn);
        if (i + 3 < n) {
            if (cols)
                setMeshColor(cols[i + 3]);
            const SgPoint3 *p2[3] = {&pts[i + 2], &pts[i + 1], &pts[i + 3]};
            const SgPoint3 *n2[3] = {&normals[i + 2], &normals[i + 1], &normals[i + 3]};
            smoothTriangle(p2, n2);
        }
    }
}

void drawStrip(const SgPoint3 *a, const SgPoint3 *b, const SgPoint3 *na, const SgPoint3 *nb,
               const SgColor3 *cols, int n) {
    if (n < 2)
        return;
    // Without normals for the second row, both rows use the first row's normals.
    if (!nb)
        nb = na;
    beginMeshPart();
    // Each quad a[i], b[i], a[i+1], b[i+1] becomes two triangles, coloured by the first row's
    // colour at i: n-1 quads and 2(n-1) triangles.
    for (int i = 0; i + 1 < n; i++) {
        if (cols)
            setMeshColor(cols[i]);
        const SgPoint3 *p1[3] = {&a[i], &b[i], &a[i + 1]};
        const SgPoint3 *n1[3] = {&na[i], &nb[i], &na[i + 1]};
        smoothTriangle(p1, n1);
        const SgPoint3 *p2[3] = {&b[i], &b[i + 1], &a[i + 1]};
        const SgPoint3 *n2[3] = {&nb[i], &nb[i + 1], &na[i + 1]};
        smoothTriangle(p2, n2);
    }
}

void SgPOVDrawTriMesh(const SgPoint3 *pts, const SgPoint3 *normals, int n) {
    drawMesh(pts, normals, nullptr, n);
}

void SgPOVDrawColorTriMesh(const SgPoint3 *pts, const SgPoint3 *normals, const SgColor3 *cols,
                           int n) {
    drawMesh(pts, normals, cols, n);
}

void SgPOVDrawStrip(const SgPoint3 *pts1, const SgPoint3 *pts2, const SgPoint3 *normals1,
                    const SgPoint3 *normals2, int n) {
    drawStrip(pts1, pts2, normals1, normals2, nullptr, n);
}

void SgPOVDrawColorStrip(const SgPoint3 *pts1, const SgPoint3 *pts2, const SgPoint3 *normals1,
                         const SgPoint3 *normals2, const SgColor3 *cols1, const SgColor3 *, int n) {
    // The second row's colours are ignored.
    drawStrip(pts1, pts2, normals1, normals2, cols1, n);
}

// One run of characters in one font as a text object.
void showStr(const std::string &chars, bool symbol, float x, float dy, float size,
             const SgPoint3 &p, bool clip) {
    out("text {\nttf ");
    // Runs that came from backslash escapes use the symbol font. The text is extruded 0.01 deep,
    // scaled by size and moved to the anchor plus (x, dy). Clipping is tested at the anchor only.
    out(symbol ? "\"symbol.ttf\"\n" : "\"arial.ttf\"\n");
    writeQuoted(chars);
    out("\n");
    F(0.01f);
    out(", <0, 0, 0>\nscale ");
    F(size);
    out("\ntranslate <");
    F(x + p.x);
    out(", ");
    F(dy + p.y);
    out(", ");
    F(p.z);
    out(">\n");
    if (clip)
        endObject({{p, 0.0f}});
    else
        endObject({});
}

// Writes one part of the text (a normal part or a script) as runs; returns the new x.
float plotPart(const std::string &part, float x, float dy, float size, const SgPoint3 &p,
               bool clip) {
    size_t i = 0;
    while (i < part.size()) {
        std::string run;
        bool symbol = part[i] == '\\';
        if (symbol) {
            // A lone backslash at the end is dropped and ends the part.
            if (i + 1 >= part.size())
                break;
            // Each backslash takes the following character, so "\a\b" becomes the symbol run "ab".
            // A plain run ends at the next backslash.
            while (i + 1 < part.size() && part[i] == '\\') {
                run += part[i + 1];
                i += 2;
            }
        } else {
            while (i < part.size() && part[i] != '\\')
                run += part[i++];
        }
        showStr(run, symbol, x, dy, size, p, clip);
        // The advance is estimated: size 1 and five characters move x by 2.
        x += CharAdvance * size * static_cast<float>(run.size());
    }
    return x;
}

void plotText(const SgPoint3 &p, const char *text, float size, bool clip) {
    POVUpdateColor();
    // Null text is drawn as empty text: nothing is written.
    std::string s = text ? text : "";
    float x = 0.0f;
    size_t i = 0;
    while (i < s.size()) {
        // Plain text runs up to the next ^ or _. The script that follows is drawn at ScriptScale
        // of the size, raised by SupRaise or lowered by SubLower times the size; at size 1 a
        // superscript sits 0.28 up at scale 0.65.
        size_t next = s.find_first_of("^_", i);
        std::string normal = s.substr(i, next == std::string::npos ? std::string::npos : next - i);
        if (!normal.empty())
            x = plotPart(normal, x, 0.0f, size, p, clip);
        if (next == std::string::npos)
            break;
        char kind = s[next];
        i = next + 1;
        std::string script = SgFileScriptPart(s, i);
        float dy = (kind == '^' ? SupRaise : SubLower) * size;
        x = plotPart(script, x, dy, ScriptScale * size, p, clip);
    }
}

void SgPOVDrawText(const SgPoint3 *pos, const char *text) {
    // 3D text uses the 3D font size and is clipped; 2D text uses the 2D size and is not.
    plotText(mapPoint(*pos), text, St.fontSize3D, true);
}

void SgPOVDrawText2D(const SgPoint2 *pos, const char *text) {
    plotText(POVMap2D(*pos), text, St.fontSize2D, false);
}

void POVPlotLightSource() {
    if (St.lightKind == 0)
        return;
    // Kind 1 uses the position as given. Any other nonzero kind moves it 100 times further:
    // (1,2,3) becomes (100,200,300).
    float k = St.lightKind == 1 ? 1.0f : 100.0f;
    out("light_source {<");
    F(St.lightPos.x * k);
    out(", ");
    F(St.lightPos.y * k);
    out(", ");
    F(St.lightPos.z * k);
    out("> color White}\n");
}

// The light is written once per frame, after the objects.
void SgPOVEndFrame() { POVPlotLightSource(); }

// The background is read when the background disc and the fog are written.
void SgPOVSetColor(float r, float g, float b, float alpha, int foreground) {
    if (foreground) {
        St.color = {r, g, b};
        St.opacity = alpha;
        St.textureChanged = true;
    } else {
        St.background = {r, g, b};
    }
}

// shininess, texture scale and bump scale are scaled (by 0.3, 0.1 and 0.02). Indexes not listed
// leave T as it is.
void SgPOVSetMatProp(int index, float value) {
    switch (index) {
    case 0:
        St.ambient = value;
        break;
    case 1:
        St.diffuse = value;
        break;
    case 2:
        St.specular = value;
        break;
    case 3:
        St.shininess = value * 0.3f;
        break;
    case 4:
        St.reflection = value;
        break;
    case 6:
        St.refraction = value;
        break;
    case 7:
        St.texScale = value * 0.1f;
        break;
    case 8:
        St.bumps = value;
        break;
    case 9:
        St.bumpScale = value * 0.02f;
        break;
    default:
        return; // the opacity arrives with the colour
    }
    St.textureChanged = true;
}

void SgPOVSetTexture(const char *name) {
    // A null name gives an empty texture, which falls back to the colour. The .gif test is
    // case-sensitive.
    St.texture = name ? std::string(name).substr(0, TextureMax) : std::string();
    St.gif = St.texture.size() >= 4 && St.texture.compare(St.texture.size() - 4, 4, ".gif") == 0;
    St.textureChanged = true;
}

// Width 0 counts as 1. Each unit adds 0.005 to the half width, so width 2 gives 0.01.
void SgPOVSetLineWidth(float width) { St.halfWidth = (width == 0.0f ? 1.0f : width) * 0.005f; }

void SgPOVSetLineStyle(int style) { St.lineStyle = style; }

// The model is ignored; T is only written again.
void SgPOVSetShadeModel(int) { St.textureChanged = true; }

void SgPOVSetFogMode(int mode) {
    // Without a density the fog would lie at an infinite distance: no fog.
    if ((mode != 1 && mode != 2) || !(St.fogDensity > 0.0f))
        return;
    const SgColor3 &c = St.background;
    out("fog {\ncolor rgb <");
    F(c.r);
    out(", ");
    F(c.g);
    out(", ");
    F(c.b);
    out(">\ndistance ");
    F(1.0f / St.fogDensity);
    out("\n}\n");
}

void SgPOVSetFogPar(int index, float value) {
    // Only index 0, the density, is kept.
    if (index == 0)
        St.fogDensity = value;
}

// Font sizes use the same scale as the 2D coordinates, divided by 0.7.
void SgPOVSetFontSize2D(float size) { St.fontSize2D = size * St.fact2D / 0.7f; }
void SgPOVSetFontSize(float size) { St.fontSize3D = size * St.fact2D / 0.7f; }

void SgPOVSetProjection(int projection) {
    St.projection = projection;
    St.viewChanged = true;
}

void SgPOVSetViewPoint(const SgPoint3 *eye) {
    St.viewPoint = *eye;
    // viewDist is the eye's distance from the origin, and viewNormal the unit vector toward the
    // eye. An eye at the origin takes z.
    St.viewDist = length(*eye);
    St.viewNormal = St.viewDist > 0.0f ? scale(*eye, 1.0f / St.viewDist) : SgPoint3{0, 0, 1};
    St.viewChanged = true;
    St.clipChanged = true;
}

void SgPOVSetViewAngle(float angle) {
    St.viewAngle = angle;
    St.viewChanged = true;
}

// The second argument is unused, here and for the far plane.
void SgPOVSetNearPlane(float distance, int) {
    St.nearPlane = distance;
    St.clipChanged = true;
}

void SgPOVSetFarPlane(float distance, int) {
    St.farPlane = distance;
    St.viewChanged = true; // the background stands at the far plane
    St.clipChanged = true;
}

// The camera and background are written only after a change, and the model mapping is set up on
// every call. C is declared again when the slab changes, so objects after it are clipped by the
// new slab.
void SgPOVUpdateView() {
    if (St.viewChanged) {
        plotCamera();
        plotBackground();
        St.viewChanged = false;
    }
    SgMapModelInit();
    if (St.clipChanged) {
        plotClip();
        St.clipChanged = false;
    }
}

// 0 leaves the previous kind in place.
void SgPOVSetLight(int state) {
    if (state != 0)
        St.lightKind = state;
}

void SgPOVSetLightPosition(const SgPoint3 *pos) { St.lightPos = *pos; }

} // namespace

// Fills the device's hooks with the functions above. Hooks not named are value-initialized.
SgDev SgPOVDev = {
    .initialized = 0,
    .yDown = 0,
    .dim = 3,
    .init = SgPOVInit,
    .cleanup = SgPOVCleanup,
    .drawLine2D = SgPOVDrawLine2D,
    .drawPolyline2D = SgPOVDrawPolyline2D,
    .drawPolygon2D = SgPOVDrawPolygon2D,
    .drawDisc2D = SgPOVDrawDisc2D,
    .drawAnnot2D = SgPOVDrawText2D,
    .drawText2D = SgPOVDrawText2D,
    .drawMarkers = SgPOVDrawMarkers,
    .drawLine = SgPOVDrawLine,
    .drawPolyline = SgPOVDrawPolyline,
    .drawPolygon = SgPOVDrawPolygon,
    .drawDisc = SgPOVDrawDisc,
    .drawAnnot = SgPOVDrawText,
    .drawText = SgPOVDrawText,
    .drawSphere = SgPOVDrawSphere,
    .drawCone = SgPOVDrawCone,
    .startSurface = SgPOVStartSurface,
    .drawTriMesh = SgPOVDrawTriMesh,
    .drawColorTriMesh = SgPOVDrawColorTriMesh,
    .drawStrip = SgPOVDrawStrip,
    .drawColorStrip = SgPOVDrawColorStrip,
    .endSurface = SgPOVEndSurface,
    .endFrame = SgPOVEndFrame,
    .setColor = SgPOVSetColor,
    .setMatProp = SgPOVSetMatProp,
    .setTexture = SgPOVSetTexture,
    .setLineWidth = SgPOVSetLineWidth,
    .setLineStyle = SgPOVSetLineStyle,
    .setShadeModel = SgPOVSetShadeModel,
    .setFogMode = SgPOVSetFogMode,
    .setFogPar = SgPOVSetFogPar,
    .setFontSize2D = SgPOVSetFontSize2D,
    .setFontSize = SgPOVSetFontSize,
    .setProjection = SgPOVSetProjection,
    .setViewPoint = SgPOVSetViewPoint,
    .setViewAngle = SgPOVSetViewAngle,
    .setNearPlane = SgPOVSetNearPlane,
    .setFarPlane = SgPOVSetFarPlane,
    .updateView = SgPOVUpdateView,
    .setLight = SgPOVSetLight,
    .setLightPosition = SgPOVSetLightPosition,
};
