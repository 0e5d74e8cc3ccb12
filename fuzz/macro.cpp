// Macro files with command definitions, run from a file on disk.
#include "fuzz/FuzzApp.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::Seed("commands", "# comment\n\nHelpCmd\n\n#Level\nMemory 8\nPathNames 'a' '' \"c\"\n"
                           "HelpApropos 'lev'\nLevel");
    fuzz::Seed("define", "define Show\n"
                         "help Show - show two values\n"
                         "   $a = 'one' 'First value'\n"
                         "$b\n"
                         "# a comment inside\n"
                         "  Memory ${a}0,${b}x\n"
                         "end\n"
                         "define Outer\n$y\nShow '$y' 'z'\nend\n"
                         "Show 'A b' \"it's\"\nOuter 'v'\nShow 'x\n");
    // Covers a definition that calls itself, one named like an existing command, and a parameter
    // line placed after a command inside the body.
    fuzz::Seed("errors", "define A\nHelpCmd\n$x\nend\ndefine B\nB\nend\ndefine Level\nend\n"
                         "System 'rm -rf /'\nXMacUser 'other.mac'\nQuit\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The application is reset before and after each run, so definitions and settings from one
    // macro never reach the next input.
    fuzz::ResetApp();
    std::string path =
        fuzz::WriteFile("fuzz.mac", std::string_view(reinterpret_cast<const char *>(data), size));
    // Runs the input as a macro file from its path on disk.
    CipExecFile(path);
    fuzz::ResetApp();
    return 0;
}
