#include "lib/StrMatch.h"

#include <vector>

namespace {

enum TokenKind { Star, AnyChar, CharSet, Literal };

struct Token {
    TokenKind kind;
    std::string_view chars; // the list of a CharSet, the character of a Literal
};

// A "[" without "]" lists the rest of the pattern; "[]" lists nothing and so matches nothing.
std::vector<Token> Tokenize(std::string_view pattern) {
    std::vector<Token> tokens;
    for (size_t i = 0; i < pattern.size(); i++) {
        char c = pattern[i];
        if (c == '*') {
            tokens.push_back({Star, {}});
        } else if (c == '?') {
            tokens.push_back({AnyChar, {}});
        } else if (c == '[') {
            size_t close = pattern.find(']', i + 1);
            if (close == std::string_view::npos)
                close = pattern.size();
            tokens.push_back({CharSet, pattern.substr(i + 1, close - i - 1)});
            i = close;
        } else {
            tokens.push_back({Literal, pattern.substr(i, 1)});
        }
    }
    return tokens;
}

bool MatchOne(const Token &token, char c) {
    switch (token.kind) {
    case AnyChar:
        return true;
    case CharSet:
    case Literal:
        return token.chars.find(c) != std::string_view::npos;
    case Star:
        break;
    }
    return false;
}

using Tokens = std::vector<Token>;

// Matches tokens[first..last) anchored at both ends of the text.
bool Match(std::string_view text, const Tokens &tokens, size_t first, size_t last) {
    // From the front up to the first star.
    size_t t = first;
    size_t pos = 0;
    while (t < last && tokens[t].kind != Star) {
        if (pos >= text.size() || !MatchOne(tokens[t], text[pos]))
            return false;
        t++;
        pos++;
    }
    if (t == last)
        return pos == text.size();
    size_t firstStar = t;

    // From the back up to the last star.
    size_t end = text.size();
    size_t u = last;
    while (tokens[u - 1].kind != Star) {
        if (end <= pos || !MatchOne(tokens[u - 1], text[end - 1]))
            return false;
        u--;
        end--;
    }
    size_t lastStar = u - 1;
    if (firstStar == lastStar)
        return true;

    // The part between the stars, at every start position of the remaining text; its trailing
    // star lets it end anywhere.
    std::string_view rest = text.substr(pos, end - pos);
    for (size_t start = 0; start <= rest.size(); start++)
        if (Match(rest.substr(start), tokens, firstStar + 1, lastStar + 1))
            return true;
    return false;
}

} // namespace

int StrMatch(std::string_view text, std::string_view pattern) {
    Tokens tokens = Tokenize(pattern);
    return Match(text, tokens, 0, tokens.size()) ? 1 : 0;
}
