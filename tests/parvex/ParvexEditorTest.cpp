// The definition editor's rules, "Create", and the hand-over to the
// external editor with a stand-in editor script.
#include "parvex/ParvexEditor.h"
#include "common/ByteOrder.h"
#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "parvex/ParvexCrc.h"
#include "parvex/ParvexFile.h"
#include "parvex/ParvexHandover.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace mp {
namespace {

namespace fs = std::filesystem;

// Builds a shown item named Item from the given value, format, bit count, editor kind and options;
// text items pass no options.
ParvexItem makeItem(std::string value, std::string fmt, int bits, std::string kind,
                    std::vector<std::string> options = {}) {
    ParvexItem i;
    i.Shown = 1;
    i.Name = "Item";
    i.Value = std::move(value);
    i.ValueFormat = std::move(fmt);
    i.BitCount = bits;
    i.EditorKind = std::move(kind);
    i.Options = std::move(options);
    return i;
}

TEST(ParvexItemEditors, CheckBoxStoresTheOptionNumbers) {
    // Options are number/caption pairs; the box's caption comes from option 0, and it is checked
    // only when the value equals option 0's number.
    const ParvexItem item = makeItem("1h", "hex", 1, "check", {"0/Disable", "1/Enable"});
    const ParvexCheckView v = parvexCheckView(item);
    EXPECT_EQ(v.caption, "Disable");
    EXPECT_FALSE(v.checked) << "option 0's number is 0, the value 1";
    // Checking stores option 0's number and unchecking option 1's, each with the h suffix of the
    // hex format.
    EXPECT_EQ(parvexCheckValue(item, true), "0h");
    EXPECT_EQ(parvexCheckValue(item, false), "1h");
    // The decimal value 0 equals option 0's number 0, so the box is checked.
    EXPECT_TRUE(parvexCheckView(makeItem("0", "dec", 1, "0", {"0/Off", "1/On"})).checked);
    EXPECT_EQ(parvexCheckView(makeItem("0", "dec", 1, "0", {"000000/Off"})).caption, "")
        << "a '/' beyond the first five characters gives no caption";
}

TEST(ParvexItemEditors, ListSelectsTheLastMatchingOption) {
    const ParvexItem item = makeItem("325", "dec", 16, "drop", {"400/400 MHz", "325/325 MHz", "325/again"});
    // 325 matches options 1 and 2; the later one, index 2, is selected.
    EXPECT_EQ(parvexComboSelection(item), 2);
    // The h suffix of the stored hex value is ignored, so 1Fh matches option 1F at index 1; no
    // match gives -1.
    EXPECT_EQ(parvexComboSelection(makeItem("1Fh", "hex", 8, "1", {"0/a", "1F/b"})), 1);
    EXPECT_EQ(parvexComboSelection(makeItem("7", "dec", 8, "1", {"0/a"})), -1);
    // The value kept is the text before the slash; an option without a slash yields nothing.
    EXPECT_EQ(parvexComboValue("266/266 MHz"), "266");
    EXPECT_FALSE(parvexComboValue("no slash"));
}

TEST(ParvexItemEditors, TextModesRangesAndKeys) {
    struct Case {
        const char* fmt;
        int bits;
        const char* value;
        ParvexTextMode mode;
        const char* shown;
        int maxChars;
        const char* type;
    };
    // Hex allows bits / 4 characters (4 bits: 1, 40 bits: 10) and is shown without its h; format 1
    // behaves as hex; 7 decimal bits range up to 2^7 - 1 = 127; a 32-bit string holds 4 bytes, so
    // 4 characters.
    const Case cases[] = {
        {"hex", 4, "Ah", ParvexTextMode::Hex, "A", 1, "Hex number(Range=0h ~ Fh)"},
        {"1", 40, "12", ParvexTextMode::Hex, "12", 10, "Hex number(Range=0h ~ FFFFFFFFFFh)"},
        {"dec", 7, "5", ParvexTextMode::Decimal, "5", 20, "Decimal number(Range=0 ~ 127)"},
        {"str", 32, "ABCDEF", ParvexTextMode::String, "ABCDEF", 4, "String (Total:4bytes)"},
    };
    for (const Case& c : cases) {
        const ParvexTextView v = parvexTextView(makeItem(c.value, c.fmt, c.bits, "text"));
        EXPECT_EQ(v.mode, c.mode) << c.fmt;
        EXPECT_EQ(v.text, c.shown) << c.fmt;
        EXPECT_EQ(v.maxChars, c.maxChars) << c.fmt;
        EXPECT_EQ(v.type, c.type) << c.fmt;
    }

    const ParvexTextView hex = parvexTextView(makeItem("0h", "hex", 4, "text"));
    // The third argument is the text as it would read after the key: f is accepted and
    // upper-cased, g is no hex digit, and Ff would exceed the single character.
    EXPECT_EQ(parvexTextKey(hex, 'f', "f"), 'F');
    EXPECT_FALSE(parvexTextKey(hex, 'g', "g"));
    EXPECT_FALSE(parvexTextKey(hex, 'f', "Ff")) << "one character for 4 bits";
    EXPECT_EQ(parvexTextSave(hex, "F").value, "Fh");

    // A stored value longer than typing may leave is shown and saved whole.
    const ParvexTextView stored = parvexTextView(makeItem("0x0F", "hex", 4, "text"));
    // 0x0F is four characters against a limit of one, yet is shown unchanged; a key that lengthens
    // it is refused, while one that replaces it all is judged on its own.
    EXPECT_EQ(stored.text, "0x0F");
    EXPECT_FALSE(parvexTextKey(stored, 'A', "0x0FA"));
    EXPECT_TRUE(parvexTextKey(stored, 'A', "A")) << "typed over the selected text";
    const ParvexTextSave kept = parvexTextSave(stored, stored.text);
    EXPECT_TRUE(kept.ok);
    // Saving the untouched text keeps it whole and only appends h.
    EXPECT_EQ(kept.value, "0x0Fh");
    const ParvexTextView str = parvexTextView(makeItem("ABCDEF", "str", 32, "text"));
    EXPECT_EQ(str.text, "ABCDEF");
    // ABCDEF already exceeds the 4 characters, and a further one is refused.
    EXPECT_FALSE(parvexTextKey(str, 'G', "ABCDEFG"));

    const ParvexTextView dec = parvexTextView(makeItem("0", "dec", 7, "text"));
    // Decimal keys are range-checked as typed: 12 fits under 127 and 128 does not; letters are
    // refused and backspace passes.
    EXPECT_TRUE(parvexTextKey(dec, '1', "1"));
    EXPECT_TRUE(parvexTextKey(dec, '2', "12"));
    EXPECT_FALSE(parvexTextKey(dec, '8', "128")) << "128 is above 127";
    EXPECT_FALSE(parvexTextKey(dec, 'x', "12x"));
    EXPECT_TRUE(parvexTextKey(dec, '\b', "1"));
    EXPECT_EQ(parvexTextSave(dec, "99").value, "99");
    const ParvexTextSave over = parvexTextSave(dec, "200");
    EXPECT_FALSE(over.ok);
    // The error gives both numbers in hex: 200 = C8h and 127 = 7Fh.
    EXPECT_EQ(over.error, "input value(C8) over max value(7F) !!");
    EXPECT_FALSE(parvexTextSave(dec, "99999999999999999999999").ok) << "no wrap-around into range";
    // For 8 bits the hex maximum is FF, so 100h (256) is refused.
    EXPECT_FALSE(parvexTextSave(parvexTextView(makeItem("0", "hex", 8, "text")), "100").ok);
}

// Two tables: General at 000h with Nibble and Enable, and Clocks at 100h with Clock. Item offsets
// count from their table, so Clock's 004h lands at 100h + 004h = 104h in the image, as the Create
// test reads back.
const char* kDefinition = "KVR5190-PX-V1.02,,,\r\n"
                          "General,2,000h,\r\n"
                          "1,Nibble,A5,hex,010h,4,8,drop,2,A5/Five A,00/Zero,\r\n"
                          "0,Enable,1h,hex,011h,0,1,check,2,0/Disable,1/Enable,\r\n"
                          "Clocks,1,100h,\r\n"
                          "0,Clock,325,dec,004h,0,16,text,0,\r\n"
                          "CRC,0000h,0000h,\r\n";

TEST(ParvexList, RowsAndFilters) {
    ParvexDefinition d;
    ASSERT_TRUE(parseParvexDefinition(kDefinition, d).ok);
    // AllItem gives a row per table followed by its items: 2 tables + 3 items = 5 rows.
    const auto all = parvexListRows(d, ParvexFilter::AllItem);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].caption, "General");
    // A table row carries its item count and offset; an item row shows Show, its name and, for a
    // list, the selected option's caption (A5 gives Five A).
    EXPECT_EQ(all[0].sub, (std::vector<std::string>{"", "ItemCount:2", "Table Offset:  0h", "1", "0"}));
    EXPECT_EQ(all[1].sub, (std::vector<std::string>{"Show", "Nibble", "Five A", "1", "1"}));
    EXPECT_EQ(all[4].sub[2], "325") << "a text item shows its value";

    // Only Nibble is shown, so ShowOnly keeps General and Nibble and drops Clocks, which has no
    // shown item.
    const auto shown = parvexListRows(d, ParvexFilter::ShowOnly);
    ASSERT_EQ(shown.size(), 2u) << "the table without shown items is left out";
    EXPECT_EQ(shown[1].sub[1], "Nibble");
    // HideOnly keeps General with Enable and Clocks with Clock: 4 rows.
    EXPECT_EQ(parvexListRows(d, ParvexFilter::HideOnly).size(), 4u);
    setAllParvexItemsShown(d, false);
    EXPECT_TRUE(parvexListRows(d, ParvexFilter::ShowOnly).empty());
    // Tables and items count from 1; asking past Clocks' single item gives null.
    EXPECT_EQ(parvexItemAt(d, 2, 1)->Name, "Clock");
    EXPECT_EQ(parvexItemAt(d, 2, 2), nullptr);
}

class ParvexFolder : public ::testing::Test {
public:
    // Each test gets fw/ with an empty Parvex/PX/ folder beneath it.
    void SetUp() override {
        fw = dir.str() + "fw/";
        px = fw + "Parvex/PX/";
        createFolder(px);
    }
    // A definition and its stamped image in the PX folder.
    std::vector<uint8_t> writePair(const std::string& name, size_t imageSize = kParvexImageSize) {
        // 0x5A fills the image; at the full size the item values are then written over it and the
        // definition is saved through writeParvexDefinition.
        std::vector<uint8_t> image(imageSize, 0x5A);
        if (imageSize == kParvexImageSize) {
            ParvexDefinition d;
            parseParvexDefinition(kDefinition, d);
            writeParvexItemValues(d, image);
            writeParvexDefinition(px + name + ".csv", d);
        } else {
            // Any other size gets the definition text unchanged beside an image of filler only.
            writeFile(
                px + name + ".csv",
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kDefinition), strlen(kDefinition)));
        }
        writeFile(px + name + ".bin", image);
        return image;
    }
    std::vector<uint8_t> bytes(const std::string& path) {
        std::vector<uint8_t> b;
        readWholeFile(path, b);
        return b;
    }

    test::TempDir dir;
    std::string fw, px;
};

TEST_F(ParvexFolder, StartFindsTheDefinitionOrAsks) {
    // A missing folder fails with kMsgParvexNotFound; an empty PX folder succeeds but asks for a
    // file, and once a pair exists its definition becomes the start file.
    EXPECT_EQ(parvexEditorStart(dir.str() + "none/").error, kMsgParvexNotFound);
    ParvexEditorStart s = parvexEditorStart(fw);
    ASSERT_TRUE(s.ok);
    EXPECT_TRUE(parvexStartAsks(s.startFile));
    writePair("PX5190");
    s = parvexEditorStart(fw);
    EXPECT_EQ(s.startFile, px + "PX5190.csv");
    EXPECT_FALSE(parvexStartAsks(s.startFile));
}

TEST_F(ParvexFolder, CreateWritesTheEditedDefinitionImageAndProductionCopy) {
    const std::vector<uint8_t> before = writePair("PX5190");
    ParvexDefinition d;
    ASSERT_TRUE(readParvexDefinition(px + "PX5190.csv", d).ok);
    ParvexItem* clock = parvexItemAt(d, 2, 1);
    // The new value goes through the text editor's save, as typing would; 600 fits Clock's 16
    // bits.
    const ParvexTextSave saved = parvexTextSave(parvexTextView(*clock), "600");
    ASSERT_TRUE(saved.ok);
    clock->Value = saved.value;
    ParvexItem* enable = parvexItemAt(d, 1, 2);
    // Checked stores option 0's number, 0, into Enable's bit.
    enable->Value = parvexCheckValue(*enable, true);
    enable->Shown = 0;
    // Only the list is filtered: every item is written.
    ASSERT_EQ(parvexListRows(d, ParvexFilter::ShowOnly).size(), 2u);

    // Create writes the image beside the definition, a production copy as
    // fw/Parvex/Parvex5190.bin, and the definition itself.
    const ParvexCreateResult r = createParvexFiles(d, px + "PX5190.csv", fw);
    ASSERT_TRUE(r.wrote) << r.error;
    const std::vector<uint8_t> image = bytes(px + "PX5190.bin");
    ASSERT_EQ(image.size(), kParvexImageSize);
    // Clock sits at 100h + 004h = 104h, stored little-endian.
    EXPECT_EQ(getLe16(&image[0x104]), 600);
    // Enable is bit 0 of the byte at 000h + 011h.
    EXPECT_EQ(image[0x11] & 1, 0);
    EXPECT_EQ(image[0x10], before[0x10]) << "items not edited keep their bits";
    EXPECT_EQ(bytes(fw + "Parvex/Parvex5190.bin"), image);
    // The 32-bit field at offset 32 holds the CRC-16 of the image taken with that field zeroed.
    std::vector<uint8_t> zeroed = image;
    putLe32(&zeroed[32], 0);
    EXPECT_EQ(getLe32(&image[32]), parvexCrc16(zeroed));

    ParvexDefinition back;
    // The definition read back keeps the edited value, the hidden flag, and the new checksum in
    // the low 16 bits of StoredChecksums.
    ASSERT_TRUE(readParvexDefinition(px + "PX5190.csv", back).ok);
    EXPECT_EQ(parvexItemAt(back, 2, 1)->Value, "600");
    EXPECT_EQ(parvexItemAt(back, 1, 2)->Shown, 0);
    EXPECT_EQ(back.StoredChecksums & 0xFFFF, getLe32(&image[32]));
}

TEST_F(ParvexFolder, CreateLeavesEverythingAloneWithoutAFittingImage) {
    // 4000 bytes is not kParvexImageSize, so Create writes nothing: no production copy, an
    // unchanged definition, and an error naming the size.
    writePair("Short", 4000);
    ParvexDefinition d;
    ASSERT_TRUE(parseParvexDefinition(kDefinition, d).ok);
    const std::string csvBefore = [&] {
        std::string s;
        readTextFile(px + "Short.csv", s);
        return s;
    }();
    ParvexCreateResult r = createParvexFiles(d, px + "Short.csv", fw);
    EXPECT_FALSE(r.wrote);
    EXPECT_NE(r.error.find("4000 bytes"), std::string::npos) << r.error;
    EXPECT_FALSE(fileExists(fw + "Parvex/Parvex5190.bin"));
    std::string csvAfter;
    readTextFile(px + "Short.csv", csvAfter);
    EXPECT_EQ(csvAfter, csvBefore);

    r = createParvexFiles(d, px + "NoImage.csv", fw);
    EXPECT_FALSE(r.wrote);
    EXPECT_EQ(r.error, "") << "no image: nothing to write, and nothing wrong";
}

// The external editor, played by a shell script: it notes how it was
// started, puts a prepared file over the copy it was given and answers in
// the hand-over file.
class ParvexHandOver : public ParvexFolder {
public:
    void SetUp() override {
        ParvexFolder::SetUp();
        // The hand-over makes its working folder under tempRoot; each test expects tempRoot empty
        // afterwards.
        tempRoot = dir.str() + "tmp/";
        createFolder(tempRoot);
        original = writePair("PX5190");
        putLe16(&original[32], 0xBEEF); // what the editor is told
        // Eight bytes, including the terminating NUL; the CR LF inside must not reach the
        // hand-over file, where CAP is expected as 512GX.
        memcpy(&original[34], "512G\r\nX", 8);
        writeFile(px + "PX5190.bin", original);
        // The original's checksum is what the editor sees; the edited file
        // is a valid image with other contents.
        edited = original;
        // One byte changed at 0x104, then stampParvexChecksum makes the checksum match again.
        edited[0x104] = 0x58;
        stampParvexChecksum(edited);
    }
    void editor(const std::string& update, const std::string& folder, const std::vector<uint8_t>& result) {
        writeFile(dir.file("edited.bin"), result);
        // The script logs its argument count, first argument, working folder and the permission
        // modes of that folder's parent and of itself, separated by |; it copies the hand-over
        // file before appending [BININFO] with the given Update and FolderName.
        const std::string script = "#!/bin/sh\n"
                                   "echo \"$#|$1|$(pwd)|$(stat -c %a ..)|$(stat -c %a .)\" > '" +
                                   dir.file("log") +
                                   "'\n"
                                   "cp \"$1\" '" +
                                   dir.file("handover.ini") +
                                   "'\n"
                                   "cp '" +
                                   dir.file("edited.bin") +
                                   "' ./PX5190.bin\n"
                                   "printf '[BININFO]\\r\\nUpdate=" +
                                   update + "\\r\\nFolderName=" + folder + "\\r\\n' >> \"$1\"\n";
        // The script is saved under that program name and made executable so the hand-over can
        // start it.
        program = dir.file("ROZeri.exe");
        writeFile(program,
                  std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(script.data()), script.size()));
        ::chmod(program.c_str(), 0755);
    }
    ParvexHandOverResult run() { return handOverParvexFile({px + "PX5190.bin", program, tempRoot}); }
    bool tempRootEmpty() { return fs::is_empty(tempRoot); }

    std::string tempRoot, program;
    std::vector<uint8_t> original, edited;
};

TEST_F(ParvexHandOver, TheEditorsResultIsTakenBackFromAPrivateFolder) {
    editor("1", "", edited);
    const ParvexHandOverResult r = run();
    ASSERT_EQ(r.outcome, ParvexHandOverResult::Outcome::Updated) << r.message;
    EXPECT_EQ(bytes(px + "PX5190.bin"), edited);
    EXPECT_TRUE(tempRootEmpty()) << "the private folder is removed";

    std::string log;
    readTextFile(dir.file("log"), log);
    // The log reads count|file|folder|mode|mode; its first | is at index 1, so find('|', 2) gives
    // the second, and the folder lies between it and the third.
    const std::string work =
        log.substr(log.find('|', 2) + 1, log.find('|', log.find('|', 2) + 1) - log.find('|', 2) - 1);
    EXPECT_EQ(log.substr(0, 2), "1|") << "one argument only: " << log;
    // The working folder is a new folder under tempRoot whose name starts with mptool_.
    EXPECT_EQ(work.rfind(tempRoot + "mptool_", 0), 0u) << log;
    EXPECT_NE(log.find("|700|700"), std::string::npos) << "private folders: " << log;
    const IniFile handOver(dir.file("handover.ini"));
    // The SETTING section carries the original's checksum field in hex, its capacity text and Type
    // PX.
    EXPECT_EQ(handOver.readString("SETTING", "CRC"), "BEEF");
    EXPECT_EQ(handOver.readString("SETTING", "CAP"), "512GX") << "no line end reaches the hand-over file";
    EXPECT_EQ(handOver.readString("SETTING", "Type"), "PX");
    EXPECT_FALSE(handOver.sectionExists("BININFO")) << "nothing was written before the editor ran";
}

// A file of the second format may be longer than one image: the edited file
// comes back at the source's size.
TEST_F(ParvexHandOver, ALongerFileIsTakenBackAtItsOwnSize) {
    std::vector<uint8_t> longer = original;
    // 12288 bytes, longer than one image; a result of the same size, changed at byte 9000, is
    // taken back.
    longer.resize(12288, 0x5A);
    writeFile(px + "PX5190.bin", longer);
    std::vector<uint8_t> result = longer;
    result[9000] = 0xA5;
    editor("1", "", result);
    const ParvexHandOverResult r = run();
    ASSERT_EQ(r.outcome, ParvexHandOverResult::Outcome::Updated) << r.message;
    EXPECT_EQ(bytes(px + "PX5190.bin"), result);

    writeFile(px + "PX5190.bin", longer);
    // One byte more than the source is refused, and the file stays as written.
    result.resize(12289, 0);
    editor("1", "", result);
    const ParvexHandOverResult refused = run();
    EXPECT_EQ(refused.outcome, ParvexHandOverResult::Outcome::Refused);
    EXPECT_NE(refused.message.find("holds 12289 bytes instead of 12288"), std::string::npos)
        << refused.message;
    EXPECT_EQ(bytes(px + "PX5190.bin"), longer);
}

TEST_F(ParvexHandOver, ARefusedOrUnchangedResultLeavesTheFileAlone) {
    std::vector<uint8_t> badCrc = edited;
    // Flipping one bit leaves a stored checksum that no longer matches the contents.
    badCrc[0x200] ^= 1;
    const std::vector<uint8_t> truncated(edited.begin(), edited.begin() + 4000);
    struct Case {
        const char* what;
        const char* update;
        const char* folder;
        std::vector<uint8_t> result;
        ParvexHandOverResult::Outcome outcome;
        const char* message;
    };
    // Update 0 leaves the file as it is; a bad checksum or a short file is refused; FolderName may
    // neither climb out of the working folder nor be absolute, and must exist.
    const Case cases[] = {
        {"no update", "0", "", edited, ParvexHandOverResult::Outcome::NotUpdated, ""},
        {"bad checksum", "1", "", badCrc, ParvexHandOverResult::Outcome::Refused,
         "does not match its contents"},
        {"truncated", "1", "", truncated, ParvexHandOverResult::Outcome::Refused,
         "holds 4000 bytes instead of 4096"},
        {"folder outside", "1", "../..", edited, ParvexHandOverResult::Outcome::Refused,
         "outside its working folder"},
        {"absolute folder", "1", "/etc", edited, ParvexHandOverResult::Outcome::Refused,
         "outside its working folder"},
        {"missing folder", "1", "Out", edited, ParvexHandOverResult::Outcome::Refused, "does not exist"},
    };
    for (const Case& c : cases) {
        editor(c.update, c.folder, c.result);
        const ParvexHandOverResult r = run();
        EXPECT_EQ(r.outcome, c.outcome) << c.what << ": " << r.message;
        EXPECT_NE(r.message.find(c.message), std::string::npos) << c.what << ": " << r.message;
        // Each case leaves the source byte for byte as SetUp wrote it, replaces nothing and
        // removes the working folder.
        EXPECT_EQ(bytes(px + "PX5190.bin"), original) << c.what;
        EXPECT_TRUE(r.replaced.empty()) << c.what;
        EXPECT_TRUE(tempRootEmpty()) << c.what;
    }
}

TEST_F(ParvexHandOver, MissingSourceOrEditorStopsBeforeAnythingIsMade) {
    editor("1", "", edited);
    // A missing source gives kMsgSetParvexFileFirst; a missing program gives a message naming its
    // file.
    ParvexHandOverResult r = handOverParvexFile({px + "Missing.bin", program, tempRoot});
    EXPECT_EQ(r.outcome, ParvexHandOverResult::Outcome::NoSource);
    EXPECT_EQ(r.message, kMsgSetParvexFileFirst);
    r = handOverParvexFile({px + "PX5190.bin", dir.file("nowhere/ROZeri.exe"), tempRoot});
    EXPECT_EQ(r.outcome, ParvexHandOverResult::Outcome::NoProgram);
    EXPECT_EQ(r.message, "ROZeri.exe not found !!");
    EXPECT_TRUE(tempRootEmpty());
}

} // namespace
} // namespace mp
