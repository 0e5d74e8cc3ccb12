/*
 * Checks the global expression scanner. ExprScanStart sets the text, each ExprScanGetSym call
 * returns the next symbol, and ExprScanGetInt, ExprScanGetFloat and ExprScanGetStr read the value
 * of the symbol just returned. Each test therefore starts the scanner before reading and calls a
 * value getter right after its symbol. The cases cover symbol sequences, literal values and their
 * limits, how a float takes its longest valid prefix, and how a view is read only up to its end.
 */
#include "data/ExprScan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Collects the symbols before End, leaving End itself out, so an empty or blank text gives an
// empty list.
std::vector<ExprSym> scanAll(std::string_view text) {
    std::vector<ExprSym> syms;
    ExprScanStart(text);
    // The cap of 100 turns a scanner that never reports End into a test failure instead of an
    // endless loop; the longest case has nine symbols.
    for (int i = 0; i < 100; ++i) {
        ExprSym s = ExprScanGetSym();
        if (s == ExprSym::End)
            return syms;
        syms.push_back(s);
    }
    ADD_FAILURE() << "no end of text";
    return syms;
}

TEST(ExprScan, TokenSequences) {
    using S = ExprSym;
    struct Case {
        std::string text;
        std::vector<ExprSym> syms;
    };
    // Longest match decides operators, so "<=<>=>" reads as "<=", "<>", "=", ">". A keyword needs
    // its whole word, so "shift5" is an identifier. A leading underscore is a symbol of its own,
    // so "_x" gives Unknown then Ident. A zero byte inside the text is an Unknown symbol, not the
    // end.
    const Case cases[] = {
        {"", {}},
        {"  \t\n ", {}},
        {"a<>b", {S::Ident, S::Ne, S::Ident}},
        {"a!=b a==b a=b",
         {S::Ident, S::Ne, S::Ident, S::Ident, S::Eq, S::Ident, S::Ident, S::Eq, S::Ident}},
        {"<= < >= >", {S::Le, S::Lt, S::Ge, S::Gt}},
        {"<=<>=>", {S::Le, S::Ne, S::Eq, S::Gt}},
        {"| || or & && and ! not", {S::Or, S::Or, S::Or, S::And, S::And, S::And, S::Not, S::Not}},
        {"+-*/%():,",
         {S::Plus, S::Minus, S::Times, S::Divide, S::Percent, S::LParen, S::RParen, S::Colon,
          S::Comma}},
        {"1..5", {S::Int, S::DotDot, S::Int}},
        {"spec.num", {S::Spec, S::Dot, S::Num}},
        {"1.5 1. 2e3 2E3", {S::Float, S::Float, S::Float, S::Float}},
        {"num number name amp symm unif qual attr",
         {S::Num, S::Num, S::Name, S::Amp, S::Symm, S::Unif, S::Qual, S::Attr}},
        {"shift0 shift4 width0 width4 shift5",
         {S::Shift0, S::Shift4, S::Width0, S::Width4, S::Ident}},
        {"exists all spec peak prim sqrt log",
         {S::Exists, S::All, S::Spec, S::Peak, S::Prim, S::Sqrt, S::Log}},
        // Keywords are case-sensitive; identifiers start with a letter.
        {"Spec AMP x_1 _x", {S::Ident, S::Ident, S::Ident, S::Unknown, S::Ident}},
        {"\"a b\"", {S::String}},
        {"\"open", {S::Unknown}},
        {"@ $ \x80 \xff", {S::Unknown, S::Unknown, S::Unknown, S::Unknown}},
        {std::string("1\0"
                     "2",
                     3),
         {S::Int, S::Unknown, S::Int}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(scanAll(c.text), c.syms) << c.text;
}

TEST(ExprScan, LiteralValues) {
    ExprScanStart("42 2.5 1e3 \"x*\" selected 1.5e+2 99999999999");
    EXPECT_EQ(ExprScanGetSym(), ExprSym::Int);
    EXPECT_EQ(ExprScanGetInt(), 42);
    EXPECT_EQ(ExprScanGetSym(), ExprSym::Float);
    EXPECT_FLOAT_EQ(ExprScanGetFloat(), 2.5f);
    EXPECT_EQ(ExprScanGetSym(), ExprSym::Float);
    EXPECT_FLOAT_EQ(ExprScanGetFloat(), 1000.0f);
    EXPECT_EQ(ExprScanGetSym(), ExprSym::String);
    EXPECT_EQ(ExprScanGetStr(), "x*");
    EXPECT_EQ(ExprScanGetSym(), ExprSym::Ident);
    EXPECT_EQ(ExprScanGetStr(), "selected");
    EXPECT_EQ(ExprScanGetSym(), ExprSym::Float);
    EXPECT_FLOAT_EQ(ExprScanGetFloat(), 150.0f);
    // Integers beyond 32 bits saturate.
    EXPECT_EQ(ExprScanGetSym(), ExprSym::Int);
    // 99999999999 exceeds 2147483647, so the value saturates at the int maximum while the symbol
    // stays Int.
    EXPECT_EQ(ExprScanGetInt(), 2147483647);
    EXPECT_EQ(ExprScanGetSym(), ExprSym::End);
    // Once the text is used up, further calls keep returning End.
    EXPECT_EQ(ExprScanGetSym(), ExprSym::End);
}

TEST(ExprScan, FloatTakesLongestValidPrefix) {
    // "1e" is a float token whose valid prefix is "1"; the "e" is scanned again.
    ExprScanStart("1ex");
    EXPECT_EQ(ExprScanGetSym(), ExprSym::Float);
    EXPECT_FLOAT_EQ(ExprScanGetFloat(), 1.0f);
    EXPECT_EQ(ExprScanGetSym(), ExprSym::Ident);
    EXPECT_EQ(ExprScanGetStr(), "ex");

    // 1e999 overflows to infinity, while 1e-999 and the tiny fraction with exponent -400 both
    // underflow to zero.
    ExprScanStart("1e999 1e-999 0.000000000000000000000000000000000000000000000000001e-400");
    EXPECT_EQ(ExprScanGetSym(), ExprSym::Float);
    EXPECT_TRUE(std::isinf(ExprScanGetFloat()));
    EXPECT_EQ(ExprScanGetSym(), ExprSym::Float);
    EXPECT_EQ(ExprScanGetFloat(), 0.0f);
    EXPECT_EQ(ExprScanGetSym(), ExprSym::Float);
    EXPECT_EQ(ExprScanGetFloat(), 0.0f);
}

TEST(ExprScan, StopsAtTheEndOfTheView) {
    // The views end inside longer buffers: nothing past them may be read.
    std::string buf = "\"ab\" 12.5e3";
    // The first three bytes are a quote and "ab". The closing quote lies past the view, so the
    // string is unterminated and scans as Unknown.
    ExprScanStart(std::string_view(buf).substr(0, 3));
    EXPECT_EQ(ExprScanGetSym(), ExprSym::Unknown);
    EXPECT_EQ(ExprScanGetSym(), ExprSym::End);

    // Bytes 5 to 8 are "12.5", and the "e3" after them is outside the view, so the value is 12.5
    // and not 12500.
    ExprScanStart(std::string_view(buf).substr(5, 4));
    EXPECT_EQ(ExprScanGetSym(), ExprSym::Float);
    EXPECT_FLOAT_EQ(ExprScanGetFloat(), 12.5f);
    EXPECT_EQ(ExprScanGetSym(), ExprSym::End);

    // "12" has no dot inside the view, so it scans as Int.
    ExprScanStart(std::string_view(buf).substr(5, 2));
    EXPECT_EQ(ExprScanGetSym(), ExprSym::Int);
    EXPECT_EQ(ExprScanGetInt(), 12);
}

} // namespace
