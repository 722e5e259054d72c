/*
 * Binds up to twelve controller objects to the drives the storage enumeration finds, assigns them
 * to the twelve ports and gathers what each port's panel shows. ScanAndBind fills controllers_
 * densely from slot 0 and detaches the rest. MapDevicesToPorts then points each port's map entry
 * at one of those controllers, chosen by the fixed-port file, the tester board, location order or
 * plain order. RescanKvrDisk runs binding, the tester check, mapping and panelInputs in that
 * order. FixUsbPorts wraps a rewrite of the fixed-port file in two rescans, using fixUnderWay_ so
 * that the first rescan ignores the old file.
 */
#include "controller/PortScan.h"

#include "common/FileUtil.h"
#include "common/IniFile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace mp {

namespace {

// Matches a name beginning "C:" or "c:"; names shorter than two characters never match.
bool isDriveC(const std::string& name) {
    return name.size() >= 2 && (name[0] == 'C' || name[0] == 'c') && name[1] == ':';
}

} // namespace

// Letters come from bit 2 upward, so bit 2 gives 'c' and bits 0 and 1 are never used; a volume's
// display-name letter is returned in whatever case it is stored.
char volumeLetter(const StorageDevice& d) {
    if ((d.kindBits() & kind::Volume) && !d.displayName().empty()) return d.displayName()[0];
    for (int k = 2; k < 26; ++k)
        if (d.letterMask() & (1u << k)) return char('a' + k);
    return 0;
}

DeviceScanner::DeviceScanner(Os& os, AspiLib& aspi, std::array<KV5190DL, kPorts>& controllers,
                             TesterBoardHooks* tester)
    : os_(os), aspi_(aspi), controllers_(controllers), tester_(tester ? tester : &noTester_) {}

// The bridge enumeration runs first when supported, and the second enumeration runs only if it
// found nothing, so usbBridgeMode is true exactly when that first pass returned devices.
int DeviceScanner::ScanAndBind(const ScanSettings& settings, bool& usbBridgeMode,
                               std::vector<std::string>& messages) {
    aspi_.ResetAll();
    usbBridgeMode = false;
    if (std::string notice = os_.scanNotice(); !notice.empty()) messages.push_back(std::move(notice));
    int found = 0;
    if (settings.usbBridgeSupport) {
        found = aspi_.Enumerate(enumflag::UsbBridge, settings.cmdDefaultTimeOut);
        usbBridgeMode = found > 0;
    }
    if (!usbBridgeMode) {
        found = aspi_.Enumerate(settings.useInboxDriver ? enumflag::Inbox : enumflag::Miniport,
                                settings.cmdDefaultTimeOut);
    }
    // Only the first twelve enumerated devices are considered, and the message is added once per
    // scan.
    if (found > kPorts) {
        messages.emplace_back(kTooManyDevices);
        found = kPorts;
    }

    int bound = 0;
    std::vector<uint32_t> boundLocations;
    std::vector<uint8_t> status(flashid::Bytes, 0);
    for (int j = 0; j < found && bound < kPorts; ++j) {
        StorageDevice* device = aspi_.GetDevice(j);
        if (!device) continue;
        // The k-th kept drive goes to controllers_[k] whatever its enumeration index j; a device
        // that fails to attach or is dropped leaves the slot for the next one, because bound does
        // not advance.
        KV5190DL& c = controllers_[size_t(bound)];
        c.Detach();
        device->SetTimeout(settings.cmdDefaultTimeOut);
        if (!c.Attach(device)) continue;

        if (isNoCard(c.GetCapacitySectors())) {
            // Outside bridge mode a drive-less device is dropped; in bridge mode it keeps a port
            // so that the socket can show as empty.
            if (!usbBridgeMode) {
                c.Detach();
                continue;
            }
            // An empty socket holds its place too: a later device reporting
            // the same location is the same place seen twice.
            boundLocations.push_back(c.GetPortLocation());
        } else {
            std::fill(status.begin(), status.end(), uint8_t(0));
            // This read passes 0 as its last argument, while the panel read passes 1; a drive that
            // gives no flash ID is not bound.
            if (!c.ReadFlashId(status, flashid::Bytes, 0)) {
                c.Detach();
                continue;
            }
            std::vector<uint8_t> id(4096, 0);
            // Refreshes the identity fields; a drive that does not identify
            // keeps the ones it attached with.
            (void)c.IdentifyNamespace(std::span<uint8_t, 4096>(id.data(), 4096), 1);
            (void)c.IdentifyController(std::span<uint8_t, 4096>(id.data(), 4096));
            // Never the station's own system drive.
            if (isDriveC(c.GetDeviceName())) {
                c.Detach();
                continue;
            }
            // Devices with the same location word count as one place and the later one is dropped:
            // locations 5, 7, 5 bind only the first two.
            const uint32_t location = c.GetPortLocation();
            if (std::find(boundLocations.begin(), boundLocations.end(), location) != boundLocations.end()) {
                c.Detach();
                continue;
            }
            boundLocations.push_back(location);
        }
        ++bound;
    }
    // Detaches controllers still bound from an earlier scan that found more drives.
    for (int i = bound; i < kPorts; ++i)
        controllers_[size_t(i)].Detach();
    return bound;
}

uint32_t DeviceScanner::PortLocation(KV5190DL& c) {
    // A controller that carries a tester port word is mapped by that word; any other is mapped by
    // its own port location.
    if (isTesterPortWord(c.testerPortInfo())) return c.testerPortInfo();
    return c.GetPortLocation();
}

std::string DeviceScanner::fixFilePath() const {
    return os_.hostPath(kFixUsbPortFile);
}

void DeviceScanner::MapDevicesToPorts(int deviceCount, bool usbBridgeMode, bool testerPresent,
                                      const ScanSettings& settings, PortModel& model) {
    // The map, the present set and the focus are reset first, so any port not assigned in this
    // scan ends with no controller and deviceNumber 255.
    for (auto& e : model.map)
        e = PortMapEntry{};
    model.sets.PresentPorts = 0;
    model.sets.FocusedPort = 0;

    auto apply = [&](const PortAssignments& a) {
        for (int p = 0; p < kPorts; ++p) {
            const PortAssignment& pa = a[size_t(p)];
            // Assignments naming a controller outside 0..11 are skipped, and a port can hold a
            // controller without being marked present.
            if (pa.controller < 0 || pa.controller >= kPorts) continue;
            KV5190DL& c = controllers_[size_t(pa.controller)];
            model.map[size_t(p)].controller = &c;
            model.map[size_t(p)].deviceNumber = c.device() ? c.device()->deviceNumber() : 255;
            if (pa.present) model.sets.PresentPorts |= PortMask(1u << p);
        }
    };

    if (usbBridgeMode) {
        // Only attached controllers get a word, and the sorted mapping reads the missing words as
        // 0.
        std::array<std::optional<uint32_t>, kPorts> words{};
        for (int i = 0; i < kPorts; ++i) {
            KV5190DL& c = controllers_[size_t(i)];
            if (c.IsAttached()) words[size_t(i)] = PortLocation(c);
        }
        const std::string fixPath = fixFilePath();
        // The fixed-port file takes priority over the tester-fixed and sorted mappings, except
        // while FixUsbPorts rescans in order to rewrite that file.
        if (!fixUnderWay_ && fileExists(fixPath)) {
            IniFile fix(fixPath);
            apply(mapFixed(fix, words));
        } else if (settings.testerFixed) {
            apply(mapTesterFixed(words));
        } else {
            std::array<uint32_t, kPorts> plain{};
            for (int i = 0; i < kPorts; ++i)
                plain[size_t(i)] = words[size_t(i)].value_or(0);
            apply(mapSorted(plain, [&](int i) { return PortLocation(controllers_[size_t(i)]); }));
        }
    } else if (testerPresent) {
        tester_->mapTesterPorts(controllers_, model.map, model.sets.PresentPorts);
    } else {
        apply(mapSequential(deviceCount));
    }
    model.sets.PresentPorts &= kAllPorts;
    // Selection follows presence, and focus is the lowest present port: present 0x0064 (ports 2, 5
    // and 6) gives focus 0x0004.
    model.sets.SelectedPorts = model.sets.PresentPorts;
    const int lowest = lowestPort(model.sets.PresentPorts);
    model.sets.FocusedPort = lowest >= 0 ? PortMask(1u << lowest) : 0;
}

PortPanelInputs DeviceScanner::panelInputs(int port, const PortModel& model, bool usbBridgeMode) {
    PortPanelInputs in;
    in.usbBridgeMode = usbBridgeMode;
    // A port without a device returns only the bridge flag, so its panel shows as empty.
    if (!model.hasDevice(port)) return in;
    KV5190DL& c = *model.map[size_t(port)].controller;
    in.hasDevice = true;
    in.capacitySectors = c.GetCapacitySectors();
    const StorageDevice* d = c.device();
    in.foundThroughLetter = d && (d->kindBits() & kind::Volume);
    if (usbBridgeMode) in.locationId = PortLocation(c);
    // Drive-less sockets skip the status-block and drive-information reads.
    if (isNoCard(in.capacitySectors)) return in;

    std::vector<uint8_t> status(flashid::Bytes, 0);
    if (c.ReadFlashId(status, flashid::Bytes, 1)) {
        in.runMode = status[flashid::RunMode];
        // Drive information is read only in runmode::Isp, and "RDT" is compared at byte 518 of the
        // 1024-byte block.
        if (in.runMode == runmode::Isp) {
            std::vector<uint8_t> info(1024, 0);
            in.driveInfoSaysRdt = c.ReadDriveInfo(info, 1024).ok() && std::memcmp(&info[518], "RDT", 3) == 0;
        }
    }
    in.serial = c.serialText();
    in.firmware = c.firmwareText();
    in.model = c.modelText();
    in.driveLetter = d ? volumeLetter(*d) : 0;
    return in;
}

ScanOutcome DeviceScanner::RescanKvrDisk(bool clearStatus, const ScanSettings& settings, PortModel& model,
                                         const PanelViewState& view) {
    ScanOutcome out;
    out.deviceCount = ScanAndBind(settings, out.usbBridgeMode, out.messages);

    // The tester link is closed in bridge mode and searched for only outside it, so testerPresent_
    // is false after every bridge scan.
    if (out.usbBridgeMode) {
        tester_->closeTester();
        testerPresent_ = false;
    } else {
        testerPresent_ = tester_->findOrRecheckTester();
    }
    out.testerPresent = testerPresent_;

    MapDevicesToPorts(out.deviceCount, out.usbBridgeMode, testerPresent_, settings, model);

    for (int p = 0; p < kPorts; ++p) {
        PortPanelInputs in = panelInputs(p, model, out.usbBridgeMode);
        in.resetGauge = clearStatus;
        in.clearStatus = clearStatus;
        // An empty port keeps its RDT result view only while that page is active and the port was
        // among the ports whose RDT was read.
        in.keepRdtView = !in.hasDevice && view.rdtResultsAvailable && view.rdtResultPageActive &&
                         hasPort(model.sets.RdtReadPorts, p);
        out.ports[size_t(p)] = std::move(in);
    }

    out.startEnabled = out.deviceCount > 0;
    // Outside bridge mode, power-off stays enabled even when no devices are found.
    out.powerOffEnabled = out.usbBridgeMode ? out.deviceCount > 0 : true;
    return out;
}

bool DeviceScanner::FixUsbPorts(const ScanSettings& settings, PortModel& model, ScanOutcome& outcome) {
    // With fixUnderWay_ set, the rescan ignores the existing file, so the words recorded below
    // come from a mapping that does not depend on it.
    fixUnderWay_ = true;
    outcome = RescanKvrDisk(true, settings, model);
    fixUnderWay_ = false;

    const std::string path = fixFilePath();
    IniFile fix;
    // If the file cannot be loaded, outcome keeps the first rescan and no second scan is made.
    if (!fix.load(path)) return false; // an unreadable file is left as it is
    std::vector<uint32_t> words;
    for (auto& c : controllers_)
        if (c.IsAttached()) words.push_back(PortLocation(c));
    recordFixedPorts(fix, words);
    const bool saved = fix.saveAs(path);

    // The second rescan applies the freshly saved file; panelsReset makes the view clear the
    // panels before showing it.
    outcome = RescanKvrDisk(true, settings, model);
    outcome.panelsReset = true;
    return saved;
}

} // namespace mp
