// The port model on the window: scan, port panels, port selection with the
// toggle groups per page, page change and the maintenance boxes.
#include "app/window/FormUtil.h"
#include "app/window/Glyphs.h"
#include "app/window/MainFormParts.h"
#include "app/window/MsgBox.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <memory>

namespace mp {

namespace {

constexpr std::string_view kMsgFixPortFileNotWritten =
    "Fix USB Port: C:\\FixUsbPort.set could not be written !!";

// Captions carry the tool's "\n\r" line breaks; the widgets want "\n".
QString shown(const std::string& text) {
    QString s = ui::qs(text);
    s.replace("\n\r", "\n");
    s.remove('\r');
    return s;
}

// The port button is narrow: the capacity goes on a line of its own below
// "Disk%d:" / "Disk%d(%c):".
QString buttonText(const std::string& caption) {
    QString s = shown(caption).trimmed();
    const int colon = s.indexOf(':');
    if (colon > 0 && colon + 1 < s.size() && s[colon + 1] != '\n') s.insert(colon + 1, '\n');
    return s;
}

QColor panelColor(uint32_t value) {
    if (value == panelcolor::ButtonFace) return ui::buttonFace();
    if (value == panelcolor::WindowText) return ui::windowText();
    return ui::fromBgr(value);
}

QColor gaugeBlack() {
    return QColor(0, 0, 0);
}

void setGauge(QProgressBar* g, const QColor& bar, int value) {
    // Restyling is the costly part and the colour rarely changes; the gauge
    // advance and every step of a run come through here.
    const QString name = bar.name();
    if (g->property("barColour").toString() != name) {
        g->setStyleSheet(
            QString("QProgressBar { background: #C0C0C0; border: 1px solid #808080; color: black;"
                    " text-align: center; font-weight: bold; }"
                    "QProgressBar::chunk { background: %1; }")
                .arg(name));
        g->setProperty("barColour", name);
    }
    g->setValue(value);
}

// The port button's caption; behind a USB bridge the socket location adds a
// third line, and a smaller font and glyph keep all three inside the button.
void setButtonCaption(QToolButton* b, const std::string& caption) {
    const QString text = buttonText(caption);
    const bool threeLines = text.count('\n') >= 2;
    ui::setPointSize(b, threeLines ? 7 : 8);
    b->setIconSize(threeLines ? QSize(10, 10) : QSize(16, 16));
    b->setText(text);
}

void setMode(QLabel* l, const QString& text, const QColor& bg, const QColor& fg, int points) {
    ui::setColors(l, bg, fg);
    ui::setPointSize(l, points, true);
    l->setText(text);
}

} // namespace

// ---------------------------------------------------------------- scan

void TMainForm::RescanKvrDisk(bool clearStatus) {
    p_->startScan(clearStatus, nullptr);
}

void MainFormParts::startScan(bool clearStatus, std::function<void()> then) {
    runScan(
        clearStatus,
        [clearStatus](Station& st, const Station::Lease& lease, const ScanSettings& settings,
                      const PanelViewState& view) { return st.rescan(lease, clearStatus, settings, view); },
        std::move(then));
}

ScanSettings MainFormParts::scanSettings() const {
    auto* inbox = get<QCheckBox>("CB_UseInboxDiver");
    return scanSettingsOf(settings.System, !inbox->isHidden() && inbox->isChecked());
}

void MainFormParts::runScan(bool clearStatus, ScanJob scan, std::function<void()> then) {
    Station::Lease lease = station->tryBegin(Station::Activity::Scan);
    if (!lease) {
        // The flash-id read is one short command; the scan follows as soon
        // as it ends. A scan or a run under way makes this one pointless.
        if (readingFlashId())
            afterFlashIdRead = [this, clearStatus, scan = std::move(scan), then = std::move(then)]() mutable {
                runScan(clearStatus, std::move(scan), std::move(then));
            };
        return;
    }
    jobLease = std::move(lease);
    PL_BaseForm->setEnabled(false);
    setStatus(0, "Scan target disk ......");

    // The scan talks to the drives off the window's thread; the model is the
    // job's until its outcome is back here.
    const ScanSettings settingsNow = scanSettings();
    const PanelViewState view{rdtPage->resultsAvailable(), PC_Main->currentIndex() == kTsRdtResult};
    Station* st = station.get();
    const Station::Lease* held = &jobLease;
    job->start(
        [st, held, settingsNow, view, scan = std::move(scan)] { return scan(*st, *held, settingsNow, view); },
        [this, clearStatus, then = std::move(then)](ScanOutcome outcome) {
            finishScan(outcome, clearStatus);
            if (then) then();
        });
}

void MainFormParts::finishScan(const ScanOutcome& outcome, bool clearStatus) {
    for (const std::string& m : outcome.messages)
        errorBox(form, m);
    IMG_Tester->setVisible(outcome.usbBridgeMode || outcome.testerPresent);
    applyPortPanels(clearStatus);
    syncPortButtons();

    BTN_Start->setEnabled(outcome.startEnabled);
    BTN_PowerOFF->setEnabled(outcome.powerOffEnabled);
    BTN_RdtPowerOFF->setEnabled(outcome.powerOffEnabled);
    setStatus(0, {});
    PL_BaseForm->setEnabled(true);
    // The model is the window's again.
    jobLease.release();
}

void MainFormParts::applyPortPanels(bool clearStatus) {
    for (int i = 0; i < kPorts; ++i) {
        applyPortPanel(i, station->panels()[size_t(i)], clearStatus);
        // The companion tool opens a drive the port holds.
        ports[size_t(i)].TSB_DeviceInformation->setEnabled(portPresent(i) &&
                                                           model().map[size_t(i)].controller);
    }
}

void MainFormParts::applyPortPanel(int port, const PortPanel& panel, bool clearStatus) {
    PortControls& pp = ports[size_t(port)];
    const bool ok = panel.glyph == PortGlyph::DeviceOk;
    pp.SBT_Device->setIcon(ui::glyph(ok ? ui::Glyph::DeviceOK : ui::Glyph::DeviceNO, 32));
    setButtonCaption(pp.SBT_Device, panel.buttonCaption);
    pp.LB_Device->setText(shown(panel.captionLabel));
    ui::setTextColor(pp.LB_Device, panelColor(panel.captionFontColor));
    setMode(pp.LB_DeviceMode, shown(panel.modeLabel), panelColor(panel.modeColor),
            panelColor(panel.modeFontColor), panel.modeFontSize);
    pp.IMG_FormatHdd->setVisible(panel.formatIconVisible);
    if (panel.gaugeReset) setGauge(pp.CG_Device, gaugeBlack(), 0);
    // The status line belongs to the last run unless the scan clears it or
    // has a hint of its own for the port.
    if (clearStatus || !panel.statusLabel.empty()) {
        ui::setTextColor(pp.LB_DeviceStatus, panelColor(panel.statusFontColor));
        pp.LB_DeviceStatus->setText(shown(panel.statusLabel));
    }
}

void MainFormParts::applyPortButtons() {
    for (int i = 0; i < kPorts; ++i) {
        const PortPanel& panel = station->panels()[size_t(i)];
        PortControls& pp = ports[size_t(i)];
        const bool ok = panel.glyph == PortGlyph::DeviceOk;
        pp.SBT_Device->setIcon(ui::glyph(ok ? ui::Glyph::DeviceOK : ui::Glyph::DeviceNO, 32));
        setButtonCaption(pp.SBT_Device, panel.buttonCaption);
        pp.LB_DeviceStatus->setToolTip(shown(panel.statusHint));
    }
}

void MainFormParts::applyFinishedPanel(int port, const PortPanel& panel) {
    PortControls& pp = ports[size_t(port)];
    setButtonCaption(pp.SBT_Device, panel.buttonCaption);
    pp.LB_Device->setText(shown(panel.captionLabel));
    ui::setTextColor(pp.LB_Device, panelColor(panel.captionFontColor));
    setMode(pp.LB_DeviceMode, shown(panel.modeLabel), panelColor(panel.modeColor),
            panelColor(panel.modeFontColor), panel.modeFontSize);
    pp.IMG_FormatHdd->setVisible(panel.formatIconVisible);
    pp.LB_DeviceStatus->setToolTip(shown(panel.statusHint));
}

void MainFormParts::showPortStatus(int port, const PortStatus& status) {
    if (port < 0 || port >= kPorts) return;
    PortControls& pp = ports[size_t(port)];
    const QColor colour = ui::fromBgr(status.color);
    setGauge(pp.CG_Device, colour, std::clamp(status.progress, 0, 100));
    if (status.text.empty()) return;
    pp.LB_DeviceStatus->setText(shown(status.text));
    ui::setTextColor(pp.LB_DeviceStatus, colour);
}

void MainFormParts::resetPortsEmptyLook(bool clear) {
    // The model follows unless a scan off this thread has it just now.
    if (!jobLease)
        for (PortPanel& panel : station->panels())
            resetPortPanel(panel, clear);
    for (int i = 0; i < kPorts; ++i) {
        PortControls& pp = ports[size_t(i)];
        pp.SBT_Device->setIcon(ui::glyph(ui::Glyph::DeviceNO, 32));
        if (!clear) continue;
        pp.SBT_Device->setText({});
        pp.SBT_Device->setChecked(false);
        pp.CB_Device->setChecked(false);
        setMode(pp.LB_DeviceMode, {}, ui::buttonFace(), ui::windowText(), 14);
        pp.LB_Device->clear();
        ui::setTextColor(pp.LB_Device, ui::windowText());
        pp.LB_DeviceStatus->clear();
        setGauge(pp.CG_Device, gaugeBlack(), 0);
        pp.IMG_FormatHdd->hide();
    }
}

void TMainForm::SBT_ScanDeviceClick() {
    MainFormParts& p = *p_;
    // With the power off there is nothing to find; a scan or a run under
    // way keeps its panels.
    if (ui::enabledOwn(p.BTN_PowerON) || p.scanning() || running()) return;
    p.resetPortsEmptyLook(true);
    RescanKvrDisk(true);
}

void TMainForm::BTN_FixPortClick() {
    MainFormParts& p = *p_;
    if (p.scanning() || running()) return;
    // The fix ends with a scan of its own; it is shown the way the rescan
    // button shows one, which starts from empty panels while power is on.
    if (!ui::enabledOwn(p.BTN_PowerON)) p.resetPortsEmptyLook(true);
    auto saved = std::make_shared<bool>(false);
    p.runScan(
        true,
        [saved](Station& st, const Station::Lease& lease, const ScanSettings& settings,
                const PanelViewState&) {
            ScanOutcome o;
            *saved = st.fixUsbPorts(lease, settings, o);
            // A station without a platform has no host to keep the file on;
            // its ports are still scanned.
            if (!*saved && !st.hasPlatform()) o = st.rescan(lease, true, settings);
            return o;
        },
        [this, saved] {
            // Without the file the ports are not fixed; say so rather than
            // leave the operator believing they are.
            if (!*saved) errorBox(this, kMsgFixPortFileNotWritten);
        });
}

// ---------------------------------------------------------------- selection

void MainFormParts::setDeviceGroupForPage() {
    // Main page: every port its own group, so several can be down; other
    // pages: one shared group, one port at a time.
    deviceGroup->setExclusive(PC_Main->currentIndex() != kTsMain);
}

void MainFormParts::selectPort(int port, bool checked) {
    const PortMask bit = PortMask(1u << port);
    PortSets& sets = model().sets;
    if (PC_Main->currentIndex() == kTsMain) {
        if (checked)
            sets.SelectedPorts |= bit;
        else
            sets.SelectedPorts &= PortMask(~bit);
    } else {
        sets.FocusedPort = bit;
        if (PC_Main->currentIndex() == kTsRdtResult && rdtPage->resultsAvailable()) rdtPage->showReport();
    }
    TM_DevSelUpdate->start();
}

void MainFormParts::syncPortButtons() {
    const bool onMain = PC_Main->currentIndex() == kTsMain;
    const bool rdtView = PC_Main->currentIndex() == kTsRdtResult && rdtPage->resultsAvailable();
    if (!rdtView && !ui::enabledOwn(BTN_PowerOFF)) {
        setDeviceGroupForPage();
        return;
    }
    const PortMask ref = onMain ? model().sets.SelectedPorts : model().sets.FocusedPort;
    deviceGroup->setExclusive(false);
    for (int i = 0; i < kPorts; ++i) {
        const bool down = portPresent(i) && ((ref >> i) & 1);
        ports[size_t(i)].SBT_Device->setChecked(down);
        ports[size_t(i)].CB_Device->setChecked(down);
    }
    setDeviceGroupForPage();
}

void TMainForm::SBT_Device1MouseUp(int port) {
    MainFormParts& p = *p_;
    // The port sets are the scan's until it is back.
    if (p.scanning()) return;
    QToolButton* b = p.ports[size_t(port)].SBT_Device;
    if (!p.portPresent(port)) {
        // Nothing changes for an empty port; the button goes back as it was.
        const PortMask ref =
            p.PC_Main->currentIndex() == kTsMain ? p.model().sets.SelectedPorts : p.model().sets.FocusedPort;
        const bool exclusive = p.deviceGroup->exclusive();
        p.deviceGroup->setExclusive(false);
        b->setChecked(false);
        if (exclusive) {
            for (int i = 0; i < kPorts; ++i)
                p.ports[size_t(i)].SBT_Device->setChecked(p.portPresent(i) && ((ref >> i) & 1));
        }
        p.deviceGroup->setExclusive(exclusive);
        return;
    }
    p.selectPort(port, b->isChecked());
}

void TMainForm::CB_Device1MouseUp(int port) {
    MainFormParts& p = *p_;
    if (p.scanning()) return;
    QCheckBox* cb = p.ports[size_t(port)].CB_Device;
    if (!p.portPresent(port)) {
        cb->setChecked(false);
        return;
    }
    p.selectPort(port, cb->isChecked());
}

void TMainForm::TM_DevSelUpdateTimer() {
    p_->TM_DevSelUpdate->stop();
    p_->syncPortButtons();
}

// ---------------------------------------------------------------- pages

void TMainForm::PC_MainChange() {
    MainFormParts& p = *p_;
    p.PL_ConfigList->hide();
    p.PL_ConfigButton->hide();
    p.EDT_InitialCardTime->hide();
    if (p.rdtPage->resultsAvailable()) {
        p.syncPortButtons();
        p.rdtPage->restorePortTexts();
    } else if (ui::enabledOwn(p.BTN_PowerOFF)) {
        p.syncPortButtons();
    } else {
        p.resetPortsEmptyLook(false);
        p.setDeviceGroupForPage();
    }
    p.enterTab();
    p.pcMainTag = 0;
}

void MainFormParts::enterTab() {
    switch (PC_Main->currentIndex()) {
    case kTsMain:
        PL_ConfigList->show();
        loadSelectedConfiguration();
        EDT_InitialCardTime->show();
        EDT_InitialCardTime->raise();
        break;
    case kTsParameter:
        get<QLineEdit>("EDT_AutoFlashDB")->setText(ui::qs(FlashDb::loadDefault().identification(false)));
        loadSelectedConfiguration();
        CB_ConfigEditEnable->setChecked(false);
        get<QPushButton>("BTN_ConfigEdit")->setEnabled(true);
        get<QPushButton>("BTN_ConfigSave")->setEnabled(false);
        get<QPushButton>("BTN_ConfigSaveAs")->setEnabled(false);
        form->applyEnableRules();
        PL_ConfigButton->show();
        PL_ConfigList->show();
        PL_ConfigButton->raise();
        PL_ConfigList->raise();
        break;
    case kTsRdtResult:
        rdtPage->entered();
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- maintenance boxes

namespace {
// The three maintenance functions exclude each other.
void exclusiveBox(MainFormParts& p, const char* name) {
    if (!p.get<QCheckBox>(name)->isChecked()) return;
    for (const char* other : {"CB_DownloadSPI", "CB_EraseSysBlock", "CB_DumpSystemBlock"})
        if (std::string_view(other) != name) p.get<QCheckBox>(other)->setChecked(false);
}
} // namespace

void TMainForm::CB_DownloadSPIMouseUp() {
    exclusiveBox(*p_, "CB_DownloadSPI");
}
void TMainForm::CB_EraseSysBlockMouseUp() {
    exclusiveBox(*p_, "CB_EraseSysBlock");
}
void TMainForm::CB_DumpSystemBlockMouseUp() {
    exclusiveBox(*p_, "CB_DumpSystemBlock");
}

void MainFormParts::setStatus(int line, const QString& text) {
    if (line >= 0 && line < 3) LB_StatusBar[size_t(line)]->setText(text);
}

} // namespace mp
