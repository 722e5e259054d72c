// `mpcli linectl`: the customer's line-control program, for tests and for
// lines without one. docs/linelink.md describes it.
#pragma once

#include "workflow/LineLink.h"

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace mp::cli {

// The serials file of `linectl start --serials`: line n is port n (1 to 12),
// each a serial number of up to 20 printable characters without spaces,
// optionally followed by the port's EUI-64 as 16 hex digits. An empty line
// or "-" masks the port (it gets no worker), as do the ports past the last
// line. Nothing on a malformed file, with the reason.
std::optional<linelink::RemoteBlock> parseSerials(std::string_view text, std::string& error);

// One message from the tool as linectl prints it (ends with a newline).
void printMessage(std::ostream& out, const linelink::Message& m);

// What the command line gave: the verb (start, power-on, power-off, close,
// listen) and its options as typed.
struct LineCtlCommandLine {
    std::string verb;
    bool remote = false;
    std::optional<std::string> serials;
    std::optional<std::string> timeout;
};

// The whole command; returns the exit status.
int runLineCtl(const LineCtlCommandLine& line);

} // namespace mp::cli
