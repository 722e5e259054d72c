/*
 * Tests the pure helpers that turn PCI and USB location data into 32-bit location words and map
 * those words to twelve tester ports. Words come from PCI location text, USB parent and hub data,
 * or a miniport reply. The mapping functions then place controllers by tester position, by sorted
 * word order with a re-read check, by an INI file of PORTINDEXn keys, or simply in order. Each map
 * entry records a controller index and whether the port is present.
 */
#include "common/IniFile.h"
#include "device/Location.h"
#include "device/PortMapping.h"

#include <gtest/gtest.h>

#include <cstring>

namespace mp {
namespace {

TEST(LocationWords, PciLocationText) {
    // The result is bus << 16 | device << 3 | function. Only the first digit of the function is
    // read, so function 12 yields 1. Text that is not a PCI location gives -1.
    EXPECT_EQ(pciLocationFromText("PCI bus 3, device 2, function 1"), (3 << 16) | (2 << 3) | 1);
    EXPECT_EQ(pciLocationFromText("PCI bus 0, device 31, function 7"), (31 << 3) | 7);
    EXPECT_EQ(pciLocationFromText("PCI bus 1, device 0, function 12"), (1 << 16) | 1); // first digit only
    EXPECT_EQ(pciLocationFromText("Port_#0001.Hub_#0002"), -1);
    EXPECT_EQ(pciLocationFromText("PCI garbage"), -1);
}

TEST(LocationWords, UsbParentAndHubName) {
    // The VID and PID are taken from the instance id, and the port and hub numbers from the
    // location text.
    const auto ids = parseUsbParent("USB\\VID_174C&PID_2362&REV_0100", "Port_#0003.Hub_#0002");
    EXPECT_EQ(ids.vid, "174C");
    EXPECT_EQ(ids.pid, "2362");
    EXPECT_EQ(ids.port, 3);
    EXPECT_EQ(ids.hub, 2);
    // Each # becomes a backslash, the trailing interface GUID is dropped, and the rest is
    // uppercased.
    EXPECT_EQ(instanceIdFromHubName("USB#VID_05e3&PID_0610#5&1a2b#{f18a0e88-c30c-11d0-8815-00a0c906bed8}"),
              "USB\\VID_05E3&PID_0610\\5&1A2B");
    EXPECT_TRUE(isTesterHub(0x05E3, 0x0612));
    EXPECT_TRUE(isTesterHub(0x2109, 0x2817));
    EXPECT_TRUE(isTesterHub(0x174C, 0x3074));
    EXPECT_FALSE(isTesterHub(0x05E3, 0x0620));
}

TEST(LocationWords, UsbLocationWord) {
    LocationRecord r;
    r.setUsbPort(3);
    r.setHubPortCount(4);
    r.setHubNumber(2);
    // Reading from the top byte down, the word holds 0xFF when the drive is not under a tester,
    // then hub number 02, hub port count 04 and USB port 03.
    EXPECT_EQ(usbLocationWord(r, {}), 0xFF020403u);
    r.setUnderTester(true);
    std::vector<uint8_t> gpio(16, 0);
    std::memcpy(gpio.data(), "GPIO", 4);
    gpio[4] = 5;
    // Under a tester, a GPIO block that starts with "GPIO" and has byte 4 = 5 turns the top byte
    // into 0x80 | 5 = 0x85.
    EXPECT_EQ(usbLocationWord(r, gpio), 0x85020403u);
    // Bytes 2 and 0 of the miniport reply combine into one word: 0x00AB00CD becomes 0xABCD.
    EXPECT_EQ(miniportLocationWord(0x00AB00CD), 0xABCDu);
    EXPECT_TRUE(isTesterPortWord(0x80A60405));
    EXPECT_TRUE(isTesterPortWord(0x80A7FFFF));
    EXPECT_FALSE(isTesterPortWord(0x80A80001));
}

TEST(LocationWords, MatchTopologyTakesTheHub) {
    LocationRecord r;
    r.setInstanceId("USB\\VID_05E3&PID_0610\\5&1A2B");
    UsbTopologyEntry other;
    other.parentInstanceId = "USB\\VID_1111";
    UsbTopologyEntry e;
    e.parentInstanceId = "USB\\VID_05E3&PID_0610\\5&1A2B";
    e.hubPortCount = 4;
    e.underTester = true;
    e.testerIndex = 2;
    e.parentHubVid = "05E3";
    e.parentHubPid = "0610";
    std::vector<UsbTopologyEntry> t{other, e};
    // Entries whose parent instance id does not equal the record's id are skipped, and the
    // matching entry supplies the port count, tester flag, tester index and hub VID.
    matchTopology(r, t);
    EXPECT_EQ(r.hubPortCount(), 4);
    EXPECT_TRUE(r.underTester());
    EXPECT_EQ(r.testerIndex(), 2);
    EXPECT_EQ(r.hubVid(), "05E3");
}

TEST(PortMappingRules, TesterFixed) {
    EXPECT_EQ(testerFixedPort(0x80A60405), 8);
    std::array<std::optional<uint32_t>, 12> words{};
    words[0] = 0x80A60405;
    words[1] = 0x80A70405; // port 12: outside
    words[2] = 0x80A50401;
    // A word whose port falls outside 0 to 11, such as port 12, is dropped, and every port not
    // named by a word stays absent.
    const auto m = mapTesterFixed(words);
    EXPECT_EQ(m[8].controller, 0);
    EXPECT_EQ(m[0].controller, 2);
    for (int p = 0; p < 12; ++p) {
        if (p != 0 && p != 8) {
            EXPECT_FALSE(m[size_t(p)].present) << p;
        }
    }
}

TEST(PortMappingRules, SortedPlainWordsTakeConsecutivePorts) {
    std::array<uint32_t, 12> w{0xFF020403, 0xFF020401, 0xFF020402};
    // Controllers are placed on ports in ascending word order: 0xFF020401 from controller 1 takes
    // port 0, 0xFF020402 takes port 1, and 0xFF020403 takes port 2. The callback re-reads a
    // controller's word, which is checked against the original.
    const auto m = mapSorted(w, [&](int i) {
        return std::array<uint32_t, 12>{0xFF020403, 0xFF020401, 0xFF020402}[size_t(i)];
    });
    EXPECT_EQ(m[0].controller, 1);
    EXPECT_EQ(m[1].controller, 2);
    EXPECT_EQ(m[2].controller, 0);
    EXPECT_TRUE(m[0].present && m[1].present && m[2].present);
    EXPECT_FALSE(m[3].present);
}

TEST(PortMappingRules, SortedTesterRunsContinueAfterTheBoard) {
    // Board 1 (hub 01, 4 ports): ports 2 and 4; board 2 (hub 02): port 1.
    const std::array<uint32_t, 12> orig{0x81020401, 0x81010404, 0x81010402};
    const auto m = mapSorted(orig, [&](int i) { return orig[size_t(i)]; });
    // 0x81010402 is hub 01 with 4 ports on USB port 2, which gives port index 1. Board 2 is offset
    // by board 1's four ports, so its port 1 becomes index 4.
    EXPECT_EQ(m[1].controller, 2); // 0x81010402 -> port 1
    EXPECT_EQ(m[3].controller, 1); // 0x81010404 -> port 3
    EXPECT_EQ(m[4].controller, 0); // next board starts after 4 ports
}

TEST(PortMappingRules, SortedNeedsTheWordToStillMatch) {
    const std::array<uint32_t, 12> orig{0xFF000001, 0xFF000002};
    // Controller 1 re-reads as 0, so it is given port 1 but marked absent. An all-zero word set
    // maps nothing.
    const auto m = mapSorted(orig, [&](int i) { return i == 1 ? 0u : orig[size_t(i)]; });
    EXPECT_TRUE(m[0].present);
    EXPECT_EQ(m[1].controller, 1);
    EXPECT_FALSE(m[1].present); // the drive answered differently the second time
    EXPECT_FALSE(mapSorted(std::array<uint32_t, 12>{}, [](int) { return 0u; })[0].present);
}

TEST(PortMappingRules, FixedFileWithJunkAndUnknownWords) {
    IniFile fix;
    // Keys PORTINDEXn map to port n-1 and accept hex with or without 0x. Non-hex, oversized or
    // empty values are ignored, so only PORTINDEX2 (port 1, controller 1) and PORTINDEX3 (port 2,
    // controller 0) map.
    fix.loadText("[INITIAL]\r\nPORTINDEX1=zzzz\r\nPORTINDEX2=0x00AB0001\r\nPORTINDEX3=12345678\r\n"
                 "PORTINDEX4=FFFFFFFFFFFF\r\nPORTINDEX5=\r\n");
    std::array<std::optional<uint32_t>, 12> words{};
    words[0] = 0x12345678;
    words[1] = 0x00AB0001;
    words[2] = 0xDEADBEEF; // in no key: stays unmapped
    const auto m = mapFixed(fix, words);
    EXPECT_EQ(m[1].controller, 1);
    EXPECT_EQ(m[2].controller, 0);
    int mapped = 0;
    for (const auto& a : m)
        mapped += a.present;
    EXPECT_EQ(mapped, 2);
}

TEST(PortMappingRules, RecordFixedPortsFillsFirstEmptyKeysOnly) {
    IniFile fix;
    fix.loadText("[INITIAL]\r\nPORTINDEX1=00AB0001\r\nPORTINDEX2=junk\r\nPORTINDEX3=\r\n");
    const std::vector<uint32_t> words{0x00AB0001, 0x00AB0002, 0x00AB0003};
    // Words already in any key are skipped, and junk values are left as they are. The new words
    // fill empty or missing keys in order, written as 8 uppercase hex digits. A second call finds
    // nothing to add and returns false.
    EXPECT_TRUE(recordFixedPorts(fix, words));
    EXPECT_EQ(fix.readString("INITIAL", "PORTINDEX1"), "00AB0001");
    EXPECT_EQ(fix.readString("INITIAL", "PORTINDEX2"), "junk");
    EXPECT_EQ(fix.readString("INITIAL", "PORTINDEX3"), "00AB0002");
    EXPECT_EQ(fix.readString("INITIAL", "PORTINDEX4"), "00AB0003");
    EXPECT_FALSE(recordFixedPorts(fix, words));
}

TEST(PortMappingRules, Sequential) {
    // Ports 0 to n-1 get controllers 0 to n-1, and the remaining ports stay absent.
    const auto m = mapSequential(3);
    EXPECT_TRUE(m[2].present);
    EXPECT_EQ(m[2].controller, 2);
    EXPECT_FALSE(m[3].present);
}

} // namespace
} // namespace mp
