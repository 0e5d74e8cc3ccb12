#include "app/History.h"

#include "app/Cip.h"
#include "data/Dh.h"
#include "data/Prim.h"
#include "data/Sel.h"
#include "files/Dirs.h"
#include "files/GFile.h"
#include "graph/GraphDobj.h"
#include "graph/GraphText.h"
#include "ui/Pu.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace {

constexpr int LastSize = 50;
constexpr int LogWinMax = 200;
constexpr int LogWinDrop = 10;

struct HistoryCBRec {
    HistoryCB func;
    void *clientData;
};

struct HistoryState {
    int Switch = 1;
    std::string ArgStr;
    std::string LineStr;
    GFileP HistoryFile;
    PuGizmo LogWin = nullptr;
    PuGizmo LogWinList = nullptr;
    int LogWinSize = 0;
    std::array<std::string, LastSize> LastTab;
    int LastInd = -1;
    int KeepNo = 0;
    std::vector<HistoryCBRec> HistoryCBList;
};

HistoryState S;
bool Created = false;

void closeFile(void *) {
    if (S.HistoryFile)
        GFileClose(std::move(S.HistoryFile));
}

void logSelectCB(PuGizmo, const char *name, void *, void *callData) {
    auto *sel = static_cast<const PuSelectStruc *>(callData);
    if (name && sel && sel->state)
        CipExecCmd(name);
}

void logOkCB(PuGizmo gizmo, const char *, void *, void *) { PuSwitchGizmo(gizmo, 0); }

void createLogWin() {
    S.LogWin = PuCreateDialog("Log Window", 1, 1);
    PuSetBool(S.LogWin, 0, 1);
    S.LogWinList = PuCreateList(S.LogWin, "History");
    PuSetBool(S.LogWinList, 1, 0);
    PuSetBool(S.LogWinList, 2, 1); // so that clicking the same entry again runs it again
    PuSetBool(S.LogWinList, 3, 1);
    PuSetInt(S.LogWinList, 2, 10);
    PuSetConstraints(S.LogWinList, 0, 0, 1, 1);
    // The list keeps the width it gets for its first entry.
    PuAddListEntry(S.LogWinList, std::string(40, ' ').c_str(), 0);
    PuSwitchGizmo(S.LogWinList, 1);
    PuRemoveListEntries(S.LogWinList, 0, 1);
    PuAddGizmoCB(S.LogWinList, PU_CB_SELECT, logSelectCB, nullptr, nullptr);
    PuAddGizmoCB(S.LogWin, PU_CB_OK, logOkCB, nullptr, nullptr);
}

HistoryState &state() {
    if (Created)
        return S;
    Created = true;
    // Without a user directory (a program part run on its own) there is no file to write.
    if (!UserFileGetDir().empty()) {
        S.HistoryFile = UserFileOpenWrite("history", GF_TEXT);
        PuAddQuitCB(closeFile, nullptr, nullptr);
    }
    createLogWin();
    return S;
}

void writeLine(HistoryState &h, const std::string &line) {
    if (h.HistoryFile) {
        GFileWriteStr(h.HistoryFile.get(), line);
        GFileWriteNL(h.HistoryFile.get());
        GFileFlush(h.HistoryFile.get());
    }
    if (h.LogWinSize >= LogWinMax) {
        PuRemoveListEntries(h.LogWinList, 0, LogWinDrop);
        h.LogWinSize -= LogWinDrop;
    }
    PuAddListEntry(h.LogWinList, line.c_str(), 0);
    h.LogWinSize++;
    h.LastInd = (h.LastInd + 1) % LastSize;
    h.LastTab[h.LastInd] = line;
    h.KeepNo = std::min(h.KeepNo + 1, LastSize);
    // A callback may add or remove callbacks.
    std::vector<HistoryCBRec> cbs = h.HistoryCBList;
    for (const HistoryCBRec &cb : cbs)
        cb.func(line.c_str(), cb.clientData);
}

void appendArg(std::string_view text) {
    HistoryState &h = state();
    if (!h.Switch)
        return;
    h.ArgStr.append(text);
    h.ArgStr.push_back(' ');
}

} // namespace

void HistorySwitch(int on) { state().Switch = on; }

void HistoryArgIdent(std::string_view text) { appendArg(text); }

void HistoryArgExpr(std::string_view text) {
    if (text.find(' ') == std::string_view::npos)
        appendArg(text);
    else
        appendArg("(" + std::string(text) + ")");
}

// A text holding both quote characters gets a backslash before each of the chosen one, which
// the argument reader turns back into the quote.
void HistoryArgStr(std::string_view text) {
    char quote = text.find('\'') == std::string_view::npos ? '\'' : '"';
    std::string quoted(1, quote);
    for (char c : text) {
        if (c == quote)
            quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back(quote);
    appendArg(quoted);
}

void HistoryEndCmd(std::string_view name, int ok) {
    HistoryState &h = state();
    if (!h.Switch)
        return;
    if (ok) {
        h.LineStr.assign(name);
        h.LineStr.push_back(' ');
        h.LineStr += h.ArgStr;
        writeLine(h, h.LineStr);
    }
    h.ArgStr.clear();
}

void HistoryComment(std::string_view text) {
    HistoryState &h = state();
    h.LineStr = "# " + std::string(text);
    writeLine(h, h.LineStr);
}

const std::string *HistoryGetCmd(int i) {
    HistoryState &h = state();
    if (i < 0 || i >= h.KeepNo)
        return nullptr;
    return &h.LastTab[(h.LastInd - i + LastSize) % LastSize];
}

void HistoryAddCB(HistoryCB func, void *clientData) {
    state().HistoryCBList.push_back({func, clientData});
}

void HistoryRemoveCB(HistoryCB func, void *clientData) {
    std::vector<HistoryCBRec> &list = state().HistoryCBList;
    auto it = std::find_if(list.begin(), list.end(), [&](const HistoryCBRec &r) {
        return r.func == func && r.clientData == clientData;
    });
    if (it != list.end())
        list.erase(it);
}

void HistoryLogWin(int on) { PuSwitchGizmo(state().LogWin, on); }

namespace {

// The select command that reproduces a selection of the object that `what` names. A replace is
// recorded as the selection of that object alone, which is what it leaves.
void recordSel(const char *cmd, const std::string &what, int mode) {
    std::string expr = mode == 0   ? "selected | " + what
                       : mode == 1 ? "selected & ! (" + what + ")"
                                   : what;
    HistoryState &h = state();
    // The selection may happen inside a command whose arguments are still being recorded.
    std::string saved = std::move(h.ArgStr);
    h.ArgStr.clear();
    HistoryArgStr(expr);
    HistoryEndCmd(cmd, 1);
    h.ArgStr = std::move(saved);
}

void selHistory(int kind, DhSpec *spec, DhPeak *peak, int mode) {
    if (kind == SEL_SPEC && spec) {
        recordSel("SelectSpec", " num = " + std::to_string(DhSpecGetNumber(spec)), mode);
    } else if (kind == SEL_PEAK && peak) {
        // Peaks are numbered per spectrum: the number alone names one peak in every spectrum.
        std::string what = " spec.num = " + std::to_string(DhSpecGetNumber(DhPeakGetSpec(peak))) +
                           " & num = " + std::to_string(DhPeakGetNumber(peak));
        recordSel("SelectPeak", what, mode);
    }
}

void primSelHistory(PrimStruc *prim, int mode) {
    recordSel("SelectPrim", "num = " + std::to_string(PrimGetNumber(prim) + 1), mode);
}

} // namespace

void SelHistoryInit() {
    SelAddCB(selHistory);
    PrimSelAddCB(primSelHistory);
}

namespace {

// Mouse edits run as the commands that reproduce them, so that they are recorded.
void execFormatted(const char *format, auto... values) {
    char line[128];
    std::snprintf(line, sizeof line, format, values...);
    CipExecCmd(line);
}

void textMove(float dx, float dy) {
    execFormatted("MovePrim %.5f %.5f 0.0", static_cast<double>(dx), static_cast<double>(dy));
}

void textResize(float ds) { execFormatted("SizeText rel %.5f", static_cast<double>(ds)); }

void drawobjModify(int point, float dx, float dy) {
    execFormatted("MoveDrawobj %d %.5f %.5f 0.0", point, static_cast<double>(dx),
                  static_cast<double>(dy));
}

} // namespace

void TextCmdInit() {
    GraphTextSetMoveFunc(textMove);
    GraphTextSetResizeFunc(textResize);
}

void DrawobjCmdInit() { GraphDrawobjSetModifyFunc(drawobjModify); }

void HistoryReset() {
    if (!Created)
        return;
    PuRemoveQuitCB(closeFile, nullptr);
    if (S.HistoryFile)
        GFileClose(std::move(S.HistoryFile));
    PuDestroyGizmo(S.LogWin);
    S = HistoryState{};
    Created = false;
}
