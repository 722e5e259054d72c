// `mpcli identify-ctrl|identify-ns|smart|flashmap|mpinfo|badinfo --port N`:
// one diagnostic view of one port, the rows the window's "ID Table" list
// (or the flash map and bad-block forms) show.
#pragma once

#include <optional>
#include <string>

namespace mp::cli {

// The view's name as the command names it, and what the command line gave.
struct DiagCommandLine {
    std::string view;
    std::optional<std::string> port; // the panel number, 1 to 12
    bool raw = false;
    bool json = false;
};

// Output: one line per row, "Item<TAB>Description"; --raw adds the raw
// data's hex dump; --json prints
// {"view","port","rows":[{"item","description"}...],"raw":"<hex>"} instead.
// Exit status: 0 shown, 1 the port has no usable drive or the drive refused
// (the message on standard error), 2 a usage error.
int runDiag(const DiagCommandLine& line);

} // namespace mp::cli
