/*
 * Drives fixed-function OpenGL through one file-wide OGLState, St, which keeps what later calls
 * need to rebuild: projection kind, eye, view angle, planes, viewport and aspect, the view matrix,
 * buffer choice, stereo flags and the light. The view setters only store values. SgOGLUpdateView
 * turns them into the projection and model-view matrices, saves the view matrix for SgOGLSetMatrix
 * and sets the depth range, so it must follow them. 2D primitives wrap their vertices in
 * begin2D/end2D to draw in a temporary orthographic frame; 3D ones use the current matrices.
 * SgOGLDDev copies SgOGLDev and adds display-list objects.
 */
#include "sg/SgOpenGL.h"

#include "sg/SgDef.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// The library passes angles in radians while GL and GLU take degrees; for example, pi/2 * Deg =
// 90.
constexpr float Deg = 180.0f / std::numbers::pi_v<float>;
// Used in place of a zero width, because glLineWidth rejects widths that are not positive.
constexpr float MinLineWidth = 0.001f;
// Stipple pattern turned on by any nonzero line style, with a repeat factor of 1.
constexpr GLushort DashPattern = 0xF0F0;
constexpr float MaxShininess = 128.0f; // OpenGL rejects larger exponents

struct OGLState {
    // 0 selects an orthographic projection; any other value selects perspective (see
    // SgOGLUpdateView).
    int projection = 0;
    // The eye always looks at the origin.
    SgPoint3 eye = {0.0f, 0.0f, 1.0f};
    float viewAngle = std::numbers::pi_v<float> / 2.0f;
    // The current planes. globalNear/globalFar change only on non-local calls and give the range
    // that depthRange maps the current planes into.
    float nearPlane = 0.1f, farPlane = 1.0f;
    float globalNear = 0.1f, globalFar = 1.0f;
    // Viewport in window pixels, rounded when applied. aspect is vpW/vpH.
    float vpX = 0.0f, vpY = 0.0f, vpW = 1.0f, vpH = 1.0f;
    float aspect = 1.0f;
    // The model-view matrix as gluLookAt left it in SgOGLUpdateView. It starts as the identity.
    GLfloat viewMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    bool antiAlias = false, transparency = false;
    // stereoRequested records what the library asked for; stereoAvailable records whether the
    // context reports GL_STEREO.
    bool stereoRequested = false, stereoAvailable = false;
    GLenum buffer = GL_BACK;
    // The w component is 1 for a positional light (state 1) and 0 for a directional one.
    GLfloat lightPos[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    // False means GL has not yet received the current position.
    bool lightSent = false;
    int lightState = 0;
    // FRONT, or FRONT_AND_BACK once two-sided lighting (feature 5) is on; glColorMaterial applies
    // to these faces.
    GLenum colorFace = GL_FRONT;
    GLfloat matColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};

OGLState St;

// Rounds half up for non-negative values, e.g. 99.5 gives 100; for negative values the cast
// truncates toward zero, e.g. -1.7 gives -1.
int roundPx(float v) { return static_cast<int>(v + 0.5f); }

void applyViewport() {
    glViewport(roundPx(St.vpX), roundPx(St.vpY), roundPx(St.vpW), roundPx(St.vpH));
}

// Anti-aliased lines and transparency both need alpha blending. Blending is therefore derived from
// both flags, and turning one off keeps it on while the other is set.
void setBlend() {
    if (St.antiAlias || St.transparency) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
    }
}

// GL transforms a light position by the model-view matrix current at this call. Sending it right
// after the view is loaded fixes the light in world coordinates.
void sendLight() {
    glLightfv(GL_LIGHT0, GL_POSITION, St.lightPos);
    St.lightSent = true;
}

void useColorMaterial() {
    glColorMaterial(St.colorFace, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
}

// GL_NORMALIZE keeps lighting right after SgOGLScale changes normal lengths. The white specular
// material lets the specular intensity set by SgOGLSetMatProp(2) show. The light is marked unsent,
// so the first SgOGLSetLight passes its position.
int SgOGLInit(int *, char **) {
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_NORMALIZE);
    glMatrixMode(GL_MODELVIEW);
    St.buffer = GL_BACK;
    glDrawBuffer(GL_BACK);
    const GLfloat white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, white);
    St.lightSent = false;
    return 0;
}

void SgOGLCleanup() {}

// With a plain front or back buffer, clears colour and depth together. With a stereo eye buffer
// selected, it clears colour on GL_BACK, which covers both back eyes, and then restores the eye
// buffer. Depth is cleared per eye in SgOGLSetEye.
void SgOGLClear() {
    if (St.buffer == GL_FRONT || St.buffer == GL_BACK) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        return;
    }
    glDrawBuffer(GL_BACK);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawBuffer(St.buffer);
}

// 2D primitives are drawn in normalized viewport coordinates, over everything.
void begin2D() {
    // x spans -aspect..aspect and y spans -1..1, so both axes have equal units. Both matrices are
    // pushed so that end2D restores the 3D state exactly. Turning depth testing off draws the 2D
    // primitives over everything.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    gluOrtho2D(-St.aspect, St.aspect, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
}

void end2D() {
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    // Depth testing comes back only if the library reports feature 7 on, the flag SgOGLSetFeature
    // maps to GL_DEPTH_TEST.
    if (SgGetFeature(7))
        glEnable(GL_DEPTH_TEST);
}

// Each call pays for its own matrix push and pop.
void vertices2D(GLenum mode, const SgPoint2 *pts, int n) {
    begin2D();
    glBegin(mode);
    for (int i = 0; i < n; i++)
        glVertex2f(pts[i].x, pts[i].y);
    glEnd();
    end2D();
}

void SgOGLDrawMarkers2D(const SgPoint2 *pts, int n) { vertices2D(GL_POINTS, pts, n); }

void SgOGLDrawLine2D(const SgPoint2 *p1, const SgPoint2 *p2) {
    const SgPoint2 pts[2] = {*p1, *p2};
    vertices2D(GL_LINES, pts, 2);
}

void SgOGLDrawPolyline2D(const SgPoint2 *pts, int n) { vertices2D(GL_LINE_STRIP, pts, n); }

void SgOGLDrawPolygon2D(const SgPoint2 *pts, int n) { vertices2D(GL_POLYGON, pts, n); }

// The characters are display lists indexed by their code; the IO device sets up the font lists
// and their base.
void callFont(const char *text) {
    // Null text draws nothing. Otherwise each byte, added to the list base, names one display
    // list.
    if (!text)
        return;
    glCallLists(static_cast<GLsizei>(std::strlen(text)), GL_UNSIGNED_BYTE, text);
}

void SgOGLDrawAnnot2D(const SgPoint2 *pos, const char *text) {
    begin2D();
    // The raster position goes through the 2D matrices, so pos uses the same coordinates as the
    // other 2D primitives. If it falls outside the view, GL draws no text.
    glRasterPos2f(pos->x, pos->y);
    callFont(text);
    end2D();
}

void vertices(GLenum mode, const SgPoint3 *pts, int n) {
    glBegin(mode);
    for (int i = 0; i < n; i++)
        glVertex3fv(&pts[i].x);
    glEnd();
}

void SgOGLDrawMarkers(const SgPoint3 *pts, int n) { vertices(GL_POINTS, pts, n); }

void SgOGLDrawLine(const SgPoint3 *p1, const SgPoint3 *p2) {
    const SgPoint3 pts[2] = {*p1, *p2};
    vertices(GL_LINES, pts, 2);
}

void SgOGLDrawPolyline(const SgPoint3 *pts, int n) { vertices(GL_LINE_STRIP, pts, n); }

void SgOGLDrawPolygon(const SgPoint3 *pts, int n, const SgPoint3 *normal) {
    // A single normal, set before glBegin, serves the whole flat polygon.
    glNormal3fv(&normal->x);
    vertices(GL_POLYGON, pts, n);
}

void SgOGLDrawAnnot(const SgPoint3 *pos, const char *text) {
    glRasterPos3fv(&pos->x);
    callFont(text);
}

// Alpha comes from material property 5, so per-vertex colours share the current transparency.
void vertexColor(const SgColor3 &c) { glColor4f(c.r, c.g, c.b, SgGetMatProp(5)); }

// n vertices make n-2 triangles. Normals are required for every vertex; colours are optional, and
// the current colour applies when cols is null.
void mesh(const SgPoint3 *pts, const SgPoint3 *normals, const SgColor3 *cols, int n) {
    glBegin(GL_TRIANGLE_STRIP);
    for (int i = 0; i < n; i++) {
        if (cols)
            vertexColor(cols[i]);
        glNormal3fv(&normals[i].x);
        glVertex3fv(&pts[i].x);
    }
    glEnd();
}

void SgOGLDrawTriMesh(const SgPoint3 *pts, const SgPoint3 *normals, int n) {
    mesh(pts, normals, nullptr, n);
}

void SgOGLDrawColorTriMesh(const SgPoint3 *pts, const SgPoint3 *normals, const SgColor3 *cols,
                           int n) {
    mesh(pts, normals, cols, n);
}

// A band between two rows as one triangle strip alternating the rows.
void strip(const SgPoint3 *a, const SgPoint3 *b, const SgPoint3 *na, const SgPoint3 *nb,
           const SgColor3 *ca, const SgColor3 *cb, int n) {
    // Vertices alternate a[i], b[i], so n pairs give 2n-2 triangles. When only one row of normals
    // is given, both rows use it.
    if (!nb)
        nb = na;
    glBegin(GL_TRIANGLE_STRIP);
    for (int i = 0; i < n; i++) {
        if (ca)
            vertexColor(ca[i]);
        glNormal3fv(&na[i].x);
        glVertex3fv(&a[i].x);
        if (cb)
            vertexColor(cb[i]);
        glNormal3fv(&nb[i].x);
        glVertex3fv(&b[i].x);
    }
    glEnd();
}

void SgOGLDrawStrip(const SgPoint3 *pts1, const SgPoint3 *pts2, const SgPoint3 *normals1,
                    const SgPoint3 *normals2, int n) {
    strip(pts1, pts2, normals1, normals2, nullptr, nullptr, n);
}

void SgOGLDrawColorStrip(const SgPoint3 *pts1, const SgPoint3 *pts2, const SgPoint3 *normals1,
                         const SgPoint3 *normals2, const SgColor3 *cols1, const SgColor3 *cols2,
                         int n) {
    // When only one colour row is given, both rows take it. In strip, a null cb would leave the b
    // row without its own colour.
    strip(pts1, pts2, normals1, normals2, cols1, cols2 ? cols2 : cols1, n);
}

void SgOGLSetBuffer(int buffer) {
    // 1 selects the front buffer; any other value selects the back buffer.
    St.buffer = buffer == 1 ? GL_FRONT : GL_BACK;
    glDrawBuffer(St.buffer);
}

// Only re-applies the stored viewport. This device swaps no buffers itself.
void SgOGLEndFrame() { applyViewport(); }

void SgOGLSetFeature(int feature, int on) {
    // Features handled: 0 anti-aliased lines, 1 transparency, 3 back-face culling, 5 two-sided
    // lighting, 7 depth test. Any other number is ignored.
    switch (feature) {
    case 0:
        St.antiAlias = on != 0;
        if (on)
            glEnable(GL_LINE_SMOOTH);
        else
            glDisable(GL_LINE_SMOOTH);
        setBlend();
        break;
    case 1:
        St.transparency = on != 0;
        setBlend();
        break;
    case 3:
        if (on) {
            glCullFace(GL_BACK);
            glEnable(GL_CULL_FACE);
        } else {
            glDisable(GL_CULL_FACE);
        }
        break;
    case 5:
        glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, on ? GL_TRUE : GL_FALSE);
        St.colorFace = on ? GL_FRONT_AND_BACK : GL_FRONT;
        // glColorMaterial is reissued because colorFace changed. This happens only while lighting
        // is on, since SgOGLSetLight enables colour material itself.
        if (St.lightState != 0)
            useColorMaterial();
        break;
    case 7:
        if (on)
            glEnable(GL_DEPTH_TEST);
        else
            glDisable(GL_DEPTH_TEST);
        break;
    default:
        break;
    }
}

void SgOGLSetColor(float r, float g, float b, float alpha, int foreground) {
    // A foreground colour becomes the current vertex colour, alpha included. A background colour
    // sets both the clear colour and the fog colour, so fogged objects fade into the background.
    // The background ignores alpha.
    if (foreground) {
        St.matColor[0] = r;
        St.matColor[1] = g;
        St.matColor[2] = b;
        St.matColor[3] = alpha;
        glColor4fv(St.matColor);
        return;
    }
    glClearColor(r, g, b, 1.0f);
    const GLfloat fog[4] = {r, g, b, 1.0f};
    glFogfv(GL_FOG_COLOR, fog);
}

void SgOGLSetMatProp(int index, float value) {
    // 0, 1 and 2 set the global ambient and light 0's diffuse and specular intensities as grey. 3
    // sets the shininess, clamped to 0..128, so 200 becomes 128. Other indices are ignored.
    const GLfloat c[4] = {value, value, value, 1.0f};
    switch (index) {
    case 0:
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, c);
        break;
    case 1:
        glLightfv(GL_LIGHT0, GL_DIFFUSE, c);
        break;
    case 2:
        glLightfv(GL_LIGHT0, GL_SPECULAR, c);
        break;
    case 3:
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, std::clamp(value, 0.0f, MaxShininess));
        break;
    default:
        break;
    }
}

void SgOGLSetLineWidth(float width) { glLineWidth(width == 0.0f ? MinLineWidth : width); }

void SgOGLSetLineStyle(int style) {
    if (style == 0) {
        glDisable(GL_LINE_STIPPLE);
        return;
    }
    glLineStipple(1, DashPattern);
    glEnable(GL_LINE_STIPPLE);
}

void SgOGLSetShadeModel(int model) { glShadeModel(model == 0 ? GL_FLAT : GL_SMOOTH); }

void SgOGLSetFogMode(int mode) {
    // Modes 1, 2 and 3 select GL_EXP, GL_EXP2 and GL_LINEAR. 0 and any other value turn fog off.
    static const GLint Modes[4] = {0, GL_EXP, GL_EXP2, GL_LINEAR};
    if (mode < 1 || mode > 3) {
        glDisable(GL_FOG);
        return;
    }
    glFogi(GL_FOG_MODE, Modes[mode]);
    glEnable(GL_FOG);
}

void SgOGLSetFogPar(int index, float value) {
    // 0 sets the density, 1 the start and 2 the end. Other indices are ignored.
    static const GLenum Pars[3] = {GL_FOG_DENSITY, GL_FOG_START, GL_FOG_END};
    if (index < 0 || index > 2)
        return;
    glFogf(Pars[index], value);
}

// The modelling operations act on the model-view stack, after the view.
void SgOGLRotateX(float angle) { glRotatef(angle * Deg, 1.0f, 0.0f, 0.0f); }
// Angles are in radians and are converted with Deg before glRotatef.
void SgOGLRotateY(float angle) { glRotatef(angle * Deg, 0.0f, 1.0f, 0.0f); }
void SgOGLRotateZ(float angle) { glRotatef(angle * Deg, 0.0f, 0.0f, 1.0f); }
void SgOGLTranslate(const SgPoint3 *v) { glTranslatef(v->x, v->y, v->z); }
void SgOGLScale(float sx, float sy, float sz) { glScalef(sx, sy, sz); }

// The modelling matrix replaces what follows the view.
void SgOGLSetMatrix(const float m[16]) {
    // Reloading the saved view discards every modelling transform made since SgOGLUpdateView, so m
    // is applied in world coordinates right after the view.
    glLoadMatrixf(St.viewMatrix);
    glMultMatrixf(m);
}

void SgOGLMultMatrix(const float m[16]) { glMultMatrixf(m); }
void SgOGLPushMatrix() { glPushMatrix(); }
void SgOGLPopMatrix() { glPopMatrix(); }

void SgOGLSetStereo(int on) {
    // GL_STEREO is queried from the current context on each call. Turning stereo off sends drawing
    // back to the ordinary back buffer.
    St.stereoRequested = on != 0;
    GLboolean stereo = GL_FALSE;
    glGetBooleanv(GL_STEREO, &stereo);
    St.stereoAvailable = stereo == GL_TRUE;
    if (!on) {
        St.buffer = GL_BACK;
        glDrawBuffer(GL_BACK);
    }
}

void SgOGLSetEye(int eye) {
    // Does nothing unless stereo is both requested and available. Eye 0 draws to the back-left
    // buffer, any other eye to the back-right. Depth is cleared per eye because SgOGLClear clears
    // only colour while an eye buffer is selected.
    if (!St.stereoRequested || !St.stereoAvailable)
        return;
    St.buffer = eye == 0 ? GL_BACK_LEFT : GL_BACK_RIGHT;
    glDrawBuffer(St.buffer);
    glClear(GL_DEPTH_BUFFER_BIT);
}

void SgOGLSetProjection(int projection) { St.projection = projection; }
void SgOGLSetViewPoint(const SgPoint3 *eye) { St.eye = *eye; }
void SgOGLSetViewAngle(float angle) { St.viewAngle = angle; }

void SgOGLSetNearPlane(float distance, int local) {
    // A local plane changes only the current value. A non-local one also resets the global range
    // that depthRange maps into.
    St.nearPlane = distance;
    if (!local)
        St.globalNear = distance;
}

void SgOGLSetFarPlane(float distance, int local) {
    St.farPlane = distance;
    if (!local)
        St.globalFar = distance;
}

// The current planes mapped into the depth range of the global ones, so that a local slab
// keeps the depth order of the whole scene.
void depthRange() {
    // Orthographic example: global 1..11 and local 3..5 give a range of 0.2..0.4. In perspective,
    // depth(d) is the window depth of distance d, so gn=1 and gf=11 give depth(1)=0 and
    // depth(11)=1. Equal global planes, or non-positive perspective planes, fall back to the full
    // range, which avoids dividing by zero or by d<=0.
    float gn = St.globalNear, gf = St.globalFar;
    if (!(gf != gn) || (St.projection != 0 && !(St.nearPlane > 0.0f && St.farPlane > 0.0f))) {
        glDepthRange(0.0, 1.0);
        return;
    }
    if (St.projection == 0) {
        glDepthRange((St.nearPlane - gn) / (gf - gn), (St.farPlane - gn) / (gf - gn));
        return;
    }
    auto depth = [gn, gf](float d) { return gf / (gf - gn) - gf * gn / ((gf - gn) * d); };
    glDepthRange(depth(St.nearPlane), depth(St.farPlane));
}

void SgOGLUpdateView() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (St.projection == 0) {
        // SgGetOrthoHeight gives the half-height, and the width follows the aspect. gluPerspective
        // takes a vertical field of view in degrees.
        double h = SgGetOrthoHeight();
        glOrtho(-h * St.aspect, h * St.aspect, -h, h, St.nearPlane, St.farPlane);
    } else {
        gluPerspective(St.viewAngle * Deg, St.aspect, St.nearPlane, St.farPlane);
    }
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Looking straight down the y axis the up direction is undefined; -z takes its place.
    bool alongY = St.eye.x == 0.0f && St.eye.z == 0.0f;
    gluLookAt(St.eye.x, St.eye.y, St.eye.z, 0.0, 0.0, 0.0, 0.0, alongY ? 0.0 : 1.0,
              alongY ? -1.0 : 0.0);
    // Saved for SgOGLSetMatrix, which rebuilds on top of the view.
    glGetFloatv(GL_MODELVIEW_MATRIX, St.viewMatrix);
    depthRange();
    // The light's position is given in world coordinates: it moves with the view.
    if (St.lightState != 0)
        sendLight();
}

void SgOGLSetViewport(float x, float y, float width, float height) {
    St.vpX = x;
    St.vpY = y;
    St.vpW = width;
    St.vpH = height;
    // A non-positive height falls back to an aspect of 1; 800 by 600 gives 1.333.
    St.aspect = height > 0.0f ? width / height : 1.0f;
    applyViewport();
}

void SgOGLConvCoord(int x, int y, float *outX, float *outY) {
    SgDefConvCoord(x, y, outX, outY);
    // The default conversion stands unless stereo was requested without stereo buffers. In that
    // case each half of the viewport holds one eye, and y is folded into one half. Example: vpY=0,
    // vpH=600, y=450 gives half=300, v=150 and outY=0.
    if (!St.stereoRequested || St.stereoAvailable || !(St.vpH > 0.0f))
        return;
    // Full-screen stereo: each half of the window holds one picture.
    float half = St.vpH / 2.0f;
    float v = std::fmod(static_cast<float>(y) - St.vpY, half);
    if (v < 0.0f)
        v += half;
    *outY = 2.0f * v / half - 1.0f;
}

void SgOGLSetLight(int state) {
    // State 0 turns lighting off. State 1 uses a positional light (w=1); any other value uses a
    // directional one (w=0). The position is resent only when w changes or it was never sent,
    // because each send is transformed by the current model-view matrix.
    if (state == 0) {
        glDisable(GL_LIGHTING);
        glDisable(GL_COLOR_MATERIAL);
        St.lightState = 0;
        return;
    }
    GLfloat w = state == 1 ? 1.0f : 0.0f;
    if (w != St.lightPos[3] || !St.lightSent) {
        St.lightPos[3] = w;
        sendLight();
    }
    St.lightState = state;
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    useColorMaterial();
}

void SgOGLSetLightPosition(const SgPoint3 *pos) {
    // Sent at once only while lighting is on. Otherwise it is marked unsent, and SgOGLSetLight
    // passes it later.
    St.lightPos[0] = pos->x;
    St.lightPos[1] = pos->y;
    St.lightPos[2] = pos->z;
    St.lightSent = false;
    if (St.lightState != 0)
        sendLight();
}

// Display objects as OpenGL display lists.
int SgOGLBeginObj() {
    // GL_COMPILE records the calls that follow, without executing them, until SgOGLEndObj.
    GLuint id = glGenLists(1);
    glNewList(id, GL_COMPILE);
    return static_cast<int>(id);
}

void SgOGLEndObj() { glEndList(); }

// Reopens the same list name in compile mode. The new recording replaces the old contents when
// glEndList closes it.
void SgOGLReplaceObj(int id) { glNewList(static_cast<GLuint>(id), GL_COMPILE); }

void SgOGLDestroyObj(int id) { glDeleteLists(static_cast<GLuint>(id), 1); }

void SgOGLDrawObj(int id) { glCallList(static_cast<GLuint>(id)); }

} // namespace

// Members not named here stay null. Circles, discs, text, spheres, cones and the object calls have
// no entry in this table.
SgDev SgOGLDev = {
    .initialized = 0,
    .yDown = 0,
    .dim = 3,
    .init = SgOGLInit,
    .cleanup = SgOGLCleanup,
    .clear = SgOGLClear,
    .drawMarkers2D = SgOGLDrawMarkers2D,
    .drawLine2D = SgOGLDrawLine2D,
    .drawPolyline2D = SgOGLDrawPolyline2D,
    .drawPolygon2D = SgOGLDrawPolygon2D,
    .drawAnnot2D = SgOGLDrawAnnot2D,
    .drawMarkers = SgOGLDrawMarkers,
    .drawLine = SgOGLDrawLine,
    .drawPolyline = SgOGLDrawPolyline,
    .drawPolygon = SgOGLDrawPolygon,
    .drawAnnot = SgOGLDrawAnnot,
    .drawTriMesh = SgOGLDrawTriMesh,
    .drawColorTriMesh = SgOGLDrawColorTriMesh,
    .drawStrip = SgOGLDrawStrip,
    .drawColorStrip = SgOGLDrawColorStrip,
    .setBuffer = SgOGLSetBuffer,
    .endFrame = SgOGLEndFrame,
    .setFeature = SgOGLSetFeature,
    .setColor = SgOGLSetColor,
    .setMatProp = SgOGLSetMatProp,
    .setLineWidth = SgOGLSetLineWidth,
    .setLineStyle = SgOGLSetLineStyle,
    .setShadeModel = SgOGLSetShadeModel,
    .setFogMode = SgOGLSetFogMode,
    .setFogPar = SgOGLSetFogPar,
    .rotateX = SgOGLRotateX,
    .rotateY = SgOGLRotateY,
    .rotateZ = SgOGLRotateZ,
    .translate = SgOGLTranslate,
    .scale = SgOGLScale,
    .setMatrix = SgOGLSetMatrix,
    .multMatrix = SgOGLMultMatrix,
    .pushMatrix = SgOGLPushMatrix,
    .popMatrix = SgOGLPopMatrix,
    .setStereo = SgOGLSetStereo,
    .setEye = SgOGLSetEye,
    .setProjection = SgOGLSetProjection,
    .setViewPoint = SgOGLSetViewPoint,
    .setViewAngle = SgOGLSetViewAngle,
    .setNearPlane = SgOGLSetNearPlane,
    .setFarPlane = SgOGLSetFarPlane,
    .updateView = SgOGLUpdateView,
    .setViewport = SgOGLSetViewport,
    .convCoord = SgOGLConvCoord,
    .setLight = SgOGLSetLight,
    .setLightPosition = SgOGLSetLightPosition,
};

// The same device, with display objects recorded as display lists.
SgDev SgOGLDDev = [] {
    // Copies the whole table and then sets the five object entries. SgOGLDev is defined earlier in
    // this translation unit, so it is already initialized when this runs.
    SgDev dev = SgOGLDev;
    dev.beginObj = SgOGLBeginObj;
    dev.endObj = SgOGLEndObj;
    dev.replaceObj = SgOGLReplaceObj;
    dev.destroyObj = SgOGLDestroyObj;
    dev.drawObj = SgOGLDrawObj;
    return dev;
}();
