// The diagnostic views of one port, as the "ID Table" page, the flash map
// form, the bad-block form and mpcli show them: Identify Controller,
// Identify Namespace and SMART decoded by their descriptor files, the flash
// map, the MPInfo record and the bad-block summary. Both front ends call
// this and only lay out what it returns.
//
// Each view talks to the drive of the port under a DriveRead lease of the
// station, on the caller's thread. A port without a usable drive is left
// alone (the view does nothing); a command the drive refuses gives its
// error and no data, so nothing read from another port or an earlier press
// is ever shown as this one's.
#pragma once

#include "diag/FlashMap.h"
#include "diag/IdTableRows.h"
#include "workflow/Station.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mp {

enum class DiagView { IdentifyController, IdentifyNamespace, Smart, FlashMap, MpInfo, BadInfo };

// "identify-ctrl", "identify-ns", "smart", "flashmap", "mpinfo", "badinfo".
std::string_view diagViewName(DiagView view);
std::optional<DiagView> diagViewOf(std::string_view name);

struct DiagViewRequest {
    DiagView view = DiagView::IdentifyController;
    int port = 0;
    // Where the descriptor files are written while a table is decoded (the
    // program folder).
    std::string programFolder;
    // The selected flash's firmware folder (local path, trailing '/'): the
    // MPISP image the MPInfo view of a drive in RDT firmware and the
    // bad-block view need. Empty when no flash is selected.
    std::string firmwareFolder;
    // The station's BadInfoByPlane and BadInfoByDie.
    bool badInfoByPlane = false;
    bool badInfoByDie = false;
    // A run has finished (ReStart is shown): the bad-block view summarises
    // what the run stored in the port record instead of reading the drive.
    bool badInfoFromRun = false;
};

struct DiagViewResult {
    // False when the port has no usable drive (or, for the bad-block view,
    // the drive is not in ISP firmware): the view does nothing and the
    // front end shows nothing.
    bool ran = false;
    // True when the view has something to show; else `error` says what
    // failed (the command and the drive's answer).
    bool ok = false;
    std::string error;
    // The "ID Table" list (descriptor views and MPInfo).
    std::vector<IdTableRow> rows;
    // What was read: 4096 bytes for the descriptor views, the 8192-byte
    // MPInfo file, the controller status block of the flash map, the
    // bad-block status data of the summary.
    std::vector<uint8_t> raw;
    // The memos "CHANNEL 0" ... "CHANNEL 3" of the flash map form.
    std::optional<FlashMapMemos> flashMap;
    // The bad-block form: LB_DiskInfo and MM_BadInfo.
    std::string diskInfo;
    std::vector<std::string> badInfo;
};

// Messages of the views.
inline constexpr std::string_view kMsgNoDeviceSelected = "No device selected !!";
inline constexpr std::string_view kMsgReadFlashIdFail = "Read Flash ID Fail!!";
inline constexpr std::string_view kMsgLoadMpIspFail = "Load MpIsp file fail!!";
inline constexpr std::string_view kMsgAllocateMpIspFail = "Allocate buffer for MpIsp fail";
inline constexpr std::string_view kMsgWaitingBadInfo = "Waiting for retrieve bad block info";

// Runs one view. `lease` is the caller's DriveRead lease of `station`.
DiagViewResult runDiagView(Station& station, const Station::Lease& lease, const DiagViewRequest& request);

// Every row a front end without forms prints: the list's rows, then the
// flash map's memo lines (item "CHANNEL <k>") and the bad-block summary's
// lines (no item: the drive line they belong to is `diskInfo`, shown once
// above them).
std::vector<IdTableRow> diagPrintRows(const DiagViewResult& result);

} // namespace mp
