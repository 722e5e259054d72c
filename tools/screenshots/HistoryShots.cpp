/*
 * Makes the history page screenshots on a copied station in a temporary folder. It sets the
 * simulated first drive to report a pretest code, names the station, and seeds six earlier days of
 * runs into its history database. It then points the program folder at the copy, builds the main
 * window, runs one production pass, and saves the page in several states. Every wait and save is
 * folded into ok with &=, so a timeout does not stop the later shots but makes the whole call
 * return false.
 */
#include "HistoryShots.h"

#include "ShotKit.h"
#include "app/window/HistoryPage.h"
#include "app/window/MainForm.h"
#include "app/window/MainFormParts.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "history/StationHistory.h"
#include "history/TimeText.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtCharts/QChartView>
#include <filesystem>

namespace {

using shots::editIni;
using shots::settle;
using shots::waitUntil;

// The same name goes into System.ini and into every seeded record, so the seeded rows and the live
// run share one station.
constexpr const char* kStation = "ST-01";

// The week before today on this station: a production batch a day, a few
// drives failing at the pretest or running out of time, so that the chart
// has days to compare.
bool seedEarlierDays(const std::string& folder) {
    std::string error;
    auto h = mp::history::StationHistory::open({kStation, folder + "Log File/history.db", ""}, error);
    if (!h) {
        std::printf("FAILED to open the screenshot station's history: %s\n", error.c_str());
        return false;
    }
    const int64_t day = 24LL * 3600 * 1000;
    // Rounds the local time down to a whole multiple of a day. Each seeded batch then starts at
    // 9:00 of an earlier day, for example today minus six days plus nine hours.
    const int64_t today = mp::history::msOfLocal(mp::history::localOf(mp::history::nowMs())) / day * day;
    int serial = 1;
    // Six days of twelve ports each make 72 records, with serial numbers 1 to 72.
    for (int d = 6; d >= 1; --d) {
        const int64_t start = today - d * day + 9LL * 3600 * 1000;
        for (int p = 0; p < 12; ++p) {
            mp::history::RunRecord r;
            r.recordId = mp::history::newRecordId();
            r.station = kStation;
            r.runId = mp::history::newRunId(start);
            r.port = p;
            r.runKind = "production";
            r.serial = mp::format("AA0000000000000%05d", serial++);
            r.configName = "KV5190DL_BiCS4_512GB";
            // A drive fails the pretest when (p+d)%9 is 0, e.g. d=6, p=3. It runs out of time when
            // (p*d)%23 is 5, e.g. d=1, p=5. If both hold, the pretest result wins in the code and
            // the status.
            const bool pretestFail = (p + d) % 9 == 0, timeOut = (p * d) % 23 == 5;
            r.pass = !pretestFail && !timeOut;
            r.resultCode = pretestFail ? 0x0D01 : timeOut ? 0xFFFF : 0;
            r.finalStatus = pretestFail ? "Pretest error (Flash ID check)"
                            : timeOut   ? "(Initial card timeout)"
                                        : "Initial card Successful, Pretest Total FBlock Bad:12 ";
            // Ports start a second apart, and each run lasts 95 s plus 0.7 s per port, so port 3
            // runs 97.1 s.
            r.startMs = start + p * 1000;
            r.endMs = r.startMs + 95000 + p * 700;
            r.day = mp::history::localDayText(r.startMs);
            // The two steps end 78 s after the start, inside even the shortest 95 s run.
            r.steps = {{"DoPretest", r.startMs + 8000, 40000}, {"Write ISP", r.startMs + 48000, 30000}};
            if (!h->add(r, error)) {
                std::printf("FAILED to seed the screenshot station's history: %s\n", error.c_str());
                return false;
            }
        }
    }
    return true;
}

bool save(QWidget* w, const std::string& out, const char* name) {
    w->show();
    return shots::grabTo(w, out, name, 200);
}

// Column 5 holds the result. Returns null when no row reads "FAIL".
QTreeWidgetItem* firstFailure(QTreeWidget* list) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(5) == "FAIL") return list->topLevelItem(i);
    return nullptr;
}

} // namespace

bool historyScreenshots(const std::string& out, const CopyStation& copyStation) {
    const std::string folder =
        (std::filesystem::temp_directory_path() / "mptool-screenshots-history").string() + "/";
    if (!copyStation(folder)) return false;
    // Gives the live run's first drive the same pretest code, 0x0D01, that the seeded pretest
    // failures carry.
    editIni(folder + "Sim/Rig.ini", "Drive1", "PretestCode", "0x0D01");
    editIni(folder + "System.ini", "STATION", "Name", kStation);
    if (!seedEarlierDays(folder)) return false;
    mp::setProgramFolder(folder);

    mp::TMainForm form;
    form.show();
    mp::MainFormParts& p = form.parts();
    // The run is started only after the pretest error code menu is enabled and no scan is under
    // way, waiting up to 15 s. The run itself may take up to 60 s.
    bool ok = waitUntil([&] { return p.MI_PretestErrorCode->isEnabled() && !form.scanning(); }, 15000);
    form.BTN_StartClick();
    ok &= waitUntil([&] { return !form.running(); }, 60000);

    mp::HistoryPage& page = *p.historyPage;
    p.PC_Main->setCurrentIndex(mp::kTsHistory);
    // Waits until the list holds rows, not only until the page is idle, so the first shot is not
    // of an empty table.
    ok &= waitUntil([&] { return page.idle() && page.LV_History->topLevelItemCount() > 0; }, 15000);
    ok &= save(&form, out, "history.png");
    ok &= save(page.CH_Yield, out, "history_yield_chart.png");

    page.CMB_YieldBy->setCurrentIndex(2); // by result code
    ok &= waitUntil([&] { return page.idle(); }, 15000);
    ok &= save(page.CH_Yield, out, "history_yield_by_code.png");

    // The failed drive of the run just made, with the steps its worker showed.
    page.CMB_HistoryDays->setCurrentIndex(0);
    ok &= waitUntil([&] { return page.idle(); }, 15000);
    page.LV_HistoryDblClick(firstFailure(page.LV_History));
    // The steps frame is saved only once it is visible.
    ok &= waitUntil([&] { return page.idle() && page.FM_HistorySteps->isVisible(); }, 15000);
    ok &= save(page.FM_HistorySteps, out, "history_steps.png");
    page.FM_HistorySteps->hide();

    // The filter box narrows the table to what it holds.
    page.EDT_HistoryFilter->setText("timeout");
    page.CMB_HistoryDays->setCurrentIndex(3);
    ok &= waitUntil([&] { return page.idle(); }, 15000);
    ok &= save(&form, out, "history_filtered.png");
    page.EDT_HistoryFilter->clear();

    // A line that does not answer: the page says so and shows nothing old.
    p.settings.System.HistoryDatabase = "host=" + folder + "no-server dbname=line connect_timeout=2";
    page.refresh();
    ok &= waitUntil([&] { return page.idle(); }, 15000);
    ok &= save(&form, out, "history_unreachable.png");
    form.hide();
    return ok;
}
