// Product configurations: one "Config\<name>.ini" per drive model.
//
// ProductConfig is the in-memory configuration, one field per key of the
// file, holding what the Parameter page shows after loading (so a clock that
// matches no list item already reads as the list's first item, a model name
// already carries its padding). The window binds its controls to these
// fields; everything that depends on list contents is a function over the
// fixed lists below, so loading, saving and the Linux file set work without
// a window.
#pragma once

#include "settings/ControlState.h"
#include "settings/RunOptions.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mp {

class IniFile;
struct StationSettings;

struct ProductConfig {
    // Every field at its default. The defaults are declared once, in the
    // field table (settings/ConfigFields.cpp), which loading a file that
    // lacks a key reads too; the braces below only keep a field the table
    // would miss from holding garbage.
    ProductConfig();

    // [OPTION]
    bool CidEnable{}; // CB_ParvexEnable
    std::string ParvexFile;
    std::string ParvexFile_FE;

    // [TESTPROCEDURE]
    std::string FlashPartNum; // CMB_AutoFlash
    std::string FailTimeOut;  // EDT_InitTimeOut, seconds
    int32_t SNRULE{};         // CMB_SerialMode index
    int32_t SNINDEX{};        // CMB_SerialLen index (length = index + 4)
    std::string SERIALBEGIN;
    std::string SERIALEND;
    std::string SERIALMASK;
    std::string MaskStartPos;
    std::string MaskEndPos;
    bool EnableAutoDateMask{};
    std::string IEEE;
    std::string ExtID;
    std::string VsExtID;
    std::string OrdaComponentID;
    std::string GUID;
    std::string ModelName; // as shown: padded to 40 characters with spaces unless NotPaddingSpace

    // [CID]
    std::string PCIVendorID;
    std::string PCIDeviceID;
    std::string PCISubsystemVendorID;
    std::string PCISubSystemID;
    std::string NVMeVendorID;
    std::string NVMeSubSystemID;
    bool ThermalThrottleEnable{};
    std::string MT1;
    std::string MT2;
    std::string MT3;
    int32_t ASPMSupport{}; // CMB_ASPMSupport index
    bool ASPM_L1_1{};
    bool ASPM_L1_2{};
    bool PowerClockManagement{};
    int32_t PS0SysClock{};   // MHz of the selected item
    int32_t PS0LDPCClock{};  // MHz of the selected item
    int32_t PS0FlashClock{}; // MHz of the selected item

    // [TESTPROCEDURE]
    std::string FWRevision; // as shown: padded to 8 characters when not empty

    // [CID]
    bool EnableSlcNsPercentage{};
    int32_t SlcNsPercentage{}; // percentage of the selected item

    // [TESTPROCEDURE]
    bool FormatSet{};
    int32_t FormatFS{};      // 0 FAT32, 1 NTFS, 2 exFAT
    int32_t PretestOption{}; // CMB_ReferenceBad index
    bool KeepRDTResult{};
    bool CheckRDTResult{};
    bool CheckFlashID{};
    bool RdtAutoSaveLog{};
    bool DoQC{};
    bool ProgramEfuse{};
    bool ProductionFlag{};
    bool ProgramSignFWKey{};
    bool ProgramFwAES{};
    bool KeyRevocation{};
    bool DoAutoSignCSSHeader{};
    bool DoReplaceKeyManifest{};
    int32_t RSAKeysItemIndex{}; // CMB_RSAKeys index, also the current key-set index
    bool DoCopyCompare{};
    int32_t RWCPattenIndex{};     // CMB_Patten index
    std::string RWCPattenMB;      // EDT_Patten2 text
    std::string RWCPattenPercent; // EDT_Patten1 text
    // RB_Patten2 checked (RB_Patten1 is its opposite). Both RWCPattenType
    // and CopyCompareCap are written from it; CopyCompareCap is read last
    // and so decides.
    bool CopyCompareCap{};
    bool ClearCopyCompare{};
    bool ProgramRDT{};
    bool EnableEndToEnd{};
    bool ManualDriving{};
    int32_t FormFactor{};     // CMB_FormFactor index
    int32_t CapacityMethod{}; // CMB_CapacityType index
    std::string DiskCapacity; // CMB_DiskSize item text
    std::string ManualSize;   // EDT_Sectors
    bool EnableChCeMap{};
    std::array<bool, 4> CESelect{};
    std::array<bool, 4> CHSelect{};
    uint8_t KeyRevocationMap{}; // bit n = CB_KeyRevocation<n>

    // [PSID]
    std::string MSIDInfo;
    std::string PSIDInfo;

    // [CID] SmartTemperatureOffsetA1 ... A6
    std::array<std::string, 6> SmartTemperatureOffset{};

    friend bool operator==(const ProductConfig&, const ProductConfig&) = default;
};

// ---- Fixed option lists of the Parameter page (index stored -> text shown)

namespace lists {
inline constexpr std::array<std::string_view, 3> kSerialModes = {"Update SN", "No Increase", "Keep SN"};
inline constexpr std::array<std::string_view, 4> kReferenceBad = {
    "0. Reference Original Bad", "1. Don't Reference Original Bad", "2. Reference Runtime Bad",
    "3. Reference RDT Bad"};
inline constexpr std::array<std::string_view, 6> kFormFactors = {"2.5 Inch", "EVB", "HalfSlim",
                                                                 "BGA",      "M.2", "CFexpress"};
inline constexpr std::array<std::string_view, 3> kCapacityTypes = {"IDEMA", "Manual", "Manual IDEMA"};
inline constexpr std::array<std::string_view, 4> kAspmSupport = {"No", "L0s", "L1", "L0s & L1"};
inline constexpr std::array<std::string_view, 8> kPattens = {"0~255", "0x00", "0xFF", "0x55",
                                                             "0xAA",  "0x5A", "0xA5", "Random"};
inline constexpr std::array<std::string_view, 7> kSlcNsPercentages = {"0%",  "10%", "20%", "30%",
                                                                      "40%", "50%", "100%"};
inline constexpr std::array<int, 15> kPs0SysClockMHz = {650, 600, 575, 550, 525, 500, 475, 450,
                                                        400, 350, 325, 250, 100, 50,  25};
inline constexpr std::array<int, 13> kPs0LdpcClockMHz = {600, 500, 400, 325, 266, 200, 166,
                                                         133, 100, 83,  66,  40,  33};
inline constexpr std::array<int, 14> kPs0FlashClockMHz = {600, 533, 500, 400, 325, 266, 200,
                                                          166, 133, 100, 83,  66,  40,  33};
inline constexpr int kSerialLenMin = 4; // CMB_SerialLen shows "4" ... "20"
inline constexpr int kSerialLenCount = 17;

std::vector<std::string> serialModes();
std::vector<std::string> serialLengths();
std::vector<std::string> referenceBad();
std::vector<std::string> formFactors();
std::vector<std::string> capacityTypes();
std::vector<std::string> aspmSupport();
std::vector<std::string> pattens();
std::vector<std::string> slcNsPercentages();
// Clock items as shown: "%3d Mhz".
std::vector<std::string> clockItems(std::span<const int> mhz);
std::vector<std::string> ps0SysClocks();
std::vector<std::string> ps0LdpcClocks();
std::vector<std::string> ps0FlashClocks();
} // namespace lists

// What the main window shows before any configuration is loaded (indexes).
struct ParameterPageStart {
    int SerialMode = 0;
    int SerialLen = 16;
    int SlcNsPercentage = 0;
    int ReferenceBad = 0;
    int FormFactor = 4;
    int AspmSupport = 0;
    int Ps0SysClock = 0;
    int Ps0LdpcClock = 0;
    int Ps0FlashClock = 0;
};

// ---- Conversions that depend on list contents

// Leading decimal number of an item (leading spaces skipped); 0 without one.
int64_t itemNumber(std::string_view item);
// Index of the first item whose leading number equals value; 0 when none
// does; -1 for an empty list. Clocks and the SLC percentage select this way.
int selectByNumber(std::span<const std::string> items, int64_t value);
// The number a clock or percentage key is saved as: the selected item's
// leading number (value itself when it matches an item, else item 0's).
int32_t normalizeByNumber(std::span<const std::string> items, int64_t value);

// Capacity in GB a text stands for: "2TB" -> 2048 (up to 3 digits x 1024),
// "512GB" -> 512 (up to 4 digits); nullopt for any other text.
std::optional<int64_t> capacityOfText(std::string_view text);
// Index of CMB_DiskSize to select for a stored DiskCapacity (0 = "Auto").
int selectDiskCapacity(std::span<const std::string> items, std::string_view stored);

// Fixed-width text field as the edit shows it: the text (cut to width) over
// a field of pad bytes, up to the first NUL. notPaddingSpace pads with NUL.
std::string paddedField(std::string_view text, size_t width, bool notPaddingSpace);
inline constexpr size_t kModelNameWidth = 40;
inline constexpr size_t kFwRevisionWidth = 8;
std::string modelNameAsShown(std::string_view text, bool notPaddingSpace);
// Empty stays empty; otherwise an 8-character field.
std::string fwRevisionAsShown(std::string_view text, bool notPaddingSpace);

// FormatFS as the radio buttons keep it: 0, 1 or 2, anything else 0.
int32_t normalizeFormatFS(int64_t value);

// What loading and saving need from the station.
struct ConfigContext {
    bool NotPaddingSpace = true;
    bool ShowCustomerParvexSetting = true;
    std::vector<std::string> DiskSizeItems = {"Auto"}; // items of CMB_DiskSize

    static ConfigContext fromStation(const StationSettings& station);
};

// ---- Key revocation and key-set selection

inline constexpr std::string_view kMsgRevocationContainsSignKey =
    "Selected revocation keys can NOT contain selected atuo sign key";
inline constexpr std::string_view kMsgSignKeyInRevocation =
    "Selected auto sign key can NOT be part of selected revocation keys";
inline constexpr std::string_view kMsgPasswordInvalid = "Password was invalid";

// Whether bit index of an 8-bit map is set (false for indexes outside 0..7).
bool mapHasKey(uint8_t map, int32_t index);

struct KeyCheck {
    bool accepted = true;
    std::string message; // error text when refused
};

// "OK" of the key revocation panel with the boxes' map.
KeyCheck checkRevocationMap(uint8_t boxesMap, bool autoSignChecked, int32_t keySetIndex);
// A new CMB_RSAKeys index while auto-sign is on.
KeyCheck checkKeySetChange(int32_t newIndex, bool keyRevocationChecked, uint8_t storedMap);

// The state the key revocation panel and key-set list work on: the map
// behind the boxes, the last accepted key-set index and whether the
// selection is valid (read by image assembly and the Linux file set).
struct KeySelectionState {
    uint8_t storedMap = 0;
    int32_t currentIndex = 0;
    bool valid = true;
};

// Panel "OK": on acceptance stores the map (the caller writes
// KeyRevocationMap to the configuration); on refusal the boxes go back to
// the stored map (returned in boxesMap) and the selection is invalid.
KeyCheck acceptRevocationPanel(KeySelectionState& st, uint8_t& boxesMap, bool autoSignChecked);
// Key-set change: on acceptance the new index becomes current (the caller
// writes RSAKeysItemIndex); on refusal the list returns to currentIndex.
KeyCheck acceptKeySetChange(KeySelectionState& st, int32_t newIndex, bool autoSignChecked,
                            bool keyRevocationChecked);

// ---- Enable rules of the Parameter page

// editEnabled = the access check passed (CB_ConfigEditEnable). Gives the
// enabled state of the editing controls and the forced unchecks. Controls
// whose names the layout leaves open: LB_MaskBeg, LB_MaskEnd, LB_MT1..3 and
// LB_Sectors (the unit label of EDT_Sectors, which gets a caption).
ControlStates parameterEnableStates(const ProductConfig& cfg, bool editEnabled);

// While "Do RDT" is checked, "Check RDT Result" and "Keep RDT Result" are not.
void applyDoRdtRule(ProductConfig& cfg);

} // namespace mp
