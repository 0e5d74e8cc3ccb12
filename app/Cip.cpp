/*
 * Interprets command lines. The first run of letters and digits names a command, looked up in a
 * table sorted by name that starts with the builtin handlers and gains user-defined commands from
 * "define … end" blocks in macro files. Lines come from the command field (cmdCB, with name
 * completion), from standard input (extCmdInp) and from macro files (CipExecFile). All of them go
 * through CipExecCmd, which hands the rest of the line to the argument module, runs the handler or
 * the user command's body, reports the result and ends the history entry. The shared state S holds
 * the table, the error text, the nesting levels and the exit status of the run.
 */
#include "app/Cip.h"

#include "app/Arg.h"
#include "app/Break.h"
#include "app/ExAttr.h"
#include "app/ExDial.h"
#include "app/ExDrawobj.h"
#include "app/ExPeakList.h"
#include "app/ExPick.h"
#include "app/ExPlot.h"
#include "app/ExProp.h"
#include "app/ExSpec.h"
#include "app/ExSystem.h"
#include "app/ExView.h"
#include "app/History.h"
#include "app/UiMenu.h"
#include "files/GFile.h"
#include "graph/GraphDraw.h"
#include "lib/StrMatch.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// One declared argument of a user-defined command. The body refers to it as $name or ${name}; def
// is the preset text, and last is the text given on the latest run, which is both what gets
// substituted and the preset when def is empty.
struct CipCmdArg {
    std::string name;
    std::string prompt;
    std::string def;
    std::string last;
};

// The body of a user-defined command: file is the macro file it came from and also serves as its
// help file; lines are kept unexpanded.
struct CipCmdDef {
    std::string file;
    std::vector<CipCmdArg> args;
    std::vector<std::string> lines;
};

// Builtins have a handler and no def; defineCmd clears the handler of any entry it defines, so
// each entry runs through exactly one of the two. menu keeps the first menu name registered;
// helpLine caches the help lookup.
struct CipCmd {
    std::string name;
    CipHandler handler = nullptr;
    std::optional<std::string> menu;
    std::optional<std::string> helpLine;
    // Shared so that a command redefined while it runs finishes with the body it started.
    std::shared_ptr<CipCmdDef> def;
};

struct BuiltinCmd {
    std::string_view name;
    CipHandler handler;
};

// Several names share one handler, which receives the command name to tell them apart.
constexpr BuiltinCmd BuiltinCmdTab[] = {
    {"AddDrawobj", ExAddDrawobj},
    {"AddText", ExAddText},
    {"AddTitle", ExAddTitle},
    {"AnglePeak", ExAngle},
    {"AttrPeak", ExAttr},
    {"AttrPrim", ExAttr},
    {"AttrSpec", ExAttr},
    {"AxisSpec", ExAxisSpec},
    {"BackColor", ExBackColor},
    {"ClipPos", ExClip},
    {"ClipSize", ExClip},
    {"ClusterShape", ExClusterShape},
    {"ColorPeak", ExColor},
    {"ColorPrim", ExColor},
    {"ColorSpec", ExColor},
    {"Deconv", ExDeconv},
    {"DefPropPeak", ExDefProp},
    {"DefPropPrim", ExDefProp},
    {"DefPropSpec", ExDefProp},
    {"DialColor", ExDialColor},
    {"DialSelect", ExDialSelect},
    {"DialSpec", ExDialSpec},
    {"DialStyle", ExDialStyle},
    {"DrawDelay", ExDrawDelay},
    {"DrawPrec", ExDrawPrec},
    {"DrawSize", ExDrawSize},
    {"Expand", ExExpand},
    {"Fog", ExFog},
    {"Fullscreen", ExFullscreen},
    {"HelpApropos", ExHelpApropos},
    {"HelpButton", ExHelpButton},
    {"HelpCmd", ExHelpCmd},
    {"HelpMouse", ExHelpMouse},
    {"HelpProp", ExHelpProp},
    {"Identify", ExIdentify},
    {"InitAll", ExInitAll},
    {"LabelPeak", ExLabelPeak},
    {"LengthPeak", ExLength},
    {"Level", ExLevel},
    {"Light", ExLight},
    {"LinePeak", ExLine},
    {"LinePrim", ExLine},
    {"LineSpec", ExLine},
    {"ListPropPeak", ExListProp},
    {"ListPropPrim", ExListProp},
    {"ListPropSpec", ExListProp},
    {"MaterialPeak", ExMaterial},
    {"MaterialPrim", ExMaterial},
    {"MaterialSpec", ExMaterial},
    {"Memory", ExMemory},
    {"MoveDrawobj", ExMoveDrawobj},
    {"MovePrim", ExMovePrim},
    {"MoveX", ExMove},
    {"MoveY", ExMove},
    {"MoveZ", ExMove},
    {"Noise", ExNoise},
    {"OpenHalvik", ExOpen},
    {"OpenPipe", ExOpen},
    {"OpenUcsf", ExOpen},
    {"OpenVesk", ExOpen},
    {"PathNames", ExPathNames},
    {"PlotCps", ExPlot},
    {"PlotFm3", ExPlot},
    {"PlotFm4", ExPlot},
    {"PlotJpeg", ExPlotDump},
    {"PlotPar", ExPlotPar},
    {"PlotPng", ExPlotDump},
    {"PlotPov", ExPlot},
    {"PlotPs", ExPlot},
    {"PlotTiff", ExPlotDump},
    {"PlotUnit", ExPlotUnit},
    {"PlotVrml", ExPlot},
    {"Projection", ExProjection},
    {"Quit", ExQuit},
    {"RadiusPeak", ExRadius},
    {"RecordMac", ExRecordMac},
    {"RemovePrim", ExRemovePrim},
    {"RemoveSpec", ExRemoveSpec},
    {"Rendering", ExRendering},
    {"Resolution", ExResolution},
    {"RotateInit", ExRotateInit},
    {"RotateX", ExRotate},
    {"RotateY", ExRotate},
    {"RotateZ", ExRotate},
    {"Scale", ExScale},
    {"Segment", ExSegment},
    {"SelectPeak", ExSelect},
    {"SelectPrim", ExSelect},
    {"SelectSpec", ExSelect},
    {"ShadePeak", ExShade},
    {"ShadePrim", ExShade},
    {"ShadeSpec", ExShade},
    {"SizeText", ExFontSize},
    {"StartAnim", ExStartAnim},
    {"StartRock", ExStartRock},
    {"Stereo", ExStereo},
    {"StopAnim", ExStopAnim},
    {"StopRock", ExStopRock},
    {"StyleDrawobj", ExStyleDrawobj},
    {"StylePeak", ExStylePeak},
    {"StyleSpec", ExStyleSpec},
    {"Symmetrize", ExSymmetrize},
    {"System", ExSystem},
    {"TexturePeak", ExTexture},
    {"TexturePrim", ExTexture},
    {"TextureSpec", ExTexture},
    {"UndefProp", ExUndefProp},
    {"UserInterface", ExUserInterface},
    {"ViewAngle", ExViewAngle},
    {"WritePeak", ExWritePeak},
    {"WritePeakList", ExWritePeakList},
    {"WriteRotation", ExWriteRotation},
    {"XMacStand", ExXMac},
    {"XMacUser", ExXMac},
    {"ZoomAbs", ExZoom},
    {"ZoomRel", ExZoom},
};

// Requiring strictly increasing names also rules out duplicate names.
constexpr bool builtinSorted() {
    for (size_t i = 1; i < std::size(BuiltinCmdTab); i++)
        if (!(BuiltinCmdTab[i - 1].name < BuiltinCmdTab[i].name))
            return false;
    return true;
}
// The entry count is fixed here, so adding or removing a builtin must change this number as well.
static_assert(std::size(BuiltinCmdTab) == 116);
static_assert(builtinSorted(), "findCmd needs the builtin table in strcmp order");

// The line length limit handed to the file layer for each macro line.
constexpr size_t MacroLineSize = 500;
// Help file lines are cut to this many characters before they are compared or kept.
constexpr size_t HelpLineMax = 99;

// HelpMode makes the next command show its help instead of running. SeqLevel, MacroLevel and
// CmdDefLevel count nested command sequences, macro files and user-defined commands. CurrState
// tracks the command field: 0 while the name is typed with completion, 1 once it is complete, 2
// while a command from the field runs. ExtCmd holds standard input up to the next newline.
struct CipState {
    std::vector<CipCmd> CmdTab;
    std::string ErrStr;
    std::string HelpDir;
    int HelpMode = 0;
    int FirstHelp = 1;
    int SeqLevel = 0;
    int MacroLevel = 0;
    int CmdDefLevel = 0;
    int CurrState = 0;
    std::string ExtCmd;
    // The outcome of the run for the exit status: outermost commands only.
    int ExecDepth = 0;
    bool Failed = false;
    bool LastWarned = false;
    std::string FailedAt;
};

CipState S;

// ASCII-only tests, independent of the locale, so command names compare byte by byte.
bool isAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool isIdent(char c) { return isAlnum(c) || c == '_'; }
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
char toUpper(char c) { return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
char toLower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        c = toLower(c);
    return out;
}

std::string_view skipSpace(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isSpace(s[i]))
        i++;
    return s.substr(i);
}

std::string_view trim(std::string_view s) {
    s = skipSpace(s);
    size_t n = s.size();
    while (n > 0 && isSpace(s[n - 1]))
        n--;
    return s.substr(0, n);
}

// The command name ends at the first character that is not a letter or digit, so "ZoomAbs 2"
// yields "ZoomAbs" and an underscore ends a name.
std::string_view leadingName(std::string_view s) {
    size_t n = 0;
    while (n < s.size() && isAlnum(s[n]))
        n++;
    return s.substr(0, n);
}

// Filled with the builtins on first use, including after CipReset. Insertions keep the sorted
// order, but they can move entries, so a CipCmd pointer must not be held across a definition.
std::vector<CipCmd> &cmdTab() {
    if (S.CmdTab.empty()) {
        S.CmdTab.reserve(std::size(BuiltinCmdTab) + 16);
        for (const BuiltinCmd &b : BuiltinCmdTab) {
            CipCmd cmd;
            cmd.name = b.name;
            cmd.handler = b.handler;
            S.CmdTab.push_back(std::move(cmd));
        }
    }
    return S.CmdTab;
}

// Lower bound: where the name is or would be inserted.
size_t findCmd(std::string_view name) {
    const std::vector<CipCmd> &tab = cmdTab();
    size_t lo = 0, hi = tab.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (std::string_view(tab[mid].name) < name)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Exact and case-sensitive; "zoomabs" is not found.
CipCmd *getCmd(std::string_view name) {
    std::vector<CipCmd> &tab = cmdTab();
    size_t i = findCmd(name);
    if (i < tab.size() && tab[i].name == name)
        return &tab[i];
    return nullptr;
}

// Help lines are looked up once; a command without one keeps a single blank so that a
// failed search is not repeated.
const std::string &getHelpLine(CipCmd &cmd) {
    if (cmd.helpLine)
        return *cmd.helpLine;
    cmd.helpLine = " ";
    std::ifstream in(S.HelpDir + cmd.name);
    std::string line;
    while (in && std::getline(in, line)) {
        if (line.size() > HelpLineMax)
            line.resize(HelpLineMax);
        if (line == "SYNOPSIS")
            break;
        std::string_view text = skipSpace(line);
        if (text.starts_with(cmd.name)) {
            cmd.helpLine = std::string(text);
            break;
        }
    }
    return *cmd.helpLine;
}

// A word, or a text in double or single quotes where a backslash before the quote character
// stands for it; an unterminated quote takes the rest.
std::string getStr(std::string_view s, size_t &pos) {
    while (pos < s.size() && isSpace(s[pos]))
        pos++;
    std::string out;
    if (pos < s.size() && (s[pos] == '"' || s[pos] == '\'')) {
        char quote = s[pos++];
        while (pos < s.size()) {
            if (s[pos] == '\\' && pos + 1 < s.size() && s[pos + 1] == quote) {
                out.push_back(quote);
                pos += 2;
            } else if (s[pos] == quote) {
                pos++;
                break;
            } else {
                out.push_back(s[pos++]);
            }
        }
        return out;
    }
    while (pos < s.size() && !isSpace(s[pos]))
        out.push_back(s[pos++]);
    return out;
}

// Reads one macro line. Running into the end of the file is no error: the report that the
// file layer makes about it must not replace the text of the command being executed.
enum LineRead { LINE_OK, LINE_EOF, LINE_ERROR };

LineRead readMacroLine(GFile *file, std::string &line) {
    // Saved because the file layer may overwrite the error text when it reaches the end of the
    // file.
    std::string keep = S.ErrStr;
    if (GFileReadLine(file, line, MacroLineSize) == 0)
        return LINE_OK;
    if (GFileEOF(file)) {
        S.ErrStr = std::move(keep);
        return LINE_EOF;
    }
    return LINE_ERROR;
}

// Replaces each $name or ${name} with that argument's last text; braces let a name run straight
// into following letters, as in "${w}px". With argument x last given as "3", "MoveX $x" becomes
// "MoveX 3". There is no way to write a literal '$': a '$' that names no declared argument is an
// error.
int expandArgs(const CipCmdDef &def, std::string_view line, std::string &out) {
    out.clear();
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] != '$') {
            out.push_back(line[i++]);
            continue;
        }
        i++;
        bool braced = i < line.size() && line[i] == '{';
        if (braced)
            i++;
        size_t start = i;
        while (i < line.size() && isIdent(line[i]))
            i++;
        std::string_view name = line.substr(start, i - start);
        if (braced) {
            if (i >= line.size() || line[i] != '}') {
                CipSetError("error in argument reference");
                return 2;
            }
            i++;
        }
        auto arg = std::find_if(def.args.begin(), def.args.end(),
                                [&](const CipCmdArg &a) { return a.name == name; });
        if (arg == def.args.end()) {
            CipSetError("unknown argument reference");
            return 2;
        }
        out += arg->last;
    }
    return 0;
}

// Recording resumes only when neither a macro nor a user-defined command is running any more,
// so that a user-defined command inside a macro does not expose the macro's later lines.
void switchHistoryBack() {
    if (S.CmdDefLevel == 0 && S.MacroLevel == 0)
        HistorySwitch(1);
}

// Asks for the arguments as string descriptors preset with the default or the last text, so ArgGet
// takes them from the current argument string or a dialog and records them in the history before
// recording is switched off. The texts become last before the body runs, because expansion
// substitutes last. The body stops at the first result other than 0, warnings included. The levels
// are restored in reverse order.
int runUserCmd(const std::shared_ptr<CipCmdDef> &def) {
    int n = static_cast<int>(def->args.size());
    std::vector<ArgDescr> descr(def->args.size());
    for (ArgDescr &d : descr)
        d.type = ARG_STR;
    ArgInit(descr.data(), n);
    for (int i = 0; i < n; i++) {
        const CipCmdArg &a = def->args[i];
        descr[i].label = a.prompt;
        descr[i].text = a.def.empty() ? a.last : a.def;
    }
    int res = ArgGet(descr.data(), n);
    if (res != 0) {
        ArgCleanup(descr.data(), n);
        return res;
    }
    for (int i = 0; i < n; i++)
        def->args[i].last = descr[i].text;

    S.CmdDefLevel++;
    HistorySwitch(0);
    std::string expanded;
    for (const std::string &line : def->lines) {
        res = expandArgs(*def, line, expanded);
        if (res == 0)
            res = CipExecCmd(expanded);
        if (res != 0)
            break;
    }
    S.CmdDefLevel--;
    switchHistoryBack();
    ArgCleanup(descr.data(), n);
    return res;
}

// line starts at the '$'. After "=" come the default and then the prompt, so "$size = 5 'Box
// size'" gives default "5" and prompt "Box size"; an empty prompt falls back to the name.
int parseArgDecl(std::string_view line, CipCmdDef &def) {
    size_t pos = 1;
    size_t start = pos;
    while (pos < line.size() && isIdent(line[pos]))
        pos++;
    CipCmdArg arg;
    arg.name = line.substr(start, pos - start);
    while (pos < line.size() && isSpace(line[pos]))
        pos++;
    if (pos < line.size() && line[pos] == '=')
        pos++;
    else
        arg.prompt = arg.name;
    arg.def = getStr(line, pos);
    arg.prompt += getStr(line, pos);
    if (arg.prompt.empty())
        arg.prompt = arg.name;
    def.args.push_back(std::move(arg));
    return 0;
}

// Reads a definition after its "define" line; 0 when complete, 2 on an error.
int defineCmd(GFile *file, const std::string &path, const std::string &first) {
    std::string name = first.size() > 7 ? first.substr(7) : std::string();
    CipCmd *existing = getCmd(name);
    // Only user-defined commands may be replaced; builtins keep their handler.
    if (existing && existing->handler) {
        CipSetError("cannot override builtin command");
        return 2;
    }
    auto def = std::make_shared<CipCmdDef>();
    def->file = path;
    std::optional<std::string> help;
    std::string raw;
    for (;;) {
        LineRead r = readMacroLine(file, raw);
        if (r == LINE_EOF) {
            CipSetError("missing end in command definition");
            return 2;
        }
        if (r == LINE_ERROR)
            return 2;
        std::string_view line = skipSpace(raw);
        if (line.empty() || line[0] == '#')
            continue;
        if (line.starts_with("end")) {
            if (def->lines.empty()) {
                CipSetError("empty command definition");
                return 2;
            }
            break;
        }
        if (line.starts_with("help")) {
            help = std::string(line.substr(std::min<size_t>(5, line.size())));
            continue;
        }
        if (line[0] == '$') {
            if (!def->lines.empty()) {
                CipSetError("argument not at start of command definition");
                return 2;
            }
            parseArgDecl(line, *def);
            continue;
        }
        size_t pos = 0;
        if (!getCmd(getStr(line, pos))) {
            CipSetError("unknown command in command definition");
            return 2;
        }
        def->lines.emplace_back(line);
    }

    // Inserted at its sorted position when new. Without a "help" line the cache is emptied, so the
    // help file is searched again on the next lookup.
    existing = getCmd(name);
    if (!existing) {
        std::vector<CipCmd> &tab = cmdTab();
        auto at = tab.begin() + static_cast<std::ptrdiff_t>(findCmd(name));
        existing = &*tab.insert(at, CipCmd{});
        existing->name = name;
    }
    existing->handler = nullptr;
    existing->menu.reset();
    existing->helpLine = std::move(help);
    existing->def = std::move(def);
    return 0;
}

// Completion of the command name while it is typed, one character at a time.
void completeName(PuTextStruc *ts) {
    std::vector<CipCmd> &tab = cmdTab();
    const std::string &t = ts->oldText;
    size_t n = t.size();
    char c = ts->insText[0];
    size_t lb = findCmd(t);
    if (lb < tab.size() && tab[lb].name.size() > n && isUpper(tab[lb].name[n]))
        c = toUpper(c);
    std::string p = t + c;
    size_t idx = findCmd(p);
    if (idx == tab.size() || !tab[idx].name.starts_with(p)) {
        ts->insText.clear();
        ts->insEnd = ts->insStart;
        return;
    }
    const std::string &name = tab[idx].name;
    size_t m = n + 1;
    while (m < name.size() && isLower(name[m]))
        m++;
    for (size_t j = idx + 1; j < tab.size() && tab[j].name.starts_with(p); j++) {
        if (tab[j].name.compare(0, m, name, 0, m) != 0) {
            m = n + 1;
            break;
        }
    }
    ts->insText = name.substr(n, m - n);
    if (m == name.size()) {
        PuSetTextField(PU_FIELD_STATUS, getHelpLine(tab[idx]).c_str());
        ts->insText += ' ';
        S.CurrState = 1;
    }
    ts->insEnd = ts->insStart + static_cast<int>(ts->insText.size());
}

// While a field command runs, which may open dialogs with their own event loops, every edit is
// refused. Only appending and deleting are allowed, so the text stays a name followed by
// arguments. A pasted text that contains a space counts as a finished name, and deleting back to a
// bare name turns completion on again.
void cmdCB(PuWindow, void *, void *callData) {
    auto *ts = static_cast<PuTextStruc *>(callData);
    if (S.CurrState == 2) {
        ts->doit = 0;
        return;
    }
    if (ts->reason == PU_TEXT_ACTIVATE) {
        std::string line = ts->newText;
        S.CurrState = 2;
        CipExecCmd(line);
        S.CurrState = 0;
        return;
    }
    if (ts->reason == PU_TEXT_INSERT || ts->reason == PU_TEXT_REPLACE) {
        ts->doit = 0;
        return;
    }
    if (S.CurrState == 0 && ts->reason == PU_TEXT_APPEND) {
        if (ts->insText.size() == 1)
            completeName(ts);
        else if (ts->insText.size() > 1 && ts->newText.find(' ') != std::string::npos)
            S.CurrState = 1;
    } else if (S.CurrState == 1 && ts->reason == PU_TEXT_DELETE) {
        if (std::all_of(ts->newText.begin(), ts->newText.end(), isAlnum)) {
            PuSetTextField(PU_FIELD_STATUS, " ");
            S.CurrState = 0;
        }
    }
}

// Reads up to 100 bytes of standard input and runs each complete line; a read of 0 bytes means end
// of input and removes this handler.
void extCmdInp(int fd, void *) {
    char buf[100];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) {
        PuRemoveExtInput(fd, extCmdInp, nullptr);
        return;
    }
    for (ssize_t i = 0; i < n; i++) {
        if (buf[i] != '\n') {
            S.ExtCmd.push_back(buf[i]);
            continue;
        }
        // Taken out first: the command may process events that feed ExtCmd again.
        std::string line = std::move(S.ExtCmd);
        S.ExtCmd.clear();
        CipExecCmd(line);
    }
}

} // namespace

// HelpDir gets a trailing slash so that command names can be appended directly. Standard input is
// watched for commands from here on.
void CipInit(const std::string &helpDir) {
    cmdTab();
    S.HelpDir = helpDir + "/";
    SelHistoryInit();
    TextCmdInit();
    DrawobjCmdInit();
    PuAddCmdCB(cmdCB, nullptr, nullptr);
    S.CurrState = 0;
    PuAddExtInput(0, extCmdInp, nullptr, nullptr);
}

namespace {

// Only outermost commands count. A failure stays recorded, while the warning flag reflects only
// the latest command.
void noteResult(int result) {
    if (S.ExecDepth != 0)
        return;
    S.Failed |= result == 2;
    S.LastWarned = result == 1;
}

int execCmd(std::string_view line);

} // namespace

// Empty lines and lines starting with '#' are comments; they return 0 without touching the exit
// status.
int CipExecCmd(std::string_view line) {
    if (line.empty() || line[0] == '#')
        return 0;
    int result = execCmd(line);
    noteResult(result);
    return result;
}

namespace {

// Inside a command sequence, after an interruption, every further command is skipped with result 1
// and no message. "ZoomAbs  2 " runs ZoomAbs with the argument string "2". An unknown name is
// reported directly and is not recorded in the history. The run itself is bracketed: a cleared
// error text, redraw off, the busy cursor and a reset break before it, and the reverse after it.
int execCmd(std::string_view line) {
    if (S.SeqLevel > 0 && BreakInterrupted())
        return 1;
    std::string name(leadingName(line));
    std::string_view args = trim(line.substr(name.size()));

    CipCmd *cmd = getCmd(name);
    if (!cmd) {
        PuShowMessage(PU_MSG_ERROR, name.c_str(), "unknown command");
        return 2;
    }
    if (S.HelpMode) {
        CipShowHelpFile(nullptr, name);
        S.HelpMode = 0;
        PuSwitchTextField(PU_FIELD_PROMPT, 0);
        return 0;
    }
    // The entry may move while the command runs (a macro can define commands).
    CipHandler handler = cmd->handler;
    std::shared_ptr<CipCmdDef> def = cmd->def;

    S.ErrStr.clear();
    ArgSetCmd(name);
    ArgSet(args);
    GraphRedrawEnable(0);
    PuSetBusyCursor(1);
    PuSetTextField(PU_FIELD_STATUS, " ");
    BreakReset();

    S.ExecDepth++;
    int result = def ? runUserCmd(def) : handler(name);
    S.ExecDepth--;

    int interrupted = BreakInterrupted();
    PuSetBusyCursor(0);
    GraphRedrawEnable(1);
    // The interruption message is shown only for a command that otherwise succeeded.
    if (result == 1)
        PuShowMessage(PU_MSG_WARNING, name.c_str(), S.ErrStr.c_str());
    else if (result == 2)
        PuShowMessage(PU_MSG_ERROR, name.c_str(), S.ErrStr.c_str());
    else if (interrupted)
        PuShowMessage(PU_MSG_WARNING, name.c_str(), "command interrupted");
    HistoryEndCmd(name, result == 0 || result == 1);
    return result;
}

} // namespace

// Runs a macro file line by line with history recording off and a break active, so the user can
// stop it between lines. Warnings do not stop the file, but result 2 does. A "define" line
// consumes the lines of its definition. An interruption turns the result into 1, whatever the last
// line returned.
int CipExecFile(const std::string &path) {
    GFileP file = GFileOpenRead(path);
    if (!file)
        return 2;
    S.MacroLevel++;
    HistorySwitch(0);
    BreakActivate(1);

    int result = 0;
    int lineNo = 0;
    std::string line;
    while (result != 2) {
        if (GFileEOF(file.get()))
            break;
        if (BreakCheck(1)) {
            CipSetError("macro interrupted");
            break;
        }
        LineRead r = readMacroLine(file.get(), line);
        if (r == LINE_EOF)
            break;
        if (r == LINE_ERROR) {
            result = 2;
            break;
        }
        lineNo++;
        if (line.starts_with("define"))
            result = defineCmd(file.get(), path, line);
        else
            result = CipExecCmd(line);
        // The innermost failing line is the one worth naming.
        if (result == 2 && S.FailedAt.empty())
            S.FailedAt = path + ":" + std::to_string(lineNo) + ": " + line;
    }

    BreakActivate(0);
    if (BreakInterrupted())
        result = 1;
    S.MacroLevel--;
    switchHistoryBack();
    GFileClose(std::move(file));
    return result;
}

void CipSetError(std::string_view text) { S.ErrStr.assign(text.data(), text.size()); }

const std::string &CipGetError() { return S.ErrStr; }

// Sequences nest, and redraw is switched on again only at the matching CipCmdSeqEnd.
void CipCmdSeqBegin() {
    S.SeqLevel++;
    GraphRedrawEnable(0);
}

void CipCmdSeqEnd() {
    // An end without a matching begin is ignored.
    if (S.SeqLevel == 0)
        return;
    S.SeqLevel--;
    GraphRedrawEnable(1);
}

// Text with a space is shown as it is; a single word is taken as a command name and replaced by
// its help line, and an unknown word changes nothing.
void CipShowHelpLine(std::string_view text) {
    if (text.find(' ') != std::string_view::npos) {
        PuSetTextField(PU_FIELD_STATUS, std::string(text).c_str());
        return;
    }
    if (CipCmd *cmd = getCmd(text))
        PuSetTextField(PU_FIELD_STATUS, getHelpLine(*cmd).c_str());
}

// The first menu that offers a command wins; the entry text is reduced to its leading name.
void CipSetMenu(std::string_view entryText, std::string_view menuName) {
    CipCmd *cmd = getCmd(leadingName(entryText));
    if (cmd && !cmd->menu)
        cmd->menu = std::string(menuName);
}

// Matches "*keyword*" against each help line, ignoring case, so the first call reads every
// command's help file. A line for a command on menu M, such as "ZoomAbs factor", is listed as
// "ZoomAbs (M) factor".
void CipHelpApropos(std::string_view keyword) {
    PuGizmo win = PuCreateTextWindow("HelpApropos");
    std::string pattern = "*" + lower(keyword) + "*";
    std::vector<CipCmd> &tab = cmdTab();
    for (CipCmd &cmd : tab) {
        const std::string &help = getHelpLine(cmd);
        if (!StrMatch(lower(help), pattern))
            continue;
        std::string out = help;
        if (cmd.menu)
            out.insert(leadingName(help).size(), " (" + *cmd.menu + ")");
        out += "\n";
        PuWriteStr(win, out.c_str());
    }
}

// A user-defined command's help is the macro file that defined it; any other name is looked up in
// the help directory.
void CipShowHelpFile(PuGizmo parent, std::string_view name) {
    CipCmd *cmd = getCmd(name);
    if (cmd && cmd->def)
        PuShowHelp(parent, "Help", cmd->def->file.c_str());
    else
        PuShowHelp(parent, "Help", (S.HelpDir + std::string(name)).c_str());
}

int ExHelpCmd(const std::string &) {
    // With a command name the help comes at once; without one the next command shows it.
    std::string_view name = leadingName(ArgCurrArg());
    if (!name.empty()) {
        if (!getCmd(name)) {
            CipSetError("unknown command " + std::string(name));
            return 2;
        }
        CipShowHelpFile(nullptr, name);
        return 0;
    }
    S.HelpMode = 1;
    PuSwitchTextField(PU_FIELD_PROMPT, 1);
    // The prompt label is set only on the first use.
    if (S.FirstHelp) {
        PuSetTextField(PU_FIELD_PROMPT, "Help");
        S.FirstHelp = 0;
    }
    return 0;
}

// Builtin names only, in their sorted table order; user-defined commands are not included.
std::vector<std::string> CipBuiltinNames() {
    std::vector<std::string> names;
    for (const BuiltinCmd &cmd : BuiltinCmdTab)
        names.emplace_back(cmd.name);
    return names;
}

// Only builtin entries can be changed. The old handler is returned, and passing nullptr only
// queries it; a user-defined or unknown name yields nullptr.
CipHandler CipSetHandler(std::string_view name, CipHandler handler) {
    CipCmd *cmd = getCmd(name);
    if (!cmd || !cmd->handler)
        return nullptr;
    CipHandler old = cmd->handler;
    if (handler)
        cmd->handler = handler;
    return old;
}

// 2 if any outermost command or file failed, otherwise 1 if the latest one warned, otherwise 0.
int CipExitStatus() { return S.Failed ? 2 : S.LastWarned ? 1 : 0; }

void CipResetExitStatus() {
    S.Failed = false;
    S.LastWarned = false;
    S.FailedAt.clear();
}

// Like noteResult, but for a whole file's result, whatever the current depth.
void CipNoteFileResult(int result) {
    S.Failed |= result == 2;
    if (result != 2)
        S.LastWarned = result == 1;
}

// Returns the recorded failing line and leaves it empty.
std::string CipTakeFailedAt() { return std::exchange(S.FailedAt, std::string()); }

// Also forgets user-defined commands and handlers replaced by CipSetHandler, because the table is
// refilled from the builtins.
void CipReset() { S = CipState{}; }
