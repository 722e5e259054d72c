#include "workflow/RunHistory.h"

#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "history/Digest.h"
#include "history/TimeText.h"
#include "workflow/InitialDiskThread.h"

#include <algorithm>

namespace mp {

namespace {

std::string hexOf(std::span<const uint8_t> bytes) {
    std::string out;
    for (uint8_t b : bytes)
        out += format("%02X", b);
    return out;
}

std::string fileName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The drive as it answers after its run. A port that ran out of time is not
// asked: a drive that hangs would hold the finish up for a command time-out.
history::DriveIdentity identityAfter(KV5190DL* c, const InitDiskPara& r) {
    if (!c || !c->IsAttached() || r.ResultCode == portresult::TimeOut) return {};
    std::vector<uint8_t> id(4096, 0);
    std::span<uint8_t, 4096> buffer(id.data(), 4096);
    if (!c->IdentifyController(buffer).ok()) return {};
    history::DriveIdentity out = driveIdentityOf(*c);
    out.eui64 = c->IdentifyNamespace(buffer, 1).ok() ? hexOf(std::span(id).subspan(120, 8)) : std::string();
    if (out.eui64 == std::string(16, '0')) out.eui64.clear();
    return out;
}

std::optional<int64_t> known(int64_t v) {
    return v < 0 ? std::nullopt : std::optional<int64_t>(v);
}

} // namespace

SerialGuard serialGuardOf(const SerialAssignmentInput& s) {
    if (s.kind != SerialRunKind::Production) return SerialGuard::None;
    if (s.source != SerialSource::Range) return SerialGuard::Check;
    switch (s.mode) {
    case SerialMode::UpdateSn:
        return SerialGuard::Reserve;
    case SerialMode::NoIncrease:
        return SerialGuard::Check;
    case SerialMode::KeepSn:
        return SerialGuard::None;
    }
    return SerialGuard::None;
}

std::vector<std::string> runImagePaths(int32_t mode, bool programRdt, const std::string& imageFolder,
                                       const std::string& programFolder) {
    const std::string spi = resolvePath(std::string("firmware\\") + imagefile::Spi, programFolder);
    std::vector<std::string> paths;
    if (mode == portmode::DownloadSpi) {
        paths = {spi};
    } else if (mode == portmode::InitialCard || mode == portmode::SnChanger) {
        // Which boot and package variant a drive takes is its own; every
        // variant the set holds is named.
        const char* production[] = {imagefile::MpIsp,        imagefile::MpIsp2,
                                    imagefile::BootIsp,      imagefile::BootIspAA,
                                    imagefile::BootIspAB,    imagefile::IspPackage,
                                    imagefile::IspPackageAA, imagefile::IspPackageAB,
                                    imagefile::MpInfo,       imagefile::DriveSettingTable};
        const char* rdt[] = {imagefile::MpIsp,
                             imagefile::MpIsp2,
                             imagefile::BootIsp,
                             imagefile::BootIspRdt,
                             imagefile::RdtPackage,
                             imagefile::MpInfoRdt,
                             imagefile::DriveSettingTableRdt};
        if (programRdt && mode == portmode::InitialCard) {
            for (const char* name : rdt)
                paths.push_back(imageFolder + name);
        } else {
            for (const char* name : production)
                paths.push_back(imageFolder + name);
        }
        if (mode == portmode::InitialCard) paths.push_back(spi);
    }
    std::erase_if(paths, [](const std::string& p) { return !fileExists(p); });
    return paths;
}

history::DriveIdentity driveIdentityOf(const KV5190DL& c) {
    history::DriveIdentity id{c.serialText(), c.modelText(), c.firmwareText(), hexOf(c.eui64())};
    if (id.eui64 == std::string(16, '0')) id.eui64.clear();
    return id;
}

std::unique_ptr<history::StationHistory> openStationHistory(const TSystemIni& system, std::string& unusable) {
    std::string error;
    auto h = history::StationHistory::open(history::historyConfigOf(system), error);
    if (!h) unusable = "The run history cannot be kept, so no run starts: " + error;
    return h;
}

void RunHistory::attach(history::StationHistory* store, std::string unusable) {
    store_ = store;
    unusable_ = store ? std::string() : std::move(unusable);
}

void RunHistory::beginRun(const RunStart& run) {
    run_ = RunRecordContext{};
    before_ = {};
    recorded_ = {};
    reserved_.clear();
    problems_.clear();
    if (!store_) return;
    run_.station = store_->config().station;
    run_.runId = history::newRunId(history::nowMs());
    run_.configName = run.configName;
    std::string error;
    run_.configSha256 = history::sha256File(run.configPath, error);
    for (const std::string& path : run.imagePaths) {
        const std::string digest = history::sha256File(path, error);
        if (!digest.empty()) run_.images.push_back({fileName(path), digest});
    }
    run_.barcodes = run.barcodes;
}

void RunHistory::noteBefore(int port, const KV5190DL* c) {
    if (c) before_[size_t(port)] = driveIdentityOf(*c);
}

bool RunHistory::reserve(SerialAssignmentInput& serials, std::string& refusal) {
    if (!store_) return true;
    history::SerialRequest rq{run_.station,        run_.runId,   run_.configName,
                              serials.serialBegin, serials.mask, {}};
    for (int p = 0; p < kPorts; ++p)
        if (serials.ports[size_t(p)].started) rq.ports.push_back(p);
    if (rq.ports.empty()) return true;
    history::SerialGrant grant;
    if (!store_->reserveSerials(rq, grant, refusal)) return false;
    reserved_ = grant.serials;
    serials.serialBegin = grant.serials.front();
    return true;
}

bool RunHistory::check(SerialGuard guard, const SerialAssignmentInput& serials,
                       const SerialAssignment& assigned, std::string& refusal) {
    if (!store_ || guard == SerialGuard::None) return true;
    if (guard == SerialGuard::Reserve) {
        // The counter and the serial rules count alike; a difference would
        // hand out serials that nobody reserved.
        std::vector<std::string> given;
        for (const auto& id : assigned.ports)
            if (id) given.push_back(id->serial);
        if (given == reserved_) return true;
        refusal =
            "the serials of this run differ from those the counter reserved for it; the run is not started";
        return false;
    }
    std::vector<history::SerialClaim> claims;
    for (int p = 0; p < kPorts; ++p) {
        const auto& id = assigned.ports[size_t(p)];
        // A port the line controller masks out runs no drive.
        if (!id || id->serial == "mask Serial") continue;
        claims.push_back({p, id->serial, serials.ports[size_t(p)].driveSerial});
    }
    return store_->checkSerials(claims, refusal);
}

void RunHistory::portEnded(const InitDiskPara& r, const InitialDiskThread& worker, KV5190DL* c) {
    const int p = r.PortIndex;
    if (!store_ || p < 0 || p >= kPorts || recorded_[size_t(p)]) return;
    recorded_[size_t(p)] = true;
    PortRecordExtras x;
    x.before = before_[size_t(p)];
    x.after = identityAfter(c, r);
    x.steps = worker.steps(msOfSystemTime(r.EndTime));
    x.pretestCode = known(r.PretestCode);
    x.badBlocks = known(r.TotalBadBlocks);
    x.lastStatus = worker.lastStatusText();
    const history::RunRecord record = buildRunRecord(r, run_, std::move(x));
    std::string error;
    if (!store_->add(record, error))
        problems_.push_back(format("The run record of port %d could not be kept: ", p + 1) + error);
}

} // namespace mp
