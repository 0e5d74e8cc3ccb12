// Runs commands in the real program on the terminal device, with a time stamp between commands,
// for the benchmarks that time whole program runs.
#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

// FNV-1a over bytes, for checking that faster stages give the same results.
struct Hash {
    uint64_t h = 1469598103934665603ull;
    void add(const void *data, size_t bytes) {
        const unsigned char *b = static_cast<const unsigned char *>(data);
        for (size_t k = 0; k < bytes; k++)
            h = (h ^ b[k]) * 1099511628211ull;
    }
};

// Checksum of a file's bytes (of nothing when it cannot be read), such as a peak list.
inline uint64_t FileChecksum(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Hash hash;
    hash.add(text.data(), text.size());
    return hash.h;
}

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct Command {
    std::string line;
    double time = -1.0; // -1: not finished
    double cpu = -1.0;  // CPU seconds of the program, user and system, at 10 ms resolution
    long peakKb = -1;   // the program's peak resident memory during this command
    long rssKb = -1;    // what it kept resident after it
};

struct RunResult {
    bool ok = false;
    bool killed = false;
    double total = 0.0;
    long maxRssKb = 0;  // of the child, with what this process had resident at the fork
    long peakRssKb = 0; // the program's own, at the last command it finished
    std::vector<Command> cmds;
};

// Runs the commands in the program with a time stamp (from the shell, through the System
// command) before the first and after every command; the stamps give the time per command. A run
// longer than the limit is ended; the commands finished by then keep their times.
inline RunResult runProgram(const std::string &dir, const std::vector<std::string> &lines,
                            double limit) {
    RunResult r;
    // The stamp: wall time, the program's CPU time and its peak resident memory so far (it
    // writes its process id first). The peak is the program's own: the resource usage of the
    // child would also hold what this process had resident when it forked. The peak is reset
    // after every stamp, so that each command's own peak shows.
    // Shell builtins only: every command's time holds one stamp, so a stamp that starts four
    // more processes (date, cat, cut, awk) would add tens of milliseconds to each.
    std::ofstream(dir + "/stamp.sh")
        << "t=${EPOCHREALTIME/[.,]/}\n"
        << "read -r p < pid\n"
        << "read -r -a s < /proc/$p/stat\n"
        << "while read -r k v rest; do case $k in VmHWM:) h=$v;; VmRSS:) r=$v;; esac; "
           "done < /proc/$p/status\n"
        << "echo STAMP ${t}000 ${s[13]} ${s[14]} $h $r\n"
        << "echo 5 > /proc/$p/clear_refs 2>/dev/null\n";
    const std::string stamp = "System 'exec bash stamp.sh'\n";
    std::string macro = stamp;
    for (const std::string &l : lines) {
        macro += l + "\n";
        macro += stamp;
        r.cmds.push_back({l});
    }
    macro += "Quit\n";
    std::ofstream(dir + "/bench.mac") << macro;
    std::filesystem::create_directories(dir + "/home");

    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        int in = open("bench.mac", O_RDONLY);
        int out = open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::ofstream("pid") << getpid() << "\n";
        setenv("PELTRIXDEV", "TTY/NO", 1);
        setenv("PELTRIXHOME", PELTRIX_SOURCE_DIR "/share", 1);
        setenv("HOME", (dir + "/home").c_str(), 1);
        // Another build of the program, for figures before and after a change.
        const char *program = std::getenv("PELTRIX_BENCH_PROGRAM");
        execl(program != nullptr ? program : PELTRIX_BUILD_DIR "/peltrix", "peltrix",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return r;
    int status = 0;
    struct rusage ru {};
    for (;;) {
        pid_t done = wait4(pid, &status, WNOHANG, &ru);
        if (done == pid)
            break;
        if (done < 0)
            return r;
        if (!r.killed && seconds(t0, Clock::now()) > limit) {
            kill(pid, SIGKILL);
            r.killed = true;
        }
        usleep(10000);
    }
    r.total = seconds(t0, Clock::now());
    r.maxRssKb = ru.ru_maxrss;
    r.ok = !r.killed && WIFEXITED(status) && WEXITSTATUS(status) == 0;

    std::ifstream out(dir + "/stdout");
    std::vector<long long> stamps, ticks, peaks, rss;
    std::string word;
    while (out >> word) {
        long long ns = 0, user = 0, system = 0, peakKb = 0, rssKb = 0;
        if (word == "STAMP" && out >> ns >> user >> system >> peakKb >> rssKb) {
            stamps.push_back(ns);
            ticks.push_back(user + system);
            peaks.push_back(peakKb);
            rss.push_back(rssKb);
            r.peakRssKb = std::max(r.peakRssKb, static_cast<long>(peakKb));
        }
    }
    if (stamps.size() != r.cmds.size() + 1)
        r.ok = false;
    const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    for (size_t i = 0; i + 1 < stamps.size() && i < r.cmds.size(); i++) {
        r.cmds[i].time = static_cast<double>(stamps[i + 1] - stamps[i]) * 1e-9;
        r.cmds[i].cpu = static_cast<double>(ticks[i + 1] - ticks[i]) * tick;
        r.cmds[i].peakKb = static_cast<long>(peaks[i + 1]);
        r.cmds[i].rssKb = static_cast<long>(rss[i + 1]);
    }
    std::ifstream err(dir + "/stderr");
    std::stringstream text;
    text << err.rdbuf();
    if (text.str().find("ERROR") != std::string::npos) {
        std::fprintf(stderr, "%s", text.str().c_str());
        r.ok = false;
    }
    return r;
}

} // namespace bench
