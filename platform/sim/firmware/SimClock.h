// Time as the emulated drives see it. Every latency, pretest duration and
// hang goes through one of these, so tests run on a clock that only moves
// when the drive "sleeps" and never wait for real.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace mp::simfw {

class SimClock {
public:
    virtual ~SimClock() = default;
    // Monotonic milliseconds since an arbitrary origin.
    virtual uint64_t nowMs() const = 0;
    // Blocks the calling thread (or pretends to) for ms milliseconds.
    virtual void sleepMs(uint64_t ms) = 0;
};

// Steady clock and std::this_thread::sleep_for.
std::shared_ptr<SimClock> makeRealClock();

// Virtual time: sleepMs() returns at once and moves the clock forward.
// Thread-safe; several drives may share one.
class ManualClock : public SimClock {
public:
    uint64_t nowMs() const override { return now_.load(); }
    void sleepMs(uint64_t ms) override {
        now_.fetch_add(ms);
        slept_.fetch_add(ms);
    }
    // Total time all callers have slept, for latency assertions.
    uint64_t sleptMs() const { return slept_.load(); }

private:
    std::atomic<uint64_t> now_{0};
    std::atomic<uint64_t> slept_{0};
};

} // namespace mp::simfw
