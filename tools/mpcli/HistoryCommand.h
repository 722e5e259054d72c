// `mpcli history` and `mpcli yield`: the run history's queries, the same the
// window's History page shows. They read beside a running production (the
// station's database is in WAL mode) and take no station lock.
#pragma once

#include <optional>
#include <string>

namespace mp::cli {

// What the command line gave; each value as typed.
struct HistoryCommandLine {
    std::optional<std::string> serial, station, port, since, until, result, limit;
    bool steps = false, local = false, json = false, csv = false;
};
struct YieldCommandLine {
    std::optional<std::string> by, since, until, svg;
    bool local = false, json = false;
};

// Exit 0, 1 when the database cannot be read, 2 for a usage error.
int runHistory(const HistoryCommandLine& line);
int runYield(const YieldCommandLine& line);

} // namespace mp::cli
