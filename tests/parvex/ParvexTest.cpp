/*
 * Tests the Parvex definition reader, writer and image filler against hand-built CSV text. A
 * definition is parsed into a ParvexDefinition and formatted back to CRLF text whose CRC line
 * carries a freshly computed checksum. It is then written to disk and read back, and its item
 * values are packed into a byte image whose own checksum is stored at offset 32. A bitwise CRC
 * written in the test is the reference for both checksums. Refusal cases check that a failed parse
 * leaves the model empty and a refused write leaves the old file untouched, and a seeded fuzz loop
 * checks that accepted input stays within the model's limits and re-parses after formatting.
 */
#include "common/ByteOrder.h"
#include "common/FileUtil.h"
#include "parvex/ParvexCrc.h"
#include "parvex/ParvexFile.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <random>

namespace mp {
namespace {

// Bit-by-bit CRC-16/ARC, written independently of the nibble table.
uint16_t slowCrc(std::string_view s) {
    // Starts from 0, XORs each byte into the low end, then shifts right eight times, folding in
    // 0xA001 whenever a one bit drops out.
    uint16_t crc = 0;
    for (unsigned char c : s) {
        crc ^= c;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

// Two tables: General at 000h with two items, Clocks at 100h with one. Item fields, in the order
// the tests check them, are Shown, Name, Value, a format word, Offset, StartBit, BitCount, a kind
// word, the option count and the options. The CRC line's two hex words become the high and low
// halves of StoredChecksums.
const char* kDefinition = "KVR5190-PX-V1.02,extra,,\r\n"
                          "General,2,000h,\r\n"
                          "1,Nibble,A5,hex,010h,4,8,drop,2,A5/Five A,00/Zero,\r\n"
                          "0,Name,ABCDEF,str,030h,0,32,text,0,\r\n"
                          "Clocks,1,100h,\r\n"
                          "1,Clock,325,dec,004h,0,16,drop,3,600/600 MHz,325/325 MHz,33/33 MHz,\r\n"
                          "CRC,1234h,BEEFh,\r\n";

TEST(ParvexCrc, MatchesCrc16Arc) {
    // 0xBB3D is the published CRC-16/ARC check value for the nine ASCII digits.
    EXPECT_EQ(parvexCrc16(std::string_view("123456789")), 0xBB3D);
    std::string text(kDefinition);
    // The table-driven result must equal the bitwise reference over text that includes CR, LF and
    // commas.
    EXPECT_EQ(parvexCrc16(text), slowCrc(text));
    // Running value: two halves continue to the whole.
    EXPECT_EQ(parvexCrc16(text.substr(10), parvexCrc16(text.substr(0, 10))), parvexCrc16(text));
}

TEST(ParvexRead, ShortHeaderTablesItemsAndCrc) {
    ParvexDefinition d;
    auto r = parseParvexDefinition(kDefinition, d, "x.csv");
    ASSERT_TRUE(r.ok) << r.error;
    // Form 0 is the one-line header; only the text before the first comma is kept, so "extra" is
    // dropped.
    EXPECT_EQ(d.HeaderForm, 0);
    EXPECT_EQ(d.HeaderText, "KVR5190-PX-V1.02");
    ASSERT_EQ(d.tableCount(), 2u);
    EXPECT_EQ(d.Tables[1].Name, "Clocks");
    EXPECT_EQ(d.Tables[1].TableOffset, 0x100);
    const ParvexItem& it = d.Tables[0].Items[0];
    EXPECT_EQ(it.Shown, 1);
    EXPECT_EQ(it.Offset, 0x10);
    EXPECT_EQ(it.StartBit, 4);
    EXPECT_EQ(it.BitCount, 8);
    ASSERT_EQ(it.Options.size(), 2u);
    EXPECT_EQ(it.Options[1], "00/Zero");
    // The first word, 1234h, fills the upper half and BEEFh the lower: 0x1234BEEF.
    EXPECT_EQ(d.StoredChecksums, 0x1234BEEFu);
    EXPECT_EQ(d.FileName, "x.csv");
}

TEST(ParvexRead, HeaderFormsAndIgnoredLines) {
    ParvexDefinition d;
    // CUS reads like KVR; item before any table and the third item of a
    // two-item table are ignored; lines before the header are ignored.
    std::string text = "junk,line,\n"
                       "CUS-1,a,b\n"
                       "1,Orphan,1,dec,000h,0,8,text,0,\n"
                       "T,2,000h,\n"
                       "1,A,1,dec,000h,0,8,text,0,\n"
                       "\n"
                       "1,B,2,dec,001h,0,8,text,0,\n"
                       "1,C,3,dec,002h,0,8,text,0,\n";
    ASSERT_TRUE(parseParvexDefinition(text, d).ok);
    EXPECT_EQ(d.HeaderText, "CUS-1");
    ASSERT_EQ(d.Tables[0].Items.size(), 2u);
    EXPECT_EQ(d.Tables[0].Items[1].Name, "B");

    // A header starting "000-0000" selects form 1, followed by exactly five lines kept verbatim,
    // commas and blank line included.
    std::string longForm =
        "000-0000 long header\nL1\nL2,x\n\nL4\nL5\nT,1,010h,\n1,A,7,hex,000h,0,8,check,0,\n";
    ASSERT_TRUE(parseParvexDefinition(longForm, d).ok);
    EXPECT_EQ(d.HeaderForm, 1);
    // HeaderLines[0] is "L1", so index 1 keeps its comma and index 2 is the blank line.
    EXPECT_EQ(d.HeaderLines[1], "L2,x");
    EXPECT_EQ(d.HeaderLines[2], "");
    std::string written = formatParvexDefinition(d);
    // Every line ends in CRLF, and this definition had no CRC line, so none is written.
    EXPECT_EQ(written, "000-0000 long header\r\nL1\r\nL2,x\r\n\r\nL4\r\nL5\r\nT,1,010h,\r\n"
                       "1,A,7,hex,000h,0,8,check,0,\r\n");
}

TEST(ParvexWrite, RoundTripAndCrcLine) {
    ParvexDefinition d;
    ASSERT_TRUE(parseParvexDefinition(kDefinition, d).ok);
    std::string out = formatParvexDefinition(d);
    size_t crcAt = out.find("CRC,");
    ASSERT_NE(crcAt, std::string::npos);
    // The short header is written as its 16-character text plus three empty fields, 19 characters
    // in all.
    EXPECT_EQ(out.substr(0, 19), "KVR5190-PX-V1.02,,,");
    EXPECT_NE(out.find("General,2,000h,\r\n1,Nibble,A5,hex,010h,4,8,drop,2,A5/Five A,00/Zero,\r\n"),
              std::string::npos);
    char expect[32];
    // The first CRC word is recomputed over every byte before "CRC,"; the second, BEEFh, is
    // carried over unchanged.
    std::snprintf(expect, sizeof expect, "CRC,%04Xh,BEEFh,\r\n", unsigned(slowCrc(out.substr(0, crcAt))));
    EXPECT_EQ(out.substr(crcAt), expect);

    test::TempDir dir;
    ASSERT_TRUE(writeParvexDefinition(dir.file("a.csv"), d));
    ParvexDefinition back;
    auto r = readParvexDefinition(dir.file("a.csv"), back);
    ASSERT_TRUE(r.ok);
    // Reading looks for a .bin of the same stem beside the .csv; when it is missing the read still
    // succeeds, with a warning.
    EXPECT_EQ(r.warning, "a.bin not found");
    EXPECT_EQ(formatParvexDefinition(back), out);
    // After reading back, the upper half holds the recomputed CRC, no longer the 1234h of the
    // source text.
    EXPECT_EQ(back.StoredChecksums >> 16, slowCrc(out.substr(0, crcAt)));
}

// Whatever the model holds, the file written reads back as that model, or
// the writer refuses and leaves the old file alone.
TEST(ParvexWrite, WritesWhatReadsBackOrRefuses) {
    using namespace std::string_literals;
    // writable is the expected answer from both writeParvexDefinition and parvexWriteProblem.
    struct Case {
        const char* what;
        void (*edit)(ParvexDefinition&);
        bool writable;
    };
    // Embedded NUL bytes must survive the round trip. Commas, line breaks, a table name that
    // parses as an item line, a two-digit Shown, a negative offset, more items than ItemCount and
    // an empty table list must all be refused.
    const Case cases[] = {
        {"NUL inside a table name", [](ParvexDefinition& d) { d.Tables[0].Name = "Gen\0eral"s; }, true},
        {"NUL inside an item name and value",
         [](ParvexDefinition& d) {
             d.Tables[0].Items[1].Name = "Na\0me"s;
             d.Tables[0].Items[1].Value = "AB\0DEF"s;
         },
         true},
        {"NUL inside an option", [](ParvexDefinition& d) { d.Tables[1].Items[0].Options[0] = "600/6\0"s; },
         true},
        {"comma in a table name", [](ParvexDefinition& d) { d.Tables[0].Name = "Gen,eral"; }, false},
        {"line break in an item name", [](ParvexDefinition& d) { d.Tables[1].Items[0].Name = "Clo\r\nck"; },
         false},
        {"comma in an option", [](ParvexDefinition& d) { d.Tables[0].Items[0].Options[1] = "00/Ze,ro"; },
         false},
        {"table name read as an item line", [](ParvexDefinition& d) { d.Tables[1].Name = "7,Clocks"; },
         false},
        {"Shown beyond one digit", [](ParvexDefinition& d) { d.Tables[0].Items[0].Shown = 12; }, false},
        {"offset beyond the field", [](ParvexDefinition& d) { d.Tables[1].Items[0].Offset = -1; }, false},
        {"more items than declared", [](ParvexDefinition& d) { d.Tables[1].ItemCount = 0; }, false},
        {"no table", [](ParvexDefinition& d) { d.Tables.clear(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParvexDefinition d;
        ASSERT_TRUE(parseParvexDefinition(kDefinition, d).ok);
        c.edit(d);
        test::TempDir dir;
        std::string path = dir.file("a.csv");
        // The file starts as "old" so a refused write can be shown to leave it intact.
        ASSERT_TRUE(writeFileAtomic(path, "old"));
        EXPECT_EQ(writeParvexDefinition(path, d), c.writable);
        EXPECT_EQ(parvexWriteProblem(d).empty(), c.writable);
        if (!c.writable) {
            std::string kept;
            ASSERT_TRUE(readTextFile(path, kept));
            EXPECT_EQ(kept, "old");
            continue;
        }
        ParvexDefinition back;
        ASSERT_TRUE(readParvexDefinition(path, back).ok);
        // Names, values and options are also compared field by field so that embedded NULs are
        // checked directly.
        EXPECT_EQ(formatParvexDefinition(back), formatParvexDefinition(d));
        ASSERT_EQ(back.Tables.size(), d.Tables.size());
        for (size_t t = 0; t < d.Tables.size(); ++t) {
            EXPECT_EQ(back.Tables[t].Name, d.Tables[t].Name);
            ASSERT_EQ(back.Tables[t].Items.size(), d.Tables[t].Items.size());
            for (size_t i = 0; i < d.Tables[t].Items.size(); ++i) {
                EXPECT_EQ(back.Tables[t].Items[i].Name, d.Tables[t].Items[i].Name);
                EXPECT_EQ(back.Tables[t].Items[i].Value, d.Tables[t].Items[i].Value);
                EXPECT_EQ(back.Tables[t].Items[i].Options, d.Tables[t].Items[i].Options);
            }
        }
    }
}

TEST(ParvexImage, ItemValuesAndChecksum) {
    ParvexDefinition d;
    ASSERT_TRUE(parseParvexDefinition(kDefinition, d).ok);
    std::vector<uint8_t> img(kParvexImageSize, 0);
    std::fill(img.begin() + 0x34, img.begin() + 0x38, 0xEE); // bytes after "ABCD" stay
    // Byte 32 is the checksum slot; 0x77 shows that it gets overwritten.
    img[32] = 0x77;
    ASSERT_TRUE(writeParvexItemValues(d, img));

    // Value A5h at start bit 4 of offset 10h: the low nibble 5 lands in bits 4-7 of byte 10h
    // (0x50) and the high nibble A in bits 0-3 of byte 11h (0x0A).
    const uint8_t nibble[8] = {0x50, 0x0A, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(nibble, nibble + 8, img.begin() + 0x10));
    // Name is 32 bits wide, so only "ABCD" fits, and byte 034h keeps its 0xEE.
    EXPECT_EQ(std::string(img.begin() + 0x30, img.begin() + 0x34), "ABCD");
    EXPECT_EQ(img[0x34], 0xEE);
    // Table offset 100h plus item offset 004h puts 325 little-endian at 0x104.
    EXPECT_EQ(getLe16(&img[0x104]), 325);

    uint32_t stored = getLe32(&img[32]);
    // The image checksum is a 16-bit CRC over all 4096 bytes with its own four bytes zeroed,
    // stored with a zero upper half.
    EXPECT_EQ(stored >> 16, 0u);
    std::vector<uint8_t> check = img;
    putLe32(&check[32], 0);
    std::string bytes(check.begin(), check.end());
    EXPECT_EQ(stored, slowCrc(bytes));
    // The filler also writes it into the model's lower half, while the upper half keeps 1234h from
    // the CRC line.
    EXPECT_EQ(d.StoredChecksums & 0xFFFF, stored);
    EXPECT_EQ(d.StoredChecksums >> 16, 0x1234u);
}

TEST(ParvexImage, BitsKeepTheirNeighbours) {
    ParvexDefinition d;
    ASSERT_TRUE(parseParvexDefinition(
                    "KVR\nT,2,000h,\n1,A,0x3,hex,040h,62,4,text,0,\n1,B,-1,dec,048h,0,8,text,0,\n", d)
                    .ok);
    // The image starts as 0xFF so that every bit the filler clears shows.
    std::vector<uint8_t> img(kParvexImageSize, 0xFF);
    // Clearing byte 47h isolates the bits that item A sets.
    img[0x47] = 0x00;
    ASSERT_TRUE(writeParvexItemValues(d, img));
    // Bits 62, 63 take the value's low bits; bits past 63 are dropped.
    EXPECT_EQ(img[0x47], 0xC0);
    EXPECT_EQ(img[0x40], 0xFF);
    EXPECT_EQ(img[0x48], 0xFF); // -1 in eight bits
    // Byte 49h lies past item B's eight bits and keeps its 0xFF.
    EXPECT_EQ(img[0x49], 0xFF);
}

TEST(ParvexRead, RefusesMalformedOrOversizedDefinitions) {
    struct Case {
        std::string text;
        std::string reason;
    };
    // 21 tables is one more than the limit of 20.
    std::string many = "KVR\n";
    for (int i = 0; i < 21; ++i)
        many += "T" + std::to_string(i) + ",0,000h,\n";
    // Declares 65 options and supplies 65, one more than the limit allows.
    std::string options = "KVR\nT,1,000h,\n1,A,1,dec,000h,0,8,drop,65,";
    for (int i = 0; i < 65; ++i)
        options += "1/x,";
    const Case cases[] = {
        {"KVR\n", "no table"},
        {"", "no table"},
        {"KVR\nTableWithoutCommas\n", "two commas"},
        {"KVR\nT,1,000h,\n1,A,1,dec,000h,0,8,\n", "nine commas"},
        {"KVR\nT,1,000h,\n1,A,1,dec,000h,0,8,drop,3,1/a,2/b,\n", "fewer options"},
        {"KVR\nT,1,000h,\nCRC,1234h\n", "CRC"},
        {many, "more than 20 tables"},
        {"KVR\nT,101,000h,\n", "101 items"},
        {options, "65 options"},
        {"KVR\nT,1,000h,\n1,A,1,dec,000h,0,8,drop,1,1/" + std::string(259, 'x') + ",\n", "longer than 259"},
        {"KVR\nT,1,FF0h,\n1,A,1,dec,00Ch,0,8,text,0,\n", "outside the 4096-byte image"},
        {"000-0000\nL1\nL2\n", "five more lines"},
    };
    for (const Case& c : cases) {
        ParvexDefinition d;
        // HeaderText is preset so the test can show that a refused parse clears the whole model,
        // not only the tables.
        d.HeaderText = "stale";
        auto r = parseParvexDefinition(c.text, d);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
        EXPECT_EQ(d.tableCount(), 0u);
        EXPECT_TRUE(d.HeaderText.empty());
    }
    ParvexDefinition d;
    EXPECT_FALSE(readParvexDefinition("/nonexistent/x.csv", d).ok);
}

TEST(ParvexFiles, CurrentImageAndShownValue) {
    test::TempDir dir;
    // An empty folder has no current image.
    EXPECT_EQ(findCurrentParvexImage(dir.str()), "");
    writeFileAtomic(dir.file("b.csv"), std::string(kDefinition));
    writeFileAtomic(dir.file("a.CSV"), std::string(kDefinition));
    // b.csv has no b.bin, and a.CSV counts only once a.bin exists, regardless of extension case.
    EXPECT_EQ(findCurrentParvexImage(dir.str()), ""); // a.bin missing
    writeFileAtomic(dir.file("a.bin"), std::string(4096, '\0'));
    EXPECT_EQ(findCurrentParvexImage(dir.str()), dir.file("a.bin"));

    ParvexDefinition d;
    ASSERT_TRUE(parseParvexDefinition(kDefinition, d).ok);
    // An option "A5/Five A" matching Value "A5" shows the text after the slash; the text item
    // shows its value as is.
    EXPECT_EQ(parvexShownValue(d.Tables[0].Items[0]), "Five A");
    EXPECT_EQ(parvexShownValue(d.Tables[0].Items[1]), "ABCDEF");
    EXPECT_EQ(parvexShownValue(d.Tables[1].Items[0]), "325 MHz");
    ParvexItem none = d.Tables[1].Items[0];
    none.Value = "100";
    // A value that matches no option shows an empty string.
    EXPECT_EQ(parvexShownValue(none), "");
}

// Random bytes and mutations of a valid definition: the reader either
// accepts within the model's limits or refuses; it never crashes, and an
// accepted model always writes into an image.
TEST(ParvexFuzz, RandomAndMutatedInputs) {
    // The fixed seed makes any failing round reproducible.
    std::mt19937 rng(12345);
    std::string base(kDefinition);
    const std::string alphabet = "0123456789,\r\nKVRCUSh-x/ABCDEF0";
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Every third round uses up to 399 random bytes; the others make one to eight edits to
        // kDefinition drawn from characters the format uses.
        if (round % 3 == 0) {
            text.resize(rng() % 400);
            for (char& c : text)
                c = char(rng());
        } else {
            text = base;
            int edits = 1 + int(rng() % 8);
            // The empty check keeps rng() % text.size() from dividing by zero once deletions empty
            // the text.
            for (int e = 0; e < edits && !text.empty(); ++e) {
                size_t at = rng() % text.size();
                switch (rng() % 3) {
                case 0:
                    text[at] = alphabet[rng() % alphabet.size()];
                    break;
                case 1:
                    text.erase(at, 1 + rng() % 5);
                    break;
                default:
                    text.insert(at, 1 + rng() % 4, alphabet[rng() % alphabet.size()]);
                }
            }
        }
        ParvexDefinition d;
        auto r = parseParvexDefinition(text, d);
        if (!r.ok) {
            // Even input that is refused partway must leave no tables behind.
            EXPECT_EQ(d.tableCount(), 0u);
            continue;
        }
        ASSERT_LE(d.tableCount(), kParvexMaxTables);
        for (const auto& t : d.Tables) {
            ASSERT_LE(t.Items.size(), kParvexMaxItems);
            for (const auto& it : t.Items)
                ASSERT_LE(it.Options.size(), kParvexMaxOptions);
        }
        std::vector<uint8_t> img(kParvexImageSize, 0);
        // The filler must accept every model the reader accepted.
        EXPECT_TRUE(writeParvexItemValues(d, img));
        ParvexDefinition again;
        // Formatting an accepted model must produce text the reader accepts again.
        EXPECT_TRUE(parseParvexDefinition(formatParvexDefinition(d), again).ok);
    }
}

} // namespace
} // namespace mp
