/*
 * Keeps each open data file together with the engine spectrum made for it in one list, so callers
 * find, read, reduce and remove an entry by its AppSpec pointer. SpecIOAdd puts the entry in the
 * list before making the spectrum and passes the entry's address as the read context, and
 * std::list keeps that address fixed while other entries come and go. It also parses numbers from
 * parameter text.
 */
#include "spectrum/SpecIO.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

AppSpec *SpecIOAdd(SpecIOList &list, NdioFileP file, int n, const int sizes[], const float shift0[],
                   const float sweep[], AppReadFunc readFunc) {
    SpecIOEntry &entry = list.emplace_back();
    entry.file = std::move(file);
    entry.dim = n;
    entry.app = AppOpenSpectrum(n, sizes, shift0, sweep, 1, readFunc, &entry);
    if (entry.app && entry.file) {
        int smx[NDIO_MAX_DIM] = {};
        NdioGetBlockSizes(entry.file.get(), smx);
        // Tells the engine the file's block shape; dimensions beyond APP_MAX_DIM are dropped.
        std::copy(smx, smx + std::min(n, APP_MAX_DIM), entry.app->blockSizes);
    }
    return entry.app.get();
}

SpecIOEntry *SpecIOFind(SpecIOList &list, const AppSpec *spec) {
    for (SpecIOEntry &entry : list)
        if (entry.app.get() == spec)
            return &entry;
    return nullptr;
}

void SpecIORemove(SpecIOList &list, AppSpec *spec) {
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->app.get() == spec) {
            // The spectrum, whose reads use this entry's file, closes before the file does.
            AppCloseSpectrum(std::move(it->app));
            NdioClose(std::move(it->file));
            list.erase(it);
            return;
        }
}

int SpecIORead(SpecIOEntry *entry, const AppBox &box, float *dst) {
    // Straight into the destination: the same values as a buffer from NdioGet, one copy less.
    return NdioRead(entry->file.get(), box.first, box.last, dst);
}

float *SpecIOGetCompressed(SpecIOList &list, AppSpec *spec, const AppBox &box, const int dstSizes[],
                           float *dst) {
    SpecIOEntry *entry = SpecIOFind(list, spec);
    if (entry == nullptr)
        return nullptr;
    return NdioGetCompressed(entry->file.get(), box.first, box.last, dstSizes, dst);
}

bool SpecIOParseFloat(const char *text, float *value) {
    while (*text == ' ' || *text == '\t')
        text++;
    char *end = nullptr;
    float v = std::strtof(text, &end);
    // end == text means no number was read; parsed infinities and NaN are refused as well.
    if (end == text || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

bool SpecIOTruncInt(float value, int *result) {
    float t = std::trunc(value);
    // The negated test also rejects NaN; 3e9, for example, fails.
    if (!(t >= -2147483648.0f && t < 2147483648.0f))
        return false;
    *result = static_cast<int>(t);
    return true;
}
