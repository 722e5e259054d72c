/*
 * Checks a programmed drive against the MPInfo it was given and exercises its media. qcCheck reads
 * the controller and namespace identify data, the Parvex/MPInfo block and the drive info, then
 * compares fields in order and returns the first mismatch's message. CopyCompare writes one 32 KiB
 * pattern over the first CopyCompareSectors sectors, reads the same range back and compares it. It
 * reports progress through the worker and leaves the first failure in the record's error text.
 */
#include "workflow/QcProcedure.h"

#include "common/ByteOrder.h"
#include "common/NumberUtil.h"
#include "workflow/InitialDiskThread.h"

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace mp {

namespace {

// The MPInfo offsets below count from this point in the 8192-byte read.
constexpr size_t kMpInfoAt = 4096; // MPInfo follows the CID area

// The drive reports EUI-64 and NGUID in reversed byte order.
bool reversedEqual(const uint8_t* mpInfo, size_t from, const uint8_t* ns, size_t nsLast, size_t count) {
    // Pairs mpInfo[from], mpInfo[from+1] and so on with ns[nsLast], ns[nsLast-1] and so on; for
    // nsLast 122 and count 3, that is namespace bytes 122, 121 and 120.
    for (size_t i = 0; i < count; ++i)
        if (mpInfo[from + i] != ns[nsLast - i]) return false;
    return true;
}

std::string qcCheck(InitialDiskThread& w) {
    KV5190DL* c = w.controller();
    InitDiskPara& r = w.record();
    if (!c) return "QC Procedure fail : Idnetify Controller fail!!";
    std::vector<uint8_t> ic(4096, 0), in(4096, 0), pm(8192, 0), di(2048, 0);
    if (!c->IdentifyController(std::span<uint8_t, 4096>(ic.data(), 4096)).ok())
        return "QC Procedure fail : Idnetify Controller fail!!";
    if (!c->IdentifyNamespace(std::span<uint8_t, 4096>(in.data(), 4096), 1).ok())
        return "QC Procedure fail : Idnetify Namespace fail!!";
    if (!c->ReadParvexMpInfo(pm, 8192).ok() || !c->ReadDriveInfo(di, 2048).ok())
        return "QC Procedure fail : Read Parvex/MpInfo fail!!";
    const uint8_t* mp = pm.data() + kMpInfoAt;

    // The size check runs only without an SLC namespace percentage, and only when MPInfo gives a
    // non-zero size. That size is compared with the first four bytes of the namespace data.
    if (!r.SlcNamespacePercentage) {
        const uint32_t expected = getLe32(mp + 1044);
        if (expected != 0 && getLe32(&in[0]) < expected)
            return "QC Procedure fail : Disk Size small than setting!!";
    }
    if (std::memcmp(&ic[24], mp + 544, 40) != 0) return "QC Procedure fail : Model Name set fail!!";
    if (std::memcmp(&ic[4], mp + 512, 20) != 0) return "QC Procedure fail : Serial No set fail!!";
    // An encrypted firmware reports its own revision, not the record's.
    if (!w.settings().EnabledFwEncryption && std::memcmp(&ic[64], mp + 624, 8) != 0)
        return "QC Procedure fail : FW Revision set fail!!";
    if (std::memcmp(&ic[73], mp + 608, 3) != 0) return "QC Procedure fail : IEEE OUI set fail!!";
    // MPInfo bytes 608 and 611 are checked twice: once against the EUI-64 range and once against
    // the NGUID range of the namespace data.
    if (!reversedEqual(mp, 608, in.data(), 122, 3)) return "QC Procedure fail : EUI64(IEEE OUI) set fail!!";
    if (!reversedEqual(mp, 611, in.data(), 127, 5)) return "QC Procedure fail : EUI64(Ext ID) set fail!!";
    if (!reversedEqual(mp, 608, in.data(), 114, 3))
        return "QC Procedure fail : NGUID/WWW(IEEE OUI) set fail!!";
    if (!reversedEqual(mp, 611, in.data(), 119, 5)) return "QC Procedure fail : NGUID/WWW(ExtID) set fail!!";
    if (!reversedEqual(mp, 616, in.data(), 111, 8))
        return "QC Procedure fail : NGUID/WWW(VsExtID) set fail!!";

    // The ids the prepared record asked for, against the drive's CID area.
    static const struct {
        size_t at;
        const char* message;
    } kIds[] = {
        {512, "QC Procedure fail : PCIe VID set fail!!"},  {514, "QC Procedure fail : PCIe DID set fail!!"},
        {560, "QC Procedure fail : PCIe SVID set fail!!"}, {562, "QC Procedure fail : PCIe SDID set fail!!"},
        {682, "QC Procedure fail : NVMe VID set fail!!"},  {684, "QC Procedure fail : NVMe SVID set fail!!"}};
    const std::vector<uint8_t>& prepared = r.MpInfoFile.data;
    // If the prepared record is too short to reach an id's offset plus two, that id is expected to
    // be 0, so the drive must also report 0.
    for (const auto& id : kIds) {
        const uint16_t want = prepared.size() >= id.at + 2 ? getLe16(&prepared[id.at]) : 0;
        if (want != getLe16(&pm[id.at])) return id.message;
    }
    return {};
}

} // namespace

bool QcProcedure(InitialDiskThread& w) {
    w.record().ErrorText.clear();
    w.record().ErrorText = qcCheck(w);
    return w.record().ErrorText.empty();
}

void fillCopyComparePattern(int index, std::array<uint8_t, kCopyCompareBytes>& p, uint32_t seed) {
    // Index 0, negative indices and indices above 7 all take the 0..255 ramp in the else branch.
    static constexpr uint8_t kFill[] = {0, 0x00, 0xFF, 0x55, 0xAA, 0x5A, 0xA5};
    if (index >= 1 && index <= 6) {
        p.fill(kFill[index]);
    } else if (index == 7) {
        // The seed is the tick count xor the port index, so ports started in the same tick still
        // differ. The same buffer is written to every block and compared against every block read.
        std::minstd_rand gen(seed);
        for (auto& b : p)
            b = uint8_t(gen() >> 8);
    } else {
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = uint8_t(i % 256);
    }
}

bool CopyCompare(InitialDiskThread& w) {
    InitDiskPara& r = w.record();
    r.ErrorText.clear();
    KV5190DL* c = w.controller();
    StorageDevice* d = c ? c->device() : nullptr;
    // A negative count becomes 0. At 2048 sectors per MiB, 204800 sectors give a totalMb of 100.
    const uint64_t n = uint64_t(std::max<int64_t>(0, r.CopyCompareSectors));
    const uint32_t totalMb = uint32_t(n / 2048);
    auto patternBuffer = std::make_unique<CopyCompareBuffer>();
    auto readBackBuffer = std::make_unique<CopyCompareBuffer>();
    auto& pattern = patternBuffer->bytes;
    auto& readBack = readBackBuffer->bytes;
    fillCopyComparePattern(r.CopyComparePattern, pattern, uint32_t(w.os().tickCount()) ^ uint32_t(r.PortIndex));
    constexpr uint32_t kReportEvery = 40960; // 20 MiB

    // One open for the whole series rather than one per 32 KiB.
    const bool openedHere = d && !d->IsOpen() && d->OpenForCommands(true);
    uint64_t lba = 0;
    bool writeFailed = !d;
    while (!writeFailed && lba < n) {
        // lba advances in steps of 64, and 40960 is a multiple of 64, so a report fires exactly
        // every 20 MiB.
        if (lba % kReportEvery == 0)
            w.ReportStatus(96, format("Copy && Compare write %uMB/%uMB", uint32_t(lba / 2048), totalMb),
                           kStatusBlue, 25);
        if (!d->Write16(pattern, uint32_t(lba), uint32_t(lba >> 32), kCopyCompareBlocks)) {
            r.ErrorText = format("Copy && Compare write %uMB/%uMB fail", uint32_t(lba / 2048), totalMb);
            writeFailed = true;
            break;
        }
        lba += kCopyCompareBlocks;
    }
    // This final report shows how far writing got, even after a failure.
    if (d)
        w.ReportStatus(96, format("Copy && Compare write %uMB/%uMB", uint32_t(lba / 2048), totalMb),
                       kStatusBlue, 2000);
    if (!writeFailed) {
        bool readOk = true;
        lba = 0;
        while (lba < n) {
            if (!d->Read16(readBack, uint32_t(lba), uint32_t(lba >> 32), kCopyCompareBlocks)) {
                r.ErrorText = format("Copy && Compare read %uMB/%uMB fail", uint32_t(lba / 2048), totalMb);
                readOk = false;
                break;
            }
            if (lba % kReportEvery == 0)
                w.ReportStatus(96, format("Copy && Compare compare %uMB/%uMB", uint32_t(lba / 2048), totalMb),
                               kStatusBlue, 25);
            if (std::memcmp(readBack.data(), pattern.data(), kCopyCompareBytes) != 0) {
                r.ErrorText = format("Copy && Compare compare %uMB/%uMB fail", uint32_t(lba / 2048), totalMb);
                readOk = false;
                break;
            }
            lba += kCopyCompareBlocks;
        }
        if (readOk)
            w.ReportStatus(96, format("Copy && Compare Compare %uMB/%uMB", uint32_t(lba / 2048), totalMb),
                           kStatusBlue, 2000);
    }
    if (openedHere) d->Close();
    // Without a device neither loop ran, so this line supplies the error text that makes the call
    // fail.
    if (!d && r.ErrorText.empty()) r.ErrorText = format("Copy && Compare write %uMB/%uMB fail", 0u, totalMb);
    return r.ErrorText.empty();
}

} // namespace mp
