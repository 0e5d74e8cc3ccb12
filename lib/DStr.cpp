/*
 * Wraps std::string behind the DStr calls. Each call edits s->str in place, and the two-string
 * calls allow s and other to be the same string.
 */
#include "lib/DStr.h"

#include <algorithm>

std::unique_ptr<DStr> DStrNew() { return std::make_unique<DStr>(); }

void DStrFree(std::unique_ptr<DStr> s) { s.reset(); }

void DStrAssignStr(DStr *s, std::string_view text) { s->str.assign(text); }

void DStrAssignDStr(DStr *s, const DStr *other) {
    if (s != other)
        s->str = other->str;
}

void DStrAppStr(DStr *s, std::string_view text) { s->str.append(text); }

void DStrAppDStr(DStr *s, const DStr *other) {
    // Appending a string to itself must read the old contents, not the growing ones.
    if (s == other)
        s->str.append(std::string(other->str));
    else
        s->str.append(other->str);
}

void DStrAppChar(DStr *s, char c) { s->str.push_back(c); }

// Example: on "hello", from -2 and to 10 clamp to 0 and 4 and keep everything. A to below from, or
// any call on an empty string (to clamps to -1), leaves the string empty.
void DStrPart(DStr *s, int from, int to) {
    int len = static_cast<int>(s->str.size());
    from = std::max(from, 0);
    to = std::min(to, len - 1);
    if (to < from) {
        s->str.clear();
        return;
    }
    s->str = s->str.substr(static_cast<size_t>(from), static_cast<size_t>(to - from + 1));
}

int DStrLen(const DStr *s) { return static_cast<int>(s->str.size()); }

const char *DStrToStr(const DStr *s) { return s->str.c_str(); }

int DStrCmp(const DStr *a, const DStr *b) { return a->str.compare(b->str); }
