#include "workflow/DiagViews.h"

#include "common/ByteOrder.h"
#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "controller/KV5190DL.h"
#include "diag/BadBlockSummary.h"
#include "diag/BuiltinDescriptors.h"
#include "diag/Descriptor.h"
#include "diag/DriveInfoTable.h"
#include "diag/MpInfoView.h"
#include "diag/RdtReport.h"
#include "workflow/BadBlockRead.h"
#include "workflow/RecoverMpInfo.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace mp {

namespace {

constexpr size_t kIdentifyBytes = 4096;
constexpr uint32_t kSmartBytes = 512;
constexpr uint8_t kSmartLogId = 2;
constexpr uint32_t kAllNamespaces = 0xFFFFFFFF;
constexpr uint32_t kMpInfoFileBytes = 8192;
constexpr size_t kBadStatusBytes = 512 * 1024;

struct ViewName {
    DiagView view;
    std::string_view name;
};
constexpr std::array<ViewName, 6> kViewNames = {{
    {DiagView::IdentifyController, "identify-ctrl"},
    {DiagView::IdentifyNamespace, "identify-ns"},
    {DiagView::Smart, "smart"},
    {DiagView::FlashMap, "flashmap"},
    {DiagView::MpInfo, "mpinfo"},
    {DiagView::BadInfo, "badinfo"},
}};

// What the drive answered, for the operator: a drive that could not be
// reached is told apart from one that refused.
std::string commandError(std::string_view what, const CmdResult& r) {
    if (r.ioFailed())
        return format("%.*s fail!! (no answer, system error %u)", int(what.size()), what.data(),
                      unsigned(r.ioError));
    if (r.nvmeFailed())
        return format("%.*s fail!! (NVMe status type %u, code %02Xh)", int(what.size()), what.data(),
                      unsigned(r.statusType), unsigned(r.statusCode));
    return format("%.*s fail!! (status %d)", int(what.size()), what.data(), r.status);
}

// The table is decoded with the descriptor file, as an engineer finds it in
// the program folder while the view fills the list: the built-in text is
// written there first and removed again afterwards. A folder that cannot
// take the file leaves whatever file of that name is there to decode with;
// when there is none, the built-in text decodes the same rows.
std::vector<IdTableRow> decodeWithDescriptorFile(BuiltinDescriptor which, const std::string& folder,
                                                 std::span<const uint8_t> data) {
    std::string path;
    const bool written = writeBuiltinDescriptor(folder, which, &path);
    Descriptor d;
    if (written || fileExists(path))
        d = loadDescriptor(path);
    else
        d = parseDescriptor(builtinDescriptorText(which), builtinDescriptorName(which));
    if (written) deleteFile(path);
    return decodeDescriptor(d, data);
}

void descriptorView(KV5190DL& c, const DiagViewRequest& req, DiagViewResult& out) {
    std::array<uint8_t, kIdentifyBytes> data{};
    CmdResult r;
    BuiltinDescriptor which = BuiltinDescriptor::Controller;
    std::string_view what;
    switch (req.view) {
    case DiagView::IdentifyController:
        r = c.IdentifyController(data);
        what = "Identify Controller";
        break;
    case DiagView::IdentifyNamespace:
        r = c.IdentifyNamespace(data, 1);
        which = BuiltinDescriptor::Namespace;
        what = "Identify Namespace";
        break;
    default:
        r = c.GetLogPage(data, kSmartLogId, 0, kSmartBytes, kAllNamespaces, 0, 0);
        which = BuiltinDescriptor::Smart;
        what = "Get Smart";
        break;
    }
    if (!r.ok()) {
        out.error = commandError(what, r);
        return;
    }
    out.raw.assign(data.begin(), data.end());
    out.rows = decodeWithDescriptorFile(which, req.programFolder, data);
    out.ok = true;
}

void flashMapView(KV5190DL& c, DiagViewResult& out) {
    std::vector<uint8_t> status(flashid::Bytes, 0);
    std::vector<uint8_t> table(driveinfo::Bytes, 0);
    if (!c.ReadFlashId(status, flashid::Bytes, 1).ok() ||
        !c.ReadDriveInfo(table, uint32_t(driveinfo::Bytes)).ok()) {
        out.error = kMsgReadFlashIdFail;
        return;
    }
    // Without a populated channel and CE there is no map; the memos are
    // shown empty rather than with what an earlier press put there.
    out.flashMap = flashMapLines(table, status).value_or(FlashMapMemos{});
    out.raw = std::move(status);
    out.ok = true;
}

void mpInfoView(KV5190DL& c, Os* os, const DiagViewRequest& req, DiagViewResult& out) {
    std::vector<uint8_t> file(kMpInfoFileBytes, 0);
    std::vector<uint8_t> status(flashid::Bytes, 0);
    const bool statusRead = c.ReadFlashId(status, flashid::Bytes, 0).ok();
    if (statusRead && status[flashid::RunMode] == runmode::Rdt) {
        // The RDT firmware does not hand the record out: it is read from
        // flash through the MPISP.
        if (!os) {
            out.error = "Recover MPInfo fail!! (no platform)";
            return;
        }
        switch (
            RecoverMpInfo(c, *os, req.firmwareFolder,
                          std::span<uint8_t, kRecoveredMpInfoBytes>(file.data(), kRecoveredMpInfoBytes))) {
        case RecoverResult::Ok:
            break;
        case RecoverResult::NoFlash:
            // As the bad-block view says it: there is no image to load.
            out.error = kMsgLoadMpIspFail;
            return;
        case RecoverResult::DownloadFailed:
            out.error = "Recover MPInfo fail!! (the drive refused the MPISP download)";
            return;
        case RecoverResult::NoImage:
            out.error = "Recover MPInfo fail!! (cannot read " + req.firmwareFolder + "MPISP5190.bin)";
            return;
        case RecoverResult::NoMemory:
            out.error = kMsgAllocateMpIspFail;
            return;
        case RecoverResult::Failed:
            out.error = "Recover MPInfo fail!! (the MPInfo page could not be read from flash)";
            return;
        }
    } else if (const CmdResult r = c.ReadParvexMpInfo(file, kMpInfoFileBytes); !r.ok()) {
        out.error = commandError("Read MPInfo", r);
        return;
    }
    const auto record = std::span<const uint8_t>(file).subspan(kMpInfoRecordBytes);
    if (std::memcmp(record.data(), "MPINFO", 6) != 0) {
        out.error = "The drive holds no MPInfo record";
        return;
    }
    out.rows = MPInfoDataPrint(record);
    out.raw = std::move(file);
    out.ok = true;
}

void badInfoView(Station& station, KV5190DL& c, const DiagViewRequest& req, DiagViewResult& out) {
    InitDiskPara& record = station.model().records[size_t(req.port)];
    std::vector<uint8_t> table(driveinfo::Bytes, 0);
    std::vector<uint8_t> data;
    if (req.badInfoFromRun) {
        table.assign(record.DriveInfo.begin(), record.DriveInfo.end());
        data.assign(record.BadBlock.begin(), record.BadBlock.end());
    } else {
        if (const CmdResult r = c.ReadDriveInfo(table, uint32_t(driveinfo::Bytes)); !r.ok()) {
            out.error = commandError("Read Drive Info", r);
            return;
        }
        // The read goes through the firmware on the drive; the MPISP image
        // is checked all the same, so a station without its firmware folder
        // finds out here.
        const std::string mpIsp = req.firmwareFolder + "MPISP5190.bin";
        uint8_t probe = 0;
        if (req.firmwareFolder.empty() || fileSize(mpIsp) == 0 || readFileAt(mpIsp, 0, {&probe, 1}) != 1) {
            out.error = kMsgLoadMpIspFail;
            return;
        }
        data.assign(kBadStatusBytes, 0);
        // A read that did not take every page has no summary: counting the
        // zeros of the pages it missed would show blocks as good.
        if (!ReadBadBlockStatus(c, data, uint32_t(data.size()))) {
            out.error = "Read bad block status fail!!";
            return;
        }
    }
    BadBlockSummary s = SummariseBadBlocks(table, data, data.size(), req.badInfoByPlane, req.badInfoByDie);
    if (!s.ok) {
        out.error = "Bad block summary fail!! (" + s.error + ")";
        return;
    }
    const size_t blocks = size_t(getLe16(&table[driveinfo::BadTableBlocks]));
    data.resize(std::min(data.size(), blocks * kBadStatusBytesPerBlock));
    out.raw = std::move(data);
    out.badInfo = std::move(s.lines);
    out.diskInfo = rdtDriveLine(req.port, c.GetCapacitySectors(), c.modelText());
    out.ok = true;
}

} // namespace

std::string_view diagViewName(DiagView view) {
    for (const auto& v : kViewNames)
        if (v.view == view) return v.name;
    return {};
}

std::optional<DiagView> diagViewOf(std::string_view name) {
    for (const auto& v : kViewNames)
        if (v.name == name) return v.view;
    return std::nullopt;
}

DiagViewResult runDiagView(Station& station, const Station::Lease& lease, const DiagViewRequest& req) {
    DiagViewResult out;
    if (!lease.held() || req.port < 0 || req.port >= kPorts) return out;
    const PortModel& model = station.model();
    if (!model.isUsable(req.port)) return out;
    // The bad-block view is for finished drives: the ISP firmware keeps the
    // table where the read looks for it.
    if (req.view == DiagView::BadInfo && station.panels()[size_t(req.port)].modeLabel != "ISP") return out;
    KV5190DL& c = *model.map[size_t(req.port)].controller;
    out.ran = true;
    switch (req.view) {
    case DiagView::IdentifyController:
    case DiagView::IdentifyNamespace:
    case DiagView::Smart:
        descriptorView(c, req, out);
        break;
    case DiagView::FlashMap:
        flashMapView(c, out);
        break;
    case DiagView::MpInfo:
        mpInfoView(c, station.os(), req, out);
        break;
    case DiagView::BadInfo:
        badInfoView(station, c, req, out);
        break;
    }
    return out;
}

std::vector<IdTableRow> diagPrintRows(const DiagViewResult& result) {
    std::vector<IdTableRow> rows = result.rows;
    if (result.flashMap) {
        for (size_t k = 0; k < result.flashMap->size(); ++k)
            for (const std::string& line : (*result.flashMap)[k])
                rows.push_back({format("CHANNEL %zu", k), line});
    }
    for (const std::string& line : result.badInfo)
        rows.push_back({"", line});
    return rows;
}

} // namespace mp
