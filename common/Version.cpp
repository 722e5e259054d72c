#include "common/Version.h"

// The only file that includes the generated header: a new commit recompiles
// this one and relinks the programs.
#include "BuildCommit.h"

namespace mp {

std::string_view toolVersion() {
    return MPTOOL_VERSION;
}

std::string_view buildCommit() {
    return MPTOOL_BUILD_COMMIT;
}

std::string versionLine(std::string_view program) {
    std::string line = std::string(program) + " " + std::string(toolVersion());
    if (buildCommit().empty()) return line + " (not built from a git checkout)";
    return line + " (commit " + std::string(buildCommit()) + ")";
}

} // namespace mp
