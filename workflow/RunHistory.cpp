/*
 * Collects what the run history needs around a run: at its start a fresh run id, SHA-256 digests
 * of the configuration and of whichever run images exist, and the drives' identities before the
 * run; at each port's end one record built from the worker's steps and the drive's answers
 * afterwards. reserve picks a guard with serialGuardOf, then takes serials from the store's
 * counter or checks given ones, and only if that passes hands over to the configuration file's
 * keeper. beginRun must come first, since it resets the per-port state and sets the run id the
 * others use.
 */
#include "workflow/RunHistory.h"

#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "history/Digest.h"
#include "history/TimeText.h"
#include "identity/SerialAssignment.h"
#include "workflow/InitialDiskThread.h"

#include <algorithm>

namespace mp {

namespace {

std::string hexOf(std::span<const uint8_t> bytes) {
    // Two uppercase hex digits per byte: 8 bytes give 16 characters, an empty span an empty
    // string.
    std::string out;
    for (uint8_t b : bytes)
        out += format("%02X", b);
    return out;
}

std::string fileName(const std::string& path) {
    // Only '/' separates; a path with backslashes alone comes back whole.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The drive as it answers after its run. A port that ran out of time is not
// asked: a drive that hangs would hold the finish up for a command time-out.
history::DriveIdentity identityAfter(KV5190DL* c, const InitDiskPara& r) {
    // An empty identity stands for a drive that could not be asked.
    if (!c || !c->IsAttached() || r.ResultCode == portresult::TimeOut) return {};
    std::vector<uint8_t> id(4096, 0);
    std::span<uint8_t, 4096> buffer(id.data(), 4096);
    if (!c->IdentifyController(buffer).ok()) return {};
    history::DriveIdentity out = driveIdentityOf(*c);
    // The EUI-64 is bytes 120 to 127 of the namespace data; if that command fails it stays empty.
    out.eui64 = c->IdentifyNamespace(buffer, 1).ok() ? hexOf(std::span(id).subspan(120, 8)) : std::string();
    // Sixteen zero digits count as no EUI-64.
    if (out.eui64 == std::string(16, '0')) out.eui64.clear();
    return out;
}

std::optional<int64_t> known(int64_t v) {
    // A negative value means unknown: -1 gives nullopt, 0 gives 0.
    return v < 0 ? std::nullopt : std::optional<int64_t>(v);
}

} // namespace

SerialGuard serialGuardOf(const RunRequest& req, const RunPlan& plan) {
    // Order matters: only InitialCard is guarded, and a counted plan reserves even when barcodes
    // or the line controller also took part.
    if (plan.mode != portmode::InitialCard) return SerialGuard::None;
    if (plan.counted) return SerialGuard::Reserve;
    if (plan.barcodesTaken || plan.remoteStarted) return SerialGuard::Check;
    // SNRULE is clamped to 0..2 first, so 7 is read as 2.
    return std::clamp(req.config.SNRULE, 0, 2) == int(SerialMode::NoIncrease) ? SerialGuard::Check
                                                                              : SerialGuard::None;
}

std::vector<std::string> runImagePaths(int32_t mode, bool programRdt, const std::string& imageFolder,
                                       const std::string& programFolder) {
    // The SPI image comes from the program folder's firmware directory, the rest from the image
    // folder.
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
        // The RDT set is used only for InitialCard; SnChanger with programRdt still takes the
        // production set.
        if (programRdt && mode == portmode::InitialCard) {
            for (const char* name : rdt)
                paths.push_back(imageFolder + name);
        } else {
            for (const char* name : production)
                paths.push_back(imageFolder + name);
        }
        if (mode == portmode::InitialCard) paths.push_back(spi);
    }
    // Files not present are dropped, so the list may be empty.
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
    // On null the reason goes to the caller, which hands it to attach.
    if (!h) unusable = "The run history cannot be kept, so no run starts: " + error;
    return h;
}

void RunHistory::attach(history::StationHistory* store, std::string unusable) {
    store_ = store;
    // A reason is kept only without a store; with a store it is cleared.
    unusable_ = store ? std::string() : std::move(unusable);
}

void RunHistory::beginRun(const RunStart& run) {
    // Everything per run is reset, so identities and recorded flags of the last run do not carry
    // over.
    run_ = RunRecordContext{};
    before_ = {};
    recorded_ = {};
    problems_.clear();
    if (!store_) return;
    run_.station = store_->config().station;
    run_.runId = history::newRunId(history::nowMs());
    run_.configName = run.configName;
    std::string error;
    run_.configSha256 = history::sha256File(run.configPath, error);
    for (const std::string& path : run.imagePaths) {
        const std::string digest = history::sha256File(path, error);
        // An image whose digest could not be taken is left out of the record.
        if (!digest.empty()) run_.images.push_back({fileName(path), digest});
    }
    run_.barcodes = run.barcodes;
}

void RunHistory::noteBefore(int port, const KV5190DL* c) {
    // A null controller leaves the empty identity beginRun set.
    if (c) before_[size_t(port)] = driveIdentityOf(*c);
}

std::string RunHistory::reserve(const RunRequest& req, RunPlan& plan) {
    // No store: a stored reason refuses every run, otherwise the configuration file alone keeps
    // serials.
    if (!store_) return unusable_.empty() ? configFile_.reserve(req, plan) : unusable_;
    std::string why;
    switch (serialGuardOf(req, plan)) {
    case SerialGuard::Reserve:
        why = reserveCounted(req, plan);
        break;
    case SerialGuard::Check:
        why = checkGiven(plan);
        break;
    case SerialGuard::None:
        break;
    }
    // SERIALBEGIN is stored only after the guard lets the run start.
    return why.empty() ? configFile_.reserve(req, plan) : why;
}

std::string RunHistory::reserveCounted(const RunRequest& req, RunPlan& plan) {
    history::SerialRequest rq{run_.station, run_.runId, req.configName, {}, req.config.SERIALMASK, {}};
    for (int p = 0; p < kPorts; ++p)
        if (hasPort(plan.ports, p) && plan.records[size_t(p)]) rq.ports.push_back(p);
    if (rq.ports.empty()) return {};
    // The plan counted from where the configuration's range stands; the
    // counter may be further on (another station of the line, or serials
    // the range was typed back over).
    rq.serialBegin = plan.records[size_t(rq.ports.front())]->SerialNumber;
    history::SerialGrant grant;
    std::string refusal;
    // On refusal the plan keeps its serials and the reason goes back.
    if (!store_->reserveSerials(rq, grant, refusal)) return refusal;
    for (size_t i = 0; i < rq.ports.size(); ++i)
        plan.setSerial(rq.ports[i], grant.serials[i]);
    // The plan's begin moves to where the counter now stands.
    plan.serialBegin = grant.nextBegin;
    return {};
}

std::string RunHistory::checkGiven(const RunPlan& plan) {
    std::vector<history::SerialClaim> claims;
    for (int p = 0; p < kPorts; ++p) {
        const auto& r = plan.records[size_t(p)];
        // A port the line controller masks out runs no drive.
        if (!r || !hasPort(plan.ports, p)) continue;
        // Each claim pairs the serial to give with the one the drive carried before, empty when
        // noteBefore saw no controller.
        claims.push_back({p, r->SerialNumber, before_[size_t(p)].serial});
    }
    std::string refusal;
    return store_->checkSerials(claims, refusal) ? std::string() : refusal;
}

void RunHistory::portEnded(const InitDiskPara& r, const InitialDiskThread& worker, KV5190DL* c) {
    const int p = r.PortIndex;
    // A port out of range, or already recorded, adds nothing.
    if (!store_ || p < 0 || p >= kPorts || recorded_[size_t(p)]) return;
    // Marked before the add, so a record that fails is not tried again.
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
