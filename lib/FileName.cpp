/*
 * Cuts the path held in a DStr down to one part, each measured from the character after the last
 * slash.
 */
#include "lib/FileName.h"

#include <string>

namespace {

// Start of the final component.
size_t FinalStart(const std::string &name) {
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

} // namespace

void FileNamePath(DStr *s) { s->str.resize(FinalStart(s->str)); }

void FileNameBase(DStr *s) {
    std::string &name = s->str;
    size_t start = FinalStart(name);
    // A dot before start lies in a directory name and is ignored: "a.b/c" gives base "c" and an
    // empty extension.
    size_t dot = name.rfind('.');
    size_t end = (dot == std::string::npos || dot < start) ? name.size() : dot;
    name = name.substr(start, end - start);
}

void FileNameExt(DStr *s) {
    std::string &name = s->str;
    size_t start = FinalStart(name);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < start)
        name.clear();
    else
        name.erase(0, dot + 1);
}
