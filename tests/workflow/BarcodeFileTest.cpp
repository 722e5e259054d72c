// A barcode file goes through the barcode entry as a scanner would: the same
// refusals, and a refused or missing code refuses the whole file.
#include "workflow/BarcodeFile.h"

#include <gtest/gtest.h>

#include <string>

namespace mp {
namespace {

// Bits 0, 1 and 3 select Port1, Port2 and Port4; rows are 0-based, so Port4's codes land at index
// 3.
constexpr PortMask kPorts013 = 0b1011; // Port1, Port2, Port4
const SerialForm kForm{"KA##########", false, "", ""};

// In the plain form, each non-blank line fills the next selected port in order; the blank line and
// the CRLF ending are skipped, and Port3's row stays empty.
TEST(BarcodeFile, BothFormsFillTheSelectedPortsRows) {
    const BarcodeFileEntry codes =
        barcodeEntryFromText("KA0000000001\nKA0000000002\r\n\nKA0000000004\n", {}, kPorts013, kForm);
    ASSERT_TRUE(codes.tables) << codes.error;
    EXPECT_EQ(codes.tables->serial[0], "KA0000000001");
    EXPECT_EQ(codes.tables->serial[1], "KA0000000002");
    EXPECT_EQ(codes.tables->serial[3], "KA0000000004");
    EXPECT_EQ(codes.tables->serial[2], "");

    const BarcodeFieldSettings psid{false, true, 32};
    // In the port form, each line starts with its port number, so lines may come in any order; the
    // third field fills the PSID row because these settings ask for a PSID.
    const BarcodeFileEntry byPort =
        barcodeEntryFromText("4,KA0000000040,PSID-FOUR\n1,KA0000000010,PSID-ONE\n2,KA0000000020,PSID-TWO\n",
                             psid, kPorts013, kForm);
    ASSERT_TRUE(byPort.tables) << byPort.error;
    EXPECT_EQ(byPort.tables->serial[3], "KA0000000040");
    EXPECT_EQ(byPort.tables->psid[3], "PSID-FOUR");
    EXPECT_EQ(byPort.tables->serial[0], "KA0000000010");
    EXPECT_EQ(byPort.tables->psid[1], "PSID-TWO");

    // The scanner's order with PPID and PSID: serial, PPID, PSID per port.
    const BarcodeFieldSettings both{true, true, 4};
    // Mask 0b1 selects Port1 alone; with both PPID and PSID wanted, the port takes three
    // consecutive lines.
    const BarcodeFileEntry scanned = barcodeEntryFromText("KA0000000001\nPP01\nPS01\n", both, 0b1, kForm);
    ASSERT_TRUE(scanned.tables) << scanned.error;
    EXPECT_EQ(scanned.tables->ppid[0], "PP01");
    EXPECT_EQ(scanned.tables->psid[0], "PS01");
}

// Each case must yield no tables and an error containing the expected text as a substring, so only
// the leading part of a longer message has to match.
TEST(BarcodeFile, RefusalsNameTheLineAndWhy) {
    const BarcodeFieldSettings psid{false, true, 32};
    const BarcodeFieldSettings ppid{true, false, 4};
    const struct {
        const char* name;
        std::string text;
        BarcodeFieldSettings fields;
        std::string says;
    } cases[] = {
        {"duplicate serial",
         "KA0000000001\nKA0000000001\nKA0000000003\n",
         {},
         "line 2: SN refused: already scanned"},
        {"duplicate by port", "1,KA0000000001\n2,KA0000000001\n4,KA0000000004\n", {}, "line 2: SN refused"},
        {"not of the serial form", "KA0000000001\nKB0000000002\nKA0000000003\n", {}, "line 2: SN refused"},
        {"too short for the form", "KA01\n", {}, "line 1: SN refused"},
        {"too long", "KA000000000000000000001\n", {}, "line 1: SN refused: 23 characters"},
        {"PPID of the wrong length", "KA0000000001\nPP1\n", ppid, "line 2: PPID length have to be 4"},
        {"codes left over",
         "KA0000000001\nKA0000000002\nKA0000000004\nKA0000000005\n",
         {},
         "line 4: more codes than the selected ports take"},
        {"ports left without codes", "KA0000000001\n", {}, "no codes for Port2, Port4"},
        {"port named twice", "1,KA0000000001\n1,KA0000000002\n", {}, "line 2: Port1 has a line already"},
        {"port not selected", "3,KA0000000003\n", {}, "line 1: Port3 is not selected"},
        {"not a port", "13,KA0000000003\n", {}, "line 1: \"13\" is not a port"},
        {"PSID missing", "1,KA0000000001\n", psid, "line 1: the station wants a PSID"},
        {"PSID not taken", "1,KA0000000001,PS\n", {}, "line 1: the station takes no PSID"},
        {"PPID in the port form", "1,KA0000000001\n", ppid, "line 1: the station wants a PPID"},
        {"forms mixed", "1,KA0000000001\nKA0000000002\n", {}, "line 2: a file holds either"},
        {"empty file", "\n\n", {}, "no codes for Port1, Port2, Port4"},
    };
    for (const auto& c : cases) {
        // Every case uses the same port mask and serial form, so only the text and the field
        // settings vary.
        const BarcodeFileEntry e = barcodeEntryFromText(c.text, c.fields, kPorts013, kForm);
        EXPECT_FALSE(e.tables) << c.name;
        EXPECT_NE(e.error.find(c.says), std::string::npos) << c.name << ": " << e.error;
    }
}

} // namespace
} // namespace mp
