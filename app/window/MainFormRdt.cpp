// The RDT Result page: Read RDT (a read-RDT run through Start), the report of
// the focused port as diag's RdtReport builds it, Save RDT through RdtFile
// and the elapsed-time counter of the run.
#include "app/window/FormUtil.h"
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

constexpr std::string_view kRdtNoneSavedText = "No port holds an RDT result: nothing was saved.";

// The folder of a local file path, with its separator.
std::string parentFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The report's screen texts are UTF-8 (the temperature unit); the drive's
// own texts in them are plain ASCII.
QString joined(const std::vector<std::string>& lines) {
    QStringList out;
    for (const std::string& l : lines) {
        QString s = QString::fromUtf8(l.data(), qsizetype(l.size()));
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
    return std::span<const uint8_t>(r.RdtResult)
        .first(std::min<size_t>(r.RdtResultLength, r.RdtResult.size()));
}

bool holdsRdtResult(std::span<const uint8_t> record) {
    return record.size() >= 4 && std::memcmp(record.data(), "RDT@", 4) == 0;
}

} // namespace

RdtReportOptions MainFormParts::rdtReportOptions() const {
    return {settings.System.EnableReadFlashUidInRDT, settings.System.EnableReadMaxEccByDieInRDT};
}

void MainFormParts::clearRdtResults() {
    rdtResultsAvailable = false;
    get<QPushButton>("BTN_SaveRDT")->setEnabled(false);
    savedButtonText.fill({});
    savedCaptionText.fill({});
}

namespace {
void applyGrid(MainFormParts& p, const RdtGridTexts& grid) {
    for (size_t i = 0; i < grid.size(); ++i) {
        if (!grid[i]) continue;
        const QString name = QString("EDT_RdtBadCE%1CH%2").arg(i / 4).arg(i % 4);
        p.get<QLineEdit>(name.toLatin1().constData())->setText(ui::qs(*grid[i]));
    }
}
} // namespace

void MainFormParts::resetRdtReport() {
    for (const char* name : {"MM_RdtSettingInfo", "MM_RdtSummaryInfo", "MM_RdtBadInfo", "MM_RdtBadInfoTemp"})
        get<QPlainTextEdit>(name)->clear();
    applyGrid(*this, rdtGridReset());
    clearRdtResults();
    {
        std::lock_guard g(station->ThreadMap);
        model().sets.RdtReadPorts = 0;
    }
    for (InitDiskPara& r : model().records) {
        r.RdtResultLength = 0;
        std::fill(r.RdtResult.begin(), r.RdtResult.end(), uint8_t(0));
    }
}

void MainFormParts::showRdtReport() {
    const int port = lowestPort(model().sets.FocusedPort);
    if (port < 0) return;
    const InitDiskPara& r = model().records[size_t(port)];
    if (const KV5190DL* c = model().map[size_t(port)].controller)
        get<QLabel>("LB_RdtDiskInfo")
            ->setText(ui::qs(rdtDriveLine(port, c->GetCapacitySectors(), c->modelText())));

    const RdtReport report = buildRdtReport(RdtResultView(rdtRecord(r)), r.FlashUid, rdtReportOptions());
    auto* setting = get<QPlainTextEdit>("MM_RdtSettingInfo");
    auto* summary = get<QPlainTextEdit>("MM_RdtSummaryInfo");
    auto* bad = get<QPlainTextEdit>("MM_RdtBadInfo");
    auto* badTemp = get<QPlainTextEdit>("MM_RdtBadInfoTemp");
    summary->setPlainText(joined(report.summary.lines));
    setMemoColour(summary, report.summary.pass ? QColor(0, 128, 0) : QColor(255, 0, 0));
    if (!report.found) {
        // Nothing of another port's report may stand beside "not found".
        setting->clear();
        bad->clear();
        badTemp->clear();
        applyGrid(*this, rdtGridReset());
        return;
    }
    setting->setPlainText(joined(report.settingLines));
    setting->moveCursor(QTextCursor::Start);
    badTemp->setPlainText(joined(report.badBlockLines));
    bad->setPlainText(badTemp->toPlainText());
    applyGrid(*this, report.grid);
}

void MainFormParts::finishReadRdt(const FinishOutcome&) {
    get<QCheckBox>("CB_ReadRDT")->setChecked(false);
    setStatus(0, "Reading RDT Result finish");
    // The core scanned the drives again: show them, and the port buttons
    // keep what they showed before that scan for the RDT page.
    IMG_Tester->setVisible(station->usbBridgeMode() || station->testerPresent());
    applyPortPanels(true);
    syncPortButtons();
    rdtResultsAvailable = true;
    TM_ReadRdtCounter->stop();
    QTimer::singleShot(kReportAfterReadMs, form, [this] {
        if (closing || form->running() || !rdtResultsAvailable) return;
        pcMainTag = -1;
        if (PC_Main->currentIndex() == kTsRdtResult)
            form->PC_MainChange();
        else
            PC_Main->setCurrentIndex(kTsRdtResult);
        showRdtReport();
        setStatus(1, {});
    });
}

// ---------------------------------------------------------------- buttons, timer

void TMainForm::BTN_ReadRDTClick() {
    MainFormParts& p = *p_;
    if (running() || p.jobLease || powering() || p.closing || p.startPending) return;
    p.get<QCheckBox>("CB_ReadRDT")->setChecked(true);
    p.PC_Main->setCurrentIndex(kTsMain);
    p.resetRdtReport();
    BTN_StartClick();
    if (!running()) return; // refused; Start said why
    p.rdtCounter = 0;
    p.TM_ReadRdtCounter->start();
}

void TMainForm::TM_ReadRdtCounterTimer() {
    MainFormParts& p = *p_;
    ++p.rdtCounter;
    p.setStatus(1, QString("Reading RDT Result......    (%1:%2)")
                       .arg(p.rdtCounter / 60)
                       .arg(p.rdtCounter % 60, 2, 10, QChar('0')));
}

void TMainForm::BTN_SaveRDTClick() {
    MainFormParts& p = *p_;
    if (!p.rdtResultsAvailable) {
        errorBox(this, kRdtNothingToSaveText);
        return;
    }
    if (running() || p.jobLease) return;
    std::string trouble, saved, folder;
    for (int port = 0; port < kPorts; ++port) {
        if (!p.model().map[size_t(port)].controller) continue;
        const InitDiskPara& r = p.model().records[size_t(port)];
        const std::span<const uint8_t> record = rdtRecord(r);
        if (!holdsRdtResult(record)) continue;
        const RdtSaveResult result = saveRdtResult(programFolder(), r.SerialNumber, record, record.size(),
                                                   r.FlashUid, p.rdtReportOptions());
        // A damaged record is saved all the same; its faults are said too.
        if (!result.message.empty())
            trouble += (trouble.empty() ? "" : "\n") + format("[Port%d]: ", port + 1) + result.message;
        if (!result.ok) continue;
        folder = parentFolder(result.rawPath);
        saved += format("\n[Port%d]: ", port + 1) + fileNamePart(result.rawPath) + ", " +
                 fileNamePart(result.textPath);
    }
    if (!trouble.empty()) errorBox(this, trouble);
    // The operator hears where the files went, or that no port had any.
    if (!saved.empty())
        infoBox(this, "RDT results saved in \"" + folder + "\":" + saved);
    else if (trouble.empty())
        infoBox(this, kRdtNoneSavedText);
}

} // namespace mp
