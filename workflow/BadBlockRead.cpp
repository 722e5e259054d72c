/*
 * Reads the drive's bad-block table pages into the caller's buffer. The flash id run mode decides
 * which spare byte holds a page's good mark. The drive-info table gives the page range, the
 * sectors per page and the flash address. Each page is read with one extra sector and copied only
 * when marked good, and the read succeeds only when every page was read and marked.
 */
#include "workflow/BadBlockRead.h"

#include "controller/KV5190DL.h"
#include "diag/DriveInfoTable.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mp {

namespace {
constexpr size_t kTableBytes = 2048;
constexpr uint8_t kBadPageMode = 0xC5;
constexpr uint8_t kGoodPageMark = 0xE1;

} // namespace

bool ReadBadBlockStatus(KV5190DL& c, std::span<uint8_t> buffer, uint32_t length) {
    std::vector<uint8_t> status(flashid::Bytes, 0);
    if (!c.ReadFlashId(status, flashid::Bytes, 1).ok()) return false;
    // Where the page's spare sector marks a valid page differs between the
    // MPISP and the ISP firmware.
    const size_t mark = status[flashid::RunMode] == runmode::MpIsp ? 0 : 2;

    std::vector<uint8_t> table(kTableBytes, 0);
    if (!c.ReadDriveInfo(table, kTableBytes).ok() || !driveInfoSignatureKnown(table)) return false;
    // Pages run from the table byte at 115 to the byte at 116 inclusive, so values 4 and 7 give 4
    // pages.
    const int pages = int(table[116]) - int(table[115]) + 1;
    const size_t sectors = table[67];
    if (pages <= 0 || sectors == 0) return false;
    const size_t pageBytes = sectors * 512;
    // The buffer must hold every page, so the copies below stay in bounds.
    if (length < pageBytes * size_t(pages) || buffer.size() < length) return false;
    const auto addr = UnitToFlashAddress(table, table[32]);
    if (!addr) return false;

    // One extra 512-byte sector past the page data holds the spare bytes checked below.
    std::vector<uint8_t> page(pageBytes + 512, 0);
    size_t got = 0;
    int taken = 0;
    for (int i = 0; i < pages; ++i) {
        std::fill(page.begin(), page.end(), uint8_t(0));
        const uint16_t pageNo = uint16_t(table[115] + i);
        if (!c.ReadFlashPageDL(page, uint32_t(page.size()), uint16_t(addr->block), pageNo,
                               uint8_t(addr->plane), 0, uint8_t(addr->ce), uint8_t(addr->channel),
                               uint8_t(addr->logicalUnit), kBadPageMode)
                 .ok())
            continue; // a page that cannot be read is passed over
        const uint8_t* spare = page.data() + pageBytes;
        // Nonzero spare bytes 32 or 33 fail the whole read at once, whereas an unreadable page is
        // only skipped and fails it at the end.
        if (spare[32] != 0 || spare[33] != 0) return false;
        if (spare[mark] == kGoodPageMark) {
            std::copy_n(page.begin(), pageBytes, buffer.begin() + ptrdiff_t(got));
            got += pageBytes;
            ++taken;
        }
    }
    return taken == pages;
}

} // namespace mp
