/*
 * Checks the RDT report builder against records from the shared fixture. It covers the drive line,
 * status line, firmware version text, summary, echoed setting lines and bad-block listing. It also
 * covers the count table indexed by channel and CE with its on-screen grid texts, the optional
 * flash unique ID and max-ECC-by-die sections, and the whole file text. Tests poke single bytes of
 * a record (temperature at 9, status at 10, hours at 12, seconds at 14, settings at
 * kRdtSettingCopyOffset) and compare exact strings, so widths and padding are part of each check.
 */
#include "diag/RdtReport.h"

#include "common/ByteOrder.h"
#include "tests/diag/RdtRecordFixture.h"

#include <gtest/gtest.h>

namespace mp {
namespace {

using test::makeRdtRecord;
using test::RdtEntryFields;

// Screen lines put this unit after every temperature; the file text uses kRdtUnitFile instead.
const std::string kUnit(kRdtUnitScreen);

TEST(RdtReport, DriveLine) {
    const std::string longModel(70, 'M');
    struct Case {
        int port;
        uint64_t sectors;
        std::string model;
        std::string line;
    };
    // Size is sectors times 512 bytes: 1953125 sectors is exactly 1,000,000,000 bytes and prints
    // 1000MB, while one sector more switches to whole GB, truncated (976773168 sectors is
    // 500,107,862,016 bytes, so 500GB). The model is cut to 63 characters.
    const Case cases[] = {
        {0, 1953125, "KV SSD", "Disk0:1000MB KV SSD"}, // exactly 1,000,000,000 bytes
        {1, 1953126, "KV SSD", "Disk1:1GB KV SSD"},
        {3, 976773168, "KV5190 512GB", "Disk3:500GB KV5190 512GB"},
        {11, 0, "", "Disk11:0MB "},
        {5, 2000409264, longModel, "Disk5:1024GB " + longModel.substr(0, 63)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rdtDriveLine(c.port, c.sectors, c.model), c.line);
}

TEST(RdtReport, StatusLines) {
    struct Case {
        uint16_t status;
        const char* line;
    };
    // Every nonzero status prints its four hex digits and a reason; values with no reason of their
    // own, such as 0x0100 and 0x0004, read Undefine fail.
    const Case cases[] = {
        {0x0000, "RDT Pass"},
        {0x0152, "RDT Fail(0x0152) : Temperature fail count over TH"},
        {0x0100, "RDT Fail(0x0100) : Undefine fail"},
        {0x00FE, "RDT Fail(0x00FE) : RDT not finished"},
        {0x0050, "RDT Fail(0x0050) : Flash timeout"},
        {0x0001, "RDT Fail(0x0001) : Read fail count over TH"},
        {0x0002, "RDT Fail(0x0002) : Erase fail count over TH"},
        {0x0003, "RDT Fail(0x0003) : Program fail count over TH"},
        {0xAB53, "RDT Fail(0xAB53) : Total fail count over TH"},
        {0x0004, "RDT Fail(0x0004) : Undefine fail"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rdtStatusLine(c.status), c.line);
}

TEST(RdtReport, VersionText) {
    struct Case {
        std::array<uint8_t, 4> bytes;
        const char* text;
    };
    // The letter follows the second byte read as BCD, 17 giving Q and 23 giving W, six letters on;
    // the last two bytes print as hex. A non-BCD year (0x2A) and year 00 both give '?'.
    const Case cases[] = {
        {{0x20, 0x23, 0x08, 0x15}, "W0815"},
        {{0x20, 0x17, 0x01, 0x0A}, "Q010A"},
        {{0x20, 0x2A, 0xFF, 0x00}, "?FF00"}, // not BCD: no letter
        {{0x00, 0x00, 0x00, 0x00}, "?0000"}, // an empty version would make a NUL
    };
    for (const auto& c : cases)
        EXPECT_EQ(rdtVersionText(c.bytes), c.text);
}

TEST(RdtReport, PassingRecord) {
    // Fixture defaults: status 0, 3 hours and 125 seconds printed as 3:02:05, and 45 degrees.
    const auto rec = makeRdtRecord();
    const RdtReport r = buildRdtReport(RdtResultView(rec), {}, {});
    EXPECT_TRUE(r.found);
    EXPECT_TRUE(r.summary.pass);
    EXPECT_EQ(r.summary.lines, (std::vector<std::string>{
                                   "RDT Pass",
                                   "RDT FW Ver:W0815",
                                   "RDT total fail count : 0",
                                   "RDT program fail count : 0",
                                   "RDT erase fail count : 0",
                                   "RDT read fail count : 0",
                                   "3:02:05",
                                   "45" + kUnit,
                               }));
    EXPECT_EQ(r.settingLines, (std::vector<std::string>{
                                  "Ref Mode : Reference total bad",
                                  "SLC loop : 1",
                                  "SLC ECC threshold : disable",
                                  "TLC loop : 2",
                                  "TLC ECC threshold : 40 bits",
                                  "Erase mode : Enable",
                                  "Program mode : Enable",
                                  "Read mode : Enable",
                                  "Test mode : Write all block then read",
                                  "Temperature threshold : Don't care",
                                  "Total fail threshold : Don't care",
                                  "Erase fail threshold : 3 counts",
                                  "Program fail threshold : Don't care",
                                  "Read fail threshold : 255 counts",
                              }));
    // With no entries not even the bad-block title is produced.
    EXPECT_TRUE(r.badBlockLines.empty());
    // Grid slot ce * 4 + ch; only CE 0 to 3 get text, and the CE 4 to 7 slots stay empty.
    for (unsigned ce = 0; ce < 8; ++ce)
        for (unsigned ch = 0; ch < 4; ++ch)
            EXPECT_EQ(r.grid[ce * 4 + ch], ce < 4 ? std::optional<std::string>("0") : std::nullopt);
}

TEST(RdtReport, FailingRecordSummary) {
    std::vector<RdtEntryFields> entries(3);
    entries[0].type = RdtFailType::Erase;
    entries[1].type = RdtFailType::Program;
    entries[2].type = RdtFailType::Read;
    auto rec = makeRdtRecord(entries);
    // Status 0x0152 at offset 10, then 71 hours and 3599 seconds, which print as 71:59:59;
    // temperature 7 is padded to width two.
    putLe16(&rec[10], 0x0152);
    putLe16(&rec[12], 71);
    putLe16(&rec[14], 3599);
    rec[9] = 7;
    const RdtSummary s = rdtSummary(RdtResultView(rec));
    EXPECT_FALSE(s.pass);
    EXPECT_EQ(s.lines, (std::vector<std::string>{
                           "RDT Fail(0x0152) : Temperature fail count over TH",
                           "RDT FW Ver:W0815",
                           "RDT total fail count : 3",
                           "RDT program fail count : 1",
                           "RDT erase fail count : 1",
                           "RDT read fail count : 1",
                           "71:59:59",
                           " 7" + kUnit,
                       }));
}

// Each case changes the echoed setting block and names the line that shows it.
TEST(RdtReport, SettingLines) {
    struct Case {
        size_t offset;
        std::vector<uint8_t> bytes;
        size_t line;
        std::string text;
    };
    // Ref mode byte 2 prints an empty name. An ECC threshold of 255 means disable, and a fail
    // threshold of zero means Don't care. Offsets 8 and 9 are read little-endian: 0x02, 0x01 gives
    // 258. Mode byte 0x02 keeps only program of the three flags the fixture's 0x87 sets, and it
    // also changes the test mode.
    const Case cases[] = {
        {4, {1}, 0, "Ref Mode : No reference mode"},
        {4, {2}, 0, "Ref Mode : "},
        {0, {127}, 1, "SLC loop : 127"},
        {5, {30}, 2, "SLC ECC threshold : 30 bits"},
        {32, {0}, 3, "TLC loop : 0"},
        {6, {255}, 4, "TLC ECC threshold : disable"},
        {1, {0x02}, 5, "Erase mode : Disable"},
        {1, {0x02}, 6, "Program mode : Enable"},
        {1, {0x02}, 7, "Read mode : Disable"},
        {1, {0x02}, 8, "Test mode : One block write/read"},
        {7, {85}, 9, "Temperature threshold : 85" + kUnit},
        {8, {0x02, 0x01}, 10, "Total fail threshold : 258 counts"},
        {10, {0, 0}, 11, "Erase fail threshold : Don't care"},
        {12, {1, 0}, 12, "Program fail threshold : 1 counts"},
        {14, {0, 0}, 13, "Read fail threshold : Don't care"},
    };
    for (const auto& c : cases) {
        auto rec = makeRdtRecord();
        std::copy(c.bytes.begin(), c.bytes.end(), rec.begin() + kRdtSettingCopyOffset + c.offset);
        const auto lines = rdtSettingLines(RdtResultView(rec));
        // The setting list always has 14 lines, whatever the bytes hold.
        ASSERT_EQ(lines.size(), 14u);
        EXPECT_EQ(lines[c.line], c.text) << "setting byte " << c.offset;
    }
}

// Columns of one bad-block line, as the header names them.
std::string entryLine(std::string_view fail, std::string_view seq, std::string_view loop,
                      std::string_view mode, std::string_view block, std::string_view page,
                      std::string_view ecc, std::string_view chCeLunPlane, std::string_view temp,
                      std::string_view timeOut) {
    // The unit follows the temperature column, so every expected entry line carries it in the same
    // place.
    return std::string(fail) + std::string(seq) + std::string(loop) + std::string(mode) + std::string(block) +
           std::string(page) + std::string(ecc) + std::string(chCeLunPlane) + std::string(temp) + kUnit +
           std::string(timeOut);
}

TEST(RdtReport, BadBlockEntryOfEachKind) {
    // Field order is type, tlc, timeOut, loop, block, page, channel, ce, lun, plane, unc,
    // temperature and maxEcc.
    const std::vector<RdtEntryFields> entries = {
        {RdtFailType::Erase, false, false, 1, 0x0123, 7, 1, 2, 0, 1, false, 45, 0},
        {RdtFailType::Program, true, true, 2, 0x1A2B, 64, 3, 0, 1, 3, false, 50, 12},
        {RdtFailType::Read, true, false, 10, 5, 1000, 0, 1, 0, 0, true, 60, 0},
        {RdtFailType::Pass, false, true, 1234, 0xFFFF, 0xFFFF, 15, 15, 15, 15, false, 255, 65535},
        {RdtFailType::Erase, true, false, 3, 0x0400, 0, 2, 3, 0, 0, false, 45, 0},
        {RdtFailType::Read, false, false, 4, 0x0010, 0x0100, 1, 1, 0, 2, false, 45, 123},
    };
    const auto rec = makeRdtRecord(entries);
    const auto lines = rdtBadBlockLines(RdtResultView(rec), {}, {});
    // Erase lines show xx for the page, UNC replaces the ECC value, and TLC and timeout flags
    // print as mode and Yes or No. Fail numbers count per type (Erase Fail 2 is the fifth entry)
    // while Seq counts all entries. A five-digit block or page widens its 15-character column by
    // one instead of being cut.
    const std::vector<std::string> expected = {
        "<<<   Bad Block Information   >>>",
        "Fail type          Seq   Loop  Mode    Block          Page           Max ECC  CH  CE  Lun  Plane   "
        "Temp  TimeOut",
        std::string(112, '-'),
        entryLine("Erase Fail 1       ", "   1", "     1", "  SLC     ", "0x0123 / 291   ", "xx             ",
                  "      0", "   1   2    0      1", "  45", "       No"),
        entryLine("Program Fail 1     ", "   2", "     2", "  TLC     ", "0x1A2B / 6699  ", "0x0040 / 64    ",
                  "     12", "   3   0    1      3", "  50", "      Yes"),
        entryLine("Read Fail 1        ", "   3", "    10", "  TLC     ", "0x0005 / 5     ", "0x03E8 / 1000  ",
                  "    UNC", "   0   1    0      0", "  60", "       No"),
        entryLine("Pass               ", "   4", "  1234", "  SLC     ", "0xFFFF / 65535  ",
                  "0xFFFF / 65535  ", "  65535", "  15  15   15     15", " 255", "      Yes"),
        entryLine("Erase Fail 2       ", "   5", "     3", "  TLC     ", "0x0400 / 1024  ", "xx             ",
                  "      0", "   2   3    0      0", "  45", "       No"),
        entryLine("Read Fail 2        ", "   6", "     4", "  SLC     ", "0x0010 / 16    ", "0x0100 / 256   ",
                  "    123", "   1   1    0      2", "  45", "       No"),
    };
    EXPECT_EQ(lines, expected);
}

TEST(RdtReport, HeaderRepeatsEvery16Entries) {
    const auto rec = makeRdtRecord(std::vector<RdtEntryFields>(20));
    const auto lines = rdtBadBlockLines(RdtResultView(rec), {}, {});
    // With 20 entries: title, header and rule, 16 entries, header and rule again, then 4 entries,
    // for 25 lines.
    ASSERT_EQ(lines.size(), 1u + 2 + 16 + 2 + 4);
    for (size_t at : {size_t(1), size_t(19)}) {
        EXPECT_EQ(lines[at].substr(0, 9), "Fail type") << at;
        EXPECT_EQ(lines[at + 1], std::string(112, '-')) << at;
    }
    // Default entries are read fails, so the per-type number and Seq match.
    EXPECT_EQ(lines[18].substr(0, 23), "Read Fail 16         16");
    EXPECT_EQ(lines[21].substr(0, 23), "Read Fail 17         17");
}

TEST(RdtReport, CountTableAndGrid) {
    std::vector<RdtEntryFields> entries(6);
    // Counts are indexed [channel][ce]: channel 7 is counted, but the grid only covers channels
    // and CEs 0 to 3, and channel 8 or CE 4 is dropped from the table altogether.
    entries[0].channel = 1, entries[0].ce = 2;
    entries[1].channel = 1, entries[1].ce = 2;
    entries[2].channel = 3, entries[2].ce = 3;
    entries[3].channel = 7, entries[3].ce = 0; // counted, but outside the grid
    entries[4].channel = 8, entries[4].ce = 0; // outside the table
    entries[5].channel = 0, entries[5].ce = 4; // outside the table
    const auto rec = makeRdtRecord(entries);
    const RdtReport r = buildRdtReport(RdtResultView(rec), {}, {});
    RdtBadCountTable expected{};
    expected[1][2] = 2;
    expected[3][3] = 1;
    expected[7][0] = 1;
    EXPECT_EQ(r.counts, expected);
    EXPECT_EQ(r.grid[2 * 4 + 1], "2");
    EXPECT_EQ(r.grid[3 * 4 + 3], "1");
    EXPECT_EQ(r.grid[0], "0");
    EXPECT_EQ(r.grid[1 * 4 + 0], "0"); // CE 4 of the fifth entry is not CE 0 of row 1
    for (size_t i = 16; i < kRdtGridEdits; ++i)
        EXPECT_FALSE(r.grid[i].has_value()) << i;
    // Resetting the grid gives the same texts as an all-zero table.
    EXPECT_EQ(rdtGridReset(), rdtGridTexts(RdtBadCountTable{}));
}

// Only 4096 entries exist; the bytes behind them are the second half of the
// record and must neither be listed nor counted.
TEST(RdtReport, MoreThan4096Entries) {
    RdtEntryFields e;
    e.channel = 2;
    e.ce = 1;
    // 294912 bytes is two records of 147456; 16384 + 4096 * 32 = 147456, so entry 4097 onward
    // would overlap the second copy starting with RDT@.
    auto rec = makeRdtRecord(std::vector<RdtEntryFields>(kRdtMaxBadEntries, e), 294912);
    // The header claims 5000 entries; listing and counting stop at 4096, but the summary still
    // prints the header's total.
    putLe16(&rec[32], 5000);
    std::memcpy(&rec[147456], "RDT@", 4);
    for (size_t i = kRdtMaxBadEntries; i < 4200; ++i)
        test::putRdtEntry(rec, i, e);
    const RdtResultView view(rec);
    EXPECT_TRUE(view.check().valid());
    const RdtReport r = buildRdtReport(view, {}, {});
    EXPECT_EQ(r.counts[2][1], kRdtMaxBadEntries);
    EXPECT_EQ(r.grid[1 * 4 + 2], "4096");
    // The title, 4096 entry lines, and a header and rule for each of the 256 blocks of 16.
    EXPECT_EQ(r.badBlockLines.size(), 1 + kRdtMaxBadEntries + 2 * (kRdtMaxBadEntries / 16));
    EXPECT_EQ(r.badBlockLines.back().substr(0, 23), "Read Fail 4096     4096");
    EXPECT_EQ(r.summary.lines[2], "RDT total fail count : 5000");
}

TEST(RdtReport, FlashUidAndMaxEccByDie) {
    auto rec = makeRdtRecord();
    for (unsigned ce = 0; ce < 4; ++ce)
        for (unsigned ch = 0; ch < 4; ++ch)
            for (unsigned die = 0; die < 4; ++die)
                putLe16(&rec[48 + 64 * ce + 16 * ch + 2 * die], uint16_t(100 * die + 10 * ce + ch));
    putLe16(&rec[48 + 64 * 3 + 16 * 3 + 2 * 3], 1234); // wider than the column
    std::vector<uint8_t> uid(kFlashUidBufferBytes, 0);
    for (size_t i = 0; i < 16; ++i) {
        uid[i] = uint8_t(0xA0 + i);             // CE 0, CH 0
        // The UID buffer holds 32 bytes per slot (ce * 4 + ch), and only the first 16 of each are
        // printed.
        uid[(1 * 4 + 2) * 32 + i] = uint8_t(i); // CE 1, CH 2
        uid[(7 * 4 + 3) * 32 + i] = 0xFF;       // CE 7, CH 3
        uid[(7 * 4 + 3) * 32 + 16 + i] = 0x11;  // not part of the id
    }
    const auto all = rdtBadBlockLines(RdtResultView(rec), uid, {true, true});
    // Two title lines, 32 UID lines for 8 CEs by 4 channels, two title lines, two header lines,
    // then four CE rows; no entries means no bad-block lines.
    ASSERT_EQ(all.size(), 2u + 32 + 2 + 2 + 4);
    EXPECT_EQ(all[0], std::string(103, '-'));
    EXPECT_EQ(all[1], "<<<   Flash Unique ID   >>>");
    EXPECT_EQ(all[2], "CH0,CE0:A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF");
    EXPECT_EQ(all[3], "CH1,CE0:00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    // The UID lines go by CE, with the channel changing fastest, so CE 1 channel 2 is the seventh
    // line.
    EXPECT_EQ(all[2 + 6], "CH2,CE1:00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
    EXPECT_EQ(all[33], "CH3,CE7:FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF");
    EXPECT_EQ(all[34], std::string(103, '-'));
    EXPECT_EQ(all[35], "<<<   RDT Max ECC by Die   >>>");
    EXPECT_EQ(all[36],
              "              DIE0                      DIE1                      DIE2                   "
              "   DIE3");
    EXPECT_EQ(all[37],
              "       CH0  CH1  CH2  CH3        CH0  CH1  CH2  CH3        CH0  CH1  CH2  CH3        CH0  "
              "CH1  CH2  CH3");
    EXPECT_EQ(all[38],
              "  CE0    0    1    2    3   CE0  100  101  102  103   CE0  200  201  202  203   CE0  300  "
              "301  302  303");
    // 1234 overflows the four-wide column and makes the line longer rather than being truncated.
    EXPECT_EQ(all[41],
              "  CE3   30   31   32   33   CE3  130  131  132  133   CE3  230  231  232  233   CE3  330  "
              "331  332  1234");

    // Without a unique-ID buffer only the title stands; each option alone
    // adds only its own part.
    const auto noBuffer = rdtBadBlockLines(RdtResultView(rec), {}, {true, false});
    // With the UID option on but no buffer, only the rule and title appear.
    EXPECT_EQ(noBuffer, (std::vector<std::string>{std::string(103, '-'), "<<<   Flash Unique ID   >>>"}));
    const auto eccOnly = rdtBadBlockLines(RdtResultView(rec), uid, {false, true});
    EXPECT_EQ(eccOnly, std::vector<std::string>(all.begin() + 34, all.end()));
}

TEST(RdtReport, FileText) {
    const std::vector<RdtEntryFields> entries = {
        {RdtFailType::Erase, false, false, 1, 0x0123, 7, 1, 2, 0, 1, false, 45, 0},
        {RdtFailType::Program, true, true, 2, 0x0042, 64, 6, 3, 1, 3, false, 50, 12},
    };
    auto rec = makeRdtRecord(entries);
    putLe16(&rec[10], 0x0003);
    const std::string u(kRdtUnitFile);
    // Channel 6 CE 3 lands in the seventh column of the CE3 row, so the file table shows eight
    // channel columns though its header names four. Bad-block lines end in CRLF and all other
    // lines in LF, and the text ends with a rule and the end marker.
    const std::string expected =
        "=== RDT Setting ======================\n"
        "Ref Mode : Reference total bad\n"
        "SLC loop : 1\n"
        "SLC ECC threshold : disable\n"
        "TLC loop : 2\n"
        "TLC ECC threshold : 40 bits\n"
        "Erase mode : Enable\n"
        "Program mode : Enable\n"
        "Read mode : Enable\n"
        "Test mode : Write all block then read\n"
        "Temperature threshold : Don't care\n"
        "Total fail threshold : Don't care\n"
        "Erase fail threshold : 3 counts\n"
        "Program fail threshold : Don't care\n"
        "Read fail threshold : 255 counts\n"
        "=== RDT Summary ======================\n"
        "RDT Fail(0x0003) : Program fail count over TH\n"
        "RDT FW Ver:W0815\n"
        "RDT total fail count : 2\n"
        "RDT program fail count : 1\n"
        "RDT erase fail count : 1\n"
        "RDT read fail count : 0\n"
        "3:02:05\n"
        "45" +
        u +
        "\n"
        "=== RDT Bad Block ======================\n"
        "     CH0  CH1  CH2  CH3\n"
        "CE0    0    0    0    0    0    0    0    0\n"
        "CE1    0    0    0    0    0    0    0    0\n"
        "CE2    0    1    0    0    0    0    0    0\n"
        "CE3    0    0    0    0    0    0    1    0\n"
        "<<<   Bad Block Information   >>>\r\n"
        "Fail type          Seq   Loop  Mode    Block          Page           Max ECC  CH  CE  Lun  Plane   "
        "Temp  TimeOut\r\n" +
        std::string(112, '-') + "\r\n" +
        "Erase Fail 1          1     1  SLC     0x0123 / 291   xx                   0   1   2    0      1  "
        "45" +
        u + "       No\r\n" +
        "Program Fail 1        2     2  TLC     0x0042 / 66    0x0040 / 64         12   6   3    1      3  "
        "50" +
        u + "      Yes\r\n" + std::string(112, '-') + "\n" + "RDT Result End " + std::string(97, '-') + "\n";
    EXPECT_EQ(rdtReportFileText(RdtResultView(rec), {}, {}), expected);
    // The file unit is held to this exact three-byte sequence so any change to the constant shows
    // up here.
    EXPECT_EQ(u, "\xA1\x43\x43");
}

TEST(RdtReport, FileTextPlacesTheOptionalPartsAfterTheCountTable) {
    const auto rec = makeRdtRecord(std::vector<RdtEntryFields>(1));
    const std::vector<uint8_t> uid(kFlashUidBufferBytes, 0x5A);
    // Both optional parts come after the count table and before the bad-block information, each
    // opened by a 103-dash rule.
    const std::string text = rdtReportFileText(RdtResultView(rec), uid, {true, true});
    const std::string dashes(103, '-');
    const std::string uidLine = "CH3,CE7:5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A";
    EXPECT_NE(text.find("CE3    0    0    0    0    0    0    0    0\n" + dashes +
                        "\n<<<   Flash Unique ID   >>>\nCH0,CE0:5A"),
              std::string::npos);
    EXPECT_NE(text.find(uidLine + "\n" + dashes + "\n<<<   RDT Max ECC by Die   >>>\n"), std::string::npos);
    EXPECT_NE(
        text.find(
            "  CE3    0    0    0    0   CE3    0    0    0    0   CE3    0    0    0    0   CE3    0    0"
            "    0    0\n<<<   Bad Block Information   >>>\r\n"),
        std::string::npos);
}

} // namespace
} // namespace mp
