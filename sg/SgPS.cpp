/*
 * Writes the picture as Encapsulated PostScript through the SgPlotOutput functions. SgPSInit emits
 * the header, bounding box, a prolog of short operator names and the page setup. Each drawing call
 * writes operands followed by one of those names; SgPSEndFrame writes showpage and SgPSCleanup the
 * trailer. Setup scales the page by 72, so coordinates are in inches. A file-wide PSState, St,
 * holds the line width and style, a pending foreground colour that is written lazily before the
 * next stroke or fill, and the font state used for Greek, superscript and subscript text. SgPSDev
 * and SgCPSDev share these functions, and SgCPSDev adds colour and shaded polygons drawn as
 * clipped images.
 */
#include "sg/SgPS.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Thinnest line written, in inches.
constexpr float MinLineWidth = 0.0033333f;
constexpr float DashLength = 0.02f;
// Scripts use 0.65 of the full font size. Superscripts rise by 0.4 of the full size and subscripts
// drop by 0.25 of it.
constexpr float ScriptScale = 0.65f;
constexpr float SupRaise = 0.4f;
constexpr float SubLower = -0.25f;
// Width of each eye's picture in inches.
constexpr float StereoWidth = 2.6f;
// Upper bound on the image cells per axis for a shaded polygon.
constexpr int MaxCells = 256;

struct PSState {
    float lineWidth = MinLineWidth; // as written, in inches
    int lineStyle = 0;
    SgColor3 color = {0.0f, 0.0f, 0.0f};
    // Set when the foreground colour has not yet been written.
    bool colorChanged = false;
    // fullSize is the size of normal text; size is the current size, smaller inside a script.
    float fullSize = 0.0f;
    float size = 0.0f;
    // True while the Symbol font is selected.
    bool symbol = false;
    // Vertical shift accumulated inside a script; it is undone when the script ends.
    float baseOffset = 0.0f;
};

PSState St;

// Defines the short names used by cmd. im draws an RGB image from hex data that follows it in the
// file. For interpreters without colorimage, a replacement built on image is defined.
const char *const Prolog[] = {
    "/cl /clip load def",
    "/co /setrgbcolor load def",
    "/cp /closepath load def",
    "/fi /fill load def",
    "/lw /setlinewidth load def",
    "/lt /lineto load def",
    "/mt /moveto load def",
    "/np /newpath load def",
    "/re /grestore load def",
    "/sh /show load def",
    "/st /stroke load def",
    "/do { 2 array astore 0 setdash } def",
    "/df { [] 0 setdash } def",
    "/sn { gsave newpath } def",
    "/ci { newpath 0 360 arc stroke } def",
    "/di { newpath 0 360 arc fill } def",
    "/ls { newpath moveto lineto stroke } def",
    "/my { 0 exch rmoveto } def",
    "/sf { exch findfont exch scalefont setfont } def",
    "/tr { newpath moveto lineto lineto closepath fill } def",
    "/im {",
    "  translate scale",
    "  /istr 2 index 3 mul string def",
    "  8 2 index 2 index matrix scale",
    "  {currentfile istr readhexstring pop} false 3",
    "  colorimage",
    "} def",
    "/bwproc {",
    "  rgbproc",
    "  dup length 3 idiv string 0 3 0",
    "  5 -1 roll {",
    "  add 2 1 roll 1 sub dup 0 eq",
    "  { pop 3 idiv 3 -1 roll dup 4 -1 roll dup",
    "    3 1 roll 5 -1 roll put 1 add 3 0 }",
    "  { 2 1 roll } ifelse",
    "  } forall",
    "  pop pop pop",
    "} def",
    "systemdict /colorimage known not {",
    "  /colorimage {",
    "    pop pop",
    "    /rgbproc exch def",
    "    { bwproc } image",
    "  } def",
    "} if",
};

void out(const char *s) { SgPlotOutputStr(s); }

// Operands separated by blanks, then the operator and a newline.
void cmd(std::initializer_list<float> operands, const char *op) {
    // For example, cmd({1, 2}, "mt") writes both numbers as SgPlotOutputFloat formats them, then
    // "mt" and a newline.
    for (float f : operands) {
        SgPlotOutputFloat(f);
        out(" ");
    }
    out(op);
    out("\n");
}

void font(const char *family, float size) {
    // Writes, for example, "/Helvetica 0.3 sf", which finds, scales and sets the font.
    out("/");
    out(family);
    out(" ");
    SgPlotOutputFloat(size);
    out(" sf\n");
}

struct Viewport {
    float x, y, w, h;
};

Viewport viewport() {
    Viewport v;
    SgGetViewport(&v.x, &v.y, &v.w, &v.h);
    return v;
}

SgPoint2 map(const SgPoint2 &p) {
    float q[2];
    SgVpMapPoint(q, &p);
    return {q[0], q[1]};
}

void writeColor(SgColor3 c) {
    // Gamma is applied to a copy, so St.color stays uncorrected.
    SgPlotDoGamma(&c.r, &c.g, &c.b);
    cmd({c.r, c.g, c.b}, "co");
}

void flushColor() {
    // Writes a changed colour once, before the next item drawn. Further items in the same colour
    // write nothing.
    if (!St.colorChanged)
        return;
    writeColor(St.color);
    St.colorChanged = false;
}

// Round caps extend each dash by half the line width at both ends. Widening the gap by the line
// width therefore keeps the visible dash and gap at DashLength each.
void writeDash() { cmd({DashLength, St.lineWidth + DashLength}, "do"); }

// A triangle has its own operator; other polygons are a closed path.
void writePolygon(const std::vector<SgPoint2> &q) {
    // q must not be empty; every caller has already rejected n < 1.
    if (q.size() == 3) {
        cmd({q[0].x, q[0].y, q[1].x, q[1].y, q[2].x, q[2].y}, "tr");
        return;
    }
    cmd({}, "np");
    cmd({q[0].x, q[0].y}, "mt");
    for (size_t i = 1; i < q.size(); i++)
        cmd({q[i].x, q[i].y}, "lt");
    cmd({}, "cp fi");
}

std::vector<SgPoint2> mapAll(const SgPoint2 *pts, int n) {
    std::vector<SgPoint2> q(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        q[static_cast<size_t>(i)] = map(pts[i]);
    return q;
}

int SgPSInit(int *, char **) {
    // Resets all state, so every plot starts in black with thin solid lines.
    St = PSState{};
    Viewport v = viewport();
    double x0, y0, x1, y1;
    // In landscape the box swaps width and height around the viewport centre. Viewport 1,1,6,4 has
    // centre 4,3 and gives the box 2,0..6,6 inches, written as 144 0 432 432 points.
    if (SgPlotGetOrient() == 1) {
        double cx = v.x + v.w / 2.0, cy = v.y + v.h / 2.0;
        x0 = cx - v.h / 2.0;
        y0 = cy - v.w / 2.0;
        x1 = cx + v.h / 2.0;
        y1 = cy + v.w / 2.0;
    } else {
        x0 = v.x;
        y0 = v.y;
        x1 = static_cast<double>(v.x) + v.w;
        y1 = static_cast<double>(v.y) + v.h;
    }
    out("%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: TORVAL\n%%Pages: 1\n");
    out("%%BoundingBox:");
    for (double d : {x0, y0, x1, y1}) {
        out(" ");
        SgPlotOutputInt(static_cast<int>(std::trunc(d * 72.0)));
    }
    out("\n%%EndComments\n%%BeginProlog\n");
    for (const char *line : Prolog) {
        out(line);
        out("\n");
    }
    out("%%EndProlog\n%%BeginSetup\n");
    out("72 72 scale\n");
    // Rotates the page 90 degrees about the viewport centre, matching the box written above.
    if (SgPlotGetOrient() == 1) {
        float cx = v.x + v.w / 2.0f, cy = v.y + v.h / 2.0f;
        cmd({cx, cy}, "translate");
        out("90 rotate\n");
        cmd({-cx, -cy}, "translate");
    }
    // trmtx saves the base transform so that SgPSSetEye can return to it before placing each eye.
    // Round caps and joins are also what writeDash assumes.
    out("/trmtx matrix currentmatrix def\n1 setlinecap\n1 setlinejoin\n%%EndSetup\n");
    return 0;
}

// Writes only the trailer; showpage comes from SgPSEndFrame.
void SgPSCleanup() { out("%%EOF\n"); }

void SgPSDrawLine(const SgPoint2 *p1, const SgPoint2 *p2) {
    flushColor();
    SgPoint2 a = map(*p1), b = map(*p2);
    cmd({a.x, a.y, b.x, b.y}, "ls");
}

void SgPSDrawPolyline(const SgPoint2 *pts, int n) {
    // Nothing is written for n < 1. A single point gives a path holding only its moveto.
    if (n < 1)
        return;
    flushColor();
    std::vector<SgPoint2> q = mapAll(pts, n);
    cmd({}, "np");
    cmd({q[0].x, q[0].y}, "mt");
    for (size_t i = 1; i < q.size(); i++)
        cmd({q[i].x, q[i].y}, "lt");
    cmd({}, "st");
}

void SgPSDrawPolygon(const SgPoint2 *pts, int n) {
    if (n < 1)
        return;
    flushColor();
    writePolygon(mapAll(pts, n));
}

// A vertex of the polygon being cut into image cells.
struct CVertex {
    float x, y;
    SgColor3 c;
};

// t=0 gives a and t=1 gives b. Colour is interpolated together with position, so clipped edges
// keep a smooth shade.
CVertex lerp(const CVertex &a, const CVertex &b, float t) {
    return {
        a.x + t * (b.x - a.x),
        a.y + t * (b.y - a.y),
        {a.c.r + t * (b.c.r - a.c.r), a.c.g + t * (b.c.g - a.c.g), a.c.b + t * (b.c.b - a.c.b)}};
}

// One Sutherland-Hodgman stage: keeps the part where the coordinate (x for axis 0, y for 1),
// multiplied by sign, is at most sign * limit.
void clipStage(std::vector<CVertex> &poly, std::vector<CVertex> &tmp, int axis, float limit,
               float sign) {
    // The crossing uses t = da/(da-db). For example, with limit 1, sign 1, a.x=0 and b.x=2: da=-1,
    // db=1, t=0.5 and x=1. A polygon lying wholly outside comes back empty. tmp is reused scratch,
    // swapped in as the result.
    tmp.clear();
    size_t n = poly.size();
    for (size_t i = 0; i < n; i++) {
        const CVertex &a = poly[i];
        const CVertex &b = poly[(i + 1) % n];
        float da = sign * ((axis == 0 ? a.x : a.y) - limit);
        float db = sign * ((axis == 0 ? b.x : b.y) - limit);
        bool inA = da <= 0.0f, inB = db <= 0.0f;
        if (inA)
            tmp.push_back(a);
        if (inA != inB)
            tmp.push_back(lerp(a, b, da / (da - db)));
    }
    poly.swap(tmp);
}

int hexComponent(float c) {
    // Maps 0..1 to 0..255 by trunc(c*256), so 1.0 gives 256, which is held to 255. Negative or NaN
    // input gives 0.
    float v = std::trunc(c * 256.0f);
    if (!(v >= 0.0f))
        return 0;
    return v > 255.0f ? 255 : static_cast<int>(v);
}

// Cells along one axis from the extent and the colour change along it. The count is held to
// the number of 8-bit steps the colour takes, so that a nearly uniform polygon stays cheap.
int cellCount(float extent, float change, int precision) {
    // Example: extent 2 inches, change 0.5, precision 0: n = trunc(2*256*0.5/8) = 32, steps = 128,
    // result 32. Each precision step, from 0 to 16, doubles n. The result lies in 1..MaxCells.
    double n = std::trunc(static_cast<double>(extent) * 256.0 * change *
                          std::ldexp(1.0, std::clamp(precision, 0, 16)) / 8.0);
    double steps = std::trunc(256.0 * std::min(change, 1.0f));
    if (n > steps)
        n = steps;
    if (!(n >= 1.0))
        return 1;
    return static_cast<int>(std::min(n, static_cast<double>(MaxCells)));
}

void SgPSDrawShadedPolygon(const SgPoint2 *pts, const SgColor3 *cols, int n) {
    // For each axis, the edge whose length along that axis times its largest channel change is
    // greatest supplies the colour change used for that axis's cell count.
    if (n < 1)
        return;
    std::vector<CVertex> v(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        SgPoint2 q = map(pts[i]);
        SgColor3 c = cols[i];
        SgPlotDoGamma(&c.r, &c.g, &c.b);
        v[static_cast<size_t>(i)] = {q.x, q.y, c};
    }
    float xmin = v[0].x, xmax = v[0].x, ymin = v[0].y, ymax = v[0].y;
    for (const CVertex &p : v) {
        xmin = std::min(xmin, p.x);
        xmax = std::max(xmax, p.x);
        ymin = std::min(ymin, p.y);
        ymax = std::max(ymax, p.y);
    }
    float w = xmax - xmin, h = ymax - ymin;
    // No colour change along an axis leaves it at one cell.
    float cX = 0.0f, cY = 0.0f, bestX = 0.0f, bestY = 0.0f;
    for (size_t i = 0; i < v.size(); i++) {
        const CVertex &a = v[i];
        const CVertex &b = v[(i + 1) % v.size()];
        float dc = std::max(
            {std::fabs(b.c.r - a.c.r), std::fabs(b.c.g - a.c.g), std::fabs(b.c.b - a.c.b)});
        if (std::fabs(b.x - a.x) * dc > bestX) {
            bestX = std::fabs(b.x - a.x) * dc;
            cX = dc;
        }
        if (std::fabs(b.y - a.y) * dc > bestY) {
            bestY = std::fabs(b.y - a.y) * dc;
            cY = dc;
        }
    }
    int prec = SgGetPrecision();
    int nx = cellCount(w, cX, prec);
    int ny = cellCount(h, cY, prec);

    std::vector<SgPoint2> q(v.size());
    for (size_t i = 0; i < v.size(); i++)
        q[i] = {v[i].x, v[i].y};

    // With one cell on both axes, a plain fill in the mean vertex colour is enough.
    if (nx == 1 && ny == 1) {
        SgColor3 mean = {0.0f, 0.0f, 0.0f};
        for (const CVertex &p : v) {
            mean.r += p.c.r;
            mean.g += p.c.g;
            mean.b += p.c.b;
        }
        float k = 1.0f / static_cast<float>(v.size());
        cmd({mean.r * k, mean.g * k, mean.b * k}, "co");
        writePolygon(q);
        // The "co" above bypassed St.color. Marking it changed makes the next stroked item rewrite
        // the foreground.
        St.colorChanged = true;
        return;
    }

    // Cells are spaced w/(nx-1) apart, and the image extends half a cell past the box so that the
    // outer cell centres lie on its edges. With w=3 and nx=4: dx=1, x0=xmin-0.5, iw=4.
    float dx = nx > 1 ? w / static_cast<float>(nx - 1) : w;
    float x0 = nx > 1 ? xmin - dx / 2.0f : xmin;
    float iw = nx > 1 ? w + dx : w;
    float dy = ny > 1 ? h / static_cast<float>(ny - 1) : h;
    float y0 = ny > 1 ? ymin - dy / 2.0f : ymin;
    float ih = ny > 1 ? h + dy : h;

    // sn saves the graphics state and cl clips to the polygon. The closing re restores the state,
    // so the clip does not outlast this polygon.
    cmd({}, "sn");
    cmd({q[0].x, q[0].y}, "mt");
    for (size_t i = 1; i < q.size(); i++)
        cmd({q[i].x, q[i].y}, "lt");
    cmd({}, "cl");
    // im takes the cell counts, then the image size and origin.
    SgPlotOutputInt(nx);
    out(" ");
    SgPlotOutputInt(ny);
    out(" ");
    cmd({iw, ih, x0, y0}, "im");

    std::vector<CVertex> poly, tmp;
    std::string row;
    char hex[8];
    for (int j = 0; j < ny; j++) {
        float cy0 = y0 + static_cast<float>(j) * dy, cy1 = cy0 + dy;
        row.clear();
        for (int i = 0; i < nx; i++) {
            float cx0 = x0 + static_cast<float>(i) * dx, cx1 = cx0 + dx;
            poly = v;
            clipStage(poly, tmp, 0, cx0, -1.0f);
            clipStage(poly, tmp, 0, cx1, 1.0f);
            clipStage(poly, tmp, 1, cy0, -1.0f);
            clipStage(poly, tmp, 1, cy1, 1.0f);
            // A cell wholly outside the polygon takes the first vertex's colour. The clip path
            // hides it anyway.
            SgColor3 c = v[0].c;
            if (!poly.empty()) {
                c = {0.0f, 0.0f, 0.0f};
                for (const CVertex &p : poly) {
                    c.r += p.c.r;
                    c.g += p.c.g;
                    c.b += p.c.b;
                }
                float k = 1.0f / static_cast<float>(poly.size());
                c = {c.r * k, c.g * k, c.b * k};
            }
            // Six hex digits per cell, one line per image row, which im reads with readhexstring.
            std::snprintf(hex, sizeof hex, "%02x%02x%02x", hexComponent(c.r), hexComponent(c.g),
                          hexComponent(c.b));
            row += hex;
        }
        row += "\n";
        out(row.c_str());
    }
    cmd({}, "re");
}

void SgPSDrawCircle(const SgPoint2 *centre, float radius) {
    flushColor();
    SgPoint2 c = map(*centre);
    cmd({c.x, c.y, SgVpMapSize(radius)}, "ci");
}

void SgPSDrawDisc(const SgPoint2 *centre, float radius) {
    flushColor();
    SgPoint2 c = map(*centre);
    cmd({c.x, c.y, SgVpMapSize(radius)}, "di");
}

// Text runs: "(" ... ") sh", switching to the Symbol font for Greek characters.
struct TextWriter {
    // True while a "(" has been written but not yet closed.
    bool open = false;

    void put(char ch, bool greek) {
        // A font change cannot happen inside a string, so the open run is closed before the
        // switch.
        if (greek != St.symbol) {
            close();
            St.symbol = greek;
            font(greek ? "Symbol" : "Helvetica", St.size);
        }
        if (!open) {
            out("(");
            open = true;
        }
        unsigned char u = static_cast<unsigned char>(ch);
        char buf[8];
        // Unbalanced parentheses or a stray backslash would break the whole file.
        if (ch == '(' || ch == ')' || ch == '\\')
            std::snprintf(buf, sizeof buf, "\\%c", ch);
        else if (u < 32 || u > 126)
            std::snprintf(buf, sizeof buf, "\\%03o", u);
        else
            std::snprintf(buf, sizeof buf, "%c", ch);
        out(buf);
    }

    void close() {
        if (open)
            out(") sh\n");
        open = false;
    }

    // At the end of a run the font is Helvetica again.
    void endRun() {
        close();
        if (St.symbol) {
            St.symbol = false;
            font("Helvetica", St.size);
        }
    }
};

// A backslash makes the next character Greek. ^ and _ start a superscript or subscript of one
// character or a {group}. A lone trailing backslash ends the text.
void SgPSDrawText(const SgPoint2 *pos, const char *text) {
    flushColor();
    SgPoint2 p = map(*pos);
    cmd({p.x, p.y}, "mt");
    TextWriter w;
    St.size = St.fullSize;
    for (const char *s = text; *s; s++) {
        if (*s == '\\') {
            if (s[1] == '\0')
                break;
            w.put(*++s, true);
            continue;
        }
        if (*s != '^' && *s != '_') {
            w.put(*s, false);
            continue;
        }
        // Computed from the full size before the size shrinks. With fullSize 0.3, a superscript
        // moves up 0.12 at size 0.195.
        float d = (*s == '^' ? SupRaise : SubLower) * St.fullSize;
        w.endRun();
        St.size = ScriptScale * St.fullSize;
        font("Helvetica", St.size);
        cmd({d}, "my");
        St.baseOffset += d;
        s++;
        if (*s == '{') {
            for (s++; *s && *s != '}'; s++) {
                if (*s == '\\') {
                    if (s[1] == '\0')
                        break;
                    w.put(*++s, true);
                } else {
                    w.put(*s, false);
                }
            }
        } else if (*s == '\\') {
            if (s[1] != '\0')
                w.put(*++s, true);
        } else if (*s) {
            w.put(*s, false);
        }
        w.close();
        St.symbol = false;
        St.size = St.fullSize;
        font("Helvetica", St.size);
        // Moves back down by the whole accumulated shift and returns to full-size Helvetica.
        cmd({-St.baseOffset}, "my");
        St.baseOffset = 0.0f;
        // Stops here when the marker or an unclosed group reached the terminator, since the loop's
        // s++ would step past it.
        if (*s == '\0')
            break;
    }
    w.endRun();
}

void SgPSEndFrame() { out("showpage\n"); }

void SgPSSetColor(float r, float g, float b, float, int foreground) {
    // A foreground colour is only stored, and alpha is ignored. A background colour fills the
    // viewport unless it is white, then rewrites the foreground because "co" changed the current
    // colour. Either way the page is clipped to the viewport.
    if (foreground) {
        St.color = {r, g, b};
        St.colorChanged = true;
        return;
    }
    Viewport v = viewport();
    bool white = r == 1.0f && g == 1.0f && b == 1.0f;
    if (!white)
        writeColor({r, g, b});
    cmd({}, "np");
    cmd({v.x, v.y}, "mt");
    cmd({v.x + v.w, v.y}, "lt");
    cmd({v.x + v.w, v.y + v.h}, "lt");
    cmd({v.x, v.y + v.h}, "lt");
    if (white) {
        cmd({}, "cp clip");
        return;
    }
    cmd({}, "cp clip fi");
    writeColor(St.color);
}

void SgPSSetLineWidth(float width) {
    // The width is divided by 100 to give inches, so 1 gives 0.01 and 0 gives MinLineWidth. The
    // dash is rewritten because its gap depends on the width.
    St.lineWidth = std::max(width / 100.0f, MinLineWidth);
    cmd({St.lineWidth}, "lw");
    if (St.lineStyle != 0)
        writeDash();
}

void SgPSSetLineStyle(int style) {
    St.lineStyle = style;
    if (style == 0)
        cmd({}, "df");
    else
        writeDash();
}

void SgPSSetFontSize(float size) {
    Viewport v = viewport();
    // Example: a viewport 4 inches high and size 0.05 give 2*0.05*1.5 = 0.15 inch. Clearing symbol
    // makes the next text start in Helvetica.
    St.fullSize = v.h / 2.0f * size * 1.5f;
    St.size = St.fullSize;
    St.symbol = false;
    font("Helvetica", St.fullSize);
}

// Its presence alone makes the library report stereo.
void SgPSSetStereo(int) {}

// The two eye pictures go side by side, each StereoWidth inches wide.
void SgPSSetEye(int eye) {
    // Each eye resets to trmtx and scales by f = StereoWidth / viewport width. ty = (1-f)*cy keeps
    // the viewport's vertical centre fixed, since cy maps to ty + f*cy = cy.
    Viewport v = viewport();
    float f = StereoWidth / v.w;
    float tx = v.x + v.w / 2.0f + (eye == 0 ? -StereoWidth : 0.0f);
    float ty = (1.0f - f) * (v.y + v.h / 2.0f);
    out("trmtx setmatrix\n");
    cmd({tx, ty}, "translate");
    cmd({f, f}, "scale");
}

} // namespace

// Has no setColor entry. St.color keeps the black that SgPSInit set, and shaded polygons are not
// offered.
SgDev SgPSDev = {
    .initialized = 0,
    .yDown = 0,
    .dim = 2,
    .init = SgPSInit,
    .cleanup = SgPSCleanup,
    .drawLine2D = SgPSDrawLine,
    .drawPolyline2D = SgPSDrawPolyline,
    .drawPolygon2D = SgPSDrawPolygon,
    .drawCircle2D = SgPSDrawCircle,
    .drawDisc2D = SgPSDrawDisc,
    .drawText2D = SgPSDrawText,
    .endFrame = SgPSEndFrame,
    .setLineWidth = SgPSSetLineWidth,
    .setLineStyle = SgPSSetLineStyle,
    .setFontSize2D = SgPSSetFontSize,
    .setStereo = SgPSSetStereo,
    .setEye = SgPSSetEye,
};

// The colour variant. It adds background and foreground colours and shaded polygons drawn as
// clipped images.
SgDev SgCPSDev = {
    .initialized = 0,
    .yDown = 0,
    .dim = 2,
    .init = SgPSInit,
    .cleanup = SgPSCleanup,
    .drawLine2D = SgPSDrawLine,
    .drawPolyline2D = SgPSDrawPolyline,
    .drawPolygon2D = SgPSDrawPolygon,
    .drawShadedPolygon2D = SgPSDrawShadedPolygon,
    .drawCircle2D = SgPSDrawCircle,
    .drawDisc2D = SgPSDrawDisc,
    .drawText2D = SgPSDrawText,
    .endFrame = SgPSEndFrame,
    .setColor = SgPSSetColor,
    .setLineWidth = SgPSSetLineWidth,
    .setLineStyle = SgPSSetLineStyle,
    .setFontSize2D = SgPSSetFontSize,
    .setStereo = SgPSSetStereo,
    .setEye = SgPSSetEye,
};
