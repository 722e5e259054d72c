/*
 * Turns the program's parameters into a CommandLine and finds a configuration by name.
 * parseCommandLine picks the mode from the first parameter and walks options only for
 * create_image. findConfiguration compares names with their extension removed.
 */
#include "images/CommandLine.h"

#include "common/Paths.h"

namespace mp {

namespace {

std::string dropExtension(const std::string& name) {
    size_t dot = name.rfind('.');
    size_t sep = name.find_last_of("\\/");
    // A dot before the last separator belongs to a folder, so "cfg.d/name" stays whole.
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return name;
    return name.substr(0, dot);
}

} // namespace

CommandLine parseCommandLine(std::span<const std::string> args) {
    CommandLine cl;
    if (args.empty()) return cl;
    if (args[0] == "/s" || args[0] == "-autoinit") {
        cl.mode = CommandMode::AutoStart;
        // Parameters after the configuration name are ignored.
        if (args.size() > 1) cl.configName = args[1];
        return cl;
    }
    if (args.size() < 2 || args[0] != "-action" || args[1] != "create_image") return cl;

    cl.mode = CommandMode::CreateImage;
    bool haveOut = false, haveConfig = false;
    std::string out;
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A missing value, or one that starts with '-', leaves the option without a value, and the
        // walk does not skip ahead.
        bool hasValue = i + 1 < args.size() && !args[i + 1].starts_with("-");
        if (a == "-out" || a == "-output") {
            // A value that begins with '-' is the next option, not a folder.
            if (hasValue && !haveOut) {
                out = args[i + 1];
                haveOut = true;
            }
            // A repeated option with a value still consumes that value, so the value is not read
            // as an option, but only the first one is kept.
            if (hasValue) ++i;
        } else if (a == "-cnfg" || a == "-config") {
            if (hasValue && !haveConfig) {
                cl.configName = args[i + 1];
                haveConfig = true;
            }
            if (hasValue) ++i;
        } else if (a == "-clean") {
            cl.clean = true;
        }
    }
    if (out.empty()) {
        cl.outputFolder = std::string(kDefaultImageFolder);
    } else {
        // Absolute when the second character is ':' (or, here, a leading '/');
        // the path helpers take anything else below the program folder.
        cl.outputFolder = out;
        // One separator is appended when missing, so "out" becomes "out" followed by a backslash.
        if (cl.outputFolder.back() != '\\' && cl.outputFolder.back() != '/') cl.outputFolder.push_back('\\');
    }
    return cl;
}

int findConfiguration(const std::vector<std::string>& names, const std::string& name) {
    std::string wanted = dropExtension(name);
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == wanted) return int(i);
    return -1;
}

} // namespace mp
