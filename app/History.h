// The command history: every command that succeeds or warns is recorded as a command line that
// reproduces it, in the user's "history" file, in the log window, in a ring of the last lines
// and through history callbacks. Recording is off while macros and user-defined commands run.
#pragma once

#include <string>
#include <string_view>

using HistoryCB = void (*)(const char *line, void *clientData);

void HistorySwitch(int on);
// The argument recorders append a word and a blank to the current command's arguments.
void HistoryArgIdent(std::string_view text);
// In parentheses when the text holds a blank.
void HistoryArgExpr(std::string_view text);
// In single quotes, or double quotes when the text holds a single quote.
void HistoryArgStr(std::string_view text);
// Writes the command with its recorded arguments when ok is set.
void HistoryEndCmd(std::string_view name, int ok);
void HistoryComment(std::string_view text);
// The i-th newest line (0 = the newest), or nullptr beyond the lines kept.
const std::string *HistoryGetCmd(int i);
void HistoryAddCB(HistoryCB func, void *clientData);
void HistoryRemoveCB(HistoryCB func, void *clientData);
void HistoryLogWin(int on);

// Turn interactive selections and mouse edits of texts and drawing objects into recorded
// commands; the interpreter calls them at start-up.
void SelHistoryInit();
void TextCmdInit();
void DrawobjCmdInit();

// Closes the file, destroys the log window and forgets everything (tests).
void HistoryReset();
