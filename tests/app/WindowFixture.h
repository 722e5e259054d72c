// A program folder with its own System.ini and configurations, a recorder
// for message boxes, and a station that reports chosen drives.
#pragma once

#include "app/window/MainForm.h"
#include "app/window/MainFormParts.h"
#include "app/window/MsgBox.h"
#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "tests/common/TempDir.h"
#include "workflow/Station.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace mp::test {

// Panel inputs of a drive as the scan would gather them.
inline PortPanelInputs driveInputs(int port, uint64_t sectors = 1000215216, int runMode = 1) {
    PortPanelInputs in;
    in.hasDevice = true;
    in.capacitySectors = sectors;
    // Port 3 gives "AA000000000000000003": two letters and the port number padded to eighteen
    // digits, twenty characters in all.
    in.serial = format("AA%018d", port);
    in.firmware = "U1028A01";
    in.model = "KVR SSD";
    in.runMode = runMode;
    in.resetGauge = true;
    in.clearStatus = true;
    return in;
}

// A station without a platform whose scan reports the drives of a fixed
// list of ports, with the core's panel rules.
class FixedStation : public Station {
public:
    // The station gets no platform, so every scan goes through the override below. Each listed
    // port reports a drive of the given sector count.
    explicit FixedStation(std::vector<int> ports, uint64_t sectors = 1000215216)
        : Station(nullptr, kMinRdtResultBytes), ports_(std::move(ports)), sectors_(sectors) {}

protected:
    // The start flag, settings and view state are ignored: the result depends only on ports_,
    // sectors_ and usbBridge.
    ScanOutcome scanDevices(bool, const ScanSettings&, const PanelViewState&) override {
        PortModel& m = model();
        ScanOutcome o;
        // The mask is rebuilt from nothing on each scan, so a port from an earlier scan does not
        // stay present.
        m.sets.PresentPorts = 0;
        // Every slot is marked first, so ports missing from the list still get their gauge and
        // status cleared.
        for (PortPanelInputs& in : o.ports)
            in.resetGauge = in.clearStatus = true;
        for (int p : ports_) {
            o.ports[size_t(p)] = panelInputs(p);
            o.ports[size_t(p)].clearStatus = true;
            // Ports {0, 2} give PresentPorts 0x5. Each p must index o.ports. A port listed twice
            // sets the same bit but is counted twice in deviceCount.
            m.sets.PresentPorts |= PortMask(1u << p);
            ++o.deviceCount;
        }
        m.sets.SelectedPorts = m.sets.PresentPorts;
        const int lowest = lowestPort(m.sets.PresentPorts);
        // Present mask 0x6 has lowest port 1, so FocusedPort becomes 0x2. With no ports the focus
        // is 0.
        m.sets.FocusedPort = lowest >= 0 ? PortMask(1u << lowest) : 0;
        o.startEnabled = o.deviceCount > 0;
        o.usbBridgeMode = usbBridge;
        return o;
    }
    // Port 2 gets locationId 0x010205.
    virtual PortPanelInputs panelInputs(int port) const {
        PortPanelInputs in = driveInputs(port, sectors_);
        in.usbBridgeMode = usbBridge;
        in.locationId = 0x010203u + uint32_t(port);
        return in;
    }

public:
    // Read at scan time, so it must be set before a scan to reach both the outcome and each port's
    // inputs.
    bool usbBridge = false;

private:
    std::vector<int> ports_;
    uint64_t sectors_;
};

// done is checked before the clock, so a condition that is already true returns true at once.
// Otherwise each round pumps Qt events for up to 20 ms and sleeps 2 ms, and the wait gives up once
// more than timeoutMs has passed.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        setProgramFolder(dir.str());
        setMessageHook([this](MsgKind kind, QWidget*, const QString& text) {
            messages.push_back({kind, text.toStdString()});
        });
    }
    void TearDown() override {
        // The window is destroyed while the hook and the folder are still set, so anything it
        // raises or reads while closing still goes to this test.
        form.reset();
        setMessageHook({});
        setProgramFolder({});
    }

    void writeFile(const std::string& rel, std::string_view text) {
        // dir.str() is joined to rel with no separator, so rel is written like "Sim/Rig.ini". The
        // parent folder is everything before the last '/'.
        const std::string path = dir.str() + rel;
        createFolder(path.substr(0, path.rfind('/')));
        writeFileAtomic(path, text);
    }
    std::string readFile(const std::string& rel) {
        std::string s;
        readTextFile(dir.str() + rel, s);
        return s;
    }

    // Builds the window, shows it and waits for the start-up scan.
    TMainForm& start(std::vector<int> ports = {}, uint64_t sectors = 1000215216) {
        form = std::make_unique<TMainForm>();
        form->setStation(std::make_unique<FixedStation>(std::move(ports), sectors));
        form->show();
        // EXPECT rather than ASSERT, because a helper that returns a reference cannot abort. A
        // timed-out scan still lets the test go on with the form.
        EXPECT_TRUE(waitFor([this] { return p().MI_PretestErrorCode->isEnabled() && !form->scanning(); }));
        return *form;
    }
    MainFormParts& p() { return form->parts(); }
    bool hasMessage(const std::string& text) const {
        // Matches whole texts only; a message that merely contains text does not count.
        for (const auto& m : messages)
            if (m.second == text) return true;
        return false;
    }

    TempDir dir;
    std::unique_ptr<TMainForm> form;
    std::vector<std::pair<MsgKind, std::string>> messages;
};

} // namespace mp::test
