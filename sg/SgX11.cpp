/*
 * Draws 2D plots into an X11 window that the host program supplies through the setters at the end.
 * Clear sizes an off-screen pixmap to the window and fills it with the background. The drawing
 * calls then go to the current drawable, which is that pixmap unless the front buffer was chosen,
 * and EndFrame or Refresh copy the pixmap onto the window. Colours become pixels through a hash
 * cache of allocated cells, falling back to the nearest cell of the default colormap when
 * allocation fails, or through a 4×4×4 shade palette when shading is on. All of this shares the
 * single state X, which X11Reset frees and restores to its defaults.
 */
#include "sg/SgX11.h"

#include "lib/Hash.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Bucket count of the colour cache.
constexpr int ColorTabSize = 257;
// Levels per component of the shade palette, whose 64 entries shadeColors holds.
constexpr int ShadeLevels = 4;

// Cache entry: the 16-bit components form the key, and pixel is the cell allocated for them.
struct ColorEntry {
    unsigned short r, g, b;
    unsigned long pixel;
};

struct X11State {
    Display *dpy = nullptr;
    Window window = 0;
    Pixmap pixmap = 0;
    Drawable drawable = 0;
    Colormap colormap = 0;
    GC gc = nullptr;
    XFontStruct *font = nullptr;
    bool fontTried = false;
    int winWidth = 0, winHeight = 0;
    // Set when drawing went straight to the window, so the pixmap no longer matches it and Refresh
    // must not copy it.
    bool windowModified = false;
    bool frontBuffer = false;

    std::unique_ptr<Hash<ColorEntry>> colorTab;
    std::vector<XColor> fullColorMap;
    int cellNo = 0;
    unsigned long bgCol = 0;
    // The background components, white until set; they are compared only once bgSet is true, to
    // recognise a foreground equal to the background.
    unsigned short bgR = 65535, bgG = 65535, bgB = 65535;
    bool bgSet = false;
    unsigned long fgCol = 0;
    bool shadingOn = false;
    bool shadeAllocated = false;
    unsigned long shadeColors[ShadeLevels * ShadeLevels * ShadeLevels] = {};
};

X11State X;

int defaultScreen() { return DefaultScreen(X.dpy); }

Colormap defaultColormap() { return DefaultColormap(X.dpy, defaultScreen()); }

// Created on first use against the window, with round caps and joins; without a display and a
// window it stays null and callers return early.
GC gc() {
    if (!X.gc && X.dpy && X.window) {
        XGCValues v;
        v.cap_style = CapRound;
        v.join_style = JoinRound;
        X.gc = XCreateGC(X.dpy, X.window, GCCapStyle | GCJoinStyle, &v);
    }
    return X.gc;
}

// Drawing needs all three: a display, a drawable and a GC.
bool ready() { return X.dpy && X.drawable && gc(); }

Hash<ColorEntry> *colorTab() {
    if (!X.colorTab)
        X.colorTab = HashOpen<ColorEntry>(
            ColorTabSize,
            [](const ColorEntry *e, int size) {
                // Only the 16-bit components are hashed and compared, and the compare returns 0
                // for equal colours, so a search key with pixel 0 finds the stored entry.
                unsigned long h = (static_cast<unsigned long>(e->r) * 37 + e->g) * 37 + e->b;
                return static_cast<int>(h % static_cast<unsigned long>(size));
            },
            [](const ColorEntry *a, const ColorEntry *b) {
                return a->r == b->r && a->g == b->g && a->b == b->b ? 0 : 1;
            });
    return X.colorTab.get();
}

// The first cell with the smallest distance wins; the background is skipped on request.
unsigned long approxColor(unsigned short r, unsigned short g, unsigned short b,
                          bool avoidBackground) {
    // The whole default colormap is read once, on the first failed allocation, and kept for later
    // lookups.
    if (X.fullColorMap.empty()) {
        Visual *vis = DefaultVisual(X.dpy, defaultScreen());
        X.cellNo = vis->map_entries;
        try {
            X.fullColorMap.resize(static_cast<size_t>(X.cellNo));
        } catch (const std::bad_alloc &) {
            SgRaiseError(SG_ERR_OUT_OF_MEMORY, "SgX11SetColor");
            return 0;
        }
        for (int i = 0; i < X.cellNo; i++) {
            X.fullColorMap[static_cast<size_t>(i)].pixel = static_cast<unsigned long>(i);
            X.fullColorMap[static_cast<size_t>(i)].flags = DoRed | DoGreen | DoBlue;
        }
        XQueryColors(X.dpy, defaultColormap(), X.fullColorMap.data(), X.cellNo);
    }
    long best = -1;
    unsigned long pixel = 0;
    for (const XColor &c : X.fullColorMap) {
        if (avoidBackground && c.pixel == X.bgCol)
            continue;
        // Distance is the sum of absolute differences in 16-bit units: target (65535, 0, 0)
        // against a cell (60000, 1000, 0) gives 5535 + 1000 = 6535.
        long d = std::labs(static_cast<long>(c.red) - r) +
                 std::labs(static_cast<long>(c.green) - g) +
                 std::labs(static_cast<long>(c.blue) - b);
        if (best < 0 || d < best) {
            best = d;
            pixel = c.pixel;
        }
    }
    // If every cell is skipped, best stays negative and pixel 0 is returned.
    return pixel;
}

unsigned long getColor(float rf, float gf, float bf, bool avoidBackground) {
    ColorEntry key{static_cast<unsigned short>(X11ColorComponent(rf)),
                   static_cast<unsigned short>(X11ColorComponent(gf)),
                   static_cast<unsigned short>(X11ColorComponent(bf)), 0};
    unsigned long pixel;
    // Only successful allocations are cached, so a colour whose allocation failed is tried again
    // on each call.
    if (ColorEntry *e = HashSearch(colorTab(), key)) {
        pixel = e->pixel;
    } else {
        XColor c;
        c.red = key.r;
        c.green = key.g;
        c.blue = key.b;
        c.flags = DoRed | DoGreen | DoBlue;
        if (XAllocColor(X.dpy, defaultColormap(), &c)) {
            pixel = c.pixel;
            key.pixel = pixel;
            HashInsert(colorTab(), key, 0);
        } else {
            pixel = approxColor(key.r, key.g, key.b, false);
        }
    }
    // A foreground that would land on the background cell is moved to the nearest other cell so it
    // stays visible; SetColor handles the exact background colour before this.
    if (avoidBackground && X.bgSet && pixel == X.bgCol)
        pixel = approxColor(key.r, key.g, key.b, true);
    return pixel;
}

void allocShades() {
    // Entry i*16 + j*4 + k holds the components i/3, j/3 and k/3, so each level is one of 0, 1/3,
    // 2/3 and 1.
    for (int i = 0; i < ShadeLevels; i++)
        for (int j = 0; j < ShadeLevels; j++)
            for (int k = 0; k < ShadeLevels; k++)
                X.shadeColors[i * 16 + j * 4 + k] =
                    getColor(static_cast<float>(i) / 3.0f, static_cast<float>(j) / 3.0f,
                             static_cast<float>(k) / 3.0f, false);
    X.shadeAllocated = true;
}

XPoint mapPoint(const SgPoint2 *p) {
    float q[2];
    SgVpMapPoint(q, p);
    // Device coordinates are truncated to short, the coordinate type of XPoint.
    return {static_cast<short>(q[0]), static_cast<short>(q[1])};
}

std::vector<XPoint> mapPoints(const SgPoint2 *pts, int n) {
    // A negative n gives an empty list.
    std::vector<XPoint> xp(static_cast<size_t>(std::max(n, 0)));
    for (int i = 0; i < n; i++)
        xp[static_cast<size_t>(i)] = mapPoint(&pts[i]);
    return xp;
}

int SgX11Init(int *, char **) { return 0; }
void SgX11Cleanup() {}

void SgX11Clear() {
    // A display, a window and a GC are needed; without them the frame is not cleared.
    if (!X.dpy || !X.window || !gc())
        return;
    XWindowAttributes attr;
    if (!XGetWindowAttributes(X.dpy, X.window, &attr))
        return;
    // A resized window needs a new pixmap. The drawable is zeroed when it was the old pixmap, so
    // that X11SetPixmap below adopts the new one instead of keeping a freed id.
    if (attr.width != X.winWidth || attr.height != X.winHeight) {
        if (X.pixmap) {
            if (X.drawable == X.pixmap)
                X.drawable = 0;
            XFreePixmap(X.dpy, X.pixmap);
            X.pixmap = 0;
        }
        X.winWidth = attr.width;
        X.winHeight = attr.height;
    }
    if (!X.pixmap) {
        X11SetPixmap(XCreatePixmap(X.dpy, X.window, static_cast<unsigned>(X.winWidth),
                                   static_cast<unsigned>(X.winHeight),
                                   static_cast<unsigned>(attr.depth)));
        // The window is the drawable only from setting it; frames go to the pixmap unless
        // the front buffer was asked for.
        if (!X.frontBuffer)
            X.drawable = X.pixmap;
    }
    // The fill uses the background on the shared GC, and the foreground is put back afterwards so
    // drawing resumes in the current colour. The pixmap is the one cleared, even in front-buffer
    // mode.
    XSetForeground(X.dpy, X.gc, X.bgCol);
    XFillRectangle(X.dpy, X.pixmap, X.gc, 0, 0, static_cast<unsigned>(X.winWidth),
                   static_cast<unsigned>(X.winHeight));
    XSetForeground(X.dpy, X.gc, X.fgCol);
}

void SgX11DrawMarkers(const SgPoint2 *pts, int n) {
    if (!ready() || n <= 0)
        return;
    // At most SG_MAX_POINTS markers are drawn per call.
    std::vector<XPoint> xp = mapPoints(pts, std::min(n, SG_MAX_POINTS));
    XDrawPoints(X.dpy, X.drawable, X.gc, xp.data(), static_cast<int>(xp.size()), CoordModeOrigin);
}

void SgX11DrawLine(const SgPoint2 *p1, const SgPoint2 *p2) {
    if (!ready())
        return;
    XPoint a = mapPoint(p1), b = mapPoint(p2);
    // The server may draw nothing for a thin line of no length; small glyphs (a dot) need it.
    if (a.x == b.x && a.y == b.y)
        XDrawPoint(X.dpy, X.drawable, X.gc, a.x, a.y);
    else
        XDrawLine(X.dpy, X.drawable, X.gc, a.x, a.y, b.x, b.y);
}

void SgX11DrawPolyline(const SgPoint2 *pts, int n) {
    if (!ready() || n <= 0)
        return;
    std::vector<XPoint> xp = mapPoints(pts, n);
    // A polyline that maps onto one pixel is drawn as a point, for the same reason as in DrawLine;
    // this also covers n = 1.
    const bool onePixel = std::all_of(
        xp.begin(), xp.end(), [&](const XPoint &q) { return q.x == xp[0].x && q.y == xp[0].y; });
    if (onePixel)
        XDrawPoint(X.dpy, X.drawable, X.gc, xp[0].x, xp[0].y);
    else
        XDrawLines(X.dpy, X.drawable, X.gc, xp.data(), n, CoordModeOrigin);
}

void SgX11DrawPolygon(const SgPoint2 *pts, int n) {
    if (!ready() || n <= 0)
        return;
    std::vector<XPoint> xp = mapPoints(pts, n);
    // The Convex hint lets the server use its fast fill, so the points must form a convex polygon
    // for a correct result.
    XFillPolygon(X.dpy, X.drawable, X.gc, xp.data(), n, Convex, CoordModeOrigin);
}

void arc(const SgPoint2 *centre, float radius, bool fill) {
    if (!ready())
        return;
    XPoint c = mapPoint(centre);
    // Negative mapped radii become 0. The arc's box starts at the centre minus r and is 2r wide
    // and high; angles are in 64ths of a degree, so 360 * 64 is the full circle.
    int r = static_cast<int>(SgVpMapSize(radius));
    if (r < 0)
        r = 0;
    auto d = static_cast<unsigned>(2 * r);
    if (fill)
        XFillArc(X.dpy, X.drawable, X.gc, c.x - r, c.y - r, d, d, 0, 360 * 64);
    else
        XDrawArc(X.dpy, X.drawable, X.gc, c.x - r, c.y - r, d, d, 0, 360 * 64);
}

void SgX11DrawCircle(const SgPoint2 *centre, float radius) { arc(centre, radius, false); }
void SgX11DrawDisc(const SgPoint2 *centre, float radius) { arc(centre, radius, true); }

void SgX11DrawAnnot(const SgPoint2 *pos, const char *text) {
    if (!ready() || !text)
        return;
    // The fixed font is loaded at most once; if it cannot be loaded, annotations are skipped until
    // X11Reset.
    if (!X.fontTried) {
        X.fontTried = true;
        X.font = XLoadQueryFont(X.dpy, "fixed");
    }
    if (!X.font)
        return;
    XSetFont(X.dpy, X.gc, X.font->fid);
    XPoint p = mapPoint(pos);
    // X draws the text with its baseline at the mapped y.
    XDrawString(X.dpy, X.drawable, X.gc, p.x, p.y, text, static_cast<int>(std::strlen(text)));
}

void SgX11SetBuffer(int buffer) {
    // 1 draws straight into the window and marks it modified; any other value draws into the
    // pixmap, or into the window while no pixmap exists yet.
    X.frontBuffer = buffer == 1;
    if (buffer == 1) {
        X.drawable = X.window;
        X.windowModified = true;
    } else {
        X.drawable = X.pixmap ? X.pixmap : X.window;
    }
}

void copyPixmap() {
    // The whole window area is copied, then the request queue is flushed so the frame shows
    // without waiting for other requests.
    XCopyArea(X.dpy, X.pixmap, X.window, X.gc, 0, 0, static_cast<unsigned>(X.winWidth),
              static_cast<unsigned>(X.winHeight), 0, 0);
    XFlush(X.dpy);
}

void SgX11EndFrame() {
    if (!X.dpy || !X.pixmap || !X.window || !gc())
        return;
    copyPixmap();
    // Window and pixmap match again, so Refresh may copy.
    X.windowModified = false;
}

int SgX11Refresh() {
    // Returns 1 only when it copied the pixmap. It returns 0 when the window was drawn into
    // directly or its size differs from the last clear, since the pixmap cannot restore it then.
    if (!X.dpy || !X.pixmap || !X.window || X.windowModified || !gc())
        return 0;
    XWindowAttributes attr;
    if (!XGetWindowAttributes(X.dpy, X.window, &attr) || attr.width != X.winWidth ||
        attr.height != X.winHeight)
        return 0;
    copyPixmap();
    return 1;
}

void SgX11SetFeature(int feature, int on) {
    // Only feature 4, the shade palette, is handled. The palette is allocated when shading is
    // turned on with a display present, otherwise on the next foreground colour.
    if (feature != 4)
        return;
    X.shadingOn = on != 0;
    if (X.shadingOn && !X.shadeAllocated && X.dpy)
        allocShades();
}

void SgX11SetColor(float r, float g, float b, float, int foreground) {
    if (!X.dpy)
        return;
    if (!foreground) {
        // The background pixel is also set on the GC and as the window background, which the
        // server paints on exposure. Alpha is ignored.
        X.bgCol = getColor(r, g, b, false);
        X.bgR = static_cast<unsigned short>(X11ColorComponent(r));
        X.bgG = static_cast<unsigned short>(X11ColorComponent(g));
        X.bgB = static_cast<unsigned short>(X11ColorComponent(b));
        X.bgSet = true;
        if (gc())
            XSetBackground(X.dpy, X.gc, X.bgCol);
        if (X.window)
            XSetWindowBackground(X.dpy, X.window, X.bgCol);
        return;
    }
    unsigned r16 = X11ColorComponent(r), g16 = X11ColorComponent(g), b16 = X11ColorComponent(b);
    // A foreground equal to the background takes the background pixel, so drawing in it erases.
    if (X.bgSet && r16 == X.bgR && g16 == X.bgG && b16 == X.bgB) {
        X.fgCol = X.bgCol;
    } else if (X.shadingOn) {
        if (!X.shadeAllocated)
            allocShades();
        auto cell = [](float c) {
            // Each component falls into one of four cells: 0.5 × 3.9999 is 1.99995, which is cell
            // 1, and 1.0 gives cell 3. So (1, 0.5, 0) picks entry 3*16 + 1*4 + 0 = 52.
            return std::clamp(static_cast<int>(static_cast<double>(c) * 3.9999), 0, 3);
        };
        X.fgCol = X.shadeColors[cell(r) * 16 + cell(g) * 4 + cell(b)];
    } else {
        X.fgCol = getColor(r, g, b, true);
    }
    if (gc())
        XSetForeground(X.dpy, X.gc, X.fgCol);
}

void SgX11SetLineWidth(float width) {
    // Widths are truncated and negatives become 0, which X draws as a thin line. This call also
    // sets the style back to solid, so a dash style must be set after the width.
    if (gc())
        XSetLineAttributes(X.dpy, X.gc, static_cast<unsigned>(std::max(width, 0.0f)), LineSolid,
                           CapRound, JoinRound);
}

void SgX11SetLineStyle(int style) {
    if (!gc())
        return;
    XGCValues v;
    // Style 1 is dashed; every other value is solid.
    v.line_style = style == 1 ? LineOnOffDash : LineSolid;
    XChangeGC(X.dpy, X.gc, GCLineStyle, &v);
}

} // namespace

// yDown is 1 because y grows downward in X11 windows.
SgDev SgX11Dev = {
    .initialized = 0,
    .yDown = 1,
    .dim = 2,
    .init = SgX11Init,
    .cleanup = SgX11Cleanup,
    .clear = SgX11Clear,
    .drawMarkers2D = SgX11DrawMarkers,
    .drawLine2D = SgX11DrawLine,
    .drawPolyline2D = SgX11DrawPolyline,
    .drawPolygon2D = SgX11DrawPolygon,
    .drawCircle2D = SgX11DrawCircle,
    .drawDisc2D = SgX11DrawDisc,
    .drawAnnot2D = SgX11DrawAnnot,
    .setBuffer = SgX11SetBuffer,
    .endFrame = SgX11EndFrame,
    .refresh = SgX11Refresh,
    .setFeature = SgX11SetFeature,
    .setColor = SgX11SetColor,
    .setLineWidth = SgX11SetLineWidth,
    .setLineStyle = SgX11SetLineStyle,
};

// Clamps to 0..1 and scales so that each of the 65536 values gets an equal share: 0.5 gives 32767
// and 1.0 gives 65535.
unsigned X11ColorComponent(float c) {
    // In float, 65535.9999 is 65536 and white would wrap to black.
    double d = std::clamp(static_cast<double>(c), 0.0, 1.0);
    return static_cast<unsigned>(d * 65535.9999);
}

void X11SetDisplay(_XDisplay *dpy) { X.dpy = dpy; }
_XDisplay *X11GetDisplay() { return X.dpy; }

void X11SetWindow(unsigned long window) {
    // The drawable follows the window only when it was unset or was the old window, so a pixmap
    // drawable is kept.
    if (X.drawable == 0 || X.drawable == X.window)
        X.drawable = window;
    X.window = window;
}
unsigned long X11GetWindow() { return X.window; }

void X11SetPixmap(unsigned long pixmap) {
    // Same rule as for the window: a drawable that was set to the window stays on it.
    if (X.drawable == 0 || X.drawable == X.pixmap)
        X.drawable = pixmap;
    X.pixmap = pixmap;
}
unsigned long X11GetPixmap() { return X.pixmap; }

void X11SetDrawable(unsigned long drawable) { X.drawable = drawable; }
unsigned long X11GetDrawable() { return X.drawable; }
// Stored for the getter; colour allocation here uses the screen's default colormap.
void X11SetColormap(unsigned long colormap) { X.colormap = colormap; }
unsigned long X11GetColormap() { return X.colormap; }
unsigned long X11GetForegroundPixel() { return X.fgCol; }
unsigned long X11GetBackgroundPixel() { return X.bgCol; }

void X11Reset() {
    // The pixmap, GC and font are freed on the server, while the window belongs to the host and is
    // left alone. Then every field, including the colour cache and the display, goes back to its
    // default.
    if (X.dpy) {
        if (X.pixmap)
            XFreePixmap(X.dpy, X.pixmap);
        if (X.gc)
            XFreeGC(X.dpy, X.gc);
        if (X.font)
            XFreeFont(X.dpy, X.font);
    }
    X.colorTab.reset();
    X = X11State{};
}
