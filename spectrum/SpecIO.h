// What the two spectrum formats share: the list entry that ties an open data file to its engine
// spectrum, and the reading of numbers from parameter files.
#pragma once

#include "engine/AppSpec.h"
#include "spectrum/Ndio.h"

#include <list>
#include <memory>
#include <string>

struct SpecIOEntry {
    NdioFileP file;
    int dim = 0;
    std::unique_ptr<AppSpec> app;
    std::string labels[APP_MAX_DIM]; // axis names, for the formats that have them
};
using SpecIOList = std::list<SpecIOEntry>;

// Adds the entry and makes its engine spectrum, which reads through readFunc.
AppSpec *SpecIOAdd(SpecIOList &list, NdioFileP file, int n, const int sizes[], const float shift0[],
                   const float sweep[], AppReadFunc readFunc);
SpecIOEntry *SpecIOFind(SpecIOList &list, const AppSpec *spec);
void SpecIORemove(SpecIOList &list, AppSpec *spec);
int SpecIORead(SpecIOEntry *entry, const AppBox &box, float *dst);
float *SpecIOGetCompressed(SpecIOList &list, AppSpec *spec, const AppBox &box, const int dstSizes[],
                           float *dst);

// Reads a single-precision number after optional blanks; false when there is none or it is
// not finite.
bool SpecIOParseFloat(const char *text, float *value);
// Truncates towards zero; false when the value does not fit an int.
bool SpecIOTruncInt(float value, int *result);
