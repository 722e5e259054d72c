// `mpcli history` and `mpcli yield`: the run history's queries, the same the
// window's History page shows. They read beside a running production (the
// station's database is in WAL mode) and take no station lock.
#pragma once

#include <string>
#include <vector>

namespace mp::cli {

// args[0] is "history" or "yield". Exit 0, 1 when the database cannot be
// read, 2 for a usage error.
int runHistory(const std::vector<std::string>& args);
int runYield(const std::vector<std::string>& args);

} // namespace mp::cli
