// mptool: the production tool's entry point.
//
// "-action create_image ..." builds the Linux file set headless and ends;
// exit status 0 on success, 1 on failure. Everything else belongs to the
// window program.
#include "images/CommandLine.h"
#include "images/ImageCommand.h"
#include "images/Messages.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    mp::CommandLine cl = mp::parseCommandLine(args);
    if (cl.mode == mp::CommandMode::CreateImage) {
        mp::StderrMessageSink messages;
        return mp::runCreateImage(cl, messages);
    }
    std::fprintf(stderr, "mptool: the window program is not part of this build yet; "
                         "use -action create_image [-out DIR] [-cnfg NAME] [-clean]\n");
    return 2;
}
