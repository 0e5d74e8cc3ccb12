/*
 * Parses the setup files for menus, command buttons and valuators into plain records. forLines
 * hands each line that is not blank and does not start with '#' to a callback, which can stop the
 * read by returning false. keyword, string, mnemonic and number each consume one token from the
 * front of a string_view, so a line is parsed by calling them in field order. Texts over their
 * limit are cut, and malformed lines are skipped.
 */
#include "ui/UiSetup.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

// Scale values beyond this, times ten to the decimals, do not fit the sliders' integers.
constexpr double ValuatorRangeMax = 1e9;
constexpr int ValuatorDecimalsMax = 6;

// The cast keeps bytes above 127 from reaching the ctype functions as negative values.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Calls take(line) for every line that is neither a comment nor blank.
template <class Take> void forLines(GFile *file, Take take) {
    if (!file)
        return;
    std::string line;
    while (!GFileEOF(file)) {
        // A non-zero result ends the file; only '#' in the first column marks a comment.
        if (GFileReadLine(file, line, UiLineMax + 1) != 0)
            break;
        if (!line.empty() && line[0] == '#')
            continue;
        if (std::all_of(line.begin(), line.end(), isSpace))
            continue;
        if (!take(std::string_view(line)))
            break;
    }
}

void skipSpace(std::string_view &s) {
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
}

std::string_view keyword(std::string_view &s) {
    skipSpace(s);
    size_t n = 0;
    while (n < s.size() && isAlnum(s[n]))
        n++;
    std::string_view word = s.substr(0, n);
    s.remove_prefix(n);
    return word;
}

// A quoted text (an unclosed quote runs to the end of the line) or a run of non-white
// characters; false when the line has nothing more.
bool string(std::string_view &s, std::string &out, size_t max) {
    skipSpace(s);
    if (s.empty())
        return false;
    size_t n;
    if (s.front() == '"' || s.front() == '\'') {
        // Example: "\"Open File\" open" gives "Open File" and leaves " open", and "'abc" gives
        // "abc". The whole token is consumed even when out is then cut; an empty quote pair gives
        // an empty text and true.
        size_t end = s.find(s.front(), 1);
        n = end == std::string_view::npos ? s.size() : end + 1;
        out.assign(s.substr(1, end == std::string_view::npos ? s.size() - 1 : end - 1));
    } else {
        n = 0;
        while (n < s.size() && !isSpace(s[n]))
            n++;
        out.assign(s.substr(0, n));
    }
    s.remove_prefix(n);
    if (out.size() > max)
        out.resize(max);
    return true;
}

// Takes any one non-space character, so if it is left out the label's first character is taken
// instead.
char mnemonic(std::string_view &s) {
    skipSpace(s);
    if (s.empty())
        return 0;
    char c = s.front();
    s.remove_prefix(1);
    return c;
}

bool number(std::string_view &s, double &value) {
    std::string word;
    if (!string(s, word, UiLineMax))
        return false;
    char *end = nullptr;
    value = std::strtod(word.c_str(), &end);
    // "1.5x" fails as end stops before x; "inf" and "nan" fail the finite check.
    return end != word.c_str() && *end == '\0' && std::isfinite(value);
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

std::string trimmed(std::string_view s) {
    skipSpace(s);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

} // namespace

std::vector<UiMenuDef> UiReadMenuBar(GFile *file) {
    std::vector<UiMenuDef> menus;
    forLines(file, [&](std::string_view s) {
        // The first-column character is the mnemonic and the trimmed rest the label: "F File" and
        // "FFile" both give 'F' and "File".
        if (!isAlnum(s.front()))
            return true;
        UiMenuDef menu;
        menu.mnemonic = s.front();
        menu.label = trimmed(s.substr(1));
        if (menu.label.size() > UiLabelMax)
            menu.label.resize(UiLabelMax);
        // Without a label there is no menu file to read.
        if (!menu.label.empty())
            menus.push_back(std::move(menu));
        return true;
    });
    return menus;
}

std::vector<UiMenuItem> UiReadMenu(GFile *file) {
    std::vector<UiMenuItem> items;
    int depth = 0;
    // Submenus too deep to build are skipped to their end.
    int skipped = 0;
    bool lastIsEntry = false;
    forLines(file, [&](std::string_view s) {
        std::string_view word = keyword(s);
        if (word == "end") {
            lastIsEntry = false;
            if (skipped > 0) {
                skipped--;
                return true;
            }
            // An end inside a submenu closes it; one at the menu's own level returns false and
            // stops reading.
            return depth-- > 0;
        }
        if (word == "pullright") {
            lastIsEntry = false;
            // Past the limit each nested pullright only raises skipped, so every end inside is
            // matched before building resumes.
            if (skipped > 0 || depth >= UiMenuDepthMax) {
                skipped++;
                return true;
            }
            UiMenuItem item;
            item.kind = UI_ITEM_PULLRIGHT;
            item.depth = depth;
            item.mnemonic = mnemonic(s);
            string(s, item.label, UiLabelMax);
            items.push_back(std::move(item));
            depth++;
            return true;
        }
        if (skipped > 0)
            return true;
        if (word == "entry") {
            UiMenuItem item;
            item.depth = depth;
            item.mnemonic = mnemonic(s);
            string(s, item.label, UiLabelMax);
            if (!string(s, item.command, UiCommandMax))
                item.command = item.label.substr(0, UiCommandMax);
            items.push_back(std::move(item));
            lastIsEntry = true;
        } else if (word == "accel" && lastIsEntry) {
            string(s, items.back().accel, UiAccelMax);
            string(s, items.back().accelText, UiAccelTextMax);
        }
        return true;
    });
    return items;
}

std::vector<UiButtonDef> UiReadButtons(GFile *file) {
    std::vector<UiButtonDef> buttons;
    forLines(file, [&](std::string_view s) {
        std::string_view rest = s;
        skipSpace(rest);
        // A bare "button" gives an empty label; help needs a space or the line end after it, so
        // "helpful" is a command line.
        if (startsWith(rest, "button")) {
            UiButtonDef button;
            button.label = trimmed(rest.substr(6));
            if (button.label.size() > UiLabelMax)
                button.label.resize(UiLabelMax);
            button.help = " ";
            buttons.push_back(std::move(button));
        } else if (buttons.empty()) {
            // Lines before the first button belong to none.
        } else if (startsWith(rest, "help") && (rest.size() == 4 || isSpace(rest[4]))) {
            std::string help = trimmed(rest.substr(4));
            buttons.back().help = help.empty() ? " " : help;
        } else {
            buttons.back().lines.push_back(trimmed(s));
        }
        return true;
    });
    return buttons;
}

// Lines that do not give all seven values, or give a range the slider cannot show, are left out.
std::vector<UiValuatorDef> UiReadValuators(GFile *file) {
    std::vector<UiValuatorDef> valuators;
    forLines(file, [&](std::string_view s) {
        UiValuatorDef v;
        std::string mode;
        double minimum, maximum, decimals, value;
        // Only mode's first character matters; an empty quoted mode reads as '\0', so absolute.
        if (!string(s, v.label, UiLabelMax) || !string(s, v.command, UiCommandMax) ||
            !string(s, mode, UiLineMax) || !number(s, minimum) || !number(s, maximum) ||
            !number(s, decimals) || !number(s, value))
            return true;
        if (decimals != std::floor(decimals) || decimals < 0 || decimals > ValuatorDecimalsMax)
            return true;
        double scale = std::pow(10.0, decimals);
        // Example: 0 to 0.004 with 2 decimals rounds both ends to 0, leaving no step, so the line
        // is dropped; 0.1 to 10 gives 10 and 1000 and is kept.
        if (std::fabs(minimum) * scale > ValuatorRangeMax ||
            std::fabs(maximum) * scale > ValuatorRangeMax ||
            std::lround(minimum * scale) >= std::lround(maximum * scale))
            return true;
        v.relative = mode[0] == 'r' || mode[0] == 'R';
        v.minimum = static_cast<float>(minimum);
        v.maximum = static_cast<float>(maximum);
        v.decimals = static_cast<int>(decimals);
        // The check above ensures minimum < maximum, as std::clamp requires.
        v.value = static_cast<float>(std::clamp(value, minimum, maximum));
        valuators.push_back(std::move(v));
        return true;
    });
    return valuators;
}
