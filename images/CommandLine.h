// The program's own command line.
//
//   "/s" | "-autoinit" [configuration]      automatic production start
//   "-action" "create_image" [-out|-output DIR] [-cnfg|-config NAME] [-clean]
//                                           build the Linux file set and end
//
// Parameters are compared exactly, letter case included.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace mp {

enum class CommandMode { Interactive = 0, AutoStart = 1, CreateImage = 2 };

struct CommandLine {
    CommandMode mode = CommandMode::Interactive;
    std::string configName;   // as given (extension kept); empty when none
    std::string outputFolder; // tool path with a trailing backslash (create_image)
    bool clean = false;
};

inline constexpr std::string_view kDefaultImageFolder = "firmware\\NewImage\\";

// args: the parameters after the program name.
CommandLine parseCommandLine(std::span<const std::string> args);

// Index of the first configuration equal to name with its extension
// dropped; -1 when none is.
int findConfiguration(const std::vector<std::string>& names, const std::string& name);

} // namespace mp
