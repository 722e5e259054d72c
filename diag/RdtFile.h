// RDT files: the raw record a read-RDT run fetched, saved as
// "RDT File\<serial>_RDT.bin", and its text report beside it as
// "<serial>_RDT.txt". Save RDT writes one pair per port; the read-RDT run
// saves its own port's pair from the worker thread, so nothing here is
// shared between ports.
#pragma once

#include "diag/RdtReport.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace mp {

inline constexpr std::string_view kRdtFileFolder = "RDT File\\";

// The serial number as a file name: the drive reports it, so characters that
// would lead out of the folder or that no file name may hold (path
// separators, ':', '*', '?', '"', '<', '>', '|', control characters) become
// '_'. Any other serial stays as it is.
std::string rdtFileSerial(std::string_view serial);

// Local paths of the pair below the program folder.
std::string rdtRawFilePath(const std::string& programFolder, std::string_view serial);
std::string rdtTextFilePath(const std::string& programFolder, std::string_view serial);

struct RdtSaveResult {
    bool ok = false;     // both files written
    std::string rawPath; // local paths
    std::string textPath;
    // What went wrong, or the faults of a damaged record (which is saved
    // all the same, so nothing read is lost).
    std::string message;
};

// Saves the first `length` bytes of the record and their text report. Each
// file is written whole or not at all: a raw file that cannot be written
// leaves both earlier files alone; a text file that cannot be written leaves
// no earlier report beside the new raw record.
RdtSaveResult saveRdtResult(const std::string& programFolder, std::string_view serial,
                            std::span<const uint8_t> record, size_t length, std::span<const uint8_t> uid,
                            const RdtReportOptions& options);

} // namespace mp
