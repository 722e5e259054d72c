/*
 * Fetches an RDT result from the drive and keeps it in the record, saving it to a file first when
 * AutoSaveRdt is set. ChunkedRdtRead issues eighteen fixed ReadRdt pieces into one buffer.
 * pageSearch instead reads flash pages at an address taken from the drive info table, in either
 * the ISP or the RDT firmware layout. Both check the RDT@ signature, and keepResult copies at most
 * RdtResult's size into the record.
 */
#include "workflow/RdtRead.h"

#include "common/ByteOrder.h"
#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "diag/DriveInfoTable.h"
#include "diag/RdtFile.h"
#include "workflow/InitialDiskThread.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace mp {

namespace {

constexpr uint8_t kRdtPageMode = 0xCD;
constexpr size_t kTableBytes = 2048;

bool startsWithRdt(std::span<const uint8_t> b) {
    return b.size() >= 4 && std::memcmp(b.data(), "RDT@", 4) == 0;
}

// Large buffers are requested up front, and an allocation failure becomes a false return rather
// than an exception.
bool tryAlloc(std::vector<uint8_t>& v, size_t n) {
    try {
        v.assign(n, 0);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void keepResult(InitDiskPara& r, std::span<const uint8_t> result) {
    const size_t n = std::min(result.size(), r.RdtResult.size());
    std::copy_n(result.begin(), n, r.RdtResult.begin());
    r.RdtResultLength = uint32_t(n);
}

// One page search; ispForm picks the area the ISP firmware keeps the result
// in (unit byte 32, pages 191 .. 69), else the RDT firmware's (unit byte 35,
// 160 KiB from page 0).
bool pageSearch(InitialDiskThread& w, bool report, bool ispForm) {
    KV5190DL* c = w.controller();
    InitDiskPara& r = w.record();
    if (!c) return false;
    std::vector<uint8_t> table(kTableBytes, 0);
    if (!c->ReadDriveInfo(table, kTableBytes).ok()) return false;
    // Byte 67 gives the page size in 512-byte units, so 32 means 16384 bytes; each read asks for
    // 512 bytes more than that.
    const uint32_t pageBytes = uint32_t(table[67]) * 512;
    if (pageBytes == 0) return false;
    const auto addr = UnitToFlashAddress(table, ispForm ? table[32] : table[35]);
    if (!addr) return false;

    const uint32_t firstPage = ispForm ? table[191] : 0;
    // In the ISP form, table[191] = 10 and table[69] = 30 give 20 pages starting at page 10, and a
    // range that is not positive fails. The RDT form divides kRdtFormBytes by the page size.
    uint32_t pages =
        ispForm ? (table[69] > table[191] ? uint32_t(table[69] - table[191]) : 0) : kRdtFormBytes / pageBytes;
    if (pages == 0) return false;
    std::vector<uint8_t> work;
    const size_t workBytes = ispForm ? size_t(pages) * pageBytes + 1024 : r.RdtResult.size() + 1024;
    if (!tryAlloc(work, workBytes)) return false;
    std::vector<uint8_t> page(pageBytes + 512, 0);
    size_t got = 0;
    for (uint32_t i = 0; i < pages; ++i) {
        std::fill(page.begin(), page.end(), uint8_t(0));
        if (!c->ReadFlashPageDL(page, pageBytes + 512, uint16_t(addr->block), uint16_t(firstPage + i),
                                uint8_t(addr->plane), 0, uint8_t(addr->ce), uint8_t(addr->channel),
                                uint8_t(addr->logicalUnit), kRdtPageMode)
                 .ok()) {
            if (report)
                w.ReportStatus(100, format("Read RDT result fail %dKB", int(pages * pageBytes / 1024)),
                               kStatusRed, 50);
            return false;
        }
        if (i == 0) {
            // Byte 2065 = 2 says the result runs on beyond 160 KiB.
            const uint8_t longResult = page.size() > 2065 ? page[2065] : 0;
            if (ispForm && longResult != 2 && pages > kRdtFormBytes / pageBytes)
                pages = kRdtFormBytes / pageBytes;
            // If the first page lacks RDT@ or has byte 8 not equal to 1, the search fails without
            // a report.
            if (!startsWithRdt(page) || page[8] != 1) return false;
        }
        // The RDT form's work buffer is sized by the port's buffer; never
        // write past it.
        const size_t n = std::min<size_t>(pageBytes, work.size() - got);
        std::copy_n(page.begin(), n, work.begin() + ptrdiff_t(got));
        got += n;
        if (report)
            w.ReportStatus(int(i * 80 / pages + 20),
                           format("Reading RDT result %dKB/%dKB", int((i + 1) * pageBytes / 1024),
                                  int(pages * pageBytes / 1024)),
                           kStatusBlue, 50);
    }
    if (report)
        w.ReportStatus(100, format("Read RDT result complete %dKB", int(pages * pageBytes / 1024)),
                       kStatusBlue, 500);
    std::span<const uint8_t> result(work.data(), got);
    if (r.AutoSaveRdt) SaveRdtFile(w, result);
    keepResult(r, result);
    return true;
}

} // namespace

uint64_t AnnouncedRdtResultBytes(std::span<const uint8_t> t, bool read) {
    // With no read, a short table or an empty page range, the fixed RDT form size is assumed.
    // Otherwise the size is the ISP-form page range times the page size.
    if (!read || t.size() < 192 || t[69] <= t[191]) return kRdtFormBytes;
    return uint64_t(t[69] - t[191]) * t[67] * 512;
}

bool RdtResultBufferFits(uint64_t announced) {
    // The extra 1024 bytes match the slack that pageSearch adds to its work buffer; the limit is
    // 64 MiB.
    return announced + 1024 <= (uint64_t(64) << 20);
}

uint16_t rdtStatus(const InitDiskPara& r) {
    // 0xFFFF marks a buffer too short to hold the status word at bytes 10 and 11.
    if (r.RdtResult.size() < 12) return 0xFFFF;
    return getLe16(&r.RdtResult[10]);
}

bool SaveRdtFile(InitialDiskThread& w, std::span<const uint8_t> result) {
    InitDiskPara& r = w.record();
    const TSystemIni& s = w.settings();
    return saveRdtResult(w.context().programFolder, r.SerialNumber, result, result.size(), r.FlashUid,
                         {s.EnableReadFlashUidInRDT, s.EnableReadMaxEccByDieInRDT})
        .ok;
}

bool ChunkedRdtRead(InitialDiskThread& w, bool report) {
    KV5190DL* c = w.controller();
    InitDiskPara& r = w.record();
    std::vector<uint8_t> work;
    if (!c || !tryAlloc(work, kRdtChunkedBytes)) {
        w.Fail("Read RDT(Allocate RDT Buffer) fail!");
        return false;
    }
    int progress = 30;
    if (report) w.ShowStep("Read RDT Result......", progress, 200);

    struct Piece {
        uint8_t type;
        int offset;
    };
    // The pieces are type 1 at offset 0, eight type-4 pieces at 0 to 224, type 7 at 256, and eight
    // type-9 pieces at 256 to 480. They land back to back in work.
    std::vector<Piece> pieces{{1, 0}};
    for (int i = 0; i < 8; ++i)
        pieces.push_back({4, 32 * i});
    pieces.push_back({7, 256});
    for (int i = 0; i < 8; ++i)
        pieces.push_back({9, 256 + 32 * i});

    size_t got = 0;
    for (const Piece& p : pieces) {
        std::span<uint8_t> piece(work.data() + got, kRdtPieceBytes);
        // The command carries the offset's low byte; the drive tells the
        // second half of an area by its type.
        if (!c->ReadRdt(piece, kRdtPieceBytes, p.type, uint8_t(p.offset)).ok()) {
            w.Fail(format("Read RDT(C2/B7 command) fail type/offset:%d/%d", p.type, p.offset));
            return false;
        }
        // After an MPISP load or a second write, each piece is followed by a controller error
        // query, and its detail text becomes the failure.
        if (r.LoadMpIspOrSecondWritten && w.QueryControllerError() != 0) {
            w.Fail(r.DetailText);
            return false;
        }
        // Only the first piece of each half, types 1 and 7, must carry the RDT@ signature.
        if ((p.type == 1 || p.type == 7) && !startsWithRdt(piece)) {
            w.Fail("RDT result not exist");
            return false;
        }
        got += kRdtPieceBytes;
        progress += 3;
        if (report)
            w.ShowStep(format("Reading RDT result %dKB/%dKB", int(got / 1024), int(kRdtChunkedBytes / 1024)),
                       progress, 500);
    }
    // If the worker's Pass flag is already cleared, nothing is saved or kept.
    if (!w.Pass) return false;
    if (r.AutoSaveRdt) SaveRdtFile(w, work);
    keepResult(r, work);
    return true;
}

bool IspFormRdtSearch(InitialDiskThread& w, bool report) {
    return pageSearch(w, report, true);
}

bool RdtFormRdtSearch(InitialDiskThread& w, bool report) {
    return pageSearch(w, report, false);
}

} // namespace mp
