// The window's side of the power steps: status texts, the controls a step
// switches, the port panels and the page refresh.
//
// A step runs in one of two places. The Power buttons, ReStart (and so
// Repeat MP) and closing run it off the window's thread (WindowJob): widget
// changes are then posted to the window as they come, while the port
// panels, the page refresh and the problems wait for the end of the step,
// since the model is the job's until then. The finish of a run runs it on
// the window's thread inside the core's call: the view then acts at once
// and lets the window repaint during the waits (no operator input is taken
// meanwhile; the step has disabled the controls anyway).
#pragma once

#include "tester/PowerControl.h"

#include <functional>
#include <mutex>
#include <string>

namespace mp {

struct MainFormParts;

class WindowPowerView : public PowerView {
public:
    explicit WindowPowerView(MainFormParts& parts) : p_(parts) {}

    void status(const std::string& text) override;
    void controls(const PowerControls& c) override;
    void portsChanged() override;
    void rdtResultsCleared() override;
    void pagesChanged() override;
    void problem(const std::string& text) override;
    void keepAlive() override;

    // What a step off the window's thread left for its end.
    struct Deferred {
        bool panels = false;
        bool pages = false;
    };
    Deferred takeDeferred();

private:
    bool onWindowThread() const;
    void post(std::function<void()> fn);

    MainFormParts& p_;
    std::mutex mutex_;
    Deferred deferred_;
};

} // namespace mp
