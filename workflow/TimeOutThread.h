// The run's time display and time limit: counts up ("Spend Time:") or down
// ("TimeOut:") once a second on the front end's timer display and, when the
// run's time is up, flags every running worker as timed out.
//
// It waits on the station's clock (Os::tickCount), not by sleeping through
// the Os: on a simulated station whose time only moves when the drives
// "work", its seconds pass as the drives' do.
#pragma once

#include "platform/Os.h"
#include "workflow/RunView.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace mp {

class InitialDiskThread;

class TimeOutThread {
public:
    // workers: the run's worker slots (read when the time is up).
    TimeOutThread(Os& os, RunView& view,
                  const std::array<std::unique_ptr<InitialDiskThread>, kPorts>& workers);
    ~TimeOutThread();
    TimeOutThread(const TimeOutThread&) = delete;
    TimeOutThread& operator=(const TimeOutThread&) = delete;

    // Before Resume: the caption, the time value in seconds (0: count up to
    // the station's limit) and the direction.
    void setup(std::string caption, uint32_t timeValue, bool countUp, uint32_t countUpLimit);
    void Resume();
    // Stops counting, waits 950 ms, waits for the thread and clears the display.
    void Stop();
    void WaitFor();
    bool expired() const { return expired_; }
    std::string lastShown() const;

private:
    void Execute();
    void show(const std::string& text);
    // Waits until the station clock reaches `deadline`; false when stopped.
    bool waitUntil(uint64_t deadline);

    Os& os_;
    RunView& view_;
    const std::array<std::unique_ptr<InitialDiskThread>, kPorts>& workers_;
    std::string caption_;
    uint32_t timeValue_ = 0;
    uint32_t limit_ = 0;
    std::atomic<bool> countUp_{true};
    std::atomic<bool> expired_{true};
    std::atomic<bool> stop_{true};
    mutable std::mutex shownLock_;
    std::string lastShown_;
    std::thread thread_;
};

// "%s%2d:%02d:%02d" and "%s%dS".
std::string spendTimeText(const std::string& caption, uint32_t seconds);
std::string countText(const std::string& caption, uint32_t seconds);

} // namespace mp
