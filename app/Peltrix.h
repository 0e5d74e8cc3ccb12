// Start-up of the program: the IO device, the directories, the saved parameters, the display
// and the interpreter, the user's start-up macros, then the event loop; and the quit
// callback that saves the parameters.
#pragma once

// Returns 0 when the event loop ends; exits with status 1 when the IO device is unknown or
// cannot be initialised.
int PeltrixMain(int argc, char **argv);
