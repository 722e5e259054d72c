/*
 * Runs a counting thread that shows elapsed or remaining time once per tick. If the count finishes
 * without Stop, it marks the run expired and flags every running worker timed out and aborted.
 * Resume starts the thread after setup; Stop or the destructor sets stop_ and joins it.
 */
#include "workflow/TimeOutThread.h"

#include "common/NumberUtil.h"
#include "workflow/InitialDiskThread.h"

#include <chrono>

namespace mp {

namespace {
// Each shown second moves the deadline on by this many ms of station clock.
constexpr uint32_t kTickMs = 970;
} // namespace

std::string spendTimeText(const std::string& caption, uint32_t t) {
    // Hours are space-padded to two places: 3725 seconds gives the caption followed by a padded
    // 1:02:05.
    return format("%s%2d:%02d:%02d", caption.c_str(), int(t / 3600), int(t % 3600 / 60), int(t % 60));
}

std::string countText(const std::string& caption, uint32_t t) {
    return format("%s%dS", caption.c_str(), int(t));
}

TimeOutThread::TimeOutThread(Os& os, RunView& view,
                             const std::array<std::unique_ptr<InitialDiskThread>, kPorts>& workers)
    : os_(os), view_(view), workers_(workers) {}

TimeOutThread::~TimeOutThread() {
    stop_ = true;
    WaitFor();
}

void TimeOutThread::setup(std::string caption, uint32_t timeValue, bool countUp, uint32_t countUpLimit) {
    caption_ = std::move(caption);
    timeValue_ = timeValue;
    countUp_ = countUp;
    limit_ = countUpLimit;
}

void TimeOutThread::Resume() {
    // A thread that finished but was never joined still blocks a new start.
    if (thread_.joinable()) return;
    expired_ = false;
    stop_ = false;
    thread_ = std::thread([this] { Execute(); });
}

void TimeOutThread::Stop() {
    stop_ = true;
    os_.sleep(950);
    // Joined before the display is cleared and before the caller lets the
    // workers go: an expiring thread may be flagging them right now.
    WaitFor();
    show("");
}

void TimeOutThread::WaitFor() {
    if (thread_.joinable()) thread_.join();
}

std::string TimeOutThread::lastShown() const {
    std::lock_guard g(shownLock_);
    return lastShown_;
}

void TimeOutThread::show(const std::string& text) {
    {
        std::lock_guard g(shownLock_);
        lastShown_ = text;
    }
    view_.runTime(text);
}

bool TimeOutThread::waitUntil(uint64_t deadline) {
    while (!stop_ && os_.tickCount() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !stop_;
}

void TimeOutThread::Execute() {
    uint64_t next = os_.tickCount();
    auto tick = [&] {
        next += kTickMs;
        return waitUntil(next);
    };
    if (timeValue_ == 0) {
        // Counting up to the limit shows 0 up to limit_-1, never the limit itself.
        for (uint32_t t = 0; !stop_ && t < limit_; ++t) {
            show(spendTimeText(caption_, t));
            if (!tick()) break;
        }
    } else if (countUp_) {
        for (uint32_t t = 0; !stop_ && t <= timeValue_; ++t) {
            show(countText(caption_, t));
            if (!tick()) break;
        }
    } else {
        // Signed so the loop can end after showing 0: a value of 3 shows 3, 2, 1, 0.
        for (int64_t t = timeValue_; !stop_ && t >= 0; --t) {
            show(countText(caption_, uint32_t(t)));
            if (!tick()) break;
        }
    }
    // A Stop during the count ends the thread without expiring the run or touching workers.
    if (stop_) return;
    expired_ = true;
    for (const auto& w : workers_) {
        if (w && w->Running) {
            w->TimedOut = true;
            w->Aborted = true;
        }
    }
    os_.sleep(kTickMs);
}

} // namespace mp
