// The texts of the RDT report: the drive line, the setting, summary and
// bad-block sections and the bad-block grid of the "RDT Result" page, and the
// text file saved beside a raw RDT record. The window and mpcli show these
// lines as they stand; the file holds the same texts under section titles.
//
// The temperature unit is the one difference: the files carry it as the
// report files always have (the Big5 bytes A1 43 and "C", a small circle and
// "C"), the screen texts in UTF-8 as the RDT setting form shows it.
#pragma once

#include "diag/RdtResult.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mp {

inline constexpr std::string_view kRdtUnitFile = "\xA1"
                                                 "CC";
inline constexpr std::string_view kRdtUnitScreen = "\xC2\xB0"
                                                   "C";

// Error box of Save RDT when no Read-RDT run has left results.
inline constexpr std::string_view kRdtNothingToSaveText =
    "No Valid RDT Result found, have to Read RDT first!!";

// Station options that add parts to the bad-block section.
struct RdtReportOptions {
    bool flashUid = false;    // EnableReadFlashUidInRDT: the flash unique ids
    bool maxEccByDie = false; // EnableReadMaxEccByDieInRDT: the max ECC table
};

// "Disk%d:%dMB %s" / "Disk%d:%dGB %s": the port, its capacity (sectors of
// 512 bytes; MB up to 1,000,000,000 bytes, GB above) and the model name
// (at most 63 characters).
std::string rdtDriveLine(int port, uint64_t sectors, std::string_view model);

// "RDT Pass", or "RDT Fail(0x%04X) : " and the reason of the low byte.
std::string rdtStatusLine(uint16_t status);

// Setting section: the echoed setting block, one line per setting. Empty
// when the record does not reach the block.
std::vector<std::string> rdtSettingLines(const RdtResultView& record);

// Summary section. pass chooses the memo's colour (green, else red): a sound
// record with status 0. A damaged record adds one line per fault after what
// it still holds; a record without "RDT@" gives just "RDT Result not found !!".
struct RdtSummary {
    bool pass = false;
    std::vector<std::string> lines;
};
RdtSummary rdtSummary(const RdtResultView& record);

// Bad-block counts by channel (0 ... 7) and CE (0 ... 3) of the listed
// entries; entries outside that range are not counted.
using RdtBadCountTable = std::array<std::array<uint32_t, 4>, 8>;
RdtBadCountTable rdtBadCounts(const RdtResultView& record);

// Bad-block section as the memo shows it: the flash unique ids and the max
// ECC table when the options ask for them, then the bad-block information,
// one line per entry under a header repeated every 16 entries. uid: the
// port's flash unique-ID buffer, empty when there is none.
std::vector<std::string> rdtBadBlockLines(const RdtResultView& record, std::span<const uint8_t> uid,
                                          const RdtReportOptions& options);

// The 32 grid edits EDT_RdtBadCE0CH0 ... EDT_RdtBadCE7CH3, index CE * 4 + CH.
// A value is the edit's new text; nullopt leaves the edit as it is (only
// CE 0 ... 3 by CH 0 ... 3 are ever filled).
inline constexpr size_t kRdtGridEdits = 32;
using RdtGridTexts = std::array<std::optional<std::string>, kRdtGridEdits>;
RdtGridTexts rdtGridTexts(const RdtBadCountTable& counts);
// What Read RDT sets before a run: "0" in the filled part of the grid.
RdtGridTexts rdtGridReset();

// Everything the RDT Result page shows for one port (but the drive line).
// record: the port's RDT buffer up to the length of the result it holds. A
// record without "RDT@" fills only the summary; the other memos stay cleared
// and the grid untouched.
struct RdtReport {
    bool found = false;
    RdtSummary summary;
    std::vector<std::string> settingLines;
    std::vector<std::string> badBlockLines;
    RdtBadCountTable counts{};
    RdtGridTexts grid;
};
RdtReport buildRdtReport(const RdtResultView& record, std::span<const uint8_t> uid,
                         const RdtReportOptions& options);

// The text report of an RDT file: the setting, summary and bad-block
// sections in this order, each under its title, the bad-block section with
// the count table and the closing lines.
std::string rdtReportFileText(const RdtResultView& record, std::span<const uint8_t> uid,
                              const RdtReportOptions& options);

} // namespace mp
