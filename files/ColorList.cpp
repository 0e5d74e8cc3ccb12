/*
 * Splits a colour list text at newlines and reads three blank-separated value words from each
 * line. Each word must be a number from 0 to 1 of at most ColorListValueMax characters, and the
 * rest of the line, trimmed, is the name. A line that fails any of these checks is dropped.
 * ColorListRead loads the whole setup file as bytes and parses it. ColorListFind and
 * ColorListMatch search the result in order and return pointers into the caller's vector.
 */
#include "files/ColorList.h"

#include "files/Dirs.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Newline is not among these because lines are split before words are read.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Takes the word off the front of line; a line of blanks gives an empty word.
std::string_view nextWord(std::string_view &line) {
    size_t i = 0;
    while (i < line.size() && isBlank(line[i]))
        i++;
    size_t start = i;
    while (i < line.size() && !isBlank(line[i]))
        i++;
    std::string_view word = line.substr(start, i - start);
    line.remove_prefix(i);
    return word;
}

// The whole word must be the number: a value text goes into a command line as it stands.
bool parseValue(std::string_view word, float &value) {
    // Example: "0.5" passes, while "0.50000", at 7 characters, is refused before parsing.
    if (word.empty() || word.size() > ColorListValueMax)
        return false;
    std::string text(word);
    char *end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // The negated range test also refuses NaN; "0.5x" fails because end stops at the x.
    if (end != text.c_str() + text.size() || !(v >= 0.0 && v <= 1.0))
        return false;
    value = static_cast<float>(v);
    return true;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

std::vector<ColorListEntry> ColorListParse(std::string_view text) {
    std::vector<ColorListEntry> out;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line without a newline is taken whole.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        ColorListEntry e;
        bool ok = true;
        // Stops at the first bad word; that entry is then dropped.
        for (int i = 0; i < 3 && ok; i++) {
            std::string_view word = nextWord(line);
            ok = parseValue(word, e.value[i]);
            e.valText[i] = word;
        }
        // Whatever follows the third word, inner blanks included, is the name.
        std::string_view name = trimmed(line);
        // A zero byte would cut the name short wherever it is shown.
        if (!ok || name.empty() || name.find('\0') != std::string_view::npos)
            continue;
        e.name = name;
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<ColorListEntry> ColorListRead() {
    std::ifstream in(SetupGetName("ColorList", "ColorList", false), std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return ColorListParse(text.str());
}

const ColorListEntry *ColorListFind(const std::vector<ColorListEntry> &list,
                                    std::string_view name) {
    for (const ColorListEntry &e : list)
        if (e.name == name)
            return &e;
    return nullptr;
}

const ColorListEntry *ColorListMatch(const std::vector<ColorListEntry> &list,
                                     const float value[3]) {
    // File order decides which of several equal colours is returned.
    for (const ColorListEntry &e : list)
        if (std::fabs(e.value[0] - value[0]) <= 0.00001f &&
            std::fabs(e.value[1] - value[1]) <= 0.00001f &&
            std::fabs(e.value[2] - value[2]) <= 0.00001f)
            return &e;
    return nullptr;
}
