// The station: the platform the tool runs on, the device enumerator, the
// twelve controller objects, the port model, the port panels (the view
// model the scans and power steps keep up to date) and the scanner,
// assembled once and shared by the window, mpcli and the production engine.
//
// One activity at a time: a scan, a run or a short drive read holds the
// station through a lease. A scan never rebinds drives under a running
// worker, and a run never starts in the middle of a scan.
//
// Threads: the lease's holder may hand it to one worker thread (the window
// scans off its own thread). The port model's sets and panels change only on
// the lease holder's thread; RunningPorts and RdtReadPorts change under
// ThreadMap while workers run. The panels change with the scans and power
// steps, on the thread that runs them.
#pragma once

#include "controller/KV5190DL.h"
#include "controller/PortModel.h"
#include "controller/PortScan.h"
#include "device/AspiLib.h"
#include "platform/Os.h"
#include "tester/PowerControl.h"
#include "tester/TesterBoards.h"
#include "workflow/PortPanels.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace mp {

struct TSystemIni;

// The scan's settings from the station settings; useInboxDriver is the
// window's "Use Inbox Driver" box as shown (visible and checked).
ScanSettings scanSettingsOf(const TSystemIni& system, bool useInboxDriver);
// The same box as the station settings start it (headless front ends).
ScanSettings scanSettingsOf(const TSystemIni& system);

class Station {
public:
    enum class Activity { Idle, Scan, Run, DriveRead, Power };

    // Holds the station for one activity; released when destroyed.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();
        bool held() const { return station_ != nullptr; }
        explicit operator bool() const { return held(); }
        Activity activity() const { return activity_; }
        void release();

    private:
        friend class Station;
        Lease(Station* s, Activity a) : station_(s), activity_(a) {}
        Station* station_ = nullptr;
        Activity activity_ = Activity::Idle;
    };

    // The platform the program folder asks for (the simulated station when
    // it holds "Sim\Rig.ini"). When none can be opened the station has no
    // platform, finds no drive, and `error` says why.
    static std::unique_ptr<Station> open(size_t rdtResultBytes, std::string* error = nullptr);

    // os may be null: a station that finds nothing.
    Station(std::unique_ptr<Os> os, size_t rdtResultBytes);
    virtual ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    bool hasPlatform() const { return os_ != nullptr; }
    Os* os() { return os_.get(); }
    PortModel& model() { return *model_; }
    const PortModel& model() const { return *model_; }
    // What each port's panel shows.
    PortPanels& panels() { return panels_; }
    const PortPanels& panels() const { return panels_; }
    std::array<KV5190DL, kPorts>& controllers() { return *controllers_; }

    // The tester board side (power, slot mapping, port indicators). Without
    // a tester implementation none is ever present.
    TesterBoardHooks& tester() { return *tester_; }
    void setTester(TesterBoardHooks* hooks);
    // The station's own PCIe tester side, which the scan then uses (open
    // installs it on every platform: whether a tester is there is found out
    // by looking).
    void installTesterBoards();
    // Closing the program: forgets the boards, stops the PCI check driver
    // and deletes its file when a tester was present.
    void closeTesterLink();

    // Power ON / Power OFF as the buttons do them (a Power lease; the finish
    // of a run switches off under its Run lease). After Power ON the caller
    // rescans (the outcome says so) with the same lease.
    PowerRequest powerRequest(const TSystemIni& system) const;
    PowerOutcome powerOn(const Lease& lease, PowerView& view, const PowerRequest& request);
    PowerOutcome powerOff(const Lease& lease, PowerView& view, const PowerRequest& request);
    // Power ON with the rescan after it (a Power lease). In a command-line
    // pass (request.commandLine) Power ON ends the process: after the rescan
    // the system gets kCommandLinePowerOnSettleMs more to take the drives
    // in, and the outcome asks the front end to leave the command-line mode
    // and close, rather than arm the rescan that would start the pass again.
    struct PowerOnOutcome {
        PowerOutcome power;
        ScanOutcome scan;
        bool closeDue = false;
    };
    static constexpr uint32_t kCommandLinePowerOnSettleMs = 2000;
    PowerOnOutcome powerOnAndRescan(const Lease& lease, PowerView& view, const PowerRequest& request,
                                    const ScanSettings& scan, const PanelViewState& panels = {});
    // Ports that took part in the last run (Start counts them); the USB
    // power-on count-down grows with them.
    int lastRunPortCount() const { return lastRunPorts_; }
    void setLastRunPortCount(int n) { lastRunPorts_ = n; }

    // An empty lease when another activity holds the station.
    Lease tryBegin(Activity activity);
    Activity activity() const;
    bool busy() const { return activity() != Activity::Idle; }

    // The scan of the main window. The caller holds a Scan, Run or Power
    // lease.
    ScanOutcome rescan(const Lease& lease, bool clearStatus, const ScanSettings& settings,
                       const PanelViewState& view = {});
    // " Fix USB Port" (Scan lease); false when the fixed-port file could not
    // be written.
    bool fixUsbPorts(const Lease& lease, const ScanSettings& settings, ScanOutcome& outcome);
    // The controller status block of the drive mapped to a port (any lease).
    bool readControllerInfo(const Lease& lease, int port, std::span<uint8_t> block);
    // Whether the last scan found the drives behind USB bridges, and a tester.
    bool usbBridgeMode() const { return usbBridgeMode_; }
    bool testerPresent() const { return testerPresent_; }
    int deviceCount() const { return deviceCount_; }

    // "ThreadMap": guards the model's RunningPorts and RdtReadPorts.
    std::mutex ThreadMap;
    // "ThreadFormat": serialises drive-letter assignment and formatting.
    std::mutex ThreadFormat;

protected:
    // The scan proper; tests replace it to show a chosen station. The
    // outcome's port findings go onto the panels afterwards.
    virtual ScanOutcome scanDevices(bool clearStatus, const ScanSettings& settings,
                                    const PanelViewState& view);
    bool leaseIsOurs(const Lease& lease) const { return lease.station_ == this; }

private:
    void end(Activity activity);

    std::unique_ptr<Os> os_;
    std::unique_ptr<AspiLib> aspi_;
    std::unique_ptr<std::array<KV5190DL, kPorts>> controllers_;
    std::unique_ptr<PortModel> model_;
    PortPanels panels_ = initialPortPanels();
    TesterBoardHooks noTester_;
    TesterBoardHooks* tester_ = &noTester_;
    std::unique_ptr<TesterBoards> testerBoards_;
    int lastRunPorts_ = 0;
    std::unique_ptr<DeviceScanner> scanner_;
    mutable std::mutex activityLock_;
    Activity activity_ = Activity::Idle;
    bool usbBridgeMode_ = false;
    bool testerPresent_ = false;
    int deviceCount_ = 0;
};

} // namespace mp
