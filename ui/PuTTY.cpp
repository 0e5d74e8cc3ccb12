/*
 * Runs the UI device interface on a terminal. A loop reads one line at a time from standard input,
 * or from the stream given to PuTTYSetInput. A line of two numbers becomes a click, and any other
 * line goes through the command callbacks; the loop calls the quit callback at end of input.
 * Prompt, status and messages go to standard error, where a status text ending in a newline stays
 * as one progress line that later output erases first. Menus, valuators and most gizmos are null,
 * and a dialog only keeps its OK callback, which runs as soon as the dialog is switched on.
 */
#include "ui/PuTTY.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The record behind each dialog gizmo: only the OK callback, its client data and the function that
// frees that data are kept, and fileSel picks the call data.
struct PuTTYDial {
    PuGizmoCB okFunc = nullptr;
    void *okClientData = nullptr;
    PuFreeCB okFreeFunc = nullptr;
    bool fileSel = false;
};

// Set by PuTTYSwitchTextField; the prompt text and status texts print only while their switch is
// non-zero.
int PromptOnOff = 0;
int StatusOnOff = 0;
std::string PromptStr;
bool HavePrompt = false;
FILE *Input = nullptr;
bool InputEnded = false;
// A progress line is on the terminal and the next output must replace it.
bool ProgressShown = false;
// -1: prompts when the input is a terminal; 0 or 1 as set.
int Interactive = -1;

// Looked up on every read, so a stream set by PuTTYSetInput is used from the next line on.
FILE *input() { return Input ? Input : stdin; }

// Only valid for gizmos made by newDial.
PuTTYDial *dialOf(PuGizmo g) { return reinterpret_cast<PuTTYDial *>(g); }

// Reads a whole line without its newline; a line longer than any buffer is kept whole so that
// its tail never runs as a command of its own. False at end of input or on a read error.
bool readLine(std::string &line) {
    line.clear();
    FILE *in = input();
    int c;
    bool any = false;
    while ((c = std::getc(in)) != EOF) {
        any = true;
        if (c == '\n')
            return true;
        line.push_back(static_cast<char>(c));
    }
    // A last line without a newline still counts, and the next call then gets no byte and reports
    // the end; InputEnded is recomputed on every read.
    bool ok = any && !std::ferror(in);
    InputEnded = !ok;
    return ok;
}

void endProgress() {
    if (!ProgressShown)
        return;
    // The carriage return goes back to the start of the line and the escape sequence clears it, so
    // the next output starts on an empty line.
    std::fputs("\r\033[K", stderr);
    ProgressShown = false;
}

// Prompts only where someone types; a pipe or a file gets none.
void printPrompt() {
    endProgress();
    // With Interactive at -1, isatty is asked about the current input stream on each call.
    if (Interactive == 0 || (Interactive < 0 && !isatty(fileno(input()))))
        return;
    if (PromptOnOff && HavePrompt)
        std::fputs(PromptStr.c_str(), stderr);
    std::fputs("> ", stderr);
}

// Two numbers starting with a digit simulate a click of the left button.
bool isClick(const std::string &line, float &x, float &y) {
    // Examples: "12.5 30" gives x 12.5 and y 30. "12abc" has no space after the first number and
    // fails, and "3 4 5" has text left after the second and fails. A leading sign or space also
    // fails, so all of these run as commands.
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])))
        return false;
    const char *p = line.c_str();
    char *end;
    x = std::strtof(p, &end);
    if (end == p || !std::isspace(static_cast<unsigned char>(*end)))
        return false;
    p = end;
    y = std::strtof(p, &end);
    if (end == p)
        return false;
    while (std::isspace(static_cast<unsigned char>(*end)))
        end++;
    return *end == '\0';
}

void processLine(const std::string &line) {
    float x, y;
    // A click is a press followed by a release at the same coordinates.
    if (isClick(line, x, y)) {
        PuCallButtonPressCB(nullptr, 0, 0, x, y);
        PuCallButtonReleaseCB(nullptr, 0, 1, x, y);
        return;
    }
    // Two passes, as for an edit of a field: first the line is offered as text appended over 0 to
    // its length, where a callback may clear doit to reject it; only if still accepted does the
    // same structure go out again as an activation.
    PuTextStruc ts;
    ts.reason = PU_TEXT_APPEND;
    ts.newText = line;
    ts.insText = line;
    ts.insStart = 0;
    ts.insEnd = static_cast<int>(line.size());
    ts.doit = 1;
    PuCallCmdCB(nullptr, &ts);
    if (ts.doit) {
        ts.reason = PU_TEXT_ACTIVATE;
        PuCallCmdCB(nullptr, &ts);
    }
}

int PuTTYInit(const char *, int *, char **) { return 0; }
int PuTTYCleanup() { return 0; }

// Reads and runs lines until a read fails, then calls the quit callback once.
void PuTTYEventLoop() {
    std::string line;
    for (;;) {
        printPrompt();
        if (!readLine(line))
            break;
        processLine(line);
    }
    PuCallQuitCB();
}

// Handles at most one line and blocks until it arrives; the end of input is seen only through
// PuTTYInputEnded, as no quit callback is called here.
void PuTTYProcessEvent() {
    std::string line;
    printPrompt();
    if (readLine(line))
        processLine(line);
}

// Accepted and dropped: timeout and input callbacks never run on this device.
void PuTTYAddTimeOut(int, PuTimeOutCB, void *) {}
void PuTTYAddExtInput(int, PuInputCB, void *, PuFreeCB) {}
void PuTTYRemoveExtInput(int, PuInputCB, void *) {}
void PuTTYSwitchFullscreen(int) {}

void PuTTYSetDrawSize(int width, int height) {
    // There is no window, so the requested size goes straight to the resize callbacks.
    PuCallResizeCB(nullptr, static_cast<float>(width), static_cast<float>(height));
}

void PuTTYSetTextField(int field, const char *text) {
    // Null, empty and a lone space are ignored, so they neither clear the stored prompt nor print
    // an empty status.
    if (!text || text[0] == '\0' || (text[0] == ' ' && text[1] == '\0'))
        return;
    if (field == PU_FIELD_PROMPT) {
        PromptStr = text;
        HavePrompt = true;
    } else if (field == PU_FIELD_STATUS && StatusOnOff) {
        // A text ending in a newline is the progress of a running command: on a terminal it
        // overwrites the previous one.
        size_t len = std::strlen(text);
        // len is at least 1 since empty texts returned above. Example: "Reading 40%\n" on a
        // terminal prints "\rSTATUS: Reading 40%" and clears the rest, so the next such text
        // overwrites it in place.
        if (text[len - 1] == '\n' && isatty(fileno(stderr))) {
            std::fprintf(stderr, "\rSTATUS: %.*s\033[K", static_cast<int>(len - 1), text);
            std::fflush(stderr);
            ProgressShown = true;
            return;
        }
        endProgress();
        // In a log a progress text is a line of its own, without the empty one after it.
        if (text[len - 1] == '\n')
            len--;
        std::fprintf(stderr, "STATUS: %.*s\n", static_cast<int>(len), text);
    }
}

void PuTTYSwitchTextField(int field, int on) {
    if (field == PU_FIELD_PROMPT)
        PromptOnOff = on;
    else if (field == PU_FIELD_STATUS)
        StatusOnOff = on;
}

// No menus, command fields or valuators: creators return null and switches do nothing.
PuMenu PuTTYCreateMenubar() { return nullptr; }
PuMenu PuTTYCreatePulldown(PuMenu, const char *, char) { return nullptr; }
PuMenu PuTTYCreatePopup(const char *) { return nullptr; }
PuMenu PuTTYCreatePullright(PuMenu, const char *, char) { return nullptr; }
PuGizmo PuTTYCreateMenuEntry(PuMenu, const char *, char, const char *, const char *, PuSelCB,
                             void *, PuFreeCB) {
    return nullptr;
}
void PuTTYSwitchMenubar(PuMenu, int) {}
void PuTTYSwitchPopup(PuMenu, int) {}
PuGizmo PuTTYCreateCmdField(const char *, PuSelCB, void *, PuFreeCB) { return nullptr; }
void PuTTYSwitchCmdFields(int) {}
PuGizmo PuTTYCreateValuatorBox(const char *) { return nullptr; }
PuGizmo PuTTYCreateValuator(PuGizmo, const char *, float, float, int, float, PuSelCB, void *,
                            PuFreeCB) {
    return nullptr;
}
void PuTTYSwitchValuatorBox(PuGizmo, int) {}
void PuTTYSetBusyCursor(int) {}

void PuTTYShowMessage(int kind, const char *title, const char *text) {
    endProgress();
    static const char *const Kinds[] = {"BUSY", "INFO", "QUESTION", "WARNING", "ERROR"};
    // A kind outside 0 to 4 prints no label, leaving " (title): text".
    if (kind >= 0 && kind < 5)
        std::fputs(Kinds[kind], stderr);
    std::fprintf(stderr, " (%s): %s\n", title ? title : "", text ? text : "");
}

void PuTTYShowHelp(PuGizmo, const char *title, const char *path) {
    endProgress();
    std::fprintf(stderr, "HELP: %s\n", title ? title : "");
    // Without a readable file only the title line appears; otherwise the file is copied byte by
    // byte.
    FILE *f = path ? std::fopen(path, "r") : nullptr;
    if (!f)
        return;
    int c;
    while ((c = std::getc(f)) != EOF)
        std::putc(c, stderr);
    std::fclose(f);
}

void PuTTYBeep() { std::putc(7, stderr); }
PuGizmo PuTTYCreateTextWindow(const char *) { return nullptr; }
// Text windows are all null, so text goes to standard output whatever window is given; "%s" keeps
// percent signs literal.
void PuTTYWriteStr(PuGizmo, const char *text) { std::printf("%s", text ? text : ""); }

PuGizmo newDial(bool fileSel) {
    // The record lives until PuTTYDestroyGizmo deletes it.
    auto *d = new PuTTYDial;
    d->fileSel = fileSel;
    return reinterpret_cast<PuGizmo>(d);
}

PuGizmo PuTTYCreateFileSelectionBox(const char *, const char *, const char *) {
    return newDial(true);
}
PuGizmo PuTTYCreateDialog(const char *, int, int) { return newDial(false); }
// Dialog parts are not built: creators return null and setters ignore their arguments.
PuGizmo PuTTYCreateLabel(PuGizmo, const char *) { return nullptr; }
PuGizmo PuTTYCreateButton(PuGizmo, const char *) { return nullptr; }
PuGizmo PuTTYCreateColorField(PuGizmo, const char *) { return nullptr; }
PuGizmo PuTTYCreateSlider(PuGizmo, const char *, float, float, int, float) { return nullptr; }
PuGizmo PuTTYCreateTextField(PuGizmo, const char *, const char *) { return nullptr; }
PuGizmo PuTTYCreateText(PuGizmo, const char *, int) { return nullptr; }
PuGizmo PuTTYCreateFileViewer(PuGizmo, const char *, int) { return nullptr; }
PuGizmo PuTTYCreateList(PuGizmo, const char *) { return nullptr; }
void PuTTYAddListEntry(PuGizmo, const char *, int) {}
void PuTTYRemoveListEntries(PuGizmo, int, int) {}
PuGizmo PuTTYCreateRadioBox(PuGizmo, const char *) { return nullptr; }
PuGizmo PuTTYCreateCheckBox(PuGizmo, const char *) { return nullptr; }
void PuTTYAddToggle(PuGizmo, const char *, int) {}
void PuTTYSetBool(PuGizmo, int, int) {}
void PuTTYSetInt(PuGizmo, int, int) {}
void PuTTYSetStr(PuGizmo, int, const char *) {}
void PuTTYSetColor(PuGizmo, float, float, float) {}
void PuTTYSetConstraints(PuGizmo, int, int, int, int) {}

// Only dialog records are ever handed back by this device, so any non-null gizmo is one.
void PuTTYSwitchGizmo(PuGizmo g, int on) {
    PuTTYDial *d = dialOf(g);
    // Switching on accepts the dialog at once: the OK callback gets "OK", with an empty text as
    // call data for a file selection box and null otherwise. Switching off, or no OK callback yet,
    // does nothing.
    if (!d || !on || !d->okFunc)
        return;
    static const char EmptyName[] = "";
    void *callData = d->fileSel ? const_cast<char *>(EmptyName) : nullptr;
    d->okFunc(g, "OK", d->okClientData, callData);
}

void PuTTYDestroyGizmo(PuGizmo g) {
    PuTTYDial *d = dialOf(g);
    if (!d)
        return;
    // The client data is freed before the record; the handle must not be used afterwards.
    if (d->okFreeFunc)
        d->okFreeFunc(d->okClientData);
    delete d;
}

void PuTTYAddGizmoCB(PuGizmo g, int kind, PuGizmoCB func, void *clientData, PuFreeCB freeFunc) {
    PuTTYDial *d = dialOf(g);
    // Only the OK callback is kept; other kinds are ignored.
    if (!d || kind != PU_CB_OK)
        return;
    // The same client data is often handed to several callbacks; free only what is dropped.
    if (d->okFreeFunc && d->okClientData != clientData)
        d->okFreeFunc(d->okClientData);
    d->okFunc = func;
    d->okClientData = clientData;
    d->okFreeFunc = freeFunc;
}

} // namespace

// Positional initialisation: the order must follow the fields of PuDev, or a function lands in the
// wrong slot.
const PuDev PuTTYDev = {
    PuTTYInit,
    PuTTYCleanup,
    PuTTYEventLoop,
    PuTTYProcessEvent,
    PuTTYAddTimeOut,
    PuTTYAddExtInput,
    PuTTYRemoveExtInput,
    PuTTYSwitchFullscreen,
    PuTTYSetDrawSize,
    PuTTYSetTextField,
    PuTTYSwitchTextField,
    PuTTYCreateMenubar,
    PuTTYCreatePulldown,
    PuTTYCreatePopup,
    PuTTYCreatePullright,
    PuTTYCreateMenuEntry,
    PuTTYSwitchMenubar,
    PuTTYSwitchPopup,
    PuTTYCreateCmdField,
    PuTTYSwitchCmdFields,
    PuTTYCreateValuatorBox,
    PuTTYCreateValuator,
    PuTTYSwitchValuatorBox,
    PuTTYSetBusyCursor,
    PuTTYShowMessage,
    PuTTYShowHelp,
    PuTTYBeep,
    PuTTYCreateTextWindow,
    PuTTYWriteStr,
    PuTTYCreateFileSelectionBox,
    PuTTYCreateDialog,
    PuTTYCreateLabel,
    PuTTYCreateButton,
    PuTTYCreateColorField,
    PuTTYCreateSlider,
    PuTTYCreateTextField,
    PuTTYCreateText,
    PuTTYCreateFileViewer,
    PuTTYCreateList,
    PuTTYAddListEntry,
    PuTTYRemoveListEntries,
    PuTTYCreateRadioBox,
    PuTTYCreateCheckBox,
    PuTTYAddToggle,
    PuTTYSetBool,
    PuTTYSetInt,
    PuTTYSetStr,
    PuTTYSetColor,
    PuTTYSetConstraints,
    PuTTYSwitchGizmo,
    PuTTYDestroyGizmo,
    PuTTYAddGizmoCB,
};

void PuTTYSetInput(FILE *in) { Input = in; }

int PuTTYInputEnded() { return InputEnded ? 1 : 0; }
void PuTTYSetInteractive(int on) { Interactive = on; }

// Every file-level setting goes back to its start value; the stream given to PuTTYSetInput is
// forgotten, not closed.
void PuTTYReset() {
    PromptOnOff = 0;
    StatusOnOff = 0;
    PromptStr.clear();
    HavePrompt = false;
    Input = nullptr;
    InputEnded = false;
    Interactive = -1;
    ProgressShown = false;
}
