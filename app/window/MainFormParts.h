// The state and the widgets of TMainForm. Not read by moc: the handlers'
// files include it, the form header only forward-declares it.
#pragma once

#include "app/window/MainForm.h"
#include "app/window/RdtResultPage.h"
#include "app/window/WindowJob.h"
#include "app/window/WindowLineLink.h"
#include "app/window/WindowPowerView.h"
#include "app/window/WindowRunView.h"
#include "diag/RdtReport.h"
#include "settings/FlashDb.h"
#include "settings/ConfigStore.h"
#include "settings/ProductConfig.h"
#include "settings/RunOptions.h"
#include "settings/SystemIni.h"
#include "workflow/RunControl.h"
#include "workflow/RunHistory.h"
#include "workflow/Station.h"

#include <QElapsedTimer>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;
class QFrame;
class QLabel;
class QToolButton;
class QCheckBox;
class QProgressBar;
class QTabWidget;
class QTimer;
class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPushButton;
class QAction;
class QMenu;

namespace mp {

class TFM_CfgPassWord;
class TFM_PretestErrorCode;
class TFM_SmartTemperatureOffsetSet;
class TFM_ManulDriving;
class TFM_RdtSetting;
class IdTablePage;
class HistoryPage;
class TFM_BarCode;
class TFM_ParvexEditor;
struct ConfigField;

// The controls of one port: its button and check box on the port strip and
// its panel on the main page.
struct PortControls {
    QToolButton* SBT_Device = nullptr;
    QCheckBox* CB_Device = nullptr;
    QToolButton* TSB_DeviceInformation = nullptr;
    QFrame* PL_Device = nullptr;
    QProgressBar* CG_Device = nullptr;
    QLabel* LB_Device = nullptr;
    QLabel* LB_DeviceMode = nullptr;
    QFrame* PL_StatusDevice = nullptr;
    QLabel* LB_DeviceStatus = nullptr;
    QLabel* IMG_FormatHdd = nullptr;
};

enum PageIndex { kTsMain = 0, kTsParameter = 1, kTsRdtResult = 2, kTsIdTable = 3, kTsHistory = 4 };

struct MainFormParts {
    explicit MainFormParts(TMainForm* f) : form(f) {}

    TMainForm* form;
    MainFormStart start;

    // ---- Model
    StationSettings settings;
    ConfigStore store;
    ProductConfig config;
    // The configuration as the page showed it right after loading, and its
    // name: what differs from it is an edit not saved yet.
    ProductConfig shownConfig;
    std::string shownConfigName;
    // The program folder holds neither "System.ini" nor "Config\": the
    // operator is told at start-up. A folder that is not there at all is
    // not made by the window.
    bool noStation = false;
    bool noProgramFolder = false;
    CurrentFlash flash;
    KeySelectionState keys;
    std::string flashDbName;

    // ---- Port model
    // The station: platform, controllers, the port model (sets, records,
    // panels) and the activity lease. The window reads and writes the
    // model's sets and panels on its own thread while it holds no lease
    // that a job runs under elsewhere.
    std::unique_ptr<Station> station;
    // The power steps' view; the run's finish switches power through it.
    std::unique_ptr<WindowPowerView> powerView;
    // The line controller's link (VendorName "Borvitz"); the run reports to
    // it, so it outlives the run.
    std::unique_ptr<WindowLineLink> lineLink;
    // The station's run history (null: it cannot be kept, and historyUnusable
    // says why; no run starts then). The run writes to it, so it is
    // declared before the run.
    std::unique_ptr<history::StationHistory> history;
    std::string historyUnusable;
    // The run uses the station and the view, so it is declared after them
    // and goes first.
    std::unique_ptr<WindowRunView> runView;
    std::unique_ptr<RunControl> runControl;
    bool closing = false;
    bool snChangerMode = false;
    bool warningBlinkRed = false;
    int mpInitialTag = 0;
    int pcMainTag = 0;
    int ignoreChanges = 0; // >0 while the model is being put into the widgets
    uint32_t logicalDrives = 0;
    // A command-line run's exit status: 0 every started port passed, 1 one
    // failed or no drive was found, 2 the run was refused or never started.
    int exitStatus = 2;
    bool startPending = false; // Start waits for TS_Main to be shown
    // One job at a time runs off the window's thread under jobLease: a scan
    // (Scan) or the flash-id read of "Auto" (DriveRead). A scan asked for
    // during the read waits in afterFlashIdRead so the drive is not rebound
    // under it.
    Station::Lease jobLease;
    std::unique_ptr<WindowJob> job;
    std::function<void()> afterFlashIdRead;
    bool scanning() const { return jobLease && jobLease.activity() == Station::Activity::Scan; }
    bool readingFlashId() const { return jobLease && jobLease.activity() == Station::Activity::DriveRead; }
    // A Power button's step (and the rescan after Power ON) off the window's thread.
    bool powering() const { return jobLease && jobLease.activity() == Station::Activity::Power; }
    // >0 while a core call switches power on the window's thread (the finish
    // of a run).
    int powerOnThread = 0;
    // What a Power step off the window's thread does when it has ended
    // (ReStart's Start, the close after Exit's Power ON); given whether the
    // step succeeded.
    std::function<void(bool ok)> afterPowerStep;
    PortModel& model() { return station->model(); }
    const PortModel& model() const { return station->model(); }

    // ---- Widgets
    QWidget* PL_BaseForm = nullptr;
    QFrame* PL_Device = nullptr;
    QTabWidget* PC_Main = nullptr;
    std::array<PortControls, kPorts> ports{};
    QButtonGroup* deviceGroup = nullptr;
    QToolButton* SBT_ScanDevice = nullptr;
    QLabel* IMG_Tester = nullptr;
    QLabel* Label_Beta = nullptr;
    QPushButton* BTN_Start = nullptr;
    QPushButton* BTN_ReStart = nullptr;
    QPushButton* BTN_PowerON = nullptr;
    QPushButton* BTN_PowerOFF = nullptr;
    QPushButton* BTN_RdtPowerOFF = nullptr;
    // "Stop Repeat MP": lies over the Power buttons while a Repeat MP series
    // goes on, outside the form a run disables.
    QPushButton* BTN_StopRepeatMP = nullptr;
    QLineEdit* EDT_InitialCardTime = nullptr;
    // What the last file set wrote as model name and firmware revision;
    // Start hands them to the drives when it builds no file set itself.
    QLineEdit* EDT_CacheMn = nullptr;
    QLineEdit* EDT_CacheFwRev = nullptr;
    QFrame* PL_ConfigList = nullptr;
    QComboBox* CMB_ConfigList = nullptr;
    QFrame* PL_ConfigButton = nullptr;
    QFrame* PL_KeyRevocation = nullptr;
    QCheckBox* CB_ConfigEditEnable = nullptr;
    QFrame* StatusBar1 = nullptr;
    std::array<QLabel*, 3> LB_StatusBar{};
    QLabel* LB_ProgrameFuse = nullptr;
    QLabel* LB_ProductionFlag = nullptr;
    QMenu* MI_File = nullptr;
    QAction* MI_Exit = nullptr;
    QAction* MI_PretestErrorCode = nullptr;
    QAction* MI_About = nullptr;
    QAction* MI_Version = nullptr;
    QAction* MI_Aspi = nullptr;
    QMenu* MI_FileMenu = nullptr;

    // ---- Timers
    QTimer* TM_MainFormPos = nullptr;
    QTimer* TM_WaitInitializeCardFinish = nullptr;
    QTimer* TM_MpInitial = nullptr;
    QTimer* TM_Pretest = nullptr;
    QTimer* TM_DevSelUpdate = nullptr;
    QTimer* TM_CheckMode = nullptr;
    QTimer* startupWait = nullptr; // the 900 ms between the mode timer's start and the first scan tick
    QElapsedTimer startupClock;    // since the mode timer started

    // ---- Secondary forms
    TFM_CfgPassWord* FM_CfgPassWord = nullptr;
    TFM_PretestErrorCode* FM_PretestErrorCode = nullptr;
    TFM_SmartTemperatureOffsetSet* FM_SmartTemperatureOffsetSet = nullptr;
    TFM_ManulDriving* FM_ManulDriving = nullptr;
    TFM_RdtSetting* FM_RdtSetting = nullptr;
    // The " ID Table " page's views with the flash map and bad-block forms.
    IdTablePage* idTable = nullptr;
    // The " RDT Result " page with its report, Read RDT and Save RDT.
    RdtResultPage* rdtPage = nullptr;
    HistoryPage* historyPage = nullptr;

    // ---- Barcodes and Parvex files (MainFormOperator.cpp)
    TFM_BarCode* FM_BarCode = nullptr;
    TFM_ParvexEditor* FM_ParvexEditor = nullptr;
    // The tables of the barcode entry just completed: they serve the next
    // run that starts, and no other.
    std::optional<BarcodeTables> barcodes;
    // File choices (a folder and a filter in, a path or nothing out); tests
    // put their own in.
    std::function<QString(QWidget* owner, const QString& folder, const QString& filter)> chooseFile;
    void connectOperatorHandlers();
    // AutoBarCode at Start: a fresh entry; its tables when it was completed.
    std::optional<BarcodeTables> askBarcodes() const;
    // The row's Parvex file selection (BTN_LoadParvexClick).
    void chooseParvexFile(bool frontEnd);

    // ---- Lookup of any control by its component name
    template <class W> W* get(const char* name) const;
    QWidget* widget(std::string_view name) const;

    // Layout builders (MainFormLayout.cpp, MainFormParameter.cpp)
    void buildForm();
    void buildPortStrip(QWidget* parent);
    void buildMainPage(QWidget* page);
    void buildParameterPage(QWidget* page);
    void buildRdtResultPage(QWidget* page);
    void buildIdTablePage(QWidget* page);
    void buildMenus();
    void buildStatusBar(QWidget* parent);
    void buildHiddenPanel(QWidget* parent);
    void buildKeyRevocationPanel(QWidget* parent);
    void buildTimers();
    void connectHandlers();
    void connectParameterHandlers();
    void fillFixedLists();

    // Station settings and control states
    void applyControlStates(const ControlStates& states);
    void applyStationSettings();
    MainFormGeometry designGeometry() const;

    // Configuration binding (MainFormConfig.cpp)
    void listConfigurations();
    void loadSelectedConfiguration();
    void showConfig(const ProductConfig& cfg);
    ProductConfig collectConfig() const;
    // One field of the table between its component and the configuration.
    void showField(const ConfigField& f, const ProductConfig& cfg);
    void collectField(const ConfigField& f, ProductConfig& cfg) const;
    ConfigContext configContext() const;
    std::vector<ConfigSectionHook> sectionHooks();
    std::string selectedConfigName() const;
    // Edit mode is on and the page differs from what was loaded.
    bool hasUnsavedEdits() const;
    void enterTab();
    bool runFlashLookup();
    // "Auto": the focused drive's status block came back (empty when the
    // drive did not answer); the search fills CMB_AutoFlash.
    void finishFlashIdRead(std::optional<std::vector<uint8_t>> controllerInfo);
    void showFlashIdMatches(const FlashIdSearchResult& result);
    // With ParvexV2 each Parvex row's file must lie in the firmware folder.
    void checkParvexRows();
    void setStatus(int line, const QString& text);

    // Ports (MainFormPorts.cpp)
    using ScanJob = std::function<ScanOutcome(Station&, const Station::Lease&, const ScanSettings&,
                                              const PanelViewState&)>;
    void startScan(bool clearStatus, std::function<void()> then);
    void runScan(bool clearStatus, ScanJob job, std::function<void()> then);
    ScanSettings scanSettings() const;
    void finishScan(const ScanOutcome& outcome, bool clearStatus);
    void applyPortPanel(int port, const PortPanel& panel, bool clearStatus);
    void applyPortPanels(bool clearStatus);
    // A power step changed the port buttons (glyph, caption) and the hints.
    void applyPortButtons();
    // After a run: captions, caption colour, the hint, IMG_FormatHdd; the
    // status line and the gauge stay as the run left them.
    void applyFinishedPanel(int port, const PortPanel& panel);
    // A worker's report: gauge colour and progress, and the status line
    // when the report has a text.
    void showPortStatus(int port, const PortStatus& status);
    void resetPortsEmptyLook(bool clear);
    void syncPortButtons();
    // A present port's button or check box changed: several ports may be
    // chosen on the Main page, one focused port elsewhere.
    void selectPort(int port, bool checked);
    void setDeviceGroupForPage();
    bool portPresent(int port) const { return hasPort(model().sets.PresentPorts, port); }

    // Runs (MainFormRun.cpp)
    void openStation(std::unique_ptr<Station> replacement);
    // The runs report to the line controller's link, which weighs its
    // requests against the station and the run.
    void attachLineLink();
    RunRequest runRequest() const;
    RunOptions runOptions() const;
    // Start as its button runs it: on the Main page (switched to first,
    // 500 ms before); false when no Start can begin now.
    bool beginStart();
    void startRun();
    // What the window does after Start (or ReStart) said whether a run began.
    void afterStart(bool started, const StartOutcome& outcome);
    // A Start that could not go on after its page switch.
    void afterStartRefused();
    void applyStartOutcome(const StartOutcome& outcome);
    void finishRun(const FinishOutcome& outcome);
    void endCommandLineRun(int status);

    // Power, ReStart, Repeat MP (MainFormPower.cpp)
    void connectPowerHandlers();
    // A Power button's step off the window's thread; status: the status
    // line's text until the step's own texts come; then: see afterPowerStep.
    // False when the step could not begin (another is under way).
    bool startPower(bool on, const QString& status = {}, std::function<void(bool ok)> then = {});
    // ReStart: Power ON and its rescan off the window's thread, then Start.
    void startReStart(bool fromRepeat);
    void endPowerStep(bool on, const PowerOutcome& power, const std::optional<ScanOutcome>& scan);
    void applyPowerControls(const PowerControls& c);
    void showPowerProblems(const std::vector<std::string>& problems, bool failed);
    void repeatRun(const FinishOutcome& finished);
    // A Repeat MP series: its next run is due (the pause, or the Power ON of
    // its ReStart); a Stop cancels it.
    bool repeatPending = false;
    bool repeatSeriesOn() const;
    void stopRepeat();
    // Shows "Stop Repeat MP" while a series runs or its next run is due.
    void showRepeatStop();

    // Closing (MainForm.cpp). Exit's Power ON runs off the window's thread;
    // the window closes when it has ended.
    enum class ExitStep { None, Powering, Ready };
    ExitStep exitStep = ExitStep::None;
    bool exitAsked = false; // File > Exit: the operator's own close
    // Why the window cannot close now; empty when it can.
    std::string closeRefusal() const;
    // The operator's close with unsaved configuration edits: asked first.
    bool dropUnsavedEditsForClose();

    bool commandLine() const { return (start.commandLineFlags & 1) != 0; }
};

template <class W> W* MainFormParts::get(const char* name) const {
    return qobject_cast<W*>(widget(name));
}

} // namespace mp
