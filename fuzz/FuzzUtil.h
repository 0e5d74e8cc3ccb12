// What the fuzz targets share: a private scratch directory, seed files written on request, quiet
// error handlers, and the split of one input into several files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fuzz {

// Removed at exit; a crash leaves it behind for a look at the files that caused it.
inline const std::filesystem::path &TempDir() {
    struct Dir {
        std::filesystem::path path;
        Dir() {
            // Every input is written to files; on a disk that costs ten times the parsing.
            std::error_code ec;
            std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                             ? std::filesystem::path("/dev/shm")
                                             : std::filesystem::temp_directory_path();
            path = base / ("peltrix-fuzz-" + std::to_string(getpid()));
            std::filesystem::create_directories(path);
        }
        ~Dir() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static Dir dir;
    return dir.path;
}

inline std::string WriteFile(const std::string &name, std::string_view bytes) {
    std::string path = (TempDir() / name).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

inline void RemoveFile(const std::string &name) {
    std::error_code ec;
    std::filesystem::remove(TempDir() / name, ec);
}

// The run script sets PELTRIX_FUZZ_SEEDS to the corpus directory; the targets' initialisers
// write their seeds there, so the corpus is made by code and never kept as binary files.
inline void Seed(const std::string &name, std::string_view bytes) {
    const char *dir = std::getenv("PELTRIX_FUZZ_SEEDS");
    if (dir == nullptr || *dir == '\0')
        return;
    std::filesystem::create_directories(dir);
    std::ofstream(std::filesystem::path(dir) / ("seed-" + name), std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// An input made of parts: every part but the last has a two-byte little-endian length before it.
class Parts {
  public:
    Parts(const uint8_t *data, size_t size) : rest_(reinterpret_cast<const char *>(data), size) {}

    bool Empty() const { return rest_.empty(); }
    uint8_t Byte() {
        if (rest_.empty())
            return 0;
        uint8_t b = static_cast<uint8_t>(rest_[0]);
        rest_.remove_prefix(1);
        return b;
    }
    std::string_view Next() {
        if (rest_.size() < 2) {
            rest_ = {};
            return {};
        }
        size_t len = static_cast<uint8_t>(rest_[0]) | static_cast<uint8_t>(rest_[1]) << 8;
        rest_.remove_prefix(2);
        len = std::min(len, rest_.size());
        std::string_view part = rest_.substr(0, len);
        rest_.remove_prefix(len);
        return part;
    }
    std::string_view Rest() {
        std::string_view part = rest_;
        rest_ = {};
        return part;
    }

  private:
    std::string_view rest_;
};

// The inverse of Parts, for seeds: all but the last part get their length.
inline std::string Pack(std::initializer_list<std::string_view> parts) {
    std::string out;
    size_t k = 0;
    for (std::string_view part : parts) {
        if (++k < parts.size()) {
            out.push_back(static_cast<char>(part.size() & 0xff));
            out.push_back(static_cast<char>(part.size() >> 8 & 0xff));
        }
        out.append(part);
    }
    return out;
}

inline void QuietNdio(const char *, ...) {}
inline void QuietGFile(const char *, const char *) {}

} // namespace fuzz
