// `mpcli power on|off`: the main window's Power ON / Power OFF buttons on the
// station's fixture (PCIe tester, USB sockets, or none), with the status
// texts as lines and, after Power ON, the rescan's port table.
#pragma once

#include "tester/PowerControl.h"

#include <cstdio>
#include <string>

namespace mp::cli {

// The power procedures' view for a terminal: each new status text and each
// problem on a line of its own.
class CliPowerView : public PowerView {
public:
    explicit CliPowerView(FILE* out) : out_(out) {}
    void status(const std::string& text) override;
    void problem(const std::string& text) override;

private:
    FILE* out_;
    std::string last_;
};

// Exit status: 0 done, 1 the power step failed (a helper program), 2 the
// station could not be opened.
int runPower(bool on);

} // namespace mp::cli
