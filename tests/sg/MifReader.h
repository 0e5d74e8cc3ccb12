// A small reader of MIF files for the tests: statements "<Name ...>" nested in each other,
// strings in `...' with backslash escapes, "#" comments to the end of the line. It checks the
// brackets, lists the top-level statements and collects the colour tags defined and used.
#pragma once

#include <set>
#include <string>
#include <vector>

// One parsed statement. The name is the run of letters and digits right after '<'. Words keeps
// bare words and strings in order of appearance, strings without their quotes and with escapes
// resolved.
struct MifStatement {
    std::string name;
    std::vector<std::string> words;     // words and strings directly inside
    std::vector<MifStatement> children; // nested statements
};

// ok becomes true only when the whole text parsed, and the colour sets are filled only then. After
// a failure, top still holds the statements closed before it.
struct MifFile {
    bool ok = false;
    std::string error;
    std::vector<MifStatement> top;
    std::set<std::string> definedColors, usedColors;
    std::vector<std::string> strings; // every string, escapes resolved
};

namespace mifreader {

// Walks a statement and all its descendants depth first. Only the first word counts: for ColorTag
// it is a definition, for ObColor or FColor a use, so <ColorTag `Red'> adds "Red" to
// definedColors. Statements without words add nothing.
inline void collect(const MifStatement &s, MifFile &f) {
    if (s.name == "ColorTag" && !s.words.empty())
        f.definedColors.insert(s.words[0]);
    if ((s.name == "ObColor" || s.name == "FColor") && !s.words.empty())
        f.usedColors.insert(s.words[0]);
    for (const MifStatement &c : s.children)
        collect(c, f);
}

} // namespace mifreader

// One pass over the text with a stack of open statements. '<' opens one, and '>' closes the
// innermost and attaches it to its parent or to top. Strings and bare words go to the innermost
// open statement. The first error returns at once.
inline MifFile MifRead(const std::string &text) {
    MifFile f;
    std::vector<MifStatement> stack;
    size_t i = 0, n = text.size();
    // Returns a copy of f, so the caller gets whatever top and strings held when parsing stopped.
    auto fail = [&f](const std::string &why) {
        f.ok = false;
        f.error = why;
        return f;
    };
    while (i < n) {
        char c = text[i];
        // A '#' starts a comment only where a token starts; inside a bare word or a string it is
        // an ordinary character.
        if (c == '#') {
            while (i < n && text[i] != '\n')
                i++;
        } else if (c == '<') {
            // The name must follow '<' directly, so "< Pgf" and "<>" both fail here.
            size_t start = ++i;
            while (i < n && (std::isalnum(static_cast<unsigned char>(text[i]))))
                i++;
            if (i == start)
                return fail("a statement without a name at " + std::to_string(start));
            stack.push_back({text.substr(start, i - start), {}, {}});
        } else if (c == '>') {
            if (stack.empty())
                return fail("unbalanced '>' at " + std::to_string(i));
            // When the stack is empty after the pop, the statement is a top-level one.
            MifStatement s = std::move(stack.back());
            stack.pop_back();
            if (stack.empty())
                f.top.push_back(std::move(s));
            else
                stack.back().children.push_back(std::move(s));
            i++;
        } else if (c == '`') {
            std::string s;
            // i starts just past the backquote. The loop ends on the apostrophe, which the i++
            // after the loop skips.
            for (i++;; i++) {
                if (i >= n)
                    return fail("an unterminated string");
                if (text[i] == '\'')
                    break;
                if (text[i] == '\\') {
                    if (++i >= n)
                        return fail("an unterminated escape");
                    char e = text[i];
                    // A hex escape is exactly two characters followed by a space, as in "\xd5 ".
                    // The space must sit at i + 3; a missing or more distant space fails.
                    if (e == 'x') {
                        size_t end = text.find(' ', i);
                        if (end == std::string::npos || end != i + 3)
                            return fail("a bad hexadecimal code");
                        s += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                        // i lands on the space, and the loop's increment then moves past it.
                        i = end;
                    } else if (e == 'q') {
                        s += '\'';
                    } else if (e == 'Q') {
                        s += '`';
                    } else if (e == '>' || e == '\\') {
                        s += e;
                    } else if (e == 't') {
                        s += '\t';
                    } else {
                        return fail(std::string("an unknown escape \\") + e);
                    }
                    // After any other escape i is on the escape letter, and continue steps past
                    // it.
                    continue;
                }
                unsigned char u = static_cast<unsigned char>(text[i]);
                // Tabs, newlines and bytes outside printable ASCII must come as escapes; a raw one
                // fails the parse.
                if (u < 32 || u > 126)
                    return fail("a raw byte " + std::to_string(u) + " in a string");
                s += text[i];
            }
            i++;
            if (stack.empty())
                return fail("a string outside a statement");
            stack.back().words.push_back(s);
            f.strings.push_back(s);
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            i++;
        } else {
            // A bare word runs until whitespace, '<', '>' or a backquote, so "Yes>" yields the
            // word "Yes" and then closes the statement.
            size_t start = i;
            while (i < n && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '<' &&
                   text[i] != '>' && text[i] != '`')
                i++;
            if (stack.empty())
                return fail("a word outside a statement: " + text.substr(start, i - start));
            stack.back().words.push_back(text.substr(start, i - start));
        }
    }
    // Reports the innermost statement still open.
    if (!stack.empty())
        return fail("unclosed statement " + stack.back().name);
    f.ok = true;
    for (const MifStatement &s : f.top)
        mifreader::collect(s, f);
    return f;
}
