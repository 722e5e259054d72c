/*
 * Runs the RDT Result page. Read RDT ticks CB_ReadRDT and empties the report and every port
 * buffer, then triggers the main form's Start, while a timer shows elapsed time. When the window
 * reports the run ended, the page marks results available. Two seconds later it switches to the
 * page and builds the focused port's report from that port's buffer. Save RDT writes each port
 * with a bound controller whose buffer starts with the RDT tag. The page also keeps the port
 * strip's button and caption texts so they can be shown again after the rescan that follows a run.
 */
#include "app/window/RdtResultPage.h"

#include "app/window/FormUtil.h"
#include "app/window/Glyphs.h"
#include "app/window/MainFormParts.h"
#include "app/window/MsgBox.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "diag/RdtFile.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstring>

namespace mp {

namespace {

// What the window waits after a read-RDT run before it shows the report.
constexpr int kReportAfterReadMs = 2000;
// Each tick adds one to counter_, which the status line shows as seconds.
constexpr int kCounterTickMs = 950;

constexpr std::string_view kRdtNoneSavedText = "No port holds an RDT result: nothing was saved.";

// The folder of a local file path, with its separator.
std::string parentFolder(const std::string& path) {
    // Only '/' counts as a separator: out/rdt/a.bin gives out/rdt/, and a path without one gives
    // an empty string.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The report's screen texts are UTF-8 (the temperature unit); the drive's
// own texts in them are plain ASCII.
QString joined(const std::vector<std::string>& lines) {
    QStringList out;
    for (const std::string& l : lines) {
        QString s = QString::fromUtf8(l.data(), qsizetype(l.size()));
        // Carriage returns are removed anywhere and one trailing newline is dropped. So a line
        // ending in CR LF adds no blank line to the join.
        s.remove('\r');
        if (s.endsWith('\n')) s.chop(1);
        out << s;
    }
    return out.join('\n');
}

void setMemoColour(QPlainTextEdit* memo, const QColor& colour) {
    QPalette pal = memo->palette();
    pal.setColor(QPalette::Text, colour);
    memo->setPalette(pal);
}

// The record a read-RDT run left in the port's buffer.
std::span<const uint8_t> rdtRecord(const InitDiskPara& r) {
    // Clamps the recorded length to the buffer, so a length larger than RdtResult yields the whole
    // buffer rather than reading past it.
    return std::span<const uint8_t>(r.RdtResult)
        .first(std::min<size_t>(r.RdtResultLength, r.RdtResult.size()));
}

bool holdsRdtResult(std::span<const uint8_t> record) {
    // A record counts as a result only when its first four bytes are the tag; shorter records
    // never match.
    return record.size() >= 4 && std::memcmp(record.data(), "RDT@", 4) == 0;
}

void applyGrid(MainFormParts& p, const RdtGridTexts& grid) {
    for (size_t i = 0; i < grid.size(); ++i) {
        // Empty entries leave their field unchanged. Index i maps to CE i/4 and CH i%4, so index 6
        // sets EDT_RdtBadCE1CH2.
        if (!grid[i]) continue;
        const QString name = QString("EDT_RdtBadCE%1CH%2").arg(i / 4).arg(i % 4);
        p.get<QLineEdit>(name.toLatin1().constData())->setText(ui::qs(*grid[i]));
    }
}

} // namespace

RdtResultPage::RdtResultPage(MainFormParts& parts) : QObject(parts.form), p_(parts) {
    saveButton_ = p_.get<QPushButton>("BTN_SaveRDT");
    TM_ReadRdtCounter = new QTimer(this);
    TM_ReadRdtCounter->setObjectName("TM_ReadRdtCounter");
    TM_ReadRdtCounter->setInterval(kCounterTickMs);
    connect(TM_ReadRdtCounter, &QTimer::timeout, this, [this] { TM_ReadRdtCounterTimer(); });
    connect(p_.get<QPushButton>("BTN_ReadRDT"), &QPushButton::clicked, this, [this] { BTN_ReadRDTClick(); });
    connect(saveButton_, &QPushButton::clicked, this, [this] { BTN_SaveRDTClick(); });
}

RdtReportOptions RdtResultPage::reportOptions() const {
    return {p_.settings.System.EnableReadFlashUidInRDT, p_.settings.System.EnableReadMaxEccByDieInRDT};
}

void RdtResultPage::clearResults() {
    available_ = false;
    saveButton_->setEnabled(false);
    savedButtonText_.fill({});
    savedCaptionText_.fill({});
}

void RdtResultPage::resetReport() {
    for (const char* name : {"MM_RdtSettingInfo", "MM_RdtSummaryInfo", "MM_RdtBadInfo", "MM_RdtBadInfoTemp"})
        p_.get<QPlainTextEdit>(name)->clear();
    applyGrid(p_, rdtGridReset());
    clearResults();
    {
        // The read-port mask is changed while holding the station's ThreadMap lock.
        std::lock_guard g(p_.station->ThreadMap);
        p_.model().sets.RdtReadPorts = 0;
    }
    // Every port's buffer and length are zeroed, so holdsRdtResult fails for every port until a
    // new run fills them.
    for (InitDiskPara& r : p_.model().records) {
        r.RdtResultLength = 0;
        std::fill(r.RdtResult.begin(), r.RdtResult.end(), uint8_t(0));
    }
}

void RdtResultPage::showReport() {
    const PortModel& model = p_.model();
    const int port = lowestPort(model.sets.FocusedPort);
    // With no focused port, the page keeps whatever it showed.
    if (port < 0) return;
    const InitDiskPara& r = model.records[size_t(port)];
    if (const KV5190DL* c = model.map[size_t(port)].controller)
        p_.get<QLabel>("LB_RdtDiskInfo")
            ->setText(ui::qs(rdtDriveLine(port, c->GetCapacitySectors(), c->modelText())));

    // The report is built from the clamped record and the port's flash id, with the two options
    // taken from the system settings.
    const RdtReport report = buildRdtReport(RdtResultView(rdtRecord(r)), r.FlashUid, reportOptions());
    auto* setting = p_.get<QPlainTextEdit>("MM_RdtSettingInfo");
    auto* summary = p_.get<QPlainTextEdit>("MM_RdtSummaryInfo");
    auto* bad = p_.get<QPlainTextEdit>("MM_RdtBadInfo");
    auto* badTemp = p_.get<QPlainTextEdit>("MM_RdtBadInfoTemp");
    summary->setPlainText(joined(report.summary.lines));
    setMemoColour(summary, report.summary.pass ? QColor(0, 128, 0) : QColor(255, 0, 0));
    if (!report.found) {
        // Nothing of another port's report may stand beside "not found".
        setting->clear();
        bad->clear();
        badTemp->clear();
        applyGrid(p_, rdtGridReset());
        return;
    }
    setting->setPlainText(joined(report.settingLines));
    setting->moveCursor(QTextCursor::Start);
    badTemp->setPlainText(joined(report.badBlockLines));
    // The bad-block memo receives a copy of the temperature memo's text, so both show the same
    // lines.
    bad->setPlainText(badTemp->toPlainText());
    applyGrid(p_, report.grid);
}

void RdtResultPage::entered() {
    saveButton_->setEnabled(available_);
}

void RdtResultPage::rememberPortTexts() {
    for (int i = 0; i < kPorts; ++i) {
        savedButtonText_[size_t(i)] = p_.ports[size_t(i)].SBT_Device->text();
        savedCaptionText_[size_t(i)] = p_.ports[size_t(i)].LB_Device->text();
    }
}

void RdtResultPage::restorePortTexts() {
    for (int i = 0; i < kPorts; ++i) {
        PortControls& pp = p_.ports[size_t(i)];
        pp.SBT_Device->setText(savedButtonText_[size_t(i)]);
        pp.LB_Device->setText(savedCaptionText_[size_t(i)]);
        if (!savedButtonText_[size_t(i)].isEmpty())
            pp.SBT_Device->setIcon(ui::glyph(ui::Glyph::DeviceOK, 32));
    }
}

void RdtResultPage::readFinished() {
    p_.get<QCheckBox>("CB_ReadRDT")->setChecked(false);
    p_.setStatus(0, "Reading RDT Result finish");
    // The core scanned the drives again: show them, and the port buttons
    // keep what they showed before that scan for the RDT page.
    p_.IMG_Tester->setVisible(p_.station->usbBridgeMode() || p_.station->testerPresent());
    p_.applyPortPanels(true);
    p_.syncPortButtons();
    available_ = true;
    TM_ReadRdtCounter->stop();
    // The delayed report rechecks closing, a new run and available_, because any of them can
    // change during the two seconds; a clearResults in between cancels it.
    QTimer::singleShot(kReportAfterReadMs, this, [this] {
        TMainForm* form = p_.form;
        if (p_.closing || form->running() || !available_) return;
        p_.pcMainTag = -1;
        // Setting the index already shown emits no change signal, so in that case the page-change
        // handler is called directly.
        if (p_.PC_Main->currentIndex() == kTsRdtResult)
            form->PC_MainChange();
        else
            p_.PC_Main->setCurrentIndex(kTsRdtResult);
        showReport();
        p_.setStatus(1, {});
    });
}

void RdtResultPage::readRefused() {
    // A refused Read RDT leaves no mark behind: the next Start is the run
    // the other boxes ask for.
    auto* readRdt = p_.get<QCheckBox>("CB_ReadRDT");
    if (!readRdt->isChecked()) return;
    readRdt->setChecked(false);
    TM_ReadRdtCounter->stop();
    p_.setStatus(1, {});
}

// ---------------------------------------------------------------- buttons, timer

void RdtResultPage::BTN_ReadRDTClick() {
    TMainForm* form = p_.form;
    // Ignored while a run, a job lease, powering, closing or a pending start is under way.
    if (form->running() || p_.jobLease || form->powering() || p_.closing || p_.startPending) return;
    p_.get<QCheckBox>("CB_ReadRDT")->setChecked(true);
    p_.PC_Main->setCurrentIndex(kTsMain);
    // The report and every buffer are emptied before Start, so any result found afterwards comes
    // from this run.
    resetReport();
    form->BTN_StartClick();
    if (!form->running()) return; // refused; Start said why
    // The counter restarts from zero only when Start actually began a run.
    counter_ = 0;
    TM_ReadRdtCounter->start();
}

void RdtResultPage::TM_ReadRdtCounterTimer() {
    ++counter_;
    // A counter_ of 75 shows as (1:15); the seconds are zero-padded to two digits.
    p_.setStatus(1, QString("Reading RDT Result......    (%1:%2)")
                        .arg(counter_ / 60)
                        .arg(counter_ % 60, 2, 10, QChar('0')));
}

void RdtResultPage::BTN_SaveRDTClick() {
    TMainForm* form = p_.form;
    if (!available_) {
        errorBox(form, kRdtNothingToSaveText);
        return;
    }
    // Even with results present, saving waits until no run or job lease holds the drives.
    if (form->running() || p_.jobLease) return;
    std::string trouble, saved, folder;
    for (int port = 0; port < kPorts; ++port) {
        // Ports without a bound controller, or whose buffer lacks the tag, are skipped without a
        // message.
        if (!p_.model().map[size_t(port)].controller) continue;
        const InitDiskPara& r = p_.model().records[size_t(port)];
        const std::span<const uint8_t> record = rdtRecord(r);
        if (!holdsRdtResult(record)) continue;
        const RdtSaveResult result = saveRdtResult(programFolder(), r.SerialNumber, record, record.size(),
                                                   r.FlashUid, reportOptions());
        // A damaged record is saved all the same; its faults are said too.
        if (!result.message.empty())
            trouble += (trouble.empty() ? "" : "\n") + format("[Port%d]: ", port + 1) + result.message;
        if (!result.ok) continue;
        // The folder named in the final box is that of the last port saved.
        folder = parentFolder(result.rawPath);
        saved += format("\n[Port%d]: ", port + 1) + fileNamePart(result.rawPath) + ", " +
                 fileNamePart(result.textPath);
    }
    // Errors show first. The info box then lists the saved ports, or says none held a result when
    // there were also no errors.
    if (!trouble.empty()) errorBox(form, trouble);
    // The operator hears where the files went, or that no port had any.
    if (!saved.empty())
        infoBox(form, "RDT results saved in \"" + folder + "\":" + saved);
    else if (trouble.empty())
        infoBox(form, kRdtNoneSavedText);
}

// The form's own handlers, as the buttons run them.
void TMainForm::BTN_ReadRDTClick() {
    p_->rdtPage->BTN_ReadRDTClick();
}

void TMainForm::BTN_SaveRDTClick() {
    p_->rdtPage->BTN_SaveRDTClick();
}

} // namespace mp
