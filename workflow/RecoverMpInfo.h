// The drive's CID area and MPInfo read straight from flash, through the
// MPISP in controller RAM, for a drive whose firmware cannot hand them out
// (the MPInfo view of a drive in RDT firmware, the dump of a drive whose
// MPInfo read back empty).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace mp {

class KV5190DL;
class Os;

inline constexpr size_t kRecoveredMpInfoBytes = 8192;

enum class RecoverResult { Ok, NoImage, NoMemory, Failed };

// firmwareFolder: the selected flash's firmware folder (local path with a
// trailing '/'), which holds "MPISP5190.bin". The drive is reset into ROM,
// gets the MPISP, and is reset normally again whatever the outcome.
RecoverResult RecoverMpInfo(KV5190DL& drive, Os& os, const std::string& firmwareFolder,
                            std::span<uint8_t, kRecoveredMpInfoBytes> out);

} // namespace mp
