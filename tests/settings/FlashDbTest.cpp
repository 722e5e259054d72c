/*
 * Exercises the flash database layer from end to end. A comma-separated record line is parsed into
 * a fixed integer array and its little-endian byte image, and INI-like database text is read into
 * an identification, a release state, a part list and records. A six-byte flash ID taken from a
 * device info block is matched against those records, part names are mapped to family codes and
 * firmware folders, and a part is resolved to the firmware images on disk. FlashLookupTest builds
 * a temporary tree holding a copy of the database and a firmware folder, and each lookup reloads
 * the database from that tree. The fuzz tests send random and mutated text down the same reading
 * path and check that parsed records stay inside the value range the parser keeps.
 */
#include "settings/FlashDb.h"

#include "common/ByteOrder.h"
#include "common/FileUtil.h"
#include "tests/common/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <set>

namespace mp {
namespace {

namespace fs = std::filesystem;

// The fixture path is built from the MPTOOL_SOURCE_DIR definition. The load tests, the ID search,
// the lookup fixture's SetUp and the fuzz seed all read this one file.
const std::string kFixture = std::string(MPTOOL_SOURCE_DIR) + "/tests/settings/data/flashdb_basic.set";
// The ID in the text form a record line starts with. findByFlashId takes it, and searchByFlashId
// reports it back as idText.
const std::string kId = "98,3C,99,B3,7A,F2";

// Builds a record line from the id text plus count - 6 copies of each, so count is the total
// number of values. For example, values(kId, 8) gives "98,3C,99,B3,7A,F2,10,10". A count of 6 or
// less returns the id text alone.
std::string values(std::string_view id, int count, std::string_view each = "10") {
    std::string s(id);
    for (int i = 6; i < count; ++i)
        s += "," + std::string(each);
    return s;
}

// A failed read is recorded by EXPECT_TRUE, and the caller still gets whatever text came back.
std::string fixtureText() {
    std::string t;
    EXPECT_TRUE(readTextFile(kFixture, t));
    return t;
}

// ---------------------------------------------------------------------------
// Record line

TEST(FlashRecordParse, EachValueUsesItsBase) {
    // "10" everywhere: 16 where the value is hex, 10 where it is decimal.
    const std::set<int> hex = [] {
        // These are the indices whose text is read as hex, so "10" becomes 16 there and 10 at
        // every other index from 6 to 71. Indices 0 to 5 hold the ID and are checked separately
        // below.
        std::set<int> h{13, 18, 20};
        for (int i = 22; i <= 27; ++i)
            h.insert(i);
        for (int i = 35; i <= 38; ++i)
            h.insert(i);
        for (int i = 42; i <= 45; ++i)
            h.insert(i);
        for (int i = 49; i <= 71; ++i)
            h.insert(i);
        return h;
    }();
    // With 72 values every position the line can carry is filled. Entries 72 to 127 have no text,
    // so they must stay 0.
    auto rec = parseFlashRecord(values("98,3C,99,B3,7A,F2", 72));
    ASSERT_TRUE(rec);
    const int id[6] = {0x98, 0x3C, 0x99, 0xB3, 0x7A, 0xF2};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ((*rec)[i], id[i]);
    for (int i = 6; i < 72; ++i)
        EXPECT_EQ((*rec)[i], hex.count(i) ? 16 : 10) << "value " << i;
    for (int i = 72; i < 128; ++i)
        EXPECT_EQ((*rec)[i], 0);
}

// The parser needs at least 69 values: 68 are refused, and 69 or 70 are accepted with every later
// entry left at 0.
TEST(FlashRecordParse, RequiredAndOptionalValues) {
    auto r69 = parseFlashRecord(values(kId, 69, "7"));
    ASSERT_TRUE(r69);
    EXPECT_EQ((*r69)[68], 7);
    EXPECT_EQ((*r69)[69], 0);
    EXPECT_EQ((*r69)[71], 0);

    auto r70 = parseFlashRecord(values(kId, 70, "7"));
    ASSERT_TRUE(r70);
    EXPECT_EQ((*r70)[69], 7);
    EXPECT_EQ((*r70)[70], 0);

    EXPECT_FALSE(parseFlashRecord(values(kId, 68)));
    EXPECT_FALSE(parseFlashRecord(""));
    EXPECT_FALSE(parseFlashRecord("98,3C"));

    // Text behind value 71 is ignored; a trailing comma leaves value 69 at 0.
    auto more = parseFlashRecord(values(kId, 72, "1") + ",FF,EE,junk");
    ASSERT_TRUE(more);
    EXPECT_EQ((*more)[71], 1);
    EXPECT_EQ((*more)[72], 0);
    // A comma after the 69th value adds an empty 70th value. Empty text reads as 0, so the record
    // is still accepted.
    auto trailing = parseFlashRecord(values(kId, 69, "1") + ",");
    ASSERT_TRUE(trailing);
    EXPECT_EQ((*trailing)[69], 0);
}

// Each value is read from at most five characters, and a 0x prefix or a sign counts toward them.
// So "0x12345" gives 0x123, "-12345" gives -1234, and "123456" gives 12345 at index 6. Reading
// stops at the first character that is not a digit ("1fz" gives 0x1F, "12a4" gives 12). Hex values
// take no sign. ID values take two characters, so "983" gives 0x98 and "0x98" gives 0.
TEST(FlashRecordParse, ValueWidthsPrefixesAndSigns) {
    struct Case {
        int index;
        const char* text;
        int32_t expected;
    };
    const Case cases[] = {
        {13, "0x1F", 31},
        {13, "0x12345", 0x123},
        {13, "12345", 0x12345},
        {13, "123456", 0x12345},
        {13, "1fz", 0x1F},
        {13, "0x", 0},
        {13, "-5", 0},
        {6, "-5", -5},
        {6, "+42", 42},
        {6, "-12345", -1234},
        {6, "123456", 12345},
        {6, "12a4", 12},
        {6, "", 0},
        {6, "x", 0},
        {0, "983", 0x98},
        {0, "0x98", 0},
        {5, "f2", 0xF2},
        {14, "4", 4},
        {71, "FFFFF", 0xFFFFF},
    };
    for (const auto& c : cases) {
        // Every other value is "0", so only the tested index varies, and 72 values keep the line
        // above the 69-value minimum.
        std::vector<std::string> v(72, "0");
        v[c.index] = c.text;
        std::string line = v[0];
        for (int i = 1; i < 72; ++i)
            line += "," + v[i];
        auto rec = parseFlashRecord(line);
        ASSERT_TRUE(rec) << c.text;
        EXPECT_EQ((*rec)[c.index], c.expected) << "value " << c.index << " \"" << c.text << "\"";
    }
}

// flashRecordBytes writes each of the 128 entries as four little-endian bytes: 128 * 4 = 512.
// Entry 127 therefore starts at byte 508, and -2 shows up as its two's-complement 0xFFFFFFFE.
TEST(FlashRecordParse, StoredLittleEndian) {
    FlashRecord rec{};
    rec[0] = 0x98;
    rec[1] = -2;
    rec[127] = 0x01020304;
    auto bytes = flashRecordBytes(rec);
    ASSERT_EQ(bytes.size(), 512u);
    EXPECT_EQ(getLe32(bytes.data()), 0x98u);
    EXPECT_EQ(getLe32(bytes.data() + 4), 0xFFFFFFFEu);
    EXPECT_EQ(bytes[508], 0x04);
    EXPECT_EQ(bytes[511], 0x01);
}

// ---------------------------------------------------------------------------
// Database file

TEST(FlashDbFile, IdentificationAndRecords) {
    // The fixture header passes both forms of identification. In contrast, identification(true)
    // returns nothing for the "Other" header below.
    FlashDb db = FlashDb::load(kFixture);
    EXPECT_TRUE(db.exists());
    EXPECT_EQ(db.identification(false), "KV5190DL-DataBase-R0613");
    EXPECT_EQ(db.identification(true), "KV5190DL-DataBase-R0613");
    EXPECT_EQ(db.releaseState(), kFlashDbReleased);
    // Keys are matched without regard to case; only the first section counts.
    EXPECT_EQ(db.record("kioxia_bics5_tlc_512gb"), values(kId, 72));
    EXPECT_EQ(db.record("Not_Read"), "");

    // A header that lacks the expected form is still returned by identification(false). Record
    // lookup, ID search and the release state treat such a database as invalid, though.
    FlashDb other = FlashDb::fromText("[Other-DataBase-R1]\r\nA0=P\r\nP=" + values(kId, 72) + "\r\n");
    EXPECT_EQ(other.identification(false), "Other-DataBase-R1");
    EXPECT_EQ(other.identification(true), "");
    EXPECT_EQ(other.record("P"), "");
    EXPECT_TRUE(other.findByFlashId(kId).empty());
    EXPECT_EQ(other.releaseState(), kFlashDbInvalid);

    // A missing file loads as an empty database: exists() is false and every query comes back
    // empty.
    test::TempDir dir;
    FlashDb missing = FlashDb::load(dir.file("Flash90.Set"));
    EXPECT_FALSE(missing.exists());
    EXPECT_EQ(missing.identification(false), "");
    EXPECT_EQ(missing.releaseState(), kFlashDbInvalid);
    EXPECT_EQ(missing.record("KIOXIA_BICS5_TLC_512Gb"), "");
}

// A non-empty A0 means released. An empty or absent A0 with a non-empty B0 means beta, and neither
// means no parts. A leading comment line, a header cut off before its closing bracket, and a name
// without the full "-DataBase-" form all read as invalid.
TEST(FlashDbFile, ReleaseStates) {
    struct Case {
        const char* text;
        int expected;
    };
    const Case cases[] = {
        {"[KV5190DL-DataBase-R1]\nA0=X\nB0=Y\n", kFlashDbReleased},
        {"[KV5190DL-DataBase-R1]\nA0=\nB0=Y\n", kFlashDbBeta},
        {"[KV5190DL-DataBase-R1]\nB0=Y\n", kFlashDbBeta},
        {"[KV5190DL-DataBase-R1]\nA0=\nB0=\n", kFlashDbNoParts},
        {"[KV5190DL-DataBase-R1]\n", kFlashDbNoParts},
        {"; comment first\n[KV5190DL-DataBase-R1]\nA0=X\n", kFlashDbInvalid},
        {"[KV5190DL-DataBas", kFlashDbInvalid},
        {"[KV5190DL-Data]\nA0=X\n", kFlashDbInvalid},
        {"", kFlashDbInvalid},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FlashDb::fromText(c.text).releaseState(), c.expected) << c.text;
}

// Each index takes the A key's part name, or the B key's when A is empty. Listing stops at the
// "[END]" section, so parts behind it are left out.
TEST(FlashDbFile, PartListTakesBWhereAIsEmptyAndStopsAtEnd) {
    FlashDb db = FlashDb::load(kFixture);
    const std::vector<std::string> expected = {
        "KIOXIA_BICS5_TLC_512Gb", "SANDISK_BICS4.5_TLC_512Gb",
        "Micron_B27B_TLC_512Gb",  "Hynix_V7_TLC_512Gb",
        "Lower_Case_Id",          "Short69_BICS5_KIOXIA",
        "Short68_BICS5_KIOXIA",   "KIOXIA_BICS5_TLC_1Tb",
    };
    EXPECT_EQ(db.partList(), expected);
}

TEST(FlashDbFile, SearchByFlashId) {
    FlashDb db = FlashDb::load(kFixture);
    // The info block is 2048 bytes of filler with the six ID bytes placed at offsets 48 to 53,
    // where searchByFlashId reads them.
    std::vector<uint8_t> info(2048, 0xEE);
    const uint8_t id[6] = {0x98, 0x3C, 0x99, 0xB3, 0x7A, 0xF2};
    std::copy(id, id + 6, info.begin() + 48);

    auto found = searchByFlashId(db, info);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->idText, kId);
    // The lower-case record and the part behind "[END]" are not offered.
    const std::vector<std::string> expected = {"KIOXIA_BICS5_TLC_512Gb", "Short69_BICS5_KIOXIA",
                                               "Short68_BICS5_KIOXIA", "KIOXIA_BICS5_TLC_1Tb"};
    EXPECT_EQ(found->parts, expected);
    EXPECT_FALSE(found->warning);
    EXPECT_EQ(found->message, "4 flash(es) match, Please select your flash!");
    // The lower-case record is present, so its absence from the matches comes from the search
    // itself, not from a missing record.
    EXPECT_FALSE(db.record("Lower_Case_Id").empty());

    // Changing the last ID byte leaves no record with a matching ID. The search still returns a
    // result, but with no parts and the warning set.
    info[53] = 0x00;
    auto none = searchByFlashId(db, info);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->parts.empty());
    EXPECT_TRUE(none->warning);
    EXPECT_EQ(none->message, "No Flash found! Please Check Flash ID or Flash Database!");

    // A 53-byte span ends before offset 53, so the sixth ID byte is missing. That gives no result
    // at all, which differs from the empty match above.
    EXPECT_FALSE(searchByFlashId(db, std::span<const uint8_t>(info.data(), 53)));
}

// Names are tested against the patterns in a fixed order and case is ignored. For example,
// "Micron_B16_(1V8)" gets 5 while "micron_b16_tlc" gets 4, and "KIOXIA_BiCS4.5" gets 0 while
// "KIOXIA_BiCS4" gets 40. An unmatched or empty name gets code 0 and an empty folder.
TEST(FlashFamily, TestsInOrder) {
    struct Case {
        const char* name;
        int code;
        const char* folder;
    };
    const Case cases[] = {
        {"Micron_B16_(1V8)", 5, "firmware\\B16\\"},
        {"micron_b16_tlc", 4, "firmware\\B16\\"},
        {"B17A", 6, "firmware\\B17\\"},
        {"B27A", 7, "firmware\\B27A\\"},
        {"B27B", 8, "firmware\\B27B\\"},
        {"B47R", 9, "firmware\\B47R\\"},
        {"N18A", 16, "firmware\\N18\\"},
        {"N28A", 17, "firmware\\N28\\"},
        {"N38B", 18, "firmware\\N38\\"},
        {"N48R", 19, "firmware\\N48\\"},
        {"Toshiba_BiCS2", 3, ""},
        {"Kioxia_Toshiba_BiCS3", 39, "firmware\\KIOXIA\\BiCS3\\"},
        {"Toshiba_Sandisk_BiCS3", 36, "firmware\\TSB\\BiCS3\\"},
        {"SanDisk_BiCS3", 32, "firmware\\WD\\BiCS3\\"},
        {"Micron_BiCS3", 0, ""},
        {"SanDisk_BiCS4.5", 34, "firmware\\WD\\BiCS45\\"},
        {"KIOXIA_BiCS4.5", 0, ""},
        {"KIOXIA_BiCS4", 40, "firmware\\KIOXIA\\BiCS4\\"},
        {"TOSHIBA_BiCS4", 37, "firmware\\TSB\\BiCS4\\"},
        {"SANDISK_BiCS4", 33, "firmware\\WD\\BiCS4\\"},
        {"KIOXIA_BiCS5", 41, "firmware\\KIOXIA\\BiCS5\\"},
        {"TOSHIBA_BiCS5", 38, "firmware\\TSB\\BiCS5\\"},
        {"SANDISK_BiCS5", 35, "firmware\\WD\\BiCS5\\"},
        {"KIOXIA_BiCS6", 42, "firmware\\KIOXIA\\BiCS6\\"},
        {"SANDISK_BiCS6", 0, ""},
        {"Hynix_V6", 64, "firmware\\HynixV6\\"},
        {"Hynix_V7", 65, "firmware\\HynixV7\\"},
        {"Hynix_V8", 0, ""},
        {"Samsung_V3", 48, "firmware\\SamsungV3\\"},
        {"Samsung_V4", 49, "firmware\\SamsungV4\\"},
        {"Samsung_V6", 50, "firmware\\SamsungV5\\"},
        {"Unknown", 0, ""},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        FlashFamily f = flashFamily(c.name);
        EXPECT_EQ(f.code, c.code) << c.name;
        EXPECT_EQ(f.folder, c.folder) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Lookup

class FlashLookupTest : public ::testing::Test {
protected:
    // The database is copied under the name the lookup loads. The firmware folder's case differs
    // on purpose from the "firmware\KIOXIA\BiCS5\" folder text.
    void SetUp() override {
        fs::create_directories(dir.str() + "FlashDB");
        fs::copy_file(kFixture, dir.str() + "FlashDB/Flash90.Set");
        // The folder is matched without regard to case.
        fs::create_directories(dir.str() + "Firmware/kioxia/BICS5");
    }
    // The file is filled with 0x5A bytes. A size of 0 gives an empty file, which the lookup treats
    // like an image that is not there.
    void image(const std::string& name, size_t size) {
        ASSERT_TRUE(writeFile(dir.str() + "Firmware/kioxia/BICS5/" + name, std::vector<uint8_t>(size, 0x5A)));
    }
    FlashLookupResult lookup(std::string_view part, FlashLookupOptions opt = {}) {
        // The database is reloaded on every call, so changes made between calls, such as deleting
        // the file, are seen by the next lookup.
        return flashLookup(FlashDb::load(dir.str() + "FlashDB/Flash90.Set"), part, opt, dir.str());
    }

    test::TempDir dir;
};

// If either plain core image is missing or empty, both cores move to the _AA pair. The boot image
// falls back from the plain name to _AA before _AB. Once the plain files are present and
// non-empty, they win again.
TEST_F(FlashLookupTest, PlainImageSetWithFallbacks) {
    image("ISP5190DL_core0.bin", 0x30000);
    image("ISP5190DL_core1.bin", 0);
    image("ISP5190DL_core0_AA.bin", 0x31000);
    image("ISP5190DL_core1_AA.bin", 0x21000);
    image("BootISP5190_AA.bin", 0x6000);
    image("BootISP5190_AB.bin", 0x7000);

    auto r = lookup("KIOXIA_BICS5_TLC_512Gb");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.error.empty());
    EXPECT_EQ(r.selection.familyCode, 41);
    EXPECT_EQ(r.selection.firmwareFolderText, "firmware\\KIOXIA\\BiCS5\\");
    // The resolved folder is the real on-disk path with forward slashes, found by matching the
    // folder text without regard to case.
    EXPECT_EQ(r.selection.firmwareFolder, dir.str() + "Firmware/kioxia/BICS5/");
    EXPECT_EQ(r.selection.ispCore0Size, 0x31000); // the empty core-1 image moves both to _AA
    EXPECT_EQ(r.selection.ispCore1Size, 0x21000);
    EXPECT_EQ(r.selection.bootIspSize, 0x6000);
    EXPECT_EQ(r.selection.record[0], 0x98);
    EXPECT_EQ(r.selection.record[13], 0x10);

    image("ISP5190DL_core1.bin", 0x20000);
    image("BootISP5190.bin", 0x5000);
    r = lookup("KIOXIA_BICS5_TLC_512Gb");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.selection.ispCore0Size, 0x30000);
    EXPECT_EQ(r.selection.ispCore1Size, 0x20000);
    EXPECT_EQ(r.selection.bootIspSize, 0x5000);
}

// An RDT run reads the _RDT_core pair in place of the plain core images.
TEST_F(FlashLookupTest, RdtAndEncryptedImageSets) {
    image("ISP5190DL_RDT_core0.bin", 0x40000);
    image("ISP5190DL_RDT_core1.bin", 0x22000);
    image("BootISP5190.bin", 0x5000);
    auto r = lookup("KIOXIA_BICS5_TLC_512Gb", {.doRdt = true});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.selection.ispCore0Size, 0x40000);
    EXPECT_EQ(r.selection.ispCore1Size, 0x22000);

    // RDT runs have no fallback to other core images.
    image("ISP5190DL_RDT_core1.bin", 0);
    image("ISP5190DL_core0.bin", 0x30000);
    image("ISP5190DL_core1.bin", 0x30000);
    r = lookup("KIOXIA_BICS5_TLC_512Gb", {.doRdt = true});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "ISP/BootISP Bin not found");

    image("ISP5190DL.bin", 0x45000);
    r = lookup("KIOXIA_BICS5_TLC_512Gb", {.doRdt = false, .enabledFwEncryption = true});
    ASSERT_TRUE(r.ok) << r.error;
    // Both cores get 0x20000 from the single encrypted image: 0x20000 + 0x20000 + 0x5000 equals
    // its 0x45000 bytes.
    EXPECT_EQ(r.selection.ispCore0Size, 0x20000);
    EXPECT_EQ(r.selection.ispCore1Size, 0x20000);
    EXPECT_EQ(r.selection.bootIspSize, 0x5000);

    // No encrypted RDT image: its size would be negative, which is no image.
    r = lookup("KIOXIA_BICS5_TLC_512Gb", {.doRdt = true, .enabledFwEncryption = true});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "ISP/BootISP Bin not found");
    // An encrypted image no larger than its fixed parts is not usable either.
    image("ISP5190DL_RDT.bin", 0x25000);
    r = lookup("KIOXIA_BICS5_TLC_512Gb", {.doRdt = true, .enabledFwEncryption = true});
    EXPECT_FALSE(r.ok);
}

// Each failing case must leave selection.valid false. An empty part name fails without any
// message. Short68 has 68 values, one under the parser's minimum. The two "Unknown flash" parts
// map to family code 0. The SANDISK part has folder text but no such folder on disk.
TEST_F(FlashLookupTest, Failures) {
    image("ISP5190DL_core0.bin", 0x30000);
    image("ISP5190DL_core1.bin", 0x20000);
    image("BootISP5190.bin", 0x5000);
    struct Case {
        const char* part;
        const char* error;
    };
    const Case cases[] = {
        {"", ""},
        {"No_Such_Part", "Flash info not found in database, Please check database!!"},
        {"Short68_BICS5_KIOXIA", "Flash database parsing error, Please check database!!"},
        {"KIOXIA_BICS4.5_TLC", "Unknown flash selected!!"},
        {"Lower_Case_Id", "Unknown flash selected!!"},
        {"SANDISK_BICS4.5_TLC_512Gb",
         "Target flash \"BiCS45\" FW bin folder \"firmware\\WD\\BiCS45\\\" not found !!"},
    };
    for (const auto& c : cases) {
        auto r = lookup(c.part);
        EXPECT_FALSE(r.ok) << c.part;
        EXPECT_EQ(r.error, c.error) << c.part;
        EXPECT_FALSE(r.selection.valid);
    }

    // 69 values are enough for a lookup, and entry 69 stays 0.
    auto r69 = lookup("Short69_BICS5_KIOXIA");
    ASSERT_TRUE(r69.ok) << r69.error;
    EXPECT_EQ(r69.selection.record[68], 0x10);
    EXPECT_EQ(r69.selection.record[69], 0);

    // Without the database file, load gives an empty database, so the lookup reports the part as
    // not found rather than a separate file error.
    fs::remove(dir.str() + "FlashDB/Flash90.Set");
    auto gone = lookup("KIOXIA_BICS5_TLC_512Gb");
    EXPECT_EQ(gone.error, "Flash info not found in database, Please check database!!");
}

// apply returns the lookup's ok flag and sets valid from it. A failed apply clears valid but keeps
// the last good selection, part name included.
TEST_F(FlashLookupTest, CurrentFlashKeepsLastRecordButNotItsValidity) {
    image("ISP5190DL_core0.bin", 0x30000);
    image("ISP5190DL_core1.bin", 0x20000);
    image("BootISP5190.bin", 0x5000);
    CurrentFlash current;
    EXPECT_FALSE(current.valid());
    EXPECT_EQ(current.selection().record, FlashRecord{});
    EXPECT_TRUE(current.apply(lookup("KIOXIA_BICS5_TLC_512Gb")));
    EXPECT_TRUE(current.valid());
    EXPECT_FALSE(current.apply(lookup("Short68_BICS5_KIOXIA")));
    EXPECT_FALSE(current.valid());
    EXPECT_EQ(current.selection().partName, "KIOXIA_BICS5_TLC_512Gb");
}

// The file sits two folders below fw, in parvex/px, and is found with a name that differs only in
// case. An empty file name or an empty folder always gives false.
TEST_F(FlashLookupTest, ParvexFilesOfTheFirmwareFolder) {
    const std::string fw = dir.str() + "Firmware/kioxia/BICS5/";
    fs::create_directories(fw + "parvex/px");
    ASSERT_TRUE(writeFile(fw + "parvex/px/Main.bin", std::vector<uint8_t>(16, 1)));
    EXPECT_TRUE(firmwareHasParvexFile(fw, "main.bin"));
    EXPECT_FALSE(firmwareHasParvexFile(fw, "FE.bin"));
    EXPECT_FALSE(firmwareHasParvexFile(fw, ""));
    EXPECT_FALSE(firmwareHasParvexFile("", "main.bin"));
}

// ---------------------------------------------------------------------------
// Hostile input: the database is a file anyone can drop into the folder.

void exercise(std::string_view text) {
    // Every reader is run on arbitrary text. The bounds follow from the five-character limit on
    // each value: "FFFFF" gives 0xFFFFF and "-9999" gives -9999. Entries past the line's values
    // must stay 0.
    FlashDb db = FlashDb::fromText(text);
    (void)db.identification(false);
    (void)db.releaseState();
    for (const auto& part : db.partList()) {
        auto rec = parseFlashRecord(db.record(part));
        if (rec) {
            for (size_t i = kFlashRecordLineValues; i < kFlashRecordEntries; ++i)
                ASSERT_EQ((*rec)[i], 0);
            for (size_t i = 0; i < kFlashRecordLineValues; ++i) {
                ASSERT_LE((*rec)[i], 0xFFFFF);
                ASSERT_GE((*rec)[i], -9999);
            }
        }
    }
    (void)db.findByFlashId(kId);
    (void)parseFlashRecord(text);
    (void)flashFamily(text.substr(0, 64));
}

TEST(FlashDbFuzz, RandomBytesAndMutationsOfAValidFile) {
    // The fixed seed makes every run feed the same inputs, so a failure can be reproduced.
    std::mt19937 rng(5190);
    const std::string valid = fixtureText();
    auto byte = [&] { return char(rng() & 0xFF); };
    for (int round = 0; round < 1500; ++round) {
        // Up to 2999 bytes of any value, NUL included.
        std::string s(rng() % 3000, '\0');
        for (char& c : s)
            c = byte();
        exercise(s);
    }
    // Mutations keep most of the structure, so they reach deep into the parser.
    const char interesting[] = {',', '=', '[', ']', '\r', '\n', '"', ';', '-', 'x', '0', 'F', '\0'};
    for (int round = 0; round < 1500; ++round) {
        std::string s = valid;
        const int edits = 1 + int(rng() % 8);
        // The non-empty check comes first because rng() % s.size() would divide by zero once the
        // edits have emptied the string.
        for (int e = 0; e < edits && !s.empty(); ++e) {
            size_t at = rng() % s.size();
            switch (rng() % 5) {
            case 0:
                s[at] = byte();
                break;
            case 1:
                s[at] = interesting[rng() % sizeof(interesting)];
                break;
            case 2:
                s.insert(at, 1, interesting[rng() % sizeof(interesting)]);
                break;
            case 3:
                // erase clamps the count at the end of the string, so removing up to 40 bytes near
                // the end is allowed.
                s.erase(at, 1 + rng() % 40);
                break;
            case 4:
                s.resize(at);
                break;
            }
        }
        exercise(s);
    }
}

// 4 MiB of commas gives far more than 69 values, each empty and so 0, and the line must still
// parse as a record.
TEST(FlashDbFuzz, HugeInputs) {
    // One enormous record line and a section with very many keys.
    std::string longLine = "[KV5190DL-DataBase-R1]\nA0=P\nP=" + std::string(4 << 20, ',') + "\n";
    exercise(longLine);
    EXPECT_TRUE(parseFlashRecord(FlashDb::fromText(longLine).record("P")));

    std::string manyKeys = "[KV5190DL-DataBase-R1]\n";
    for (int i = 0; i < 200000; ++i)
        manyKeys += "A" + std::to_string(i) + "=P" + std::to_string(i) + "\n";
    FlashDb db = FlashDb::fromText(manyKeys);
    // 200000 A keys are written, but partList stops at 2048 entries.
    EXPECT_EQ(db.partList().size(), 2048u);

    // 1 MiB of '[' is a header that never closes.
    std::string noEnd(1 << 20, '[');
    exercise(noEnd);

    // A file beyond any sensible database size reads as missing.
    test::TempDir dir;
    const std::string path = dir.file("Flash90.Set");
    // The text after the header alone is kMaxFileBytes long, so the whole file is over the limit
    // and load reports it as missing.
    std::string big = "[KV5190DL-DataBase-R1]\nA0=P\n" + std::string(FlashDb::kMaxFileBytes, 'x');
    ASSERT_TRUE(writeFile(path, std::span(reinterpret_cast<const uint8_t*>(big.data()), big.size())));
    EXPECT_FALSE(FlashDb::load(path).exists());
    EXPECT_EQ(FlashDb::load(path).releaseState(), kFlashDbInvalid);
}

} // namespace
} // namespace mp
