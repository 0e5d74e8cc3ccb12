/*
 * Opens Sparky UCSF spectra for the engine. It reads the 180-byte file header and one 128-byte
 * header per axis, then checks the magic text, the dimension count, that the data is real and that
 * the file length is exactly the header plus whole padded tiles. The tiled float data after the
 * headers then goes to the raw file library. Axes are reversed so that dimension 0 is the fastest
 * (wn). Opened spectra sit in one module-wide list, set up on the first open; close, compressed
 * reads and label lookups find them by their AppSpec pointer.
 */
#include "spectrum/Ucsf.h"

#include "spectrum/SpecIO.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int FileHeaderBytes = 180;
constexpr int AxisHeaderBytes = 128;

SpecIOList SpecList;
bool Ready = false;

// Read callback given to SpecIOAdd: entry is this list's SpecIOEntry and dst receives floats for
// the box.
int readUcsf(void *entry, const AppBox &box, void *dst) {
    return SpecIORead(static_cast<SpecIOEntry *>(entry), box, static_cast<float *>(dst));
}

// Puts the most significant byte first, so header words decode the same on any host.
uint32_t bigWord(const unsigned char *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Copies the word's bits into a float with memcpy rather than a pointer cast.
float bigFloat(const unsigned char *p) {
    uint32_t w = bigWord(p);
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// One axis in engine order: size and tile in points, shift0 the ppm of point 0, sweep the ppm
// covered by the size.
struct UcsfAxis {
    int size = 0;
    int tile = 0;
    float shift0 = 0.0f;
    float sweep = 0.0f;
    std::string nucleus;
};

// Reads the headers; axes come back in the engine's order, dimension 0 the fastest (wn).
bool readHeaders(const std::string &path, int &n, UcsfAxis axes[], int64_t &fileSize) {
    FILE *fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr) {
        NdioError("can't open file %s: %s", path.c_str(), NdioErrorGetSys());
        return false;
    }
    // Sized for the largest header; zeroed so bytes past a short read stay zero, and got is
    // checked before each use.
    unsigned char head[FileHeaderBytes + APP_MAX_DIM * AxisHeaderBytes] = {};
    size_t got = std::fread(head, 1, sizeof head, fp);
    // A failed seek leaves fileSize at -1, which can never equal the needed length.
    bool sized = std::fseek(fp, 0, SEEK_END) == 0;
    fileSize = sized ? static_cast<int64_t>(std::ftell(fp)) : -1;
    std::fclose(fp);
    if (got < FileHeaderBytes) {
        NdioError("file %s is too short for a UCSF header", path.c_str());
        return false;
    }
    if (std::memcmp(head, "UCSF NMR", 8) != 0 || head[8] != '\0') {
        NdioError("file %s is no UCSF file (no \"UCSF NMR\" at its start)", path.c_str());
        return false;
    }
    // Byte 10 holds the dimension count and byte 11 the components per point.
    n = head[10];
    if (n < 1 || n > APP_MAX_DIM) {
        NdioError("number of dimensions %d in %s outside 1 ... %d", n, path.c_str(), APP_MAX_DIM);
        return false;
    }
    if (head[11] != 1) {
        NdioError("%s holds %d components per point; only real spectra can be read", path.c_str(),
                  int(head[11]));
        return false;
    }
    if (got < static_cast<size_t>(FileHeaderBytes + n * AxisHeaderBytes)) {
        NdioError("file %s is too short for its %d axis headers", path.c_str(), n);
        return false;
    }
    for (int k = 0; k < n; k++) {
        const unsigned char *a = head + FileHeaderBytes + k * AxisHeaderBytes;
        // File axis k is w(k+1) and is stored at n-1-k; with n = 3, file axis 0 lands in dimension
        // 2 and the last file axis in dimension 0.
        UcsfAxis &axis = axes[n - 1 - k];
        uint32_t size = bigWord(a + 8), tile = bigWord(a + 16);
        // Keeps both words within int, so the casts below keep their values.
        if (size < 1 || size > INT32_MAX || tile < 1 || tile > INT32_MAX) {
            NdioError("size %lu or tile size %lu of w%d in %s is not in 1 ... 2^31-1",
                      static_cast<unsigned long>(size), static_cast<unsigned long>(tile), k + 1,
                      path.c_str());
            return false;
        }
        axis.size = static_cast<int>(size);
        axis.tile = static_cast<int>(tile);
        double sf = bigFloat(a + 20), sw = bigFloat(a + 24), centre = bigFloat(a + 28);
        // As for NMRPipe headers: a missing width or frequency counts as 1.
        if (sf == 0.0)
            sf = 1.0;
        if (sw == 0.0)
            sw = 1.0;
        // The centre lies at point N/2: ppm(i) = centre + SW (N/2 - i) / (N SF).
        double s0 = centre + sw / (2.0 * sf), w = sw / sf;
        // Example: centre 4.7, SW 6000, SF 600 gives s0 = 4.7 + 6000/1200 = 9.7 and w = 10 ppm.
        // Both the double and its float form must be finite, since a finite double can overflow a
        // float.
        if (!std::isfinite(s0) || !std::isfinite(w) || !std::isfinite(float(s0)) ||
            !std::isfinite(float(w))) {
            NdioError("spectral width, frequency or centre of w%d in %s is not a number", k + 1,
                      path.c_str());
            return false;
        }
        axis.shift0 = static_cast<float>(s0);
        axis.sweep = static_cast<float>(w);
        // The nucleus comes from the first six bytes, stopping at a NUL and dropping spaces,
        // control and non-ASCII bytes.
        for (int b = 0; b < 6 && a[b] != '\0'; b++)
            if (a[b] > ' ' && a[b] < 127)
                axis.nucleus.push_back(static_cast<char>(a[b]));
    }
    return true;
}

} // namespace

AppSpec *SpecIOUcsfOpen(const std::string &path) {
    // The first open clears the list and initialises the file library once.
    if (!Ready) {
        SpecList.clear();
        NdioInit();
        Ready = true;
    }
    int n = 0;
    UcsfAxis axes[APP_MAX_DIM];
    int64_t fileSize = 0;
    if (!readHeaders(path, n, axes, fileSize))
        return nullptr;
    // Edge tiles are padded to full size, so the data holds whole tiles along every axis.
    const int64_t offset = FileHeaderBytes + int64_t(n) * AxisHeaderBytes;
    // Starts at 4 bytes per float and multiplies by each axis's padded length; size 100 with tile
    // 32 gives 4 tiles, so 128 points.
    int64_t need = 4;
    bool fits = true;
    for (int i = 0; i < n; i++) {
        int64_t tiles = (int64_t(axes[i].size) + axes[i].tile - 1) / axes[i].tile;
        fits = fits && !__builtin_mul_overflow(need, tiles * axes[i].tile, &need);
    }
    fits = fits && !__builtin_add_overflow(need, offset, &need);
    // Any extra or missing byte rejects the file, as does an overflowing size.
    if (!fits || fileSize != need) {
        NdioError("file %s has %lld bytes; its header's sizes and tiles need %s%lld", path.c_str(),
                  static_cast<long long>(fileSize), fits ? "" : "more than ",
                  static_cast<long long>(fits ? need : INT64_MAX));
        return nullptr;
    }
    int sizes[APP_MAX_DIM], tiles[APP_MAX_DIM];
    float shift0[APP_MAX_DIM], sweep[APP_MAX_DIM];
    for (int i = 0; i < n; i++) {
        sizes[i] = axes[i].size;
        tiles[i] = axes[i].tile;
        shift0[i] = axes[i].shift0;
        sweep[i] = axes[i].sweep;
    }
    // Tiles in C order with wn fastest are the file library's blocks with dimension 0 fastest.
    NdioFileP file = NdioRawOpenAt(path, NDIO_FLOAT, n, sizes, tiles, 0,
                                   (std::endian::native == std::endian::big) ? 1 : 0, offset);
    if (!file)
        return nullptr;
    AppSpec *app = SpecIOAdd(SpecList, std::move(file), n, sizes, shift0, sweep, readUcsf);
    // Looked up right after adding so that labels are stored in engine order.
    SpecIOEntry *entry = SpecIOFind(SpecList, app);
    for (int i = 0; i < n; i++)
        entry->labels[i] = axes[i].nucleus;
    return app;
}

void SpecIOUcsfClose(AppSpec *spec) { SpecIORemove(SpecList, spec); }

float *SpecIOUcsfGetCompressed(AppSpec *spec, const AppBox &box, const int dstSizes[], float *dst) {
    return SpecIOGetCompressed(SpecList, spec, box, dstSizes, dst);
}

std::string SpecIOUcsfLabel(const AppSpec *spec, int dim) {
    SpecIOEntry *entry = SpecIOFind(SpecList, spec);
    // An unknown spec or a dimension outside 0 ... APP_MAX_DIM-1 gives an empty label.
    if (entry == nullptr || dim < 0 || dim >= APP_MAX_DIM)
        return {};
    return entry->labels[dim];
}
