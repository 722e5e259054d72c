// Runs the build's own programs as an operator would: in a station folder
// (MPTOOL_HOME), standard output kept, standard error to a file.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace mp::test {

struct CliRun {
    int exitCode = -1; // -1: did not start or did not exit normally
    std::string out;
};

inline CliRun runTool(const std::string& home, const std::string& tool, const std::string& args,
                      const std::string& errPath = "/dev/null") {
    const std::string cmd = "MPTOOL_HOME='" + home + "' '" + std::string(MPTOOL_BINARY_DIR) + "/bin/" + tool +
                            "' " + args + " 2>'" + errPath + "'";
    CliRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        r.out.append(buf.data(), n);
    const int status = pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline std::string slurp(const std::string& path) {
    std::string s;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::array<char, 4096> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), f)) > 0)
            s.append(buf.data(), n);
        std::fclose(f);
    }
    return s;
}

} // namespace mp::test
