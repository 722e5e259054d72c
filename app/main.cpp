// mptool: the production tool's entry point.
//
// "-action create_image ..." builds the Linux file set headless and ends;
// exit status 0 on success, 1 on failure. Everything else belongs to the
// window program; "-autoinit" / "/s" ends with 0 when every started port
// passed, 1 when one failed or no drive was found, 2 when no run started.
#include "images/CommandLine.h"
#include "images/ImageCommand.h"
#include "images/Messages.h"

#include "app/window/RunMainWindow.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    mp::CommandLine cl = mp::parseCommandLine(args);
    if (cl.mode == mp::CommandMode::CreateImage) {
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
