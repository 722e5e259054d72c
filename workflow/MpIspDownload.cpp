/*
 * Feeds an image to the drive's MPISP download command one chunk at a time through a single reused
 * buffer. It then pauses on the Os so the controller can start the image.
 */
#include "workflow/MpIspDownload.h"

#include "controller/KV5190DL.h"
#include "platform/Os.h"

#include <algorithm>
#include <vector>

namespace mp {

bool DownloadMpIspChunks(KV5190DL& c, Os& os, std::span<const uint8_t> image) {
    if (image.empty()) return false;
    std::vector<uint8_t> chunk(kMpIspChunkBytes);
    uint32_t offset = 0;
    for (size_t done = 0; done < image.size();) {
        const size_t n = std::min<size_t>(kMpIspChunkBytes, image.size() - done);
        const bool last = done + n == image.size();
        std::copy_n(image.begin() + ptrdiff_t(done), n, chunk.begin());
        // A 40000-byte image goes as 16384, 16384 and 7232 bytes, with offsets 0, 32 and
        // 64|0x80000000.
        const uint32_t arg = last ? (offset | 0x80000000u) : offset;
        if (!c.DownloadMpIsp(std::span(chunk.data(), n), uint32_t(n), arg, last).ok()) return false;
        done += n;
        offset += kMpIspChunkBytes / 512;
    }
    os.sleep(kMpIspStartMs);
    return true;
}

} // namespace mp
