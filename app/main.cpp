// mptool: the production tool's entry point.
//
// "-action create_image ..." builds the Linux file set headless and ends;
// exit status 0 on success, 1 on failure, 2 when another process holds the
// station. Everything else belongs to the
// window program; "-autoinit" / "/s" ends with 0 when every started port
// passed, 1 when one failed or no drive was found, 2 when no run started.
// "--station DIR" remembers the station folder for the user; "--version"
// and "--help" answer and end.
#include "images/CommandLine.h"
#include "images/ImageCommand.h"
#include "images/Messages.h"

#include "app/window/RunMainWindow.h"
#include "common/Paths.h"
#include "common/ProgramFolder.h"
#include "common/StationLock.h"
#include "common/Version.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kExitRefused = 2;

const char* const kHelp =
    "Usage: mptool [-autoinit | /s [CONFIG]] [-action create_image [-out DIR] [-cnfg NAME] [-clean]]\n"
    "  or:  mptool --station DIR | --version | --help\n"
    "The KV5190DL mass-production tool: the window on the station's twelve ports.\n"
    "Without an option it opens the window on the station.\n"
    "\n"
    "  -autoinit, /s [CONFIG]\n"
    "                         scan, Start with CONFIG (or the selected configuration) and close at\n"
    "                         the end; exit 0 every started port passed, 1 one failed, 2 no run\n"
    "  -action create_image   build the Linux file set without a window into -out DIR\n"
    "                         (default \"firmware\\NewImage\\\"), with -cnfg NAME, -clean first\n"
    "  --station DIR          remember DIR as this user's station folder and end\n"
    "  --version              print the version and the commit it was built from\n"
    "  --help                 print this help\n"
    "\n"
    "The station folder is MPTOOL_HOME when set, else the one named with --station.\n";

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* v = std::getenv(name); v && *v) return true;
    return false;
}

int rememberStation(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        std::fprintf(stderr, "mptool: --station takes one folder\n");
        return kExitRefused;
    }
    std::string error;
    if (!mp::rememberStation(args[1], error)) {
        std::fprintf(stderr, "mptool: %s\n", error.c_str());
        return 1;
    }
    std::printf("mptool: the station folder is now %s (kept in %s)\n", args[1].c_str(),
                mp::userConfigPath().c_str());
    return 0;
}

int createImage(const mp::CommandLine& cl) {
    // The file set is the station's: nobody else writes it meanwhile.
    std::string refusal;
    const auto station =
        mp::StationLock::acquire(mp::programFolder(), "mptool -action create_image", refusal);
    if (!station) {
        std::fprintf(stderr, "mptool: %s\n", refusal.c_str());
        return kExitRefused;
    }
    mp::StderrMessageSink messages;
    return mp::runCreateImage(cl, messages);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--version") {
        std::printf("%s\n", mp::versionLine("mptool").c_str());
        return 0;
    }
    if (!args.empty() && args[0] == "--help") {
        std::printf("%s", kHelp);
        return 0;
    }
    if (!args.empty() && args[0] == "--station") return rememberStation(args);

    mp::CommandLine cl = mp::parseCommandLine(args);
    std::string noFolder;
    const bool folder = mp::pinProgramFolder(noFolder);
    if (cl.mode == mp::CommandMode::CreateImage) {
        if (!folder) {
            std::fprintf(stderr, "mptool: %s\n", noFolder.c_str());
            return kExitRefused;
        }
        return createImage(cl);
    }
    // Qt aborts the process when it cannot reach a display; say it plainly.
    if (!hasDisplay()) {
        std::fprintf(stderr, "mptool: no display to open the window on (DISPLAY is not set); "
                             "-action create_image runs without one\n");
        // An automatic run that cannot start ends like a refused one.
        return cl.mode == mp::CommandMode::AutoStart ? kExitRefused : 1;
    }
    if (!folder) return mp::refuseWindow(argc, argv, noFolder);
    return mp::runMainWindow(argc, argv);
}
