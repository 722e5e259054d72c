/*
 * Recovers the MPInfo page from flash by booting the drive into the MPISP loaded from the firmware
 * folder. RecoverMpInfo reads and size-checks the image, resets the drive into ROM, downloads the
 * image in chunks, and only then calls readMpInfoPage. That function reads the drive info table
 * and then the flash page the table points to. Every outcome that reached the ROM reset ends with
 * a normal reset and a 2 s wait.
 */
#include "workflow/RecoverMpInfo.h"

#include "common/FileUtil.h"
#include "controller/KV5190DL.h"
#include "diag/DriveInfoTable.h"
#include "platform/Os.h"
#include "workflow/MpIspDownload.h"

#include <algorithm>
#include <new>
#include <vector>

namespace mp {

namespace {
// 0x4200 is 16896 bytes, that is 33 × 512.
constexpr uint32_t kPageReadBytes = 0x4200; // 33 sectors
constexpr uint8_t kMpInfoPageMode = 0xC1;
// 64 << 20 is 67108864 bytes; a larger image is refused before any buffer is made.
constexpr uint64_t kMaxMpIspBytes = uint64_t(64) << 20;

// The MPInfo copy in flash (unit byte 34 of the table), read by the MPISP.
bool readMpInfoPage(KV5190DL& c, std::span<uint8_t, kRecoveredMpInfoBytes> out) {
    std::vector<uint8_t> table(2048, 0);
    if (!c.ReadDriveInfo(table, 2048).ok() || !driveInfoSignatureKnown(table)) return false;
    // Table byte 34 names the unit; when it maps to no flash address, nothing is read from the
    // page.
    const auto addr = UnitToFlashAddress(table, table[34]);
    if (!addr) return false;
    std::vector<uint8_t> page(kPageReadBytes, 0);
    if (!c.ReadFlashPageDL(page, kPageReadBytes, uint16_t(addr->block), 0, uint8_t(addr->plane), 0,
                           uint8_t(addr->ce), uint8_t(addr->channel), uint8_t(addr->logicalUnit),
                           kMpInfoPageMode)
             .ok())
        return false;
    // Only the first 8192 of the 16896 bytes read are kept.
    std::copy_n(page.begin(), out.size(), out.begin());
    return true;
}

} // namespace

RecoverResult RecoverMpInfo(KV5190DL& c, Os& os, const std::string& firmwareFolder,
                            std::span<uint8_t, kRecoveredMpInfoBytes> out) {
    // Without a flash part the name would be taken from the process's
    // current folder, whatever that holds.
    if (firmwareFolder.empty()) return RecoverResult::NoFlash;
    const std::string path = firmwareFolder + "MPISP5190.bin";
    const uint64_t size = fileSize(path);
    // A size of 0 or above the cap ends with NoImage before the drive is touched.
    if (size == 0 || size > kMaxMpIspBytes) return RecoverResult::NoImage;
    std::vector<uint8_t> image;
    // An allocation failure is turned into NoMemory instead of escaping.
    try {
        image.assign(size_t(size), 0);
    } catch (const std::bad_alloc&) {
        return RecoverResult::NoMemory;
    }
    // A short read is also NoImage, still before any reset.
    if (readFileAt(path, 0, image) != size) return RecoverResult::NoImage;

    (void)c.ResetCpu(true);
    // Stays DownloadFailed unless every chunk went down; the page is read only after a full
    // download.
    RecoverResult result = RecoverResult::DownloadFailed;
    if (DownloadMpIspChunks(c, os, image))
        result = readMpInfoPage(c, out) ? RecoverResult::Ok : RecoverResult::Failed;
    (void)c.ResetCpu(false);
    os.sleep(2000);
    return result;
}

} // namespace mp
