// Scanner of the expression language.
#include "data/ExprScan.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

namespace {

// Scanner state shared by every function below: the text being scanned and the position of the
// next unread byte. Text only views the caller's characters, so they must stay alive until
// scanning ends.
std::string_view Text;
size_t Pos = 0;
// Values of the most recent token: IntVal for Int, FloatVal for Float, and StrVal for the text of
// numbers, words and strings.
int IntVal = 0;
float FloatVal = 0.0f;
std::string StrVal;

struct Keyword {
    std::string_view text;
    ExprSym sym;
};

// Looked up linearly with an exact, case-sensitive match, so "Sqrt" is an identifier. Both "num"
// and "number" give ExprSym::Num.
constexpr Keyword Keywords[] = {
    {"sqrt", ExprSym::Sqrt},     {"log", ExprSym::Log},       {"or", ExprSym::Or},
    {"and", ExprSym::And},       {"not", ExprSym::Not},       {"exists", ExprSym::Exists},
    {"all", ExprSym::All},       {"spec", ExprSym::Spec},     {"peak", ExprSym::Peak},
    {"prim", ExprSym::Prim},     {"num", ExprSym::Num},       {"number", ExprSym::Num},
    {"name", ExprSym::Name},     {"amp", ExprSym::Amp},       {"symm", ExprSym::Symm},
    {"unif", ExprSym::Unif},     {"qual", ExprSym::Qual},     {"shift0", ExprSym::Shift0},
    {"shift1", ExprSym::Shift1}, {"shift2", ExprSym::Shift2}, {"shift3", ExprSym::Shift3},
    {"shift4", ExprSym::Shift4}, {"width0", ExprSym::Width0}, {"width1", ExprSym::Width1},
    {"width2", ExprSym::Width2}, {"width3", ExprSym::Width3}, {"width4", ExprSym::Width4},
    {"attr", ExprSym::Attr},
};

// ASCII only: bytes above 127 are never letters, whatever the locale says.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns '\0' past the end, which no class test accepts, so every scanning loop stops at the end
// of the text.
char peek(size_t offset = 0) { return Pos + offset < Text.size() ? Text[Pos + offset] : '\0'; }

// A literal beyond the range of double: its leading digit's decimal exponent tells overflow
// (infinity) from underflow (zero).
float outOfRangeValue(std::string_view lit) {
    // exp10 is capped below about 10^7 during accumulation so that very long exponents cannot
    // overflow the long.
    long exp10 = 0;
    size_t i = 0;
    long intDigits = 0;
    bool seenNonZero = false;
    for (; i < lit.size() && isDigit(lit[i]); ++i) {
        if (!seenNonZero && lit[i] != '0') {
            seenNonZero = true;
            intDigits = 0;
        }
        if (seenNonZero)
            ++intDigits;
    }
    // lead is the decimal exponent of the first nonzero digit, e.g. "123" gives 2. If every
    // integer digit is zero, it stays -1 unless the fraction sets it.
    long lead = intDigits - 1;
    if (i < lit.size() && lit[i] == '.') {
        long frac = 0;
        for (++i; i < lit.size() && isDigit(lit[i]); ++i) {
            ++frac;
            if (!seenNonZero && lit[i] != '0') {
                seenNonZero = true;
                // E.g. "0.001": the '1' is the third fraction digit, so lead = -3; with "e-400"
                // the sum is -403, which is negative and gives 0.0f.
                lead = -frac;
            }
        }
    }
    if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < lit.size() && (lit[i] == '+' || lit[i] == '-'))
            neg = lit[i++] == '-';
        for (; i < lit.size() && isDigit(lit[i]); ++i)
            if (exp10 < 1000000)
                exp10 = exp10 * 10 + (lit[i] - '0');
        if (neg)
            exp10 = -exp10;
    }
    // E.g. "1e400": lead 0 + 400 >= 0, so infinity.
    return lead + exp10 >= 0 ? std::numeric_limits<float>::infinity() : 0.0f;
}

ExprSym scanNumber() {
    size_t start = Pos;
    while (isDigit(peek()))
        ++Pos;
    // A dot followed by a second dot starts a range such as "1..5", so the 1 stays an integer.
    bool isFloat = (peek() == '.' && peek(1) != '.') || peek() == 'e' || peek() == 'E';
    if (!isFloat) {
        // Literals beyond the int range saturate rather than wrap.
        int64_t v = 0;
        for (size_t i = start; i < Pos; ++i)
            v = std::min<int64_t>(v * 10 + (Text[i] - '0'), std::numeric_limits<int32_t>::max());
        IntVal = static_cast<int>(v);
        StrVal.assign(Text.substr(start, Pos - start));
        return ExprSym::Int;
    }
    // Longest valid prefix, as the C conversion reads it, but independent of the locale.
    const char *first = Text.data() + start;
    const char *last = Text.data() + Text.size();
    double d = 0.0;
    // from_chars stops at the longest valid prefix, so Pos below may end before an 'e' that has no
    // exponent digits.
    auto [ptr, ec] = std::from_chars(first, last, d, std::chars_format::general);
    Pos = static_cast<size_t>(ptr - Text.data());
    if (ec == std::errc::result_out_of_range) {
        FloatVal = outOfRangeValue(std::string_view(first, static_cast<size_t>(ptr - first)));
    } else if (d > std::numeric_limits<float>::max()) {
        FloatVal = std::numeric_limits<float>::infinity();
    } else {
        FloatVal = static_cast<float>(d);
    }
    StrVal.assign(first, ptr);
    return ExprSym::Float;
}

ExprSym scanWord() {
    size_t start = Pos;
    while (isLetter(peek()) || isDigit(peek()) || peek() == '_')
        ++Pos;
    StrVal.assign(Text.substr(start, Pos - start));
    for (const Keyword &k : Keywords)
        if (k.text == StrVal)
            return k.sym;
    return ExprSym::Ident;
}

// The compiled code keeps a text zero-terminated, so a zero byte inside one cannot be a string.
ExprSym scanString() {
    // No escapes exist: the string runs to the next quote. If the text ends or a zero byte comes
    // first, the result is Unknown, and Pos stays at that point.
    size_t start = ++Pos;
    while (Pos < Text.size() && Text[Pos] != '"' && Text[Pos] != '\0')
        ++Pos;
    if (Pos >= Text.size() || Text[Pos] != '"')
        return ExprSym::Unknown;
    // The quotes are not part of StrVal.
    StrVal.assign(Text.substr(start, Pos - start));
    ++Pos;
    return ExprSym::String;
}

} // namespace

// Must be called for each new text before the first ExprScanGetSym.
void ExprScanStart(std::string_view text) {
    Text = text;
    Pos = 0;
    IntVal = 0;
    FloatVal = 0.0f;
    StrVal.clear();
}

ExprSym ExprScanGetSym() {
    while (isBlank(peek()))
        ++Pos;
    // Once the end is reached, every later call returns End again.
    if (Pos >= Text.size())
        return ExprSym::End;
    char c = peek();
    if (isDigit(c))
        return scanNumber();
    if (isLetter(c))
        return scanWord();
    if (c == '"')
        return scanString();
    // The character is consumed before the switch, so an Unknown token also moves past the
    // offending byte.
    ++Pos;
    switch (c) {
    case '+':
        return ExprSym::Plus;
    case '-':
        return ExprSym::Minus;
    case '*':
        return ExprSym::Times;
    case '/':
        return ExprSym::Divide;
    case '%':
        return ExprSym::Percent;
    case '(':
        return ExprSym::LParen;
    case ')':
        return ExprSym::RParen;
    case ',':
        return ExprSym::Comma;
    case ':':
        return ExprSym::Colon;
    case '.':
        if (peek() == '.') {
            ++Pos;
            return ExprSym::DotDot;
        }
        return ExprSym::Dot;
    // "=" and "==" both give Eq. Likewise "|"/"||" give Or, "&"/"&&" give And, and "!=" and "<>"
    // both give Ne.
    case '=':
        if (peek() == '=')
            ++Pos;
        return ExprSym::Eq;
    case '!':
        if (peek() == '=') {
            ++Pos;
            return ExprSym::Ne;
        }
        return ExprSym::Not;
    case '<':
        if (peek() == '=') {
            ++Pos;
            return ExprSym::Le;
        }
        if (peek() == '>') {
            ++Pos;
            return ExprSym::Ne;
        }
        return ExprSym::Lt;
    case '>':
        if (peek() == '=') {
            ++Pos;
            return ExprSym::Ge;
        }
        return ExprSym::Gt;
    case '|':
        if (peek() == '|')
            ++Pos;
        return ExprSym::Or;
    case '&':
        if (peek() == '&')
            ++Pos;
        return ExprSym::And;
    default:
        return ExprSym::Unknown;
    }
}

// These getters return the values of the last token scanned. The string reference stays valid, but
// its contents change with the next ExprScanGetSym or ExprScanStart.
int ExprScanGetInt() { return IntVal; }

float ExprScanGetFloat() { return FloatVal; }

const std::string &ExprScanGetStr() { return StrVal; }
