/*
 * Forwards every library call to the current output device through a table of function slots, and
 * keeps the last value of each setting in one global SgState so that unchanged values are not
 * resent. SgSetAttr and SgSetView replay that whole cached state into a device, which SgInit does
 * after a successful init and plot and pick runs rely on when they switch devices. A plot,
 * off-screen or pick run swaps in another device, remembers the previous one and its viewport, and
 * puts them back at its end. Display objects live in a hash keyed by id, so devices without their
 * own objects can redraw them by calling the stored draw function. Markers and polylines are split
 * into batches no longer than SG_MAX_POINTS, and the dots and lines shade models are drawn here
 * from markers and lines instead of by the device.
 */
#include "sg/Sg.h"

#include "lib/Hash.h"
#include "lib/Rand.h"
#include "sg/SgDef.h"
#include "sg/SgImage.h"
#include "sg/SgMif.h"
#include "sg/SgNO.h"
#include "sg/SgOpenGL.h"
#include "sg/SgPS.h"
#include "sg/SgPick.h"
#include "sg/SgPov.h"
#include "sg/SgVrml.h"
#ifdef PELTRIX_X11
#include "sg/SgX11.h"
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace {

// Pairs a device name with its slot table; lookup compares names exactly and the first match wins.
struct DevEntry {
    std::string name;
    SgDev *dev;
};

// Built afresh both for the global list and by SgReset, so devices added with SgAddDevice are
// dropped on reset.
std::vector<DevEntry> builtinDevices() {
    std::vector<DevEntry> list = {
        {"Pick", &SgPickDev},  {"NO", &SgNODev},        {"PS", &SgPSDev},     {"CPS", &SgCPSDev},
        {"POV", &SgPOVDev},    {"VRML", &SgVRMLDev},    {"FM3", &SgFM3Dev},   {"FM4", &SgFM4Dev},
        {"OpenGL", &SgOGLDev}, {"OpenGLD", &SgOGLDDev}, {"IMG", &SgImageDev},
    };
#ifdef PELTRIX_X11
    list.push_back({"X11", &SgX11Dev});
#endif
    return list;
}

// The id is the hash key; draw and data let the library redraw the object on devices that keep no
// objects of their own.
struct ObjRec {
    int id;
    SgDrawFunc draw;
    void *data;
};

// Bucket count handed to HashOpen; the hash function reduces ids modulo it.
constexpr int ObjTabSize = 2791;
// The largest finite float, used as the "nothing hit yet" value for pick distance and depth.
constexpr float FloatMax = 3.40282347e38f;
// Nineteen characters plus the terminating zero fill the 20-byte attribute record.
constexpr size_t TextureMax = 19;

// unique_ptr calls this deleter only for a non-null file, so resetting an empty plotFile closes
// nothing.
struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// A remembered current device, to come back to after a plot or pick run.
struct SavedDev {
    SgDev *dev = nullptr;
    std::optional<std::string> name;
};

// All library state lives in the single instance S; SgReset replaces it with a default-constructed
// one, which also closes any plot file and frees the object table.
struct SgState {
    SgDev *dev = nullptr;
    std::optional<std::string> devName;

    int stereo = 0;
    int eye = 0;
    int projection = 0;
    SgPoint3 viewPoint = {0.0f, 0.0f, 1.0f};
    float viewAngle = std::numbers::pi_v<float> / 2.0f;
    float nearPlane = 0.1f;
    float farPlane = 1.0f;
    // The clipping planes last set, local or not, so that a replay of the view keeps them.
    float clipNear = 0.1f;
    float clipFar = 1.0f;
    // Cleared by the view point and view angle setters; updateViewCache recomputes tanHalfAngle
    // and viewDist from them only when needed.
    bool viewCacheValid = false;
    float tanHalfAngle = 1.0f;
    float viewDist = 1.0f;
    // A viewport two units high and 8/3 wide, centred on the origin, which gives a 4:3 aspect.
    float vpX = -4.0f / 3.0f, vpY = -1.0f, vpW = 8.0f / 3.0f, vpH = 2.0f;

    SgColor3 background = {0.0f, 0.0f, 0.0f};
    SgColor3 color = {0.0f, 0.0f, 0.0f};
    // Opacity is not sent on its own; opacityChanged makes the next SgSetColor resend the colour
    // even when r, g and b are unchanged.
    float opacity = 0.0f;
    bool opacityChanged = false;
    float matProp[SG_MAT_PROP_COUNT] = {};
    std::string texture;
    int precision = 0;
    float lineWidth = 0.0f;
    int lineStyle = 0;
    int fogMode = 0;
    float fogPar[SG_FOG_PAR_COUNT] = {};
    int shadeModel = SG_SHADE_FLAT;
    // lightRequested is what the caller asked for, lightApplied what the device was last given;
    // they differ while a dots or lines shade model is active.
    int lightRequested = 0;
    int lightApplied = 0;
    SgPoint3 lightPos = {0.0f, 0.0f, 0.0f};
    std::optional<std::string> font;
    float fontSize = 0.0f;
    // The 2D font size last sent; empty means unknown and forces a resend. It starts equal to the
    // initial fontSize, so nothing is sent before the size changes or SgSetTextAttr clears it.
    std::optional<float> last2DSize = 0.0f;
    int features[SG_FEATURE_COUNT] = {};
    int doubleBuffer = 0;

    // Created on first use by objTab().
    std::unique_ptr<Hash<ObjRec>> objTab;

    bool plotting = false;
    std::unique_ptr<std::FILE, FileCloser> plotFile;
    int orient = 0;
    float gamma = 1.0f;
    SavedDev plotOld;
    // Viewport saved at the start of a plot run and restored by SgEndPlot.
    float oldVp[4] = {};

    bool picking = false;
    bool pickSwitched = false;
    SgPoint2 pickPoint = {0.0f, 0.0f};
    void *currType = nullptr, *currObj = nullptr;
    void *bestType = nullptr, *bestObj = nullptr;
    int bestIndex = 0;
    // bestDist holds a squared distance; SgEndPick takes its square root.
    float bestDist = FloatMax, bestDepth = FloatMax;
    SavedDev pickOld;
};

std::vector<DevEntry> DevList = builtinDevices();
SgState S;

// Prints the code's message name and the text to stderr; a null text prints as empty.
void defaultErrorHandler(int code, const char *text) {
    std::fprintf(stderr, "SG ERROR : %s : %s\n", SgErrorMessage(code), text ? text : "");
}

SgErrorHandler ErrorHandler = defaultErrorHandler;

// Calls a slot of the current device when there is one and it is filled.
template <class Fn, class... Args> void call(Fn SgDev::*slot, Args... args) {
    // A missing device or an empty slot is silently skipped, so each setter still updates the
    // cached state even when nothing can be drawn.
    if (S.dev && S.dev->*slot)
        (S.dev->*slot)(args...);
}

template <class Fn> bool has(Fn SgDev::*slot) { return S.dev && S.dev->*slot; }

// Example: view angle pi/2 gives tanHalfAngle = tan(pi/4) = 1, and view point (0, 0, 1) gives
// viewDist 1.
void updateViewCache() {
    if (S.viewCacheValid)
        return;
    S.tanHalfAngle = std::tan(S.viewAngle / 2.0f);
    const SgPoint3 &v = S.viewPoint;
    S.viewDist = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    S.viewCacheValid = true;
}

// Only the device pointer and name are saved; no device slot is called, so callers resend
// attributes themselves after restoreDev.
SavedDev saveDev() { return {S.dev, S.devName}; }

void restoreDev(const SavedDev &saved) {
    S.dev = saved.dev;
    S.devName = saved.name;
}

// A null name matches nothing; the scan is linear over the device list.
const DevEntry *findDevice(const char *name) {
    if (!name)
        return nullptr;
    for (const DevEntry &e : DevList)
        if (e.name == name)
            return &e;
    return nullptr;
}

// Point batches: consecutive runs of at most SG_MAX_POINTS.
template <class P> void markerBatches(void (*SgDev::*slot)(const P *, int), const P *pts, int n) {
    // Example with SG_MAX_POINTS = M and n = 2M + 3: calls with M, M and 3 points. n of zero or
    // less sends nothing.
    for (int i = 0; i < n; i += SG_MAX_POINTS)
        call(slot, pts + i, std::min(SG_MAX_POINTS, n - i));
}

// Polyline batches share their end point with the next batch so the line stays connected.
template <class P> void polylineBatches(void (*SgDev::*slot)(const P *, int), const P *pts, int n) {
    if (n < 1)
        return;
    // Example with SG_MAX_POINTS = 4 and n = 8: full = 7 / 3 = 2, so batches cover points 0..3 and
    // 3..6, then rest = 8 - 6 = 2 sends points 6..7.
    int full = (n - 1) / (SG_MAX_POINTS - 1);
    for (int i = 0; i < full; i++)
        call(slot, pts + (SG_MAX_POINTS - 1) * i, SG_MAX_POINTS);
    int rest = n - (SG_MAX_POINTS - 1) * full;
    if (rest > 0)
        call(slot, pts + (SG_MAX_POINTS - 1) * full, rest);
}

void sendFontSize2D() {
    // Skips the device call when the device already holds this 2D size.
    if (S.last2DSize && *S.last2DSize == S.fontSize)
        return;
    call(&SgDev::setFontSize2D, S.fontSize);
    S.last2DSize = S.fontSize;
}

Hash<ObjRec> *objTab() {
    if (!S.objTab)
        S.objTab = HashOpen<ObjRec>(
            ObjTabSize,
            [](const ObjRec *r, int size) {
                // Casting through unsigned keeps negative ids in the range 0..size-1; the comparer
                // returns 0 only for equal ids.
                return static_cast<int>(static_cast<unsigned>(r->id) % static_cast<unsigned>(size));
            },
            [](const ObjRec *a, const ObjRec *b) { return a->id == b->id ? 0 : 1; });
    return S.objTab.get();
}

// Searches with a key record that carries only the id.
ObjRec *findObj(int id) { return HashSearch(S.objTab.get(), ObjRec{id, nullptr, nullptr}); }

} // namespace

// Device selection and life cycle

int SgSetDevice(const char *name) {
    // An unknown name returns 1 and leaves the current device unchanged; the device's init slot is
    // not called here, SgInit does that.
    const DevEntry *e = findDevice(name);
    if (!e)
        return 1;
    S.devName = e->name;
    S.dev = e->dev;
    // A slot table not yet marked initialized is passed to SgDefFill before the device is used.
    if (!S.dev->initialized)
        SgDefFill(S.dev);
    return 0;
}

const char *SgGetDeviceName() { return S.devName ? S.devName->c_str() : nullptr; }

// Changes only the reported name, not the device in use.
void SgSetDeviceName(const char *name) {
    if (name)
        S.devName = name;
    else
        S.devName.reset();
}

const SgDev *SgGetDevice() { return S.dev; }

int SgAddDevice(const char *name, SgDev *dev) {
    // Null arguments or a name already listed give 1; the dev pointer itself is stored, so its
    // table must stay alive while listed.
    if (!name || !dev || findDevice(name))
        return 1;
    DevList.push_back({name, dev});
    return 0;
}

int SgHasDevice(const char *name) { return findDevice(name) ? 1 : 0; }

int SgInit(int *argc, char **argv) {
    // Without a current device this fails with 1; a device without an init slot counts as success.
    if (!S.dev)
        return 1;
    int result = S.dev->init ? S.dev->init(argc, argv) : 0;
    if (result == 0) {
        // On success the whole cached attribute and view state is pushed into the freshly
        // initialised device.
        SgSetAttr();
        SgSetView();
    }
    return result;
}

void SgCleanup() { call(&SgDev::cleanup); }

int SgGetDim() { return S.dev ? S.dev->dim : 0; }

// View and viewport

void SgSetStereo(int on) {
    call(&SgDev::setStereo, on);
    S.stereo = on;
    // Re-applies the stored eye, which SgSetEye sends only while stereo is on and supported.
    SgSetEye(S.eye);
}

// Reports stereo as on only when the current device has a stereo slot.
int SgGetStereo() { return S.stereo && has(&SgDev::setStereo) ? 1 : 0; }

void SgSetEye(int eye) {
    if (S.stereo && has(&SgDev::setStereo))
        call(&SgDev::setEye, eye);
    // The eye is remembered even when it is not sent, so a later switch into stereo picks it up.
    S.eye = eye;
}

int SgGetEye() { return S.eye; }

void SgSetProjection(int projection) {
    call(&SgDev::setProjection, projection);
    S.projection = projection;
}

int SgGetProjection() { return S.projection; }

void SgSetViewPoint(const SgPoint3 *eye) {
    // The device gets a copy, and whatever the device leaves in it is what gets stored.
    SgPoint3 v = *eye;
    call(&SgDev::setViewPoint, &v);
    S.viewPoint = v;
    S.viewCacheValid = false;
}

void SgGetViewPoint(SgPoint3 *eye) { *eye = S.viewPoint; }

void SgSetViewAngle(float angle) {
    call(&SgDev::setViewAngle, angle);
    S.viewAngle = angle;
    S.viewCacheValid = false;
}

float SgGetViewAngle() { return S.viewAngle; }

void SgSetNearPlane(float d, int local) {
    // Example: 0.05 becomes 0.1. A local plane changes only clipNear, not the value returned by
    // SgGetNearPlane.
    d = std::max(d, 0.1f);
    call(&SgDev::setNearPlane, d, local);
    if (!local)
        S.nearPlane = d;
    S.clipNear = d;
}

void SgSetFarPlane(float d, int local) {
    // Compared against the global near plane even for local calls. Example: near 0.5 and d 0.3
    // give a far plane of 0.51.
    if (d < S.nearPlane)
        d = S.nearPlane + 0.01f;
    call(&SgDev::setFarPlane, d, local);
    if (!local)
        S.farPlane = d;
    S.clipFar = d;
}

float SgGetNearPlane() { return S.nearPlane; }
float SgGetFarPlane() { return S.farPlane; }

void SgUpdateView() { call(&SgDev::updateView); }

void SgSetView() {
    // Read first, because the global near and far calls below overwrite clipNear and clipFar.
    float clipNear = S.clipNear, clipFar = S.clipFar;
    SgSetStereo(S.stereo);
    SgSetEye(S.eye);
    SgSetProjection(S.projection);
    SgPoint3 v = S.viewPoint;
    SgSetViewPoint(&v);
    SgSetViewAngle(S.viewAngle);
    SgSetNearPlane(S.nearPlane, 0);
    SgSetFarPlane(S.farPlane, 0);
    // The display's clip slab is set locally; putting it back keeps it in force across
    // re-initialisations such as the start of a plot.
    if (clipNear != S.nearPlane)
        SgSetNearPlane(clipNear, 1);
    if (clipFar != S.farPlane)
        SgSetFarPlane(clipFar, 1);
}

void SgSetViewport(float x, float y, float w, float h) {
    call(&SgDev::setViewport, x, y, w, h);
    S.vpX = x;
    S.vpY = y;
    S.vpW = w;
    S.vpH = h;
}

void SgUpdateViewport() { call(&SgDev::setViewport, S.vpX, S.vpY, S.vpW, S.vpH); }

void SgGetViewport(float *x, float *y, float *w, float *h) {
    *x = S.vpX;
    *y = S.vpY;
    *w = S.vpW;
    *h = S.vpH;
}

// x is scaled by the viewport height and centred in its width. With the default viewport, x = 0
// maps to -4/3 + (8/3)/2 = 0 and x = 1 maps to -4/3 + (8/3 + 2)/2 = 1.
void SgVpMapPoint(float out[2], const SgPoint2 *p) {
    out[0] = S.vpX + (S.vpW + S.vpH * p->x) / 2.0f;
    // Devices whose y axis points down get y flipped: y = 1 maps to vpY instead of vpY + vpH.
    if (S.dev && S.dev->yDown)
        out[1] = S.vpY + S.vpH * (1.0f - p->y) / 2.0f;
    else
        out[1] = S.vpY + S.vpH * (p->y + 1.0f) / 2.0f;
}

// Example: with the default height of 2 a size passes through unchanged.
float SgVpMapSize(float s) { return s * S.vpH / 2.0f; }

// Outputs are zeroed first, so without a convCoord slot the caller gets (0, 0).
void SgConvCoord(int x, int y, float *ox, float *oy) {
    *ox = 0.0f;
    *oy = 0.0f;
    call(&SgDev::convCoord, x, y, ox, oy);
}

// Projection 1 scales with distance from the eye: with view point z = 1 and angle pi/2, z = 0
// gives 1 and z = 0.5 gives 0.5. Any other projection ignores z.
float SgGetDepthFact(float z) {
    updateViewCache();
    if (S.projection == 1)
        return (S.viewPoint.z - z) * S.tanHalfAngle;
    return S.viewPoint.z * S.tanHalfAngle;
}

// Example with the defaults: viewDist 1 times tanHalfAngle 1 gives 1.
float SgGetOrthoHeight() {
    updateViewCache();
    return S.viewDist * S.tanHalfAngle;
}

// Display objects

int SgCreateObj(SgDrawFunc draw, void *data) {
    // Called first so the table exists before findObj searches it.
    Hash<ObjRec> *tab = objTab();
    int id;
    // A device with its own objects records the drawing now and supplies the id; SgSetAttr runs
    // first so the recording starts with the full attribute state.
    if (has(&SgDev::beginObj)) {
        id = S.dev->beginObj();
        SgSetAttr();
        if (draw)
            draw(data);
        call(&SgDev::endObj);
    } else {
        // Without device objects nothing is drawn now; a random id is drawn until it is unused.
        do
            id = RandInt32();
        while (findObj(id));
    }
    // A device may hand out an id that an object made on another device already has; the
    // newer object takes it over.
    if (ObjRec *old = findObj(id))
        *old = {id, draw, data};
    else if (tab)
        HashInsert(tab, ObjRec{id, draw, data}, 0);
    return id;
}

void SgDrawObj(int id) {
    // Device objects are drawn by id; otherwise the stored draw function is called, and an unknown
    // id draws nothing.
    if (has(&SgDev::beginObj)) {
        call(&SgDev::drawObj, id);
        return;
    }
    if (ObjRec *rec = findObj(id); rec && rec->draw)
        rec->draw(rec->data);
}

void SgReplaceObj(int id, SgDrawFunc draw, void *data) {
    ObjRec *rec = findObj(id);
    if (!rec) {
        SgRaiseError(SG_ERR_UNKNOWN_OBJECT, "SgReplaceObj");
        return;
    }
    // The record is updated on every device, so a later switch to a device without objects redraws
    // the new content.
    rec->draw = draw;
    rec->data = data;
    if (has(&SgDev::beginObj)) {
        call(&SgDev::replaceObj, id);
        SgSetAttr();
        if (draw)
            draw(data);
        call(&SgDev::endObj);
    }
}

void SgDestroyObj(int id) {
    if (!findObj(id)) {
        SgRaiseError(SG_ERR_UNKNOWN_OBJECT, "SgDestroyObj");
        return;
    }
    // Removed from the table before the device drops its copy.
    HashRemove(S.objTab.get(), ObjRec{id, nullptr, nullptr});
    if (has(&SgDev::beginObj))
        call(&SgDev::destroyObj, id);
}

// Frames and buffers

void SgClear() { call(&SgDev::clear); }

void SgEndFrame() {
    // calcHidden runs first so primitives collected for hidden-surface work are drawn before the
    // frame is closed.
    call(&SgDev::calcHidden);
    call(&SgDev::endFrame);
}

int SgRefresh() { return has(&SgDev::refresh) ? S.dev->refresh() : 0; }

void SgSetBuffer(int buffer) { call(&SgDev::setBuffer, buffer); }

// Only stored; no device slot is called.
void SgSetDoubleBuffer(int on) { S.doubleBuffer = on; }
int SgGetDoubleBuffer() { return S.doubleBuffer; }

// Attributes

void SgSetFeature(int i, int on) {
    // Out-of-range indices are ignored, leaving the stored features unchanged.
    if (i < 0 || i >= SG_FEATURE_COUNT)
        return;
    S.features[i] = on;
    call(&SgDev::setFeature, i, on);
}

int SgGetFeature(int i) { return (i >= 0 && i < SG_FEATURE_COUNT) ? S.features[i] : 0; }

void SgSetBackgroundColor(float r, float g, float b) {
    // An unchanged background is not resent. It goes through setColor with opacity 1 and a last
    // argument of 0, while drawing colours use 1.
    if (S.background.r == r && S.background.g == g && S.background.b == b)
        return;
    S.background = {r, g, b};
    call(&SgDev::setColor, r, g, b, 1.0f, 0);
}

void SgGetBackgroundColor(float *r, float *g, float *b) {
    *r = S.background.r;
    *g = S.background.g;
    *b = S.background.b;
}

void SgSetColor(float r, float g, float b) {
    // A pending opacity change forces a resend even for an unchanged colour.
    if (S.color.r == r && S.color.g == g && S.color.b == b && !S.opacityChanged)
        return;
    S.color = {r, g, b};
    SgUpdateColor();
}

void SgGetColor(float *r, float *g, float *b) {
    *r = S.color.r;
    *g = S.color.g;
    *b = S.color.b;
}

// Always sends colour plus opacity, and clears the pending opacity flag.
void SgUpdateColor() {
    S.opacityChanged = false;
    call(&SgDev::setColor, S.color.r, S.color.g, S.color.b, S.opacity, 1);
}

void SgSetMatProp(int i, float v) {
    if (i < 0 || i >= SG_MAT_PROP_COUNT)
        return;
    // Opacity travels with the colour.
    if (i == 5) {
        // matProp[5] itself is never written; SgGetMatProp answers index 5 from opacity.
        S.opacity = v;
        S.opacityChanged = true;
        return;
    }
    if (S.matProp[i] == v)
        return;
    S.matProp[i] = v;
    call(&SgDev::setMatProp, i, v);
}

float SgGetMatProp(int i) {
    if (i == 5)
        return S.opacity;
    return (i >= 0 && i < SG_MAT_PROP_COUNT) ? S.matProp[i] : 0.0f;
}

void SgSetTexture(const char *name) {
    // A null name becomes empty. Example: a 25-character name keeps its first 19 characters.
    std::string t = name ? name : "";
    // Attribute records hold 20 bytes; longer names are cut to what they can hold.
    if (t.size() > TextureMax)
        t.resize(TextureMax);
    if (t == S.texture)
        return;
    S.texture = t;
    call(&SgDev::setTexture, S.texture.c_str());
}

const char *SgGetTexture() { return S.texture.c_str(); }

void SgSetPrecision(int precision) {
    if (precision == S.precision)
        return;
    S.precision = precision;
    call(&SgDev::setPrecision, precision);
}

int SgGetPrecision() { return S.precision; }

void SgSetLineWidth(float width) {
    if (width == S.lineWidth)
        return;
    S.lineWidth = width;
    call(&SgDev::setLineWidth, width);
}

float SgGetLineWidth() { return S.lineWidth; }

void SgSetLineStyle(int style) {
    if (style == S.lineStyle)
        return;
    S.lineStyle = style;
    call(&SgDev::setLineStyle, style);
}

int SgGetLineStyle() { return S.lineStyle; }

void SgSetFogMode(int mode) {
    if (mode == S.fogMode)
        return;
    S.fogMode = mode;
    call(&SgDev::setFogMode, mode);
}

int SgGetFogMode() { return S.fogMode; }

void SgSetFogPar(int i, float v) {
    if (i < 0 || i >= SG_FOG_PAR_COUNT || S.fogPar[i] == v)
        return;
    S.fogPar[i] = v;
    call(&SgDev::setFogPar, i, v);
}

float SgGetFogPar(int i) { return (i >= 0 && i < SG_FOG_PAR_COUNT) ? S.fogPar[i] : 0.0f; }

namespace {

bool pointModel(int model) { return model == SG_SHADE_DOTS || model == SG_SHADE_LINES; }

} // namespace

// Example: with light on, switching to lines sends setLight(0) and leaves lightRequested at 1;
// switching back to a filled model sends the model and then setLight(1).
void SgSetShadeModel(int model) {
    if (model == S.shadeModel)
        return;
    S.shadeModel = model;
    // Dots and lines are drawn by the library itself and unlit.
    if (pointModel(model)) {
        if (S.lightApplied != 0) {
            call(&SgDev::setLight, 0);
            S.lightApplied = 0;
        }
        return;
    }
    call(&SgDev::setShadeModel, model);
    if (S.lightRequested != S.lightApplied) {
        call(&SgDev::setLight, S.lightRequested);
        S.lightApplied = S.lightRequested;
    }
}

int SgGetShadeModel() { return S.shadeModel; }

void SgSetLight(int state) {
    if (state == S.lightRequested)
        return;
    S.lightRequested = state;
    // While a dots or lines model is active the request is only recorded, to be applied when a
    // filled model returns.
    if (!pointModel(S.shadeModel)) {
        call(&SgDev::setLight, state);
        S.lightApplied = state;
    }
}

int SgGetLight() { return S.lightRequested; }

void SgSetLightPosition(const SgPoint3 *pos) {
    S.lightPos = *pos;
    SgPoint3 p = S.lightPos;
    call(&SgDev::setLightPosition, &p);
}

// Sends the applied light rather than the requested one, so a replay keeps point models unlit.
void SgSetShadeAttr() {
    call(&SgDev::setShadeModel, S.shadeModel);
    call(&SgDev::setLight, S.lightApplied);
    SgPoint3 p = S.lightPos;
    call(&SgDev::setLightPosition, &p);
}

// Everything is resent unconditionally, since after init or a device switch the device's own state
// is unknown; SgSetTextAttr also forgets the 2D font size.
void SgSetAttr() {
    call(&SgDev::setColor, S.background.r, S.background.g, S.background.b, 1.0f, 0);
    SgUpdateColor();
    for (int i = 0; i < SG_MAT_PROP_COUNT; i++)
        call(&SgDev::setMatProp, i, SgGetMatProp(i));
    call(&SgDev::setTexture, S.texture.c_str());
    call(&SgDev::setPrecision, S.precision);
    call(&SgDev::setLineWidth, S.lineWidth);
    call(&SgDev::setLineStyle, S.lineStyle);
    for (int i = 0; i < SG_FOG_PAR_COUNT; i++)
        call(&SgDev::setFogPar, i, S.fogPar[i]);
    call(&SgDev::setFogMode, S.fogMode);
    SgSetShadeAttr();
    SgSetTextAttr();
}

// Drawing

void SgDrawMarkers2D(const SgPoint2 *pts, int n) { markerBatches(&SgDev::drawMarkers2D, pts, n); }

void SgDrawLine2D(const SgPoint2 *p1, const SgPoint2 *p2) { call(&SgDev::drawLine2D, p1, p2); }

void SgDrawArrow2D(const SgPoint2 *p1, const SgPoint2 *p2) { call(&SgDev::drawArrow2D, p1, p2); }

void SgDrawPolyline2D(const SgPoint2 *pts, int n) {
    polylineBatches(&SgDev::drawPolyline2D, pts, n);
}

void SgDrawPolygon2D(const SgPoint2 *pts, int n) {
    // Vertices beyond SG_MAX_POLY are dropped.
    if (n > 0)
        call(&SgDev::drawPolygon2D, pts, std::min(n, SG_MAX_POLY));
}

void SgDrawShadedPolygon2D(const SgPoint2 *pts, const SgColor3 *cols, int n) {
    if (n > 0)
        call(&SgDev::drawShadedPolygon2D, pts, cols, std::min(n, SG_MAX_POLY));
}

int SgHas2DShading() { return has(&SgDev::drawShadedPolygon2D) ? 1 : 0; }

void SgDrawCircle2D(const SgPoint2 *c, float r) { call(&SgDev::drawCircle2D, c, r); }

void SgDrawDisc2D(const SgPoint2 *c, float r) { call(&SgDev::drawDisc2D, c, r); }

void SgDrawMarkers(const SgPoint3 *pts, int n) { markerBatches(&SgDev::drawMarkers, pts, n); }

void SgDrawLine(const SgPoint3 *p1, const SgPoint3 *p2) { call(&SgDev::drawLine, p1, p2); }

void SgDrawArrow(const SgPoint3 *p1, const SgPoint3 *p2) { call(&SgDev::drawArrow, p1, p2); }

void SgDrawPolyline(const SgPoint3 *pts, int n) { polylineBatches(&SgDev::drawPolyline, pts, n); }

void SgDrawPolygon(const SgPoint3 *pts, int n, const SgPoint3 *normal) {
    if (n < 1)
        return;
    n = std::min(n, SG_MAX_POLY);
    // In dots mode the vertices become markers; in lines mode the outline is closed by an extra
    // line from the last vertex back to the first.
    if (S.shadeModel == SG_SHADE_DOTS) {
        SgDrawMarkers(pts, n);
    } else if (S.shadeModel == SG_SHADE_LINES) {
        SgDrawPolyline(pts, n);
        SgDrawLine(pts + n - 1, pts);
    } else {
        call(&SgDev::drawPolygon, pts, n, normal);
    }
}

void SgDrawCircle(const SgPoint3 *c, float r, const SgPoint3 *normal) {
    call(&SgDev::drawCircle, c, r, normal);
}

void SgDrawDisc(const SgPoint3 *c, float r, const SgPoint3 *normal) {
    call(&SgDev::drawDisc, c, r, normal);
}

void SgDrawSphere(const SgPoint3 *c, float r) { call(&SgDev::drawSphere, c, r); }

void SgDrawCone(const SgPoint3 *p1, const SgPoint3 *p2, float r1, float r2, int cap1, int cap2) {
    call(&SgDev::drawCone, p1, p2, r1, r2, cap1, cap2);
}

void SgStartSurface(int kind) { call(&SgDev::startSurface, kind); }

// Points alternate between two rows, with even indices on one row. Example n = 6: lines mode draws
// the zigzag 0-1-2-3-4-5 plus 0-2 and 2-4.
void SgDrawTriMesh(const SgPoint3 *pts, const SgPoint3 *normals, int n) {
    // Fewer than three points make no triangle, so nothing is drawn.
    if (n <= 2)
        return;
    if (S.shadeModel == SG_SHADE_DOTS) {
        std::vector<SgPoint3> even;
        for (int k = 0; k < n; k += 2)
            even.push_back(pts[k]);
        SgDrawMarkers(even.data(), static_cast<int>(even.size()));
    } else if (S.shadeModel == SG_SHADE_LINES) {
        // Neighbouring strips of a grid share a row: each row and edge is drawn once.
        SgDrawPolyline(pts, n);
        for (int k = 0; k + 2 < n; k += 2)
            SgDrawLine(pts + k, pts + k + 2);
    } else {
        call(&SgDev::drawTriMesh, pts, normals, n);
    }
}

// Example n = 5 in lines mode: k = 0 and 2 give segments 0-1, 1-2, 0-2 and 2-3, 3-4, 2-4, each
// coloured by its starting vertex.
void SgDrawColorTriMesh(const SgPoint3 *pts, const SgPoint3 *normals, const SgColor3 *cols, int n) {
    if (n <= 2)
        return;
    SgColor3 old = S.color;
    auto color = [](const SgColor3 &c) { SgSetColor(c.r, c.g, c.b); };
    if (S.shadeModel == SG_SHADE_DOTS) {
        for (int k = 0; k < n; k += 2) {
            color(cols[k]);
            SgDrawMarkers(pts + k, 1);
        }
    } else if (S.shadeModel == SG_SHADE_LINES) {
        for (int k = 0; k < n - 2; k += 2) {
            color(cols[k]);
            SgDrawLine(pts + k, pts + k + 1);
            color(cols[k + 1]);
            SgDrawLine(pts + k + 1, pts + k + 2);
            color(cols[k + 2]);
            SgDrawLine(pts + k, pts + k + 2);
        }
    } else {
        call(&SgDev::drawColorTriMesh, pts, normals, cols, n);
    }
    // SgSetColor may skip an unchanged colour; SgUpdateColor then makes sure the device ends on
    // the saved colour and opacity.
    SgSetColor(old.r, old.g, old.b);
    SgUpdateColor();
}

// pts1 and pts2 are two rows of n points each; lines mode draws row one and a rung to each partner
// point.
void SgDrawStrip(const SgPoint3 *pts1, const SgPoint3 *pts2, const SgPoint3 *normals1,
                 const SgPoint3 *normals2, int n) {
    if (n <= 1)
        return;
    if (S.shadeModel == SG_SHADE_DOTS) {
        SgDrawMarkers(pts1, n);
    } else if (S.shadeModel == SG_SHADE_LINES) {
        SgDrawPolyline(pts1, n);
        for (int i = 0; i < n; i++)
            SgDrawLine(pts1 + i, pts2 + i);
    } else {
        call(&SgDev::drawStrip, pts1, pts2, normals1, normals2, n);
    }
}

void SgDrawColorStrip(const SgPoint3 *pts1, const SgPoint3 *pts2, const SgPoint3 *normals1,
                      const SgPoint3 *normals2, const SgColor3 *cols1, const SgColor3 *cols2,
                      int n) {
    // A strip needs at least two points per row.
    if (n <= 1)
        return;
    SgColor3 old = S.color;
    auto color = [](const SgColor3 &c) { SgSetColor(c.r, c.g, c.b); };
    if (S.shadeModel == SG_SHADE_DOTS) {
        for (int i = 0; i < n; i++) {
            color(cols1[i]);
            SgDrawMarkers(pts1 + i, 1);
        }
    } else if (S.shadeModel == SG_SHADE_LINES) {
        // Row segments and rungs are coloured by the starting point's colour; the last rung is
        // drawn after the loop because it has no row segment after it.
        for (int i = 0; i < n - 1; i++) {
            color(cols1[i]);
            SgDrawLine(pts1 + i, pts1 + i + 1);
            SgDrawLine(pts1 + i, pts2 + i);
        }
        color(cols1[n - 1]);
        SgDrawLine(pts1 + n - 1, pts2 + n - 1);
    } else {
        call(&SgDev::drawColorStrip, pts1, pts2, normals1, normals2, cols1, cols2, n);
    }
    SgSetColor(old.r, old.g, old.b);
    SgUpdateColor();
}

void SgEndSurface() { call(&SgDev::endSurface); }

// Text

void SgSetFont(const char *name) {
    if (name)
        S.font = name;
    else
        S.font.reset();
    // Sent every time, with no check for an unchanged name.
    call(&SgDev::setFont, S.font ? S.font->c_str() : nullptr);
}

const char *SgGetFont() { return S.font ? S.font->c_str() : nullptr; }

void SgSetFontSize(float size) {
    // Only the 3D size is sent here; the 2D size follows lazily through sendFontSize2D.
    if (size == S.fontSize)
        return;
    S.fontSize = size;
    call(&SgDev::setFontSize, size);
}

float SgGetFontSize() { return S.fontSize; }

float SgGetTextWidth(const char *text, float size) {
    // Returns 0 without device support or for a null text.
    return has(&SgDev::getTextWidth) && text ? S.dev->getTextWidth(text, size) : 0.0f;
}

void SgSetTextAttr() {
    call(&SgDev::setFont, S.font ? S.font->c_str() : nullptr);
    call(&SgDev::setFontSize, S.fontSize);
    // Forgetting the 2D size makes the next 2D text send it again.
    S.last2DSize.reset();
}

void SgDrawAnnot2D(const SgPoint2 *pos, const char *text) {
    // A null text is ignored before any font size is sent.
    if (!text)
        return;
    sendFontSize2D();
    call(&SgDev::drawAnnot2D, pos, text);
}

void SgDrawText2D(const SgPoint2 *pos, const char *text) {
    if (!text)
        return;
    sendFontSize2D();
    call(&SgDev::drawText2D, pos, text);
}

void SgDrawAnnot(const SgPoint3 *pos, const char *text) {
    if (text)
        call(&SgDev::drawAnnot, pos, text);
}

void SgDrawText(const SgPoint3 *pos, const SgPoint2 *offset, const char *text) {
    if (!text)
        return;
    // The offset is scaled by the depth factor at z = 0; with the defaults that factor is 1, so an
    // offset of (0.1, 0) moves x by 0.1.
    float f = SgGetDepthFact(0.0f);
    SgPoint2 off = offset ? *offset : SgPoint2{0.0f, 0.0f};
    SgPoint3 p = {pos->x + f * off.x, pos->y + f * off.y, pos->z};
    call(&SgDev::drawText, &p, text);
}

void SgGetTextBox(SgPoint3 *lo, SgPoint3 *hi, SgPoint2 *lo2, SgPoint2 *hi2, const SgPoint3 *pos,
                  const SgPoint2 *offset, const char *text, float size) {
    // Example with view point z = 1, angle pi/2 and projection 1, pos z = 0.5: f1 = 0.5, k = 2, f0
    // = 1 * 2 = 2, so pos x = 0.1 gives lo2.x = 0.2 + 2 * offset x.
    float f1 = SgGetDepthFact(pos->z);
    // At or behind the eye the text has no size on the screen: an empty box at its position.
    if (!(f1 > 0.0f)) {
        *lo = *hi = *pos;
        *lo2 = *hi2 = {0.0f, 0.0f};
        return;
    }
    // lo2 and hi2 are the box in screen terms; lo and hi carry it back to the text's depth by
    // multiplying by f1.
    float k = 1.0f / f1;
    float f0 = SgGetDepthFact(0.0f) * k;
    float w = SgGetTextWidth(text, size);
    SgPoint2 off = offset ? *offset : SgPoint2{0.0f, 0.0f};
    *lo2 = {k * pos->x + f0 * off.x, k * pos->y + f0 * off.y};
    *hi2 = {lo2->x + f0 * w, lo2->y + f0 * size};
    *lo = {f1 * lo2->x, f1 * lo2->y, pos->z};
    *hi = {f1 * hi2->x, f1 * hi2->y, pos->z};
}

// Modelling transformation

void SgRotateX(float angle) { call(&SgDev::rotateX, angle); }
void SgRotateY(float angle) { call(&SgDev::rotateY, angle); }
void SgRotateZ(float angle) { call(&SgDev::rotateZ, angle); }
void SgTranslate(const SgPoint3 *v) { call(&SgDev::translate, v); }
void SgScale(float sx, float sy, float sz) { call(&SgDev::scale, sx, sy, sz); }
void SgSetMatrix(const float m[16]) { call(&SgDev::setMatrix, m); }
void SgMultMatrix(const float m[16]) { call(&SgDev::multMatrix, m); }
void SgPushMatrix() { call(&SgDev::pushMatrix); }
void SgPopMatrix() { call(&SgDev::popMatrix); }

// Plot runs

namespace {

// Switches to a file or off-screen device for one frame; the screen device is remembered.
void startRun(const char *device, std::FILE *f, int orient, float gamma, float x, float y, float w,
              float h) {
    // The caller has already checked the device name, so the result of SgSetDevice is not tested
    // here.
    S.plotFile.reset(f);
    S.plotting = true;
    S.orient = orient;
    S.gamma = gamma;
    // Device and viewport are saved before the switch; SgInit then replays attributes and view
    // into the new device.
    S.plotOld = saveDev();
    SgGetViewport(&S.oldVp[0], &S.oldVp[1], &S.oldVp[2], &S.oldVp[3]);
    SgSetDevice(device);
    SgSetViewport(x, y, w, h);
    SgInit(nullptr, nullptr);
    SgUpdateViewport();
    SgUpdateView();
}

} // namespace

int SgStartPlot(const char *device, const char *file, int orient, float gamma, float x, float y,
                float w, float h) {
    // Checked before the file is opened, so that a wrong name leaves no empty file behind.
    if (S.plotting || !findDevice(device) || !file)
        return 1;
    std::FILE *f = std::fopen(file, "w");
    if (!f)
        return 1;
    startRun(device, f, orient, gamma, x, y, w, h);
    return 0;
}

int SgStartOffscreen(const char *device, float x, float y, float w, float h) {
    if (S.plotting || !findDevice(device))
        return 1;
    // Without a file, the SgPlotOutput functions write nothing during this run.
    startRun(device, nullptr, 0, 1.0f, x, y, w, h);
    return 0;
}

void SgEndPlot() {
    if (!S.plotting)
        return;
    // The plot device is cleaned up before its file is closed; then the screen device, its
    // viewport and its attributes come back.
    SgCleanup();
    S.plotFile.reset();
    S.plotting = false;
    restoreDev(S.plotOld);
    SgSetViewport(S.oldVp[0], S.oldVp[1], S.oldVp[2], S.oldVp[3]);
    SgUpdateView();
    SgSetAttr();
}

void SgPlotOutputStr(const char *s) {
    // Output calls outside a plot run, or during an off-screen run, are ignored.
    if (S.plotFile && s)
        std::fprintf(S.plotFile.get(), "%s", s);
}

void SgPlotOutputInt(int i) {
    if (S.plotFile)
        std::fprintf(S.plotFile.get(), "%d", i);
}

void SgPlotOutputFloat(float f) {
    if (!S.plotFile)
        return;
    // Keeps denormal noise such as 1e-38 out of the files.
    double v = std::fabs(f) < 1e-30f ? 0.0 : static_cast<double>(f);
    // Four significant digits: 3.14159 is written as 3.142.
    std::fprintf(S.plotFile.get(), "%.4g", v);
}

int SgPlotGetOrient() { return S.orient; }
float SgPlotGetGamma() { return S.gamma; }

void SgPlotDoGamma(float *r, float *g, float *b) {
    // Example: gamma 2 turns a channel of 0.5 into 0.25. A gamma of exactly 1 leaves colours
    // untouched.
    if (S.gamma == 1.0f)
        return;
    *r = std::pow(*r, S.gamma);
    *g = std::pow(*g, S.gamma);
    *b = std::pow(*b, S.gamma);
}

// Pick runs

void SgStartPick(float x, float y) {
    S.picking = true;
    S.pickPoint = {x, y};
    // Resets the best hit to the sentinel so the first recorded distance always wins.
    S.bestDist = FloatMax;
    S.bestDepth = FloatMax;
    S.currType = S.currObj = nullptr;
    S.bestType = S.bestObj = nullptr;
    S.bestIndex = 0;
    S.pickOld = saveDev();
    // Without a pick device nothing is switched and nothing will be hit.
    S.pickSwitched = SgSetDevice("Pick") == 0;
    // pickSwitched false also tells SgEndPick not to restore a device.
    if (!S.pickSwitched)
        return;
    SgInit(nullptr, nullptr);
    SgUpdateViewport();
    SgUpdateView();
}

void SgSetPickObj(void *type, void *obj) {
    // Later SgPickDist calls credit their hits to this type and object.
    S.currType = type;
    S.currObj = obj;
}

void SgPickGetPoint(SgPoint2 *p) { *p = S.pickPoint; }

void SgPickDist(float dist2, float z, int index) {
    // Distances reported before any pick object is set are ignored.
    if (!S.currType && !S.currObj)
        return;
    // Accepts a squared distance no larger than the best; among exact hits (0) the smaller z wins.
    // Example: best 0 at z 0.4, a new 0 at z 0.6 is rejected and one at z 0.3 replaces it. NaN
    // fails both comparisons and is rejected.
    if (!(dist2 <= S.bestDist) || !(dist2 > 0.0f || z <= S.bestDepth))
        return;
    S.bestDist = dist2;
    if (dist2 == 0.0f)
        S.bestDepth = z;
    S.bestType = S.currType;
    S.bestObj = S.currObj;
    S.bestIndex = index;
}

void SgEndPick(void **type, void **obj, int *index, float *dist) {
    // The device is restored only when the run switched to the Pick device.
    if (S.picking && S.pickSwitched) {
        SgCleanup();
        restoreDev(S.pickOld);
        SgSetAttr();
    }
    S.picking = S.pickSwitched = false;
    if (type)
        *type = S.bestType;
    if (obj)
        *obj = S.bestObj;
    if (index)
        *index = S.bestIndex;
    if (dist)
        *dist = std::sqrt(S.bestDist);
}

// Errors

void SgSetErrorHandler(SgErrorHandler handler) {
    // A null handler restores the default one.
    ErrorHandler = handler ? handler : defaultErrorHandler;
}

// A null text reaches the handler as an empty string.
void SgRaiseError(int code, const char *text) { ErrorHandler(code, text ? text : ""); }

const char *SgErrorMessage(int code) {
    static const char *const messages[] = {
        "unknown device", "wrong mode",         "unknown object",    "illegal value",
        "out of memory",  "matrix stack empty", "matrix stack full",
    };
    constexpr int count = sizeof(messages) / sizeof(messages[0]);
    // Codes index the table: 2 gives "unknown object"; anything outside 0..6 gives "unknown
    // error".
    return (code >= 0 && code < count) ? messages[code] : "unknown error";
}

void SgReset() {
    // Besides resetting S, the device list, the handler and the default and NO devices' own state
    // are reset too.
    S = SgState{};
    DevList = builtinDevices();
    ErrorHandler = defaultErrorHandler;
    SgDefReset();
    SgNOReset();
}
