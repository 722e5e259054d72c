// Start and finish of a run on the main window: the request from the
// controls, the workers' reports on the panels, the finish timer and the end
// of a run started from the command line. The run itself is the core's
// RunControl; this file only binds it to the widgets.
#include "app/window/FormUtil.h"
#include "app/window/MainFormParts.h"
#include "app/window/MsgBox.h"
#include "images/SigningLibrary.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdio>

namespace mp {

namespace {

// What the window gives the page it switched to before a run starts.
constexpr int kPageSettleMs = 500;
// What a command-line run gives its last scan before the window closes.
constexpr int kCloseAfterScanMs = 500;

constexpr const char* kTag = "tag";

const char* const kStatusGenLinuxFiles = "Generating the Linux file set ......";
constexpr std::string_view kMsgLinuxFilesBuilt = "File for Linux bin file generate successul";

} // namespace

void MainFormParts::openStation(std::unique_ptr<Station> replacement) {
    runControl.reset();
    runView.reset();
    station = std::move(replacement);
    runView = std::make_unique<WindowRunView>(
        form, [this](int port, const PortStatus& status) { showPortStatus(port, status); },
        [this](const QString& text) { EDT_InitialCardTime->setText(text); });
    runControl = std::make_unique<RunControl>(*station, *runView);
    if (!powerView) powerView = std::make_unique<WindowPowerView>(*this);
    runControl->setPowerView(powerView.get());
    attachLineLink();
}

void MainFormParts::attachLineLink() {
    if (!lineLink) return;
    runControl->setLineLink(&lineLink->control());
    lineLink->control().attach(station.get(), runControl.get());
}

// ---------------------------------------------------------------- request

RunOptions MainFormParts::runOptions() const {
    auto checked = [this](const char* name) { return get<QCheckBox>(name)->isChecked(); };
    // The page's own boxes count only where the operator can see them.
    auto shownChecked = [this](const char* name) {
        const QCheckBox* cb = get<QCheckBox>(name);
        return !cb->isHidden() && cb->isChecked();
    };
    RunOptions o;
    o.NotPowerOFF = shownChecked("CB_NotPowerOFF");
    o.RepeatMP = shownChecked("CB_RepeatMP");
    o.UseInboxDriver = shownChecked("CB_UseInboxDiver");
    o.DownloadSPI = shownChecked("CB_DownloadSPI");
    o.EraseSysBlock = shownChecked("CB_EraseSysBlock");
    o.DumpSystemBlock = shownChecked("CB_DumpSystemBlock");
    o.DoClearSmart = checked("CB_DoClearSmart");
    o.PowerOffAfterReadRDT = checked("CB_PowerOffAfterReadRDT");
    o.LoadMpIsp = checked("CB_LoadMpIsp");
    o.ReadRDT = checked("CB_ReadRDT");
    o.GenLinuxBin = checked("CB_GenLinuxBin");
    o.FormatLabel = ui::ss(get<QLineEdit>("EDT_Format")->text());
    return o;
}

RunRequest MainFormParts::runRequest() const {
    RunRequest r;
    r.station = settings;
    r.config = collectConfig();
    r.configName = selectedConfigName();
    r.options = runOptions();
    r.visible = runVisibilityOf(settings.System);
    r.flash = flash.selection();
    r.keyRevocationMap = uint8_t(get<QLineEdit>("EDT_KeyRevocationMap")->property(kTag).toInt());
    r.keySelectionValid = keys.valid;
    r.cacheMn = ui::ss(EDT_CacheMn->text());
    r.cacheFwRev = ui::ss(EDT_CacheFwRev->text());
    r.commandLine = commandLine();
    // "/s" or "-autoinit": the drives keep their power after the run.
    r.autoInitialise = commandLine();
    r.ports = model().sets.SelectedPorts;
    r.snChanger = snChangerMode;
    // The Start the line controller asked for takes its start.
    if (lineLink && lineLink->pendingStart) applyLinkStart(r, *lineLink->pendingStart);
    r.barcodes = barcodes;
    r.askBarcodes = [this] { return askBarcodes(); };
    return r;
}

// ---------------------------------------------------------------- Start

void TMainForm::BTN_StartClick() {
    p_->beginStart();
}

bool MainFormParts::beginStart() {
    if (form->running() || startPending || closing || form->powering()) return false;
    if (PC_Main->currentIndex() == kTsMain) {
        startRun();
        return true;
    }
    // The operator sees the ports before their run begins.
    PC_Main->setCurrentIndex(kTsMain);
    form->repaint();
    startPending = true;
    QTimer::singleShot(kPageSettleMs, form, [this] {
        startPending = false;
        startRun();
    });
    return true;
}

void MainFormParts::startRun() {
    if (closing || runControl->active()) {
        afterStartRefused();
        return;
    }
    // The run the boxes and the mode file ask for: production, or one of
    // the maintenance runs (the core decides which from the request).
    const RunRequest request = runRequest();
    WindowMessageSink messages(form);
    StartOutcome outcome;
    const bool started = runControl->Start(request, messages, outcome);
    afterStart(started, outcome);
}

void MainFormParts::afterStartRefused() {
    if (!lineLink) return;
    lineLink->pendingStart.reset();
    lineLink->control().startEnded(false);
}

void MainFormParts::afterStart(bool started, const StartOutcome& outcome) {
    applyStartOutcome(outcome);
    if (outcome.barcodesTaken) barcodes.reset(); // an entry serves one run
    // The line controller's start is taken (or answered as not done).
    if (lineLink) {
        lineLink->pendingStart.reset();
        lineLink->control().startEnded(started);
    }
    if (!started) {
        rdtPage->readRefused();
        if (commandLine()) endCommandLineRun(2);
        return;
    }

    // What the status line said belongs to what came before this run (the
    // end of a read-RDT run, a step's problem).
    setStatus(0, {});
    TM_WaitInitializeCardFinish->setProperty(kTag, 0);
    TM_WaitInitializeCardFinish->start();
    for (const char* name : {"BTN_Start", "BTN_PowerON", "BTN_PowerOFF", "BTN_RdtPowerON", "BTN_RdtPowerOFF"})
        if (QWidget* w = widget(name)) w->setEnabled(false);
    PL_BaseForm->setEnabled(false);
    // An interval of 0 means the gauges do not advance by themselves.
    if (outcome.pretestIntervalMs > 0) {
        TM_Pretest->setInterval(outcome.pretestIntervalMs);
        TM_Pretest->start();
    }
    TM_CheckMode->stop();
    showRepeatStop();
}

void MainFormParts::applyStartOutcome(const StartOutcome& outcome) {
    if (outcome.flash.valid) flash.apply(FlashLookupResult{true, {}, outcome.flash});
    ++ignoreChanges;
    if (!outcome.serialBegin.empty()) get<QLineEdit>("EDT_SerialBeg")->setText(ui::qs(outcome.serialBegin));
    EDT_CacheMn->setText(ui::qs(outcome.cacheMn));
    EDT_CacheFwRev->setText(ui::qs(outcome.cacheFwRev));
    --ignoreChanges;
    if (outcome.rescanned) {
        applyPortPanels(true);
        syncPortButtons();
    }
    // A port's old hint belongs to its last run.
    for (int p = 0; p < kPorts; ++p)
        if (hasPort(outcome.ports, p)) ports[size_t(p)].LB_DeviceStatus->setToolTip({});
}

// ---------------------------------------------------------------- file set

void TMainForm::BTN_GenLinuxFilesClick() {
    MainFormParts& p = *p_;
    if (running() || p.startPending || p.jobLease || p.closing) return;
    const RunRequest request = p.runRequest();
    WindowMessageSink messages(this);
    p.setStatus(0, kStatusGenLinuxFiles);
    repaint();
    const LinuxFileSetResult built = buildRunFileSet(request, std::nullopt, messages);
    // No run follows that would sign with the library's keys.
    signingLibrary().unload();
    p.setStatus(0, {});
    if (!built.ok) return; // the build said why
    StartOutcome shown;
    shown.flash = built.flash;
    shown.cacheMn = built.CacheMn;
    shown.cacheFwRev = built.CacheFwRev;
    p.applyStartOutcome(shown);
    infoBox(this, kMsgLinuxFilesBuilt);
}

void TMainForm::TM_PretestTimer() {
    p_->runControl->AutoAdvanceTick();
}

// ---------------------------------------------------------------- finish

void TMainForm::TM_WaitInitializeCardFinishTimer() {
    MainFormParts& p = *p_;
    p.TM_WaitInitializeCardFinish->stop();
    if (!running()) return;
    // The finish may switch power off on this thread.
    ++p.powerOnThread;
    const FinishOutcome f = p.runControl->FinishTick();
    --p.powerOnThread;
    if (!f.finished) {
        p.TM_WaitInitializeCardFinish->start();
        return;
    }
    p.finishRun(f);
}

void MainFormParts::finishRun(const FinishOutcome& f) {
    // A read-RDT run: the port buttons and captions as the run showed them
    // stay with the RDT page, whatever the scan after it finds.
    if (f.readRdtFinished) rdtPage->rememberPortTexts();
    for (const PortResult& r : f.ports)
        applyFinishedPanel(r.port, station->panels()[size_t(r.port)]);
    for (const std::string& problem : f.problems) {
        setStatus(0, ui::qs(problem));
        std::fprintf(stderr, "mptool: %s\n", problem.c_str());
    }

    // The core's finish set the power buttons, Start or ReStart through the
    // power view; a dump ends with power on and Start offered.
    if (f.mode == portmode::DumpSystemBlock) {
        PowerControls c;
        c.powerOn = false;
        c.powerOff = true;
        c.start = true;
        applyPowerControls(c);
    }
    PL_BaseForm->setEnabled(true);
    TM_Pretest->stop();
    if (f.readRdtFinished) rdtPage->readFinished();

    if (f.commandLine) {
        const bool allPassed = f.refused.empty() && std::all_of(f.ports.begin(), f.ports.end(),
                                                                [](const PortResult& r) { return r.pass; });
        // The drives as they are now, then the window closes.
        resetPortsEmptyLook(true);
        startScan(true, [this, allPassed] {
            QTimer::singleShot(kCloseAfterScanMs, form,
                               [this, allPassed] { endCommandLineRun(allPassed ? 0 : 1); });
        });
        return;
    }
    TM_CheckMode->start();
    if (f.repeatDue) repeatRun(f);
    showRepeatStop();
}

void MainFormParts::endCommandLineRun(int status) {
    exitStatus = status;
    form->close();
}

} // namespace mp
