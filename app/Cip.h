// The command interpreter: the table of builtin and user-defined commands, execution of
// command lines and macro files, command sequences, help texts, and completion of command
// names in the command field.
#pragma once

#include "ui/Pu.h"

#include <string>
#include <string_view>
#include <vector>

// A handler gets the command name (one handler may serve several commands) and returns
// 0 success, 1 warning, 2 error or 3 cancelled; it reports through CipSetError.
using CipHandler = int (*)(const std::string &cmdName);

void CipInit(const std::string &helpDir);
int CipExecCmd(std::string_view line);
int CipExecFile(const std::string &path);
void CipSetError(std::string_view text);
// The error or warning text of the command being executed.
const std::string &CipGetError();
void CipCmdSeqBegin();
void CipCmdSeqEnd();
void CipShowHelpLine(std::string_view text);
void CipSetMenu(std::string_view entryText, std::string_view menuName);
void CipHelpApropos(std::string_view keyword);
void CipShowHelpFile(PuGizmo parent, std::string_view name);

int ExHelpCmd(const std::string &cmdName);

// The names of the builtin commands, in table order.
std::vector<std::string> CipBuiltinNames();

// The exit status of a run: 2 when an outermost command (typed, piped or a line of a macro file
// run at start) failed, else 1 when the last one ended with a warning, else 0.
int CipExitStatus();
// Forgets the results so far (those of the start-up macros do not count).
void CipResetExitStatus();
// Counts the result of a whole macro file run at start (it fails also when it cannot be opened).
void CipNoteFileResult(int result);
// "file:line: line" of the innermost macro line that failed since the last call, or empty.
std::string CipTakeFailedAt();

// Replaces the handler of a builtin command and returns the old one; nullptr (and nothing
// changed) for a name that is no builtin. CipReset restores the builtin handlers (tests).
CipHandler CipSetHandler(std::string_view name, CipHandler handler);
// Drops user-defined commands, menus and cached help lines and clears all levels (tests).
void CipReset();
