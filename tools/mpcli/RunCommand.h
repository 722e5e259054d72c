// `mpcli run`: a production pass over the station's drives, exactly as the
// window's Start does it, with a live view of the ports and a result table.
#pragma once

#include "controller/PortModel.h"
#include "workflow/RunControl.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace mp::cli {

// Exit statuses shared by the run commands.
inline constexpr int kExitPassed = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitRefused = 2;

// "1,3-5": panel numbers 1 to 12; nothing on a malformed list.
std::optional<PortMask> parsePortList(std::string_view text, std::string& error);

struct RunCommandOptions {
    std::string config;
    std::optional<PortMask> ports;
    bool json = false;
    // The drives on a tester stay powered after the run ("Don't Power OFF").
    bool keepPower = false;
    // Runs in all ("Repeat MP"): each one after the first powers the drives
    // on again (when the run before switched them off), rescans and starts.
    int repeat = 1;
    // The volume label of the format ("Disk Label:"), already checked.
    std::optional<std::string> label;
    // The run: production, or one of the maintenance runs (portmode).
    int32_t kind = portmode::InitialCard;
    // Read RDT: write the RDT files also when the configuration does not.
    bool save = false;
    // The run waits for the line controller's start (VendorName "Borvitz")
    // and takes its serials; it reports to it as the window's run does.
    bool remote = false;
    int remoteWaitSeconds = 600;
    // The barcode entry read from this file, as the window's scan fills it.
    std::string barcodes;
};

// Why a label given with --label cannot be taken; empty when it can.
std::string labelProblem(std::string_view label);

// The whole command; returns the exit status.
int runProduction(const RunCommandOptions& options);

// The summary as a table or as one JSON document.
void printRunTable(std::ostream& out, const std::vector<PortResult>& ports);
void printRunJson(std::ostream& out, const std::vector<PortResult>& ports);

} // namespace mp::cli
