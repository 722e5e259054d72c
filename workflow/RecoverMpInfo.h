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

enum class RecoverResult {
    Ok,
    NoFlash,        // no flash part selected: there is no firmware folder to take the MPISP from
    NoImage,        // its "MPISP5190.bin" is missing, empty or unreadable
    NoMemory,       // no buffer for the image
    DownloadFailed, // the drive refused a chunk of the MPISP
    Failed,         // the table or the MPInfo page could not be read
};

// firmwareFolder: the selected flash's firmware folder (local path with a
// trailing '/'), which holds "MPISP5190.bin"; empty when no flash part is
// selected, which is refused before the drive is touched. Otherwise the
// drive is reset into ROM, gets the MPISP (the chunking of a run's MPISP
// download), and is reset normally again whatever the outcome; nothing is
// read from a drive that refused the download.
RecoverResult RecoverMpInfo(KV5190DL& drive, Os& os, const std::string& firmwareFolder,
                            std::span<uint8_t, kRecoveredMpInfoBytes> out);

} // namespace mp
