// Station settings: "System.ini" and the signing key sets of
// "RSA\RSAKeysDefine.ini".
//
// The settings are read once while the main window is built and only read
// afterwards; the few values the program writes back (window position, the
// two run-option boxes, the selected configuration name, a clamped PPID size)
// are written straight to the file, each write an atomic rewrite.
#pragma once

#include "settings/ControlState.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mp {

// One field per key of "System.ini", named after the key. Every field starts
// at zero / false / empty: without a "System.ini" that is what the station
// runs with (the table defaults only apply to a file that exists).
struct TSystemIni {
    // [INITIAL]
    int32_t CmdDefaultTimeOut = 0;       // seconds
    int32_t InitCardCmdTimeOut = 0;      // seconds, the run's time limit
    int32_t InitPtestCardCmdTimeOut = 0; // seconds, pre-test command
    std::string VendorName;              // "Borvitz" switches the host link on
    std::string IniName;                 // configuration selected last

    // [FUNCTION]
    bool ParvexV2 = false;
    bool EnableBarCode = false;
    bool AutoBarCode = false;
    bool UsbBridgeSupport = false;
    bool ShowDoNotPowerOff = false;
    bool ShowUseInboxDriver = false;
    bool ShowRepeatMP = false;
    bool ShowDownloadSPI = false;
    bool ShowDumpSystemBlock = false;
    bool DoNotPowerOff = false;
    bool UseInboxDriver = false;
    bool WaitMpIsp = false;
    bool WaitMpIsp2 = false;
    bool WaitResetCPU = false;
    bool ShowPowerOffAfterRDT = false;
    bool ReadRDTByMP = false;
    bool EnableFEPX = false;

    // [OPTION]
    bool DontFillSHA256 = false;
    bool BadInfoByPlane = false;
    bool BadInfoByDie = false;
    int32_t UsbPowerOnWaitTime = 0; // seconds
    int32_t FlashIdCheckLen = 0;    // bytes
    int32_t PS0FlashClockChk = 0;   // MHz, 0 = no check
    int32_t ResetCpuWaitTime = 0;   // milliseconds
    bool EnableReadFlashUidInRDT = false;
    bool FixPortEnable = false;
    bool TesterFixed = false;
    bool EnableReadTProgInRDT = false;
    bool EnableReadMaxEccByDieInRDT = false;
    bool NotPaddingSpace = false; // pad byte of text fields: 0x00 when set, else 0x20
    bool EnabledFwEncryption = false;
    bool EnableUpdatePX = false;
    bool ShowEditParvex = false;
    std::string SubNqnDomainName;
    std::string BorvitzUiName;
    bool EnablePPID = false;
    int32_t SizeOfPPID = 0; // at most 32
    bool ShowProgramEFuse = false;
    bool ShowThermalThrottle = false;
    bool ShowSmartTemperatureSet = false;
    bool ShowSetPower = false;
    bool ShowSetClock = false;
    bool EnablePSID = false;
    bool DoNotEraseBad = false;
    bool ManualExtID = false;
    bool UseEui64Ver1 = false;
    bool ShowGUID = false;
    bool ShowOrdaComponentId = false;
    bool ShowSlcNsPercentage = false;
    bool NSPercentageForCFX = false;
    bool ShowFormatDisk = false;
    bool ManualSpareRatio = false;
    bool ShowOnlyDownloadSPI = false;
    bool ShowScanBadCount = false;
    bool ShowCHCEMap = false;
    bool ShowRdtTProgSetting = false;
    bool ShowRDTDisableThermalThrottle = false;
    bool FlashChipODTOff = false;
    bool ShowWDBIST = false;
    bool ShowRdtTestMode = false;
    bool ShowRdtDebugSetting = false;
    int32_t RDTResultSize = 0; // bytes (the file holds KiB), at least 160 KiB
    bool ShowCustomerParvexSetting = false;
    bool ReplaceKeyManifest = false;
    bool AutoSignCSSHeader = false;
    bool ShowAutoGenFWBin = false;

    // [STATION] Name: the station's name in the run history (empty: the host name).
    std::string StationName;
    // [HISTORY] Database: the line's run-history database, a libpq connection
    // string or service name (empty: the station keeps its history alone).
    std::string HistoryDatabase;

    // Not read from "System.ini".
    bool ShowEraseSysBlock = false; // the "Erase System Block" box is never offered
    bool ENENGUIDChange = false;    // filled from "Setting.Set" by the serial-number change mode
};

struct TRSAKeyItemIni {
    std::string ItemDesc;      // shown in CMB_RSAKeys
    uint8_t ItemValue = 0;     // key-set number stamped into the images
    std::string ItemDirectory; // sub-folder of the key set
    std::string ItemFile;      // key file of the key set
};

struct TRSAKeySettingIni {
    // More key sets than this are not read: the key-set number is one byte.
    static constexpr int32_t kMaxItems = 256;

    int32_t TotalUnitItemNum = 0; // equals Items.size()
    std::string TotalUnitItemFolder;
    uint16_t KeyRevocationBitOffset = 0;
    std::vector<TRSAKeyItemIni> Items;
};

struct TCapacityEntry {
    int32_t Capacity = 0; // GB; 0 ends the table
    std::string Label;    // at most 7 characters
};

// The offered disk capacities. Entries hold what was read; a capacity of 0
// ends the table wherever it is walked, so list() is what the operator sees.
struct CapacityTable {
    static constexpr size_t kMaxEntries = 25;
    static constexpr size_t kMaxLabel = 7;

    std::vector<TCapacityEntry> Entries = builtIn();

    static std::vector<TCapacityEntry> builtIn();
    // Entries up to (not including) the first one with capacity 0.
    std::vector<TCapacityEntry> list() const;
    // "Auto" followed by the labels: the items of CMB_DiskSize.
    std::vector<std::string> diskSizeItems() const;
};

struct WindowPosition {
    int32_t MainFormX = 0; // left
    int32_t MainFormY = 0; // top
};

struct ScreenSize {
    int32_t width = 0;
    int32_t height = 0;
};

// Everything loading the station settings produces.
struct StationSettings {
    TSystemIni System;
    TRSAKeySettingIni RsaKeys;
    CapacityTable Capacities;
    WindowPosition Position;
    bool SystemIniExisted = false; // decides the write-backs and the loading-time control states
    // Index of CMB_RSAKeys accepted last: 0, or -1 with an empty list.
    int32_t RsaKeyIndex = -1;
    // Why a file could not be used (it then reads as empty and is never
    // rewritten); empty when all went well.
    std::string Error;
};

// Default of SubNqnDomainName for a file without that key.
inline constexpr std::string_view kDefaultSubNqnDomainName = "korvantronics";
// RDTResultSize floor in bytes.
inline constexpr int32_t kMinRdtResultBytes = 160 * 1024;
// Client size of the main window, used to bring an off-screen position back.
inline constexpr int32_t kMainFormWidth = 1040;
inline constexpr int32_t kMainFormHeight = 742;

// resolvePath("System.ini") and resolvePath("RSA\\RSAKeysDefine.ini").
std::string systemIniPath();
std::string rsaKeysDefinePath();

// Reads "System.ini" (and the key sets when AutoSignCSSHeader is on). With a
// screen size, a remembered window position beyond it is pulled back and
// written back; without one the position is taken as stored.
StationSettings loadStationSettings(std::optional<ScreenSize> screen = std::nullopt);
StationSettings loadStationSettings(const std::string& systemIni, const std::string& rsaKeysDefine,
                                    std::optional<ScreenSize> screen);

// Reads one "RSAKeysDefine.ini"; a missing file gives no key sets.
TRSAKeySettingIni loadRsaKeySettings(const std::string& path, std::string* error = nullptr);

// Parses one DiskCapacity value: leading number (sign, up to 4 digits),
// times 1024 when the text holds "TB"; the label is the text (7 characters).
TCapacityEntry parseCapacityValue(std::string_view value);

// Write-backs. Each returns false when nothing was written: the file is
// missing (where only an existing file is written), unusable, or the write
// failed. An unwritten position or box state only costs the next start its
// memory of it.
bool saveWindowPosition(const WindowPosition& pos, const std::string& systemIni = systemIniPath());
bool saveRunOptionBoxes(bool doNotPowerOff, bool useInboxDriver,
                        const std::string& systemIni = systemIniPath());
// IniName in [INITIAL]; createFile allows writing a "System.ini" that does not
// exist yet (the first configuration listing does so).
bool saveIniName(std::string_view name, bool createFile, const std::string& systemIni = systemIniPath());

// Design-time geometry of the few controls that others are moved to.
struct MainFormGeometry {
    int PL_LoadParvex_FE_Top = 36;
    int BTN_EditParvex_FE_Top = 36;
    int PL_SlcNsPercentage_Top = 196;
    int PL_eFuse_Height = 70;
    int PC_Main_Top = 88;
    int GB_PretestSet_Top = 8;
};

// The controls that the station settings decide: what loading sets (only
// when "System.ini" existed, else those controls keep their designed state)
// and the control-visibility pass that follows. flashDbHeaderCheck is the
// flash database header check's answer (1 = released database, no "BETA").
ControlStates stationControlStates(const StationSettings& settings, const MainFormGeometry& geometry = {},
                                   int flashDbHeaderCheck = 1);

// Serial-number change mode hides the eFuse warnings; otherwise
// LB_ProgrameFuse shows while CB_ProgramEfuse or CB_ProgramSignFWKey is
// visible and checked, LB_ProductionFlag while CB_ProductionFlag is.
struct WarningLabelInputs {
    bool snChangerMode = false;
    bool programEfuseShownChecked = false;
    bool programSignFwKeyShownChecked = false;
    bool productionFlagShownChecked = false;
};
struct WarningLabels {
    bool programEfuseVisible = false;
    bool productionFlagVisible = false;
};
WarningLabels warningLabels(const WarningLabelInputs& in);

} // namespace mp
