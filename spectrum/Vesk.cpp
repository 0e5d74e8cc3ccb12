/*
 * Opens spectra in the Vesk format. readPar pulls the parameter file apart entry by entry with
 * readEntry and fills a VeskPar, where w1 lands at the highest dimension index. SpecIOVeskOpen
 * then checks each axis, moves the first shift from the spectrum's edge to the centre of point 0,
 * and opens the packed data file next to the parameter file. The opened spectrum goes into the
 * module-wide SpecList with readVesk as its reader. Close and GetCompressed only pass the call on
 * to that list.
 */
#include "spectrum/Vesk.h"

#include "spectrum/SpecIO.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// SpecList is shared by open, close and GetCompressed. ListReady makes the first open clear the
// list and call NdioInit once.
SpecIOList SpecList;
bool ListReady = false;

// The length is checked before each character is added, so a key fails at its 50th character.
constexpr size_t KeyMax = 49;

// Reader callback handed to SpecIOAdd. entry is the SpecIOEntry that the list registered for the
// spectrum.
int readVesk(void *entry, const AppBox &box, void *dst) {
    return SpecIORead(static_cast<SpecIOEntry *>(entry), box, static_cast<float *>(dst));
}

// The arrays are indexed by engine dimension, i = n - d, so w1 is at n-1. bits stays 16 unless the
// file-type entry says otherwise.
struct VeskPar {
    int n = 0;
    int bits = 16;
    int sizes[APP_MAX_DIM] = {};
    int smx[APP_MAX_DIM] = {};
    // A dimension without its shift or sweep entries gets 0 for them: no ppm scale.
    float maxShift[APP_MAX_DIM] = {};
    float sweep[APP_MAX_DIM] = {};
};

enum EntryResult { ENTRY_OK, ENTRY_EOF, ENTRY_BAD };

// Reads one entry: a key up to the next '.', a run of '.', blanks and a number, then the rest
// of the line. key is left empty when the line held no usable entry.
EntryResult readEntry(FILE *fp, const std::string &path, std::string &key, std::string &rest) {
    // A file that ends before a '.' gives ENTRY_EOF and drops the partial key.
    key.clear();
    rest.clear();
    int c;
    while ((c = std::getc(fp)) != EOF && c != '.') {
        if (key.size() == KeyMax) {
            NdioError("key longer than %d characters in parameter file %s", int(KeyMax),
                      path.c_str());
            return ENTRY_BAD;
        }
        key.push_back(static_cast<char>(c));
    }
    if (c == EOF)
        return ENTRY_EOF;
    // The first non-dot character, normally a blank, stays in c and starts rest.
    while ((c = std::getc(fp)) == '.')
        ;
    // The newline is consumed but not stored. A '.' right before the newline leaves rest empty.
    while (c != EOF && c != '\n') {
        rest.push_back(static_cast<char>(c));
        c = std::getc(fp);
    }
    return ENTRY_OK;
}

// text is matched as a prefix, and the axis digit must follow it directly.
struct DimKey {
    const char *text;
    int which; // 0 size, 1 submatrix size, 2 maximum shift, 3 sweep width
};
constexpr DimKey DimKeys[] = {{"Size of spectrum in w", 0},
                              {"Submatrix size in w", 1},
                              {"Maximum chemical shift in w", 2},
                              {"Spectral sweep width in w", 3}};

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool readPar(FILE *fp, const std::string &path, VeskPar &par) {
    std::string key, rest;
    for (;;) {
        EntryResult res = readEntry(fp, path, key, rest);
        if (res == ENTRY_EOF)
            return true;
        if (res == ENTRY_BAD)
            return false;

        const DimKey *dimKey = nullptr;
        // The loop does not stop at a match. No prefix here is a prefix of another, so at most one
        // can match.
        for (const DimKey &k : DimKeys)
            if (startsWith(key, k.text))
                dimKey = &k;
        bool known = dimKey != nullptr || startsWith(key, "Number of dimensions") ||
                     startsWith(key, "16 or 8 bit file type");
        // Unknown keys are skipped before their value is parsed, so any text may follow them.
        if (!known)
            continue;
        float v;
        if (!SpecIOParseFloat(rest.c_str(), &v)) {
            NdioError("value of \"%s\" in %s is not a number", key.c_str(), path.c_str());
            return false;
        }
        // "Number of dimensions" must come before the per-axis entries. Until it is read, par.n is
        // 0 and each axis entry is ignored by the range check below.
        if (dimKey == nullptr && startsWith(key, "Number of dimensions")) {
            if (!SpecIOTruncInt(v, &par.n) || par.n < 1 || par.n > APP_MAX_DIM) {
                NdioError("number of dimensions %g in %s outside 1 ... %d", double(v), path.c_str(),
                          APP_MAX_DIM);
                return false;
            }
            continue;
        }
        if (dimKey == nullptr) {
            // Any value other than exactly 16 selects 8-bit data.
            par.bits = v == 16.0f ? 16 : 8;
            continue;
        }
        size_t len = std::strlen(dimKey->text);
        // Only one digit is read. For "Size of spectrum in w2" with n = 3, d = 2 and i = 1. A
        // non-digit gives a d that is out of range.
        int d = key.size() > len ? key[len] - '0' : -1;
        if (d < 1 || d > par.n) {
            // Entries for dimensions the file does not have (yet) are ignored.
            NdioError("entry \"%s\" in %s names no dimension of w1 ... w%d, ignored", key.c_str(),
                      path.c_str(), par.n);
            continue;
        }
        int i = par.n - d;
        switch (dimKey->which) {
        case 0:
        case 1: {
            int *dst = dimKey->which == 0 ? par.sizes : par.smx;
            if (!SpecIOTruncInt(v, &dst[i])) {
                NdioError("value of \"%s\" in %s is out of range", key.c_str(), path.c_str());
                return false;
            }
            break;
        }
        case 2:
            par.maxShift[i] = v;
            break;
        default:
            par.sweep[i] = v;
        }
    }
}

// The extension is dropped only if its dot comes after the last slash. "run/a.param" gives
// "run/a.16", while "run.x/param" gives "run.x/param.16".
std::string dataPath(const std::string &path, int bits) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    std::string base = path;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        base = path.substr(0, dot);
    return base + (bits == 16 ? ".16" : ".8");
}

} // namespace

AppSpec *SpecIOVeskOpen(const std::string &path) {
    if (!ListReady) {
        SpecList.clear();
        NdioInit();
        ListReady = true;
    }
    FILE *fp = std::fopen(path.c_str(), "r");
    if (fp == nullptr) {
        NdioError("%s: %s", path.c_str(), NdioErrorGetSys());
        return nullptr;
    }
    VeskPar par;
    bool ok = readPar(fp, path, par);
    // The file is closed before any result is checked, so every return path after this point has
    // it closed.
    std::fclose(fp);
    if (!ok)
        return nullptr;
    // n stays 0 only when no "Number of dimensions" entry was read.
    if (par.n == 0) {
        NdioError("no \"Number of dimensions\" in %s", path.c_str());
        return nullptr;
    }

    // Example: with a maximum shift of 10, a sweep of 8 and 64 points, 10 - 0.5 * 8 / 64 gives
    // 9.9375.
    float shift0[APP_MAX_DIM];
    for (int i = 0; i < par.n; i++) {
        // A size or submatrix size that no entry gave is still 0 and is caught here.
        if (par.sizes[i] <= 0 || par.smx[i] <= 0) {
            NdioError("size or submatrix size of w%d missing or not positive in %s", par.n - i,
                      path.c_str());
            return nullptr;
        }
        if (par.smx[i] > par.sizes[i]) {
            NdioError("submatrix size %d of w%d is larger than its size %d in %s", par.smx[i],
                      par.n - i, par.sizes[i], path.c_str());
            return nullptr;
        }
        // The file gives the edge of the spectrum; the engine wants the centre of point 0.
        shift0[i] = par.maxShift[i] - 0.5f * par.sweep[i] / static_cast<float>(par.sizes[i]);
    }
    // The submatrix sizes act as the tile sizes of the packed file. Any failure returns null here.
    NdioFileP file =
        NdioRawOpen(dataPath(path, par.bits), par.bits == 16 ? NDIO_PACKED16 : NDIO_PACKED8, par.n,
                    par.sizes, par.smx, 0, 1);
    if (!file)
        return nullptr;
    // SpecIOAdd receives shift0, the point-0 centres, not the file's maximum shifts.
    return SpecIOAdd(SpecList, std::move(file), par.n, par.sizes, shift0, par.sweep, readVesk);
}

void SpecIOVeskClose(AppSpec *spec) { SpecIORemove(SpecList, spec); }

float *SpecIOVeskGetCompressed(AppSpec *spec, const AppBox &box, const int dstSizes[], float *dst) {
    return SpecIOGetCompressed(SpecList, spec, box, dstSizes, dst);
}
