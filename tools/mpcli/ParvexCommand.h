// `mpcli parvex`: the Parvex definition editor without a window. Lists the
// definition's tables and items; with --set, changes item values by the item
// editors' rules and writes the definition, its image and the production
// copy as "Create" does.
#pragma once

#include <string>
#include <vector>

namespace mp::cli {

struct ParvexOptions {
    std::string config;            // configuration name; empty: the selected one
    std::string csv;               // the definition; empty: the editor's start file
    std::vector<std::string> sets; // "TABLE:ITEM=VALUE"
};

// Exit status: 0 done, 1 the definition could not be read or written or a
// value was refused.
int runParvex(const ParvexOptions& options);

} // namespace mp::cli
