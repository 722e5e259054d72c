/*
 * Keeps the pretest error table as a constant array sorted by code and serves it three ways.
 * Workers look codes up to build their detail texts. The definition window gets list rows with
 * separator rows. The export writes those rows as a fixed-width CSV below the program folder. The
 * export path and the Export button's hint both come from pretestErrorCsvPath, so they always name
 * the same file.
 */
#include "diag/PretestErrorCodes.h"

#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"

#include <algorithm>
#include <array>

namespace mp {

namespace {

// Every entry whose low byte is zero uses this text.
constexpr std::string_view kPass = "Cmd Pass";

// Must stay in ascending code order. pretestErrorLookup binary-searches it, and pretestErrorRows
// starts a new group wherever the high byte differs from the entry before. If there were fewer
// initialisers than 74, the rest would be zero-code entries at the end and break that order.
constexpr std::array<PretestErrorEntry, 74> kTable = {{
    {0x0101, "Reset Drive", "Invalid OpCode"},

    {0x0700, "Sram Test", kPass},
    {0x0701, "Sram Test", "SRAM test fail"},

    {0x0800, "Flash Connectivity Test", kPass},

    {0x0C00, "Tran Adj", kPass},
    {0x0C01, "Tran Adj", "ZQ Calibration Fail"},
    {0x0C02, "Tran Adj", "DCC RE Training Not Finished"},
    {0x0C03, "Tran Adj", "DCC RE Training Disable"},
    {0x0C04, "Tran Adj", "Dcc Read Training Pick 1st Fail"},
    {0x0C05, "Tran Adj", "Dcc Read Training Deskew Fail"},
    {0x0C06, "Tran Adj", "Dcc Write Training Pick 1st Fail"},
    {0x0C07, "Tran Adj", "Dcc Write Training Deskew Fail"},
    {0x0C08, "Tran Adj", "Train Adj W CmdQ Halt"},
    {0x0C09, "Tran Adj", "Train Adj R CmdQ Halt"},
    {0x0C0A, "Tran Adj", "Train Adj R Fail"},
    {0x0C0B, "Tran Adj", "Train Adj W Fail"},

    {0x0D00, "Set Disk Capacity", kPass},
    {0x0D01, "Set Disk Capacity", "Too Much Bad"},
    {0x0D02, "Set Disk Capacity", "Data Block Less than Data Sector"},
    {0x0D03, "Set Disk Capacity", "Spare Ratio Zero"},
    {0x0D04, "Set Disk Capacity", "Good Block Less than Fw Min Block"},
    {0x0D05, "Set Disk Capacity", "Used Block Not Match Total Block"},

    {0x0E00, "Set Ch Ce Map", kPass},
    {0x0E01, "Set Ch Ce Map", "Die Number per Ce are different with database"},
    {0x0E02, "Set Ch Ce Map", "Ce location per Ch are different"},
    {0x0E03, "Set Ch Ce Map", "CeMap mismatch setting"},
    {0x0E04, "Set Ch Ce Map", "ChMap mismatch setting"},
    {0x0E05, "Set Ch Ce Map", "The number for Ch/Ce is zero"},

    {0x0F00, "Gen Diff Addr Table", kPass},
    {0x0F01, "Gen Diff Addr Table", "RT Pool Over Bound"},
    {0x0F02, "Gen Diff Addr Table", "Max good block numbers less than diff numbers"},
    {0x0F03, "Gen Diff Addr Table", "Type2 over bound fail"},
    {0x0F04, "Gen Diff Addr Table", "Diff table over bound"},
    {0x0F05, "Gen Diff Addr Table", "Phy block over bound"},
    {0x0F06, "Gen Diff Addr Table", "Check bit map over bound"},
    {0x0F07, "Gen Diff Addr Table", "Diff reMapping fail"},

    {0x1000, "Calculate info block buffer size", kPass},
    {0x1001, "Calculate info block buffer size", "Get Total Plane of BadBlockStatus Table Fail"},
    {0x1002, "Calculate info block buffer size", "Get Total Plane of Core 0 ISP Code Fail"},
    {0x1003, "Calculate info block buffer size", "Get Total Plane of Core 1 ISP Code Fail"},
    {0x1004, "Calculate info block buffer size", "Buffer OverFlow"},
    {0x1005, "Calculate info block buffer size", "Info Size Over Bound SLC Block"},

    {0x1200, "Build Parameter Table", kPass},
    {0x1201, "Build Parameter Table", "Get Flash Type Error"},
    {0x1202, "Build Parameter Table", "TotalFBlockOverThreshold"},
    {0x1203, "Build Parameter Table", "Check parameter table correctness fail"},

    {0x1500, "Tran RTC", kPass},
    {0x1501, "Tran RTC", "Tran RTC Failed"},

    {0x2300, "SetSysBlock & BoundaryBlock", kPass},

    {0x2600, "Set card mode", kPass},

    {0x3000, "Scan Original Bad Block", kPass},

    {0x3200, "Scan Erase Bad Block", kPass},
    {0x3201, "Scan Erase Bad Block", "Erase Timeout"},

    {0x3300, "Calculate Bad Block Count", kPass},

    {0x3400, "GenBadBlockBitMap", kPass},

    {0x3500, "Ref RDT Bad", kPass},
    {0x3501, "Ref RDT Bad", "Can't find RDT block"},
    {0x3502, "Ref RDT Bad", "Read RDT Result Fail"},
    {0x3503, "Ref RDT Bad", "Read RDT Info Fail"},
    {0x3504, "Ref RDT Bad", "Read RDT Bad Info Fail"},

    {0x3700, "check GPIO Setting", kPass},
    {0x3701, "check GPIO Setting", "TogglePin test fail"},
    {0x3702, "check GPIO Setting", "ReliablePin test fail"},

    {0x4200, "SetScanOrgBadBlock Param", kPass},

    {0x5000, "Download Boot ISP", kPass},
    {0x5001, "Download Boot ISP", "Build Read Retry Table Fail"},
    {0x5020, "Download Boot ISP", "Vendor command flow fail when Erase BootISP block"},

    {0x5100, "Download ISP", kPass},
    {0x5101, "Download ISP", "Compare Info Check Sum ECC Fail"},
    {0x5102, "Download ISP", "Compare Info Check Sum Different"},
    {0x5106, "Download ISP", "Compare ISPCS ErrNum For ECC Fail"},
    {0x5109, "Download ISP", "Compare InfoCS ErrNum For Different"},

    {0x5220, "Download MPInfo", "Vendor command flow fail when Erase MPinfo block"},

    {0xFFFF, "No define", "Unknow error"},
}};

// These fill the type and description columns of separator rows.
constexpr std::string_view kSepType = "------------------------------------";
constexpr std::string_view kSepDescription =
    "------------------------------------------------------------------";

// Fixed-width export line: code in 10 bytes, type in 40, description in 50.
constexpr size_t kCsvTypeAt = 11;
// Code takes bytes 0..9 with a comma at 10, type takes 11..50 with a comma at 51, and description
// takes 52..101. Every line is 102 bytes before its CR LF.
constexpr size_t kCsvDescriptionAt = 52;
constexpr size_t kCsvTextBytes = 102;

// Replaces exactly as many bytes as it writes, so the line keeps its fixed length. A text shorter
// than its field leaves the spaces already there as padding.
void place(std::string& line, size_t at, size_t width, std::string_view text) {
    // Every text of the table fits its field; clipping keeps one overlong
    // text from shifting the columns of the line.
    line.replace(at, std::min(text.size(), width), text.substr(0, width));
}

} // namespace

std::span<const PretestErrorEntry> pretestErrorTable() {
    return kTable;
}

// An unlisted code such as 0x0C0C lands on 0x0D00 and fails the equality test. It comes back with
// its own code and empty texts.
PretestErrorEntry pretestErrorLookup(uint32_t code) {
    auto it = std::lower_bound(kTable.begin(), kTable.end(), code,
                               [](const PretestErrorEntry& e, uint32_t c) { return e.code < c; });
    if (it != kTable.end() && it->code == code) return *it;
    return {code, {}, {}};
}

// Unknown codes still give a line, with empty texts: 0x0C0C becomes "Error Code:0C0C ([])".
std::string pretestErrorDetail(uint32_t code) {
    const PretestErrorEntry e = pretestErrorLookup(code);
    return format("Error Code:%04X (%s[%s])", code, std::string(e.type).c_str(),
                  std::string(e.description).c_str());
}

// 0x0101 followed by 0x0700 gets a separator between them, while 0x0C00..0x0C0B stay one group.
// The 24 extra reserved slots are only a capacity hint for separator rows.
std::vector<PretestErrorRow> pretestErrorRows() {
    std::vector<PretestErrorRow> rows;
    rows.reserve(kTable.size() + 24);
    for (size_t i = 0; i < kTable.size(); ++i) {
        const PretestErrorEntry& e = kTable[i];
        if (i > 0 && (e.code >> 8) != (kTable[i - 1].code >> 8))
            rows.push_back({std::string(kPretestSeparatorCode), std::string(kSepType),
                            std::string(kSepDescription), true});
        rows.push_back({format("0x%04X", e.code), std::string(e.type), std::string(e.description), false});
    }
    return rows;
}

// Separator rows are recognised by their code text rather than by the separator flag.
std::string pretestErrorCsv(std::span<const PretestErrorRow> rows) {
    std::string out = "Error Code,Error Type" + std::string(30, ' ') + ",Error Description\r\n";
    for (const PretestErrorRow& row : rows) {
        if (row.code == kPretestSeparatorCode) continue;
        // Starts from 102 spaces, drops each text into its slot, then writes the two commas. A
        // code like "0x0C01" fills 6 of its 10 bytes.
        std::string line(kCsvTextBytes, ' ');
        place(line, 0, kCsvTypeAt - 1, row.code);
        place(line, kCsvTypeAt, kCsvDescriptionAt - 1 - kCsvTypeAt, row.type);
        place(line, kCsvDescriptionAt, kCsvTextBytes - kCsvDescriptionAt, row.description);
        line[kCsvTypeAt - 1] = ',';
        line[kCsvDescriptionAt - 1] = ',';
        out += line;
        out += "\r\n";
    }
    return out;
}

std::string pretestErrorCsvPath(const std::string& programFolder) {
    return resolvePath(std::string(kPretestCsvFolder) + std::string(kPretestCsvName), programFolder);
}

std::string pretestExportHint(const std::string& programFolder) {
    return "File save in " + pretestErrorCsvPath(programFolder);
}

// A false return leaves the caller's message untouched, because it is set only after the file has
// been written.
bool exportPretestErrorCsv(const std::string& programFolder, std::span<const PretestErrorRow> rows,
                           std::string& message) {
    // The export goes only into an existing "Log File" folder (start-up makes
    // it); it never creates folders of its own.
    if (!folderExists(resolvePath(kPretestCsvFolder, programFolder))) return false;
    const std::string path = pretestErrorCsvPath(programFolder);
    if (!writeFileAtomic(path, pretestErrorCsv(rows))) return false;
    message = "File location at:\r\n\"" + path + "\"";
    return true;
}

} // namespace mp
