// The daily run log ("Log File\YYYYMMDD_000.txt"): one tab-separated line per
// production port, appended whole with one write, and the run's other result
// files.
#pragma once

#include "controller/PortModel.h"
#include "platform/Os.h"

#include <span>
#include <string>
#include <string_view>

namespace mp {

// The header line written once when a day's file is created (188 bytes).
extern const std::string_view kRunLogHeader;

// "%04d%02d%02d_000.txt" for a date.
std::string runLogName(const SystemTime& day);
// The line of one port; number is the "No." column.
std::string runLogLine(const InitDiskPara& record, uint32_t number);

// Appends the port's line to the day's log below logFolder (local path with
// a trailing '/'), creating the folder and the file with its header when
// missing. False, with an error text, when it could not be written.
bool appendRunLog(const std::string& logFolder, const SystemTime& today, const InitDiskPara& record,
                  std::string& error);

// The per-port status file of a command-line run: 2048 bytes, the final
// status text followed by zero bytes.
bool writeInitCardStatusFile(const std::string& path, std::string_view finalStatus);

} // namespace mp
