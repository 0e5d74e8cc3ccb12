// The command history: every command that succeeds or warns is recorded as a command line
// that reproduces it.
//
// Interim version: nothing is recorded yet.
#pragma once

#include <string_view>

void HistorySwitch(int on);
void HistoryEndCmd(std::string_view name, int ok);
void SelHistoryInit();
void TextCmdInit();
void DrawobjCmdInit();
