// The seam through which the window asks for a scan of the station. The scan
// itself (discovery, controller binding, tester board, port mapping, panel
// texts) is the core's; the window runs it off the window thread and shows
// the outcome.
#pragma once

#include "controller/PortModel.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace mp {

struct StationSettings;

struct ScanRequest {
    bool clearStatus = true;
    bool usbBridgeSupport = false;
    bool useInboxDriver = false; // CB_UseInboxDiver visible and checked
    uint32_t cmdDefaultTimeOut = 5;
    bool testerFixed = false;
    bool rdtResultsAvailable = false;
    bool rdtResultPageActive = false;
    PortMask rdtReadPorts = 0;
};

// What the window shows after a scan.
struct PortScanView {
    int deviceCount = 0;
    bool usbBridgeMode = false;
    bool testerPresent = false;
    bool startEnabled = false;
    bool powerOffEnabled = true;
    PortMask presentPorts = 0;
    std::array<PortPanel, kPorts> panels{};
    std::vector<std::string> messages; // shown in error boxes ("too many target device found!!")
};

// The controller status block a drive answers ReadFlashId with; the flash
// id sits in bytes 48 ... 53.
inline constexpr size_t kControllerInfoBytes = 2048;

// What " Fix USB Port" leaves behind: the scan after the fixed-port file was
// written, and whether the file could be written at all.
struct FixPortsView {
    PortScanView view;
    bool saved = false;
};

// Runs on a worker thread; must not touch widgets. The window runs one call
// at a time.
class PortScanner {
public:
    virtual ~PortScanner() = default;
    virtual PortScanView scan(const ScanRequest& request) = 0;
    // Reads the controller status block of the drive the last scan mapped to
    // `port` (block.size() bytes). False when the port has no bound drive or
    // the drive does not answer.
    virtual bool readControllerInfo(int port, std::span<uint8_t> block) {
        (void)port;
        (void)block;
        return false;
    }
    // Records every bound drive's location in "C:\FixUsbPort.set" and scans
    // again. A station that has no host to write to records nothing.
    virtual FixPortsView fixUsbPorts(const ScanRequest& request) { return {scan(request), false}; }
};

// The station the platform layer chooses (the simulated station when the
// program folder holds "Sim\Rig.ini"), or one that finds nothing when there
// is no station to scan.
std::unique_ptr<PortScanner> makeStationScanner();

} // namespace mp
