// A port's run record for the run history, made from the port's record at
// the finish. Pure: the finish gathers what only it knows (the drive's
// identity before and after, the worker's steps) and hands it in.
#pragma once

#include "controller/PortModel.h"
#include "history/RunRecord.h"

#include <optional>
#include <string>
#include <vector>

namespace mp {

// The run as a whole: the same for every port's record.
struct RunRecordContext {
    std::string station; // history::stationNameOf
    std::string runId;   // history::newRunId at Start
    std::string configName;
    std::string configSha256;                 // of the configuration file as the run used it
    std::vector<history::ImageDigest> images; // the images the run wrote
    bool barcodes = false;                    // the serials (and PPIDs) came from a barcode entry
};

// What the finish knows of a port beyond its record.
struct PortRecordExtras {
    history::DriveIdentity before; // as the scan before Start found the drive
    history::DriveIdentity after; // as the drive reports itself after the run (empty when it does not answer)
    std::vector<history::RunStep> steps;
    std::optional<int64_t> pretestCode; // the pretest's controller code, when the pretest ran
    std::optional<int64_t> badBlocks;   // the pretest's total bad-block count of a passed port
    std::string lastStatus;             // the panel's last text, for runs that keep no final status
};

// A station time (the Os's local time) as the records keep times.
int64_t msOfSystemTime(const SystemTime& t);

// The record kind of a port record's mode.
std::string_view runKindOfMode(int32_t mode);

history::RunRecord buildRunRecord(const InitDiskPara& port, const RunRecordContext& run,
                                  PortRecordExtras extras);

} // namespace mp
