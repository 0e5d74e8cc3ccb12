// Tool windows: the colour chooser, the selection, style and spectrum windows and the macro
// recorder. They are built from gizmos once (the recorder on every call) and do their work only
// by running ordinary command lines, so that everything they do is in the history.
#pragma once

#include <string>
#include <vector>

int ExDialColor(const std::string &cmdName);
int ExDialSelect(const std::string &cmdName);
int ExDialStyle(const std::string &cmdName);
int ExDialSpec(const std::string &cmdName);
int ExRecordMac(const std::string &cmdName);

// The command that makes exactly the spectra of these numbers have the property of the
// spectrum window's choice (0 "selected", 1 "displayed", 2 "movable").
std::string DialSpecCommand(int property, const std::vector<int> &numbers);

// Forgets every window without destroying it (tests, after a change of UI device).
void ExDialReset();
