/*
 * Switches a tester socket's power and reads its information through GPIO requests on the socket's
 * device. Each power step waits only after its power code succeeded, and a wait of 0 is replaced
 * by the default.
 */
#include "tester/UsbSocket.h"

#include "device/Gpio.h"
#include "platform/WinIoctl.h"

namespace mp {

namespace {

void waitAfter(uint32_t waitMs, const Waiter& waiter) {
    // Example: waitMs 0 waits 5000 ms; waitMs 10 waits 10 ms.
    waiter.wait(waitMs == 0 ? kSocketDefaultWaitMs : waitMs);
}

} // namespace

bool UsbPortPowerOn(StorageDevice& socket, uint32_t waitMs, const Waiter& waiter) {
    if (!GpioCommand(socket, win::gpio::kCodePower, 1)) return false;
    waitAfter(waitMs, waiter);
    return true;
}

bool UsbPortPowerOff(StorageDevice& socket, bool sendCode5, uint32_t waitMs, const Waiter& waiter) {
    // The socket takes the pre-power-off code as a notice; its answer does
    // not decide anything.
    if (sendCode5) (void)GpioCommand(socket, win::gpio::kCodePrePowerOff, 0);
    if (!GpioCommand(socket, win::gpio::kCodePower, 0)) return false;
    waitAfter(waitMs, waiter);
    return true;
}

std::optional<std::string> ReadSocketInfo(StorageDevice& socket, bool which) {
    const auto a = GpioRead(socket, win::gpio::kCodeSocketInfo);
    if (!a) return std::nullopt;
    const size_t at = which ? win::gpio::kSocketField1 : win::gpio::kSocketField0;
    // Eight bytes are copied from the chosen offset as they are, embedded NULs included.
    return std::string(reinterpret_cast<const char*>(a->data() + at), 8);
}

} // namespace mp
