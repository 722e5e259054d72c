/*
 * Checks saving an RDT result: saveRdtResult writes the raw record and a text report into an RDT
 * folder under a base directory, using file names built from a serial number that rdtFileSerial
 * rewrites. The tests show that existing files are replaced, that the folder is created when
 * missing, and that no serial can put a file outside it. A failed write never leaves a report
 * beside a different record, and damaged or empty records are still saved, with a message naming
 * the fault. Records come from makeRdtRecord in the shared fixture.
 */
#include "diag/RdtFile.h"

#include "common/FileUtil.h"
#include "tests/common/TempDir.h"
#include "tests/common/WriteFault.h"
#include "tests/diag/RdtRecordFixture.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace mp {
namespace {

using test::makeRdtRecord;
using test::RdtEntryFields;

// readWholeFile's result is ignored; a missing file leaves an empty vector, which then fails the
// comparison with the expected bytes.
std::vector<uint8_t> readBytes(const std::string& path) {
    std::vector<uint8_t> out;
    readWholeFile(path, out);
    return out;
}

std::string readText(const std::string& path) {
    std::string out;
    readTextFile(path, out);
    return out;
}

TEST(RdtFile, SavesTheRecordAndItsReport) {
    test::TempDir dir;
    // The returned paths below keep this lowercase spelling, so an existing folder is reused as
    // named instead of a second "RDT File" being made.
    ASSERT_TRUE(createFolder(dir.str() + "rdt file")); // the folder start-up made, in any case
    const std::vector<uint8_t> uid(kFlashUidBufferBytes, 0x3C);
    std::vector<uint8_t> buffer = makeRdtRecord(std::vector<RdtEntryFields>(5));
    // The fixture buffer is 163840 bytes by default; only the first 147456 are saved, and the
    // report is built from that prefix alone.
    const size_t length = 147456;
    const std::string raw = dir.str() + "rdt file/SN0001_RDT.bin";
    const std::string txt = dir.str() + "rdt file/SN0001_RDT.txt";
    // Oversized old files prove the save replaces them whole rather than overwriting their start.
    ASSERT_TRUE(writeFileAtomic(raw, std::string(200000, 'x')));
    ASSERT_TRUE(writeFileAtomic(txt, std::string(200000, 'y')));

    const RdtReportOptions options{true, true};
    const RdtSaveResult r = saveRdtResult(dir.str(), "SN0001", buffer, length, uid, options);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(r.message.empty());
    EXPECT_EQ(r.rawPath, raw);
    EXPECT_EQ(r.textPath, txt);
    EXPECT_EQ(readBytes(raw), std::vector<uint8_t>(buffer.begin(), buffer.begin() + length));
    const RdtResultView saved(std::span<const uint8_t>(buffer).first(length));
    EXPECT_EQ(readText(txt), rdtReportFileText(saved, uid, options));
    // The 0x3C bytes of the UID buffer appear under the Flash Unique ID title because the option
    // is on.
    EXPECT_NE(readText(txt).find("<<<   Flash Unique ID   >>>\nCH0,CE0:3C 3C"), std::string::npos);
}

TEST(RdtFile, CreatesTheFolderWhenMissing) {
    test::TempDir dir;
    const auto rec = makeRdtRecord();
    // An empty UID buffer and default options still save both files.
    ASSERT_TRUE(saveRdtResult(dir.str(), "A1", rec, rec.size(), {}, {}).ok);
    EXPECT_EQ(fileSize(dir.str() + "RDT File/A1_RDT.bin"), rec.size());
    EXPECT_TRUE(fileExists(dir.str() + "RDT File/A1_RDT.txt"));
}

// The serial number comes from the drive; it names a file inside the folder
// and nothing else.
TEST(RdtFile, SerialNumberNamesAFileInsideTheFolder) {
    struct Case {
        const char* serial;
        const char* name;
    };
    // Path separators, the drive colon, wildcard and quote characters and control characters each
    // become one underscore, while spaces and dots stay; "..\\..\\evil" becomes one name,
    // ".._.._evil", that cannot climb out of the folder.
    const Case cases[] = {
        {"KV5190A000123", "KV5190A000123"},
        {"  SN 01  ", "  SN 01  "},
        {"..\\..\\evil", ".._.._evil"},
        {"../../etc/x", ".._.._etc_x"},
        {"C:\\x", "C__x"},
        {"a*b?c\"d<e>f|g", "a_b_c_d_e_f_g"},
        {"x\ny\tz", "x_y_z"},
    };
    test::TempDir dir;
    const auto rec = makeRdtRecord();
    for (const auto& c : cases) {
        EXPECT_EQ(rdtFileSerial(c.serial), c.name);
        const RdtSaveResult r = saveRdtResult(dir.str(), c.serial, rec, rec.size(), {}, {});
        ASSERT_TRUE(r.ok) << c.serial;
        EXPECT_EQ(r.rawPath, dir.str() + "RDT File/" + c.name + "_RDT.bin");
        EXPECT_EQ(r.textPath, dir.str() + "RDT File/" + c.name + "_RDT.txt");
    }
    // Built with an explicit length of 3 so the embedded NUL reaches rdtFileSerial, which replaces
    // it like any other forbidden character.
    const std::string nul("a\0b", 3);
    EXPECT_EQ(rdtFileSerial(nul), "a_b");
    size_t outside = 0;
    // Every regular file under the temporary directory must have the RDT folder as its parent; a
    // count of zero proves each case landed inside it.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.str()))
        if (e.is_regular_file() && e.path().parent_path() != std::filesystem::path(dir.str() + "RDT File"))
            ++outside;
    EXPECT_EQ(outside, 0u);
}

TEST(RdtFile, WriteFailuresKeepThePairConsistent) {
    test::TempDir dir;
    const auto oldRec = makeRdtRecord(std::vector<RdtEntryFields>(2));
    ASSERT_TRUE(saveRdtResult(dir.str(), "SN", oldRec, oldRec.size(), {}, {}).ok);
    const std::string raw = rdtRawFilePath(dir.str(), "SN");
    const std::string txt = rdtTextFilePath(dir.str(), "SN");
    const std::string oldText = readText(txt);
    const auto newRec = makeRdtRecord(std::vector<RdtEntryFields>(7));

    {
        // A failed raw write leaves both old files untouched and names the failing path in the
        // message.
        test::WriteFault fault(raw);
        const RdtSaveResult r = saveRdtResult(dir.str(), "SN", newRec, newRec.size(), {}, {});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "Cannot write " + raw);
    }
    EXPECT_EQ(readBytes(raw), oldRec);
    EXPECT_EQ(readText(txt), oldText);

    {
        test::WriteFault fault(txt);
        const RdtSaveResult r = saveRdtResult(dir.str(), "SN", newRec, newRec.size(), {}, {});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "Cannot write " + txt);
    }
    // When the report write fails after the new record is in place, the old report is removed
    // instead of being left beside a record it does not describe.
    EXPECT_EQ(readBytes(raw), newRec);
    EXPECT_FALSE(fileExists(txt)) << "no report of the old record beside the new one";
}

// A damaged record is saved as it came and its report says what is wrong.
TEST(RdtFile, DamagedInputIsSavedWithItsFaults) {
    test::TempDir dir;
    // A 20000-byte record cut to kRdtBadEntryOffset plus two 32-byte entries while its header
    // still counts three; the message shows this is 16448 bytes.
    auto rec = makeRdtRecord(std::vector<RdtEntryFields>(3), 20000);
    rec.resize(kRdtBadEntryOffset + 32 * 2);

    // A length 100 past the buffer is clamped to the buffer, both faults are joined with "; ", and
    // the save still succeeds.
    RdtSaveResult r = saveRdtResult(dir.str(), "D1", rec, rec.size() + 100, {}, {});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.message, "RDT result length 16548 is more than its buffer holds (16448 bytes); "
                         "RDT result holds 2 of its 3 bad-block entries (16448 bytes)");
    EXPECT_EQ(readBytes(r.rawPath), rec);
    EXPECT_NE(readText(r.textPath).find("RDT result holds 2 of its 3 bad-block entries"), std::string::npos);

    // An empty buffer of length zero still succeeds: the raw file is empty and the report states
    // only that no result was found.
    r = saveRdtResult(dir.str(), "D2", {}, 0, {}, {});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.message, "RDT Result not found !!");
    EXPECT_EQ(fileSize(r.rawPath), 0u);
    EXPECT_NE(readText(r.textPath).find("=== RDT Summary ======================\nRDT Result not found !!\n"),
              std::string::npos);
}

} // namespace
} // namespace mp
