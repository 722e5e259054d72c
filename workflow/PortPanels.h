// What each port's panel shows: the captions, the mode label with its
// colours, the status line, the glyph. A view model: the scan and the run
// gather facts about a port, these rules turn them into texts and colours,
// and the front ends put the texts on their widgets (the window) or print
// them (mpcli scan). Plain data and pure functions.
#pragma once

#include "controller/PortModel.h"
#include "controller/PortScan.h"

#include <array>
#include <cstdint>
#include <string>

namespace mp {

// Colours as 0x00BBGGRR; the two system colours are named.
namespace panelcolor {
constexpr uint32_t Black = 0x000000;
constexpr uint32_t White = 0xFFFFFF;
constexpr uint32_t Blue = 0xFF0000;
constexpr uint32_t Red = 0x0000FF;
constexpr uint32_t Grey = 0x808080;
constexpr uint32_t ButtonFace = 0xFF00000F; // clBtnFace
constexpr uint32_t WindowText = 0xFF000008; // clWindowText
} // namespace panelcolor

enum class PortGlyph { DeviceNo, DeviceOk };

// What one port's panel shows.
struct PortPanel {
    PortGlyph glyph = PortGlyph::DeviceNo;
    std::string buttonCaption; // SBT_Device<n>
    std::string captionLabel;  // LB_Device<n>
    std::string modeLabel;     // LB_DeviceMode<n>
    int modeFontSize = 14;
    uint32_t modeColor = panelcolor::ButtonFace;
    uint32_t modeFontColor = panelcolor::Black;
    uint32_t captionFontColor = panelcolor::WindowText;
    std::string statusLabel; // LB_DeviceStatus<n>
    uint32_t statusFontColor = panelcolor::Black;
    std::string statusHint;         // the decoded controller error of a failed run
    bool formatIconVisible = false; // IMG_FormatHdd<n>
    bool gaugeReset = false;        // gauge black at 0
};

// The twelve panels, as the window shows them before the first scan
// (captions "Port1" to "Port12").
using PortPanels = std::array<PortPanel, kPorts>;
PortPanels initialPortPanels();

// "%dMB\n\r" up to 1,000,000,000 bytes, else "%dGB\n\r".
std::string capacityText(uint64_t sectors);
// Refreshes a port's panel in place (the status label and gauge keep their
// state unless the inputs ask to clear them).
void refreshPortPanel(PortPanel& panel, int port, const PortPanelInputs& in);
// The empty look (before a scan, after Power OFF).
void resetPortPanel(PortPanel& panel, bool clear);
// Every panel as a scan found its port.
void showScan(PortPanels& panels, const ScanOutcome& scan);

// What the panel of a port that took part in a run shows afterwards.
struct FinishedPortInputs {
    bool passed = false;
    // A passed port: the drive's new identity as it reports it now.
    uint64_t capacitySectors = 0;
    std::string serial, firmware, model;
    int runMode = -1;
    bool driveInfoSaysRdt = false;
    bool formatted = false; // the run's format flag: the caption names the drive letter
    char driveLetter = 0;
    bool usbBridgeMode = false;
    uint32_t locationId = 0;
};
// A passed port gets its new caption, identity and mode; a failed one keeps
// its button and shows the record's texts (given as serial, firmware and
// model) in red. The status line and the gauge are the run's.
void refreshFinishedPortPanel(PortPanel& panel, int port, const FinishedPortInputs& in);

// The red hint of a port whose bridge holds no drive.
inline constexpr const char* kNoCardHint =
    "If possible, please turn off the power switch of this port \n\rthat will speed up for rescan device";

} // namespace mp
