/*
 * Tests the views that turn raw drive buffers into text. They cover hex dump lines and the flash
 * population masks and per-channel memos, taken from a drive information table and a status block.
 * They also cover the MPInfo record rows, bad-block counts by CE, channel, plane and die, the
 * splitting of a unit number into a flash address, and the check of a table's signature. The
 * driveInfo helper builds the table that several views read, with the signature at 0, single
 * geometry bytes at 19, 20, 22 and 23, and a little-endian 16-bit block count at 50-51.
 */
#include "diag/BadBlockSummary.h"
#include "diag/DriveInfoTable.h"
#include "diag/FlashMap.h"
#include "diag/HexDump.h"
#include "diag/MpInfoView.h"

#include <gtest/gtest.h>

#include <cstring>

namespace mp {
namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

void putText(Bytes& b, size_t at, std::string_view text) {
    std::memcpy(b.data() + at, text.data(), text.size());
}

// A drive information table with the geometry bytes the views read.
Bytes driveInfo(std::string_view signature, uint8_t planes, uint8_t ces, uint8_t units, uint8_t dies,
                uint16_t blocks = 0) {
    // Other bytes stay zero, so the views read zeros wherever the parameters do not set anything.
    Bytes t(2048, 0);
    putText(t, 0, signature);
    t[19] = planes;
    t[20] = ces;
    t[22] = units;
    t[23] = dies;
    // Little-endian: 0x0064 (100) is stored as 64 00.
    t[50] = uint8_t(blocks);
    t[51] = uint8_t(blocks >> 8);
    return t;
}

// ---------------------------------------------------------------------------
// Hex dump

TEST(HexDump, LinesWithOffsetsBytesAndCharacters) {
    // Bytes 20h-7Fh print as themselves, 7Fh included; 00-1Fh and 80h and above print as '.'.
    Bytes d = {0x00, 0x1F, 0x20, 0x41, 0x7E, 0x7F, 0x80, 0xFF, 'h', 'e',
               'l',  'l',  'o',  '.',  '!',  '~',  0x09, 'Z',  0xC8};
    // Each line is a four-digit offset, the bytes separated by spaces, three spaces, then the
    // characters. A short last line is not padded out to 16 bytes.
    const Lines expected = {
        "0000 00 1F 20 41 7E 7F 80 FF 68 65 6C 6C 6F 2E 21 7E   .. A~\x7F..hello.!~",
        "0010 09 5A C8   .Z.",
    };
    EXPECT_EQ(ShowHexDump(d), expected);
    // No data gives no lines, not a header line.
    EXPECT_TRUE(ShowHexDump({}).empty());

    // 8192 bytes of MPInfo: 512 full lines, offsets in four digits.
    const Lines big = ShowHexDump(Bytes(8192, 'M'));
    ASSERT_EQ(big.size(), 512u);
    // 8192 bytes = 512 lines of 16, and the last line starts at offset 1FF0h.
    EXPECT_EQ(big.back().substr(0, 8), "1FF0 4D ");
    // 4 offset digits, 3 characters per byte (space and two digits), 3 spaces, 16 characters: 71
    // in all.
    EXPECT_EQ(big.back().size(), 4 + 16 * 3 + 3 + 16u);
}

// ---------------------------------------------------------------------------
// Flash map

// A status block whose id at 48 + 32c + 8e reads (90h + 16c + e) 2C 64 44 4B
// c e 77, with the first byte of each hole cleared.
Bytes statusBlock(std::initializer_list<std::pair<int, int>> holes = {}) {
    // Only the first byte of an id decides whether it counts as present, so a hole clears that
    // byte alone and keeps the rest of the id.
    Bytes b(2048, 0);
    for (int c = 0; c < 4; ++c)
        for (int e = 0; e < 4; ++e) {
            const uint8_t id[] = {
                uint8_t(0x90 + 16 * c + e), 0x2C, 0x64, 0x44, 0x4B, uint8_t(c), uint8_t(e), 0x77};
            std::memcpy(&b[48 + 32 * c + 8 * e], id, sizeof id);
        }
    for (auto [c, e] : holes)
        b[48 + 32 * c + 8 * e] = 0;
    return b;
}

TEST(FlashMap, MasksFromTheTableOrFromTheIds) {
    struct Case {
        const char* name;
        Bytes table;
        Bytes status;
        FlashMasks expected;
    };
    // A table whose signature driveInfoIs5190 accepts takes its masks from bytes 16 and 17 instead
    // of from the ids.
    Bytes t5190 = driveInfo("KV5190PARA", 2, 4, 8, 2);
    t5190[16] = 0x05; // CE mask
    t5190[17] = 0x03; // channel mask
    // In the third case a cleared CE 0 removes channel 2 (mask 0x0B), while CE 3 stays in the CE
    // mask because other channels have it. In the short-buffer case, bytes 48 and 56 are the only
    // id starts within 60 bytes of 01, which gives CE 0 and CE 1 on channel 0: 0x03 and 0x01.
    const Case cases[] = {
        {"5190 table: bytes 16 and 17, ids ignored", t5190, statusBlock({{0, 0}}), {0x05, 0x03}},
        {"5170 table: from the ids", driveInfo("KV5170PARA", 2, 4, 8, 2), statusBlock(), {0x0F, 0x0F}},
        {"no table, channel 2 empty, channel 1 lacks CE 3",
         Bytes(2048, 0),
         statusBlock({{2, 0}, {1, 3}}),
         {0x0F, 0x0B}},
        // CE 3 of channel 2 counts only through a channel whose CE 0 is there
        {"CE bits only from populated channels",
         Bytes(2048, 0),
         statusBlock({{0, 3}, {1, 3}, {3, 3}, {2, 0}}),
         {0x07, 0x0B}},
        {"no flash at all", Bytes(2048, 0), Bytes(2048, 0), {0, 0}},
        {"short buffers read as zeros", Bytes(5, 0), Bytes(60, 1), {0x03, 0x01}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(flashMasks(c.table, c.status), c.expected) << c.name;
}

TEST(FlashMap, MemosOfAPopulationWithHoles) {
    // Channel 2 has no flash, and channel 1 has no CE 3.
    const Bytes status = statusBlock({{2, 0}, {1, 3}});
    // Zeros in the table mean the masks come from the ids, as in the no-table cases above.
    const auto memos = flashMapLines(Bytes(2048, 0), status);
    // The memos exist only when both masks are non-zero.
    ASSERT_TRUE(memos);
    // Memo k ("CHANNEL k"), line n ("CE n"): the id of channel k, CE n, at
    // 48 + 32k + 8n.
    const FlashMapMemos expected = {{
        {"CE0  90 2C 64 44 4B 00", "CE1  91 2C 64 44 4B 00", "CE2  92 2C 64 44 4B 00",
         "CE3  93 2C 64 44 4B 00"},
        // CE 3 is populated on channels 0 and 3, so channel 1's empty id
        // shows as it stands
        {"CE0  A0 2C 64 44 4B 01", "CE1  A1 2C 64 44 4B 01", "CE2  A2 2C 64 44 4B 01",
         "CE3  00 2C 64 44 4B 01"},
        {"CE0  -- -- -- -- -- --", "CE1  -- -- -- -- -- --", "CE2  -- -- -- -- -- --",
         "CE3  -- -- -- -- -- --"},
        {"CE0  C0 2C 64 44 4B 03", "CE1  C1 2C 64 44 4B 03", "CE2  C2 2C 64 44 4B 03",
         "CE3  C3 2C 64 44 4B 03"},
    }};
    EXPECT_EQ(*memos, expected);

    // A 5190 table with CE mask 01h and channel mask 09h: CE 0 of channels
    // 0 and 3.
    Bytes t = driveInfo("KV5190PARA", 2, 4, 8, 2);
    t[16] = 0x01;
    t[17] = 0x09;
    // With masks from the table, ids outside the masks print as "--" even though the status block
    // has them.
    const auto masked = flashMapLines(t, statusBlock());
    ASSERT_TRUE(masked);
    const Lines none = {"CE0  -- -- -- -- -- --", "CE1  -- -- -- -- -- --", "CE2  -- -- -- -- -- --",
                        "CE3  -- -- -- -- -- --"};
    EXPECT_EQ(*masked, (FlashMapMemos{{{"CE0  90 2C 64 44 4B 00", none[1], none[2], none[3]},
                                       none,
                                       none,
                                       {"CE0  C0 2C 64 44 4B 03", none[1], none[2], none[3]}}}));

    // Either mask empty: the memos are left alone.
    t[16] = 0;
    EXPECT_FALSE(flashMapLines(t, statusBlock()));
    // No ids and no table masks: both masks are zero, so nothing is returned.
    EXPECT_FALSE(flashMapLines(Bytes(2048, 0), Bytes(2048, 0)));
}

// ---------------------------------------------------------------------------
// MPInfo view

TEST(MpInfoView, RowsOfABuiltRecord) {
    Bytes r(4096, 0);
    putText(r, 0, "MPINFO");
    // The part-name field ends at 0xC0 + 320 = 0x200, where the serial number begins.
    putText(r, 0xC0, std::string(320, 'F')); // fills its field, no terminator
    putText(r, 0x200, "SERIAL0001");
    std::string model = "KV5190 SSD 512GB";
    // The model field is 40 bytes at 0x220; trailing spaces are kept in the row.
    model.resize(40, ' '); // space-padded field
    putText(r, 0x220, model);
    putText(r, 0x270, "FW01REV8");
    std::string ppid = "PPID-0123456789ABCDEF-XYZ";
    ppid.resize(32, ' ');
    putText(r, 0x290, ppid);
    for (int i = 0; i < 16; ++i)
        r[0x2B0 + i] = uint8_t(0xA0 + i);
    putText(r, 0x300, "MPISP_V1.23");
    putText(r, 0x310, "MPISP2_V0.1_LONG"); // all 16 bytes, no terminator
    putText(r, 0x340, "U1028A");
    // The tag field holds 8 bytes, so "TAIL" lies outside it.
    putText(r, 0x3C0, "TAG12345TAIL");
    putText(r, 0x3D0, "MSID0123456789AB");
    const std::string psid = "PSID-ABCDEFGHIJKLMNOPQRSTUVWXYZ0";
    // PSID is stored XORed with an 8-byte mask at 0x378 that repeats every 8 bytes; the view
    // undoes the XOR.
    const uint8_t mask[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::memcpy(&r[0x378], mask, 8);
    for (size_t i = 0; i < 32; ++i)
        r[0x3E0 + i] = uint8_t(psid[i]) ^ mask[i % 8];
    // 512 bytes at 0x400 and 512 more at 0x600, given different patterns so each table's lines can
    // be told apart.
    for (int i = 0; i < 512; ++i) {
        r[0x400 + i] = uint8_t(i);
        r[0x600 + i] = uint8_t(255 - i);
    }

    const auto rows = MPInfoDataPrint(r);
    // 11 single rows, 32 lines of 16 bytes for one 512-byte table, the part name, and 32 lines for
    // the other table.
    ASSERT_EQ(rows.size(), 11u + 32 + 1 + 32);
    const std::vector<IdTableRow> head = {
        {"Model Name", model},
        {"FW Revision", "FW01REV8"},
        {"FW Tag", "TAG12345"},
        {"PPID", ppid},
        {"GUID", "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF"},
        {"MPISP Version", "MPISP_V1.23"},
        {"MPISP2 Version", "MPISP2_V0.1_LONG"},
        {"BootISP Version", ""},
        {"MPTool Version", "U1028A"},
        {"MSID", "MSID0123456789AB"},
        {"PSID", psid},
    };
    for (size_t i = 0; i < head.size(); ++i) {
        EXPECT_EQ(rows[i].item, head[i].item);
        EXPECT_EQ(rows[i].description, head[i].description) << head[i].item;
    }
    EXPECT_EQ(rows[11].item, "Driving Setting Table");
    // Each line gives the byte offset and, in parentheses, the offset divided by 4 (0x010 gives
    // 0x004, 0x1F0 gives 0x07C), with the bytes in groups of four.
    EXPECT_EQ(rows[11].description, "0x000:(0x000) 00 01 02 03  04 05 06 07  08 09 0A 0B  0C 0D 0E 0F");
    EXPECT_EQ(rows[12].item, "");
    EXPECT_EQ(rows[12].description, "0x010:(0x004) 10 11 12 13  14 15 16 17  18 19 1A 1B  1C 1D 1E 1F");
    EXPECT_EQ(rows[42].description, "0x1F0:(0x07C) F0 F1 F2 F3  F4 F5 F6 F7  F8 F9 FA FB  FC FD FE FF");
    // The part name ends with its 320-byte field, not in the serial number.
    EXPECT_EQ(rows[43].item, "Flash Part Name");
    EXPECT_EQ(rows[43].description, std::string(320, 'F'));
    EXPECT_EQ(rows[44].item, "Flash Database");
    EXPECT_EQ(rows[44].description, "0x000:(0x000) FF FE FD FC  FB FA F9 F8  F7 F6 F5 F4  F3 F2 F1 F0");
    // Only the first line of each table carries the item name.
    for (size_t i = 45; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].item, "");
}

TEST(MpInfoView, UnsetPsidAndShortRecord) {
    // Without PSID the field and its mask are zero: an empty PSID, not 32 NULs.
    const auto blank = MPInfoDataPrint(Bytes(4096, 0));
    EXPECT_EQ(blank[10].item, "PSID");
    EXPECT_EQ(blank[10].description, "");
    // GUID still prints all 32 hex digits when it is zero.
    EXPECT_EQ(blank[4].description, std::string(32, '0'));

    // A record cut short reads as zeros behind its end.
    Bytes part(0x230, 0);
    putText(part, 0x220, "ABCDEFGHIJKLMNOP");
    const auto rows = MPInfoDataPrint(part);
    // The row count does not depend on the record's length.
    ASSERT_EQ(rows.size(), 76u);
    EXPECT_EQ(rows[0].description, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(rows[1].description, "");
}

// ---------------------------------------------------------------------------
// Bad-block summary

TEST(BadBlockSummary, ByCeAndChannelPlaneAndDie) {
    // P = 2, D = 2, three blocks.
    const Bytes table = driveInfo("KV5190PARA", 2, 4, 8, 2, 3);
    Bytes data(0x80000, 0);
    // The status byte for one block, channel, CE and plane: 64 bytes per block, 16 per channel, 4
    // per CE; each bit is one die.
    auto status = [&](int block, int c, int n, int p) -> uint8_t& {
        return data[64 * block + 16 * c + 4 * n + p];
    };
    status(0, 0, 0, 0) = 0x01; // die 0
    status(1, 0, 0, 0) = 0x03; // dies 0 and 1
    status(2, 0, 0, 1) = 0x02; // die 1, plane 1
    status(0, 3, 2, 1) = 0x01;
    status(1, 1, 3, 0) = 0x04 | 0x01; // bit 2 is no die of this flash
    status(2, 2, 1, 2) = 0x01;        // plane 2: not in the totals, still a bad die
    // The table gives 3 blocks, so block 3's byte is never read.
    status(3, 1, 1, 0) = 0xFF;        // block 3 is behind N

    // The length equals the buffer, so the 3 × 64 bytes of the table's blocks are all available.
    const auto s = SummariseBadBlocks(table, data, data.size(), true, true);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.perPlane[0][0][0], 3u);
    // A plane-2 entry is still counted in perPlane, though only planes 0 and 1 are printed.
    EXPECT_EQ(s.perPlane[2][1][2], 1u);
    EXPECT_EQ(s.perDie[0][0][1], 2u);
    // CE0/CH0 total 4 = 1 (block 0) + 2 (block 1, dies 0 and 1) + 1 (block 2). Bit 2 of CE3/CH1 is
    // beyond D = 2 and is not counted. Total rows end with two spaces.
    const Lines expected = {
        "----------  Total  -----------", "       CH0   CH1   CH2   CH3",   "CE0      4     0     0     0  ",
        "CE1      0     0     0     0  ", "CE2      0     0     0     1  ", "CE3      0     1     0     0  ",
        "-------- by Plane -----------",  "---------  Plane0  ----------",  "       CH0   CH1   CH2   CH3",
        "CE0      3     0     0     0",   "CE1      0     0     0     0",   "CE2      0     0     0     0",
        "CE3      0     1     0     0",   "---------  Plane1  ----------",  "       CH0   CH1   CH2   CH3",
        "CE0      1     0     0     0",   "CE1      0     0     0     0",   "CE2      0     0     0     1",
        "CE3      0     0     0     0",   "---------- by Die -----------",  "----------  Die0  -----------",
        "       CH0   CH1   CH2   CH3",   "CE0      2     0     0     0",   "CE1      0     0     1     0",
        "CE2      0     0     0     1",   "CE3      0     1     0     0",   "----------  Die1  -----------",
        "       CH0   CH1   CH2   CH3",   "CE0      2     0     0     0",   "CE1      0     0     0     0",
        "CE2      0     0     0     0",   "CE3      0     0     0     0",   "------------------------------",
    };
    EXPECT_EQ(s.lines, expected);

    // Without the two options: the total and the closing line only.
    const auto plain = SummariseBadBlocks(table, data, data.size(), false, false);
    ASSERT_TRUE(plain.ok);
    // The title, the header and four CE rows of the total.
    Lines totalOnly(expected.begin(), expected.begin() + 6);
    totalOnly.push_back(expected.back());
    EXPECT_EQ(plain.lines, totalOnly);
}

TEST(BadBlockSummary, RefusesDataShorterThanTheTableOrALayoutItCannotHold) {
    struct Case {
        const char* name;
        Bytes table;
        size_t bufferBytes;
        size_t length;
        bool ok;
    };
    // Blocks × 64 bytes is the least length accepted (100 blocks give 6400). The length may not
    // exceed the buffer. Up to 4 planes and 8 dies fit the 4 bytes per CE and 8 bits per byte; 5
    // and 9 are refused.
    const Case cases[] = {
        {"exactly N blocks", driveInfo("KV5190PARA", 2, 4, 8, 2, 100), 6400, 6400, true},
        {"length one byte short", driveInfo("KV5190PARA", 2, 4, 8, 2, 100), 6400, 6399, false},
        {"length beyond the buffer", driveInfo("KV5190PARA", 2, 4, 8, 2, 100), 64, 6400, false},
        {"N = 0", driveInfo("KV5190PARA", 2, 4, 8, 2, 0), 0, 0, true},
        {"largest N", driveInfo("KV5190PARA", 4, 4, 8, 8, 0xFFFF), 0xFFFF * 64, 0xFFFF * 64, true},
        {"five planes", driveInfo("KV5190PARA", 5, 4, 8, 2, 1), 64, 64, false},
        {"nine dies", driveInfo("KV5190PARA", 2, 4, 8, 9, 1), 64, 64, false},
        {"a table of FFh bytes", Bytes(51, 0xFF), 0x80000, 0x80000, false},
    };
    for (const auto& c : cases) {
        const Bytes data(c.bufferBytes, 0x0F);
        const auto s = SummariseBadBlocks(c.table, data, c.length, true, true);
        EXPECT_EQ(s.ok, c.ok) << c.name;
        // Success and failure are exclusive: lines without an error, or an error without lines.
        EXPECT_EQ(s.lines.empty(), !c.ok) << c.name;
        EXPECT_EQ(s.error.empty(), c.ok) << c.name << ": " << s.error;
    }
}

// ---------------------------------------------------------------------------
// Unit to flash address

TEST(UnitToFlashAddress, SplitsAUnitByTheTableGeometry) {
    struct Case {
        // Geometry in the order the driveInfo parameters name it, here U, P, C, D.
        uint8_t U, P, C, D;
        uint32_t unit;
        FlashAddress expected;
    };
    // The first field is unit / (U × P) and the second (unit % (U × P)) / U. Unit 21 with U = 8, P
    // = 2 gives 1 and 0. In the last case 0xFFFFFFFF / 65025 = 66051, leaving 1020, and 1020 / 255
    // = 4.
    const Case cases[] = {
        {8, 2, 4, 2, 21, {1, 0, 1, 0, 1}},
        {8, 2, 4, 2, 0, {0, 0, 0, 0, 0}},
        {8, 2, 4, 2, 15, {0, 1, 3, 0, 1}},
        {8, 2, 4, 2, 16, {1, 0, 0, 0, 0}},
        {16, 4, 2, 2, 16 * 4 * 1000 + 16 * 3 + 13, {1000, 3, 1, 3, 0}},
        {1, 1, 1, 1, 0xFFFFFFFFu, {0xFFFFFFFFu, 0, 0, 0, 0}},
        {255, 255, 255, 255, 0xFFFFFFFFu, {66051, 4, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto a = UnitToFlashAddress(driveInfo("KV5190PARA", c.P, c.C, c.U, c.D), c.unit);
        ASSERT_TRUE(a) << c.unit;
        EXPECT_EQ(*a, c.expected) << "unit " << c.unit;
    }
}

TEST(UnitToFlashAddress, NoAddressFromATableWithoutGeometry) {
    const std::array<uint8_t, 4> good = {2, 4, 8, 2}; // P, C, U, D
    // Zeroes each geometry byte in turn; any single zero gives no address.
    for (size_t zero = 0; zero < 4; ++zero) {
        auto g = good;
        g[zero] = 0;
        EXPECT_FALSE(UnitToFlashAddress(driveInfo("KV5190PARA", g[0], g[1], g[2], g[3]), 21)) << zero;
    }
    // 20 bytes end before bytes 22 and 23, so the geometry cannot be read.
    EXPECT_FALSE(UnitToFlashAddress(Bytes(20, 1), 21)) << "a table cut before its geometry";
    EXPECT_FALSE(UnitToFlashAddress({}, 0));
}

TEST(DriveInfoTable, KnownSignatures) {
    // The three signatures accepted; any other, a change of case, or a buffer shorter than the
    // signature is refused.
    EXPECT_TRUE(driveInfoSignatureKnown(driveInfo("KV5150PARA", 0, 0, 0, 0)));
    EXPECT_TRUE(driveInfoSignatureKnown(driveInfo("KV5170PARA", 0, 0, 0, 0)));
    EXPECT_TRUE(driveInfoSignatureKnown(driveInfo("KV5190PARA", 0, 0, 0, 0)));
    EXPECT_FALSE(driveInfoSignatureKnown(driveInfo("KV5130PARA", 0, 0, 0, 0)));
    EXPECT_FALSE(driveInfoSignatureKnown(driveInfo("kv5190para", 0, 0, 0, 0)));
    const uint8_t cut[] = {'K', 'V', '5', '1', '9', '0', 'P', 'A', 'R'};
    EXPECT_FALSE(driveInfoSignatureKnown(cut));
    // A signature can be known without being the one driveInfoIs5190 accepts.
    EXPECT_FALSE(driveInfoIs5190(driveInfo("KV5170PARA", 0, 0, 0, 0)));
}

} // namespace
} // namespace mp
