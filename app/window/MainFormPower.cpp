// Power ON, Power OFF and ReStart on the main window, the RDT page's power
// buttons, Repeat MP after a finish with its Stop, and the power view they
// all report to.
// The procedures are the core's (Station::powerOn / powerOff, RunControl's
// finish and ReStart); this file binds them to the widgets.
#include "app/window/FormUtil.h"
#include "app/window/MainFormParts.h"
#include "app/window/MsgBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <utility>

namespace mp {

namespace {

// The pause between the finish of a run and the next one of a Repeat MP
// series: the operator may still uncheck the box and stop the series.
constexpr int kRepeatPauseMs = 2000;

const char* const kStatusReStart = "ReStart: Power ON, then Start ......";
const char* const kCaptionStopRepeat = "Stop Repeat MP";
const char* const kCaptionRepeatStopping = "Repeat MP stops after this run";

void enable(MainFormParts& p, std::initializer_list<const char*> names, bool on) {
    for (const char* name : names)
        if (QWidget* w = p.widget(name)) w->setEnabled(on);
}

} // namespace

// ---------------------------------------------------------------- view

bool WindowPowerView::onWindowThread() const {
    return QThread::currentThread() == p_.form->thread();
}

void WindowPowerView::post(std::function<void()> fn) {
    if (onWindowThread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(p_.form, std::move(fn), Qt::QueuedConnection);
}

void WindowPowerView::status(const std::string& text) {
    post([this, t = ui::qs(text)] { p_.setStatus(0, t); });
}

void WindowPowerView::controls(const PowerControls& c) {
    post([this, c] { p_.applyPowerControls(c); });
}

void WindowPowerView::portsChanged() {
    if (onWindowThread()) {
        p_.applyPortButtons();
        return;
    }
    std::lock_guard g(mutex_);
    deferred_.panels = true;
}

void WindowPowerView::rdtResultsCleared() {
    post([this] { p_.rdtPage->clearResults(); });
}

void WindowPowerView::pagesChanged() {
    if (onWindowThread()) {
        p_.form->PC_MainChange();
        return;
    }
    std::lock_guard g(mutex_);
    deferred_.pages = true;
}

void WindowPowerView::problem(const std::string& text) {
    // The outcome carries it to the operator; the log keeps the port of a
    // dead slot even when nobody reads the status line.
    std::fprintf(stderr, "mptool: %s\n", text.c_str());
}

void WindowPowerView::keepAlive() {
    if (onWindowThread()) QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

WindowPowerView::Deferred WindowPowerView::takeDeferred() {
    std::lock_guard g(mutex_);
    return std::exchange(deferred_, Deferred{});
}

void MainFormParts::applyPowerControls(const PowerControls& c) {
    if (c.powerOn) enable(*this, {"BTN_PowerON", "BTN_RdtPowerON"}, *c.powerOn);
    if (c.powerOff) enable(*this, {"BTN_PowerOFF", "BTN_RdtPowerOFF"}, *c.powerOff);
    if (c.start) BTN_Start->setEnabled(*c.start);
    if (c.startShown) {
        BTN_Start->setVisible(*c.startShown);
        BTN_ReStart->setVisible(!*c.startShown);
        BTN_ReStart->setEnabled(!*c.startShown);
        if (!*c.startShown) BTN_ReStart->raise();
    }
    // A Power button's step ends with its rescan; the form stays disabled
    // until that is back.
    if (c.baseForm && !(*c.baseForm && powering())) PL_BaseForm->setEnabled(*c.baseForm);
    if (c.portPanel) PL_Device->setEnabled(*c.portPanel);
    if (c.readRdt) enable(*this, {"BTN_ReadRDT", "CB_PowerOffAfterReadRDT"}, *c.readRdt);
    if (c.saveRdt) enable(*this, {"BTN_SaveRDT"}, *c.saveRdt);
}

void MainFormParts::showPowerProblems(const std::vector<std::string>& problems, bool failed) {
    if (problems.empty()) return;
    if (failed) {
        // The step ended early: the operator must hear of it.
        std::string text;
        for (const std::string& t : problems)
            text += (text.empty() ? "" : "\n") + t;
        errorBox(form, text);
        return;
    }
    // A request the sequence goes on without: the last one stays in view.
    setStatus(0, ui::qs(problems.back()));
}

// ---------------------------------------------------------------- Power buttons

bool TMainForm::powering() const {
    return p_->powering() || p_->powerOnThread > 0;
}

void TMainForm::BTN_PowerONClick() {
    p_->startPower(true);
}

void TMainForm::BTN_PowerOFFClick() {
    p_->startPower(false);
}

bool MainFormParts::startPower(bool on, const QString& status, std::function<void(bool ok)> then) {
    if (closing || runControl->active() || powerOnThread > 0) return false;
    Station::Lease lease = station->tryBegin(Station::Activity::Power);
    if (!lease) return false;
    jobLease = std::move(lease);
    PL_BaseForm->setEnabled(false);
    afterPowerStep = std::move(then);
    // The step's own texts replace it as they come; a step without any
    // (Power ON on a station without a fixture) still says what it does.
    if (!status.isEmpty()) setStatus(0, status);

    PowerRequest request = station->powerRequest(settings.System);
    request.rdtResultsAvailable = rdtPage->resultsAvailable();
    request.commandLine = commandLine();
    const ScanSettings scan = scanSettings();
    // Power ON ends the RDT results before its rescan.
    const PanelViewState view{on ? false : rdtPage->resultsAvailable(),
                              PC_Main->currentIndex() == kTsRdtResult};
    powerView->takeDeferred();

    struct Result {
        PowerOutcome power;
        std::optional<ScanOutcome> scan;
        bool closeDue = false;
    };
    Station* st = station.get();
    const Station::Lease* held = &jobLease;
    WindowPowerView* pv = powerView.get();
    job->start(
        [st, held, pv, request, scan, view, on] {
            Result r;
            if (!on) {
                r.power = st->powerOff(*held, *pv, request);
                return r;
            }
            Station::PowerOnOutcome o = st->powerOnAndRescan(*held, *pv, request, scan, view);
            r.power = std::move(o.power);
            r.scan = std::move(o.scan);
            r.closeDue = o.closeDue;
            return r;
        },
        [this, on](Result r) {
            endPowerStep(on, r.power, r.scan);
            // The command-line pass ends here; the window closes with it
            // (unless this Power ON was the close's own).
            if (r.closeDue && !closing) {
                start.commandLineFlags &= ~1;
                form->close();
            }
        });
    return true;
}

void MainFormParts::endPowerStep(bool on, const PowerOutcome& power, const std::optional<ScanOutcome>& scan) {
    const WindowPowerView::Deferred deferred = powerView->takeDeferred();
    if (scan) {
        // Power ON: the rescan's outcome decides Start and Power OFF; it
        // gives the model back to the window.
        finishScan(*scan, true);
        // A failed step may be tried again; after a good one Read RDT,
        // which Power OFF took away, is offered again.
        if (!power.ok)
            enable(*this, {"BTN_PowerON", "BTN_RdtPowerON"}, true);
        else
            enable(*this, {"BTN_ReadRDT", "CB_PowerOffAfterReadRDT"}, true);
    } else {
        jobLease.release();
        if (deferred.panels) applyPortButtons();
        PL_BaseForm->setEnabled(true);
        if (deferred.pages) form->PC_MainChange();
    }
    showPowerProblems(power.problems, !power.ok);
    // After Power ON's rescan the line controller hears what the drives are
    // now; a step it asked for is answered.
    if (lineLink)
        lineLink->control().powerStepEnded(on, power.ok,
                                           power.problems.empty() ? std::string() : power.problems.back());
    if (auto then = std::exchange(afterPowerStep, nullptr)) then(power.ok);
}

// ---------------------------------------------------------------- ReStart, Repeat MP

void TMainForm::BTN_ReStartClick() {
    p_->startReStart(false);
}

void MainFormParts::startReStart(bool fromRepeat) {
    if (form->running() || jobLease || closing || powerOnThread > 0) return;
    // Power ON and its rescan run off the window's thread as the Power ON
    // button's step does; Start follows here when the drives are back.
    const bool begun = startPower(true, kStatusReStart, [this, fromRepeat](bool ok) {
        // A series stopped while its drives were powered on ends here.
        if (fromRepeat && !std::exchange(repeatPending, false)) ok = false;
        showRepeatStop();
        // A failed Power ON said why; Power ON is offered again.
        if (ok) form->BTN_StartClick();
    });
    if (!begun && fromRepeat) {
        repeatPending = false;
        showRepeatStop();
    }
}

void MainFormParts::repeatRun(const FinishOutcome& finished) {
    // The run after the pause is the one the buttons now offer: ReStart
    // when the finish switched power off, else Start.
    const bool restart = finished.restartOffered;
    repeatPending = true;
    showRepeatStop();
    QTimer::singleShot(kRepeatPauseMs, form, [this, restart] {
        auto* box = get<QCheckBox>("CB_RepeatMP");
        const bool due = repeatPending && !closing && !form->running() && !jobLease && !box->isHidden() &&
                         box->isChecked();
        if (due && restart && !BTN_ReStart->isHidden()) {
            startReStart(true);
            return;
        }
        repeatPending = false;
        showRepeatStop();
        if (due && !BTN_Start->isHidden()) form->BTN_StartClick();
    });
}

bool MainFormParts::repeatSeriesOn() const {
    const auto* box = get<QCheckBox>("CB_RepeatMP");
    const bool boxOn = !box->isHidden() && box->isChecked();
    return repeatPending || (boxOn && form->running() && !commandLine());
}

void MainFormParts::showRepeatStop() {
    const bool on = repeatSeriesOn();
    // Over both Power buttons, which a series switches by itself.
    const QPoint at = BTN_PowerON->mapTo(BTN_StopRepeatMP->parentWidget(), QPoint(0, 0));
    BTN_StopRepeatMP->setGeometry(at.x(), at.y(), BTN_PowerOFF->geometry().right() - BTN_PowerON->x() + 1,
                                  BTN_PowerON->height());
    if (on && BTN_StopRepeatMP->isHidden()) {
        BTN_StopRepeatMP->setText(kCaptionStopRepeat);
        BTN_StopRepeatMP->setEnabled(true);
    }
    BTN_StopRepeatMP->setVisible(on);
    if (on) BTN_StopRepeatMP->raise();
}

void MainFormParts::stopRepeat() {
    get<QCheckBox>("CB_RepeatMP")->setChecked(false);
    if (repeatPending) {
        // Between two runs: the next one does not begin.
        repeatPending = false;
        showRepeatStop();
        return;
    }
    // During a run: it goes on to its end, and no run follows it.
    runControl->stopRepeat();
    BTN_StopRepeatMP->setText(kCaptionRepeatStopping);
    BTN_StopRepeatMP->setEnabled(false);
}

void TMainForm::BTN_StopRepeatMPClick() {
    if (p_->repeatSeriesOn()) p_->stopRepeat();
}

// ---------------------------------------------------------------- wiring

void MainFormParts::connectPowerHandlers() {
    TMainForm* f = form;
    auto click = [f](QPushButton* b, void (TMainForm::*handler)()) {
        QObject::connect(b, &QPushButton::clicked, f, [f, handler] { (f->*handler)(); });
    };
    click(BTN_PowerON, &TMainForm::BTN_PowerONClick);
    click(get<QPushButton>("BTN_RdtPowerON"), &TMainForm::BTN_PowerONClick);
    click(BTN_PowerOFF, &TMainForm::BTN_PowerOFFClick);
    click(BTN_RdtPowerOFF, &TMainForm::BTN_PowerOFFClick);
    click(BTN_ReStart, &TMainForm::BTN_ReStartClick);
    click(BTN_StopRepeatMP, &TMainForm::BTN_StopRepeatMPClick);
    for (int i = 0; i < kPorts; ++i)
        QObject::connect(ports[size_t(i)].TSB_DeviceInformation, &QToolButton::clicked, f,
                         [f, i] { f->TSB_DeviceInformation1Click(i); });
    QObject::connect(get<QLineEdit>("EDT_Format"), &QLineEdit::textEdited, f, [f] { f->EDT_FormatChange(); });
}

} // namespace mp
