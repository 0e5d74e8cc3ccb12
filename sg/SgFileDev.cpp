/*
 * Maps model-space points, vectors and lengths to world space for the scene-file devices, and cuts
 * script parts out of label text.
 */
#include "sg/SgFileDev.h"

#include "sg/SgDef.h"

#include <cmath>

SgPoint3 SgFileModelPoint(const SgPoint3 &p) {
    SgPoint3 q;
    SgMapModelPoint(&q, &p);
    return q;
}

SgPoint3 SgFileModelVect(const SgPoint3 &v) {
    SgPoint3 q;
    SgMapModelVect(&q, &v);
    return q;
}

float SgFileModelSize(float r) {
    SgPoint3 v = SgFileModelVect({r, 0.0f, 0.0f});
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

std::string SgFileScriptPart(const std::string &text, size_t &i) {
    if (i >= text.size())
        return "";
    std::string part;
    if (text[i] == '{') {
        size_t close = text.find('}', i + 1);
        // Example: "{ab}c" at i = 0 gives "ab" and leaves i = 4.
        part = text.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
        i = close == std::string::npos ? text.size() : close + 1;
    } else {
        part = text.substr(i, text[i] == '\\' ? 2 : 1);
        i += part.size();
    }
    return part;
}
