// mptool: the production tool's entry point.
//
// "-action create_image ..." builds the Linux file set headless and ends;
// exit status 0 on success, 1 on failure, 2 when another process holds the
// station. Everything else belongs to the
// window program; "-autoinit" / "/s" ends with 0 when every started port
// passed, 1 when one failed or no drive was found, 2 when no run started.
#include "images/CommandLine.h"
#include "images/ImageCommand.h"
#include "images/Messages.h"

#include "app/window/RunMainWindow.h"
#include "common/Paths.h"
#include "common/StationLock.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    mp::CommandLine cl = mp::parseCommandLine(args);
    if (cl.mode == mp::CommandMode::CreateImage) {
        // The file set is the station's: nobody else writes it meanwhile.
        std::string refusal;
        const auto station =
            mp::StationLock::acquire(mp::programFolder(), "mptool -action create_image", refusal);
        if (!station) {
            std::fprintf(stderr, "mptool: %s\n", refusal.c_str());
            return 2;
        }
        mp::StderrMessageSink messages;
        return mp::runCreateImage(cl, messages);
    }
    // Qt aborts the process when it cannot reach a display; say it plainly.
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!(display && *display) && !(wayland && *wayland) && !(platform && *platform)) {
        std::fprintf(stderr, "mptool: no display to open the window on (DISPLAY is not set); "
                             "-action create_image runs without one\n");
        // An automatic run that cannot start ends like a refused one.
        return cl.mode == mp::CommandMode::AutoStart ? 2 : 1;
    }
    return mp::runMainWindow(argc, argv);
}
