// The panel rules of the view model: the captions, the mode label and its
// colours by run mode, the empty port and the bridge without a drive.
#include "workflow/PortPanels.h"

#include <gtest/gtest.h>

namespace mp {
namespace {

// Capacity is given in 512-byte sectors. The switch from MB to GB comes only above 10^9 bytes, so
// exactly 10^9 bytes still reads "1000MB". Every text ends in "\n\r".
TEST(PortPanelTexts, CapacityBoundaries) {
    EXPECT_EQ(capacityText(1953124), "999MB\n\r");  // 999,999,488 bytes
    EXPECT_EQ(capacityText(1953125), "1000MB\n\r"); // exactly 1,000,000,000
    EXPECT_EQ(capacityText(1953126), "1GB\n\r");    // 1,000,000,512
    // 2048 sectors still counts as no card, and one sector more does not.
    EXPECT_TRUE(isNoCard(2048));
    EXPECT_FALSE(isNoCard(2049));
}

// Run modes 0 and 1 give grey ROM and MPISP labels, and 2 gives a black ISP label. Mode 2 shows
// blue RDT only when the drive information says so, while mode 4 shows it regardless. Modes 3 and
// -1 leave the label blank on ButtonFace.
TEST(PortPanelTexts, ModeLabelsByRunMode) {
    struct Case {
        int runMode;
        bool rdt;
        const char* text;
        uint32_t color, font;
    } cases[] = {
        {0, false, "ROM", panelcolor::Grey, panelcolor::ButtonFace},
        {1, false, "MPISP", panelcolor::Grey, panelcolor::ButtonFace},
        {2, false, "ISP", panelcolor::Black, panelcolor::ButtonFace},
        {2, true, "RDT", panelcolor::Blue, panelcolor::White},
        {4, false, "RDT", panelcolor::Blue, panelcolor::White},
        {3, false, "", panelcolor::ButtonFace, panelcolor::Black},
        {-1, false, "", panelcolor::ButtonFace, panelcolor::Black},
    };
    for (const auto& c : cases) {
        PortPanel panel;
        PortPanelInputs in;
        in.hasDevice = true;
        // This is one sector above the no-card limit, so the label comes from the run mode rather
        // than "No Card".
        in.capacitySectors = 2049;
        in.runMode = c.runMode;
        in.driveInfoSaysRdt = c.rdt;
        refreshPortPanel(panel, 0, in);
        EXPECT_EQ(panel.modeLabel, c.text) << c.runMode;
        EXPECT_EQ(panel.modeColor, c.color) << c.runMode;
        EXPECT_EQ(panel.modeFontColor, c.font) << c.runMode;
    }
}

TEST(PortPanelTexts, CaptionsAndNoCard) {
    PortPanel panel;
    PortPanelInputs in;
    in.hasDevice = true;
    in.capacitySectors = 1953126;
    in.foundThroughLetter = true;
    in.driveLetter = 'E';
    in.serial = "SN1";
    in.firmware = "FW123456789";
    in.model = "MODEL";
    in.runMode = 1;
    // The button counts ports from zero ("Disk4") but the caption counts from one ("[Port5]"). The
    // firmware revision is cut to eight characters.
    refreshPortPanel(panel, 4, in);
    EXPECT_EQ(panel.buttonCaption, "\n\rDisk4(E):1GB\n\r");
    EXPECT_EQ(panel.captionLabel, "[Port5]FW Rev:FW123456\n\rMN:MODEL\n\rSN:SN1");
    EXPECT_TRUE(panel.formatIconVisible);
    EXPECT_EQ(panel.glyph, PortGlyph::DeviceOk);

    // A bridge with only 2048 sectors has no card. The button shows the location id as six hex
    // digits instead of a drive letter. The caption drops firmware, model and serial even though
    // the inputs still carry them.
    in.usbBridgeMode = true;
    in.locationId = 0x20403;
    in.capacitySectors = 2048;
    refreshPortPanel(panel, 4, in);
    EXPECT_EQ(panel.buttonCaption, "\n\rDisk4:1MB\n\rPort:020403");
    EXPECT_EQ(panel.captionLabel, "[Port5]FW Rev:\n\rMN:\n\rSN:");
    EXPECT_EQ(panel.modeLabel, "No Card");
    EXPECT_EQ(panel.modeFontSize, 10);
    EXPECT_EQ(panel.statusLabel, kNoCardHint);
    EXPECT_EQ(panel.statusFontColor, panelcolor::Red);

    // A port without a device clears everything but its one-based port tag and shows the no-device
    // glyph.
    PortPanelInputs none;
    none.clearStatus = true;
    refreshPortPanel(panel, 11, none);
    EXPECT_EQ(panel.captionLabel, "[Port12]");
    EXPECT_EQ(panel.buttonCaption, "");
    EXPECT_EQ(panel.modeLabel, "");
    EXPECT_EQ(panel.statusLabel, "");
    EXPECT_EQ(panel.glyph, PortGlyph::DeviceNo);
}

} // namespace
} // namespace mp
