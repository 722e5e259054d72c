// The plan of a run: which ports run, the serial number and the record each
// of them starts with, the ports left out and why, or why the run does not
// start at all. Start gathers the facts (the files it reads, the file set it
// builds, the operator's barcode entry), plans, has the serial keeper
// reserve the plan's serials and launches the workers from the plan.
//
// Planning is a pure function of the request, the ports as the last scan
// found them and those facts: no station, no thread, no file.
#pragma once

#include "controller/PortModel.h"
#include "hostutil/ModeFile.h"
#include "workflow/BarcodeTables.h"
#include "workflow/RunRequest.h"
#include "workflow/SerialKeeper.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mp {

// One port as the plan sees it.
struct PlanPort {
    bool usable = false;     // found by the last scan, with a drive (not "No Card")
    std::string driveSerial; // the serial its drive reports (maintenance runs, "Keep SN")
    uint64_t capacitySectors = 0;
};
using PlanPorts = std::array<PlanPort, kPorts>;
PlanPorts planPortsOf(const PortModel& model);

// What Start read or built before planning.
struct RunFacts {
    // "File For Linux Tool\MPISP5190DL.bin" is there: the SN changer writes
    // the drives from the file set.
    bool fileSetPresent = true;
    // The first value of the file set's "DriveSettingTable.bin", when the
    // station checks the PS0 flash clock (ps0ClockChecked).
    std::optional<int32_t> ps0Clock;
    // Where the serial keeper's range stands, for a run that counts
    // serials (countsSerials).
    std::optional<SerialBeginRead> serialBegin;
    SnChangerRecords changes;              // the SN changer's "Setting.Set"
    std::optional<BarcodeTables> barcodes; // the entry this production run takes
    std::string cacheMn, cacheFwRev;       // the model name and firmware revision the drives get
};

// The station checks the file set's PS0 flash clock for this request.
bool ps0ClockChecked(const RunRequest& request);
// The request's run takes its serials from the count: production with
// "Update SN".
bool countsSerials(const RunRequest& request);

// Something the operator is told while the run is planned.
struct PlanNotice {
    bool warning = false; // else an error
    std::string text;
};

struct RunPlan {
    int32_t mode = portmode::InitialCard;
    // Set: the run does not start, and this is what the operator is told.
    std::string refusal;
    // Told before the run starts or is refused, in this order.
    std::vector<PlanNotice> notices;
    // The ports whose workers run.
    PortMask ports = 0;
    // The record each port given an identity starts with. A port whose
    // serial is "mask Serial" (the line controller's) has its record but no
    // worker.
    std::array<std::optional<InitDiskPara>, kPorts> records{};
    // Ports asked for and left out, each with why as its status.
    std::vector<PortResult> refused;
    // What Serial Begin shows once the run has started.
    std::string serialBegin;
    // The serials were counted from the range (production, "Update SN",
    // neither barcodes nor the line controller's): serialBegin is where the
    // next run begins, to be stored before any drive gets one of these.
    bool counted = false;
    // The line controller started the run: it hears the run's progress.
    bool remoteStarted = false;
    // The serials are the barcode entry's, which serves this run only.
    bool barcodesTaken = false;

    // Gives a planned port another serial (a serial keeper that counts on
    // its own); false for a port without a record.
    bool setSerial(int port, std::string serial);
};

RunPlan planRun(const RunRequest& request, const PlanPorts& ports, const RunFacts& facts);

// The copy-compare size in sectors: MiB x 2048, or a percentage of the
// capacity rounded down to a multiple of 128.
int64_t copyCompareSectors(bool bySize, int64_t megabytes, int64_t percent, uint64_t capacitySectors);

// Start's refusals.
inline constexpr std::string_view kMsgNoFlash = "No flash seleted, Please select flash first !!";
inline constexpr std::string_view kMsgBarcodeNotFinished = "barcode set not finish";
inline constexpr std::string_view kMsgNoDevice = "No device selected!!";
inline constexpr std::string_view kMsgSnChangerNeedsFileSet =
    "The SN changer writes the drives from the Linux file set, and this station has not built it yet "
    "(\"File For Linux Tool\\MPISP5190DL.bin\" is missing). Build the file set first: \"Gen  Linux Bin\" "
    "on the Parameter page, or mptool -action create_image -out \"File For Linux Tool\".";
inline constexpr const char* kFmtPs0ClockCheck =
    "PS0 Flash clock check fail, current setting clock=%dMHz, wanted clock=%dMHz";

} // namespace mp
