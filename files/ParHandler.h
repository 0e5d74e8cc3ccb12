// The process-wide store of named, typed parameters that persists the user's settings in "par".
#pragma once

#include "files/GFile.h"

#include <string>
#include <string_view>

enum ParType { PAR_INT = 0, PAR_DOUBLE, PAR_STR, PAR_INT_ARR, PAR_DOUBLE_ARR, PAR_STR_ARR };

int ParDefined(std::string_view name);

int ParGetIntVal(std::string_view name);
double ParGetDoubleVal(std::string_view name);
std::string ParGetStrVal(std::string_view name);
void ParSetIntVal(std::string_view name, int value);
void ParSetDoubleVal(std::string_view name, double value);
void ParSetStrVal(std::string_view name, std::string_view text);

int ParGetArrSize(std::string_view name);
int ParGetIntArrVal(std::string_view name, int index);
double ParGetDoubleArrVal(std::string_view name, int index);
// A string element that was never set reads as empty.
std::string ParGetStrArrVal(std::string_view name, int index);
void ParSetIntArrVal(std::string_view name, int index, int value);
void ParSetDoubleArrVal(std::string_view name, int index, double value);
void ParSetStrArrVal(std::string_view name, int index, std::string_view text);

void ParUndefine(std::string_view name);
int ParDump(GFile *file);
int ParUndump(GFile *file);

// Empties the store (tests).
void ParReset();
