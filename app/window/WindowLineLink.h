// The main window's side of the line controller's link. The link controller
// of the core decides what a request does and answers the line controller;
// the window carries out the steps it names the way its own buttons run
// them (Start, the Power steps, a rescan, closing) and reports their end.
#pragma once

#include "workflow/LineLinkControl.h"

#include <memory>
#include <optional>
#include <string>

class QObject;

namespace mp {

struct MainFormParts;

class WindowLineLink : public LineLinkFrontEnd {
public:
    explicit WindowLineLink(MainFormParts& parts);
    ~WindowLineLink() override;
    WindowLineLink(const WindowLineLink&) = delete;
    WindowLineLink& operator=(const WindowLineLink&) = delete;

    // Listens on the socket of the link's name; a reason on standard error
    // when it cannot.
    bool start(const std::string& linkName);
    void stop();
    // The socket it listens on (empty when it does not).
    const std::string& path() const { return control_.path(); }
    // The window reports its steps' ends here; the runs report through it.
    LineLinkControl& control() { return control_; }
    // The start the line controller asked for, until the Start it asked for
    // has taken it (or refused).
    std::optional<LinkStart> pendingStart;

    std::string busy() const override;
    LinkOffer offer() const override;
    std::string startRun(const LinkStart& start) override;
    std::string power(bool on) override;
    std::string rescan() override;
    std::string closeTool() override;
    void linkProblem(const std::string& text) override;
    void wake() override;

private:
    MainFormParts& p_;
    // Calls from the link's thread are queued on this object: once it is
    // gone none of them runs.
    std::unique_ptr<QObject> context_;
    // Last: the link's thread ends before the context it queues calls on.
    LineLinkControl control_;
};

} // namespace mp
