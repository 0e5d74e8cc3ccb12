// Wildcard matching of a whole text: "*" any sequence, "?" any one character, "[chars]" any one
// of the characters listed; everything else matches itself, with case.
#pragma once

#include <string_view>

// 1 when the whole text matches the pattern, else 0.
int StrMatch(std::string_view text, std::string_view pattern);
