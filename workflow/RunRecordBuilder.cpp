/*
 * Turns a port's final record, the finish-time extras and the shared run context into one history
 * record. Serial, model and firmware text go through trimSerial. The mode maps to a record kind,
 * and start and end times become milliseconds with the day text taken from the start. The extras
 * come in by value, so their identities and steps are moved rather than copied.
 */
#include "workflow/RunRecordBuilder.h"

#include "history/RecordStore.h"
#include "history/TimeText.h"

namespace mp {

namespace {

history::DriveIdentity trimmed(history::DriveIdentity id) {
    id.serial = history::trimSerial(id.serial);
    id.model = history::trimSerial(id.model);
    id.firmware = history::trimSerial(id.firmware);
    return id;
}

} // namespace

int64_t msOfSystemTime(const SystemTime& t) {
    return history::msOfLocal({t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds});
}

// Production and any mode not listed here map to the production kind.
std::string_view runKindOfMode(int32_t mode) {
    switch (mode) {
    case portmode::SnChanger:
        return history::runkind::SnChanger;
    case portmode::ReadRdt:
        return history::runkind::ReadRdt;
    case portmode::DownloadSpi:
        return history::runkind::Spi;
    case portmode::EraseSystemBlock:
        return history::runkind::Erase;
    case portmode::DumpSystemBlock:
        return history::runkind::Dump;
    default:
        return history::runkind::Production;
    }
}

history::RunRecord buildRunRecord(const InitDiskPara& port, const RunRecordContext& run,
                                  PortRecordExtras extras) {
    history::RunRecord r;
    r.recordId = history::newRecordId();
    r.station = run.station;
    r.runId = run.runId;
    r.port = port.PortIndex;
    r.runKind = std::string(runKindOfMode(port.Mode));
    r.serial = history::trimSerial(port.SerialNumber);
    r.before = trimmed(std::move(extras.before));
    r.after = trimmed(std::move(extras.after));
    r.configName = run.configName;
    r.configSha256 = run.configSha256;
    r.images = run.images;
    // The barcode serial is the trimmed serial, and it is set only for runs whose serials came
    // from a barcode entry.
    if (run.barcodes) {
        r.barcodeSerial = r.serial;
        r.barcodePpid = port.Ppid;
    }
    // What the run log holds of MSID/PSID, and nothing more.
    if (port.MsidPsidEnabled) {
        r.msid = port.Msid;
        r.psid = port.Psid;
    }
    // A port passed when its result code says so and no step left an error:
    // a record never calls a failure a pass.
    r.pass = port.ResultCode == portresult::Pass && port.ErrorText.empty();
    r.resultCode = port.ResultCode;
    // Runs that keep no final status fall back to the panel's last text.
    r.finalStatus = port.FinalStatus.empty() ? extras.lastStatus : port.FinalStatus;
    r.pretestCode = extras.pretestCode;
    r.badBlocks = extras.badBlocks;
    // Only SN changer records carry a spare block count.
    if (port.Mode == portmode::SnChanger) r.spareBlocks = port.SpareBlockCount;
    r.startMs = msOfSystemTime(port.StartTime);
    r.endMs = msOfSystemTime(port.EndTime);
    // The day is derived from the start time, so a run that crosses midnight files under the day
    // it started.
    r.day = history::localDayText(r.startMs);
    r.steps = std::move(extras.steps);
    return r;
}

} // namespace mp
