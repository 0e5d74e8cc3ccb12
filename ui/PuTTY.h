// The terminal UI device "TTY": commands are lines on standard input, messages, help and the
// status line go to standard error, text windows to standard output; dialogs accept at once.
#pragma once

#include "ui/Pu.h"

#include <cstdio>

extern const PuDev PuTTYDev;

// The stream the event loop reads (standard input unless a test sets another one).
void PuTTYSetInput(FILE *input);
// 1 once a read found the end of the input: nothing will arrive any more.
int PuTTYInputEnded();
// Whether the prompt is shown: 1 always, 0 never, -1 (the start) when the input is a terminal.
void PuTTYSetInteractive(int on);
// Back to the initial state: prompt and status off, no prompt text, standard input.
void PuTTYReset();
