// The colour list of the colour dialog: the setup file "ColorList" (or the file named by the
// parameter of that name), one colour per line as red, green and blue and then its name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct ColorListEntry {
    // The values as written in the file; commands get these texts.
    std::string valText[3];
    float value[3] = {0.0f, 0.0f, 0.0f};
    std::string name;
};

// A value is a number of at most this many characters.
constexpr size_t ColorListValueMax = 5;

// The entries of a colour list text in file order. A line that does not start with three
// numbers between 0 and 1 followed by a name (comments, blank lines, broken lines) is skipped.
std::vector<ColorListEntry> ColorListParse(std::string_view text);
// Reads the setup file; an empty list when it cannot be read.
std::vector<ColorListEntry> ColorListRead();
// The first entry with that name, or nullptr.
const ColorListEntry *ColorListFind(const std::vector<ColorListEntry> &list, std::string_view name);
// The first entry whose three values agree with the given ones within 0.00001, or nullptr.
const ColorListEntry *ColorListMatch(const std::vector<ColorListEntry> &list, const float value[3]);
