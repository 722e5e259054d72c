// The " RDT Result " page: the report of the focused port as diag's
// RdtReport builds it (LB_RdtDiskInfo, the setting, summary and bad-block
// memos, the CE/CH grid), Read RDT with its elapsed-time counter, Save RDT,
// and what the port strip showed when the last read-RDT run ended (the
// scan after the run must not wipe it from the page).
//
// It owns that state; the window asks it (resultsAvailable) and tells it
// when a read begins, is refused or has ended. Runs on the window's thread.
#pragma once

#include "controller/PortModel.h"
#include "diag/RdtReport.h"

#include <QObject>
#include <QString>
#include <array>

class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace mp {

struct MainFormParts;

class RdtResultPage : public QObject {
public:
    // Takes the page's controls (built with the main form) and wires its
    // buttons and the counter.
    explicit RdtResultPage(MainFormParts& parts);

    void BTN_ReadRDTClick();
    void BTN_SaveRDTClick();
    void TM_ReadRdtCounterTimer();

    // A read-RDT run left results that the page shows and Save RDT writes.
    bool resultsAvailable() const { return available_; }
    // The results are gone (Power OFF): Save RDT goes grey.
    void clearResults();
    // Before a read: the memos, the grid and every port's RDT buffer empty.
    void resetReport();
    // The focused port's report.
    void showReport();
    // The page is shown: Save RDT is offered when there is something to save.
    void entered();
    // A read-RDT run: the port strip's texts as the run left them are kept
    // (rememberPortTexts, before the rescan), then the run has ended.
    void rememberPortTexts();
    void readFinished();
    // Start did not begin the read: the counter stops, nothing is left.
    void readRefused();
    // The port strip shows the kept texts again (the page is entered with
    // results on it).
    void restorePortTexts();
    RdtReportOptions reportOptions() const;

    QTimer* TM_ReadRdtCounter = nullptr;

private:
    MainFormParts& p_;
    QPushButton* saveButton_ = nullptr;
    bool available_ = false;
    int counter_ = 0; // the counter's seconds
    std::array<QString, kPorts> savedButtonText_, savedCaptionText_;
};

} // namespace mp
