// Power ON and Power OFF of the station's drives, in the form the fixture
// asks for: USB tester sockets (each drive's socket through its bridge), a
// PCIe tester (the board's slots, with the PCI check driver and the driver
// installer around them), or no tester (the installer rescans the PCI bus or
// removes the NVMe devices).
//
// The procedures run on the front end's thread and report through a
// PowerView: the status-bar texts ("Wait Tester power on", the count-down),
// which controls are enabled, what the port buttons show. Their waits pass on the
// platform's clock in short slices and call the view's keepAlive between
// them, so a window stays responsive; its controls are disabled by the
// procedure itself while it runs.
//
// Requests to the board or a socket are not checked by the sequence: a
// failed one is reported as a problem naming its port and the procedure goes
// on. A helper program that cannot be started, does not end in time or
// fails ends the power step with a problem.
#pragma once

#include "controller/PortModel.h"
#include "pcicheck/DrvInstall.h"
#include "pcicheck/Waiter.h"
#include "tester/TesterBoards.h"

#include <optional>
#include <string>
#include <vector>

namespace mp {

// Controls a power step changes; unset ones stay as they stand.
struct PowerControls {
    std::optional<bool> powerOn;    // BTN_PowerON and BTN_RdtPowerON enabled
    std::optional<bool> powerOff;   // BTN_PowerOFF and BTN_RdtPowerOFF enabled
    std::optional<bool> start;      // BTN_Start enabled
    std::optional<bool> startShown; // BTN_Start shown; when false BTN_ReStart is shown and enabled instead
    std::optional<bool> baseForm;   // PL_BaseForm enabled
    std::optional<bool> portPanel;  // PL_Device (the port strip) enabled
    std::optional<bool> readRdt;    // BTN_ReadRDT and CB_PowerOffAfterReadRDT enabled
    std::optional<bool> saveRdt;    // BTN_SaveRDT enabled
};

class PowerView {
public:
    virtual ~PowerView() = default;
    // LB_StatusBar1; an empty text clears it.
    virtual void status(const std::string& text) {}
    virtual void controls(const PowerControls& c) {}
    // Power OFF: every port button shows the empty glyph (its texts stay).
    virtual void portsOff() {}
    // Power ON: the port buttons lose their captions and the hints of the
    // last run.
    virtual void portButtonsCleared() {}
    // The station's port panels changed (button texts, glyphs): the station
    // calls it after it followed one of the two above.
    virtual void portsChanged() {}
    // Power ON ends a read-RDT run's results: the window restores its port
    // buttons and forgets the results.
    virtual void rdtResultsCleared() {}
    // Power OFF asks the page control to refresh.
    virtual void pagesChanged() {}
    // A request or a helper program that failed, for the operator.
    virtual void problem(const std::string& text) {}
    // Called during every wait: the front end processes its events.
    virtual void keepAlive() {}
};

// What the procedures read besides the station.
struct PowerRequest {
    bool usbBridgeMode = false;
    bool testerPresent = false;
    int usbPowerOnWaitTime = 10; // [OPTION] UsbPowerOnWaitTime, seconds
    int lastRunPorts = 0;        // ports that took part in the last run
    bool rdtResultsAvailable = false;
    // The finish of a run switches off (BTN_PowerOffUsb's tag -1): a socket
    // whose port failed is switched off without the pre-power-off code.
    bool afterRun = false;
    uint32_t installerTimeoutMs = kInstallerTimeoutMs;
    // The window runs a command-line pass (-autoinit, /s): Power ON is then
    // the last step of the process (see Station::powerOnAndRescan).
    bool commandLine = false;
};

struct PowerOutcome {
    bool ok = true;         // false: a helper program failed and the step ended early
    bool rescanDue = false; // Power ON: the ports are to be scanned now
    std::vector<std::string> problems;
};

// The parts of the station the procedures work on.
struct PowerStation {
    Os& os;
    PortModel& model;
    TesterBoards* tester = nullptr; // null: a station that never has one
};

// BTN_PowerON (also BTN_RdtPowerON and the first half of BTN_ReStart).
PowerOutcome PowerOn(PowerStation& station, PowerView& view, const PowerRequest& request);
// BTN_PowerOFF (also BTN_RdtPowerOFF and the finish of a run).
PowerOutcome PowerOff(PowerStation& station, PowerView& view, const PowerRequest& request);

// The seconds BTN_PowerOnUsb counts down: UsbPowerOnWaitTime, or
// ports x UsbPowerOnWaitTime x 3 / 4 after a run of more than one port.
int usbPowerOnCountdown(int usbPowerOnWaitTime, int lastRunPorts);

// Status texts.
inline constexpr const char* kWaitTesterPowerOn = "Wait Tester power on";
inline constexpr const char* kWaitTesterEnable = "Wait Tester enable";
inline constexpr const char* kWaitSystemAttach = "Wait system attach device";
inline constexpr const char* kTesterPowerOnComplete = "Tester power on complete";
inline constexpr const char* kWaitTesterDisable = "Wait Tester Disable";
inline constexpr const char* kWaitTesterPowerOff = "Wait Tester power off";
inline constexpr const char* kWaitSystemDetach = "Wait system detach device";
inline constexpr const char* kTesterPowerOffComplete = "Tester power off complete";
inline constexpr const char* kFmtWaitDevicePowerOn = "Wait device Power On %d";

} // namespace mp
