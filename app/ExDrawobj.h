// The drawing-object commands: texts bound to a spectrum, titles in screen coordinates and drawing
// objects (line, box, circle) are added, moved, restyled and removed.
#pragma once

#include <string>

int ExAddText(const std::string &cmdName);
int ExAddTitle(const std::string &cmdName);
int ExAddDrawobj(const std::string &cmdName);
int ExMoveDrawobj(const std::string &cmdName);
int ExMovePrim(const std::string &cmdName);
int ExStyleDrawobj(const std::string &cmdName);
int ExRemovePrim(const std::string &cmdName);

// Forgets the remembered dialog values (tests).
void ExDrawobjReset();
