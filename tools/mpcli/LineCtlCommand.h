// `mpcli linectl`: the customer's line-control program, for tests and for
// lines without one; and the tool's side of the link for `mpcli run
// --remote`. docs/linelink.md describes both.
#pragma once

#include "workflow/LineLink.h"
#include "workflow/RunControl.h"

#include <condition_variable>
#include <memory>
#include <mutex>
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

// The whole command (args[0] is "linectl"); returns the exit status.
int runLineCtl(const std::vector<std::string>& args);

// The tool's side for `mpcli run --remote`: listens on the link's socket and
// hands the run's reports to the line controller.
class CliLineLink : public LineLinkSink {
public:
    ~CliLineLink() override;
    bool start(const std::string& linkName, std::string& error);
    // Waits for a start message (1 or 2) and gives its type and block; a
    // close message (6) or the time-out gives nothing. Power requests are
    // not served headless: they are logged and left.
    std::optional<int> waitForStart(linelink::RemoteBlock& block, int timeoutSeconds);
    void send(uint32_t type, std::vector<uint8_t> data) override;

private:
    std::unique_ptr<linelink::Server> server_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<linelink::Message> inbox_;
};

} // namespace mp::cli
