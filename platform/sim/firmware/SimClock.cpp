/*
 * Supplies the real-time SimClock: nowMs() reads std::chrono::steady_clock as whole milliseconds,
 * sleepMs() blocks the calling thread with sleep_for, and makeRealClock() hands a fresh one out as
 * a shared pointer.
 */
#include "platform/sim/firmware/SimClock.h"

#include <chrono>
#include <thread>

namespace mp::simfw {

namespace {
class RealClock : public SimClock {
public:
    uint64_t nowMs() const override {
        using namespace std::chrono;
        return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void sleepMs(uint64_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};
} // namespace

std::shared_ptr<SimClock> makeRealClock() {
    return std::make_shared<RealClock>();
}

} // namespace mp::simfw
