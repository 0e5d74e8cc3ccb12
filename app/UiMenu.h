// Menus, command buttons and valuators built from the setup files of "MenuDir", the switches of
// the window's elements, and the selection display in the status line. Every element runs
// command lines through the interpreter.
#pragma once

#include <string>

void UiMenuCreateBar();
void UiMenuCreatePopup();
void UiCmdFieldsCreate();
void UiValuatorCreate();
void UiShowSelInit();
// Applies the parameters "SwitchValuator", "SwitchLogWin", "SwitchButtons", "SwitchCmdLine",
// "SwitchStatus", "SwitchMenuBar" and "SwitchPopup" (each 1 when undefined), in that order.
void UiSwitch();
void UiMenuSwitchBar(int on);
void UiMenuSwitchPopup(int on);
void UiValuatorSwitch(int on);

// The command line a valuator runs when it moves to value after previous.
std::string UiValuatorCmd(const std::string &command, bool relative, float previous, float value);

int ExUserInterface(const std::string &cmdName);

// Forgets the elements built (tests).
void UiMenuReset();
