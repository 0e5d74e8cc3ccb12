// File-name splitters: each replaces the string by one part of the file name it holds, taken
// from the final component after the last "/".
#pragma once

#include "lib/DStr.h"

// Everything up to and including the last "/"; empty when there is none.
void FileNamePath(DStr *s);
// The final component without its extension (the part from its last "." on).
void FileNameBase(DStr *s);
// The characters after the last "." of the final component; empty when there is none.
void FileNameExt(DStr *s);
