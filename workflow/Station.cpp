/*
 * Builds the scan settings and assembles the station around its platform, with the tester boards
 * installed at open. Every activity needs a lease that tryBegin hands out under activityLock_;
 * releasing or destroying the lease returns the station to Idle. Each operation refuses a lease
 * from another station or for an activity it does not allow. Scans copy their findings onto the
 * panels and cache the bridge mode, tester presence and device count that powerRequest reads.
 */
#include "workflow/Station.h"

#include "platform/OsFactory.h"
#include "settings/SystemIni.h"

#include <algorithm>

namespace mp {

ScanSettings scanSettingsOf(const TSystemIni& s, bool useInboxDriver) {
    ScanSettings out;
    out.usbBridgeSupport = s.UsbBridgeSupport;
    out.useInboxDriver = useInboxDriver;
    // A negative timeout from the settings becomes 0, e.g. -5 gives 0.
    out.cmdDefaultTimeOut = uint32_t(std::max(0, s.CmdDefaultTimeOut));
    out.testerFixed = s.TesterFixed;
    return out;
}

ScanSettings scanSettingsOf(const TSystemIni& s) {
    // The box counts as checked only when it is both shown and checked.
    return scanSettingsOf(s, s.ShowUseInboxDriver && s.UseInboxDriver);
}

// ---------------------------------------------------------------- lease

Station::Lease::Lease(Lease&& other) noexcept : station_(other.station_), activity_(other.activity_) {
    // The moved-from lease no longer points at the station, so its destructor ends nothing.
    other.station_ = nullptr;
}

Station::Lease& Station::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        // Whatever this lease held is given back first, so the activity it stood for returns to
        // Idle.
        release();
        station_ = other.station_;
        activity_ = other.activity_;
        other.station_ = nullptr;
    }
    return *this;
}

Station::Lease::~Lease() {
    release();
}

void Station::Lease::release() {
    if (station_) station_->end(activity_);
    station_ = nullptr;
}

// ---------------------------------------------------------------- station

std::unique_ptr<Station> Station::open(size_t rdtResultBytes, std::string* error) {
    std::string why;
    std::unique_ptr<Os> os = createOs(why);
    // The station is built even without a platform; error is cleared when one opened.
    if (error) *error = os ? std::string() : why;
    auto station = std::make_unique<Station>(std::move(os), rdtResultBytes);
    station->installTesterBoards();
    return station;
}

Station::Station(std::unique_ptr<Os> os, size_t rdtResultBytes)
    : os_(std::move(os)), controllers_(std::make_unique<std::array<KV5190DL, kPorts>>()),
      model_(std::make_unique<PortModel>(rdtResultBytes)) {
    // Without a platform there is no ASPI library or scanner, so scanDevices takes its
    // empty-station path.
    if (os_) {
        aspi_ = std::make_unique<AspiLib>(*os_);
        scanner_ = std::make_unique<DeviceScanner>(*os_, *aspi_, *controllers_, tester_);
    }
}

Station::~Station() = default;

void Station::installTesterBoards() {
    if (!os_ || testerBoards_) return;
    testerBoards_ = std::make_unique<TesterBoards>(*os_);
    setTester(testerBoards_.get());
}

void Station::closeTesterLink() {
    // CloseTester runs only when the last scan found a tester; the flag is cleared either way.
    if (testerBoards_ && testerPresent_) testerBoards_->CloseTester();
    testerPresent_ = false;
}

PowerRequest Station::powerRequest(const TSystemIni& system) const {
    PowerRequest r;
    r.usbBridgeMode = usbBridgeMode_;
    r.testerPresent = testerPresent_;
    r.usbPowerOnWaitTime = system.UsbPowerOnWaitTime;
    r.lastRunPorts = lastRunPorts_;
    return r;
}

namespace {

// The power steps say what happens to the port buttons; the panels follow
// before the front end hears that they changed.
class PanelsFollow : public PowerView {
public:
    PanelsFollow(PortPanels& panels, PowerView& front) : panels_(panels), front_(front) {}
    void status(const std::string& text) override { front_.status(text); }
    void controls(const PowerControls& c) override { front_.controls(c); }
    // Every panel's glyph is set before the front end is told, so it redraws the new state.
    void portsOff() override {
        for (PortPanel& panel : panels_)
            panel.glyph = PortGlyph::DeviceNo;
        front_.portsChanged();
    }
    void portButtonsCleared() override {
        for (PortPanel& panel : panels_) {
            panel.buttonCaption.clear();
            panel.statusHint.clear();
        }
        front_.portsChanged();
    }
    void portsChanged() override { front_.portsChanged(); }
    void rdtResultsCleared() override { front_.rdtResultsCleared(); }
    void pagesChanged() override { front_.pagesChanged(); }
    void problem(const std::string& text) override { front_.problem(text); }
    void keepAlive() override { front_.keepAlive(); }

private:
    PortPanels& panels_;
    PowerView& front_;
};

} // namespace

PowerOutcome Station::powerOn(const Lease& lease, PowerView& view, const PowerRequest& request) {
    // A foreign lease, a non-Power lease or a missing platform returns the default outcome without
    // touching power.
    if (!leaseIsOurs(lease) || lease.activity() != Activity::Power || !os_) return {false, false, {}};
    PowerStation s{*os_, *model_, testerBoards_.get()};
    PanelsFollow follow(panels_, view);
    return PowerOn(s, follow, request);
}

Station::PowerOnOutcome Station::powerOnAndRescan(const Lease& lease, PowerView& view,
                                                  const PowerRequest& request, const ScanSettings& scan,
                                                  const PanelViewState& panels) {
    PowerOnOutcome o;
    o.power = powerOn(lease, view, request);
    // The rescan runs even when Power ON did not succeed, always clearing status, under the same
    // Power lease.
    o.scan = rescan(lease, true, scan, panels);
    if (!request.commandLine || !os_) return o;
    // In a command-line pass only, it waits kCommandLinePowerOnSettleMs, passing the view's
    // keepAlive to the waiter, then asks the front end to close.
    Waiter(*os_, [&view] { view.keepAlive(); }).wait(kCommandLinePowerOnSettleMs);
    o.closeDue = true;
    return o;
}

PowerOutcome Station::powerOff(const Lease& lease, PowerView& view, const PowerRequest& request) {
    // Unlike powerOn, a Run lease is also accepted so the end of a run can switch off.
    if (!leaseIsOurs(lease) || (lease.activity() != Activity::Power && lease.activity() != Activity::Run) ||
        !os_)
        return {false, false, {}};
    PowerStation s{*os_, *model_, testerBoards_.get()};
    PanelsFollow follow(panels_, view);
    return PowerOff(s, follow, request);
}

void Station::setTester(TesterBoardHooks* hooks) {
    // A null hook falls back to the no-tester object; the scanner is rebuilt because it is
    // constructed with tester_.
    tester_ = hooks ? hooks : &noTester_;
    if (os_) scanner_ = std::make_unique<DeviceScanner>(*os_, *aspi_, *controllers_, tester_);
}

Station::Lease Station::tryBegin(Activity activity) {
    std::lock_guard g(activityLock_);
    // Idle cannot be leased, and any activity in progress yields an empty lease rather than
    // waiting.
    if (activity == Activity::Idle || activity_ != Activity::Idle) return {};
    activity_ = activity;
    return Lease(this, activity);
}

Station::Activity Station::activity() const {
    std::lock_guard g(activityLock_);
    return activity_;
}

void Station::end(Activity activity) {
    std::lock_guard g(activityLock_);
    // Ending a lease whose activity no longer matches leaves the current activity alone.
    if (activity_ == activity) activity_ = Activity::Idle;
}

ScanOutcome Station::rescan(const Lease& lease, bool clearStatus, const ScanSettings& settings,
                            const PanelViewState& view) {
    // DriveRead leases and foreign leases get an empty outcome and leave panels and cached state
    // unchanged.
    if (!leaseIsOurs(lease) || (lease.activity() != Activity::Scan && lease.activity() != Activity::Run &&
                                lease.activity() != Activity::Power))
        return {};
    ScanOutcome o = scanDevices(clearStatus, settings, view);
    showScan(panels_, o);
    usbBridgeMode_ = o.usbBridgeMode;
    testerPresent_ = o.testerPresent;
    deviceCount_ = o.deviceCount;
    return o;
}

ScanOutcome Station::scanDevices(bool clearStatus, const ScanSettings& settings, const PanelViewState& view) {
    if (!scanner_) {
        // Nothing to scan: every port shows its empty panel.
        PortModel& m = *model_;
        for (auto& e : m.map)
            e = PortMapEntry{};
        // Clearing the map and all three sets leaves no port present, selected or focused.
        m.sets.PresentPorts = m.sets.SelectedPorts = m.sets.FocusedPort = 0;
        ScanOutcome o;
        for (PortPanelInputs& in : o.ports)
            in.resetGauge = in.clearStatus = clearStatus;
        o.powerOffEnabled = true;
        return o;
    }
    return scanner_->RescanKvrDisk(clearStatus, settings, *model_, view);
}

bool Station::fixUsbPorts(const Lease& lease, const ScanSettings& settings, ScanOutcome& outcome) {
    // Only a Scan lease may fix ports; otherwise the outcome is reset and false is returned.
    if (!leaseIsOurs(lease) || lease.activity() != Activity::Scan || !scanner_) {
        outcome = {};
        return false;
    }
    const bool saved = scanner_->FixUsbPorts(settings, *model_, outcome);
    // The panels and cached state follow the outcome even when the file could not be written.
    showScan(panels_, outcome);
    usbBridgeMode_ = outcome.usbBridgeMode;
    testerPresent_ = outcome.testerPresent;
    deviceCount_ = outcome.deviceCount;
    return saved;
}

bool Station::readControllerInfo(const Lease& lease, int port, std::span<uint8_t> block) {
    // A lease for any activity is accepted if it is this station's; ports outside 0..kPorts-1
    // fail.
    if (!leaseIsOurs(lease) || port < 0 || port >= kPorts) return false;
    KV5190DL* c = model_->map[size_t(port)].controller;
    // An unmapped port or a controller that is not attached gives false without a read.
    if (!c || !c->IsAttached()) return false;
    return c->ReadFlashId(block, uint32_t(block.size()), 0).ok();
}

} // namespace mp
