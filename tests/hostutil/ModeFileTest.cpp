/*
 * Tests reading the Setting.Set mode file from the program folder. readModeSwitches reads two
 * flags from the SNINDICATOR section, whose name matches in any case. LoadSnChangerRecords builds
 * one fixed-layout record per port from the serial, model, EUI64 and NGUID entries. It also lists
 * the problems found for each port and sets an error when the file is not a profile file. A
 * missing file gives all-off switches, empty records and no error.
 */
#include "HostUtilSupport.h"

#include "common/NumberUtil.h"
#include "hostutil/ModeFile.h"

#include <gmock/gmock.h>

namespace mp::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

void writeModeFile(const std::string& home, std::string_view text) {
    ASSERT_TRUE(writeFileAtomic(home + "Setting.Set", text));
}

TEST_F(HostUtilTest, MissingModeFileMeansNormalModeAndNoUsableRecords) {
    const ModeSwitches m = readModeSwitches();
    EXPECT_FALSE(m.ENSNINDICATOR);
    EXPECT_FALSE(m.ENCLEARSMART);
    const SnChangerRecords r = LoadSnChangerRecords();
    EXPECT_FALSE(r.ENENGUIDChange);
    EXPECT_TRUE(r.error.empty());
    // Port numbers in the key names start at 1, so port 0 reports PHYSICALDRIVE1_SN.
    for (int port = 0; port < kSnChangerPorts; ++port) {
        EXPECT_EQ(r.records[size_t(port)], SnChangerRecord{});
        EXPECT_THAT(r.problems[size_t(port)], ElementsAre(format("PHYSICALDRIVE%d_SN is missing", port + 1)));
    }
}

TEST_F(HostUtilTest, SwitchesAreReadFromTheModeFile) {
    // The section is written in lowercase here and is still read.
    writeModeFile(home, "[snindicator]\r\nENSNINDICATOR=1\r\nENCLEARSMART=0\r\n");
    ModeSwitches m = readModeSwitches();
    EXPECT_TRUE(m.ENSNINDICATOR);
    EXPECT_FALSE(m.ENCLEARSMART);
    // A key that is absent reads as off.
    writeModeFile(home, "[SNINDICATOR]\r\nENCLEARSMART=1\r\n");
    m = readModeSwitches();
    EXPECT_FALSE(m.ENSNINDICATOR);
    EXPECT_TRUE(m.ENCLEARSMART);
    // Something that is not a profile file switches nothing on.
    writeModeFile(home, std::string_view("[SNINDICATOR]\r\nENSNINDICATOR=1\r\n\0\0", 36));
    EXPECT_FALSE(readModeSwitches().ENSNINDICATOR);
    EXPECT_FALSE(LoadSnChangerRecords().error.empty());
}

TEST_F(HostUtilTest, RecordsHoldEachTextAtItsPlaceCutToItsField) {
    const std::string eui = "0011223344556677", nguid = "00112233445566778899AaBbCcDdEeFf";
    writeModeFile(home, "[SNINDICATOR]\r\nENENGUIDChange=1\r\n"
                        "PHYSICALDRIVE3_SN=ABCDEFGHIJ0123456789KLMNO\r\n"
                        "PHYSICALDRIVE3_MD=" +
                            std::string(45, 'M') + "\r\nEUI64_3=" + eui + "FF\r\nNGUID_3=" + nguid + "\r\n");
    const SnChangerRecords r = LoadSnChangerRecords();
    EXPECT_TRUE(r.ENENGUIDChange);
    // Index 2 is the port whose keys end in 3.
    EXPECT_TRUE(r.usable(2)) << ::testing::PrintToString(r.problems[2]);
    EXPECT_EQ(r.serial(2), "ABCDEFGHIJ0123456789");
    EXPECT_EQ(r.model(2), std::string(40, 'M'));
    EXPECT_EQ(r.eui64(2), eui);
    EXPECT_EQ(r.nguid(2), nguid);

    // The bytes as the port record takes them: a zero after every field.
    const SnChangerRecord& rec = r.records[2];
    // Layout: serial at 0–19, zero at 20, model at 21–60, zero at 61, EUI64 at 62–77, zero at 78,
    // NGUID at 79–110, zero at 111.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rec[0]), 20), "ABCDEFGHIJ0123456789");
    EXPECT_EQ(rec[20], 0);
    EXPECT_EQ(rec[21], 'M');
    EXPECT_EQ(rec[60], 'M');
    EXPECT_EQ(rec[61], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rec[62]), 16), eui);
    EXPECT_EQ(rec[78], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rec[79]), 32), nguid);
    EXPECT_EQ(rec[111], 0);
    // Port 1 has no entries in the file, so its record stays all zero.
    EXPECT_EQ(r.records[1], SnChangerRecord{});
}

TEST_F(HostUtilTest, UnusableEntriesAreNamedPerPort) {
    const std::string eui = "0011223344556677", nguid(32, 'a');
    // Port 1 is complete. Port 2 has a non-hex character in its EUI64. Port 3 has a "0x"-prefixed
    // EUI64 and no NGUID. Port 4 has identifiers but no serial.
    const std::string ports = "PHYSICALDRIVE1_SN=S1\r\nEUI64_1=" + eui + "\r\nNGUID_1=" + nguid +
                              "\r\n"
                              "PHYSICALDRIVE2_SN=S2\r\nEUI64_2=00112233445566GX\r\nNGUID_2=" +
                              nguid +
                              "\r\n"
                              "PHYSICALDRIVE3_SN=S3\r\nEUI64_3=0x11223344556677\r\n"
                              "EUI64_4=" +
                              eui + "\r\nNGUID_4=" + nguid + "\r\n";
    writeModeFile(home, "[SNINDICATOR]\r\nENENGUIDChange=1\r\n" + ports);
    SnChangerRecords r = LoadSnChangerRecords();
    EXPECT_TRUE(r.usable(0));
    // The problem text quotes both the key and the rejected value.
    EXPECT_THAT(r.problems[1], ElementsAre(HasSubstr("EUI64_2 \"00112233445566GX\"")));
    EXPECT_THAT(r.problems[2], ElementsAre(HasSubstr("EUI64_3"), "NGUID_3 is missing"));
    EXPECT_THAT(r.problems[3], ElementsAre("PHYSICALDRIVE4_SN is missing"));

    // Without ENENGUIDChange the identifiers are not written, so they do not
    // stand in the way; the serial number still does.
    writeModeFile(home, "[SNINDICATOR]\r\n" + ports);
    r = LoadSnChangerRecords();
    EXPECT_TRUE(r.usable(1));
    EXPECT_TRUE(r.usable(2));
    EXPECT_FALSE(r.usable(3));
    // Index 12 also reports unusable.
    EXPECT_FALSE(r.usable(12));
}

} // namespace
} // namespace mp::test
