// The "History" page: the station's (or its line's) run records as a
// sortable table with a filter box, one drive's steps on a double-click, and
// the yield of the last days as a chart.
//
// Every query runs off the window's thread (on a line it goes over the
// network, and a server that does not answer takes its connect time-out);
// the page shows what it was told when the answer comes back. One query at
// a time: a refresh asked for meanwhile follows it.
#pragma once

#include "app/window/WindowJob.h"
#include "history/HistoryConfig.h"
#include "history/RunRecord.h"
#include "history/YieldReport.h"

#include <QDialog>
#include <QObject>
#include <functional>
#include <string>
#include <vector>

class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace mp {

// One drive's steps with their times.
class TFM_HistorySteps : public QDialog {
public:
    explicit TFM_HistorySteps(QWidget* mainForm);
    void showSteps(const history::RunRecord& record, const std::vector<history::RunStep>& steps);
    void showProblem(const history::RunRecord& record, const std::string& problem);

    QLabel* LB_HistoryDrive = nullptr;
    QTreeWidget* LV_HistorySteps = nullptr;

private:
    void setDrive(const history::RunRecord& record);
};

class HistoryPage : public QObject {
public:
    // page: the tab's widget; config: where the history is, as the station
    // settings say now.
    HistoryPage(QWidget* page, std::function<history::HistoryConfig()> config);
    ~HistoryPage() override;

    // Reads the records and the yield again with the page's filters.
    void refresh();
    void LV_HistoryDblClick(QTreeWidgetItem* item);
    // The last query's answer has been shown.
    bool idle() const { return !busy_ && !stepsBusy_; }

    QLineEdit* EDT_HistoryFilter = nullptr;
    QComboBox* CMB_HistoryResult = nullptr;
    QComboBox* CMB_HistoryDays = nullptr;
    QComboBox* CMB_YieldBy = nullptr;
    QPushButton* BTN_HistoryRefresh = nullptr;
    QLabel* LB_HistorySource = nullptr;
    QLabel* LB_HistoryProblem = nullptr; // in the chart's place when the history cannot be read
    QTreeWidget* LV_History = nullptr;
    QChartView* CH_Yield = nullptr;
    TFM_HistorySteps* FM_HistorySteps = nullptr;

private:
    struct Answer;
    void build(QWidget* page);
    void show(Answer answer);
    void showRecords(const std::vector<history::RunRecord>& records);
    void showYield(const history::YieldReport& report, history::YieldBy by);
    void applyFilter();

    std::function<history::HistoryConfig()> config_;
    std::vector<history::RunRecord> records_;
    bool busy_ = false;
    bool again_ = false;
    bool stepsBusy_ = false;
    // Last: joined first, while everything their answers touch still exists.
    WindowJob job_, stepsJob_;
};

} // namespace mp
