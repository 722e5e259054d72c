// `mpcli run --remote`: the tool's side of the line controller's link
// without a window. The link controller of the core decides and answers;
// mpcli takes one start, runs it, and serves no power request (the line
// controller hears so).
#pragma once

#include "workflow/LineLinkControl.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace mp::cli {

class RemoteLink : public LineLinkFrontEnd {
public:
    RemoteLink();
    ~RemoteLink() override;
    // Listens on the link's socket; the reason on standard error when not.
    bool open(const std::string& linkName);
    // Waits for the line controller's start; nothing on its close request
    // or the time-out.
    std::optional<LinkStart> waitForStart(int timeoutSeconds);
    // Answers what arrived meanwhile (during the run: not now).
    void pump() { control_.pump(); }
    LineLinkControl& control() { return control_; }

    std::string busy() const override;
    LinkOffer offer() const override;
    std::string startRun(const LinkStart& start) override;
    std::string power(bool on) override;
    std::string rescan() override;
    std::string closeTool() override;
    void linkProblem(const std::string& text) override;
    void wake() override;

private:
    std::mutex lock_;
    std::condition_variable woken_;
    bool wakeDue_ = false;
    bool waiting_ = true;
    bool closeAsked_ = false;
    std::optional<LinkStart> start_;
    // Last: the link's thread ends before the members it wakes go.
    LineLinkControl control_;
};

} // namespace mp::cli
