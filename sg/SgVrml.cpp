/*
 * Turns the plot calls of one run into a VRML 1.0 ASCII world, written through the plot output
 * helpers. Init opens a root Separator, and cleanup writes the shape hints and closes it. In
 * between, each primitive becomes its own Separator that starts with the current texture and
 * material. The setters only change the shared state St and raise flags; the material and light
 * nodes are written lazily from those flags at the next primitive that needs them. 2D input is
 * placed on the z = 0 plane, scaled by the ortho height read at init, while 3D input goes through
 * the file device's model mapping.
 */
#include "sg/SgVrml.h"

#include "sg/SgDef.h"
#include "sg/SgFileDev.h"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Texture names are cut to this many characters before they are written.
constexpr size_t TextureMax = 19;
constexpr float ShininessScale = 0.0078125f; // 1/128

// Everything the setters remember between primitives; the two flags tell the writers whether a new
// Material or light node has to be written before the next shape.
struct VRMLState {
    // Scale from 2D plot units to model units, set from the ortho height at init; it also scales
    // both font sizes.
    float fact2D = 0.0f;
    SgColor3 color = {0.0f, 0.0f, 0.0f};
    float opacity = 0.0f;
    float ambient = 0.0f, diffuse = 0.0f, specular = 0.0f, shininess = 0.0f;
    bool materialChanged = false;
    std::string texture;
    // 0 means no light, 1 a point light at lightPos, and any other value a directional light along
    // lightDir.
    int lightKind = 0;
    SgPoint3 lightPos = {0.0f, 0.0f, 0.0f}, lightDir = {0.0f, 0.0f, 0.0f};
    bool lightChanged = false;
    float fontSize3D = 0.0f, fontSize2D = 0.0f;
};

VRMLState St;

void out(const char *s) { SgPlotOutputStr(s); }
void F(float f) { SgPlotOutputFloat(f); }
void I(int i) { SgPlotOutputInt(i); }

// Three floats separated by blanks, the form every VRML vector and point field takes.
void VRMLPlotVect(const SgPoint3 &v) {
    F(v.x);
    out(" ");
    F(v.y);
    out(" ");
    F(v.z);
}

SgPoint3 mapPoint(const SgPoint3 &p) { return SgFileModelPoint(p); }
SgPoint3 mapVect(const SgPoint3 &v) { return SgFileModelVect(v); }

float length(const SgPoint3 &v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// With an ortho height of 2, the 2D point (0.5, 0.25) becomes (1, 0.5, 0).
SgPoint3 VRMLMap2D(const SgPoint2 &p) { return {p.x * St.fact2D, p.y * St.fact2D, 0.0f}; }

// A string in double quotes. The two readers of VRML 1.0 disagree on backslashes (Inventor
// takes only a quote after one as an escape, the X3D tools want every backslash doubled), so
// backslashes are left out and quotes escaped; every reader then sees the same string.
void writeQuoted(const std::string &s) {
    // For the text a"b\c this writes "a\"bc".
    std::string buf = "\"";
    for (char c : s) {
        if (c == '\\')
            continue;
        if (c == '"')
            buf += '\\';
        buf += c;
    }
    buf += "\"";
    out(buf.c_str());
}

void VRMLPlotColor() {
    // The texture, if one is set, is repeated in every group, since each Separator starts afresh;
    // an empty name writes nothing.
    if (!St.texture.empty()) {
        out("Texture2 {filename ");
        writeQuoted(St.texture);
        out("}\n");
    }
    // Once defined, the material is referred to by name until a setter changes it; then a new DEF
    // M is written and later USE M nodes refer to it.
    if (!St.materialChanged) {
        out("USE M\n");
        return;
    }
    const SgColor3 &c = St.color;
    out("DEF M Material {\nambientColor ");
    // Ambient and diffuse scale the colour while specular stays grey: with colour (1, 0.5, 0) and
    // diffuse 0.8 the diffuse colour is 0.8 0.4 0.
    VRMLPlotVect({St.ambient * c.r, St.ambient * c.g, St.ambient * c.b});
    out("\ndiffuseColor ");
    VRMLPlotVect({St.diffuse * c.r, St.diffuse * c.g, St.diffuse * c.b});
    out("\nspecularColor ");
    VRMLPlotVect({St.specular, St.specular, St.specular});
    out("\nshininess ");
    F(St.shininess);
    out("\ntransparency ");
    // VRML takes transparency, the complement of alpha: an alpha of 0.25 gives 0.75.
    F(1.0f - St.opacity);
    out("\n}\n");
    St.materialChanged = false;
}

void VRMLUpdateLight() {
    // Nothing is written while there is no light, or while the last light node written still
    // matches the state.
    if (St.lightKind == 0 || !St.lightChanged)
        return;
    if (St.lightKind == 1) {
        out("PointLight {location ");
        VRMLPlotVect(St.lightPos);
        out("}\n");
    } else {
        out("DirectionalLight {direction ");
        VRMLPlotVect(St.lightDir);
        out("\n}\n");
    }
    St.lightChanged = false;
}

// Every primitive opens a Separator, so its texture, material and transformations stay inside it;
// the caller writes the closing brace.
void beginGroup() {
    out("Separator {\n");
    VRMLPlotColor();
}

void plotLine(const SgPoint3 &p1, const SgPoint3 &p2) {
    beginGroup();
    out("Coordinate3 {\npoint [");
    VRMLPlotVect(p1);
    out(", ");
    VRMLPlotVect(p2);
    out("]\n}\nIndexedLineSet {\ncoordIndex [0, 1]\n}\n}\n");
}

void pointList(const std::vector<SgPoint3> &pts) {
    out("Coordinate3 {\npoint [\n");
    for (const SgPoint3 &p : pts) {
        VRMLPlotVect(p);
        out(",\n");
    }
    out("]\n}\n");
}

// Indices 0 to n-1 in order, so the line set or face visits the points as given.
void indexList(int n) {
    out("coordIndex [");
    for (int i = 0; i < n; i++) {
        I(i);
        out(", ");
    }
    out("]\n");
}

void polyline(const std::vector<SgPoint3> &pts) {
    // An empty list writes nothing, not even an empty group.
    if (pts.empty())
        return;
    beginGroup();
    pointList(pts);
    out("IndexedLineSet {\n");
    indexList(static_cast<int>(pts.size()));
    out("}\n}\n");
}

// One face with one normal for all of it.
void polygon(const std::vector<SgPoint3> &pts, const SgPoint3 &normal) {
    // Fewer than three points make no face, and nothing is written.
    if (pts.size() < 3)
        return;
    beginGroup();
    pointList(pts);
    out("Normal {vector ");
    VRMLPlotVect(normal);
    // OVERALL binding applies the one normal to every vertex of the face.
    out("}\nNormalBinding {value OVERALL}\nIndexedFaceSet {\n");
    indexList(static_cast<int>(pts.size()));
    out("}\n}\n");
}

// The triangles (i, i+1, i+2) and (i+2, i+1, i+3) of a strip of m vertices.
void plotIndices(int m) {
    // m = 5 gives (0,1,2), (2,1,3), (2,3,4) and stops at i + 3 = m; m = 6 gives four triangles, m
    // - 2 in each case. The second triangle of each pair swaps the first two indices so both keep
    // one winding, and -1 ends each face.
    for (int i = 0; i < m - 2; i += 2) {
        I(i);
        out(", ");
        I(i + 1);
        out(", ");
        I(i + 2);
        out(", -1,\n");
        if (i + 3 == m)
            break;
        I(i + 2);
        out(", ");
        I(i + 1);
        out(", ");
        I(i + 3);
        out(", -1,\n");
    }
}

// A strip of vertices with a normal each; pairs of points and normals when both given.
void strip(const std::vector<SgPoint3> &pts, const std::vector<SgPoint3> &normals, bool pairs) {
    int m = static_cast<int>(pts.size());
    // The light is written before the group opens, so its node sits in the root Separator and
    // lights this shape and the later ones.
    VRMLUpdateLight();
    beginGroup();
    out("Coordinate3 {\npoint [\n");
    for (size_t i = 0; i < pts.size(); i++) {
        VRMLPlotVect(pts[i]);
        // With pairs, the two points of each pair share one line.
        out(pairs && i % 2 == 0 ? ", " : ",\n");
    }
    out("]\n}\nNormal {\nvector [");
    for (size_t i = 0; i < normals.size(); i++) {
        VRMLPlotVect(normals[i]);
        out(pairs && i % 2 == 0 ? ", " : ",\n");
    }
    out("]\n}\nIndexedFaceSet {\ncoordIndex [");
    // The normals are indexed like the points, so each vertex gets its own normal; this needs as
    // many normals as points.
    plotIndices(m);
    out("]\nnormalIndex [");
    plotIndices(m);
    out("]\n}\n}\n");
}

// The Transform moves everything after it in the enclosing group, so every caller wraps this in a
// separator of its own.
void drawSphere(const SgPoint3 &c, float r) {
    out("Transform {\ntranslation ");
    VRMLPlotVect(c);
    out("\n}\nSphere {radius ");
    F(r);
    out("}\n");
}

// The text without the script marks; quoted, so that blanks and quotes survive. The backslashes
// that mark Greek letters go as well, as there is no Greek font here.
void plotText(const SgPoint3 &p, const char *text, float size) {
    std::string s;
    // A null text counts as empty. For example, x^{2}_i becomes x2i before quoting.
    for (const char *c = text ? text : ""; *c; c++)
        if (*c != '^' && *c != '_' && *c != '{' && *c != '}')
            s += *c;
    beginGroup();
    // Texts stand at their anchor point, not all at the origin.
    out("Translation {translation ");
    VRMLPlotVect(p);
    out("}\nFontStyle {\nsize ");
    F(size);
    out("\nfamily SANS\n}\nAsciiText {\nstring ");
    writeQuoted(s);
    out("\n}\n}\n");
}

// Maps n points with map; a zero or negative n gives an empty vector, which the writers then skip.
template <class P, class Map> std::vector<SgPoint3> mapAll(const P *pts, int n, Map map) {
    std::vector<SgPoint3> q;
    for (int i = 0; i < n; i++)
        q.push_back(map(pts[i]));
    return q;
}

int SgVRMLInit(int *, char **) {
    // The header line has to come first in the file; the root Separator stays open until cleanup.
    out("#VRML V1.0 ascii\n\nSeparator {\n");
    // fact2D must be set before any 2D point or font size is mapped.
    St.fact2D = SgGetOrthoHeight();
    // The file defines its own material and light before it uses them.
    St.materialChanged = true;
    St.lightChanged = true;
    return 0;
}

void SgVRMLCleanup() {
    // The ShapeHints node is written last and is followed by the brace that closes the root
    // Separator opened by init; when feature 3 is on, faces are also declared SOLID.
    out("ShapeHints {\nvertexOrdering COUNTERCLOCKWISE\n");
    if (SgGetFeature(3))
        out("shapeType SOLID\n");
    out("faceType CONVEX\n}\n}\n");
}

void SgVRMLDrawLine(const SgPoint3 *p1, const SgPoint3 *p2) {
    plotLine(mapPoint(*p1), mapPoint(*p2));
}

void SgVRMLDrawLine2D(const SgPoint2 *p1, const SgPoint2 *p2) {
    plotLine(VRMLMap2D(*p1), VRMLMap2D(*p2));
}

void SgVRMLDrawPolyline(const SgPoint3 *pts, int n) { polyline(mapAll(pts, n, mapPoint)); }

void SgVRMLDrawPolyline2D(const SgPoint2 *pts, int n) { polyline(mapAll(pts, n, VRMLMap2D)); }

// The points, and a point set over them so that the markers show.
void SgVRMLDrawMarkers(const SgPoint3 *pts, int n) {
    // Commas go between the points, not after the last one.
    if (n < 1)
        return;
    beginGroup();
    out("Coordinate3 {\npoint [\n");
    for (int i = 0; i < n; i++) {
        if (i > 0)
            out(",\n");
        VRMLPlotVect(mapPoint(pts[i]));
    }
    out("]\n}\nPointSet {\n}\n}\n");
}

void SgVRMLDrawPolygon(const SgPoint3 *pts, int n, const SgPoint3 *normal) {
    // Only the 3D polygon updates the light; the 2D one uses whatever light node has already been
    // written.
    VRMLUpdateLight();
    polygon(mapAll(pts, n, mapPoint), mapVect(*normal));
}

void SgVRMLDrawPolygon2D(const SgPoint2 *pts, int n) {
    // Flat 2D faces all get the normal +z.
    polygon(mapAll(pts, n, VRMLMap2D), {0.0f, 0.0f, 1.0f});
}

void SgVRMLDrawTriMesh(const SgPoint3 *pts, const SgPoint3 *normals, int n) {
    if (n < 3)
        return;
    strip(mapAll(pts, n, mapPoint), mapAll(normals, n, mapVect), false);
}

void SgVRMLDrawStrip(const SgPoint3 *pts1, const SgPoint3 *pts2, const SgPoint3 *normals1,
                     const SgPoint3 *normals2, int n) {
    // Two pairs of points, the smallest quad, are needed. When the second normals are missing, the
    // first row's normals are reused.
    if (n < 2)
        return;
    if (!normals2)
        normals2 = normals1;
    std::vector<SgPoint3> pts, normals;
    // The rows are interleaved as pts1[0], pts2[0], pts1[1] and so on, so the triangle order of
    // plotIndices joins the rows: n = 2 gives (0,1,2) and (2,1,3), one quad.
    for (int i = 0; i < n; i++) {
        pts.push_back(mapPoint(pts1[i]));
        pts.push_back(mapPoint(pts2[i]));
        normals.push_back(mapVect(normals1[i]));
        normals.push_back(mapVect(normals2[i]));
    }
    strip(pts, normals, true);
}

void SgVRMLDrawSphere(const SgPoint3 *centre, float radius) {
    VRMLUpdateLight();
    beginGroup();
    // The sphere's translation stays inside this group, which the closing brace ends.
    drawSphere(mapPoint(*centre), SgFileModelSize(radius));
    out("}\n");
}

// The axis and angle that turn the y axis onto the unit vector a.
void rotationOnto(const SgPoint3 &a) {
    // The axis is y × a; its length is the sine of the angle between y and a, and a.y is its
    // cosine, so atan2 gives the angle. Example: a = (1, 0, 0) gives axis 0 0 -1 and angle π/2,
    // which turns y onto x. a must have length one.
    SgPoint3 axis = {a.z, 0.0f, -a.x};
    float s = length(axis);
    out("rotation ");
    if (s < 1e-6f) {
        // Along y already, or turned over about x.
        out(a.y < 0.0f ? "1 0 0 " : "0 0 1 ");
        F(a.y < 0.0f ? std::numbers::pi_v<float> : 0.0f);
    } else {
        VRMLPlotVect({axis.x / s, axis.y / s, axis.z / s});
        out(" ");
        F(std::atan2(s, a.y));
    }
    out("\n");
}

void SgVRMLDrawCone(const SgPoint3 *p1, const SgPoint3 *p2, float r1, float r2, int cap1,
                    int cap2) {
    VRMLUpdateLight();
    beginGroup();
    SgPoint3 a = mapPoint(*p1), b = mapPoint(*p2);
    // A VRML cylinder has one radius, so the cone takes the mean of its end radii: r1 = 1 and r2 =
    // 3 give 2, which is then scaled to model units.
    float r = SgFileModelSize((r1 + r2) * 0.5f);
    SgPoint3 d = {b.x - a.x, b.y - a.y, b.z - a.z};
    float len = length(d);
    // A zero-length cone keeps the y axis, so its rotation is zero and its height 0.
    SgPoint3 u = len > 0.0f ? SgPoint3{d.x / len, d.y / len, d.z / len} : SgPoint3{0, 1, 0};
    // The cylinder's own transformation stays inside it, so that the end spheres are placed in
    // world coordinates.
    out("TransformSeparator {\nTransform {\ntranslation ");
    // The cylinder is centred on its own origin along y, hence the move to the midpoint and the
    // turn onto the axis.
    VRMLPlotVect({(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f, (a.z + b.z) / 2.0f});
    out("\n");
    rotationOnto(u);
    out("}\nCylinder {\n");
    // A cap value of 1 asks for a flat end. BOTTOM is the cylinder's -y end, which the rotation
    // turns towards p1; TOP is turned towards p2.
    if (cap1 == 1 && cap2 == 1)
        out("parts ALL\n");
    else if (cap1 == 1)
        out("parts (SIDES | BOTTOM)\n");
    else if (cap2 == 1)
        out("parts (SIDES | TOP)\n");
    out("radius ");
    F(r);
    out("\nheight ");
    F(len);
    out("\n}\n}\n");
    // The end spheres have the ends' radii in world units, like the cylinder.
    const SgPoint3 *ends[2] = {&a, &b};
    const float radii[2] = {r1, r2};
    const int caps[2] = {cap1, cap2};
    for (int k = 0; k < 2; k++) {
        // A cap value of 2 asks for a sphere at that end.
        if (caps[k] != 2)
            continue;
        out("TransformSeparator {\n");
        drawSphere(*ends[k], SgFileModelSize(radii[k]));
        out("}\n");
    }
    out("}\n");
}

void SgVRMLDrawText(const SgPoint3 *pos, const char *text) {
    plotText(mapPoint(*pos), text, St.fontSize3D);
}

void SgVRMLDrawText2D(const SgPoint2 *pos, const char *text) {
    plotText(VRMLMap2D(*pos), text, St.fontSize2D);
}

// All output of the run goes to one file, so nothing is written between frames.
void SgVRMLEndFrame() {}

void SgVRMLSetColor(float r, float g, float b, float alpha, int foreground) {
    // The background has no place in the world and is ignored.
    if (!foreground)
        return;
    St.color = {r, g, b};
    St.opacity = alpha;
    St.materialChanged = true;
}

void SgVRMLSetMatProp(int index, float value) {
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
        // Shininess is divided by 128, so 128 becomes 1.0 and 64 becomes 0.5.
        St.shininess = value * ShininessScale;
        break;
    default:
        break;
    }
    // Any index, even an unknown one, marks the material changed and so costs a new definition.
    St.materialChanged = true;
}

void SgVRMLSetTexture(const char *name) {
    // A null name clears the texture; longer names keep only their first 19 characters.
    St.texture = name ? std::string(name).substr(0, TextureMax) : std::string();
}

// Both font sizes are given in 2D plot units and are scaled by fact2D, like 2D points.
void SgVRMLSetFontSize2D(float size) { St.fontSize2D = size * St.fact2D; }
void SgVRMLSetFontSize(float size) { St.fontSize3D = size * St.fact2D; }

void SgVRMLSetLight(int state) {
    // A zero state leaves the light as it is; only a new nonzero kind asks for a new node.
    if (state != 0 && state != St.lightKind) {
        St.lightKind = state;
        St.lightChanged = true;
    }
}

void SgVRMLSetLightPosition(const SgPoint3 *pos) {
    St.lightPos = *pos;
    // The directional light points from the given position back towards the origin: a position of
    // (1, 2, 3) shines along -1 -2 -3.
    St.lightDir = {-pos->x, -pos->y, -pos->z};
    St.lightChanged = true;
}

} // namespace

// A 3D device whose 2D entries land on the z = 0 plane; annotations and texts share the text
// writer in both 2D and 3D.
SgDev SgVRMLDev = {
    .initialized = 0,
    .yDown = 0,
    .dim = 3,
    .init = SgVRMLInit,
    .cleanup = SgVRMLCleanup,
    .drawLine2D = SgVRMLDrawLine2D,
    .drawPolyline2D = SgVRMLDrawPolyline2D,
    .drawPolygon2D = SgVRMLDrawPolygon2D,
    .drawAnnot2D = SgVRMLDrawText2D,
    .drawText2D = SgVRMLDrawText2D,
    .drawMarkers = SgVRMLDrawMarkers,
    .drawLine = SgVRMLDrawLine,
    .drawPolyline = SgVRMLDrawPolyline,
    .drawPolygon = SgVRMLDrawPolygon,
    .drawAnnot = SgVRMLDrawText,
    .drawText = SgVRMLDrawText,
    .drawSphere = SgVRMLDrawSphere,
    .drawCone = SgVRMLDrawCone,
    .drawTriMesh = SgVRMLDrawTriMesh,
    .drawStrip = SgVRMLDrawStrip,
    .endFrame = SgVRMLEndFrame,
    .setColor = SgVRMLSetColor,
    .setMatProp = SgVRMLSetMatProp,
    .setTexture = SgVRMLSetTexture,
    .setFontSize2D = SgVRMLSetFontSize2D,
    .setFontSize = SgVRMLSetFontSize,
    .setLight = SgVRMLSetLight,
    .setLightPosition = SgVRMLSetLightPosition,
};
