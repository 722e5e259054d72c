/*
 * Supplies the window's PortScanner. When the platform Os can be created, the scanner owns it, the
 * ASPI layer, the controller array and the port model, and drives DeviceScanner with them.
 * Otherwise it returns a scanner that reports every port empty. Each call makes this scanner's Os
 * the current one, copies the request into the core's settings and model, and runs the core. It
 * then builds the view from the outcome together with the model's panels and present-port mask.
 */
#include "app/window/PortScan.h"

#include "controller/PortScan.h"
#include "device/AspiLib.h"
#include "platform/OsFactory.h"

namespace mp {

namespace {

// A station without a platform to ask: every port stays empty.
class NoStationScanner : public PortScanner {
public:
    // Builds a view with every count and flag at its default, and each of the kPorts panels reset
    // with its gauge and status cleared.
    PortScanView scan(const ScanRequest&) override {
        PortScanView v;
        for (int p = 0; p < kPorts; ++p) {
            PortPanelInputs in;
            in.resetGauge = true;
            in.clearStatus = true;
            refreshPortPanel(v.panels[size_t(p)], p, in);
        }
        return v;
    }
};

// The platform's station: enumerator, the twelve controller objects and the
// port model live here, used by one scanner job of the window at a time.
class StationScanner : public PortScanner {
public:
    // Members initialise in declaration order. So os_ exists before aspi_ borrows it, and all
    // three exist before scanner_ takes references to them; reordering the fields would break
    // that.
    explicit StationScanner(std::unique_ptr<Os> os)
        : os_(std::move(os)), aspi_(std::make_unique<AspiLib>(*os_)),
          controllers_(std::make_unique<std::array<KV5190DL, kPorts>>()),
          model_(std::make_unique<PortModel>(0)), scanner_(*os_, *aspi_, *controllers_) {}
    ~StationScanner() override {
        // Clears the current Os only if it is still this one. So destroying this scanner does not
        // leave its freed Os installed.
        if (currentOs() == os_.get()) setCurrentOs(nullptr);
    }

    PortScanView scan(const ScanRequest& r) override {
        setCurrentOs(os_.get());
        model_->sets.RdtReadPorts = r.rdtReadPorts;
        const ScanOutcome o = scanner_.RescanKvrDisk(r.clearStatus, settingsOf(r), *model_,
                                                     {r.rdtResultsAvailable, r.rdtResultPageActive});
        return viewOf(o);
    }

    bool readControllerInfo(int port, std::span<uint8_t> block) override {
        if (port < 0 || port >= kPorts) return false;
        setCurrentOs(os_.get());
        // The map may hold no controller for the port, or one that is no longer attached; both
        // answer false without sending a command.
        KV5190DL* c = model_->map[size_t(port)].controller;
        if (!c || !c->IsAttached()) return false;
        return c->ReadFlashId(block, uint32_t(block.size()), 0).ok();
    }

    FixPortsView fixUsbPorts(const ScanRequest& r) override {
        setCurrentOs(os_.get());
        model_->sets.RdtReadPorts = r.rdtReadPorts;
        ScanOutcome o;
        FixPortsView f;
        f.saved = scanner_.FixUsbPorts(settingsOf(r), *model_, o);
        f.view = viewOf(o);
        return f;
    }

private:
    static ScanSettings settingsOf(const ScanRequest& r) {
        ScanSettings s;
        s.usbBridgeSupport = r.usbBridgeSupport;
        s.useInboxDriver = r.useInboxDriver;
        s.cmdDefaultTimeOut = r.cmdDefaultTimeOut;
        s.testerFixed = r.testerFixed;
        return s;
    }

    PortScanView viewOf(const ScanOutcome& o) const {
        PortScanView v;
        v.deviceCount = o.deviceCount;
        v.usbBridgeMode = o.usbBridgeMode;
        v.testerPresent = o.testerPresent;
        v.startEnabled = o.startEnabled;
        v.powerOffEnabled = o.powerOffEnabled;
        // The panels and the present-port mask come from the model the core just updated, not from
        // the outcome.
        v.presentPorts = model_->sets.PresentPorts;
        v.panels = model_->panels;
        v.messages = o.messages;
        return v;
    }

    std::unique_ptr<Os> os_;
    std::unique_ptr<AspiLib> aspi_;
    std::unique_ptr<std::array<KV5190DL, kPorts>> controllers_;
    std::unique_ptr<PortModel> model_;
    DeviceScanner scanner_;
};

} // namespace

std::unique_ptr<PortScanner> makeStationScanner() {
    std::string error;
    std::unique_ptr<Os> os = createOs(error);
    // Any platform failure yields a scanner that finds nothing; the error text is not used.
    if (!os) return std::make_unique<NoStationScanner>();
    return std::make_unique<StationScanner>(std::move(os));
}

} // namespace mp
