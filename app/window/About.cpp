/*
 * Builds the About box text from the tool name, the version line "mptool --version" prints and the
 * station folder in use.
 */
#include "app/window/About.h"

#include "common/Paths.h"
#include "common/ProgramFolder.h"
#include "common/Version.h"

namespace mp {

std::string aboutText() {
    return "KV5190DL MPTool\n" + versionLine("mptool") + "\nStation folder: " + programFolder();
}

} // namespace mp
