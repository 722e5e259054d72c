// The main window's side of the line controller's link: the socket named
// from BorvitzUiName, the messages it takes (start, power on, power off,
// close) carried out on the window's thread as the buttons would be
// pressed, and the messages the window and its runs send back.
#pragma once

#include "workflow/LineLink.h"
#include "workflow/RunControl.h"

#include <memory>
#include <string>

class QObject;

namespace mp {

struct MainFormParts;

class WindowLineLink : public LineLinkSink {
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
    const std::string& path() const { return path_; }

    void send(uint32_t type, std::vector<uint8_t> data) override;

    // The block the last start left for the serials of the next run.
    const linelink::RemoteBlock& block() const { return block_; }

    // What the start-up timer's tick does after its rescan for the link's
    // tags: 10 switches power off and tells so, 7 sends the identity table.
    void afterScan(int tag);
    // A power step of the window has ended: a power-off the link asked for
    // is now reported as done.
    void powerStepEnded(bool on);

private:
    void handle(const linelink::Message& m); // on the window's thread
    // Presses Power OFF where it is offered and says "power is off" once
    // the step has ended (at once when there is nothing to switch off).
    void powerOffAndSay();

    MainFormParts& p_;
    linelink::RemoteBlock block_{};
    std::string path_;
    bool sayWhenOff_ = false;
    // Calls from the link's thread are queued on this object: once it is
    // gone none of them runs.
    std::unique_ptr<QObject> context_;
    std::unique_ptr<linelink::Server> server_;
};

} // namespace mp
