#include "app/Arg.h"

#include "app/Cip.h"

#include <cstdlib>

namespace {

std::string CurrCmd;
std::string CurrArg;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A quoted string; a backslash directly before the closing quote character stands for it.
int parseStr(const std::string &s, size_t &pos, std::string &out) {
    if (pos >= s.size() || (s[pos] != '"' && s[pos] != '\''))
        return 0; // an unquoted string takes nothing
    char quote = s[pos++];
    out.clear();
    while (pos < s.size()) {
        char c = s[pos];
        if (c == '\\' && pos + 1 < s.size() && s[pos + 1] == quote) {
            out.push_back(quote);
            pos += 2;
        } else if (c == quote) {
            pos++;
            return 0;
        } else {
            out.push_back(c);
            pos++;
        }
    }
    CipSetError("unterminated string");
    return 2;
}

void parseWord(const std::string &s, size_t &pos, std::string &out) {
    size_t start = pos;
    while (pos < s.size() && !isBlank(s[pos]) && s[pos] != ',')
        pos++;
    out = s.substr(start, pos - start);
}

int setNumber(ArgDescr &d) {
    const char *p = d.text.c_str();
    char *end;
    if (d.type == ARG_INT) {
        long v = std::strtol(p, &end, 10);
        d.intValue = static_cast<int>(v);
    } else {
        d.realValue = std::strtod(p, &end);
    }
    if (end == p || *end != '\0') {
        CipSetError("wrong argument type");
        return 2;
    }
    return 0;
}

} // namespace

void ArgSetCmd(std::string_view name) { CurrCmd = name; }
void ArgSet(std::string_view argString) { CurrArg = argString; }

const std::string &ArgCurrCmd() { return CurrCmd; }
const std::string &ArgCurrArg() { return CurrArg; }

void ArgInit(ArgDescr *descr, int n) {
    for (int i = 0; i < n; i++) {
        int type = descr[i].type;
        descr[i] = ArgDescr{};
        descr[i].type = type;
    }
}

int ArgGet(ArgDescr *descr, int n) {
    const std::string &s = CurrArg;
    size_t pos = 0;
    int i = 0;
    while (pos < s.size()) {
        if (i == n) {
            CipSetError("too many arguments");
            return 2;
        }
        ArgDescr &d = descr[i++];
        if (d.type == ARG_STR) {
            if (parseStr(s, pos, d.text) != 0)
                return 2;
        } else if (d.type == ARG_INT || d.type == ARG_REAL) {
            parseWord(s, pos, d.text);
            if (setNumber(d) != 0)
                return 2;
        } else {
            CipSetError("not implemented yet");
            return 2;
        }
        if (pos < s.size() && !isBlank(s[pos]) && s[pos] != ',') {
            CipSetError("syntax error in command arguments");
            return 2;
        }
        while (pos < s.size() && isBlank(s[pos]))
            pos++;
        if (pos < s.size() && s[pos] == ',')
            pos++;
        while (pos < s.size() && isBlank(s[pos]))
            pos++;
    }
    // Arguments not given keep their values, as after a dialog accepted unchanged.
    return 0;
}

void ArgCleanup(ArgDescr *descr, int n) {
    for (int i = 0; i < n; i++)
        descr[i].text.clear();
}
