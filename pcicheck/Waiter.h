// Waits on the platform's clock in short slices and lets the front end
// process its events in between, so that a power step lasting seconds never
// freezes a window. A headless caller passes no keep-alive and simply
// sleeps.
#pragma once

#include "platform/Os.h"

#include <cstdint>
#include <functional>
#include <utility>

namespace mp {

class Waiter {
public:
    static constexpr uint32_t kSliceMs = 50;

    explicit Waiter(Os& os, std::function<void()> keepAlive = {})
        : os_(os), keepAlive_(std::move(keepAlive)) {}

    Os& os() const { return os_; }

    // Lets the front end catch up once without waiting.
    void keepAlive() const {
        if (keepAlive_) keepAlive_();
    }

    void wait(uint32_t ms) const {
        keepAlive();
        while (ms > 0) {
            const uint32_t step = ms < kSliceMs ? ms : kSliceMs;
            os_.sleep(step);
            ms -= step;
            keepAlive();
        }
    }

private:
    Os& os_;
    std::function<void()> keepAlive_;
};

} // namespace mp
