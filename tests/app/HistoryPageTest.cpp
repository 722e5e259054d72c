// The History page: the station's records newest first with its filters, a
// drive's steps on a double-click, the yield chart's counts, and a history
// that cannot be read.
#include "app/window/HistoryPage.h"
#include "WindowFixture.h"
#include "history/StationHistory.h"
#include "history/TimeText.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>

namespace mp::test {
namespace {

// Each record's pass flag and final status both follow from the code: 0 passes and names the
// success status, any other code fails. The two steps last 1500 and 58500 ms, which add up to the
// 60000 ms between startMs and endMs.
history::RunRecord record(int port, const std::string& serial, uint32_t code, int64_t start) {
    history::RunRecord r;
    r.recordId = history::newRecordId();
    r.station = "ST-1";
    r.runId = history::newRunId(start);
    r.port = port;
    r.runKind = "production";
    r.serial = serial;
    r.configName = "Demo";
    // A SHA-256 digest written in hex is 64 characters long.
    r.configSha256 = std::string(64, 'a');
    r.pass = code == 0;
    r.resultCode = code;
    r.finalStatus = code ? "Pretest error" : "Initial card Successful";
    r.startMs = start;
    r.endMs = start + 60000;
    r.day = history::localDayText(start);
    r.steps = {{"Check Run mode", start, 1500}, {"DoPretest", start + 1500, 58500}};
    return r;
}

class HistoryPageTest : public WindowTest {
protected:
    // Seeds four runs. Three are 1, 2 and 3 hours old, and the one on port 1 (KA0002, code 0x0D01)
    // fails. KA0004 is 40 days old, so it lies outside the default day range.
    void seed() {
        std::string error;
        auto h = history::StationHistory::open({"ST-1", dir.str() + "Log File/history.db", ""}, error);
        ASSERT_TRUE(h) << error;
        const int64_t now = history::nowMs(), hour = 3600 * 1000;
        for (const auto& r :
             {record(0, "KA0001", 0, now - 3 * hour), record(1, "KA0002", 0x0D01, now - 2 * hour),
              record(2, "KA0003", 0, now - hour), record(3, "KA0004", 0, now - 40 * 24 * hour)})
            ASSERT_TRUE(h->add(r, error)) << error;
    }
    HistoryPage& page() { return *p().historyPage; }
    // The page fills in after the tab switch, so reading the rows waits until it reports idle.
    void showPage() {
        p().PC_Main->setCurrentIndex(kTsHistory);
        ASSERT_TRUE(waitFor([this] { return page().idle(); }));
    }
    // Only rows left visible are counted, because the text filter hides rows rather than removing
    // them. Column 4 holds the serial.
    std::vector<std::string> shownSerials() {
        std::vector<std::string> out;
        QTreeWidget* list = page().LV_History;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (!list->topLevelItem(i)->isHidden())
                out.push_back(list->topLevelItem(i)->text(4).toStdString());
        return out;
    }
};

TEST_F(HistoryPageTest, RecordsNewestFirstWithTheirFiltersStepsAndYield) {
    seed();
    start();
    showPage();
    // Newest first: KA0003 is 1 h old, KA0002 2 h and KA0001 3 h. Row 1 is therefore KA0002, the
    // failing run.
    EXPECT_EQ(shownSerials(), (std::vector<std::string>{"KA0003", "KA0002", "KA0001"})) << "the last 7 days";
    EXPECT_EQ(page().LV_History->topLevelItem(1)->text(5), "FAIL");
    EXPECT_NE(page().CH_Yield->chart()->title().indexOf("(2 passed, 1 failed)"), -1)
        << page().CH_Yield->chart()->title().toStdString();

    // The lower-case text still finds KA0002, so the filter ignores case.
    page().EDT_HistoryFilter->setText("ka0002");
    EXPECT_EQ(shownSerials(), std::vector<std::string>{"KA0002"});
    page().EDT_HistoryFilter->clear();

    page().CMB_HistoryDays->setCurrentIndex(3); // all records
    ASSERT_TRUE(waitFor([this] { return page().idle(); }));
    EXPECT_EQ(shownSerials().size(), 4u);
    page().CMB_HistoryResult->setCurrentIndex(2); // FAIL
    ASSERT_TRUE(waitFor([this] { return page().idle(); }));
    EXPECT_EQ(shownSerials(), std::vector<std::string>{"KA0002"});

    // After the FAIL filter, row 0 is KA0002. Its 58500 ms step shows as 58.5 seconds, and its
    // port 1 is shown as port 2.
    page().LV_HistoryDblClick(page().LV_History->topLevelItem(0));
    ASSERT_TRUE(waitFor([this] { return page().idle() && page().FM_HistorySteps->isVisible(); }));
    QTreeWidget* steps = page().FM_HistorySteps->LV_HistorySteps;
    ASSERT_EQ(steps->topLevelItemCount(), 2);
    EXPECT_EQ(steps->topLevelItem(1)->text(0), "DoPretest");
    EXPECT_EQ(steps->topLevelItem(1)->text(2), "58.5");
    EXPECT_NE(page().FM_HistorySteps->LB_HistoryDrive->text().indexOf("KA0002, port 2"), -1);
}

// An unreadable file gives an empty list and a visible reason, and the file is left exactly as it
// was.
TEST_F(HistoryPageTest, AHistoryThatCannotBeReadSaysSoAndShowsNoRows) {
    writeFile("Log File/history.db", "not a database");
    start();
    showPage();
    EXPECT_EQ(page().LV_History->topLevelItemCount(), 0);
    EXPECT_TRUE(page().LB_HistoryProblem->isVisible());
    EXPECT_NE(page().LB_HistoryProblem->text().indexOf("The run history cannot be read: "), -1);
    EXPECT_EQ(readFile("Log File/history.db"), "not a database");
}

} // namespace
} // namespace mp::test
