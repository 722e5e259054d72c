// The pretest error table: the result codes the drive's pretest firmware
// reports (high byte the pretest step, low byte its result), each with the
// step's name ("Error Type") and a description. Workers look codes up from
// their threads; the table is constant, so no lock is needed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mp {

struct PretestErrorEntry {
    uint32_t code = 0;
    std::string_view type;        // at most 123 characters
    std::string_view description; // at most 127 characters
};

// All entries in ascending code order.
std::span<const PretestErrorEntry> pretestErrorTable();

// The entry of a code; an unknown code gives that code with empty texts.
PretestErrorEntry pretestErrorLookup(uint32_t code);

// "Error Code:%04X (%s[%s])", the detail text a worker shows for a code.
std::string pretestErrorDetail(uint32_t code);

// One row of the "Pretest Error Code Definition" list.
struct PretestErrorRow {
    std::string code;
    std::string type;
    std::string description;
    bool separator = false;
};
inline constexpr std::string_view kPretestSeparatorCode = "------------";

// The list as the window shows it: a separator row before every group of
// codes with a new high byte except the first, then the entry rows.
std::vector<PretestErrorRow> pretestErrorRows();

// CSV export of the list rows (separator rows are left out): a header line
// and one fixed-width line per entry, CR LF line ends, no quoting.
std::string pretestErrorCsv(std::span<const PretestErrorRow> rows);

inline constexpr std::string_view kPretestCsvFolder = "Log File\\";
inline constexpr std::string_view kPretestCsvName = "KV5190DL_PretestErrorCode.csv";

// Local path of the export below the program folder.
std::string pretestErrorCsvPath(const std::string& programFolder);

// Hint of the Export button: "File save in " + the export's path.
std::string pretestExportHint(const std::string& programFolder);

// Writes the export. Returns false, with nothing written, when the file
// cannot be created (for example when "Log File" does not exist); the window
// then shows nothing. On success `message` is the information box text.
bool exportPretestErrorCsv(const std::string& programFolder, std::span<const PretestErrorRow> rows,
                           std::string& message);

} // namespace mp
