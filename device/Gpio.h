// The GPIO side channel of a USB tester socket: a command buffer written
// with WRITE BUFFER, an optional argument buffer, an answer read with READ
// BUFFER. Discovery and the controller layer use the few requests they need
// (probe, port information, socket information); power switching builds on
// the same calls.
#pragma once

#include "device/StorageDevice.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mp {

// Writes the command buffer and the argument buffer ("GPIO" + 16-bit value).
bool GpioCommand(StorageDevice& device, uint8_t code, uint16_t argument);

// Writes the command buffer and reads the 1024-byte answer; nullopt unless
// the answer starts with "GPIO".
std::optional<std::vector<uint8_t>> GpioRead(StorageDevice& device, uint8_t code);

// Tester port word from GPIO information 6 (bytes 12..15 after "PORT");
// nullopt when the answer does not carry it.
std::optional<uint32_t> ReadTesterPortWord(StorageDevice& device);

// USB location word of a tester socket (GPIO information 6 supplies the
// tester number under a tester hub); nullopt when the socket does not answer
// although it sits under a tester hub.
std::optional<uint32_t> TesterLocation(StorageDevice& device);

} // namespace mp
