// Interruption of long work: macros and loops poll BreakCheck, which asks the UI device
// (through the installed check function) whether the user pressed the break button.
#pragma once

using BreakCheckFunc = int (*)();
using BreakActivateFunc = void (*)(int on);

// nullptr restores the default, which never reports an interruption.
void BreakSetCheck(BreakCheckFunc func);
void BreakSetActivate(BreakActivateFunc func);
void BreakActivate(int on);
// Polls the check function every interval calls while a break is active.
int BreakCheck(int interval);
void BreakReset();
int BreakInterrupted();

// Back to the initial state (tests).
void BreakResetAll();
