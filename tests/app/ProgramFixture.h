// The whole program on the terminal device: run in a home directory of its own, with the input
// on standard input and what it writes collected from its output streams.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

struct RunResult {
    int status = -1; // exit status, -1 when the program did not exit normally
    std::string out, err;
};

inline std::string ReadText(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the built program in home (also its HOME) with the bundled program directory; env comes
// first on the command line and holds the device setting.
inline RunResult RunProgram(const std::filesystem::path &home, const std::string &input,
                            const std::string &env = "PELTRIXDEV=TTY/NO") {
    std::ofstream(home / "stdin") << input;
    std::string cmd = "cd '" + home.string() + "' && env " + env + " HOME='" + home.string() +
                      "' PELTRIXHOME='" PELTRIX_SOURCE_DIR "/share' '" PELTRIX_BUILD_DIR
                      "/peltrix' < stdin > stdout 2> stderr";
    int status = std::system(cmd.c_str());
    RunResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadText(home / "stdout");
    r.err = ReadText(home / "stderr");
    return r;
}

// A fresh home directory per test, removed afterwards.
class ProgramFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        home = std::filesystem::temp_directory_path() /
               ("peltrix-run-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    RunResult run(const std::string &input, const std::string &env = "PELTRIXDEV=TTY/NO") {
        return RunProgram(home, input, env);
    }

    std::filesystem::path home;
};
