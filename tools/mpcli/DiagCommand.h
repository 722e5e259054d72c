// `mpcli identify-ctrl|identify-ns|smart|flashmap|mpinfo|badinfo --port N`:
// one diagnostic view of one port, the rows the window's "ID Table" list
// (or the flash map and bad-block forms) show.
#pragma once

#include <string>
#include <vector>

namespace mp::cli {

// True for the names of the views.
bool isDiagCommand(const std::string& command);

// args[0] is the view's name. Output: one line per row, "Item<TAB>Description";
// --raw adds the raw data's hex dump; --json prints
// {"view","port","rows":[{"item","description"}...],"raw":"<hex>"} instead.
// Exit status: 0 shown, 1 the port has no usable drive or the drive refused
// (the message on standard error), 2 a usage error.
int runDiag(const std::vector<std::string>& args);

} // namespace mp::cli
