// Helpers of the spectrum-file tests: a temporary directory and a capture of the messages that
// go through the file library's error handler.
#pragma once

#include "spectrum/Ndio.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Creates a unique directory under TMPDIR, or /tmp when TMPDIR is unset or empty, and removes it
// with all its contents on destruction.
class TempDir {
  public:
    TempDir() {
        const char *base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/peltrix-spec-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so it needs a writable, null-terminated copy of
        // the template.
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        path_ = mkdtemp(buf.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// A function-local static lets the plain C callback captureError reach the list; every
// ErrorCapture shares it.
inline std::vector<std::string> &CapturedErrors() {
    static std::vector<std::string> errors;
    return errors;
}

inline void captureError(const char *format, ...) {
    char buf[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf truncates messages longer than 1023 characters.
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    CapturedErrors().push_back(buf);
}

// Collects the messages of the error handler while it lives.
class ErrorCapture {
  public:
    ErrorCapture() {
        // Clearing first leaves only the messages reported while this capture lives.
        CapturedErrors().clear();
        NdioErrorSetFunc(captureError);
    }
    // The messages stay in the list until the next capture clears them.
    ~ErrorCapture() { NdioErrorSetFunc(nullptr); }
    const std::vector<std::string> &messages() const { return CapturedErrors(); }
    std::string all() const {
        std::string text;
        for (const std::string &m : CapturedErrors())
            text += m + "\n";
        return text;
    }
};

inline void writeFile(const std::string &path, const std::string &text) {
    // Binary mode writes the bytes unchanged, with no newline translation.
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
