/*
 * Checks StrMatch against a table of text and pattern pairs, each with its expected 1 or 0.
 * Matching covers the whole text: star takes any run, question mark takes exactly one character,
 * brackets take one character from a set, and case is kept.
 */
#include "lib/StrMatch.h"

#include <gtest/gtest.h>

namespace {

TEST(StrMatch, MatchesWholeTexts) {
    struct Case {
        const char *text;
        const char *pattern;
        int expected;
    };
    // The table pins down bracket edge cases: an empty set matches nothing, and a close bracket
    // right after the opening one ends that set rather than joining it. An unclosed set still acts
    // as a set.
    const Case cases[] = {
        {"", "*", 1},
        {"anything at all", "*", 1},
        {"abc", "a?c", 1},
        {"ac", "a?c", 0},
        {"b", "[xb]", 1},
        {"abc", "[xb]", 0},
        {"abc", "a*b*c", 1},
        {"aXXbYYc", "a*b*c", 1},
        {"acb", "a*b*c", 0},
        {"abc", "abc", 1},
        {"abc", "ABC", 0},
        {"abcd", "abc", 0},
        {"ab", "abc", 0},
        {"", "", 1},
        {"a", "", 0},
        {"", "?", 0},
        {"", "**", 1},
        {"abc", "*c", 1},
        {"abc", "a*", 1},
        {"abc", "*b*", 1},
        {"abc", "*d*", 0},
        {"aa", "a*a", 1},
        {"a", "a*a", 0},
        {"aba", "*a*a*", 1},
        {"ab", "*a*a*", 0},
        {"SpecPeak", "*Peak", 1},
        {"SpecPeak", "Spec*", 1},
        {"xaybzc", "*a*b*c", 1},
        {"xaybzc", "*a?b*c", 1},
        {"xaybzc", "*a?c*", 0},
        {"x", "[]", 0},
        {"", "[]", 0},
        {"]", "[]]", 0},
        {"a]", "[]a]", 0},
        {"a]", "[a]]", 1},
        {"c", "[abc", 1},
        {"d", "[abc", 0},
        {"*", "[*]", 1},
        {"a", "[*]", 0},
        {"peak12", "peak[0123456789][0123456789]", 1},
        {"abcabc", "*abc", 1},
        {"abcab", "*a*bc*b", 1},
        {"abcab", "*a*bc*c", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StrMatch(c.text, c.pattern), c.expected)
            << "text \"" << c.text << "\" pattern \"" << c.pattern << "\"";
}

} // namespace
