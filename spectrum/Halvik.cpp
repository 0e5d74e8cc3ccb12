#include "spectrum/Halvik.h"

#include "spectrum/SpecIO.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

namespace {

SpecIOList SpecList;
bool ListReady = false;

int readHalvik(void *entry, const AppBox &box, void *dst) {
    return SpecIORead(static_cast<SpecIOEntry *>(entry), box, static_cast<float *>(dst));
}

bool hostLittleEndian() {
    const uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

struct HalvikDim {
    int size = 0;
    int smx = 0;
    // A dimension without "OFFSET" or "SW"/"SW_p" gets 0 for them: no ppm scale.
    float shift0 = 0.0f;
    float sweep = 0.0f;
    bool hasSf = false;
    float sf = 0.0f;
};

// Splits a line of the form ##$NAME= number; false for every other line.
bool splitLine(const std::string &line, std::string_view &name, const char *&value) {
    if (line.compare(0, 3, "##$") != 0)
        return false;
    size_t k = 3;
    while (k < line.size() && (std::isalnum(static_cast<unsigned char>(line[k])) || line[k] == '_'))
        k++;
    if (k == 3 || k >= line.size() || line[k] != '=')
        return false;
    name = std::string_view(line).substr(3, k - 3);
    value = line.c_str() + k + 1;
    return true;
}

// Reads one parameter file into dim; the byte order comes from the first file only.
bool readParFile(std::ifstream &in, const std::string &parPath, bool first, HalvikDim &dim,
                 bool &littleEndian) {
    float sf = 0.0f;
    float pendingHz = 0.0f;
    bool pending = false;
    std::string line;
    while (std::getline(in, line)) {
        std::string_view name;
        const char *text;
        if (!splitLine(line, name, text))
            continue;
        bool known = name == "BYTORDP" || name == "SI" || name == "XDIM" || name == "SF" ||
                     name == "OFFSET" || name == "SW" || name == "SW_p";
        if (!known)
            continue;
        float v;
        if (!SpecIOParseFloat(text, &v)) {
            NdioError("value of %.*s in %s is not a number", int(name.size()), name.data(),
                      parPath.c_str());
            return false;
        }
        if (name == "BYTORDP") {
            // Processed data stores 0 for little-endian and 1 for big-endian words.
            if (first)
                littleEndian = v == 0.0f;
        } else if (name == "SI" || name == "XDIM") {
            if (!SpecIOTruncInt(v, name == "SI" ? &dim.size : &dim.smx)) {
                NdioError("value of %.*s in %s is out of range", int(name.size()), name.data(),
                          parPath.c_str());
                return false;
            }
        } else if (name == "SF") {
            sf = v;
            dim.hasSf = true;
            dim.sf = v;
        } else if (name == "OFFSET") {
            dim.shift0 = v;
        } else if (name == "SW") {
            dim.sweep = v;
            pending = false;
        } else if (sf != 0.0f) {
            dim.sweep = v / sf;
            pending = false;
        } else {
            // No frequency yet to turn Hz into ppm; a later "SF" of the same file supplies it.
            pendingHz = v;
            pending = true;
        }
    }
    if (pending) {
        if (sf == 0.0f) {
            NdioError("SW_p without SF in %s", parPath.c_str());
            return false;
        }
        dim.sweep = pendingHz / sf;
    }
    return true;
}

std::string parName(int k) {
    return k == 0 ? std::string("procs") : "proc" + std::to_string(k + 1) + "s";
}

// Words of the wrong byte order turn the small values of the noise into huge ones: a row through
// the middle of the spectrum whose values are almost all that large was read the wrong way.
bool looksSwapped(SpecIOEntry &entry, const int sizes[]) {
    AppBox box;
    for (int i = 0; i < entry.dim; i++)
        box.first[i] = box.last[i] = sizes[i] / 2;
    box.first[0] = 0;
    box.last[0] = sizes[0] - 1;
    std::vector<float> row(static_cast<size_t>(sizes[0]));
    if (SpecIORead(&entry, box, row.data()) != 0)
        return false;
    int nonZero = 0, huge = 0;
    for (float v : row) {
        if (v == 0.0f)
            continue;
        nonZero++;
        if (std::fabs(v) >= 16777216.0f)
            huge++;
    }
    return nonZero >= 16 && huge >= nonZero * 9 / 10;
}

} // namespace

AppSpec *SpecIOHalvikOpen(const std::string &path) {
    if (!ListReady) {
        SpecList.clear();
        NdioInit();
        ListReady = true;
    }
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);

    HalvikDim dims[APP_MAX_DIM];
    bool littleEndian = true; // files without "BYTORDP" come from little-endian machines
    int n = 0;
    for (int k = 0; k < APP_MAX_DIM; k++) {
        std::string parPath = dir + parName(k);
        std::ifstream in(parPath);
        if (!in)
            break;
        n++;
        if (!readParFile(in, parPath, k == 0, dims[k], littleEndian))
            return nullptr;
    }
    if (n == 0) {
        NdioError("%s%s: %s", dir.c_str(), parName(0).c_str(), NdioErrorGetSys());
        return nullptr;
    }

    int sizes[APP_MAX_DIM], smx[APP_MAX_DIM];
    float shift0[APP_MAX_DIM], sweep[APP_MAX_DIM];
    for (int i = 0; i < n; i++) {
        if (dims[i].size <= 0 || dims[i].smx <= 0) {
            NdioError("SI or XDIM missing or not positive in %s%s", dir.c_str(),
                      parName(i).c_str());
            return nullptr;
        }
        // A submatrix that does not tile the size would read the values in the wrong places.
        if (dims[i].smx > dims[i].size || dims[i].size % dims[i].smx != 0) {
            NdioError("SI %d is not a multiple of XDIM %d in %s%s", dims[i].size, dims[i].smx,
                      dir.c_str(), parName(i).c_str());
            return nullptr;
        }
        if (dims[i].hasSf && !(dims[i].sf > 0.0f)) {
            NdioError("SF %g is not positive in %s%s", double(dims[i].sf), dir.c_str(),
                      parName(i).c_str());
            return nullptr;
        }
        sizes[i] = dims[i].size;
        smx[i] = dims[i].smx;
        shift0[i] = dims[i].shift0;
        sweep[i] = dims[i].sweep;
    }
    int byteOrder = littleEndian == hostLittleEndian() ? 1 : 0;
    NdioFileP file = NdioRawOpen(path, NDIO_INT32, n, sizes, smx, 0, byteOrder);
    if (!file)
        return nullptr;
    AppSpec *spec = SpecIOAdd(SpecList, std::move(file), n, sizes, shift0, sweep, readHalvik);
    if (spec && looksSwapped(*SpecIOFind(SpecList, spec), sizes))
        NdioError("values of %s look byte-swapped: check BYTORDP in %sprocs", path.c_str(),
                  dir.c_str());
    return spec;
}

void SpecIOHalvikClose(AppSpec *spec) { SpecIORemove(SpecList, spec); }

float *SpecIOHalvikGetCompressed(AppSpec *spec, const AppBox &box, const int dstSizes[],
                                 float *dst) {
    return SpecIOGetCompressed(SpecList, spec, box, dstSizes, dst);
}
