// The two helper files the tool carries and writes to the host's Windows
// folder when it needs them: the PCI check driver and the driver installer,
// each in a 32-bit and a 64-bit build.
//
// This build carries stand-ins of the documented sizes (the simulated
// station acts for them); the files are written and removed exactly where
// and when the real ones are.
#pragma once

#include "platform/Os.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mp {

inline constexpr const char* kPciCheckDriverPath = "C:\\Windows\\PciCheck.sys";
inline constexpr const char* kDrvInstallPath = "C:\\Windows\\DrvInstall.exe";

inline constexpr size_t kPciCheckDriverBytes32 = 34832;
inline constexpr size_t kPciCheckDriverBytes64 = 39440;
inline constexpr size_t kDrvInstallBytes32 = 14336;
inline constexpr size_t kDrvInstallBytes64 = 17408;

// The 64-bit builds serve a 32-bit process on 64-bit Windows; everything
// else (a missing answer included) takes the 32-bit builds.
bool uses64BitHelpers(Os& os);

std::vector<uint8_t> pciCheckDriverImage(bool build64);
std::vector<uint8_t> drvInstallImage(bool build64);

} // namespace mp
