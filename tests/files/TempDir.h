// A temporary directory for one test, removed with everything in it afterwards, and a
// collector for the messages of the file layer's error handler.
#pragma once

#include "files/GFile.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "peltrix-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline void writeBytes(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Installs a handler that records "path: message" for each error while the object lives.
class IoErrors {
  public:
    IoErrors() {
        messages().clear();
        GFileSetErrorHandler(record);
    }
    ~IoErrors() { GFileSetErrorHandler(nullptr); }
    static std::vector<std::string> &messages() {
        static std::vector<std::string> list;
        return list;
    }

  private:
    static void record(const char *path, const char *message) {
        messages().push_back(std::string(path) + ": " + message);
    }
};
