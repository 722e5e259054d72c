// How a run reaches its front end. The engine never touches a widget or a
// terminal: workers and the time-limit thread report through this interface,
// and the window and mpcli each implement it their own way.
#pragma once

#include "workflow/PortPanels.h"

#include <cstdint>
#include <string>

namespace mp {

// One status report of a port: the gauge's bar colour and progress, and
// (when not empty) the status line's text in the same colour.
struct PortStatus {
    int progress = 0;
    std::string text;
    uint32_t color = panelcolor::Blue;
};

class RunView {
public:
    virtual ~RunView() = default;
    // Shows a port's status and returns once it is shown. Workers call it
    // from their threads and wait (so a worker never runs ahead of what the
    // operator sees); the automatic gauge advance calls it from the front
    // end's own thread, where it must not wait for itself.
    virtual void portStatus(int port, const PortStatus& status) = 0;
    // The run timer's text ("Spend Time: 0:00:12", "TimeOut:5S", or empty to
    // clear it). Called from the time-limit thread; never waited for.
    virtual void runTime(const std::string& text) = 0;
};

// A view that shows nothing (tests, runs nobody watches).
class NullRunView : public RunView {
public:
    void portStatus(int, const PortStatus&) override {}
    void runTime(const std::string&) override {}
};

} // namespace mp
