// Running one of the system's own programs (sfdisk, mkfs.*) for the Linux
// backend: found in the system's program folders only, started with an
// argument vector (never through a shell), with a small fixed environment,
// its output kept, and stopped when it runs past its time.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace mp::lnx {

struct ToolRun {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;
    std::string output; // standard output and error, as they came
    bool ok() const { return started && !timedOut && exitCode == 0; }
};

// The program's path in /usr/sbin, /sbin, /usr/bin or /bin; empty when
// none holds it.
std::string findSystemTool(std::string_view name);

// Runs `path` with `args` (args[0] is the program's name), `input` on its
// standard input.
ToolRun runSystemTool(const std::string& path, const std::vector<std::string>& args, std::string_view input,
                      std::chrono::seconds timeout);

} // namespace mp::lnx
