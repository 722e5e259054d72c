/*
 * Builds the History tab: a filter row, a sortable table of run records, a yield chart with a
 * problem label in the same place, and a dialog that lists one drive's steps. refresh turns the
 * combos into a RecordFilter and a YieldQuery and runs the open, find and yield calls on job_,
 * away from the window's thread. show then puts the Answer on screen. busy_ and again_ make a
 * refresh asked for while a query is out run once after it, and the older answer is dropped. Each
 * table row keeps its index into records_, and a double-click uses it to fetch that drive's steps
 * on stepsJob_. The filter box only hides rows and never queries again.
 */
#include "app/window/HistoryPage.h"

#include "app/window/FormUtil.h"
#include "common/NumberUtil.h"
#include "history/HistoryQueries.h"
#include "history/TimeText.h"

#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QStackedBarSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <memory>

namespace mp {

namespace {

// Passed as filter.limit; when the answer reports more records, the source line says "the newest N
// records".
constexpr int kRecordLimit = 1000;
// kRecordRole holds the row's index into records_ (on the Start column); kSortRole holds the
// number that SortItem compares.
constexpr int kRecordRole = Qt::UserRole + 1;
constexpr int kSortRole = Qt::UserRole + 2;

const QColor kPassColour(0x2E, 0x7D, 0x32);
const QColor kFailColour(0xC6, 0x28, 0x28);

// Columns sort by the value behind the text where they have one (times,
// ports, codes, durations), by the text otherwise.
class SortItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Both items need a sort value in the column, or the texts are compared. For example,
    // durations "10.0" and "9.5" compare as 10000 > 9500, where text alone would put "10.0" first.
    bool operator<(const QTreeWidgetItem& other) const override {
        // An item not yet in a tree compares by column 0.
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        const QVariant a = data(column, kSortRole), b = other.data(column, kSortRole);
        if (a.isValid() && b.isValid()) return a.toLongLong() < b.toLongLong();
        return text(column) < other.text(column);
    }
};

// The order must match kHeaders; kColumns sizes that array and bounds the filter's loop over
// columns.
enum Column { kStart, kStation, kPort, kRun, kSerial, kResult, kCode, kSeconds, kStatus, kConfig, kColumns };

const char* const kHeaders[kColumns] = {"Start",  "Station", "Port",     "Run",          "Serial",
                                        "Result", "Code",    "Time (s)", "Final status", "Configuration"};
// Indexed by int(by) in the chart title, so the order must follow the YieldBy enum's values.
const char* const kYieldByText[] = {"by day", "by configuration", "by result code", "by station", "by port"};

// Milliseconds to seconds with one decimal: 12345 gives "12.3".
QString secondsText(int64_t ms) {
    return QString::number(double(ms) / 1000.0, 'f', 1);
}

// The port is shown 1-based (port 0 reads "1") but sorts by the stored value. The duration is
// endMs - startMs. The record's index lets a double-click find it after sorting or filtering.
QTreeWidgetItem* recordItem(const history::RunRecord& r, int index) {
    auto* item = new SortItem;
    item->setText(kStart, ui::qs(history::localTimeText(r.startMs)));
    item->setData(kStart, kSortRole, qlonglong(r.startMs));
    item->setText(kStation, ui::qs(r.station));
    item->setText(kPort, QString::number(r.port + 1));
    item->setData(kPort, kSortRole, r.port);
    item->setText(kRun, ui::qs(r.runKind));
    item->setText(kSerial, ui::qs(r.serial));
    item->setText(kResult, r.pass ? "PASS" : "FAIL");
    item->setForeground(kResult, r.pass ? kPassColour : kFailColour);
    item->setText(kCode, ui::qs(history::codeText(r.resultCode)));
    item->setData(kCode, kSortRole, qlonglong(r.resultCode));
    item->setText(kSeconds, secondsText(r.endMs - r.startMs));
    item->setData(kSeconds, kSortRole, qlonglong(r.endMs - r.startMs));
    item->setText(kConfig, ui::qs(r.configName));
    item->setText(kStatus, ui::qs(r.finalStatus));
    item->setToolTip(kStatus, ui::qs(r.finalStatus));
    item->setData(kStart, kRecordRole, index);
    return item;
}

// The first moment of the period the combo names; none for all records.
std::optional<int64_t> periodStart(int choice) {
    // Indexes 0 to 2 are Today, 7 and 30 days. addDays(1 - days) counts today as one of them, so
    // "Last 7 days" starts at midnight six days ago. "All records" (3) or no selection (-1) gives
    // no start.
    const int days[] = {1, 7, 30};
    if (choice < 0 || choice > 2) return std::nullopt;
    return QDate::currentDate().addDays(1 - days[choice]).startOfDay().toMSecsSinceEpoch();
}

// Maps the CMB_YieldBy index to a grouping, in the same order as that combo's items.
const history::YieldBy kYieldBy[] = {history::YieldBy::Day, history::YieldBy::Config, history::YieldBy::Code,
                                     history::YieldBy::Station, history::YieldBy::Port};

// A flat, single-selection list used both for the record table and for the steps dialog.
QTreeWidget* makeList(QWidget* parent, const char* name, QRect geom) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(name);
    list->setGeometry(geom);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAlternatingRowColors(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setStyleSheet(ui::gridListStyle());
    return list;
}

} // namespace

// ---------------------------------------------------------------- steps

TFM_HistorySteps::TFM_HistorySteps(QWidget* mainForm) : QDialog(mainForm) {
    // A fixed-size dialog: a wrapped one-line summary of the drive above the list of steps.
    setObjectName("TFM_HistorySteps");
    setWindowTitle("Steps of a drive");
    setFixedSize(860, 480);
    LB_HistoryDrive = ui::makeLabel(this, "LB_HistoryDrive", {}, QRect(12, 8, 836, 36));
    LB_HistoryDrive->setWordWrap(true);
    LV_HistorySteps = makeList(this, "LV_HistorySteps", QRect(12, 48, 836, 420));
    LV_HistorySteps->setHeaderLabels({"Step", "Shown at", "Lasted (s)"});
    LV_HistorySteps->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
}

// Writes the summary with a 1-based port and clears the list, so both showSteps and showProblem
// start from an empty list.
void TFM_HistorySteps::setDrive(const history::RunRecord& r) {
    LB_HistoryDrive->setText(ui::qs(
        format("%s, port %d, %s run on %s at %s: %s", r.serial.c_str(), r.port + 1, r.runKind.c_str(),
               r.station.c_str(), history::localTimeText(r.startMs).c_str(), r.pass ? "PASS" : "FAIL")));
    LV_HistorySteps->clear();
}

void TFM_HistorySteps::showSteps(const history::RunRecord& r, const std::vector<history::RunStep>& steps) {
    setDrive(r);
    for (const history::RunStep& s : steps) {
        auto* item = new QTreeWidgetItem(LV_HistorySteps);
        item->setText(0, ui::qs(s.text));
        item->setToolTip(0, ui::qs(s.text));
        item->setText(1, ui::qs(history::localClockText(s.atMs)));
        item->setText(2, secondsText(s.durationMs));
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    }
    // An empty step list still leaves one row, so the dialog never looks unfilled.
    if (steps.empty()) new QTreeWidgetItem(LV_HistorySteps, {"(the record holds no steps)"});
}

void TFM_HistorySteps::showProblem(const history::RunRecord& r, const std::string& problem) {
    setDrive(r);
    new QTreeWidgetItem(LV_HistorySteps, {ui::qs("The steps could not be read: " + problem)});
}

// ---------------------------------------------------------------- page

struct HistoryPage::Answer {
    // Stays false unless both find and yield succeed; error then holds whichever message failed.
    bool ok = false;
    std::string error;
    std::string source;
    std::vector<history::RunRecord> records;
    bool more = false;
    history::YieldReport yield;
    // Copied from the query, so the chart title names the grouping that was asked for, not the
    // combo's current value.
    history::YieldBy by = history::YieldBy::Day;
};

HistoryPage::HistoryPage(QWidget* page, std::function<history::HistoryConfig()> config)
    : QObject(page), config_(std::move(config)), job_(this), stepsJob_(this) {
    // The steps dialog is parented to the top-level window rather than to the tab.
    build(page);
    FM_HistorySteps = new TFM_HistorySteps(page->window());
}

HistoryPage::~HistoryPage() = default;

void HistoryPage::build(QWidget* page) {
    ui::makeCaption(page, "Filter:", QRect(8, 6, 40, 24));
    EDT_HistoryFilter = ui::makeEdit(page, "EDT_HistoryFilter", {}, QRect(50, 6, 230, 24));
    EDT_HistoryFilter->setPlaceholderText("serial, station, status ...");
    EDT_HistoryFilter->setClearButtonEnabled(true);
    ui::makeCaption(page, "Result:", QRect(292, 6, 46, 24));
    CMB_HistoryResult = ui::makeCombo(page, "CMB_HistoryResult", QRect(340, 6, 100, 24));
    CMB_HistoryResult->addItems({"All", "PASS", "FAIL"});
    ui::makeCaption(page, "Period:", QRect(452, 6, 48, 24));
    CMB_HistoryDays = ui::makeCombo(page, "CMB_HistoryDays", QRect(502, 6, 130, 24));
    CMB_HistoryDays->addItems({"Today", "Last 7 days", "Last 30 days", "All records"});
    // Set before the signals are connected below, so building the page starts no query.
    CMB_HistoryDays->setCurrentIndex(1);
    BTN_HistoryRefresh = ui::makeButton(page, "BTN_HistoryRefresh", "Refresh", QRect(644, 6, 90, 24));

    LV_History = makeList(page, "LV_History", QRect(8, 36, 1024, 300));
    QStringList headers;
    for (const char* h : kHeaders)
        headers << h;
    LV_History->setHeaderLabels(headers);
    // Every text whole: the columns take the width of what they hold, and
    // the list scrolls sideways when that is wider than the page.
    LV_History->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    LV_History->header()->setStretchLastSection(false);
    LV_History->setSortingEnabled(true);
    // Newest first by default, using the start time's sort value.
    LV_History->sortByColumn(kStart, Qt::DescendingOrder);

    ui::makeCaption(page, "Yield:", QRect(8, 342, 40, 24));
    CMB_YieldBy = ui::makeCombo(page, "CMB_YieldBy", QRect(50, 342, 150, 24));
    CMB_YieldBy->addItems({"By day", "By configuration", "By result code", "By station", "By port"});
    LB_HistorySource = ui::makeLabel(page, "LB_HistorySource", {}, QRect(212, 342, 820, 24));
    CH_Yield = new QChartView(page);
    CH_Yield->setObjectName("CH_Yield");
    CH_Yield->setGeometry(8, 368, 1024, 252);
    CH_Yield->setRenderHint(QPainter::Antialiasing);
    // Has the chart's geometry; show makes exactly one of the two visible.
    LB_HistoryProblem = ui::makeLabel(page, "LB_HistoryProblem", {}, QRect(8, 368, 1024, 252));
    LB_HistoryProblem->setWordWrap(true);
    LB_HistoryProblem->setAlignment(Qt::AlignCenter);
    LB_HistoryProblem->hide();

    // Only the filter box works on the rows already loaded; every combo and the button query
    // again.
    connect(EDT_HistoryFilter, &QLineEdit::textChanged, this, [this] { applyFilter(); });
    connect(CMB_HistoryResult, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    connect(CMB_HistoryDays, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    connect(CMB_YieldBy, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    connect(BTN_HistoryRefresh, &QPushButton::clicked, this, [this] { refresh(); });
    connect(LV_History, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { LV_HistoryDblClick(item); });
}

void HistoryPage::refresh() {
    // One query at a time: a refresh asked for now is only noted, and show runs it when the
    // current answer arrives.
    if (busy_) {
        again_ = true;
        return;
    }
    busy_ = true;
    LB_HistorySource->setText("Reading the run history ...");
    history::RecordFilter filter;
    filter.limit = kRecordLimit;
    filter.sinceMs = periodStart(CMB_HistoryDays->currentIndex());
    // Left unset for "All"; index 1 asks for passes and 2 for failures.
    if (CMB_HistoryResult->currentIndex() > 0) filter.pass = CMB_HistoryResult->currentIndex() == 1;
    history::YieldQuery query;
    query.by = kYieldBy[std::clamp(CMB_YieldBy->currentIndex(), 0, 4)];
    query.sinceMs = filter.sinceMs;
    job_.start(
        [config = config_(), filter, query] {
            Answer a;
            a.by = query.by;
            auto queries = history::HistoryQueries::open(config, history::HistorySource::Configured, a.error);
            // A source that cannot be opened returns ok false with the error open wrote.
            if (!queries) return a;
            a.source = queries->describe();
            // && runs yield only after find succeeds.
            a.ok =
                queries->find(filter, a.records, &a.more, a.error) && queries->yield(query, a.yield, a.error);
            return a;
        },
        [this](Answer a) { show(std::move(a)); });
}

void HistoryPage::show(Answer a) {
    busy_ = false;
    // The filters changed while this query was out, so its answer is dropped unseen and a new
    // query starts.
    if (again_) {
        again_ = false;
        refresh();
        return;
    }
    LB_HistoryProblem->setVisible(!a.ok);
    CH_Yield->setVisible(a.ok);
    if (!a.ok) {
        // Nothing older stays on show as though it were the answer.
        records_.clear();
        LV_History->clear();
        LB_HistorySource->setText("The run history cannot be read.");
        LB_HistoryProblem->setText(ui::qs("The run history cannot be read: " + a.error));
        return;
    }
    showRecords(a.records);
    showYield(a.yield, a.by);
    // Example: with more set and 1000 rows, the line reads "the newest 1000 records from …".
    std::string counted =
        a.more ? format("the newest %zu records", a.records.size()) : format("%zu records", a.records.size());
    LB_HistorySource->setText(ui::qs(counted + " from " + a.source));
    LB_HistorySource->setToolTip(ui::qs(a.source));
}

void HistoryPage::showRecords(const std::vector<history::RunRecord>& records) {
    records_ = records;
    // Sorting is off while rows are added; turning it back on sorts them once by the current
    // column.
    LV_History->setSortingEnabled(false);
    LV_History->clear();
    QList<QTreeWidgetItem*> items;
    for (size_t i = 0; i < records_.size(); ++i)
        items << recordItem(records_[i], int(i));
    LV_History->addTopLevelItems(items);
    LV_History->setSortingEnabled(true);
    // The new rows get the text already in the filter box.
    applyFilter();
}

void HistoryPage::applyFilter() {
    const QString text = EDT_HistoryFilter->text().trimmed();
    for (int i = 0; i < LV_History->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = LV_History->topLevelItem(i);
        // Empty text shows every row. Otherwise a row stays if any column's shown text holds it,
        // ignoring case, so "fail" matches the Result column and "1" matches port 1.
        bool match = text.isEmpty();
        for (int c = 0; c < kColumns && !match; ++c)
            match = item->text(c).contains(text, Qt::CaseInsensitive);
        item->setHidden(!match);
    }
}

void HistoryPage::showYield(const history::YieldReport& report, history::YieldBy by) {
    // A new chart is built for every answer and handed to CH_Yield at the end.
    auto* chart = new QChart;
    auto* pass = new QBarSet("PASS");
    auto* fail = new QBarSet("FAIL");
    pass->setColor(kPassColour);
    fail->setColor(kFailColour);
    auto* yield = new QLineSeries;
    yield->setName("Yield %");
    QStringList keys;
    int64_t most = 0;
    for (size_t i = 0; i < report.groups.size(); ++i) {
        const history::YieldGroup& g = report.groups[i];
        keys << ui::qs(g.key);
        *pass << double(g.pass);
        *fail << double(g.fail);
        // The yield point's x is the group's index, which puts it over the bar of the same
        // category.
        yield->append(double(i), g.yield() * 100.0);
        // The tallest stacked bar sets the Drives axis: groups 8+2 and 5+0 give 10. An empty
        // report gives 0, and the max with 1 keeps the range from being 0 to 0.
        most = std::max(most, g.pass + g.fail);
    }
    auto* bars = new QStackedBarSeries;
    bars->append(pass);
    bars->append(fail);
    chart->addSeries(bars);
    chart->addSeries(yield);
    auto* groups = new QBarCategoryAxis;
    groups->append(keys);
    auto* drives = new QValueAxis;
    drives->setRange(0, double(std::max<int64_t>(most, 1)));
    drives->setLabelFormat("%d");
    drives->setTitleText("Drives");
    auto* percent = new QValueAxis;
    percent->setRange(0, 100);
    percent->setLabelFormat("%d");
    percent->setTitleText("Yield %");
    chart->addAxis(groups, Qt::AlignBottom);
    chart->addAxis(drives, Qt::AlignLeft);
    chart->addAxis(percent, Qt::AlignRight);
    bars->attachAxis(groups);
    bars->attachAxis(drives);
    yield->attachAxis(groups);
    yield->attachAxis(percent);
    chart->setTitle(
        ui::qs(format("Production yield %s: %.1f %% (%lld passed, %lld failed)", kYieldByText[int(by)],
                      report.yield() * 100.0, (long long)report.pass, (long long)report.fail)));
    chart->legend()->setAlignment(Qt::AlignRight);
    chart->setMargins(QMargins(4, 4, 4, 4));
    CH_Yield->setChart(chart);
}

void HistoryPage::LV_HistoryDblClick(QTreeWidgetItem* item) {
    if (!item) return;
    // The index sits on the Start column of every record row; a row without it reads as 0.
    const int index = item->data(kStart, kRecordRole).toInt();
    if (index < 0 || size_t(index) >= records_.size()) return;
    // A double-click while a steps read is out is dropped, not queued.
    if (stepsBusy_) return;
    stepsBusy_ = true;
    // Copied, so the reply still has the record if a refresh replaces records_ meanwhile.
    const history::RunRecord record = records_[size_t(index)];
    struct Steps {
        bool ok = false;
        std::vector<history::RunStep> steps;
        std::string error;
    };
    stepsJob_.start(
        [config = config_(), id = record.recordId] {
            Steps s;
            auto queries = history::HistoryQueries::open(config, history::HistorySource::Configured, s.error);
            // A source that cannot be opened leaves ok false with open's error.
            s.ok = queries && queries->steps(id, s.steps, s.error);
            return s;
        },
        [this, record](Steps s) {
            stepsBusy_ = false;
            if (s.ok)
                FM_HistorySteps->showSteps(record, s.steps);
            else
                FM_HistorySteps->showProblem(record, s.error);
            // raise brings the dialog forward if it is already open behind the window.
            FM_HistorySteps->show();
            FM_HistorySteps->raise();
        });
}

} // namespace mp
