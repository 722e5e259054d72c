/*
 * Runs Power ON and Power OFF for the three kinds of fixture. Each entry point builds a Step that
 * holds the station, the view, the request, a Waiter that calls keepAlive, and the outcome being
 * built. Each sets the controls it disables first, runs one path (USB sockets, PCIe tester, or
 * installer only) and then sets the closing controls from out.ok. A socket or board request that
 * fails only adds a problem. A failed helper program clears out.ok and stops the tester sequence
 * at that point.
 */
#include "tester/PowerControl.h"

#include "common/NumberUtil.h"
#include "controller/KV5190DL.h"
#include "tester/UsbSocket.h"

#include <algorithm>
#include <vector>

namespace mp {

namespace {

// The delay handed to each socket power call, the length of one count-down tick, and the single
// settle pause before the sockets are switched off.
constexpr uint32_t kSocketStepMs = 34;
constexpr uint32_t kCountdownStepMs = 950;
constexpr uint32_t kSocketSettleMs = 3000;

// One procedure's bookkeeping: the view, the waits and the problems met.
class Step {
public:
    // The Waiter's callback captures the view by reference, so a Step must not outlive its view.
    Step(PowerStation& s, PowerView& v, const PowerRequest& r)
        : station(s), view(v), request(r), waiter(s.os, [&v] { v.keepAlive(); }) {}

    // A problem is shown to the operator and also kept in the outcome.
    void problem(std::string text) {
        view.problem(text);
        out.problems.push_back(std::move(text));
    }
    // Board requests that failed while the tester switched its slots.
    void collectTesterProblems() {
        if (!station.tester) return;
        for (auto& p : station.tester->takeProblems())
            problem(std::move(p));
    }
    // A helper program that failed ends the step.
    bool helper(const InstallerResult& r) {
        // A failed helper marks the whole step failed; the callers return false at once.
        if (r.ok) return true;
        out.ok = false;
        problem(r.error);
        return false;
    }
    void status(const std::string& text) { view.status(text); }
    void controls(const PowerControls& c) { view.controls(c); }
    // Returns null for a port with no controller or a detached one; both power loops skip such
    // ports.
    StorageDevice* socketOf(int port) {
        KV5190DL* c = station.model.map[size_t(port)].controller;
        return c && c->IsAttached() ? c->device() : nullptr;
    }

    PowerStation& station;
    PowerView& view;
    const PowerRequest& request;
    Waiter waiter;
    PowerOutcome out;
};

// Power OFF gives every port button the empty glyph (its texts stay) and
// disables the port strip, unless a read-RDT run's results are on show.
void portsOff(Step& s) {
    if (s.request.rdtResultsAvailable) return;
    s.view.portsOff();
    PowerControls c;
    c.portPanel = false;
    s.controls(c);
}

// ---------------------------------------------------------------- USB sockets

void PowerOnUsb(Step& s) {
    // resultCode is reset for every attached socket even when switching fails. A later Power OFF
    // therefore treats the port as not failed.
    for (int p = 0; p < kPorts; ++p) {
        StorageDevice* socket = s.socketOf(p);
        if (!socket) continue;
        if (!UsbPortPowerOn(*socket, kSocketStepMs, s.waiter))
            s.problem(format("[Port%d]: the socket did not switch power on", p + 1));
        s.station.model.map[size_t(p)].resultCode = 0;
    }
    // Example: a wait time of 10 after a 4-port run counts 4*10*3/4 = 30 ticks of 950 ms each;
    // after a 1-port run it counts 10.
    for (int left = usbPowerOnCountdown(s.request.usbPowerOnWaitTime, s.request.lastRunPorts); left > 0;
         --left) {
        s.status(format(kFmtWaitDevicePowerOn, left));
        s.waiter.wait(kCountdownStepMs);
    }
    s.status("");
}

void PowerOffUsb(Step& s) {
    // The buffer is shared by every port; its contents are thrown away.
    std::vector<uint8_t> status(flashid::Bytes, 0);
    for (int p = 0; p < kPorts; ++p) {
        StorageDevice* socket = s.socketOf(p);
        if (!socket) continue;
        // The socket and the drive are asked once more before the power
        // goes; what they answer is not needed.
        (void)ReadSocketInfo(*socket, false);
        (void)s.station.model.map[size_t(p)].controller->ReadFlashId(status, flashid::Bytes, 1);
    }
    // One pause of 3 s for all ports, not one per port.
    s.waiter.wait(kSocketSettleMs);
    for (int p = 0; p < kPorts; ++p) {
        StorageDevice* socket = s.socketOf(p);
        if (!socket) continue;
        const bool failedInRun = s.station.model.map[size_t(p)].resultCode != 0;
        // The code is left out only for a port that failed in the run being finished. A Power OFF
        // button press (afterRun false) always sends it.
        const bool sendCode5 = !(s.request.afterRun && failedInRun);
        if (!UsbPortPowerOff(*socket, sendCode5, kSocketStepMs, s.waiter))
            s.problem(format("[Port%d]: the socket did not switch power off", p + 1));
    }
}

// ---------------------------------------------------------------- PCIe tester

bool PowerOnW10(Step& s) {
    // The caller has checked that the tester exists. An enable request that is refused is only
    // reported. A failed rescan or property change returns false and leaves the last status text
    // for the caller to clear.
    TesterBoards& t = *s.station.tester;
    const uint32_t timeout = s.request.installerTimeoutMs;
    s.status(kWaitTesterPowerOn);
    t.PowerOnAllPorts(s.waiter);
    s.collectTesterProblems();
    s.waiter.wait(1000);
    s.status(kWaitTesterEnable);
    if (!t.pciCheck().TesterEnable())
        s.problem("The PCI check driver did not take the tester enable request");
    s.waiter.wait(2000);
    s.status(kWaitSystemAttach);
    if (!s.helper(InstallerRescan(s.waiter, true, timeout))) return false;
    if (!s.helper(InstallerChangeProperty(s.waiter, true, t.boardId(), timeout))) return false;
    s.status(kTesterPowerOnComplete);
    s.waiter.wait(500);
    t.pciCheck().Refresh();
    s.status("");
    return true;
}

// Runs the power-on order in reverse: disable the tester, switch the slots off, blank the port
// buttons, then rescan and change the property so the system drops the drives.
bool PowerOffW10(Step& s) {
    TesterBoards& t = *s.station.tester;
    const uint32_t timeout = s.request.installerTimeoutMs;
    s.status(kWaitTesterDisable);
    s.waiter.wait(2500);
    if (!t.pciCheck().TesterDisable())
        s.problem("The PCI check driver did not take the tester disable request");
    s.waiter.wait(250);
    s.status(kWaitTesterPowerOff);
    t.PowerOffAllPorts(s.waiter);
    s.collectTesterProblems();
    s.waiter.wait(2000);
    portsOff(s);
    s.status(kWaitSystemDetach);
    if (!s.helper(InstallerRescan(s.waiter, true, timeout))) return false;
    s.waiter.wait(250);
    if (!s.helper(InstallerChangeProperty(s.waiter, true, t.boardId(), timeout))) return false;
    s.status(kTesterPowerOffComplete);
    s.waiter.wait(500);
    t.pciCheck().Refresh();
    s.status("");
    return true;
}

} // namespace

int usbPowerOnCountdown(int waitTime, int lastRunPorts) {
    // A negative wait counts as 0. The division truncates: 3 ports at 5 s give 45 / 4 = 11.
    const int w = std::max(0, waitTime);
    return lastRunPorts > 1 ? lastRunPorts * w * 3 / 4 : w;
}

// A tester run needs both testerPresent and a tester object; otherwise a station without USB
// bridge mode takes the installer-only path.
PowerOutcome PowerOn(PowerStation& station, PowerView& view, const PowerRequest& request) {
    Step s(station, view, request);
    PortModel& model = station.model;
    view.portButtonsCleared();
    PowerControls begin;
    if (request.rdtResultsAvailable) {
        view.rdtResultsCleared();
        begin.saveRdt = false;
    }
    // Power ON starts a new read-RDT period.
    model.sets.RdtReadPorts = 0;
    begin.baseForm = false;
    begin.powerOn = false;
    begin.startShown = true;
    begin.portPanel = true;
    s.controls(begin);

    if (request.usbBridgeMode) {
        PowerOnUsb(s);
    } else if (request.testerPresent && station.tester) {
        if (!PowerOnW10(s)) s.status("");
    } else if (s.helper(InstallerRescan(s.waiter, true, request.installerTimeoutMs))) {
        // Waits half the wait time, in milliseconds: 10 s gives 5000 ms. The wait is skipped when
        // the rescan fails.
        s.waiter.wait(uint32_t(std::max(0, request.usbPowerOnWaitTime)) * 1000 / 2);
    }

    PowerControls end;
    end.powerOff = true;
    end.start = true;
    end.baseForm = true;
    // After a failed step the operator may try again.
    if (!s.out.ok) end.powerOn = true;
    s.controls(end);
    // Set even after a failure, so the ports are scanned in every case.
    s.out.rescanDue = true;
    return s.out;
}

PowerOutcome PowerOff(PowerStation& station, PowerView& view, const PowerRequest& request) {
    Step s(station, view, request);
    PowerControls begin;
    begin.baseForm = false;
    begin.powerOff = false;
    begin.start = false;
    begin.readRdt = false;
    s.controls(begin);

    if (request.usbBridgeMode) {
        PowerOffUsb(s);
    } else if (request.testerPresent && station.tester) {
        if (!PowerOffW10(s)) s.status("");
    } else {
        // Only out.ok and the reported problem carry this helper's result.
        s.helper(InstallerRemoveNvme(s.waiter, true, request.installerTimeoutMs));
    }

    PowerControls end;
    end.powerOn = true;
    if (!s.out.ok) end.powerOff = true;
    s.controls(end);
    // Runs after the closing controls, so the port strip ends up disabled unless read-RDT results
    // are on show.
    portsOff(s);
    PowerControls base;
    base.baseForm = true;
    s.controls(base);
    view.pagesChanged();
    return s.out;
}

} // namespace mp
