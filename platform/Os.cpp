#include "platform/Os.h"
#include "platform/WinIoctl.h"

#include <atomic>

namespace mp {

namespace {
std::atomic<Os*> g_os{nullptr};
}

Os* currentOs() {
    return g_os.load(std::memory_order_acquire);
}
void setCurrentOs(Os* os) {
    g_os.store(os, std::memory_order_release);
}

} // namespace mp
