// PostScript output read by its consumer: ghostscript renders the file to nothing and must
// neither fail nor report an error, so a broken prolog definition or operator fails the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// The messages of ghostscript, or an explanation when it did not run cleanly.
inline testing::AssertionResult GhostscriptRenders(const std::string &path) {
    const std::string cmd =
        "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage '" + path + "' 2>&1 < /dev/null";
    FILE *pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr)
        return testing::AssertionFailure() << "cannot run: " << cmd;
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    const int status = pclose(pipe);
    if (status != 0 || out.find("Error") != std::string::npos)
        return testing::AssertionFailure()
               << "ghostscript on " << path << " (status " << status << "):\n"
               << out;
    return testing::AssertionSuccess();
}
