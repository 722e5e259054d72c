/*
 * Plans a run from the request, the scanned ports and the gathered facts, without touching a
 * drive. planRun first checks the refusals that need no ports, then picks the serial source: a
 * barcode entry, the line controller's remote block, or the serial rules. It marks the asked-for
 * usable ports in a SerialAssignmentInput, lets assignSerials give identities, and builds each
 * identified port's starting record. A port given the mask serial keeps its record but gets no bit
 * in plan.ports, and an empty port set turns into a refusal. copyCompareSectors sizes the
 * copy-compare area.
 */
#include "workflow/RunPlan.h"

#include "common/NumberUtil.h"
#include "controller/KV5190DL.h"
#include "identity/SerialAssignment.h"
#include "workflow/LineLink.h"

#include <algorithm>
#include <span>

namespace mp {

namespace {

// The remote block holds one 64-byte slice per port. Port 2's slice starts at byte 128, and its
// EUI-64 starts at byte 148.
constexpr size_t kRemoteBlockBytes = 64;
constexpr size_t kRemoteEuiOffset = 20;

SerialMode serialModeOf(const ProductConfig& config) {
    // Out-of-range rule values map to the nearest mode: -1 becomes 0 and 5 becomes 2.
    return SerialMode(std::clamp(config.SNRULE, 0, 2));
}

// Every mode other than production and the SN changer counts as maintenance.
SerialRunKind serialKindOf(int32_t mode) {
    if (mode == portmode::InitialCard) return SerialRunKind::Production;
    if (mode == portmode::SnChanger) return SerialRunKind::SerialChanger;
    return SerialRunKind::Maintenance;
}

// How the serials of a production run are given: a completed barcode entry,
// a remote start's block from the line controller, the serial rules
// otherwise.
struct SerialWay {
    bool barcodes = false;
    bool remote = false;
};

// Non-production modes get neither flag. A completed barcode entry wins over a remote start, so at
// most one flag is set.
SerialWay serialWayOf(const RunFacts& facts, int32_t mode, bool remoteStarted) {
    SerialWay way;
    if (mode != portmode::InitialCard) return way;
    way.barcodes = facts.barcodes.has_value();
    // A run the line controller started reports to it whatever it runs;
    // its serials and EUI-64s count only for a production run without
    // barcodes.
    way.remote = !way.barcodes && remoteStarted;
    return way;
}

std::span<const uint8_t> remoteBlockOf(const RunRequest& req, int port) {
    return std::span(req.remoteBlock).subspan(size_t(port) * kRemoteBlockBytes, kRemoteBlockBytes);
}

// With neither flag set, in.source keeps its default.
SerialAssignmentInput serialInputOf(const RunRequest& req, const RunFacts& facts, int32_t mode,
                                    const SerialWay& way) {
    const TSystemIni& sys = req.station.System;
    SerialAssignmentInput in;
    in.kind = serialKindOf(mode);
    in.mode = serialModeOf(req.config);
    // The range continues from where the serial keeper says it stands; the
    // field a front end shows may be stale.
    in.serialBegin = facts.serialBegin ? facts.serialBegin->serial : req.config.SERIALBEGIN;
    in.mask = req.config.SERIALMASK;
    in.enablePsid = sys.EnablePSID;
    in.enablePpid = sys.EnablePPID;
    in.msid = req.config.MSIDInfo;
    in.psid = req.config.PSIDInfo;
    if (way.barcodes) in.source = SerialSource::Barcode;
    if (way.remote) in.source = SerialSource::CustomerRecord;
    return in;
}

// The identity a port gets from elsewhere than the serial rules.
std::optional<PortIdentity> externalIdentity(const RunRequest& req, const RunFacts& facts, int32_t mode,
                                             const SerialWay& way, int p) {
    // The SN changer takes only the serial from "Setting.Set". Barcodes give serial, PSID and PPID
    // from the entry's tables at this port. A remote start gives only the serial read from the
    // port's block. nullopt leaves the port to the serial rules.
    PortIdentity id;
    if (mode == portmode::SnChanger) {
        id.serial = facts.changes.serial(p);
    } else if (way.barcodes) {
        id.serial = facts.barcodes->serial[size_t(p)];
        id.psid = facts.barcodes->psid[size_t(p)];
        id.ppid = facts.barcodes->ppid[size_t(p)];
    } else if (way.remote) {
        id.serial = linelink::remoteSerial(remoteBlockOf(req, p));
    } else {
        return std::nullopt;
    }
    return id;
}

// A port asked for that "Setting.Set" cannot change: left out, so that the
// run's outcome does not read as though every port had passed.
void leaveOutForSettingSet(RunPlan& plan, const SnChangerRecords& changes, int p, std::string& listed) {
    // The problems are joined with ", ", and the port is listed 1-based, so index 0 appears as
    // "[Port1]".
    std::string why;
    for (const std::string& problem : changes.problems[size_t(p)])
        why += (why.empty() ? "" : ", ") + problem;
    listed += format("[Port%d] ", p + 1) + why + "\n";
    PortResult left;
    left.port = p;
    left.resultCode = portresult::FailNoCode;
    left.status = "\"Setting.Set\" cannot change this port: " + why;
    plan.refused.push_back(std::move(left));
}

// Marks the ports that take part in the serial input; the SN changer's
// ports without usable entries are left out.
void choosePorts(const RunRequest& req, const PlanPorts& ports, const RunFacts& facts, const SerialWay& way,
                 RunPlan& plan, SerialAssignmentInput& serials) {
    // Ports that were not asked for, or that the scan found unusable, are skipped without a
    // refusal entry. Only the SN changer's unusable ports land in plan.refused, and they share one
    // combined notice.
    std::string listed;
    for (int p = 0; p < kPorts; ++p) {
        if (!hasPort(req.ports, p) || !ports[size_t(p)].usable) continue;
        if (plan.mode == portmode::SnChanger && !facts.changes.usable(p)) {
            leaveOutForSettingSet(plan, facts.changes, p, listed);
            continue;
        }
        SerialPortInput& in = serials.ports[size_t(p)];
        in.started = true;
        in.driveSerial = ports[size_t(p)].driveSerial;
        in.external = externalIdentity(req, facts, plan.mode, way, p);
    }
    // warning is false, so the operator gets this notice as an error.
    if (!listed.empty())
        plan.notices.push_back(
            {false, "\"Setting.Set\" cannot change these ports; they are left as they are:\n" + listed});
}

// A maintenance run takes only what its sequence reads.
void fillMaintenance(InitDiskPara& r, const RunRequest& req, int32_t mode) {
    // The SN changer reads only ClearSmart. The other maintenance modes read the RDT auto-save and
    // the MP ISP load.
    if (mode == portmode::SnChanger) {
        r.ClearSmart = req.options.DoClearSmart;
        return;
    }
    r.AutoSaveRdt = req.config.RdtAutoSaveLog;
    r.LoadMpIspOrSecondWritten = req.options.LoadMpIsp;
}

void fillProduction(InitDiskPara& r, const RunRequest& req, const PlanPort& port) {
    const ProductConfig& c = req.config;
    const RunVisibility& v = req.visible;
    r.QcProcedure = c.DoQC;
    r.AutoSaveRdt = c.RdtAutoSaveLog;
    r.DoRdt = c.ProgramRDT;
    r.KeepRdt = c.KeepRDTResult;
    r.CheckRdt = c.CheckRDTResult;
    r.CopyCompare = c.DoCopyCompare;
    // Cleaning after copy-compare applies only when copy-compare itself is on.
    r.CleanCopyCompare = c.DoCopyCompare && c.ClearCopyCompare;
    r.CheckFlashId = c.CheckFlashID;
    r.MsidPsidEnabled = req.station.System.EnablePSID;
    // Each option needs its control to be visible and the configuration to enable it. A hidden
    // option stays off whatever the configuration holds.
    r.SlcNamespacePercentage = v.slcNsPercentage && c.EnableSlcNsPercentage;
    r.NamespacePercentage = c.SlcNsPercentage;
    r.Format = v.format && c.FormatSet;
    r.BadReferenceMode = c.PretestOption;
    // File system and volume label are filled only when formatting is on.
    if (r.Format) {
        r.FileSystem = normalizeFormatFS(c.FormatFS);
        r.VolumeLabel = req.options.FormatLabel;
    }
    if (r.CopyCompare) {
        r.CopyComparePattern = c.RWCPattenIndex;
        // Megabyte or percent text without a leading number counts as 0.
        r.CopyCompareSectors =
            copyCompareSectors(c.CopyCompareCap, leadingDecimalOr(c.RWCPattenMB, 0),
                               leadingDecimalOr(c.RWCPattenPercent, 0), port.capacitySectors);
    }
    r.ProgramEFuse = v.programEfuse && c.ProgramEfuse;
    r.ProductionFlag = v.productionFlag && c.ProductionFlag;
    r.ProgramSignFwKey = v.programSignFwKey && c.ProgramSignFWKey;
    r.ProgramFwAesFlag = v.programFwAes && c.ProgramFwAES;
    r.KeyRevocation = v.keyRevocation && c.KeyRevocation;
    if (r.KeyRevocation) r.KeyRevocationMap = req.keyRevocationMap;
}

InitDiskPara plannedRecord(const RunRequest& req, const RunFacts& facts, const RunPlan& plan,
                           const SerialWay& way, const PortIdentity& id, const PlanPort& port, int p) {
    InitDiskPara r;
    r.PortIndex = p;
    r.Mode = plan.mode;
    if (isMaintenanceRun(plan.mode))
        fillMaintenance(r, req, plan.mode);
    else
        fillProduction(r, req, port);
    r.ModelName = facts.cacheMn;
    r.FirmwareRevision = facts.cacheFwRev;
    if (plan.mode == portmode::SnChanger) r.SnChangerRecord = facts.changes.records[size_t(p)];
    if (way.remote) {
        // The EUI-64 the line controller gives goes into the drive's record.
        const auto block = remoteBlockOf(req, p);
        // Eui64.size() bytes are copied from offset 20 of the port's slice.
        std::copy_n(block.begin() + kRemoteEuiOffset, r.Eui64.size(), r.Eui64.begin());
        // Only remote start type 1 sets RemoteStart. Type 2 still takes the block's serial and
        // EUI-64.
        r.RemoteStart = req.remoteStart == 1;
    }
    r.SerialNumber = id.serial;
    r.Msid = id.msid;
    r.Psid = id.psid;
    r.Ppid = id.ppid;
    return r;
}

// The refusals that come before any port is looked at, in the order Start
// has always checked them.
std::string refusalBeforePorts(const RunRequest& req, const RunFacts& facts, RunPlan& plan) {
    // Without the file set every drive would fail on its first file, and
    // its panel would show a serial it never got.
    if (plan.mode == portmode::SnChanger && !facts.fileSetPresent)
        return std::string(kMsgSnChangerNeedsFileSet);
    // A clock that was never read counts as 0. When the check applies and the values differ, the
    // refusal text shows both.
    const int32_t wanted = req.station.System.PS0FlashClockChk;
    if (ps0ClockChecked(req) && facts.ps0Clock.value_or(0) != wanted)
        return format(kFmtPs0ClockCheck, facts.ps0Clock.value_or(0), wanted);
    // A failed read of the stored range refuses the run with its error. A differing non-empty
    // shown value only adds a warning, and the stored serial is used.
    if (facts.serialBegin) {
        const SerialBeginRead& stored = *facts.serialBegin;
        if (!stored.ok) return stored.error;
        const std::string& shown = req.config.SERIALBEGIN;
        if (!shown.empty() && shown != stored.serial)
            plan.notices.push_back({true, "Serial Begin shows " + shown + " but configuration \"" +
                                              req.configName + "\" holds " + stored.serial +
                                              ": the run begins with " + stored.serial});
    }
    return {};
}

} // namespace

// Ports that are not present or not usable keep the default entry, with usable false.
PlanPorts planPortsOf(const PortModel& model) {
    PlanPorts ports;
    for (int p = 0; p < kPorts; ++p) {
        if (!hasPort(model.sets.PresentPorts, p) || !model.isUsable(p)) continue;
        const KV5190DL& c = *model.map[size_t(p)].controller;
        ports[size_t(p)] = {true, c.serialText(), c.GetCapacitySectors()};
    }
    return ports;
}

bool ps0ClockChecked(const RunRequest& req) {
    // The check applies only when the station sets a clock and the configuration does not program
    // RDT.
    return req.station.System.PS0FlashClockChk != 0 && !req.config.ProgramRDT;
}

bool countsSerials(const RunRequest& req) {
    return runKindOf(req) == portmode::InitialCard && serialModeOf(req.config) == SerialMode::UpdateSn;
}

bool RunPlan::setSerial(int port, std::string serial) {
    // An out-of-range port, or one without a planned record, is rejected without any change.
    if (port < 0 || port >= kPorts || !records[size_t(port)]) return false;
    records[size_t(port)]->SerialNumber = std::move(serial);
    return true;
}

RunPlan planRun(const RunRequest& req, const PlanPorts& ports, const RunFacts& facts) {
    RunPlan plan;
    plan.mode = runKindOf(req);
    // On an early refusal the plan has no records and no ports, but it may already carry notices.
    plan.refusal = refusalBeforePorts(req, facts, plan);
    if (!plan.refusal.empty()) return plan;

    const TSystemIni& sys = req.station.System;
    // A remote start counts only when the station's vendor name equals this literal and the start
    // type is 1 or 2.
    plan.remoteStarted = sys.VendorName == "Borvitz" && (req.remoteStart == 1 || req.remoteStart == 2);
    const SerialWay way = serialWayOf(facts, plan.mode, plan.remoteStarted);
    SerialAssignmentInput serials = serialInputOf(req, facts, plan.mode, way);
    choosePorts(req, ports, facts, way, plan, serials);
    // Runs after choosePorts, because assignSerials works from the started flags and external
    // identities set there.
    const SerialAssignment assigned = assignSerials(serials);

    for (int p = 0; p < kPorts; ++p) {
        const auto& id = assigned.ports[size_t(p)];
        if (!id) continue;
        plan.records[size_t(p)] = plannedRecord(req, facts, plan, way, *id, ports[size_t(p)], p);
        // The mask serial gives the port a record but no worker bit.
        if (id->serial == linelink::kMaskSerial) continue;
        plan.ports |= PortMask(1u << p);
    }
    // Records that were already filled stay in the plan, but the run is refused.
    if (plan.ports == 0) {
        plan.refusal = std::string(kMsgNoDevice);
        return plan;
    }
    plan.serialBegin = assigned.serialBegin;
    // A run counts serials only when the assignment asks to save the range and the serials came
    // from the range, not from barcodes or the remote block.
    plan.counted = assigned.saveSerialBegin && serials.source == SerialSource::Range;
    plan.barcodesTaken = way.barcodes;
    return plan;
}

int64_t copyCompareSectors(bool bySize, int64_t megabytes, int64_t percent, uint64_t capacity) {
    // Negative sizes clamp to 0. For example, 100 MiB gives 204800 sectors.
    if (bySize) return std::max<int64_t>(0, megabytes) * 2048;
    // The 128-bit product cannot overflow. For example, 1000000 sectors at 30% gives 300000, which
    // rounds down to 2343 × 128 = 299904.
    const unsigned __int128 product = (unsigned __int128)capacity * uint64_t(std::max<int64_t>(0, percent));
    const uint64_t sectors = uint64_t(product / 100);
    return int64_t(sectors / 128 * 128);
}

} // namespace mp
