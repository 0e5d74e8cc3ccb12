#include "sg/SgImage.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <cairo.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

namespace {

// Lengths are given in inches as on paper; the image stands for a picture of the default plot
// width, so a 1000-pixel image looks like the EPS plot at about 140 dots per inch.
constexpr double PictureInches = 7.086614;
constexpr double MinLineInches = 0.0033333;
constexpr double MinLinePixels = 0.75;
constexpr double DashInches = 0.02;
// Adjacent polygons of a surface would show the background through their antialiased common
// edges; a hairline of their own colour around each closes the seams.
constexpr double SeamPixels = 0.6;
// Cairo's image surfaces are limited to 32767 pixels a side.
constexpr int MaxSide = 32767;
// Solid lines up to this width are drawn straight into the image: Cairo's stroker builds and
// fills a polygon for every segment, which makes a contour plot several times slower than
// writing its pixels. Wider and dashed lines, with their round joins, still go to Cairo.
constexpr double ThinLinePixels = 3.0;
// Points farther off the image than this are left to Cairo, which clips them exactly.
constexpr float DirectLimit = 1.0e6f;

struct SurfaceFree {
    void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
    void operator()(cairo_t *c) const { cairo_destroy(c); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using ContextPtr = std::unique_ptr<cairo_t, ContextFree>;

struct ImageState {
    SurfacePtr surface;
    ContextPtr cr;
    bool active = false;
    std::string format, file, tmpPath;
    int orientation = 0, quality = 75, width = 0, height = 0;
    float gamma = 1.0f;
    SgColor3 fg = {0.0f, 0.0f, 0.0f}, bg = {0.0f, 0.0f, 0.0f};
    double lineWidth = MinLinePixels;
    int lineStyle = 0;
    // The pixels were last written directly, not by Cairo.
    bool direct = false;
    std::vector<float> mapped;
    std::string error;
};

ImageState St;

double pixelsPerInch() { return St.width / PictureInches; }

void setSource(const SgColor3 &c) { cairo_set_source_rgb(St.cr.get(), c.r, c.g, c.b); }

// Cairo and the direct writer each have to see what the other drew.
void toCairo() {
    if (St.direct) {
        cairo_surface_mark_dirty(St.surface.get());
        St.direct = false;
    }
}

void toDirect() {
    if (!St.direct) {
        cairo_surface_flush(St.surface.get());
        St.direct = true;
    }
}

void pathOf(const SgPoint2 *pts, int n) {
    toCairo();
    cairo_t *cr = St.cr.get();
    cairo_new_path(cr);
    for (int i = 0; i < n; i++) {
        float q[2];
        SgVpMapPoint(q, &pts[i]);
        if (i == 0)
            cairo_move_to(cr, q[0], q[1]);
        else
            cairo_line_to(cr, q[0], q[1]);
    }
}

void applyLine() {
    cairo_t *cr = St.cr.get();
    cairo_set_line_width(cr, St.lineWidth);
    if (St.lineStyle == 0) {
        cairo_set_dash(cr, nullptr, 0, 0.0);
    } else {
        double dash[2] = {DashInches * pixelsPerInch(),
                          St.lineWidth + DashInches * pixelsPerInch()};
        cairo_set_dash(cr, dash, 2, 0.0);
    }
}

void paintBackground() {
    toCairo();
    setSource(St.bg);
    cairo_paint(St.cr.get());
}

int imageInit(int *, char **) { return St.cr ? 0 : 1; }

void imageCleanup() {}

void imageClear() {
    if (St.cr)
        paintBackground();
}

struct Ink {
    int r, g, b;
};

int channel(float c) { return static_cast<int>(std::lround(255.0f * std::clamp(c, 0.0f, 1.0f))); }

// Moves a pixel towards the ink by the coverage (0 to 256).
void blend(uint32_t &p, const Ink &ink, int cov) {
    int r = static_cast<int>((p >> 16) & 0xff), g = static_cast<int>((p >> 8) & 0xff),
        b = static_cast<int>(p & 0xff);
    r += ((ink.r - r) * cov) >> 8;
    g += ((ink.g - g) * cov) >> 8;
    b += ((ink.b - b) * cov) >> 8;
    p = (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) |
        static_cast<uint32_t>(b);
}

// An antialiased segment of the given width. Along the major axis u every pixel whose centre
// lies in [u0, u1) gets the part of its side that the line's cross-section in the minor
// direction v covers, so each joint of a polyline is inked once and the ink per length is
// the width whatever the direction.
void thinSegment(float x0, float y0, float x1, float y1, float width, const Ink &ink) {
    unsigned char *data = cairo_image_surface_get_data(St.surface.get());
    int stride = cairo_image_surface_get_stride(St.surface.get());
    bool steep = std::fabs(y1 - y0) > std::fabs(x1 - x0);
    float u0 = steep ? y0 : x0, v0 = steep ? x0 : y0, u1 = steep ? y1 : x1, v1 = steep ? x1 : y1;
    if (u1 < u0) {
        std::swap(u0, u1);
        std::swap(v0, v1);
    }
    float du = u1 - u0;
    if (!(du > 0.0f))
        return;
    float slope = (v1 - v0) / du;
    float half = 0.5f * width * std::sqrt(1.0f + slope * slope);
    int uSize = steep ? St.height : St.width, vSize = steep ? St.width : St.height;
    int ia = std::max(0, static_cast<int>(std::ceil(u0 - 0.5f)));
    int ib = std::min(uSize - 1, static_cast<int>(std::ceil(u1 - 0.5f)) - 1);
    for (int i = ia; i <= ib; i++) {
        float vc = v0 + (static_cast<float>(i) + 0.5f - u0) * slope;
        float lo = vc - half, hi = vc + half;
        int ja = std::max(0, static_cast<int>(std::floor(lo)));
        int jb = std::min(vSize - 1, static_cast<int>(std::floor(hi)));
        for (int j = ja; j <= jb; j++) {
            float cov =
                std::min(hi, static_cast<float>(j + 1)) - std::max(lo, static_cast<float>(j));
            if (cov <= 0.0f)
                continue;
            int x = steep ? j : i, y = steep ? i : j;
            auto *row = reinterpret_cast<uint32_t *>(data + static_cast<size_t>(y) * stride);
            blend(row[x], ink, static_cast<int>(cov * 256.0f + 0.5f));
        }
    }
}

// Draws a solid thin polyline straight into the image; false when Cairo has to do it.
bool drawThin(const SgPoint2 *pts, int n) {
    if (n < 2 || St.lineStyle != 0 || St.lineWidth > ThinLinePixels)
        return false;
    St.mapped.resize(2 * static_cast<size_t>(n));
    float *q = St.mapped.data();
    bool extent = false;
    for (int i = 0; i < n; i++) {
        SgVpMapPoint(q + 2 * i, &pts[i]);
        if (!(std::fabs(q[2 * i]) < DirectLimit && std::fabs(q[2 * i + 1]) < DirectLimit))
            return false;
        extent = extent || q[2 * i] != q[0] || q[2 * i + 1] != q[1];
    }
    // A line of no length is a dot, which Cairo's round caps draw.
    if (!extent)
        return false;
    toDirect();
    Ink ink = {channel(St.fg.r), channel(St.fg.g), channel(St.fg.b)};
    auto width = static_cast<float>(St.lineWidth);
    for (int i = 0; i + 1 < n; i++)
        thinSegment(q[2 * i], q[2 * i + 1], q[2 * i + 2], q[2 * i + 3], width, ink);
    return true;
}

void imageDrawLine(const SgPoint2 *p1, const SgPoint2 *p2) {
    SgPoint2 pts[2] = {*p1, *p2};
    if (drawThin(pts, 2))
        return;
    pathOf(pts, 2);
    setSource(St.fg);
    applyLine();
    cairo_stroke(St.cr.get());
}

void imageDrawPolyline(const SgPoint2 *pts, int n) {
    if (n < 1 || drawThin(pts, n))
        return;
    if (n == 1) {
        // A zero-length segment with round caps is a dot of the line's width.
        SgPoint2 two[2] = {pts[0], pts[0]};
        pathOf(two, 2);
    } else {
        pathOf(pts, n);
    }
    setSource(St.fg);
    applyLine();
    cairo_stroke(St.cr.get());
}

void fillWithSeam(cairo_t *cr) {
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, SeamPixels);
    cairo_set_dash(cr, nullptr, 0, 0.0);
    cairo_stroke(cr);
}

void imageDrawPolygon(const SgPoint2 *pts, int n) {
    if (n < 3)
        return;
    pathOf(pts, n);
    cairo_close_path(St.cr.get());
    setSource(St.fg);
    fillWithSeam(St.cr.get());
}

// Colours interpolated over a fan of triangles from the first vertex: the Gouraud shading the
// software pipeline asks for.
void imageDrawShadedPolygon(const SgPoint2 *pts, const SgColor3 *cols, int n) {
    if (n < 3)
        return;
    cairo_pattern_t *mesh = cairo_pattern_create_mesh();
    float q0[2];
    SgVpMapPoint(q0, &pts[0]);
    for (int i = 1; i + 1 < n; i++) {
        float q1[2], q2[2];
        SgVpMapPoint(q1, &pts[i]);
        SgVpMapPoint(q2, &pts[i + 1]);
        cairo_mesh_pattern_begin_patch(mesh);
        cairo_mesh_pattern_move_to(mesh, q0[0], q0[1]);
        cairo_mesh_pattern_line_to(mesh, q1[0], q1[1]);
        cairo_mesh_pattern_line_to(mesh, q2[0], q2[1]);
        const SgColor3 *c[3] = {&cols[0], &cols[i], &cols[i + 1]};
        for (unsigned k = 0; k < 3; k++)
            cairo_mesh_pattern_set_corner_color_rgb(mesh, k, c[k]->r, c[k]->g, c[k]->b);
        cairo_mesh_pattern_end_patch(mesh);
    }
    cairo_t *cr = St.cr.get();
    pathOf(pts, n);
    cairo_close_path(cr);
    cairo_set_source(cr, mesh);
    fillWithSeam(cr);
    cairo_pattern_destroy(mesh);
}

void arcOf(const SgPoint2 *centre, float radius) {
    float q[2];
    SgVpMapPoint(q, centre);
    toCairo();
    cairo_t *cr = St.cr.get();
    cairo_new_path(cr);
    cairo_arc(cr, q[0], q[1], SgVpMapSize(radius), 0.0, 2.0 * M_PI);
}

void imageDrawCircle(const SgPoint2 *centre, float radius) {
    arcOf(centre, radius);
    setSource(St.fg);
    applyLine();
    cairo_stroke(St.cr.get());
}

void imageDrawDisc(const SgPoint2 *centre, float radius) {
    arcOf(centre, radius);
    setSource(St.fg);
    cairo_fill(St.cr.get());
}

void imageSetColor(float r, float g, float b, float, int foreground) {
    if (foreground) {
        St.fg = {r, g, b};
        return;
    }
    // As on paper: a new background covers the picture.
    St.bg = {r, g, b};
    if (St.cr)
        paintBackground();
}

void imageSetLineWidth(float width) {
    St.lineWidth =
        std::max(std::max(width / 100.0, MinLineInches) * pixelsPerInch(), MinLinePixels);
}

void imageSetLineStyle(int style) { St.lineStyle = style; }

void fail(const std::string &why) { St.error = "could not write file " + St.file + ": " + why; }

void discard() {
    St.cr.reset();
    St.surface.reset();
    if (!St.tmpPath.empty())
        unlink(St.tmpPath.c_str());
    St.tmpPath.clear();
    St.active = false;
}

// Landscape: the picture turned counter-clockwise, as the PostScript device turns its page.
SurfacePtr turned(cairo_surface_t *src, int w, int h) {
    SurfacePtr dst(cairo_image_surface_create(CAIRO_FORMAT_RGB24, h, w));
    ContextPtr cr(cairo_create(dst.get()));
    cairo_translate(cr.get(), 0.0, w);
    cairo_rotate(cr.get(), -M_PI / 2.0);
    cairo_set_source_surface(cr.get(), src, 0.0, 0.0);
    cairo_paint(cr.get());
    cairo_surface_flush(dst.get());
    return dst;
}

// Gamma above 1 lightens: each component c becomes c^(1/gamma).
void applyGamma(cairo_surface_t *s, float gamma) {
    if (gamma == 1.0f || !(gamma > 0.0f) || !std::isfinite(gamma))
        return;
    uint8_t lut[256];
    for (int i = 0; i < 256; i++)
        lut[i] = static_cast<uint8_t>(std::lround(255.0 * std::pow(i / 255.0, 1.0 / gamma)));
    cairo_surface_flush(s);
    unsigned char *data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    for (int y = 0; y < h; y++) {
        auto *row = reinterpret_cast<uint32_t *>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < w; x++) {
            uint32_t p = row[x];
            row[x] = (static_cast<uint32_t>(lut[(p >> 16) & 0xff]) << 16) |
                     (static_cast<uint32_t>(lut[(p >> 8) & 0xff]) << 8) | lut[p & 0xff];
        }
    }
    cairo_surface_mark_dirty(s);
}

// One row of packed RGB bytes for the JPEG and TIFF writers.
void rgbRow(cairo_surface_t *s, int y, std::vector<unsigned char> &out) {
    const unsigned char *data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    int w = cairo_image_surface_get_width(s);
    out.resize(static_cast<size_t>(w) * 3);
    const auto *row = reinterpret_cast<const uint32_t *>(data + static_cast<size_t>(y) * stride);
    unsigned char *o = out.data();
    for (int x = 0; x < w; x++, o += 3) {
        uint32_t p = row[x];
        o[0] = static_cast<unsigned char>(p >> 16);
        o[1] = static_cast<unsigned char>(p >> 8);
        o[2] = static_cast<unsigned char>(p);
    }
}

// A plot holds few colours: the background, the inks and their antialiased blends. With at
// most 256 of them the PNG takes a palette and a third of the bytes to compress.
struct Palette {
    std::vector<uint32_t> colours;
    std::vector<unsigned char> index; // one per pixel, row after row
};

bool paletteOf(cairo_surface_t *s, Palette &pal) {
    const unsigned char *data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    // Open addressing, four slots per possible colour, so probes stay short.
    constexpr unsigned SlotBits = 10, Slots = 1u << SlotBits;
    std::vector<int> slotIndex(Slots, -1);
    std::vector<uint32_t> slotColour(Slots);
    pal.colours.clear();
    pal.index.resize(static_cast<size_t>(w) * h);
    unsigned char *out = pal.index.data();
    // The top byte of a pixel is unused, so no pixel equals this.
    uint32_t last = 0xffffffffu;
    unsigned char lastIndex = 0;
    for (int y = 0; y < h; y++) {
        const auto *row =
            reinterpret_cast<const uint32_t *>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < w; x++) {
            uint32_t p = row[x] & 0xffffffu;
            if (p != last) {
                unsigned slot = (p * 2654435761u) >> (32 - SlotBits);
                while (slotIndex[slot] >= 0 && slotColour[slot] != p)
                    slot = (slot + 1) & (Slots - 1);
                if (slotIndex[slot] < 0) {
                    if (pal.colours.size() == 256)
                        return false;
                    slotIndex[slot] = static_cast<int>(pal.colours.size());
                    slotColour[slot] = p;
                    pal.colours.push_back(p);
                }
                last = p;
                lastIndex = static_cast<unsigned char>(slotIndex[slot]);
            }
            *out++ = lastIndex;
        }
    }
    return true;
}

// libpng reports errors by a long jump back into the writer.
void pngError(png_structp png, png_const_charp message) {
    auto *text = static_cast<std::string *>(png_get_error_ptr(png));
    *text = message ? message : "write error";
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Nothing of this frame that the jump could leave half-changed owns memory: the row buffer,
// the palette and the message belong to the caller. Without a palette the rows are RGB.
int writePngRows(std::FILE *f, cairo_surface_t *s, std::string &message,
                 std::vector<unsigned char> &row, const Palette *pal) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, pngError, pngWarning);
    if (!png)
        return 1;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 1;
    }
    png_init_io(png, f);
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
                 pal ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (pal) {
        png_color plte[256];
        int n = 0;
        for (uint32_t c : pal->colours)
            plte[n++] = {static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8),
                         static_cast<png_byte>(c)};
        png_set_PLTE(png, info, plte, n);
    }
    // Plots are mostly runs of background: run-length matching on the unfiltered rows is both
    // quicker and smaller than the default search, or than the fastest search on filtered rows.
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    for (int y = 0; y < h; y++) {
        if (pal) {
            png_write_row(png, pal->index.data() + static_cast<size_t>(y) * w);
        } else {
            rgbRow(s, y, row);
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return 0;
}

// Closes f; a failed flush or close (a full disk) is a failed write too.
int finishFile(std::FILE *f, int res, const std::string &message) {
    bool flushed = std::fflush(f) == 0 && !std::ferror(f);
    int savedErrno = errno;
    bool closed = std::fclose(f) == 0;
    if (res != 0) {
        fail(message);
        return 1;
    }
    if (!flushed || !closed) {
        fail(std::strerror(flushed ? errno : savedErrno));
        return 1;
    }
    return 0;
}

int writePng(cairo_surface_t *s, const char *path) {
    std::FILE *f = std::fopen(path, "wb");
    if (!f) {
        fail(std::strerror(errno));
        return 1;
    }
    std::string message = "write error";
    std::vector<unsigned char> row;
    Palette pal;
    bool indexed = paletteOf(s, pal);
    int res = writePngRows(f, s, message, row, indexed ? &pal : nullptr);
    return finishFile(f, res, message);
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's default handler ends the process; this one returns to the writer.
[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) {
    auto *err = reinterpret_cast<JpegError *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Nothing of this frame that the jump could leave half-changed owns memory: the row buffer
// belongs to the caller.
int writeJpegRows(std::FILE *f, cairo_surface_t *s, int quality, JpegError &err,
                  std::vector<unsigned char> &row) {
    jpeg_compress_struct cinfo;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return 1;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = static_cast<JDIMENSION>(cairo_image_surface_get_width(s));
    cinfo.image_height = static_cast<JDIMENSION>(cairo_image_surface_get_height(s));
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (JDIMENSION y = 0; y < cinfo.image_height; y++) {
        rgbRow(s, static_cast<int>(y), row);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 0;
}

int writeJpeg(cairo_surface_t *s, const char *path, int quality) {
    std::FILE *f = std::fopen(path, "wb");
    if (!f) {
        fail(std::strerror(errno));
        return 1;
    }
    JpegError err{};
    std::vector<unsigned char> row;
    int res = writeJpegRows(f, s, quality, err, row);
    return finishFile(f, res, err.message);
}

std::string TiffMessage;

void tiffError(const char *, const char *fmt, va_list ap) {
    char buf[256];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    TiffMessage = buf;
}

int writeTiff(cairo_surface_t *s, const char *path) {
    TiffMessage.clear();
    TIFFErrorHandler oldError = TIFFSetErrorHandler(tiffError);
    TIFFErrorHandler oldWarning = TIFFSetWarningHandler(nullptr);
    int res = 1;
    if (TIFF *tif = TIFFOpen(path, "w")) {
        int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
        std::vector<unsigned char> row;
        res = 0;
        for (int y = 0; y < h && res == 0; y++) {
            rgbRow(s, y, row);
            if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0)
                res = 1;
        }
        if (res == 0 && !TIFFFlush(tif))
            res = 1;
        TIFFClose(tif);
    }
    TIFFSetErrorHandler(oldError);
    TIFFSetWarningHandler(oldWarning);
    if (res != 0)
        fail(TiffMessage.empty() ? "write error" : TiffMessage);
    return res;
}

// The finished file takes the permissions a plainly created file would have.
void usualMode(const char *path) {
    mode_t mask = umask(0);
    umask(mask);
    chmod(path, 0666 & ~mask);
}

} // namespace

SgDev SgImageDev = {
    .initialized = 0,
    .yDown = 1,
    .dim = 2,
    .init = imageInit,
    .cleanup = imageCleanup,
    .clear = imageClear,
    .drawLine2D = imageDrawLine,
    .drawPolyline2D = imageDrawPolyline,
    .drawPolygon2D = imageDrawPolygon,
    .drawShadedPolygon2D = imageDrawShadedPolygon,
    .drawCircle2D = imageDrawCircle,
    .drawDisc2D = imageDrawDisc,
    .setColor = imageSetColor,
    .setLineWidth = imageSetLineWidth,
    .setLineStyle = imageSetLineStyle,
};

int SgImageStartDump(const char *format, const char *file, int orientation, int width, int height,
                     int quality, float gamma) {
    St.error.clear();
    St.file = file ? file : "";
    if (St.active) {
        St.error = "an image is already being written";
        return 1;
    }
    std::string fmt = format ? format : "";
    if (fmt != "PNG" && fmt != "JPEG" && fmt != "TIFF") {
        St.error = "unknown image format " + fmt;
        return 1;
    }
    if (St.file.empty()) {
        St.error = "no file name given";
        return 1;
    }
    if (width < 1 || height < 1 || width > MaxSide || height > MaxSide) {
        St.error = "image size " + std::to_string(width) + " x " + std::to_string(height) +
                   " out of range (1 to " + std::to_string(MaxSide) + " pixels a side)";
        return 1;
    }
    // Created now, so that a missing directory or a write-protected one is reported before
    // anything is drawn; the image goes there and is renamed when complete.
    std::string tmp = St.file + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        fail(std::strerror(errno));
        return 1;
    }
    close(fd);
    St.tmpPath = name.data();
    St.format = fmt;
    St.orientation = orientation;
    St.quality = quality;
    St.gamma = gamma;
    St.width = width;
    St.height = height;
    St.lineWidth = MinLinePixels;
    St.lineStyle = 0;
    St.direct = false;
    St.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    St.cr.reset(cairo_create(St.surface.get()));
    if (cairo_status(St.cr.get()) != CAIRO_STATUS_SUCCESS) {
        fail(cairo_status_to_string(cairo_status(St.cr.get())));
        discard();
        return 1;
    }
    // Cairo's faster antialiasing halves the time of a contour plot and looks the same at
    // these line widths.
    cairo_set_antialias(St.cr.get(), CAIRO_ANTIALIAS_FAST);
    cairo_set_line_cap(St.cr.get(), CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(St.cr.get(), CAIRO_LINE_JOIN_ROUND);
    paintBackground();
    if (SgStartOffscreen("IMG", 0.0f, 0.0f, static_cast<float>(width),
                         static_cast<float>(height)) != 0) {
        St.error = "a plot is already running";
        discard();
        return 1;
    }
    St.active = true;
    return 0;
}

int SgImageEndDump() {
    if (!St.active) {
        St.error = "no image is being written";
        return 1;
    }
    SgEndPlot();
    toCairo();
    cairo_surface_flush(St.surface.get());
    SurfacePtr out = std::move(St.surface);
    St.cr.reset();
    if (St.orientation == 1)
        out = turned(out.get(), St.width, St.height);
    applyGamma(out.get(), St.gamma);
    const char *tmp = St.tmpPath.c_str();
    int res = St.format == "PNG"    ? writePng(out.get(), tmp)
              : St.format == "JPEG" ? writeJpeg(out.get(), tmp, St.quality)
                                    : writeTiff(out.get(), tmp);
    if (res == 0) {
        usualMode(tmp);
        if (std::rename(tmp, St.file.c_str()) != 0) {
            fail(std::strerror(errno));
            res = 1;
        }
    }
    if (res == 0)
        St.tmpPath.clear();
    discard();
    return res;
}

const char *SgImageDumpError() { return St.error.c_str(); }
