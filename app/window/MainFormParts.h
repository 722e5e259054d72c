// The state and the widgets of TMainForm. Not read by moc: the handlers'
// files include it, the form header only forward-declares it.
#pragma once

#include "app/window/MainForm.h"
#include "app/window/PortScan.h"
#include "settings/FlashDb.h"
#include "settings/ProductConfig.h"
#include "settings/RunOptions.h"
#include "settings/SystemIni.h"

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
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

// Per-port buffers, allocated once at start-up. A block that could not be
// allocated stays empty and its ports see a size of 0.
struct PortBuffers {
    std::vector<uint8_t> rdt; // 12 x RDTResultSize, zeroed
    std::vector<uint8_t> uid; // 12 x 1024
    std::vector<uint8_t> bad; // 12 x 512 KiB
    size_t rdtSize = 0;
    size_t uidSize = 0;
    size_t badSize = 0;
    void allocate(size_t rdtResultSize);
};

enum PageIndex { kTsMain = 0, kTsParameter = 1, kTsRdtResult = 2, kTsIdTable = 3 };

struct MainFormParts {
    explicit MainFormParts(TMainForm* f) : form(f) {}

    TMainForm* form;
    MainFormStart start;

    // ---- Model
    StationSettings station;
    ConfigStore store;
    ProductConfig config;
    RunOptions run;
    CurrentFlash flash;
    KeySelectionState keys;
    std::string flashDbName;

    // ---- Port model
    uint16_t presentPorts = 0;
    uint16_t selectedPorts = 0;
    uint16_t focusedPort = 0;
    uint16_t runningPorts = 0;
    uint16_t rdtReadPorts = 0;
    int deviceCount = 0;
    bool usbBridgeMode = false;
    bool testerPresent = false;
    bool rdtResultsAvailable = false;
    bool closing = false;
    bool snChangerMode = false;
    bool warningBlinkRed = false;
    int mpInitialTag = 0;
    int pcMainTag = 0;
    int ignoreChanges = 0; // >0 while the model is being put into the widgets
    uint32_t logicalDrives = 0;
    PortBuffers buffers;
    std::unique_ptr<PortScanner> scanner;
    // One scanner job at a time runs on scanThread: a scan (scanning) or the
    // flash-id read of "Auto" (readingFlashId). A scan asked for during the
    // read waits in afterFlashIdRead so the drive is not rebound under it.
    std::thread scanThread;
    bool scanning = false;
    bool readingFlashId = false;
    std::function<void()> afterFlashIdRead;
    // Button and caption texts kept across a read-RDT run.
    std::array<QString, kPorts> savedButtonText;
    std::array<QString, kPorts> savedCaptionText;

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
    QLineEdit* EDT_InitialCardTime = nullptr;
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
    QAction* MI_Version = nullptr;
    QAction* MI_Aspi = nullptr;
    QMenu* MI_FileMenu = nullptr;

    // ---- Timers
    QTimer* TM_MainFormPos = nullptr;
    QTimer* TM_WaitInitializeCardFinish = nullptr;
    QTimer* TM_MpInitial = nullptr;
    QTimer* TM_ReadRdtCounter = nullptr;
    QTimer* TM_Pretest = nullptr;
    QTimer* TM_DevSelUpdate = nullptr;
    QTimer* TM_CheckMode = nullptr;
    QTimer* startupWait = nullptr; // the 900 ms between construction and the first scan tick

    // ---- Secondary forms
    TFM_CfgPassWord* FM_CfgPassWord = nullptr;
    TFM_PretestErrorCode* FM_PretestErrorCode = nullptr;
    TFM_SmartTemperatureOffsetSet* FM_SmartTemperatureOffsetSet = nullptr;
    TFM_ManulDriving* FM_ManulDriving = nullptr;
    TFM_RdtSetting* FM_RdtSetting = nullptr;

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
    ConfigContext configContext() const;
    std::vector<ConfigSectionHook> sectionHooks();
    std::string selectedConfigName() const;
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
    using ScanJob = std::function<PortScanView(PortScanner&, const ScanRequest&)>;
    void startScan(bool clearStatus, std::function<void()> then);
    void runScan(bool clearStatus, ScanJob job, std::function<void()> then);
    ScanRequest scanRequest(bool clearStatus) const;
    void finishScan(const PortScanView& view, bool clearStatus);
    void applyPortPanel(int port, const PortPanel& panel, bool clearStatus);
    std::array<PortPanel, kPorts> panels{};
    void resetPortsEmptyLook(bool clear);
    void syncPortButtons();
    // A present port's button or check box changed: several ports may be
    // chosen on the Main page, one focused port elsewhere.
    void selectPort(int port, bool checked);
    void setDeviceGroupForPage();
    bool portPresent(int port) const { return (presentPorts >> port) & 1; }
};

template <class W> W* MainFormParts::get(const char* name) const {
    return qobject_cast<W*>(widget(name));
}

} // namespace mp
