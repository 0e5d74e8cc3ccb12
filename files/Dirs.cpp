// The program's directories, fixed once at start-up, setup files that parameters may redirect,
// and the two system services the commands need (sleep and shell command).
#include "files/Dirs.h"

#include "files/ParHandler.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <pwd.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string ProgDir;
std::string SetupDir;
std::string UserDir;
std::optional<std::string> CurrDir;
std::optional<std::string> HomeDir;

// The path of the redirected setup file, or nothing when the parameter does not redirect it.
std::optional<std::string> redirectedName(const char *parameter, const char *fileName,
                                          bool inDirectory) {
    if (!ParDefined(parameter))
        return std::nullopt;
    std::string value = ParGetStrVal(parameter);
    if (value == "0")
        return SetupDir + "empty";
    if (value.empty())
        return std::nullopt;
    if (inDirectory)
        return value + "/" + fileName;
    return value;
}

} // namespace

void ProgDirSet(const char *variable, const char *defaultDir) {
    const char *value = variable ? std::getenv(variable) : nullptr;
    ProgDir = value ? value : (defaultDir ? defaultDir : "");
}

const std::string &ProgDirGet() { return ProgDir; }

void SetupSetDir(const char *name) { SetupDir = ProgDir + "/" + name + "/"; }

const std::string &SetupGetDir() { return SetupDir; }

GFileP SetupOpen(const char *parameter, const char *fileName, bool inDirectory) {
    // A redirection that does not hold the file falls back quietly to the setup directory.
    if (auto name = redirectedName(parameter, fileName, inDirectory))
        if (GFileP file = GFileTryOpenRead(*name))
            return file;
    return GFileOpenRead(SetupDir + fileName);
}

std::string SetupGetName(const char *parameter, const char *fileName, bool inDirectory) {
    if (auto name = redirectedName(parameter, fileName, inDirectory))
        if (GFileTryOpenRead(*name))
            return *name;
    return SetupDir + fileName;
}

void UserFileSetDir(const std::string &fallback, const char *name) {
    const std::string &home = HomeDirGet();
    UserDir = (home.empty() ? fallback : home) + "/" + name;
    struct stat info;
    if (stat(UserDir.c_str(), &info) != 0 && mkdir(UserDir.c_str(), 0777) != 0)
        GFileReportError(UserDir.c_str(), std::strerror(errno));
    UserDir += "/";
}

const std::string &UserFileGetDir() { return UserDir; }

std::string UserFileGetName(const std::string &fileName) { return UserDir + fileName; }

GFileP UserFileOpenRead(const std::string &fileName) {
    return GFileOpenRead(UserFileGetName(fileName));
}

GFileP UserFileOpenWrite(const std::string &fileName, int kind) {
    return GFileOpenNew(UserFileGetName(fileName), kind);
}

GFileP UserFileOpenAppend(const std::string &fileName) {
    return GFileOpenAppend(UserFileGetName(fileName));
}

const std::string &CurrDirGet() {
    if (!CurrDir) {
        std::vector<char> buffer(10);
        while (!getcwd(buffer.data(), buffer.size())) {
            if (errno != ERANGE) {
                CurrDir = "/";
                return *CurrDir;
            }
            buffer.resize(buffer.size() * 2);
        }
        CurrDir = buffer.data();
    }
    return *CurrDir;
}

const std::string &HomeDirGet() {
    if (!HomeDir) {
        // "HOME" comes first so that a run (and every test of the program) can be given its
        // own home; the password entry serves when it is not set.
        const char *home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd *entry = getpwuid(getuid());
            home = entry && entry->pw_dir && *entry->pw_dir ? entry->pw_dir : nullptr;
        }
        HomeDir = home ? home : "";
    }
    return *HomeDir;
}

void DirsReset() {
    ProgDir.clear();
    SetupDir.clear();
    UserDir.clear();
    CurrDir.reset();
    HomeDir.reset();
}

void OsSleep(int milliseconds) {
    if (milliseconds <= 0)
        return;
    timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
    select(0, nullptr, nullptr, nullptr, &timeout);
}

int OsSystem(const char *command) {
    if (!command)
        return 0;
    int status = std::system(command);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
}
