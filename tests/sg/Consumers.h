// Running the programs that read our plot files (povray, tovrmlx3d, ivinfo) from tests: whether
// one is installed, its exit status and what it wrote, and a binary PPM image reader.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace consumers {

inline std::string slurp(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// How often what stands in text.
inline int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

inline bool have(const std::string &program) {
    std::string cmd = "command -v " + program + " > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

struct Result {
    int status = -1; // exit status, -1 if it did not exit normally
    std::string out, err;
};

// Runs a shell command line in dir; standard output and error are kept.
inline Result run(const std::filesystem::path &dir, const std::string &cmdLine) {
    std::filesystem::path o = dir / "consumer.out", e = dir / "consumer.err";
    std::string cmd = "cd '" + dir.string() + "' && (" + cmdLine + ") < /dev/null > '" +
                      o.string() + "' 2> '" + e.string() + "'";
    int st = std::system(cmd.c_str());
    Result r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(o);
    r.err = slurp(e);
    std::filesystem::remove(o);
    std::filesystem::remove(e);
    return r;
}

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb; // 3 bytes per pixel, rows from the top
    const unsigned char *at(int x, int y) const {
        return &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                    3];
    }
};

// A binary PPM (P6, maximum 255); an empty image when the file is not one.
inline Image readPpm(const std::filesystem::path &path) {
    Image img;
    std::ifstream in(path, std::ios::binary);
    // Header words, with comment lines ("#" to the end of the line) between them.
    auto word = [&in]() {
        std::string w;
        while (in >> w && w[0] == '#') {
            std::string rest;
            std::getline(in, rest);
        }
        return w;
    };
    std::string magic = word();
    img.width = std::atoi(word().c_str());
    img.height = std::atoi(word().c_str());
    int maxval = std::atoi(word().c_str());
    in.get();
    if (!in || magic != "P6" || maxval != 255 || img.width <= 0 || img.height <= 0)
        return {};
    img.rgb.resize(static_cast<size_t>(img.width) * static_cast<size_t>(img.height) * 3);
    in.read(reinterpret_cast<char *>(img.rgb.data()), static_cast<std::streamsize>(img.rgb.size()));
    if (!in)
        return {};
    return img;
}

// povray renders without a display into a PPM image; the fonts our scenes name are given to it
// as its own Cyrvetica font, since POV-Ray ships no Arial or Symbol.
inline Result renderPov(const std::filesystem::path &dir, const std::string &pov,
                        const std::string &ppm, int w, int h) {
    std::filesystem::path lib = dir / "povlib";
    std::filesystem::create_directories(lib);
    const char *font = "/usr/share/povray-3.7/include/cyrvetic.ttf";
    for (const char *name : {"arial.ttf", "symbol.ttf"})
        if (!std::filesystem::exists(lib / name))
            std::filesystem::create_symlink(font, lib / name);
    return run(dir, "povray +Lpovlib -D +FP +W" + std::to_string(w) + " +H" + std::to_string(h) +
                        " +O" + ppm + " " + pov);
}

} // namespace consumers
