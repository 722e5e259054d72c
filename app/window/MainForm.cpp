// TMainForm: construction and start-up, station settings, timers, closing.
#include "app/window/MainForm.h"

#include "app/window/About.h"
#include "app/window/CfgPassWordForm.h"
#include "app/window/FormUtil.h"
#include "app/window/IdTablePage.h"
#include "app/window/MainFormParts.h"
#include "app/window/MsgBox.h"
#include "app/window/PretestErrorCodeForm.h"
#include "app/window/RdtResultPage.h"
#include "app/window/SettingForms.h"
#include "app/window/SmallForms.h"
#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "hostutil/ModeFile.h"
#include "settings/AccessCode.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

namespace mp {

namespace {
constexpr const char* kCaptionMpTool = "KV5190DL MPTool";
constexpr const char* kCaptionSnChanger = "KV5190DL SnChanger";
constexpr const char* kVersionText = "U1028A";
constexpr int kAspiVersion = 649;

// Why the window stays open.
constexpr std::string_view kCloseDuringRun =
    "The window cannot close while a run is in progress; close it when the run has finished.";
constexpr std::string_view kCloseDuringRepeat =
    " \"Stop Repeat MP\" ends the Repeat MP series after the run under way.";
constexpr std::string_view kCloseDuringScan =
    "The window cannot close while the ports are being scanned; close it when the scan has finished.";
constexpr std::string_view kCloseDuringPower =
    "The window cannot close while the drives' power is being switched; close it when that has finished.";
constexpr std::string_view kCloseAfterPowerOn =
    "The window is closing: it switches the drives on first, and closes when they are on.";
const char* const kStatusExit = "Exit: Power ON, then the window closes ......";

ScreenSize screenSize() {
    if (QScreen* s = QGuiApplication::primaryScreen()) return {s->geometry().width(), s->geometry().height()};
    return {kMainFormWidth, kMainFormHeight};
}
} // namespace

TMainForm::TMainForm(const MainFormStart& start) : p_(std::make_unique<MainFormParts>(this)) {
    MainFormParts& p = *p_;
    p.start = start;
    setObjectName("TMainForm");
    setWindowTitle(kCaptionMpTool);
    p.job = std::make_unique<WindowJob>(this);

    // The mode timer runs from here, and the start-up wait counts from its
    // start: the rest of the construction happens inside the wait instead of
    // before it, and the mode timer still gets its tick in before the first
    // scan.
    p.buildTimers();
    p.TM_CheckMode->start();
    p.startupClock.start();
    // 1. client area 1040 x 742, 4. fixed lists
    p.buildForm();
    p.fillFixedLists();
    p.rdtPage = new RdtResultPage(p);
    // 2. no flash selected yet
    p.flash.clear();
    // 4. station settings and the control-visibility pass
    // A mistyped MPTOOL_HOME gives a folder without a station: the operator
    // is told which folder it is, and one that is not there is not made.
    p.noStation = !fileExists(systemIniPath()) && !folderExists(resolvePath("Config\\"));
    p.noProgramFolder = !folderExists(programFolder());
    p.settings = loadStationSettings(screenSize());
    p.applyStationSettings();

    // 5. secondary forms, owned by the window
    AccessCode access;
    p.FM_CfgPassWord = new TFM_CfgPassWord(this, p.CB_ConfigEditEnable,
                                           [access](std::string_view code) { return access.verify(code); });
    p.FM_PretestErrorCode = new TFM_PretestErrorCode(this);
    p.FM_SmartTemperatureOffsetSet = new TFM_SmartTemperatureOffsetSet(this);
    auto configPath = [this]() -> std::string {
        const std::string name = p_->selectedConfigName();
        return name.empty() ? std::string() : p_->store.pathOf(name);
    };
    p.FM_ManulDriving = new TFM_ManulDriving(this, configPath);
    p.FM_RdtSetting = new TFM_RdtSetting(this, configPath);
    p.FM_RdtSetting->setVisibility({p.settings.System.ShowRdtDebugSetting, p.settings.System.ShowRdtTestMode,
                                    p.settings.System.ShowRDTDisableThermalThrottle});

    // 6. capacity list
    auto* diskSize = p.get<QComboBox>("CMB_DiskSize");
    for (const std::string& item : p.settings.Capacities.diskSizeItems())
        diskSize->addItem(ui::qs(item));

    p.connectHandlers();
    p.connectParameterHandlers();
    p.connectPowerHandlers();
    p.idTable = new IdTablePage(p);
    p.connectOperatorHandlers();

    // 7. configurations; 8. the one named on the command line wins
    if (!p.noProgramFolder) p.listConfigurations();
    if (p.start.commandLineFlags != 0 && !p.start.configName.empty()) {
        const int i = p.CMB_ConfigList->findText(ui::qs(configNameOf(p.start.configName)), Qt::MatchExactly);
        if (i >= 0) {
            ++p.ignoreChanges;
            p.CMB_ConfigList->setCurrentIndex(i);
            --p.ignoreChanges;
        }
    }
    p.loadSelectedConfiguration();

    // 9. placement
    adjustSize();
    const ScreenSize scr = screenSize();
    const QSize sz = frameGeometry().size().expandedTo(size());
    int top = p.settings.Position.MainFormY;
    int left = p.settings.Position.MainFormX;
    if (top == 0) top = (scr.height - sz.height()) / 2;
    if (left == 0) left = (scr.width - sz.width()) / 2;
    if (top < 0 || top > scr.height || left < 0 || left > scr.width) {
        top = (scr.height - sz.height()) / 2;
        left = (scr.width - sz.width()) / 2;
    }
    move(left, top);

    // 10. the station with its per-port buffers
    const size_t rdtBytes = size_t(std::max(p.settings.System.RDTResultSize, kMinRdtResultBytes));
    p.openStation(Station::open(rdtBytes));
    // 12. output folders
    if (!p.noProgramFolder) {
        createFolder(resolvePath("RDT File\\"));
        createFolder(resolvePath("Log File\\"));
    }

    FormCreate();
}

TMainForm::~TMainForm() {
    MainFormParts& p = *p_;
    // A run still going: workers waiting for the panels go on at once, are
    // told to stop and are waited for before the station goes.
    if (p.runView) p.runView->close();
    p.runControl.reset();
    p.job->join();
}

void TMainForm::setStation(std::unique_ptr<Station> station) {
    MainFormParts& p = *p_;
    if (running() || !station) return;
    p.job->join();
    p.jobLease.release();
    p.afterFlashIdRead = nullptr;
    p.openStation(std::move(station));
}

bool TMainForm::scanning() const {
    return p_->scanning();
}
bool TMainForm::running() const {
    return p_->runControl && p_->runControl->active();
}
int TMainForm::exitStatus() const {
    return p_->exitStatus;
}
uint16_t TMainForm::PresentPorts() const {
    return p_->model().sets.PresentPorts;
}
uint16_t TMainForm::SelectedPorts() const {
    return p_->model().sets.SelectedPorts;
}
uint16_t TMainForm::FocusedPort() const {
    return p_->model().sets.FocusedPort;
}
bool TMainForm::usbBridgeMode() const {
    return p_->station->usbBridgeMode();
}

void TMainForm::FormCreate() {
    applyEnableRules();
    p_->PC_Main->setCurrentIndex(kTsMain);
    PC_MainChange();
}

void TMainForm::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    static const char* kShownProperty = "formShown";
    if (property(kShownProperty).toBool()) return;
    setProperty(kShownProperty, true);
    FormShow();
}

void TMainForm::FormShow() {
    MainFormParts& p = *p_;
    if (p.settings.System.VendorName == "Borvitz") {
        p.mpInitialTag = 10;
        p.lineLink = std::make_unique<WindowLineLink>(p);
        p.lineLink->start(p.settings.System.BorvitzUiName);
        p.attachLineLink();
    }
    p.MI_PretestErrorCode->setEnabled(false);
    // The mode timer gets one tick in before the first scan (its interval
    // plus 200 ms); the window is up and answering meanwhile, and says so.
    p.setStatus(0, QString::fromUtf8("Scanning\u2026"));
    p.startupWait->start(int(std::max<qint64>(0, p.startupWait->interval() - p.startupClock.elapsed())));
    if (p.noStation)
        QTimer::singleShot(0, this, [this] {
            warningBox(this, "The program folder \"" + programFolder() +
                                 "\" holds no station: neither \"System.ini\" nor \"Config\\\" is there. "
                                 "Check MPTOOL_HOME.");
        });
}

void TMainForm::TM_MpInitialTimer() {
    MainFormParts& p = *p_;
    p.TM_MpInitial->stop();
    p.MI_PretestErrorCode->setEnabled(true);
    // A rescan now would take the drives from under the run.
    if (running() || p.startPending) {
        p.mpInitialTag = 0;
        return;
    }
    // The Linux file set without a window is the command line's own path and
    // never reaches the window.
    if (p.start.commandLineFlags & 2) {
        close();
        return;
    }
    // A configuration named on the command line that is not there: the run
    // would program the drives with another one.
    if (p.commandLine() && !p.start.configName.empty() &&
        p.CMB_ConfigList->findText(ui::qs(configNameOf(p.start.configName)), Qt::MatchExactly) < 0) {
        errorBox(this,
                 "Configuration \"" + p.start.configName + "\" not found in \"" + p.store.folder() + "\"");
        p.endCommandLineRun(2);
        return;
    }
    p.startScan(true, [this] {
        MainFormParts& q = *p_;
        if (q.commandLine()) {
            if (q.station->deviceCount() == 0) {
                errorBox(this, "No Device found");
                q.endCommandLineRun(1);
                return;
            }
            QTimer::singleShot(500, this, [this] { BTN_StartClick(); });
        } else if (q.lineLink && q.mpInitialTag == 10) {
            // The line controller begins from drives that are off.
            q.lineLink->control().powerOffAtStartUp();
        }
        q.mpInitialTag = 0;
    });
}

void TMainForm::MI_ExitClick() {
    // The operator's own close, as the title bar's: a refusal says why.
    p_->exitAsked = true;
    close();
    p_->exitAsked = false;
}

void TMainForm::MI_PretestErrorCodeClick() {
    p_->FM_PretestErrorCode->exec();
}

bool TMainForm::FormCloseQuery() {
    return p_->closeRefusal().empty();
}

std::string MainFormParts::closeRefusal() const {
    if (exitStep == ExitStep::Powering) return std::string(kCloseAfterPowerOn);
    if (closing || TM_WaitInitializeCardFinish->isActive() || form->running()) {
        std::string why(kCloseDuringRun);
        if (repeatSeriesOn()) why += kCloseDuringRepeat;
        return why;
    }
    if (scanning()) return std::string(kCloseDuringScan);
    if (form->powering()) return std::string(kCloseDuringPower);
    // On a fixture a power change disables both Power buttons.
    const Station& st = *station;
    if ((st.testerPresent() || st.usbBridgeMode()) && !ui::enabledOwn(BTN_PowerON) &&
        !ui::enabledOwn(BTN_PowerOFF) && st.deviceCount() > 0)
        return std::string(kCloseDuringPower);
    return {};
}

bool MainFormParts::dropUnsavedEditsForClose() {
    if (!hasUnsavedEdits()) return true;
    return questionBox(form, "The changes to configuration \"" + shownConfigName +
                                 "\" are not saved. Close the window and drop them?");
}

void TMainForm::FormClose() {
    MainFormParts& p = *p_;
    p.closing = true;
    if (p.lineLink) p.lineLink->stop();
    if (p.station->testerPresent()) p.station->closeTesterLink();
    p.settings.RsaKeys.Items.clear();
}

void TMainForm::closeEvent(QCloseEvent* e) {
    MainFormParts& p = *p_;
    // The drives were powered on for this close: it goes through now.
    if (p.exitStep == MainFormParts::ExitStep::Ready) {
        FormClose();
        e->accept();
        return;
    }
    e->ignore();
    const bool byOperator = e->spontaneous() || p.exitAsked;
    if (!FormCloseQuery()) {
        // The line controller's close is refused as before; it hears of
        // the run from its own messages.
        if (byOperator) warningBox(this, p.closeRefusal());
        return;
    }
    if (!p.dropUnsavedEditsForClose()) return;
    // The drives are left powered: Power ON first, off the window's thread,
    // and the window closes when it has ended, whatever its outcome (a
    // failed step has said so).
    if (ui::enabledOwn(p.BTN_PowerON) && p.startPower(true, kStatusExit, [this](bool) {
            p_->exitStep = MainFormParts::ExitStep::Ready;
            close();
        })) {
        p.exitStep = MainFormParts::ExitStep::Powering;
        return;
    }
    FormClose();
    e->accept();
}

void TMainForm::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_M && (e->modifiers() & Qt::ControlModifier) &&
        (e->modifiers() & Qt::ShiftModifier)) {
        if (QWidget* w = p_->widget("SBT_GetMpInfo")) w->show();
        return;
    }
    QMainWindow::keyPressEvent(e);
}

// ---------------------------------------------------------------- settings

void MainFormParts::applyControlStates(const ControlStates& states) {
    for (const ControlState& st : states.all()) {
        QWidget* w = widget(st.name);
        if (!w) continue;
        if (st.visible) w->setVisible(*st.visible);
        if (st.enabled) w->setEnabled(*st.enabled);
        if (st.checked) {
            if (auto* cb = qobject_cast<QCheckBox*>(w)) cb->setChecked(*st.checked);
        }
        if (st.readOnly) {
            if (auto* e = qobject_cast<QLineEdit*>(w)) {
                e->setReadOnly(*st.readOnly);
                // A read-only id field shows the button face, as the tool's do.
                e->setStyleSheet(*st.readOnly ? "QLineEdit { background: #F0F0F0; }" : QString());
            }
        }
        if (st.left || st.top) w->move(st.left.value_or(w->x()), st.top.value_or(w->y()));
        if (st.caption) {
            if (auto* l = qobject_cast<QLabel*>(w)) l->setText(ui::qs(*st.caption));
        }
    }
}

void MainFormParts::applyStationSettings() {
    applyControlStates(
        stationControlStates(settings, designGeometry(), FlashDb::loadDefault().releaseState()));
    auto* keys = get<QComboBox>("CMB_RSAKeys");
    ++ignoreChanges;
    keys->clear();
    for (const TRSAKeyItemIni& item : settings.RsaKeys.Items)
        keys->addItem(ui::qs(item.ItemDesc));
    keys->setCurrentIndex(settings.RsaKeyIndex);
    --ignoreChanges;
}

void TMainForm::TM_MainFormPosTimer() {
    MainFormParts& p = *p_;
    const QPoint pos = this->pos();
    if (pos.x() != p.settings.Position.MainFormX || pos.y() != p.settings.Position.MainFormY) {
        p.settings.Position = {pos.x(), pos.y()};
        // Asked at every tick: a station that started without "System.ini"
        // has one as soon as the configuration list has written IniName.
        saveWindowPosition(p.settings.Position);
    }
    auto shownChecked = [&p](const char* name) {
        auto* cb = p.get<QCheckBox>(name);
        return cb && !cb->isHidden() && cb->isChecked();
    };
    const WarningLabels labels =
        warningLabels({p.snChangerMode, shownChecked("CB_ProgramEfuse"), shownChecked("CB_ProgramSignFWKey"),
                       shownChecked("CB_ProductionFlag")});
    p.warningBlinkRed = !p.warningBlinkRed;
    auto blink = [&p](QLabel* l, bool visible) {
        l->setVisible(visible);
        ui::setColors(l, visible && p.warningBlinkRed ? QColor(255, 0, 0) : ui::buttonFace(),
                      ui::windowText());
    };
    blink(p.LB_ProgrameFuse, labels.programEfuseVisible);
    blink(p.LB_ProductionFlag, labels.productionFlagVisible);
}

void TMainForm::CB_NotPowerOFFClick() {
    MainFormParts& p = *p_;
    // Written only into a "System.ini" that exists now.
    saveRunOptionBoxes(p.get<QCheckBox>("CB_NotPowerOFF")->isChecked(),
                       p.get<QCheckBox>("CB_UseInboxDiver")->isChecked());
}

void TMainForm::TM_CheckModeTimer() {
    MainFormParts& p = *p_;
    const ModeSwitches mode = readModeSwitches(programFolder());
    p.snChangerMode = mode.ENSNINDICATOR;
    const bool clearSmart = mode.ENCLEARSMART;
    auto* doClearSmart = p.get<QCheckBox>("CB_DoClearSmart");
    const TSystemIni& s = p.settings.System;
    if (p.snChangerMode) {
        setWindowTitle(kCaptionSnChanger);
        doClearSmart->setEnabled(false);
        doClearSmart->setVisible(true);
        doClearSmart->setChecked(clearSmart);
        for (const char* name : {"CB_DownloadSPI", "CB_EraseSysBlock", "CB_DumpSystemBlock"})
            p.widget(name)->hide();
    } else {
        setWindowTitle(kCaptionMpTool);
        doClearSmart->hide();
        p.widget("CB_DownloadSPI")->setVisible(s.ShowDownloadSPI);
        p.widget("CB_EraseSysBlock")->setVisible(s.ShowEraseSysBlock);
        p.widget("CB_DumpSystemBlock")->setVisible(s.ShowDumpSystemBlock);
    }
    p.MI_Version->setText(kVersionText);
    p.MI_Aspi->setText(QString("ASPI:%1").arg(kAspiVersion));
}

// ---------------------------------------------------------------- wiring

void MainFormParts::connectHandlers() {
    TMainForm* f = form;
    QObject::connect(TM_MainFormPos, &QTimer::timeout, f, [f] { f->TM_MainFormPosTimer(); });
    QObject::connect(TM_CheckMode, &QTimer::timeout, f, [f] { f->TM_CheckModeTimer(); });
    QObject::connect(TM_MpInitial, &QTimer::timeout, f, [f] { f->TM_MpInitialTimer(); });
    QObject::connect(TM_DevSelUpdate, &QTimer::timeout, f, [f] { f->TM_DevSelUpdateTimer(); });
    QObject::connect(TM_WaitInitializeCardFinish, &QTimer::timeout, f,
                     [f] { f->TM_WaitInitializeCardFinishTimer(); });
    QObject::connect(TM_Pretest, &QTimer::timeout, f, [f] { f->TM_PretestTimer(); });
    QObject::connect(startupWait, &QTimer::timeout, f, [this] { TM_MpInitial->start(); });
    TM_MainFormPos->start();

    QObject::connect(MI_Exit, &QAction::triggered, f, [f] { f->MI_ExitClick(); });
    QObject::connect(MI_PretestErrorCode, &QAction::triggered, f, [f] { f->MI_PretestErrorCodeClick(); });
    QObject::connect(MI_About, &QAction::triggered, f, [f] { infoBox(f, aboutText()); });
    QObject::connect(SBT_ScanDevice, &QToolButton::clicked, f, [f] { f->SBT_ScanDeviceClick(); });
    for (int i = 0; i < kPorts; ++i) {
        QObject::connect(ports[size_t(i)].SBT_Device, &QToolButton::clicked, f,
                         [f, i] { f->SBT_Device1MouseUp(i); });
        QObject::connect(ports[size_t(i)].CB_Device, &QCheckBox::clicked, f,
                         [f, i] { f->CB_Device1MouseUp(i); });
    }
    QObject::connect(PC_Main, &QTabWidget::currentChanged, f, [f] { f->PC_MainChange(); });
    QObject::connect(get<QCheckBox>("CB_DownloadSPI"), &QCheckBox::clicked, f,
                     [f] { f->CB_DownloadSPIMouseUp(); });
    QObject::connect(get<QCheckBox>("CB_EraseSysBlock"), &QCheckBox::clicked, f,
                     [f] { f->CB_EraseSysBlockMouseUp(); });
    QObject::connect(get<QCheckBox>("CB_DumpSystemBlock"), &QCheckBox::clicked, f,
                     [f] { f->CB_DumpSystemBlockMouseUp(); });
    QObject::connect(get<QCheckBox>("CB_NotPowerOFF"), &QCheckBox::clicked, f,
                     [f] { f->CB_NotPowerOFFClick(); });
    QObject::connect(get<QCheckBox>("CB_UseInboxDiver"), &QCheckBox::clicked, f,
                     [f] { f->CB_NotPowerOFFClick(); });
    QObject::connect(BTN_Start, &QPushButton::clicked, f, [f] { f->BTN_StartClick(); });
}

} // namespace mp
