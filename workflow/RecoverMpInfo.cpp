#include "workflow/RecoverMpInfo.h"

#include "common/FileUtil.h"
#include "controller/KV5190DL.h"
#include "diag/DriveInfoTable.h"
#include "platform/Os.h"

#include <algorithm>
#include <new>
#include <vector>

namespace mp {

namespace {
constexpr uint32_t kChunk = 16384;
constexpr uint32_t kPageReadBytes = 0x4200; // 33 sectors
constexpr uint8_t kMpInfoPageMode = 0xC1;
constexpr uint64_t kMaxMpIspBytes = uint64_t(64) << 20;
} // namespace

RecoverResult RecoverMpInfo(KV5190DL& c, Os& os, const std::string& firmwareFolder,
                            std::span<uint8_t, kRecoveredMpInfoBytes> out) {
    const std::string path = firmwareFolder + "MPISP5190.bin";
    const uint64_t size = fileSize(path);
    if (size == 0 || size > kMaxMpIspBytes) return RecoverResult::NoImage;
    std::vector<uint8_t> image;
    try {
        image.assign(size_t(size), 0);
    } catch (const std::bad_alloc&) {
        return RecoverResult::NoMemory;
    }
    if (readFileAt(path, 0, image) != size) return RecoverResult::NoImage;

    (void)c.ResetCpu(true);
    // The same chunking as the MPISP download of a run: 16 KiB, offsets in
    // 512-byte units, the last chunk marked.
    uint32_t offset = 0;
    for (size_t done = 0; done < image.size();) {
        const size_t n = std::min<size_t>(kChunk, image.size() - done);
        const bool last = done + n == image.size();
        if (!c.DownloadMpIsp(std::span(image.data() + done, n), uint32_t(n),
                             last ? (offset | 0x80000000u) : offset, last)
                 .ok())
            break;
        done += n;
        offset += kChunk / 512;
    }

    bool read = false;
    std::vector<uint8_t> table(2048, 0);
    if (c.ReadDriveInfo(table, 2048).ok() && driveInfoSignatureKnown(table)) {
        if (const auto addr = UnitToFlashAddress(table, table[34])) {
            std::vector<uint8_t> page(kPageReadBytes, 0);
            read = c.ReadFlashPageDL(page, kPageReadBytes, uint16_t(addr->block), 0, uint8_t(addr->plane), 0,
                                     uint8_t(addr->ce), uint8_t(addr->channel), uint8_t(addr->logicalUnit),
                                     kMpInfoPageMode)
                       .ok();
            if (read) std::copy_n(page.begin(), out.size(), out.begin());
        }
    }
    (void)c.ResetCpu(false);
    os.sleep(2000);
    return read ? RecoverResult::Ok : RecoverResult::Failed;
}

} // namespace mp
