// What a scan of the station tells the window, port by port, and the seam
// through which the window asks for one. The scan itself (discovery,
// controller binding, tester board, port mapping, panel texts) is the core's;
// the window only runs it off the window thread and shows the outcome.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mp {

// How one port's panel looks after a scan.
struct PortLook {
    bool hasDevice = false;
    bool noCard = false;         // capacity of at most 2048 sectors
    std::string buttonCaption;   // "\n\rDisk%d(%c):%dGB\n\r" ...
    std::string captionLabel;    // "[Port%d]FW Rev:...\n\rMN:...\n\rSN:..."
    std::string modeText;        // "ROM", "MPISP", "ISP", "RDT", "No Card", ""
    uint32_t modeBackground = 0; // 0x00BBGGRR; kButtonFace for the button face
    uint32_t modeTextColor = 0;  // 0x00BBGGRR; kButtonFace for the button-face colour
    int modeFontSize = 14;
    std::string noCardStatus;   // red status text of a "No Card" port
    bool formatVisible = false; // IMG_FormatHdd: the drive has a letter C: ... Z:
};

// Stand-in colour value for the platform's button-face colour.
inline constexpr uint32_t kButtonFace = 0xFF000000u;

struct ScanRequest {
    bool useInboxDriver = false; // CB_UseInboxDiver visible and checked
};

struct ScanOutcome {
    int deviceCount = 0;
    bool usbBridgeMode = false;
    bool testerPresent = false;
    uint16_t presentPorts = 0;
    std::array<PortLook, 12> ports{};
    std::vector<std::string> errors; // shown in error boxes ("too many target device found!!")
};

// Runs on a worker thread; must not touch widgets.
class PortScanner {
public:
    virtual ~PortScanner() = default;
    virtual ScanOutcome scan(const ScanRequest& request) = 0;
};

// The station's scanner: the simulated or real station the platform layer
// chooses, or one that finds nothing when there is no station to scan.
std::unique_ptr<PortScanner> makeStationScanner();

} // namespace mp
