#include "spectrum/Pipe.h"

#include "spectrum/PipeWords.h"
#include "spectrum/SpecIO.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <list>
#include <vector>

namespace {

using namespace pipe_words;

constexpr char AxisName[] = "XYZA";

// Blocks of whole rows, at most this many values unless one row is longer.
constexpr int64_t BlockValues = 16384;

struct PipeHeader {
    unsigned char raw[HeaderBytes];
    float w[HeaderWords]; // in this machine's order
    bool swapped = false;
    int64_t fileSize = 0;
};

struct PipeLayout {
    int n = 0;        // dimensions of the data in one file
    int fnum[4] = {}; // F-number of each axis X, Y, Z, A
    int sizes[4] = {};
    bool stream = false; // all planes of a 3D or 4D spectrum in this one file
};

struct PipeEntry {
    // One file; or, for a plane series, one 2D file per plane along dimension 2.
    std::vector<NdioFileP> files;
    bool planes = false;
    std::string labels[APP_MAX_DIM];
    std::unique_ptr<AppSpec> app;
};

std::list<PipeEntry> PipeList;
bool Ready = false;

bool readHeader(const std::string &path, PipeHeader &h) {
    FILE *fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr) {
        NdioError("can't open file %s: %s", path.c_str(), NdioErrorGetSys());
        return false;
    }
    size_t got = std::fread(h.raw, 1, HeaderBytes, fp);
    bool sized = std::fseek(fp, 0, SEEK_END) == 0;
    h.fileSize = sized ? static_cast<int64_t>(std::ftell(fp)) : -1;
    std::fclose(fp);
    if (got != HeaderBytes || h.fileSize < HeaderBytes) {
        NdioError("file %s is too short for an NMRPipe header", path.c_str());
        return false;
    }
    std::memcpy(h.w, h.raw, HeaderBytes);
    // The order word reads as 2.345 in the file's order; in the other order the whole file is
    // reversed. Either way round the test is two-sided.
    h.swapped = !(std::fabs(h.w[Order] - OrderCheck) <= 1e-6f);
    if (h.swapped) {
        Reverse4ByteOrder(HeaderWords, h.w);
        if (!(std::fabs(h.w[Order] - OrderCheck) <= 1e-6f)) {
            NdioError("file %s is no NMRPipe file (no byte-order word)", path.c_str());
            return false;
        }
    }
    return true;
}

// A header float that must be a whole number in lo ... hi.
bool wholeIn(float v, double lo, double hi, int *out) {
    if (!(v >= lo && v <= hi) || v != std::trunc(v))
        return false;
    *out = static_cast<int>(v);
    return true;
}

// Checks the header of one file and finds its axes; planeSeries asks for a plane of a 3D series.
bool parseLayout(const std::string &path, const PipeHeader &h, bool planeSeries, PipeLayout &l) {
    int count = 0;
    if (!wholeIn(h.w[DimCount], 1, 4, &count)) {
        NdioError("number of dimensions %g in %s outside 1 ... 4", double(h.w[DimCount]),
                  path.c_str());
        return false;
    }
    l.stream = h.w[PipeFlag] != 0.0f && count >= 3;
    // A plane file of a series says 3 dimensions but holds one plane.
    l.n = count >= 3 && !l.stream ? 2 : count;
    if (planeSeries && (count != 3 || l.stream)) {
        NdioError("%s is no plane file of a 3D spectrum", path.c_str());
        return false;
    }
    // The axes the spectrum has: the data's, and the Z axis of a plane series.
    const int axes = planeSeries ? 3 : l.n;
    for (int k = 0; k < axes; k++) {
        if (!wholeIn(h.w[DimOrder + k], 1, 4, &l.fnum[k])) {
            NdioError("dimension order of %s is invalid", path.c_str());
            return false;
        }
        for (int j = 0; j < k; j++)
            if (l.fnum[j] == l.fnum[k]) {
                NdioError("dimension order of %s is invalid", path.c_str());
                return false;
            }
    }
    bool complex = h.w[QuadFlag] != 1.0f;
    for (int k = 0; k < axes; k++)
        complex = complex || h.w[Quad[l.fnum[k] - 1]] != 1.0f;
    if (complex) {
        NdioError("%s holds complex data; only real spectra can be read", path.c_str());
        return false;
    }
    for (int k = 0; k < axes; k++)
        if (h.w[FtFlag[l.fnum[k] - 1]] == 0.0f) {
            NdioError("%s holds time-domain data on the %c axis; only spectra can be read",
                      path.c_str(), AxisName[k]);
            return false;
        }
    int64_t values = 1;
    for (int k = 0; k < axes; k++) {
        if (!wholeIn(h.w[Size[k]], 1, 2147483647.0, &l.sizes[k])) {
            NdioError("size %g of the %c axis in %s is not a whole number in 1 ... 2^31-1",
                      double(h.w[Size[k]]), AxisName[k], path.c_str());
            return false;
        }
        if (k < l.n && __builtin_mul_overflow(values, static_cast<int64_t>(l.sizes[k]), &values))
            values = INT64_MAX / 8;
    }
    int64_t need = values > (INT64_MAX - HeaderBytes) / 4 ? INT64_MAX : HeaderBytes + 4 * values;
    if (h.fileSize != need) {
        NdioError("file %s has %lld bytes; its header's sizes need %lld", path.c_str(),
                  static_cast<long long>(h.fileSize), static_cast<long long>(need));
        return false;
    }
    return true;
}

// The ppm scale of one axis as the engine wants it: NMRPipe's origin is the Hz of the last
// point, ppm(i) = (ORIG + SW (N - 1 - i) / N) / OBS.
bool axisScale(const std::string &path, const PipeHeader &h, int axis, int fnum, int size,
               float *shift0, float *sweep) {
    double sw = h.w[Sw[fnum - 1]], obs = h.w[Obs[fnum - 1]];
    double orig = h.w[Orig[fnum - 1]];
    // As NMRPipe's own tools do: a missing width or frequency counts as 1.
    if (sw == 0.0)
        sw = 1.0;
    if (obs == 0.0)
        obs = 1.0;
    double s0 = (orig + sw * (size - 1.0) / size) / obs;
    double w = sw / obs;
    if (!std::isfinite(s0) || !std::isfinite(w) || !std::isfinite(float(s0)) ||
        !std::isfinite(float(w))) {
        NdioError("spectral width, frequency or origin of the %c axis in %s is not a number",
                  AxisName[axis], path.c_str());
        return false;
    }
    *shift0 = static_cast<float>(s0);
    *sweep = static_cast<float>(w);
    return true;
}

std::string axisLabel(const PipeHeader &h, int fnum) {
    std::string label;
    for (int b = 0; b < 8; b++) {
        unsigned char c = h.raw[LabelByte[fnum - 1] + b];
        if (c == '\0')
            break;
        if (c > ' ' && c < 127)
            label.push_back(static_cast<char>(c));
    }
    return label;
}

// Whole rows per block; the row count divides the plane so that planes stay contiguous.
void blockShape(const PipeLayout &l, int smx[]) {
    for (int k = 0; k < l.n; k++)
        smx[k] = 1;
    smx[0] = l.sizes[0];
    if (l.n < 2)
        return;
    int64_t rows = std::max<int64_t>(1, std::min<int64_t>(l.sizes[1], BlockValues / l.sizes[0]));
    while (l.sizes[1] % rows != 0)
        rows--;
    smx[1] = static_cast<int>(rows);
}

NdioFileP openData(const std::string &path, const PipeHeader &h, const PipeLayout &l) {
    int smx[4];
    blockShape(l, smx);
    return NdioRawOpenAt(path, NDIO_FLOAT, l.n, l.sizes, smx, 0, h.swapped ? 0 : 1, HeaderBytes);
}

// The one %d conversion of a plane file pattern ("%d", "%3d", "%03d"); "%%" stands for '%'.
// Anything else is refused rather than handed to printf.
bool parsePattern(const std::string &pattern, std::string &head, std::string &tail, int &width,
                  bool &zeros) {
    int found = 0;
    std::string *out = &head;
    head.clear();
    tail.clear();
    for (size_t k = 0; k < pattern.size(); k++) {
        if (pattern[k] != '%') {
            out->push_back(pattern[k]);
            continue;
        }
        if (k + 1 < pattern.size() && pattern[k + 1] == '%') {
            out->push_back('%');
            k++;
            continue;
        }
        size_t j = k + 1;
        zeros = j < pattern.size() && pattern[j] == '0';
        if (zeros)
            j++;
        width = 0;
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && width < 100)
            width = 10 * width + (pattern[j++] - '0');
        if (j >= pattern.size() || pattern[j] != 'd' || width > 9 || ++found > 1)
            return false;
        out = &tail;
        k = j;
    }
    return found == 1;
}

std::string planeName(const std::string &head, const std::string &tail, int width, bool zeros,
                      int number) {
    std::string digits = std::to_string(number);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<size_t>(width) - digits.size(), zeros ? '0' : ' ');
    return head + digits + tail;
}

int readPipe(void *data, const AppBox &box, void *dst) {
    auto *entry = static_cast<PipeEntry *>(data);
    float *out = static_cast<float *>(dst);
    if (!entry->planes)
        return NdioRead(entry->files[0].get(), box.first, box.last, out);
    const size_t plane = static_cast<size_t>(box.last[0] - box.first[0] + 1) *
                         static_cast<size_t>(box.last[1] - box.first[1] + 1);
    int res = 0;
    for (int z = box.first[2]; z <= box.last[2]; z++, out += plane)
        if (NdioRead(entry->files[static_cast<size_t>(z)].get(), box.first, box.last, out) != 0)
            res = 1;
    if (res != 0)
        std::fill(static_cast<float *>(dst), out, 0.0f);
    return res;
}

// The reduced copy of a plane series: each plane's reduced copy goes into the cell its centre
// falls into along dimension 2, keeping the value of largest magnitude as the file library does.
float *compressedPlanes(PipeEntry &entry, const AppBox &box, const int dstSizes[], float *dst) {
    const size_t plane = static_cast<size_t>(dstSizes[0]) * static_cast<size_t>(dstSizes[1]);
    std::fill(dst, dst + plane * static_cast<size_t>(dstSizes[2]), 0.0f);
    const int64_t len = box.last[2] - box.first[2] + 1;
    const int64_t cells = std::min<int64_t>(len, dstSizes[2]);
    std::vector<float> tmp(plane);
    for (int z = box.first[2]; z <= box.last[2]; z++) {
        if (!NdioGetCompressed(entry.files[static_cast<size_t>(z)].get(), box.first, box.last,
                               dstSizes, tmp.data()))
            return nullptr;
        int64_t cell = (2 * (z - box.first[2]) + 1) * cells / (2 * len);
        float *d = dst + static_cast<size_t>(cell) * plane;
        for (size_t k = 0; k < plane; k++)
            if (std::fabs(tmp[k]) > std::fabs(d[k]))
                d[k] = tmp[k];
    }
    return dst;
}

PipeEntry *findEntry(const AppSpec *spec) {
    for (PipeEntry &entry : PipeList)
        if (entry.app.get() == spec)
            return &entry;
    return nullptr;
}

bool openPlanes(const std::string &pattern, PipeEntry &entry, PipeHeader &first,
                PipeLayout &layout) {
    std::string head, tail;
    int width = 0;
    bool zeros = false;
    if (!parsePattern(pattern, head, tail, width, zeros)) {
        NdioError("file name pattern %s needs exactly one plane number such as %%03d",
                  pattern.c_str());
        return false;
    }
    std::string path = planeName(head, tail, width, zeros, 1);
    if (!readHeader(path, first) || !parseLayout(path, first, true, layout))
        return false;
    // Every plane has a header of its own; they must agree on what the series is.
    for (int z = 0; z < layout.sizes[2]; z++) {
        PipeHeader h;
        PipeLayout l;
        path = planeName(head, tail, width, zeros, z + 1);
        if (z > 0 && (!readHeader(path, h) || !parseLayout(path, h, true, l)))
            return false;
        if (z > 0 && (l.sizes[0] != layout.sizes[0] || l.sizes[1] != layout.sizes[1] ||
                      l.sizes[2] != layout.sizes[2])) {
            NdioError("plane file %s does not match the sizes of the first plane", path.c_str());
            return false;
        }
        NdioFileP file = openData(path, z > 0 ? h : first, z > 0 ? l : layout);
        if (!file)
            return false;
        entry.files.push_back(std::move(file));
    }
    entry.planes = true;
    return true;
}

} // namespace

AppSpec *SpecIOPipeOpen(const std::string &path) {
    if (!Ready) {
        PipeList.clear();
        NdioInit();
        Ready = true;
    }
    PipeEntry entry;
    PipeHeader header;
    PipeLayout layout;
    int n = 0;
    if (path.find('%') != std::string::npos) {
        if (!openPlanes(path, entry, header, layout))
            return nullptr;
        n = 3;
    } else {
        if (!readHeader(path, header) || !parseLayout(path, header, false, layout))
            return nullptr;
        NdioFileP file = openData(path, header, layout);
        if (!file)
            return nullptr;
        entry.files.push_back(std::move(file));
        n = layout.n;
    }
    float shift0[APP_MAX_DIM] = {}, sweep[APP_MAX_DIM] = {};
    for (int k = 0; k < n; k++) {
        if (!axisScale(path, header, k, layout.fnum[k], layout.sizes[k], &shift0[k], &sweep[k]))
            return nullptr;
        entry.labels[k] = axisLabel(header, layout.fnum[k]);
    }
    PipeEntry &stored = PipeList.emplace_back(std::move(entry));
    stored.app = AppOpenSpectrum(n, layout.sizes, shift0, sweep, 1, readPipe, &stored);
    return stored.app.get();
}

void SpecIOPipeClose(AppSpec *spec) {
    for (auto it = PipeList.begin(); it != PipeList.end(); ++it)
        if (it->app.get() == spec) {
            AppCloseSpectrum(std::move(it->app));
            for (NdioFileP &file : it->files)
                NdioClose(std::move(file));
            PipeList.erase(it);
            return;
        }
}

float *SpecIOPipeGetCompressed(AppSpec *spec, const AppBox &box, const int dstSizes[], float *dst) {
    PipeEntry *entry = findEntry(spec);
    if (entry == nullptr)
        return nullptr;
    if (entry->planes)
        return compressedPlanes(*entry, box, dstSizes, dst);
    return NdioGetCompressed(entry->files[0].get(), box.first, box.last, dstSizes, dst);
}

std::string SpecIOPipeLabel(const AppSpec *spec, int dim) {
    const PipeEntry *entry = findEntry(spec);
    if (entry == nullptr || dim < 0 || dim >= APP_MAX_DIM)
        return {};
    return entry->labels[dim];
}

std::string SpecIOPipePlaneName(const std::string &pattern, int number) {
    std::string head, tail;
    int width = 0;
    bool zeros = false;
    if (!parsePattern(pattern, head, tail, width, zeros))
        return {};
    return planeName(head, tail, width, zeros, number);
}
