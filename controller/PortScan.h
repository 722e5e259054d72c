// The device scan of the main window without its widgets: enumerate, bind
// the controller objects, look for the tester board, map drives to ports and
// gather what each port's panel is to show (the view model turns that into
// texts and colours).
#pragma once

#include "controller/KV5190DL.h"
#include "controller/PortModel.h"
#include "device/AspiLib.h"
#include "device/PortMapping.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mp {

// The station settings and run options the scan reads.
struct ScanSettings {
    bool usbBridgeSupport = false;  // [FUNCTION] UsbBridgeSupport
    bool useInboxDriver = false;    // CB_UseInboxDiver shown and checked
    uint32_t cmdDefaultTimeOut = 5; // [INITIAL] CmdDefaultTimeOut, seconds
    bool testerFixed = false;       // [OPTION] TesterFixed
};

// Tester-board side of the scan. The tester code supplies the real board
// search and slot mapping; without it no tester is ever present.
class TesterBoardHooks {
public:
    virtual ~TesterBoardHooks() = default;
    // USB bridge mode: the tester link is closed.
    virtual void closeTester() {}
    // Outside bridge mode: re-checks a present tester or looks for one;
    // returns whether one is present now.
    virtual bool findOrRecheckTester() { return false; }
    // Fills the port map and the present ports from the board's slots.
    virtual void mapTesterPorts(std::array<KV5190DL, kPorts>& controllers,
                                std::array<PortMapEntry, kPorts>& map, PortMask& present) {}

    // A worker's outcome for the board's indicator of its port (1 .. 12).
    // Called from the worker's thread under ThreadMap.
    virtual void reportPortResult(int boardPort, bool pass) {}
    // Switches the socket of a USB bridge port (0 .. 11) off and on again (a
    // worker's thread, under ThreadFormat). The caller waits for the drive
    // to come up afterwards.
    virtual void powerCycleUsbPort(int port, StorageDevice& socket) {}
    // Switches every tester slot off and on again and lets the system attach
    // the drives before the finish formats them. keepAlive is called during
    // the waits so that a window stays responsive. False when the drives may
    // not be back.
    virtual bool powerCycleAllPorts(const std::function<void()>& keepAlive) { return true; }
    // Requests to the board or a socket that failed since the last call, one
    // text each naming the port (the procedures go on regardless, so these
    // are how an operator finds a dead slot).
    virtual std::vector<std::string> takeProblems() { return {}; }
};

// What the scan found on one port, for its panel (gathered from the drive,
// so that every panel rule can be tested without one).
struct PortPanelInputs {
    bool hasDevice = false;
    uint64_t capacitySectors = 0;
    bool foundThroughLetter = false; // kind bit 00000002h
    char driveLetter = 0;            // 0: none
    std::string serial, firmware, model;
    int runMode = -1;              // byte 4 of the status block, -1 unknown
    bool driveInfoSaysRdt = false; // "RDT" at bytes 518..520 of the drive information
    bool usbBridgeMode = false;
    uint32_t locationId = 0;
    bool resetGauge = false;
    bool clearStatus = false;
    // Port without a device whose RDT result view is on screen: only the
    // glyph changes.
    bool keepRdtView = false;
};

// Window state the panel refresh depends on.
struct PanelViewState {
    bool rdtResultsAvailable = false;
    bool rdtResultPageActive = false;
};

struct ScanOutcome {
    int deviceCount = 0;
    bool usbBridgeMode = false;
    bool testerPresent = false;
    bool startEnabled = false;
    bool powerOffEnabled = true;
    std::vector<std::string> messages; // operator messages, in order
    // What each port's panel shows now.
    std::array<PortPanelInputs, kPorts> ports{};
    // The panels go to the empty look before they show `ports` (" Fix USB
    // Port" scans twice and starts the second from empty panels).
    bool panelsReset = false;
};

// The drive letter of a device's volume (0 when it has none): the letter it
// was found through, else the first letter discovery saw on its disk.
char volumeLetter(const StorageDevice& device);

inline constexpr const char* kFixUsbPortFile = "C:\\FixUsbPort.set";
inline constexpr const char* kTooManyDevices = "too many target device found!!";

class DeviceScanner {
public:
    DeviceScanner(Os& os, AspiLib& aspi, std::array<KV5190DL, kPorts>& controllers,
                  TesterBoardHooks* tester = nullptr);

    // Enumerates and binds; returns the number of bound controllers.
    int ScanAndBind(const ScanSettings& settings, bool& usbBridgeMode, std::vector<std::string>& messages);
    // Location word a controller is mapped by.
    uint32_t PortLocation(KV5190DL& controller);
    void MapDevicesToPorts(int deviceCount, bool usbBridgeMode, bool testerPresent,
                           const ScanSettings& settings, PortModel& model);
    // The whole rescan: bind, tester, mapping, what the panels show.
    ScanOutcome RescanKvrDisk(bool clearStatus, const ScanSettings& settings, PortModel& model,
                              const PanelViewState& view = {});
    // " Fix USB Port": records every bound drive's location in the fixed-port
    // file (first empty key), then scans again. False when the file could
    // not be written.
    bool FixUsbPorts(const ScanSettings& settings, PortModel& model, ScanOutcome& outcome);

    // Gathers one port's panel inputs from its drive (issues the status
    // block and drive information reads).
    PortPanelInputs panelInputs(int port, const PortModel& model, bool usbBridgeMode);

private:
    std::string fixFilePath() const;

    Os& os_;
    AspiLib& aspi_;
    std::array<KV5190DL, kPorts>& controllers_;
    TesterBoardHooks* tester_;
    TesterBoardHooks noTester_;
    bool fixUnderWay_ = false;
    bool testerPresent_ = false;
};

} // namespace mp
