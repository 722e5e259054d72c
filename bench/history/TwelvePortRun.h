// One production run over twelve simulated drives with real waits, and the
// twelve run records made from it as the finish will make them.
#pragma once

#include "history/RunRecord.h"

#include <string>
#include <vector>

namespace bench {

struct RunWithRecords {
    double seconds = 0; // Start to the last port's finish
    int passed = 0;
    std::vector<mp::history::RunRecord> records;
};

// `dir` is an empty folder for the station (written with mkstation).
RunWithRecords twelvePortRun(const std::string& dir, const std::string& pretestMs);

} // namespace bench
