/*
 * Builds each port panel's texts, colours, glyph and flags from the facts gathered about a port.
 * refreshPortPanel handles a live scan and refreshFinishedPortPanel the state after a run; both
 * share capacityText and the run-mode table in setRunMode. resetPortPanel wipes a panel, and
 * showScan runs that wipe before each refresh. Every function writes into the PortPanel it is
 * given, so any field it does not assign keeps its previous value.
 */
#include "workflow/PortPanels.h"

#include "common/NumberUtil.h"

#include <cctype>

namespace mp {

std::string capacityText(uint64_t sectors) {
    const uint64_t bytes = sectors * 512;
    // Decimal units with integer division: 1,000,000 sectors is 512,000,000 bytes and gives
    // "512MB", while 2,000,000 sectors is 1,024,000,000 bytes and gives "1GB". Exactly 1e9 bytes
    // still prints as 1000MB.
    if (bytes <= 1000000000ull) return format("%dMB\n\r", int(bytes / 1000000ull));
    return format("%dGB\n\r", int(bytes / 1000000000ull));
}

namespace {

// Only the letters C to Z, in either case, show the format icon; A, B and non-letters do not.
bool isFormatLetter(char c) {
    const char u = char(std::toupper(static_cast<unsigned char>(c)));
    return u >= 'C' && u <= 'Z';
}

void setMode(PortPanel& panel, std::string text, int size, uint32_t color, uint32_t fontColor) {
    panel.modeLabel = std::move(text);
    panel.modeFontSize = size;
    panel.modeColor = color;
    panel.modeFontColor = fontColor;
}

void resetGaugeAndStatus(PortPanel& panel, const PortPanelInputs& in) {
    panel.gaugeReset = in.resetGauge;
    if (in.clearStatus) {
        panel.statusLabel.clear();
        panel.statusFontColor = panelcolor::Black;
    }
}

// Modes 0, 1 and 4 map to fixed labels, and mode 2 depends on the drive info flag. Any other value
// blanks the text but keeps the current colours.
void setRunMode(PortPanel& panel, int runMode, bool driveInfoSaysRdt) {
    switch (runMode) {
    case 0:
        setMode(panel, "ROM", 14, panelcolor::Grey, panelcolor::ButtonFace);
        break;
    case 1:
        setMode(panel, "MPISP", 14, panelcolor::Grey, panelcolor::ButtonFace);
        break;
    case 2:
        if (driveInfoSaysRdt)
            setMode(panel, "RDT", 14, panelcolor::Blue, panelcolor::White);
        else
            setMode(panel, "ISP", 14, panelcolor::Black, panelcolor::ButtonFace);
        break;
    case 4:
        setMode(panel, "RDT", 14, panelcolor::Blue, panelcolor::White);
        break;
    default:
        setMode(panel, "", 14, panel.modeColor, panel.modeFontColor);
        break;
    }
}

} // namespace

void refreshPortPanel(PortPanel& panel, int port, const PortPanelInputs& in) {
    if (!in.hasDevice) {
        // With keepRdtView, a port without a device keeps every text and only shows the ok glyph.
        if (in.keepRdtView) {
            panel.glyph = PortGlyph::DeviceOk;
            return;
        }
        resetGaugeAndStatus(panel, in);
        panel.glyph = PortGlyph::DeviceNo;
        panel.buttonCaption.clear();
        setMode(panel, "", panel.modeFontSize, panelcolor::ButtonFace, panel.modeFontColor);
        panel.captionLabel = format("[Port%d]", port + 1);
        panel.formatIconVisible = false;
        return;
    }

    // A bridge without a drive blanks the identity fields and the letter, so the caption and the
    // format icon show nothing of an earlier drive.
    const bool noCard = isNoCard(in.capacitySectors);
    const std::string serial = noCard ? std::string() : in.serial;
    const std::string firmware = noCard ? std::string() : in.firmware;
    const std::string model = noCard ? std::string() : in.model;
    const char letter = noCard ? 0 : in.driveLetter;

    panel.glyph = PortGlyph::DeviceOk;
    // The letter appears only when the scan found the device through it and it survived the
    // no-card check.
    std::string caption = in.foundThroughLetter && letter ? format("\n\rDisk%d(%c):", port, letter)
                                                          : format("\n\rDisk%d:", port);
    caption += capacityText(in.capacitySectors);
    if (in.usbBridgeMode) caption += format("Port:%06X", in.locationId);
    panel.buttonCaption = caption;
    panel.formatIconVisible = letter != 0 && isFormatLetter(letter);
    panel.captionLabel = format("[Port%d]FW Rev:%.8s\n\rMN:%.40s\n\rSN:%.20s", port + 1, firmware.c_str(),
                                model.c_str(), serial.c_str());
    resetGaugeAndStatus(panel, in);

    // This runs after resetGaugeAndStatus, so the red hint is not wiped when the inputs ask to
    // clear the status.
    if (noCard) {
        setMode(panel, "No Card", 10, panelcolor::ButtonFace, panelcolor::Black);
        panel.statusLabel = kNoCardHint;
        panel.statusFontColor = panelcolor::Red;
        return;
    }
    setRunMode(panel, in.runMode, in.driveInfoSaysRdt);
}

void refreshFinishedPortPanel(PortPanel& panel, int port, const FinishedPortInputs& in) {
    const std::string caption = format("[Port%d]FW Rev:%.8s\n\rMN:%.40s\n\rSN:%.20s", port + 1,
                                       in.firmware.c_str(), in.model.c_str(), in.serial.c_str());
    panel.captionLabel = caption;
    // A failed port keeps its button, mode and icon from before the run; only the caption text and
    // its colour change.
    if (!in.passed) {
        panel.captionFontColor = panelcolor::Red;
        return;
    }
    panel.captionFontColor = panelcolor::WindowText;
    std::string button = in.formatted ? format("\n\rDisk%d:(%c)", port, in.driveLetter ? in.driveLetter : ' ')
                                      : format("\n\rDisk%d:", port);
    button += capacityText(in.capacitySectors);
    if (in.usbBridgeMode) button += format("Port:%06X", in.locationId);
    panel.buttonCaption = button;
    panel.formatIconVisible = in.formatted;
    if (isNoCard(in.capacitySectors)) {
        setMode(panel, "No Card", 10, panelcolor::ButtonFace, panelcolor::Black);
        return;
    }
    setRunMode(panel, in.runMode, in.driveInfoSaysRdt);
}

void resetPortPanel(PortPanel& panel, bool clear) {
    panel.glyph = PortGlyph::DeviceNo;
    if (!clear) return;
    panel.buttonCaption.clear();
    setMode(panel, "", panel.modeFontSize, panelcolor::ButtonFace, panel.modeFontColor);
    panel.captionLabel.clear();
    panel.captionFontColor = panelcolor::WindowText;
    panel.statusLabel.clear();
    panel.statusFontColor = panelcolor::WindowText;
    panel.gaugeReset = true;
    panel.formatIconVisible = false;
}

void showScan(PortPanels& panels, const ScanOutcome& scan) {
    for (int p = 0; p < kPorts; ++p) {
        // Clearing first means texts that the refresh skips, as on the keepRdtView path, do not
        // linger from the previous scan.
        if (scan.panelsReset) resetPortPanel(panels[size_t(p)], true);
        refreshPortPanel(panels[size_t(p)], p, scan.ports[size_t(p)]);
    }
}

PortPanels initialPortPanels() {
    PortPanels panels{};
    for (int p = 0; p < kPorts; ++p)
        panels[size_t(p)].captionLabel = format("Port%d", p + 1);
    return panels;
}

} // namespace mp
