// Power and information of a USB tester socket, through the GPIO side
// channel of the bridge the drive sits behind (device/Gpio.h).
#pragma once

#include "device/StorageDevice.h"
#include "pcicheck/Waiter.h"

#include <cstdint>
#include <optional>
#include <string>

namespace mp {

// Waits of the socket power steps; 0 means the default of 5000 ms.
inline constexpr uint32_t kSocketDefaultWaitMs = 5000;

// GPIO code 2 with argument 1; on success waits waitMs.
bool UsbPortPowerOn(StorageDevice& socket, uint32_t waitMs, const Waiter& waiter);
// Code 5 with argument 0 first when asked, then code 2 with argument 0; on
// success waits waitMs.
bool UsbPortPowerOff(StorageDevice& socket, bool sendCode5, uint32_t waitMs, const Waiter& waiter);

// GPIO information 7: the 8-byte field at byte 41 when `which` is set, else
// the one at byte 33.
std::optional<std::string> ReadSocketInfo(StorageDevice& socket, bool which);

} // namespace mp
