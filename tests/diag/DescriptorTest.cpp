/*
 * Tests that descriptor text is parsed into a Descriptor and then decoded over a byte buffer into
 * rows of item and description. The built-in descriptors are checked against hand-built buffers,
 * and a written descriptor file must decode like the text it came from. Hand-edited items that are
 * bad get their own error rows while the other items still decode, and a file-level error
 * collapses into a single row named after the file. Every test takes the same path:
 * parseDescriptor or loadDescriptor first, then decodeDescriptor on the result, which reads either
 * the error or the items.
 */
#include "diag/Descriptor.h"
#include "diag/BuiltinDescriptors.h"

#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

namespace mp {

// Lets gtest show an IdTableRow in failure messages as {"item", "description"} instead of raw
// bytes; gtest finds it through argument-dependent lookup because it sits in namespace mp.
void PrintTo(const IdTableRow& r, std::ostream* os) {
    *os << "{\"" << r.item << "\", \"" << r.description << "\"}";
}

namespace {

using Bytes = std::vector<uint8_t>;
using Rows = std::vector<IdTableRow>;

// Overwrites bytes in place starting at `at` and never grows the vector, so the caller must keep
// at + bytes.size() within b.size().
void put(Bytes& b, size_t at, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
}
// Copies the text without a terminating NUL, so the field runs on into whatever follows; here that
// is zeros, or a neighbouring field for texts that fill their field.
void putText(Bytes& b, size_t at, std::string_view text) {
    std::memcpy(b.data() + at, text.data(), text.size());
}

// Keeps embedded NULs that a const char* constructor would cut off; N - 1 drops only the literal's
// own terminator, so "a\0b" (N = 4) gives the 3 characters a, NUL, b.
template <size_t N> std::string withNuls(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// Takes the same parse-then-decode path as a loaded file, using the built-in name, so other tests
// can compare a written file's rows with these.
Rows decodeBuiltin(BuiltinDescriptor which, const Bytes& data) {
    return decodeDescriptor(parseDescriptor(builtinDescriptorText(which), builtinDescriptorName(which)),
                            data);
}

// ---------------------------------------------------------------------------
// The built-in descriptors over hand-built data: every item and bit text.

TEST(BuiltinDescriptor, IdentifyControllerRows) {
    // A 4096-byte page of zeros, so every field that is not set decodes as zero or as an empty
    // string.
    Bytes d(4096, 0);
    // Multi-byte numbers are little-endian: 34 12 decodes as "0x1234".
    put(d, 0, {0x34, 0x12});
    put(d, 2, {0x78, 0x56});
    putText(d, 4, "SN0123456789ABCDEFGH"); // all 20 bytes, no terminator
    putText(d, 24, "Model X");
    putText(d, 64, "FW1.0   ");
    // RAB 04, then the three IEEE bytes E4 D2 5C, shown as "0x5CD2E4", last byte first; then MIC
    // 01 and MDTS 05.
    put(d, 72, {0x04, 0xE4, 0xD2, 0x5C, 0x01, 0x05});
    // OACS 05 00 sets bits 0 and 2, which gives two text rows; FRMW 07 gives bit 0 (slot 1 read
    // only) plus bits 1-3 as the value 3.
    put(d, 256, {0x05, 0x00, 0x03, 0x07, 0x07, 0x00, 0x3F, 0x04});
    put(d, 512, {0x66, 0x44});
    // NN = 1, ONCS 06 00 (bits 1 and 2), FUSES 01 00, FNA 04, VWC 01, AWUN FF 00 read as 0x00FF.
    // FNA 04 still gives three rows because bits 0 and 1 have texts for 0.
    put(d, 516, {0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x04, 0x01, 0xFF, 0x00, 0x00, 0x00});
    putText(d, 768, "nqn.2026-01.com.example:nvm-subsystem-sn-SN0123");
    // PSD0 starts with C4 09 and ends with AB at byte 2079, so its 32 bytes print as 64 hex
    // digits: AB, then 58 zeros, then 09C4.
    put(d, 2048, {0xC4, 0x09});
    d[2079] = 0xAB;
    d[2080] = 0xEE; // behind the descriptor: never shown

    // Rows follow the descriptor's item order. A bit row has an empty item and appears only where
    // the bit's value has a text.
    const Rows expected = {
        {"Byte0-1: PCI Vendor ID(VID)", "0x1234"},
        {"Byte2-3: PCI Subsystem Vendor ID(SSVID)", "0x5678"},
        {"Byte4-23: Serial Number(SN)", "SN0123456789ABCDEFGH"},
        {"Byte24-63: Model Number(MN)", "Model X"},
        {"Byte64-71: Firmware Revision(FR)", "FW1.0   "},
        {"Byte72: Recommended Arbitration Burst(RAB)", "0x04"},
        {"Byte73-75: IEEE OUI Identifier(IEEE)", "0x5CD2E4"},
        {"Byte76: Multi-Interface Capabilities(MIC)", "0x01"},
        {"", "Controller supports multiple physical PCIe interfaces to the host"},
        {"Byte77: Max Data Transfer Size(MDTS)", "0x05"},
        {"Byte256-257: Optional Admin Command Support(OACS)", "0x0005"},
        {"", "Controller supports Security Send and Security Receive"},
        // bit 1 is 0 and has no text for 0: no row
        {"", "Controller supports Firmware Activate and Firmware Download"},
        {"Byte258: Abort Command Limit(ACL)", "0x03"},
        {"Byte259: Asynchronous Event Request Limit(AERL)", "0x07"},
        {"Byte260: Firmware Update(FRMW)", "0x07"},
        {"", "First slot(Slot 1)is read only"},
        {"", "Number of firmware slots supported:0x3"},
        {"Byte261: Log Page Attributes(LPA)", "0x00"},
        {"", "Only a single, global SMART/Health log page is available"},
        {"Byte262: Error Log Page Entries(ELPE)", "0x3F"},
        {"Byte263: Number of Power States Support(NPSS)", "0x04"},
        {"Byte512: Submission Queue Entry Size", "0x66"},
        {"", "Required minimum SQ entry size:0x6"},
        {"", "Max SQ entry size when using NVM command set:0x6"},
        {"Byte513: Completion Queue Entry Size", "0x44"},
        {"", "Required minimum SQ entry size:0x4"},
        {"", "Max SQ entry size when using NVM command set:0x4"},
        {"Byte516-519: Number of Namespaces(NN)", "0x00000001"},
        {"Byte520-521: Optional NVM command Support(ONCS)", "0x0006"},
        {"", "Controller supports Write Uncorrectable command"},
        {"", "Controller supports Dataset Management command"},
        {"Byte522-523: Fused Operation Support(FUSES)", "0x0001"},
        {"", "Controller supports the Compare and Write fused operation"},
        {"Byte524: Format NVM Attributes(FNA)", "0x04"},
        {"", "Controller supports format per individual namespace"},
        {"", "Secure erase is done per individual namespace"},
        {"", "Controller supports Cryptographic Erase"},
        {"Byte525: VolatileWrite Cache(VWC)", "0x01"},
        {"", "Volatile write cache is present"},
        {"Byte526-527: Atomic Write Unit Normal(AWUN)", "0x00FF"},
        {"Byte528-529: Atomic Write Unit Power Fail(AWUPF)", "0x0000"},
        {"Byte768-1023: Subsystem NVMe Qualified Name (SubNQN)",
         "nqn.2026-01.com.example:nvm-subsystem-sn-SN0123"},
        // 32 bytes: too wide for bit groups, shown last byte first
        {"Byte2048-2079: Power State 0 Descriptor(PSD0)", "0xAB" + std::string(58, '0') + "09C4"},
    };
    // Compares the whole list, so an extra, missing or reordered row fails the test.
    EXPECT_EQ(decodeBuiltin(BuiltinDescriptor::Controller, d), expected);
}

TEST(BuiltinDescriptor, IdentifyNamespaceRows) {
    Bytes d(4096, 0);
    // NSZE, NCAP and NUSE are 8-byte little-endian values: 00 10 decodes as 0x0000000000001000.
    put(d, 0, {0x00, 0x10});
    put(d, 8, {0x00, 0x10});
    put(d, 16, {0x00, 0x08});
    // Bytes 24-29: NSFEAT, NLBAF, FLBAS, MC 02, DPC 1F (bits 0-4, five text rows), DPS 09 (type
    // value 1 in the low bits plus bit 3).
    put(d, 24, {0x00, 0x01, 0x00, 0x02, 0x1F, 0x09});
    // NGUID bytes 01..10 in order, so the memory-order display can be read straight off the
    // expected string.
    for (int i = 0; i < 16; ++i)
        d[104 + i] = uint8_t(i + 1);
    put(d, 120, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
    // LBA format 0 is 08 00 0C 02 = 0x020C0008: MS is the low 16 bits (0x8), LBADS byte 2 (0xc),
    // and the performance field is 2.
    put(d, 128, {0x08, 0x00, 0x0C, 0x02});

    const Rows expected = {
        {"Byte0-8: Namespace Size(NSZE)", "0x0000000000001000"},
        {"Byte8-15: Namespace Capacity(NCAP)", "0x0000000000001000"},
        {"Byte16-23: Namespace Utilization(NUSE)", "0x0000000000000800"},
        {"Byte24: Namespace Features(NSFEAT)", "0x00"},
        {"Byte25: Number of LBA Formats(NLBAF)", "0x01"},
        {"Byte26: Formatted LBA Size(FLBAS)", "0x00"},
        {"Byte27: Metadata Capabilities(MC)", "0x02"},
        {"", "Supports metadata transferred as a buffer separate from the LBA"},
        {"Byte28: End-to-end Data Protection Capability(DPC)", "0x1F"},
        {"", "PI Type 1 supported"},
        {"", "PI Type 2 Supported"},
        {"", "PI Type 3 Supported"},
        {"", "PI is in first 8 Bytes of metadata"},
        {"", "Protection Information(PI) is in last 8 bytes of metadata"},
        {"Byte29: End-to-end Data Protection Type Settings(DPS)", "0x09"},
        {"", "PI enabled, Type 1"},
        {"", "Protection in 1st 8 bytes of metadata"},
        // ItemBE: memory order
        {"Byte104-119: Namespace Globally Unique Identifier(NGUID)", "0x0102030405060708090A0B0C0D0E0F10"},
        {"Byte120-127: IEEE Extended Unique Identifier(EUI64)", "0x0011223344556677"},
        {"Byte128-131: LBA Format Support 0", "0x020C0008"},
        {"", "Metadata Size(MS):0x8"},
        {"", "LBA Data Size(LBADS):0xc"},
        {"", "Good performance"},
    };
    // The bit-group values print in lower-case hex ("0xc"), unlike the item values.
    EXPECT_EQ(decodeBuiltin(BuiltinDescriptor::Namespace, d), expected);

    // The other enumerated values of DPS and the performance field.
    put(d, 29, {0x02});
    // Changes only values and adds no bits with text, so the row count stays the same and the
    // indexes below still point at the DPS rows.
    put(d, 131, {0x03});
    const Rows rows = decodeBuiltin(BuiltinDescriptor::Namespace, d);
    // rows[15] and rows[16] are the two DPS text rows; DPS 02 gives type 2 with bit 3 clear, which
    // picks the "last 8 bytes" text.
    EXPECT_EQ(rows[15].description, "PI enabled, Type 2");
    EXPECT_EQ(rows[16].description, "Protection is last 8 bytes of metadata");
    EXPECT_EQ(rows.back().description, "Degraded performance");
}

TEST(BuiltinDescriptor, SmartLogRowsFromA512ByteLog) {
    // The SMART log is only 512 bytes, so every item of this descriptor must lie within it.
    Bytes d(512, 0);
    put(d, 0, {0x02, 0x3D, 0x01, 0x64, 0x0A, 0x01});
    // 16-byte counters print last byte first: 39 30 gives "...3039" after 28 zeros, and d[63] =
    // 80h is the top byte of Data Units Written.
    put(d, 32, {0x39, 0x30});
    d[63] = 0x80;
    put(d, 112, {0x2A});
    put(d, 192, {0x10, 0x00, 0x00, 0x00});
    put(d, 200, {0x2C, 0x01});
    // Sensor 8, FF 7F, reads 0x7FFF.
    put(d, 214, {0xFF, 0x7F});

    // A zero 16-byte counter is "0x" followed by 32 zeros.
    const std::string zero16 = "0x" + std::string(32, '0');
    const Rows expected = {
        {"Byte0: Critical Warning", "0x02"},
        {"Byte1-2: Temperature", "0x013D"},
        {"Byte3: Available Spare", "0x64"},
        {"Byte4: Available Spare Threshold", "0x0A"},
        {"Byte5: Percentage Used", "0x01"},
        {"Byte32-47: Data Units Read", "0x" + std::string(28, '0') + "3039"},
        {"Byte48-63: Data Units Written", "0x80" + std::string(30, '0')},
        {"Byte64-79: Host Read Commands", zero16},
        {"Byte80-95: Host Write Commands", zero16},
        {"Byte96-111: Controller Busy Time", zero16},
        {"Byte112-127: Power Cycles", "0x" + std::string(30, '0') + "2A"},
        {"Byte128-143: Power On Hours", zero16},
        {"Byte144-159: Unsafe Shutdowns", zero16},
        {"Byte160-175: Media Errors", zero16},
        {"Byte176-191: Number of Error Info Log Entries", zero16},
        {"Byte192-195: Warning Composite Temperature Time", "0x00000010"},
        {"Byte196-199: Critical Composite Temperature Time", "0x00000000"},
        {"Byte200-201: Temperature Sensor 1", "0x012C"},
        {"Byte202-203: Temperature Sensor 2", "0x0000"},
        {"Byte204-205: Temperature Sensor 3", "0x0000"},
        {"Byte206-207: Temperature Sensor 4", "0x0000"},
        {"Byte208-209: Temperature Sensor 5", "0x0000"},
        {"Byte210-211: Temperature Sensor 6", "0x0000"},
        {"Byte212-213: Temperature Sensor 7", "0x0000"},
        {"Byte214-215: Temperature Sensor 8", "0x7FFF"},
    };
    EXPECT_EQ(decodeBuiltin(BuiltinDescriptor::Smart, d), expected);
}

// The view writes the descriptor, decodes with the file and deletes it; the
// file must give the rows of the text it came from.
TEST(BuiltinDescriptor, WrittenFileDecodesLikeTheTextAndReplacesAnOldOne) {
    // Each test gets its own temporary folder, so the directory count below sees only the files
    // written here.
    test::TempDir dir;
    // A file already in the folder; the count check below shows that no fourth file is left beside
    // the three written ones.
    ASSERT_TRUE(writeFileAtomic(dir.file("smartstring.ini"), std::string_view("[Item_0]\nItemDesc=old\n")));
    // Filled with 5Ah instead of zeros, so string and bit rows decode non-empty and the comparison
    // checks more than zeros.
    Bytes d(4096, 0x5A);
    for (auto which :
         {BuiltinDescriptor::Controller, BuiltinDescriptor::Namespace, BuiltinDescriptor::Smart}) {
        std::string path;
        ASSERT_TRUE(writeBuiltinDescriptor(dir.str(), which, &path));
        std::string text;
        ASSERT_TRUE(readTextFile(path, text));
        // Written files use CR LF line ends; the check looks for the [Setting] section with
        // UnitSize=1.
        EXPECT_NE(text.find("[Setting]\r\nUnitSize=1\r\n"), std::string::npos) << "CR LF line ends";
        const Descriptor fromFile = loadDescriptor(path);
        EXPECT_EQ(fromFile.error, "");
        // A written file loses nothing: its rows equal the built-in text's rows over the same
        // data.
        EXPECT_EQ(decodeDescriptor(fromFile, d), decodeBuiltin(which, d));
    }
    // Counts the folder entries after all three writes, including any the old file left behind.
    size_t files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.str()))
        ++files;
    EXPECT_EQ(files, 3u) << "the differently cased old file is replaced, not joined by a second one";

    // A folder that cannot hold files: the caller learns the file is not there.
    ASSERT_TRUE(writeFileAtomic(dir.file("plain"), std::string_view("x")));
    // A trailing slash under a regular file names a folder that cannot exist, so the write must
    // report failure.
    EXPECT_FALSE(writeBuiltinDescriptor(dir.file("plain") + "/", BuiltinDescriptor::Smart));
}

// ---------------------------------------------------------------------------
// Hand-edited descriptors: each bad item is marked, the rest still decode.

TEST(Descriptor, BadItemsAreMarkedAndDecodingGoesOn) {
    // TotalUnitNum=64 matches the 64 data bytes below, and the sections between the first and
    // [Last] are each bad in a different way.
    const char* text =
        "; hand-edited\n"
        "[Setting]\nUnitSize=1\nTotalUnitNum=64\n"
        "[First]\nItemUnitOffset=0\nItemUnitNum=2\nItemDesc=first\n"
        "[PastEnd]\nItemUnitOffset=62\nItemUnitNum=4\nItemDesc=past end\n"
        "[Outside]\nItemUnitOffset=100\nItemUnitNum=1\n"
        "[NegativeSize]\nItemUnitOffset=0\nItemUnitNum=-1\nItemDesc=negative size\n"
        "[NegativeOffset]\nItemUnitOffset=-8\nItemUnitNum=1\nItemDesc=negative offset\n"
        "[HugeSize]\nItemUnitOffset=8\nItemUnitNum=0xFFFFFFFFFFFFFFF\nItemDesc=huge size\n"
        "[NotANumber]\nItemUnitOffset=12abc\nItemUnitNum=1\nItemDesc=junk offset\n"
        "[BitsOutside]\nItemUnitOffset=2\nItemUnitNum=1\nItemBitEnable=1\nItemDesc=bits\n"
        "BitItemNum=4,8,NULL\nBitItemMethod=2,2,NULL\nBitItem0=low\nBitItem1=high\n"
        "[NegativeWidth]\nItemUnitOffset=2\nItemUnitNum=1\nItemBitEnable=1\nItemDesc=neg width\n"
        "BitItemNum=-1,NULL\nBitItemMethod=2,NULL\n"
        "[Last]\nItemUnitOffset=3\nItemUnitNum=1\nItemDesc=last\n";
    // d[2] = A5h is the single byte read by both bit sections; d[3] = 11h is [Last].
    Bytes d(64, 0);
    // CD AB decodes as "0xABCD" for [First].
    put(d, 0, {0xCD, 0xAB, 0xA5, 0x11});
    const Rows rows = decodeDescriptor(parseDescriptor(text), d);
    // A section without ItemDesc is named by its header ("[Outside]"). Sizes are shown in decimal,
    // and "12abc" is rejected whole instead of being read as 12. A bit-group error repeats the
    // item name after the good number row, and a group that fits ("low", 4 bits of A5h = 0x5) is
    // still shown. [Last] decodes, which shows that decoding goes on after errors.
    const Rows expected = {
        {"first", "0xABCD"},
        {"past end", "Error: 4 bytes at offset 62 lie past the end of the data (64 bytes)"},
        {"[Outside]", "Error: 1 bytes at offset 100 lie past the end of the data (64 bytes)"},
        {"negative size", "Error: ItemUnitNum -1 is negative"},
        {"negative offset", "Error: ItemUnitOffset -8 is negative"},
        {"huge size", "Error: 1152921504606846975 bytes at offset 8 lie past the end of the data (64 bytes)"},
        {"junk offset", "Error: ItemUnitOffset \"12abc\" is not a number"},
        {"bits", "0xA5"},
        {"", "low:0x5"},
        {"bits", "Error: bit group 1 (8 bits from bit 4) lies outside the item's 8 bits"},
        {"neg width", "0xA5"},
        {"neg width", "Error: bit group 0 (-1 bits from bit 0) lies outside the item's 8 bits"},
        {"last", "0x11"},
    };
    EXPECT_EQ(rows, expected);
}

TEST(Descriptor, StringAndBitGroupEdges) {
    // ItemStringMode=2 over 600 'A' bytes gives only 511 characters. An item of zero bytes decodes
    // to a bare "0x".
    const char* text = "[Long]\nItemUnitOffset=0\nItemUnitNum=600\nItemStringMode=2\nItemDesc=long\n"
                       "[Empty]\nItemUnitOffset=600\nItemUnitNum=0\nItemDesc=empty\n"
                       // bit decoding without lists: the number row only
                       "[NoLists]\nItemUnitOffset=600\nItemUnitNum=1\nItemBitEnable=1\nItemDesc=no lists\n"
                       // lists that end early stop the groups; the 2nd entry is missing
                       "[Short]\nItemUnitOffset=601\nItemUnitNum=4\nItemBitEnable=1\nItemDesc=short\n"
                       "BitItemNum=4\nBitItemMethod=2,2\nBitItem0=nibble\n"
                       // at most two digits of an entry count: "045" is 4 bits
                       "[Digits]\nItemUnitOffset=601\nItemUnitNum=1\nitembitenable=1\nItemDesc=digits\n"
                       "BitItemNum=045,4\nBitItemMethod=1,1\nbititem0_1=one\nBitItem1_0=zero\n"
                       // five bytes: no bit groups even when enabled
                       "[Wide]\nItemUnitOffset=601\nItemUnitNum=5\nItemBitEnable=1\nItemDesc=wide\n"
                       "BitItemNum=8,NULL\nBitItemMethod=2,NULL\nBitItem0=never\n";
    // Filled with 'A' for the string item; bytes 600-605 are then set to zero except byte 601 =
    // 01.
    Bytes d(700, 'A');
    put(d, 600, {0x00, 0x01, 0x00, 0x00, 0x00, 0x00});
    const Rows rows = decodeDescriptor(parseDescriptor(text), d);
    // [Short]: four bytes 01 00 00 00 give 0x00000001 and only one group, because BitItemNum has
    // one entry. [Digits]: byte 01 splits into group 0 = 1 and group 1 = 0, and method 1 picks the
    // texts of BitItem0_1 and BitItem1_0; lower-case keys are matched too.
    const Rows expected = {
        {"long", std::string(511, 'A')},
        {"empty", "0x"},
        {"no lists", "0x00"},
        {"short", "0x00000001"},
        {"", "nibble:0x1"},
        {"digits", "0x01"},
        {"", "one"},
        {"", "zero"},
        {"wide", "0x0000000001"},
    };
    EXPECT_EQ(rows, expected);
}

TEST(Descriptor, UnusableFilesGiveOneErrorRow) {
    // A text and the file-level message it must produce, without the "Error: " prefix.
    struct Case {
        std::string text;
        std::string error;
    };
    // The first three cases cannot be read as text (NULs, a UTF-16 byte order mark, control bytes
    // in a value); the last three have no section other than [Setting].
    const Case cases[] = {
        {withNuls("[Item_0]\nItemUnitNum=1\0\0\0"), "X.ini is not a text file"},
        {withNuls("\xFF\xFE[\0I\0t\0e\0m\0]\0"), "X.ini is not a text file"}, // saved as UTF-16
        {"[Item_0]\nItemUnitNum=\x01\x02\n", "X.ini is not a text file"},
        {"[Setting]\nUnitSize=1\n", "X.ini has no item sections"},
        {"", "X.ini has no item sections"},
        {"ItemUnitNum=4\n", "X.ini has no item sections"},
    };
    for (const auto& c : cases) {
        const Descriptor d = parseDescriptor(c.text, "X.ini");
        EXPECT_TRUE(d.items.empty());
        // A file-level error becomes exactly one row whose item is the file name, whatever the
        // data.
        EXPECT_EQ(decodeDescriptor(d, Bytes(16, 0)), (Rows{{"X.ini", "Error: " + c.error}})) << c.text;
    }
    test::TempDir dir;
    // A missing file still has a name, the last part of the path, and its error carries the full
    // path.
    const Descriptor missing = loadDescriptor(dir.file("ECTable_Controller.ini"));
    EXPECT_EQ(missing.name, "ECTable_Controller.ini");
    EXPECT_EQ(missing.error, "cannot find " + dir.file("ECTable_Controller.ini"));
}

// Random bytes and mutations of the built-in descriptors, decoded over data
// of random length: the parser and decoder never crash or read outside the
// data (the sanitizer build checks that), a file-level error gives exactly
// one row, and every bad item's row says so.
// A hand-edited file with a stray control byte or two still decodes: the
// items whose lines hold one are marked (their text may have lost what the
// byte stood for), every other row is as without the bytes.
TEST(Descriptor, StrayControlBytesMarkTheirItemsOnly) {
    // The Controller text with no control bytes; every case below inserts a single byte into a
    // copy of it.
    const std::string clean(builtinDescriptorText(BuiltinDescriptor::Controller));
    Bytes data(4096, 0);
    putText(data, 4, "SERIAL");
    // The rows that the text without the byte gives over the same data, with "SERIAL" in the
    // serial number field.
    const Rows expected = decodeDescriptor(parseDescriptor(clean, "X.ini"), data);

    struct Case {
        std::string after; // the byte goes behind the first occurrence of this
        char byte;
        std::string item; // the row of the marked item
    };
    const Case cases[] = {
        {"ItemDesc=Byte72: Recommended", '\x01', "Byte72: Recommended Arbitration Burst(RAB)"},
        {"[Item_", '\x00', "Byte0-1: PCI Vendor ID(VID)"}, // in a section header
        {"ItemUnitOffset=76", '\x1B', "Byte76: Multi-Interface Capabilities(MIC)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        std::string text = clean;
        const size_t at = text.find(c.after);
        ASSERT_NE(at, std::string::npos);
        // Inserts the byte directly after the search text, inside that line.
        text.insert(at + c.after.size(), 1, c.byte);
        // A 1-based line number: newlines before the insertion point plus one. The inserted byte
        // is never '\n', so the count is the same before and after the insert.
        const size_t line = size_t(std::count(text.begin(), text.begin() + ptrdiff_t(at), '\n')) + 1;
        const Rows rows = decodeDescriptor(parseDescriptor(text, "X.ini"), data);
        const auto marked =
            std::find_if(rows.begin(), rows.end(), [&](const IdTableRow& r) { return r.item == c.item; });
        ASSERT_NE(marked, rows.end());
        // The marked row gives the line and the byte as two upper-case hex digits followed by 'h'.
        EXPECT_EQ(marked->description,
                  format("Error: line %zu holds the control byte %02Xh", line, unsigned(uint8_t(c.byte))));
        // Every other item decodes as it would without the byte.
        Rows others = rows;
        // Removes by position, so only the single marked row goes.
        others.erase(others.begin() + (marked - rows.begin()));
        Rows cleanOthers = expected;
        std::erase_if(cleanOthers, [&](const IdTableRow& r) { return r.item == c.item; });
        // The marked item's bit rows are not decoded either.
        std::erase_if(cleanOthers, [&](const IdTableRow& r) {
            // Also drops unnamed bit rows that are missing from the result; these belonged to the
            // marked item, which has no bit rows.
            return r.item.empty() && std::find(others.begin(), others.end(), r) == others.end();
        });
        // Every remaining row is equal and in the same order as in the decode without the byte.
        EXPECT_EQ(others, cleanOthers);
        // Ensures the comparison above covers most of the descriptor and did not pass on a nearly
        // empty list.
        EXPECT_GT(others.size(), 25u);
    }
}

TEST(DescriptorFuzz, RandomAndMutatedDescriptorsOverRandomData) {
    // A fixed seed, so a failing round can be repeated exactly.
    std::mt19937 rng(8200);
    auto byte = [&] { return char(rng() & 0xFF); };
    // Characters that have meaning in descriptor syntax or in numbers, so replacements are likely
    // to produce near-valid lines.
    const std::string interesting = "[]=,\n\r-_0123456789NULLxX;\"";
    const BuiltinDescriptor kinds[] = {BuiltinDescriptor::Controller, BuiltinDescriptor::Namespace,
                                       BuiltinDescriptor::Smart};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Every fourth round is pure random text of 0 to 599 bytes; the other rounds mutate a
        // built-in descriptor so that parsing gets past the file-level checks.
        if (round % 4 == 0) {
            text.resize(rng() % 600);
            for (char& c : text)
                c = byte();
        } else {
            text = std::string(builtinDescriptorText(kinds[rng() % 3]));
            const int edits = 1 + int(rng() % 10);
            for (int e = 0; e < edits && !text.empty(); ++e) {
                const size_t at = rng() % text.size();
                switch (rng() % 4) {
                case 0:
                    // Each round makes 1 to 10 edits; the loop stops early if erasing empties the
                    // text.
                    text[at] = interesting[rng() % interesting.size()];
                    break;
                case 1:
                    // Removes 1 to 40 characters; erase clips the count at the end of the string.
                    text.erase(at, 1 + rng() % 40);
                    break;
                case 2:
                    // Inserts a decimal number; converting rng() to int can make it negative,
                    // which gives a leading '-'.
                    text.insert(at, std::to_string(int(rng()) / 1000));
                    break;
                default:
                    text[at] = byte();
                }
            }
        }
        // 0 to 4199 random bytes, so items may lie partly or wholly past the end of the data.
        Bytes data(rng() % 4200);
        for (auto& b : data)
            b = uint8_t(rng());
        const Descriptor d = parseDescriptor(text, "fuzz.ini");
        const Rows rows = decodeDescriptor(d, data);
        // Any file-level error must give exactly one row named after the file.
        if (!d.error.empty()) {
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].item, "fuzz.ini");
            continue;
        }
        // A parse without a file-level error must have found at least one item.
        EXPECT_FALSE(d.items.empty());
        for (const auto& r : rows)
            EXPECT_LE(r.description.size(), 2 + 2 * data.size() + 200) << "a row is bounded by the data";
    }
}

} // namespace
} // namespace mp
