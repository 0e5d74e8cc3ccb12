// The graphics library: one device-independent drawing interface that forwards every call to the
// current device's table of operations. Slots a device leaves empty get the software defaults
// (SgDef.h) when the device is selected. Owns the device list, the drawing state it replays to a
// device, display objects, and the switches to a file device (plots) and to the pick device.
#pragma once

struct SgPoint2 {
    float x, y;
};

struct SgPoint3 {
    float x, y, z;
};

struct SgColor3 {
    float r, g, b;
};

// One device: three header words and the operations. A null operation after selection means the
// device lacks it and the library has no default for it; callers may compare a slot with its
// SgDef function to learn whether the device filled it itself.
struct SgDev {
    int initialized = 0;
    int yDown = 0;
    int dim = 0;
    int (*init)(int *argc, char **argv) = nullptr;
    void (*cleanup)() = nullptr;
    int (*beginObj)() = nullptr;
    void (*endObj)() = nullptr;
    void (*replaceObj)(int id) = nullptr;
    void (*destroyObj)(int id) = nullptr;
    void (*clear)() = nullptr;
    void (*drawObj)(int id) = nullptr;
    void (*drawMarkers2D)(const SgPoint2 *pts, int n) = nullptr;
    void (*drawLine2D)(const SgPoint2 *p1, const SgPoint2 *p2) = nullptr;
    void (*drawArrow2D)(const SgPoint2 *p1, const SgPoint2 *p2) = nullptr;
    void (*drawPolyline2D)(const SgPoint2 *pts, int n) = nullptr;
    void (*drawPolygon2D)(const SgPoint2 *pts, int n) = nullptr;
    void (*drawShadedPolygon2D)(const SgPoint2 *pts, const SgColor3 *cols, int n) = nullptr;
    void (*drawCircle2D)(const SgPoint2 *centre, float radius) = nullptr;
    void (*drawDisc2D)(const SgPoint2 *centre, float radius) = nullptr;
    void (*drawAnnot2D)(const SgPoint2 *pos, const char *text) = nullptr;
    void (*drawText2D)(const SgPoint2 *pos, const char *text) = nullptr;
    void (*drawMarkers)(const SgPoint3 *pts, int n) = nullptr;
    void (*drawLine)(const SgPoint3 *p1, const SgPoint3 *p2) = nullptr;
    void (*drawArrow)(const SgPoint3 *p1, const SgPoint3 *p2) = nullptr;
    void (*drawPolyline)(const SgPoint3 *pts, int n) = nullptr;
    void (*drawPolygon)(const SgPoint3 *pts, int n, const SgPoint3 *normal) = nullptr;
    void (*drawCircle)(const SgPoint3 *centre, float radius, const SgPoint3 *normal) = nullptr;
    void (*drawDisc)(const SgPoint3 *centre, float radius, const SgPoint3 *normal) = nullptr;
    void (*drawAnnot)(const SgPoint3 *pos, const char *text) = nullptr;
    void (*drawText)(const SgPoint3 *pos, const char *text) = nullptr;
    void (*drawSphere)(const SgPoint3 *centre, float radius) = nullptr;
    void (*drawCone)(const SgPoint3 *p1, const SgPoint3 *p2, float r1, float r2, int cap1,
                     int cap2) = nullptr;
    void (*startSurface)(int kind) = nullptr;
    void (*drawTriMesh)(const SgPoint3 *pts, const SgPoint3 *normals, int n) = nullptr;
    void (*drawColorTriMesh)(const SgPoint3 *pts, const SgPoint3 *normals, const SgColor3 *cols,
                             int n) = nullptr;
    void (*drawStrip)(const SgPoint3 *pts1, const SgPoint3 *pts2, const SgPoint3 *normals1,
                      const SgPoint3 *normals2, int n) = nullptr;
    void (*drawColorStrip)(const SgPoint3 *pts1, const SgPoint3 *pts2, const SgPoint3 *normals1,
                           const SgPoint3 *normals2, const SgColor3 *cols1, const SgColor3 *cols2,
                           int n) = nullptr;
    void (*endSurface)() = nullptr;
    void (*calcHidden)() = nullptr;
    void (*setBuffer)(int buffer) = nullptr;
    void (*endFrame)() = nullptr;
    int (*refresh)() = nullptr;
    void (*setFeature)(int feature, int on) = nullptr;
    void (*setColor)(float r, float g, float b, float alpha, int foreground) = nullptr;
    void (*setMatProp)(int index, float value) = nullptr;
    void (*setTexture)(const char *name) = nullptr;
    void (*setPrecision)(int precision) = nullptr;
    void (*setLineWidth)(float width) = nullptr;
    void (*setLineStyle)(int style) = nullptr;
    void (*setShadeModel)(int model) = nullptr;
    void (*setFogMode)(int mode) = nullptr;
    void (*setFogPar)(int index, float value) = nullptr;
    void (*setFont)(const char *name) = nullptr;
    void (*setFontSize2D)(float size) = nullptr;
    void (*setFontSize)(float size) = nullptr;
    float (*getTextWidth)(const char *text, float size) = nullptr;
    void (*rotateX)(float angle) = nullptr;
    void (*rotateY)(float angle) = nullptr;
    void (*rotateZ)(float angle) = nullptr;
    void (*translate)(const SgPoint3 *v) = nullptr;
    void (*scale)(float sx, float sy, float sz) = nullptr;
    void (*setMatrix)(const float m[16]) = nullptr;
    void (*multMatrix)(const float m[16]) = nullptr;
    void (*pushMatrix)() = nullptr;
    void (*popMatrix)() = nullptr;
    void (*setStereo)(int on) = nullptr;
    void (*setEye)(int eye) = nullptr;
    void (*setProjection)(int projection) = nullptr;
    void (*setViewPoint)(const SgPoint3 *eye) = nullptr;
    void (*setViewAngle)(float angle) = nullptr;
    void (*setNearPlane)(float distance, int local) = nullptr;
    void (*setFarPlane)(float distance, int local) = nullptr;
    void (*updateView)() = nullptr;
    void (*setViewport)(float x, float y, float width, float height) = nullptr;
    void (*convCoord)(int x, int y, float *outX, float *outY) = nullptr;
    void (*setLight)(int state) = nullptr;
    void (*setLightPosition)(const SgPoint3 *pos) = nullptr;
};

using SgDrawFunc = void (*)(void *data);
using SgErrorHandler = void (*)(int code, const char *text);

constexpr int SG_FEATURE_COUNT = 8;
constexpr int SG_MAT_PROP_COUNT = 10;
constexpr int SG_FOG_PAR_COUNT = 3;
// Per batch handed to a device.
constexpr int SG_MAX_POINTS = 256;
constexpr int SG_MAX_POLY = 255;

enum {
    SG_SHADE_FLAT = 0,
    SG_SHADE_GOURAUD = 1,
    SG_SHADE_PHONG = 2,
    SG_SHADE_DOTS = 3,
    SG_SHADE_LINES = 4,
};

enum {
    SG_ERR_UNKNOWN_DEVICE = 0,
    SG_ERR_WRONG_MODE = 1,
    SG_ERR_UNKNOWN_OBJECT = 2,
    SG_ERR_ILLEGAL_VALUE = 3,
    SG_ERR_OUT_OF_MEMORY = 4,
    SG_ERR_MATRIX_STACK_EMPTY = 5,
    SG_ERR_MATRIX_STACK_FULL = 6,
};

// Device selection and life cycle. SgSetDevice returns 1 for a name not in the list.
int SgSetDevice(const char *name);
// nullptr before the first successful SgSetDevice.
const char *SgGetDeviceName();
void SgSetDeviceName(const char *name);
// The current table (nullptr before the first SgSetDevice).
const SgDev *SgGetDevice();
// Adds a device table under a name that is not yet listed (tests, devices built elsewhere);
// 1 if the name is taken or the arguments are null.
int SgAddDevice(const char *name, SgDev *dev);
// 1 when a device of that name is in the list (the plot commands ask before they start a run).
int SgHasDevice(const char *name);
// A device without Init counts as initialised.
int SgInit(int *argc, char **argv);
void SgCleanup();
int SgGetDim();

// View and viewport.
void SgSetStereo(int on);
int SgGetStereo();
void SgSetEye(int eye);
int SgGetEye();
void SgSetProjection(int projection);
int SgGetProjection();
void SgSetViewPoint(const SgPoint3 *eye);
void SgGetViewPoint(SgPoint3 *eye);
void SgSetViewAngle(float angle);
float SgGetViewAngle();
void SgSetNearPlane(float d, int local);
void SgSetFarPlane(float d, int local);
float SgGetNearPlane();
float SgGetFarPlane();
void SgUpdateView();
void SgSetView();
void SgSetViewport(float x, float y, float w, float h);
void SgUpdateViewport();
void SgGetViewport(float *x, float *y, float *w, float *h);
void SgVpMapPoint(float out[2], const SgPoint2 *p);
float SgVpMapSize(float s);
void SgConvCoord(int x, int y, float *ox, float *oy);
float SgGetDepthFact(float z);
float SgGetOrthoHeight();

// Display objects.
int SgCreateObj(SgDrawFunc draw, void *data);
void SgDrawObj(int id);
void SgReplaceObj(int id, SgDrawFunc draw, void *data);
void SgDestroyObj(int id);

// Frames and buffers.
void SgClear();
void SgEndFrame();
int SgRefresh();
void SgSetBuffer(int buffer);
void SgSetDoubleBuffer(int on);
int SgGetDoubleBuffer();

// Attributes. Indices outside their range are ignored and read as 0.
void SgSetFeature(int i, int on);
int SgGetFeature(int i);
void SgSetBackgroundColor(float r, float g, float b);
void SgGetBackgroundColor(float *r, float *g, float *b);
void SgSetColor(float r, float g, float b);
void SgGetColor(float *r, float *g, float *b);
void SgUpdateColor();
void SgSetMatProp(int i, float v);
float SgGetMatProp(int i);
// Names are kept to 19 characters.
void SgSetTexture(const char *name);
const char *SgGetTexture();
void SgSetPrecision(int precision);
int SgGetPrecision();
void SgSetLineWidth(float width);
float SgGetLineWidth();
void SgSetLineStyle(int style);
int SgGetLineStyle();
void SgSetFogMode(int mode);
int SgGetFogMode();
void SgSetFogPar(int i, float v);
float SgGetFogPar(int i);
void SgSetShadeModel(int model);
int SgGetShadeModel();
void SgSetLight(int state);
int SgGetLight();
void SgSetLightPosition(const SgPoint3 *pos);
void SgSetShadeAttr();
void SgSetAttr();

// Drawing. Polygons take at most SG_MAX_POLY vertices; extra ones are dropped.
void SgDrawMarkers2D(const SgPoint2 *pts, int n);
void SgDrawLine2D(const SgPoint2 *p1, const SgPoint2 *p2);
void SgDrawArrow2D(const SgPoint2 *p1, const SgPoint2 *p2);
void SgDrawPolyline2D(const SgPoint2 *pts, int n);
void SgDrawPolygon2D(const SgPoint2 *pts, int n);
void SgDrawShadedPolygon2D(const SgPoint2 *pts, const SgColor3 *cols, int n);
int SgHas2DShading();
void SgDrawCircle2D(const SgPoint2 *c, float r);
void SgDrawDisc2D(const SgPoint2 *c, float r);
void SgDrawMarkers(const SgPoint3 *pts, int n);
void SgDrawLine(const SgPoint3 *p1, const SgPoint3 *p2);
void SgDrawArrow(const SgPoint3 *p1, const SgPoint3 *p2);
void SgDrawPolyline(const SgPoint3 *pts, int n);
void SgDrawPolygon(const SgPoint3 *pts, int n, const SgPoint3 *normal);
void SgDrawCircle(const SgPoint3 *c, float r, const SgPoint3 *normal);
void SgDrawDisc(const SgPoint3 *c, float r, const SgPoint3 *normal);
void SgDrawSphere(const SgPoint3 *c, float r);
void SgDrawCone(const SgPoint3 *p1, const SgPoint3 *p2, float r1, float r2, int cap1, int cap2);
void SgStartSurface(int kind);
void SgDrawTriMesh(const SgPoint3 *pts, const SgPoint3 *normals, int n);
void SgDrawColorTriMesh(const SgPoint3 *pts, const SgPoint3 *normals, const SgColor3 *cols, int n);
void SgDrawStrip(const SgPoint3 *pts1, const SgPoint3 *pts2, const SgPoint3 *normals1,
                 const SgPoint3 *normals2, int n);
void SgDrawColorStrip(const SgPoint3 *pts1, const SgPoint3 *pts2, const SgPoint3 *normals1,
                      const SgPoint3 *normals2, const SgColor3 *cols1, const SgColor3 *cols2,
                      int n);
void SgEndSurface();

// Text.
void SgSetFont(const char *name);
const char *SgGetFont();
void SgSetFontSize(float size);
float SgGetFontSize();
float SgGetTextWidth(const char *text, float size);
void SgSetTextAttr();
void SgDrawAnnot2D(const SgPoint2 *pos, const char *text);
void SgDrawText2D(const SgPoint2 *pos, const char *text);
void SgDrawAnnot(const SgPoint3 *pos, const char *text);
// A null offset counts as (0, 0).
void SgDrawText(const SgPoint3 *pos, const SgPoint2 *offset, const char *text);
void SgGetTextBox(SgPoint3 *lo, SgPoint3 *hi, SgPoint2 *lo2, SgPoint2 *hi2, const SgPoint3 *pos,
                  const SgPoint2 *offset, const char *text, float size);

// Modelling transformation.
void SgRotateX(float angle);
void SgRotateY(float angle);
void SgRotateZ(float angle);
void SgTranslate(const SgPoint3 *v);
void SgScale(float sx, float sy, float sz);
void SgSetMatrix(const float m[16]);
void SgMultMatrix(const float m[16]);
void SgPushMatrix();
void SgPopMatrix();

// Plot runs: a file device is current between SgStartPlot and SgEndPlot. 1 when the file cannot
// be written, the device is unknown or a plot run is already going; nothing changes then.
int SgStartPlot(const char *device, const char *file, int orient, float gamma, float x, float y,
                float w, float h);
void SgEndPlot();
// The same switch for a device that renders into memory and writes its own file (raster
// images); SgEndPlot ends it. 1 when a run is already going or the device is unknown.
int SgStartOffscreen(const char *device, float x, float y, float w, float h);
void SgPlotOutputStr(const char *s);
void SgPlotOutputInt(int i);
void SgPlotOutputFloat(float f);
int SgPlotGetOrient();
float SgPlotGetGamma();
void SgPlotDoGamma(float *r, float *g, float *b);

// Pick runs: the pick device is current between SgStartPick and SgEndPick.
void SgStartPick(float x, float y);
void SgSetPickObj(void *type, void *obj);
void SgPickGetPoint(SgPoint2 *p);
void SgPickDist(float dist2, float z, int index);
void SgEndPick(void **type, void **obj, int *index, float *dist);

// nullptr restores the default, which prints "SG ERROR : %s : %s\n" on standard error.
void SgSetErrorHandler(SgErrorHandler handler);
void SgRaiseError(int code, const char *text);
// The message of an error code ("unknown error" outside the table).
const char *SgErrorMessage(int code);

// Back to the initial state: no device, default attributes and view, no objects, added devices
// removed (tests). Completed device tables stay completed.
void SgReset();
