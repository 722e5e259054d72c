/*
 * The line controller's link for `mpcli run --remote`. LineLinkControl calls back into this front
 * end. waitForStart sleeps until wake() flags work, then pumps the control, and repeats until
 * startRun or closeTool clears waiting_. From then on busy() refuses further starts, and power and
 * rescan requests are answered with kNoPower.
 */
#include "RemoteLink.h"

#include <chrono>
#include <iostream>

namespace mp::cli {

namespace {

constexpr const char* kNoPower = "mpcli run --remote does not switch power; the window or mpcli power does";
constexpr const char* kOneStart = "mpcli run --remote has taken its start and ends with that run";

} // namespace

RemoteLink::RemoteLink() : control_(*this) {}

RemoteLink::~RemoteLink() {
    control_.close();
}

bool RemoteLink::open(const std::string& linkName) {
    if (!control_.open(linkName)) {
        std::cerr << "mpcli: the line controller's link cannot be opened\n";
        return false;
    }
    std::cerr << "mpcli: waiting for the line controller on " << control_.path() << "\n";
    return true;
}

std::optional<LinkStart> RemoteLink::waitForStart(int timeoutSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (waiting_) {
        {
            std::unique_lock g(lock_);
            // The wakeDue_ flag, set under the lock, keeps a wake that comes before the wait from
            // being lost. The deadline covers the whole wait, not each wake.
            if (!woken_.wait_until(g, end, [this] { return wakeDue_; })) return std::nullopt;
            wakeDue_ = false;
        }
        control_.pump();
    }
    // After a close request start_ is still empty, so the caller gets nothing.
    if (closeAsked_) std::cerr << "mpcli: the line controller closed the tool\n";
    return start_;
}

std::string RemoteLink::busy() const {
    // An empty answer lets a start in; once a start was taken, the reason is returned.
    return waiting_ ? std::string() : kOneStart;
}

LinkOffer RemoteLink::offer() const {
    LinkOffer o;
    o.start = waiting_;
    o.noPower = kNoPower;
    return o;
}

std::string RemoteLink::startRun(const LinkStart& start) {
    start_ = start;
    waiting_ = false;
    return {};
}

std::string RemoteLink::power(bool) {
    return kNoPower;
}

std::string RemoteLink::rescan() {
    return kNoPower;
}

std::string RemoteLink::closeTool() {
    closeAsked_ = true;
    waiting_ = false;
    return {};
}

void RemoteLink::linkProblem(const std::string& text) {
    std::cerr << "mpcli: " << text << "\n";
}

void RemoteLink::wake() {
    std::lock_guard g(lock_);
    wakeDue_ = true;
    woken_.notify_all();
}

} // namespace mp::cli
