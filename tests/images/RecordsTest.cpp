// CID area, MPInfo, drive setting table and RDT setting block, checked
// against the record layouts byte by byte.
#include "common/ByteOrder.h"
#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "images/CidArea.h"
#include "images/DriveSettingTable.h"
#include "images/MpInfo.h"
#include "images/RdtSettings.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>

namespace mp {
namespace {

using Cid = std::array<uint8_t, kCidAreaSize>;

Cid clearCid() {
    Cid a{};
    std::memcpy(a.data(), "ISP Rev:", 8);
    return a;
}

// Walks one input through every panel fillCidArea handles, starting from a signed area in which
// two bytes were preset.
TEST(CidArea, FillsIdentityFieldsWhenEnabled) {
    Cid a = clearCid();
    a[0x222] = 0x03;            // other ASPM bits kept
    putLe16(&a[0x202], 0x1111); // an empty edit leaves the area's value
    CidFillInput in;
    in.NotPaddingSpace = false;
    in.EnableUpdatePX = true;
    in.FwRevision = "R1";
    in.ModelName = "ABC";
    // The six IDs land at 0x200, 0x202, 0x232, 0x234, 0x29A and 0x29C in this order; " 7C5F "
    // shows that surrounding spaces are trimmed, "zz" gives 0 and "0x10" shows that a 0x prefix is
    // accepted.
    in.Ids = {"1e0f", "", " 7C5F ", "12G4", "zz", "0x10"};
    in.AspmPanelShown = true;
    in.AspmL12 = true;
    in.ThermalPanelShown = true;
    in.ThermalThrottle = true;
    in.MT = {"80", "85", "90"};
    in.TemperatureOffsetShown = true;
    // Offsets go to every second byte from 0x3B1 to 0x3BB as signed bytes, so -5 is stored as 0xFB
    // and the sixth value, 127, lands at 0x3BB.
    in.TemperatureOffsets = {"-5", "3", "0", "0", "0", "127"};
    in.ClockPanelShown = true;
    in.PS0SysClock = 650;
    in.PS0LDPCClock = 325;
    in.PS0FlashClock = 50;
    fillCidArea(a, in, std::nullopt);

    // With NotPaddingSpace false, the revision is space padded to 8 bytes from offset 8 and the
    // model name to 40 bytes from 0x128.
    EXPECT_EQ(std::string(a.begin() + 8, a.begin() + 16), "R1      ");
    EXPECT_EQ(std::string(a.begin() + 0x128, a.begin() + 0x150), "ABC" + std::string(37, ' '));
    EXPECT_EQ(getLe16(&a[0x200]), 0x1E0F);
    EXPECT_EQ(getLe16(&a[0x202]), 0x1111);
    EXPECT_EQ(getLe16(&a[0x232]), 0x7C5F);
    EXPECT_EQ(getLe16(&a[0x234]), 0x0012); // leading hex digits only
    EXPECT_EQ(getLe16(&a[0x29A]), 0x0000);
    EXPECT_EQ(getLe16(&a[0x29C]), 0x0010);
    // AspmL12 adds bit 2 to the preset 0x03, giving 0x07.
    EXPECT_EQ(a[0x222], 0x07);
    // ThermalThrottle sets bit 0 at 0x380, and the three MT values follow as little-endian words
    // at the odd offsets 0x383, 0x385 and 0x387.
    EXPECT_EQ(a[0x380] & 1, 1);
    EXPECT_EQ(getLe16(&a[0x383]), 80);
    EXPECT_EQ(getLe16(&a[0x385]), 85);
    EXPECT_EQ(getLe16(&a[0x387]), 90);
    EXPECT_EQ(a[0x3B1], 0xFB);
    EXPECT_EQ(a[0x3B3], 3);
    EXPECT_EQ(a[0x3BB], 127);
    // The three PS0 clocks are stored as words at 0x390, 0x392 and 0x394, the offsets the drive
    // setting table fixture reads them from.
    EXPECT_EQ(getLe16(&a[0x390]), 650);
    EXPECT_EQ(getLe16(&a[0x392]), 325);
    EXPECT_EQ(getLe16(&a[0x394]), 50);
}

// Checks what each gate in fillCidArea skips and what an empty input leaves behind.
TEST(CidArea, GatesAndDefaults) {
    // No signature: nothing changes.
    Cid raw{};
    raw[5] = 9;
    Cid rawCopy = raw;
    CidFillInput in;
    in.FwRevision = "X";
    fillCidArea(raw, in, std::nullopt);
    EXPECT_EQ(raw, rawCopy);

    // Empty revision takes the tag; Parvex box unchecked stops after the
    // model name; thermal unchecked clears only bit 0.
    Cid a = clearCid();
    a[0x380] = 0x81;
    putLe16(&a[0x383], 70);
    // An eight-byte tag passed as the third argument replaces an empty FwRevision at offset 8,
    // byte for byte and without padding.
    std::array<uint8_t, 8> tag = {'T', 'A', 'G', '0', '1', '2', '3', '4'};
    in = {};
    in.ParvexEnableChecked = false;
    in.ThermalPanelShown = true;
    in.Ids = {"1234", "1234", "1234", "1234", "1234", "1234"};
    in.EnableUpdatePX = true;
    fillCidArea(a, in, tag);
    EXPECT_TRUE(std::equal(tag.begin(), tag.end(), a.begin() + 8));
    // 0x380 keeps 0x81 and the first ID stays 0 although all six edits hold 1234, because the
    // unchecked Parvex box ends the fill before the IDs and the thermal panel.
    EXPECT_EQ(a[0x380], 0x81);
    EXPECT_EQ(getLe16(&a[0x200]), 0);

    in.ParvexEnableChecked = true;
    // The same area is filled again without a tag: the earlier tag bytes are overwritten, thermal
    // bit 0 is cleared, and bit 7 and the MT word at 0x383 stay as they were.
    fillCidArea(a, in, std::nullopt);
    EXPECT_EQ(a[0x380], 0x80);
    EXPECT_EQ(getLe16(&a[0x383]), 70);
    EXPECT_EQ(std::string(a.begin() + 8, a.begin() + 16), std::string(8, '\0')); // pad only
}

// Shared input for buildMpInfo: a file whose first part is a signed CID area with IDs 0xA000 to
// 0xA005 at kCidIdOffsets, a 512-byte table holding its own index bytes, and an MpInfoInput that
// each test edits before calling build().
struct MpInfoFixture {
    std::array<uint8_t, kMpInfoFileSize> file{};
    std::array<uint8_t, 512> table{};
    std::array<uint8_t, 8> tag = {'F', 'W', 'T', 'A', 'G', '0', '0', '1'};
    MpInfoInput in;
    MpInfoFixture() {
        std::memcpy(file.data(), "ISP Rev:", 8);
        for (size_t i = 0; i < 6; ++i)
            putLe16(&file[kCidIdOffsets[i]], uint16_t(0xA000 + i));
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = uint8_t(i);
        in.SerialBeg = "AA000000000000000001";
        in.ModelName = "ABC";
        in.Oui = "0012AB";
        in.ExtId = "0000000001";
        in.VsExtId = "0000000000000001";
        in.SubNqnDomainName = "korvantronics";
        in.Year = 2026;
        in.Month = 3;
        // Sizes are given in bytes and the record shows them in KiB, so 0x20000 appears as 128 and
        // 1000 * 1024 as 1000.
        in.IspCore0Size = 0x20000;
        in.IspCore1Size = 1000 * 1024;
        // The zeros embedded after the text check that the version is stored only up to its first
        // null.
        in.MpispVersion = std::string("MPISP-V1") + std::string(8, '\0');
        in.Mpisp2Version = "0123456789ABCDEFXYZ";
        in.FlashPartName = "KIOXIA BiCS5";
        for (size_t i = 0; i < in.Record.size(); ++i)
            in.Record[i] = int32_t(i * 3);
        // A fixed mask with distinct bytes; a test that clears this callback checks the mask the
        // builder picks by itself.
        in.PsidMask = [] { return std::array<uint8_t, 8>{1, 2, 4, 8, 16, 32, 64, 128}; };
    }
    // The MPINFO record starts 4096 bytes into the file, after the CID half.
    const uint8_t* rec() const { return file.data() + 4096; }
    // Every call rebuilds into the same file, so a second build in one test overwrites the record
    // in place and pointers from rec() stay valid.
    MpInfoResult build() { return buildMpInfo(file, table, std::span<const uint8_t, 8>(tag), in); }
};

TEST(MpInfo, LayoutFlagsAndTexts) {
    MpInfoFixture f;
    f.in.NotPaddingSpace = false;
    f.in.ParvexEnableChecked = true;
    f.in.Ids = {"1234", "", "5678", "", "", ""};
    MpInfoResult res = f.build();
    const uint8_t* r = f.rec();
    EXPECT_EQ(std::string(r, r + 6), "MPINFO");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 0xC0)), "KIOXIA BiCS5");
    // The 16 bytes at 0x260 come from the OUI, ExtId and VsExtId, each hex string stored
    // byte-reversed: 0012AB becomes AB 12 00, 0000000001 becomes 01 00 00 00 00, and the 16-digit
    // VsExtId becomes 01 followed by seven zeros.
    const uint8_t eui[16] = {0xAB, 0x12, 0x00, 0x01, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(r + 0x260, eui, 16));
    EXPECT_EQ(std::string(r + 0x220, r + 0x248), "ABC" + std::string(37, ' '));
    EXPECT_EQ(std::string(r + 0x200, r + 0x214), "AA000000000000000001");
    EXPECT_EQ(r[0x21C], 1);
    // Empty revision: the tag, at 0x270 and at 0x3C0.
    EXPECT_EQ(0, std::memcmp(r + 0x270, f.tag.data(), 8));
    EXPECT_EQ(0, std::memcmp(r + 0x3C0, f.tag.data(), 8));
    // CacheFwRev returns the revision text that was written, which here is the tag.
    EXPECT_EQ(res.CacheFwRev, "FWTAG001");
    EXPECT_EQ(getLe16(r + 0x280), 0x1234);
    EXPECT_EQ(getLe16(r + 0x282), 0xA001); // empty edit: from the CID area
    EXPECT_EQ(getLe16(r + 0x284), 0x5678);
    EXPECT_EQ(getLe16(r + 0x28A), 0xA005);
    // The first version is copied up to its first null, while the 19-character second version is
    // cut to its first 16 characters at 0x310.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 0x300)), "MPISP-V1");
    EXPECT_EQ(std::string(r + 0x310, r + 0x320), "0123456789ABCDEF");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 0x340)), "U1028A");
    // The ISP core sizes appear as decimal KiB text: 0x20000 / 1024 = 128 and 1000 * 1024 / 1024 =
    // 1000.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 0x348)), "128");
    EXPECT_EQ(std::string(r + 0x34C, r + 0x350), "1000"); // no room for a terminator
    // The 512-byte table is copied whole at 0x400, and the 32-bit record words follow from 0x600,
    // so word 71 holds 71 * 3 = 213.
    EXPECT_EQ(0, std::memcmp(r + 0x400, f.table.data(), 512));
    EXPECT_EQ(getLe32(r + 0x600 + 4 * 71), uint32_t(71 * 3));
    // The subsystem NQN is built from the year, the two-digit month, the domain name and the
    // serial.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 0x800)),
              "nqn.2026-03.com.korvantronics:nvm-subsystem-sn-AA000000000000000001");
    uint32_t flags = getLe32(r + 0x214);
    EXPECT_EQ(flags, 0x2FFFu) << std::hex << flags; // bits 0-11 and 13; 12 never
    EXPECT_EQ(flags & (1u << 12), 0u);
    // No PSID: mask, MSID and PSID all zero.
    for (size_t i = 0x378; i < 0x380; ++i)
        EXPECT_EQ(r[i], 0);
    for (size_t i = 0x3D0; i < 0x400; ++i)
        EXPECT_EQ(r[i], 0);
    // The CID half is untouched.
    EXPECT_EQ(std::string(f.file.begin(), f.file.begin() + 8), "ISP Rev:");
}

// With the Parvex box unchecked, every ID comes from the CID area even though all six edits hold
// values.
TEST(MpInfo, ParvexUncheckedPsidMaskAndOptionalPanels) {
    MpInfoFixture f;
    f.in.ParvexEnableChecked = false;
    f.in.Ids = {"1111", "2222", "3333", "4444", "5555", "6666"};
    f.in.EnablePSID = true;
    f.in.Msid = "QXRTQXRTQXRTQXRT";
    f.in.Psid = "WBNKWBNKWBNKWBNKWBNKWBNKWBNKWBN"; // 31 characters: zero after
    f.in.GuidShown = true;
    f.in.Guid = "00112233445566778899AABBCCDDEEFF";
    f.in.ComponentIdShown = true;
    f.in.ComponentId = "0000000000000001";
    f.in.FwRevision = "REV1";
    f.in.NotPaddingSpace = true;
    f.in.SerialBeg = "SN1";
    f.in.PsidMask = {};
    MpInfoResult res = f.build();
    const uint8_t* r = f.rec();
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(getLe16(r + 0x280 + 2 * i), 0xA000 + i);
    EXPECT_EQ(std::string(r + 0x3D0, r + 0x3E0), "QXRTQXRTQXRTQXRT");
    // The 31-character PSID plus its terminator fills 32 bytes, each XORed with the mask byte at i
    // % 8, so decoding with the stored mask must give back the text.
    std::string psid = f.in.Psid + '\0';
    // An empty PsidMask makes the builder choose its own mask, and its eight bytes must all differ
    // from one another.
    std::array<uint8_t, 8> mask;
    std::memcpy(mask.data(), r + 0x378, 8);
    std::sort(mask.begin(), mask.end());
    EXPECT_EQ(std::adjacent_find(mask.begin(), mask.end()), mask.end()); // distinct
    for (size_t i = 0; i < 32; ++i)
        EXPECT_EQ(uint8_t(r[0x3E0 + i] ^ r[0x378 + i % 8]), uint8_t(psid[i]));
    // The 32 hex digits of the GUID are stored as 16 bytes in text order from 0x2B0.
    EXPECT_EQ(r[0x2B0], 0x00);
    EXPECT_EQ(r[0x2B1], 0x11);
    EXPECT_EQ(r[0x2BF], 0xFF);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 0x2D0)), "0000000000000001");
    // NotPaddingSpace true pads the revision and the serial with zeros instead of spaces.
    EXPECT_EQ(std::string(r + 0x270, r + 0x278), std::string("REV1\0\0\0\0", 8));
    EXPECT_EQ(res.CacheFwRev, "REV1");
    EXPECT_EQ(std::string(r + 0x200, r + 0x214), std::string("SN1") + std::string(17, '\0'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 0x800)),
              "nqn.2026-03.com.korvantronics:nvm-subsystem-sn-SN1");
    // For this input, bits 15 and 16 of the flag word must both be set.
    EXPECT_EQ(getLe32(r + 0x214) & 0x18000u, 0x18000u);
}

// A complete barcode overrides the serial, PPID and PSID edits; an incomplete one keeps the MSID
// from its edit but writes a zero PSID and clears bit 14.
TEST(MpInfo, BarcodeCases) {
    MpInfoFixture f;
    f.in.BarCodeShown = true;
    f.in.BarcodeComplete = true;
    f.in.BarcodeSerial = "BC0000000000000000XY";
    f.in.BarcodePpid = "PPID0123456789ABCDEF";
    f.in.EnablePPID = true;
    f.in.EnablePSID = true;
    f.in.Msid = "MSIDMSIDMSIDMSID";
    f.in.BarcodePsid = std::string(32, 'P');
    f.in.Psid = std::string(32, 'E');
    f.build();
    const uint8_t* r = f.rec();
    EXPECT_EQ(std::string(r + 0x200, r + 0x214), "BC0000000000000000XY");
    // The 20-character PPID keeps its first 16 characters and is space padded to 32 bytes.
    EXPECT_EQ(std::string(r + 0x290, r + 0x2B0), "PPID0123456789AB" + std::string(16, ' '));
    // The first PSID byte decodes to the barcode's 'P', not the edit's 'E'.
    EXPECT_EQ(r[0x3E0] ^ r[0x378], 'P');
    EXPECT_NE(getLe32(r + 0x214) & (1u << 14), 0u);
    // The name carries the barcode serial, whole 20 characters.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 0x800)),
              "nqn.2026-03.com.korvantronics:nvm-subsystem-sn-BC0000000000000000XY");

    // This rebuild reuses r, which still points into f.file.
    f.in.BarcodeComplete = false;
    f.build();
    EXPECT_EQ(std::string(r + 0x3D0, r + 0x3E0), "MSIDMSIDMSIDMSID");
    for (size_t i = 0; i < 32; ++i)
        EXPECT_EQ(r[0x3E0 + i], r[0x378 + i % 8]); // zeros, masked
    EXPECT_EQ(getLe32(r + 0x214) & (1u << 14), 0u);
}

// A drive table fixture with a recognisable flash record.
struct TableFixture {
    // The template is filled with 0xCC, so any field the builder leaves alone reads back as 0xCC
    // bytes, such as 0xCCCCCCCC for a 32-bit word.
    std::vector<uint8_t> t = std::vector<uint8_t>(0x800, 0xCC);
    Cid cid{};
    DriveTableInput in;
    TableFixture() {
        for (size_t k = 0; k < in.Record.size(); ++k)
            in.Record[k] = int32_t(0x100 + k);
        // The clock words sit at the CID offsets 0x390, 0x392 and 0x394, where fillCidArea writes
        // them.
        putLe16(&cid[0x390], 650);
        putLe16(&cid[0x392], 325);
        putLe16(&cid[0x394], 533);
        in.FamilyCode = 41;
        in.IspCore0Size = 0x60000;
        in.IspCore1Size = 0x20000;
    }
    uint32_t at(size_t off) const { return getLe32(&t[off]); }
    // ASSERT inside a void helper returns only from build(); the calling test goes on running but
    // is marked as failed.
    void build() { ASSERT_TRUE(buildDriveSettingTable(t, cid, in)); }
};

TEST(DriveSettingTable, FixedFieldsFromCidRecordAndSizes) {
    TableFixture f;
    f.in.FormFactor = 2;
    f.cid[0x410] = 0x0B; // & 7 == 3
    f.cid[0x411] = 0x01;
    f.cid[0x425] = 0x20;
    f.in.EndToEnd = true;
    f.in.KeepRDT = true;
    f.build();
    // The flash clock from CID 0x394 goes to 0x000, the system clock to 0x0C4 and the LDPC clock
    // to 0x0D0.
    EXPECT_EQ(f.at(0x000), 533u);
    EXPECT_EQ(f.at(0x0C4), 650u);
    EXPECT_EQ(f.at(0x0D0), 325u);
    EXPECT_EQ(f.at(0x008), 5u);
    EXPECT_EQ(f.at(0x014), 0u); // IDEMA with "Auto"
    EXPECT_EQ(f.at(0x020), 0u);
    EXPECT_EQ(f.at(0x030), 0u);
    EXPECT_EQ(f.at(0x06C), 14u | 1u | (1u << 5) | (1u << 13) | (1u << 15));
    EXPECT_EQ(f.at(0x074), 41u);
    EXPECT_EQ(f.at(0x078), 0xCCCCCCCDu); // bit 0 set, the rest from the template
    // ISP core sizes are stored in 512-byte units: 0x60000 / 512 = 0x300 and 0x20000 / 512 =
    // 0x100.
    EXPECT_EQ(f.at(0x0C8), 0x300u);
    EXPECT_EQ(f.at(0x0CC), 0x100u);
    // All 128 record words are copied as 32-bit values from 0x200 up to 0x3FF.
    for (size_t k = 0; k < 128; ++k)
        ASSERT_EQ(f.at(0x200 + 4 * k), 0x100u + k);
    EXPECT_EQ(f.t[0x400], 0xCC); // beyond the record: template
    EXPECT_EQ(f.at(0x010), 0xCCCCCCCCu);
}

TEST(DriveSettingTable, CapacityRules) {
    // Sector counts at 0x014. Type 0 follows 97696368 + 1953504 × (GB − 50), so 512 GB gives
    // 97696368 + 1953504 × 462 = 1000215216. Type 2 runs the manual text through the same rule, so
    // 256 gives 500118192. Type 1 takes the manual text as a sector count, and type 3 writes 0.
    struct Case {
        int type;
        int gb;
        const char* manual;
        uint32_t sectors;
    } cases[] = {{0, 512, "", 1000215216u}, {0, 1024, "", 2000409264u}, {0, 50, "", 97696368u},
                 {2, 0, "256", 500118192u}, {1, 0, "123456", 123456u},  {3, 512, "", 0u}};
    for (const Case& c : cases) {
        TableFixture f;
        f.in.CapacityType = c.type;
        f.in.DiskSizeGB = c.gb;
        f.in.ManualSize = c.manual;
        f.build();
        EXPECT_EQ(f.at(0x014), c.sectors) << c.type << " " << c.gb << " " << c.manual;
    }
}

TEST(DriveSettingTable, ReferenceBadModes) {
    // Each row holds the reference bad mode, the do-not-erase box, and the expected words at
    // 0x034, 0x03C, 0x040, 0x064 and 0x068, where 0xCCCCCCCC means the template was kept; the mode
    // itself is copied to 0x018 in every row.
    struct Case {
        int mode;
        bool doNotErase;
        uint32_t f034, f03C, f040, f064, f068;
    } cases[] = {
        {0, false, 64, 64, 1, 1, 0xCCCCCCCC},         {0, true, 0, 64, 1, 1, 0xCCCCCCCC},
        {1, false, 64, 0, 0, 0xCCCCCCCC, 0xCCCCCCCC}, {2, true, 0, 64, 1, 1, 1},
        {3, true, 64, 64, 1, 1, 0xCCCCCCCC},
    };
    for (const Case& c : cases) {
        TableFixture f;
        f.in.ReferenceBad = c.mode;
        f.in.DoNotEraseBad = c.doNotErase;
        f.build();
        EXPECT_EQ(f.at(0x018), uint32_t(c.mode)) << c.mode;
        EXPECT_EQ(f.at(0x034), c.f034) << c.mode;
        EXPECT_EQ(f.at(0x03C), c.f03C) << c.mode;
        EXPECT_EQ(f.at(0x040), c.f040) << c.mode;
        EXPECT_EQ(f.at(0x064), c.f064) << c.mode;
        EXPECT_EQ(f.at(0x068), c.f068) << c.mode;
    }
}

// The channel and CE boxes become bit masks, channels 0, 2 and 3 giving 0x0D and both CEs giving
// 0x03, but only while the map is shown; with it hidden, 0x024, 0x028 and 0x044 stay 0.
TEST(DriveSettingTable, ChannelMapsAndRecordBit) {
    TableFixture f;
    f.in.Ch = {true, false, true, true};
    f.in.Ce = {true, true};
    f.in.ChCeMapChecked = true;
    f.in.ChCeMapShown = false;
    // Record[38] is 0x10 here and 0x0F below, and 0x044 reads 0 and then 1.
    f.in.Record[38] = 0x10;
    f.build();
    EXPECT_EQ(f.at(0x024), 0u);
    EXPECT_EQ(f.at(0x028), 0u);
    EXPECT_EQ(f.at(0x044), 0u);
    f.in.ChCeMapShown = true;
    f.in.Record[38] = 0x0F;
    f.build();
    EXPECT_EQ(f.at(0x024), 0x0Du);
    EXPECT_EQ(f.at(0x028), 0x03u);
    EXPECT_EQ(f.at(0x044), 1u);
}

// Manual driving sets 0x058 to 1 and writes the form's values instead of those from a file or the
// record.
TEST(DriveSettingTable, ManualDriving) {
    TableFixture f;
    f.in.ManualDriving = true;
    f.in.Driving.FlashDriving = 2;
    f.in.Driving.FlashODT = 3;
    f.in.Driving.ControlIODriving = {7, 0, 12, 1};
    f.in.Driving.DataDriving = {7, 7, 7, 2};
    f.in.Driving.ControllerODT = {14, 0, 13, 1};
    f.build();
    EXPECT_EQ(f.at(0x058), 1u);
    // 0x05C is FlashODT shifted left by four, plus Record[42], plus FlashDriving: 0x30 + (0x100 +
    // 42) + 2 = 0x30 + 0x100 + 44.
    EXPECT_EQ(f.at(0x05C), 0x30u + 0x100 + 44);
    EXPECT_EQ(f.at(0x080), 0xAAu);
    EXPECT_EQ(f.at(0x084), 0x33u);
    EXPECT_EQ(f.at(0x088), 0xFFu);
    EXPECT_EQ(f.at(0x09C), 0x55u);
    EXPECT_EQ(f.at(0x0A0), 14u);
    EXPECT_EQ(f.at(0x0A8), 13u);
    EXPECT_EQ(f.at(0x0B0), 1u);
}

// Without DefaultDriving.ini in FirmwareFolder the values come from the record; once the file
// exists, its FlashDrivingSet section is used and 0x058 becomes 1.
TEST(DriveSettingTable, DrivingFromDefaultFileOrRecord) {
    test::TempDir dir;
    TableFixture f;
    f.in.FirmwareFolder = dir.str();
    f.in.FormFactor = 4; // M.2
    f.in.Record[40] = 3;
    f.in.Record[54] = 0x0E; // s: AND 3 = 2, >> 2 AND 3 = 3
    f.in.Record[68] = 0x5A;
    f.in.Record[65] = 0x1234;
    f.in.Record[66] = 0x0077;
    f.build();
    EXPECT_EQ(f.at(0x058), 0u);
    // The drive step 2 taken from Record[54] is added to Record[42], giving 0x100 + 44 in the low
    // part.
    EXPECT_EQ(f.at(0x05C), (0xAu * 16) | uint32_t(0x100 + 44));
    EXPECT_EQ(f.at(0x080), 0x34u);
    EXPECT_EQ(f.at(0x090), 0x77u);
    EXPECT_EQ(f.at(0x0A0), 5u);
    EXPECT_EQ(f.at(0x0B0), 3u);

    // BGA: ODT parts are 0 and the base moves by 2 (55 + 2).
    f.in.FormFactor = 3;
    f.in.Record[40] = 0;
    f.build();
    EXPECT_EQ(f.at(0x05C), uint32_t(0x100 + 44));
    // This is the low byte of Record[57], the BGA base index.
    EXPECT_EQ(f.at(0x080), uint32_t((0x100 + 57) & 0xFF));
    EXPECT_EQ(f.at(0x0A0), 0u);

    // Driving values accept hex with or without 0x, so "0xAA" and "bb" work, while the ODT value
    // "12" reads as 12; "junk" and keys not in the file give 0.
    writeFileAtomic(
        dir.file("DefaultDriving.ini"),
        std::string("[FlashDrivingSet]\r\nFlashDriving=1\r\nFlashODT=2\r\nControlIODrivingCH0=0xAA\r\n"
                    "DataDrivingCH1=bb\r\nControllerODTCH2=12\r\nSchmittWindowCH3=junk\r\n"));
    f.in.Record[43] = 0x5000; // what picking value 42 + FlashDriving would give
    f.build();
    EXPECT_EQ(f.at(0x058), 1u);
    EXPECT_EQ(f.at(0x05C), 0x20u + (0x100 + 42) + 1); // value 42 plus the file's step
    EXPECT_EQ(f.at(0x080), 0xAAu);
    EXPECT_EQ(f.at(0x084), 0u);
    EXPECT_EQ(f.at(0x094), 0xBBu);
    EXPECT_EQ(f.at(0x0A8), 12u);
    EXPECT_EQ(f.at(0x0BC), 0u);
}

// loadFlashDriving loads only when its second argument is true. With no file it uses built-in
// defaults, then FlashDriving.ini in the program folder, and a value outside a key's allowed list
// takes that key's default.
TEST(FlashDriving, LoadSourcesAndSave) {
    test::TempDir dir;
    // The program folder is process-wide state, so the test resets it at the end.
    setProgramFolder(dir.str());
    FlashDrivingSettings s;
    s.FlashDriving = 3;
    EXPECT_FALSE(loadFlashDriving(dir.file("Config/none.ini"), false, s));
    EXPECT_EQ(s.FlashDriving, 3); // not checked: untouched
    EXPECT_TRUE(loadFlashDriving(dir.file("Config/none.ini"), true, s));
    EXPECT_EQ(s.FlashDriving, 1);
    EXPECT_EQ(s.ControllerODT[0], 1);

    writeFileAtomic(dir.file("FlashDriving.ini"),
                    std::string("[FLASHDRIVING]\r\nFlashODT=4\r\nDataDrivingCH2=99\r\n"));
    EXPECT_TRUE(loadFlashDriving(dir.file("Config/none.ini"), true, s));
    EXPECT_EQ(s.FlashODT, 4);
    EXPECT_EQ(s.DataDriving[2], 7); // outside the list: the key's default

    createFolder(dir.file("Config"));
    writeFileAtomic(dir.file("Config/p.ini"), std::string("[OPTION]\r\nCidEnable=1\r\n"));
    s.SchmittWindow[3] = 14;
    // Saving writes a FLASHDRIVING section into an existing file and keeps the file's other
    // sections; a file that does not exist makes saving fail.
    EXPECT_TRUE(saveFlashDriving(dir.file("Config/p.ini"), s));
    IniFile ini(dir.file("Config/p.ini"));
    EXPECT_EQ(ini.readInteger("FLASHDRIVING", "SchmittWindowCH3", -1), 14);
    EXPECT_EQ(ini.readInteger("OPTION", "CidEnable", -1), 1);
    FlashDrivingSettings back;
    EXPECT_TRUE(loadFlashDriving(dir.file("Config/p.ini"), true, back));
    EXPECT_EQ(back.SchmittWindow[3], 14);
    EXPECT_EQ(back.FlashODT, 4);
    EXPECT_FALSE(saveFlashDriving(dir.file("Config/none.ini"), s));
    setProgramFolder({});
}

// readRdtSettings clamps each value to its own range: SLCECCBitTH 300 becomes 0 while TLCECCBitTH
// 300 becomes 130, ReadFailTH -1 becomes 255, SLCLoop 200 becomes 127 and TemperatureTH 101
// becomes 0.
TEST(RdtSettings, ReadLimitsAndBlock) {
    IniFile ini;
    ini.loadText(
        "[RDT]\r\nSLCECCBitTH=300\r\nTLCECCBitTH=300\r\nReadFailTH=-1\r\nSLCLoop=200\r\nTLCLoop=5\r\n"
        "Erase=1\r\nRead=1\r\nCacheMode=1\r\nTotalFailTH=12\r\nRDTTestBlockCnt=300\r\nRdtTestMode=1\r\n"
        "DisableThermalThrottle=1\r\nTemperatureTH=101\r\n");
    RdtSettings s;
    readRdtSettings(ini, s);
    EXPECT_EQ(s.SLCECCBitTH, 0);
    EXPECT_EQ(s.TLCECCBitTH, 130);
    EXPECT_EQ(s.ReadFailTH, 255);
    EXPECT_EQ(s.SLCLoop, 127);
    EXPECT_EQ(s.TemperatureTH, 0);
    EXPECT_TRUE(s.WriteAllBlock); // ReadWriteSeq missing reads -1

    // 0xEE marks bytes that the filler leaves unchanged, such as byte 2 and bits 3 and 4 of byte
    // 1.
    std::vector<uint8_t> b(128, 0xEE);
    RdtFormVisibility hidden;
    // With every panel hidden, the loops go to bytes 0 and 32, and the fields at 28, 30, 36, 37,
    // 44, 45, 92 and 96 are zeroed.
    ASSERT_TRUE(fillRdtSettingBlock(b, s, hidden));
    EXPECT_EQ(b[0], 127);
    EXPECT_EQ(b[32], 5);
    EXPECT_EQ(b[5], 255);
    EXPECT_EQ(b[6], 130);
    EXPECT_EQ(b[1], 0x80 | 0x04 | 0x01 | (0xEE & 0x18)); // bits 5/6 hidden, 3/4 kept
    EXPECT_EQ(b[22], 0xEF);
    EXPECT_EQ(b[4], 0);
    EXPECT_EQ(getLe16(&b[8]), 12);
    EXPECT_EQ(getLe16(&b[14]), 255);
    for (size_t i : {36, 37, 44, 45, 28, 30, 92, 96})
        EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(b[2], 0xEE);

    // With the panels shown, the loops move to bytes 28 and 30 and the thresholds to 92 and 96.
    // Bytes 0 and 32 become zero, 300 is written as a word at 36 and at 44, and bits 5 and 6 of
    // byte 1 are set.
    RdtFormVisibility shown{true, true, true};
    ASSERT_TRUE(fillRdtSettingBlock(b, s, shown));
    EXPECT_EQ(getLe16(&b[36]), 300);
    EXPECT_EQ(getLe16(&b[44]), 300);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[32], 0);
    EXPECT_EQ(b[28], 127);
    EXPECT_EQ(b[30], 127);
    EXPECT_EQ(b[96], 255);
    EXPECT_EQ(b[92], 130);
    EXPECT_EQ(b[1] & 0x60, 0x60);

    // A 96-byte buffer is too short for the block, so the fill fails.
    std::vector<uint8_t> small(96);
    EXPECT_FALSE(fillRdtSettingBlock(small, s, shown));

    // Writing and reading back keeps the clamped values, and WriteAllBlock is written as
    // ReadWriteSeq=1.
    IniFile out;
    writeRdtSettings(out, s);
    RdtSettings back;
    readRdtSettings(out, back);
    EXPECT_EQ(back.SLCLoop, 127);
    EXPECT_EQ(back.ReadFailTH, 255);
    EXPECT_EQ(out.readString("RDT", "ReadWriteSeq"), "1");
}

} // namespace
} // namespace mp
