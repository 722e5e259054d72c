// The MPISP download to controller RAM, shared by the workers and the
// MPInfo recovery of the views.
#pragma once

#include <cstdint>
#include <span>

namespace mp {

class KV5190DL;
class Os;

inline constexpr uint32_t kMpIspChunkBytes = 16384;
// How long the controller takes to start the MPISP after its last chunk.
inline constexpr uint32_t kMpIspStartMs = 500;

// Sends the image in 16 KiB chunks: the offset argument in 512-byte units,
// the last chunk (1 to 16384 bytes) with bit 31 of the offset and "last"
// set. Stops at the first chunk the drive refuses (false); after the last
// one waits kMpIspStartMs. An empty image is refused.
bool DownloadMpIspChunks(KV5190DL& drive, Os& os, std::span<const uint8_t> image);

} // namespace mp
