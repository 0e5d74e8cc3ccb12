// The program, setup, user, current and home directories, setup files that parameters may
// redirect, and two small system services.
#pragma once

#include "files/GFile.h"

#include <string>

void ProgDirSet(const char *variable, const char *defaultDir);
const std::string &ProgDirGet();

void SetupSetDir(const char *name);
const std::string &SetupGetDir();
GFileP SetupOpen(const char *parameter, const char *fileName, bool inDirectory);
std::string SetupGetName(const char *parameter, const char *fileName, bool inDirectory);

void UserFileSetDir(const std::string &fallback, const char *name);
const std::string &UserFileGetDir();
std::string UserFileGetName(const std::string &fileName);
GFileP UserFileOpenRead(const std::string &fileName);
GFileP UserFileOpenWrite(const std::string &fileName, int kind);
GFileP UserFileOpenAppend(const std::string &fileName);

const std::string &CurrDirGet();
// Empty when neither the password entry nor "HOME" gives one.
const std::string &HomeDirGet();
// Forgets all directories, so that the next calls determine them again (tests).
void DirsReset();

void OsSleep(int milliseconds);
// 1 when the shell command exits with status 0, else 0.
int OsSystem(const char *command);
