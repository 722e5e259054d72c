/*
 * Checks the pretest error-code table and what is built from it. The table holds 74 entries in
 * strictly ascending code order. Lookup returns the matching entry, or the asked code with empty
 * type and description. The row list adds dash separators between code groups, and the CSV made
 * from those rows must equal a fixture file byte for byte. The export test writes that CSV into an
 * existing "log file" folder under a temporary directory and reads it back, and lookup is also run
 * from twelve threads at once.
 */
#include "diag/PretestErrorCodes.h"

#include "common/FileUtil.h"
#include "tests/common/TempDir.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace mp {
namespace {

// Built from MPTOOL_SOURCE_DIR, so the fixture is found in the source tree wherever the test
// binary runs.
const std::string kExpectedCsv =
    std::string(MPTOOL_SOURCE_DIR) + "/tests/diag/data/pretest_error_codes_expected.csv";

TEST(PretestErrorTable, ShapeAndLimits) {
    auto table = pretestErrorTable();
    // The row test below expects 74 data rows plus 22 separators, so the two counts change
    // together.
    ASSERT_EQ(table.size(), 74u);
    size_t longestType = 0, longestDescription = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        if (i) {
            // A strict less-than against the previous code proves ascending order and no
            // duplicates in one comparison.
            EXPECT_LT(table[i - 1].code, table[i].code) << "codes ascend and occur once";
        }
        longestType = std::max(longestType, table[i].type.size());
        longestDescription = std::max(longestDescription, table[i].description.size());
    }
    // These maxima fit the fixed CSV columns checked in ByteExact: the type field is 40 characters
    // wide (71-byte header minus "Error Code," and ",Error Description\r\n") and the description
    // field is 50 wide.
    EXPECT_EQ(longestType, 32u);
    EXPECT_EQ(longestDescription, 49u);
}

TEST(PretestErrorTable, Lookup) {
    struct Case {
        uint32_t code;
        const char* type;
        const char* description;
    };
    // 0xFFFF is a real entry; 0x0C0C, 0x0000, 0x5103 and 0x1FFFF (beyond 16 bits) are absent and
    // come back with empty strings.
    const Case cases[] = {
        {0x0C05, "Tran Adj", "Dcc Read Training Deskew Fail"},
        {0x0101, "Reset Drive", "Invalid OpCode"},
        {0x5020, "Download Boot ISP", "Vendor command flow fail when Erase BootISP block"},
        {0x5109, "Download ISP", "Compare InfoCS ErrNum For Different"},
        {0xFFFF, "No define", "Unknow error"},
        {0x0C0C, "", ""},
        {0x0000, "", ""},
        {0x5103, "", ""},
        {0x1FFFF, "", ""},
    };
    for (const auto& c : cases) {
        PretestErrorEntry e = pretestErrorLookup(c.code);
        // The requested code is echoed even when nothing matches.
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.type, c.type) << std::hex << c.code;
        EXPECT_EQ(e.description, c.description) << std::hex << c.code;
    }
    EXPECT_EQ(pretestErrorDetail(0x0C05), "Error Code:0C05 (Tran Adj[Dcc Read Training Deskew Fail])");
    // An unknown code still gives a detail line, with four uppercase hex digits and empty
    // brackets.
    EXPECT_EQ(pretestErrorDetail(0x0C0C), "Error Code:0C0C ([])");
    // An unknown code leaves the table as it was.
    EXPECT_EQ(pretestErrorTable().size(), 74u);
}

TEST(PretestErrorTable, LookupFromManyThreads) {
    std::vector<std::thread> workers;
    // Mismatches from all twelve threads are tallied in an atomic so counting them is not itself a
    // data race.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 12; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                if (pretestErrorLookup(0x0E01).description != "Die Number per Ce are different with database")
                    ++wrong;
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(wrong, 0);
}

TEST(PretestErrorList, SeparatorsBetweenGroups) {
    auto rows = pretestErrorRows();
    // Separators appear only where the group changes, for example between 0x0101 and 0x0700 but
    // not between 0x0700 and 0x0701.
    ASSERT_EQ(rows.size(), 74u + 22u);
    size_t separators = 0;
    for (const auto& r : rows) {
        if (!r.separator) continue;
        ++separators;
        EXPECT_EQ(r.code, std::string(12, '-'));
        EXPECT_EQ(r.type, std::string(36, '-'));
        EXPECT_EQ(r.description, std::string(66, '-'));
    }
    EXPECT_EQ(separators, 22u);
    EXPECT_FALSE(rows[0].separator);
    EXPECT_EQ(rows[0].code, "0x0101");
    EXPECT_TRUE(rows[1].separator); // between 0x0101 and 0x0700
    EXPECT_EQ(rows[2].code, "0x0700");
    EXPECT_EQ(rows[3].code, "0x0701"); // same group: no separator
    EXPECT_EQ(rows.back().code, "0xFFFF");
    EXPECT_EQ(rows.back().type, "No define");
}

TEST(PretestErrorExport, ByteExact) {
    std::string expected;
    ASSERT_TRUE(readTextFile(kExpectedCsv, expected));
    auto rows = pretestErrorRows();
    const std::string csv = pretestErrorCsv(rows);
    // A 71-byte header plus 104 bytes per data row: 74 rows, not 96, so separator rows are left
    // out of the CSV though they are passed in.
    EXPECT_EQ(csv.size(), 71u + 74u * 104u);
    EXPECT_EQ(csv, expected);

    // Spot checks straight from the layout, independent of the fixture.
    EXPECT_EQ(csv.substr(0, 71), "Error Code,Error Type                              ,Error Description\r\n");
    size_t at = csv.find("0x5000");
    ASSERT_NE(at, std::string::npos);
    // The code is padded to 10 characters before its comma, so the type starts at offset 11, the
    // description at 11 + 40 + 1 = 52, and CRLF sits at 102.
    EXPECT_EQ(csv.substr(at, 28), "0x5000    ,Download Boot ISP");
    EXPECT_EQ(csv.substr(at + 52, 8), "Cmd Pass");
    EXPECT_EQ(csv.substr(at + 102, 2), "\r\n");
}

TEST(PretestErrorExport, WritesIntoLogFileFolderOnly) {
    test::TempDir dir;
    auto rows = pretestErrorRows();
    std::string message;
    // With no "log file" folder the export fails quietly: it returns false, leaves the message
    // empty and creates no folder.
    EXPECT_FALSE(exportPretestErrorCsv(dir.str(), rows, message));
    EXPECT_TRUE(message.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.str() + "Log File"));

    ASSERT_TRUE(createFolder(dir.str() + "log file"));
    ASSERT_TRUE(exportPretestErrorCsv(dir.str(), rows, message));
    const std::string path = dir.str() + "log file/KV5190DL_PretestErrorCode.csv";
    // The success message puts the full path in quotes after a CRLF.
    EXPECT_EQ(message, "File location at:\r\n\"" + path + "\"");
    EXPECT_EQ(pretestExportHint(dir.str()), "File save in " + path);
    std::string written, expected;
    ASSERT_TRUE(readTextFile(path, written));
    ASSERT_TRUE(readTextFile(kExpectedCsv, expected));
    EXPECT_EQ(written, expected);
    // Replacing an existing export.
    ASSERT_TRUE(exportPretestErrorCsv(dir.str(), rows, message));
    ASSERT_TRUE(readTextFile(path, written));
    EXPECT_EQ(written, expected);
}

} // namespace
} // namespace mp
