// What the scene file devices (POV-Ray, VRML, FrameMaker) share: points, directions and sizes of
// the model in world coordinates, and the script part of a text after "^" or "_".
#pragma once

#include "sg/Sg.h"

#include <cstddef>
#include <string>

SgPoint3 SgFileModelPoint(const SgPoint3 &p);
SgPoint3 SgFileModelVect(const SgPoint3 &v);
// A model length as a world length.
float SgFileModelSize(float r);
// The script part that starts at text[i], just after a "^" or "_": a group in braces (to the
// next "}", or to the end without one), a backslash and the character after it, or one
// character. i moves past it.
std::string SgFileScriptPart(const std::string &text, size_t &i);
