/*
 * Builds the Parameter page's fixed option lists as text, converts stored numbers and texts to and
 * from list items, checks key revocation against the auto-sign key set, and works out which
 * controls are enabled. Clock and percentage keys select the first item with the same leading
 * number and fall back to item 0. The key functions update a KeySelectionState the caller keeps
 * (stored map, current index, valid flag) and leave writing ProductConfig to the caller.
 * parameterEnableStates only reads the configuration and returns the control states.
 */
#include "settings/ProductConfig.h"

#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "settings/SettingsFile.h"
#include "settings/SystemIni.h"

#include <algorithm>
#include <filesystem>

namespace mp {

namespace {

// Copies each view of a fixed list into an owned string, in list order.
template <size_t N> std::vector<std::string> toStrings(const std::array<std::string_view, N>& a) {
    return {a.begin(), a.end()};
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

} // namespace

// ---- Fixed lists

namespace lists {
std::vector<std::string> serialModes() {
    return toStrings(kSerialModes);
}
std::vector<std::string> serialLengths() {
    // Gives "4", "5" ... "20": kSerialLenCount items starting at kSerialLenMin, so item index i
    // stands for length i + 4.
    std::vector<std::string> out;
    for (int i = 0; i < kSerialLenCount; ++i)
        out.push_back(std::to_string(kSerialLenMin + i));
    return out;
}
std::vector<std::string> referenceBad() {
    return toStrings(kReferenceBad);
}
std::vector<std::string> formFactors() {
    return toStrings(kFormFactors);
}
std::vector<std::string> capacityTypes() {
    return toStrings(kCapacityTypes);
}
std::vector<std::string> aspmSupport() {
    return toStrings(kAspmSupport);
}
std::vector<std::string> pattens() {
    return toStrings(kPattens);
}
std::vector<std::string> slcNsPercentages() {
    return toStrings(kSlcNsPercentages);
}
std::vector<std::string> clockItems(std::span<const int> mhz) {
    // Each MHz value is right-aligned in three characters, so 25 gives " 25 Mhz" and 650 gives
    // "650 Mhz".
    std::vector<std::string> out;
    for (int m : mhz)
        out.push_back(format("%3d Mhz", m));
    return out;
}
std::vector<std::string> ps0SysClocks() {
    return clockItems(kPs0SysClockMHz);
}
std::vector<std::string> ps0LdpcClocks() {
    return clockItems(kPs0LdpcClockMHz);
}
std::vector<std::string> ps0FlashClocks() {
    return clockItems(kPs0FlashClockMHz);
}
} // namespace lists

// ---- Conversions

int64_t itemNumber(std::string_view item) {
    return leadingDecimal(item).value_or(0);
}

// An item without a leading number never equals value. Example with the PS0 system clocks: 400
// selects index 8 ("400 Mhz"), while 401 matches nothing and selects index 0.
int selectByNumber(std::span<const std::string> items, int64_t value) {
    if (items.empty()) return -1;
    for (size_t i = 0; i < items.size(); ++i)
        if (leadingDecimal(items[i]) == value) return int(i);
    return 0;
}

int32_t normalizeByNumber(std::span<const std::string> items, int64_t value) {
    // With an empty list the value is kept unchanged. Otherwise a value matching no item is saved
    // as item 0's number, e.g. 401 on the system clocks is saved as 650.
    const int i = selectByNumber(items, value);
    return i < 0 ? int32_t(value) : int32_t(itemNumber(items[size_t(i)]));
}

std::optional<int64_t> capacityOfText(std::string_view text) {
    // "TB" is tested before "GB", so a text holding both counts as terabytes. A text with no
    // leading digits gives 0, not nullopt.
    if (contains(text, "TB")) return leadingNumber(text, 3).value_or(0) * 1024;
    if (contains(text, "GB")) return leadingNumber(text, 4).value_or(0);
    return std::nullopt;
}

int selectDiskCapacity(std::span<const std::string> items, std::string_view stored) {
    // Stored text that is no capacity, such as "Auto", selects index 0. Items are compared in GB,
    // so a stored "1TB" (1024) also selects an item "1024GB". An item that is no capacity never
    // matches.
    const auto wanted = capacityOfText(stored);
    if (!wanted) return 0;
    for (size_t i = 0; i < items.size(); ++i)
        if (capacityOfText(items[i]) == wanted) return int(i);
    return 0;
}

std::string paddedField(std::string_view text, size_t width, bool notPaddingSpace) {
    // The field starts as width pad bytes, and the text, cut to width, overwrites its front. The
    // result ends at the first NUL. So "ABC" at width 8 gives "ABC     " with space padding and
    // "ABC" with NUL padding. A NUL inside the text also ends the result there.
    std::string field(width, notPaddingSpace ? '\0' : ' ');
    text = text.substr(0, width);
    std::copy(text.begin(), text.end(), field.begin());
    return field.substr(0, field.find('\0'));
}

std::string modelNameAsShown(std::string_view text, bool notPaddingSpace) {
    return paddedField(text, kModelNameWidth, notPaddingSpace);
}

std::string fwRevisionAsShown(std::string_view text, bool notPaddingSpace) {
    // Checked first so that an unset revision is not shown as eight spaces.
    if (text.empty()) return {};
    return paddedField(text, kFwRevisionWidth, notPaddingSpace);
}

int32_t normalizeFormatFS(int64_t value) {
    // Only 1 and 2 are kept. Every other value, including negatives, becomes 0.
    return (value == 1 || value == 2) ? int32_t(value) : 0;
}

ConfigContext ConfigContext::fromStation(const StationSettings& station) {
    // The remaining members keep their defaults; only the three station-dependent members are
    // overwritten.
    ConfigContext ctx;
    ctx.NotPaddingSpace = station.System.NotPaddingSpace;
    ctx.ShowCustomerParvexSetting = station.System.ShowCustomerParvexSetting;
    ctx.DiskSizeItems = station.Capacities.diskSizeItems();
    return ctx;
}

// ---- Key revocation and key-set selection

bool mapHasKey(uint8_t map, int32_t index) {
    // The range test runs before the shift, so a negative index is never used as a shift count.
    return index >= 0 && index < 8 && (map >> index) & 1;
}

KeyCheck checkRevocationMap(uint8_t boxesMap, bool autoSignChecked, int32_t keySetIndex) {
    // Refused only while auto-sign is on and the map has the current key set's bit. For example,
    // map 0x05 with key set 2 is refused because bit 2 is set.
    if (autoSignChecked && mapHasKey(boxesMap, keySetIndex))
        return {false, std::string(kMsgRevocationContainsSignKey)};
    return {};
}

KeyCheck checkKeySetChange(int32_t newIndex, bool keyRevocationChecked, uint8_t storedMap) {
    // The mirror of the panel check: a new key set is refused while revocation is on and its bit
    // is already in the stored map.
    if (keyRevocationChecked && mapHasKey(storedMap, newIndex))
        return {false, std::string(kMsgSignKeyInRevocation)};
    return {};
}

KeyCheck acceptRevocationPanel(KeySelectionState& st, uint8_t& boxesMap, bool autoSignChecked) {
    KeyCheck k = checkRevocationMap(boxesMap, autoSignChecked, st.currentIndex);
    // On refusal the boxes go back to the stored map and the selection becomes invalid.
    // currentIndex is not touched.
    if (!k.accepted) {
        st.valid = false;
        boxesMap = st.storedMap;
        return k;
    }
    // With auto-sign off, an accepted map leaves valid as it was rather than setting it.
    if (autoSignChecked) st.valid = true;
    st.storedMap = boxesMap;
    return k;
}

KeyCheck acceptKeySetChange(KeySelectionState& st, int32_t newIndex, bool autoSignChecked,
                            bool keyRevocationChecked) {
    // With auto-sign off, the change is refused with no message and the state stays untouched.
    if (!autoSignChecked) return {false, {}};
    KeyCheck k = checkKeySetChange(newIndex, keyRevocationChecked, st.storedMap);
    // valid follows the outcome. On refusal currentIndex keeps the last accepted index, which the
    // list returns to.
    st.valid = k.accepted;
    if (k.accepted) st.currentIndex = newIndex;
    return k;
}

// ---- Enable rules

void applyDoRdtRule(ProductConfig& cfg) {
    // Only clears the two flags. Unchecking ProgramRDT leaves them as they were.
    if (!cfg.ProgramRDT) return;
    cfg.CheckRDTResult = false;
    cfg.KeepRDTResult = false;
}

ControlStates parameterEnableStates(const ProductConfig& cfg, bool editEnabled) {
    const bool e = editEnabled;
    // p adds CidEnable to edit access and gates the CID group below. Every control in the first
    // list follows edit access alone.
    const bool p = e && cfg.CidEnable;
    ControlStates cs;
    for (const char* name : {"EDT_InitTimeOut",
                             "EDT_ModelName",
                             "EDT_FwRevision",
                             "CMB_SerialMode",
                             "CMB_SerialLen",
                             "EDT_SerialBeg",
                             "EDT_SerialEnd",
                             "EDT_SerialMask",
                             "CB_AutoDateMask",
                             "EDT_ExtId",
                             "EDT_Oui",
                             "EDT_VsExtId",
                             "EDT_OrdaComponentId",
                             "EDT_Guid",
                             "EDT_LoadParvex",
                             "BTN_LoadParvex",
                             "BTN_EditParvex",
                             "EDT_LoadParvex_FE",
                             "BTN_LoadParvex_FE",
                             "BTN_EditParvex_FE",
                             "CB_CheckFlashID",
                             "CB_AutoSaveRDTResult",
                             "CB_DoRDT",
                             "CB_QCProcedure",
                             "CB_ManualDriving",
                             "CB_ProgramEfuse",
                             "CB_ProgramSignFWKey",
                             "CB_ProgramFwAES",
                             "CB_KeyRevocation",
                             "CB_CopyCompare",
                             "CB_ReplaceKeyManifest",
                             "CB_AutoSignCSSHeader",
                             "CB_ParvexEnable",
                             "CB_SlcNsPercentage",
                             "CMB_SlcNsPercentage",
                             "CMB_ReferenceBad",
                             "CMB_FormFactor",
                             "CB_EndToEnd",
                             "CB_ChCeMap",
                             "CMB_AutoFlash",
                             "BTN_AutoFlash",
                             "EDT_AutoFlashDB",
                             "CMB_CapacityType",
                             "CB_Format"})
        cs.enable(name, e);

    for (const char* name : {"EDT_MaskBeg", "EDT_MaskEnd", "LB_MaskBeg", "LB_MaskEnd"})
        cs.enable(name, e && cfg.EnableAutoDateMask);
    cs.enable("BTN_RdtSet", e && cfg.ProgramRDT);
    // Mirrors applyDoRdtRule on the controls: while ProgramRDT is set, both boxes are disabled and
    // forced unchecked.
    for (const char* name : {"CB_CheckRDT", "CB_KeepRDT"}) {
        cs.enable(name, e && !cfg.ProgramRDT);
        if (cfg.ProgramRDT) cs.check(name, false);
    }
    cs.enable("CB_ProductionFlag", e && cfg.ProgramSignFWKey);
    cs.enable("BTN_KeyRevocation", e && cfg.KeyRevocation);
    cs.enable("BTN_ManualDriving", e && cfg.ManualDriving);
    cs.enable("CMB_RSAKeys", e && cfg.DoAutoSignCSSHeader);
    // Four CE boxes and four CH boxes, CB_Ce0..3 and CB_Ch0..3, all gated by EnableChCeMap.
    for (int i = 0; i < 4; ++i) {
        cs.enable("CB_Ce" + std::to_string(i), e && cfg.EnableChCeMap);
        cs.enable("CB_Ch" + std::to_string(i), e && cfg.EnableChCeMap);
    }
    for (const char* name : {"CMB_Patten", "EDT_Patten1", "RB_Patten1", "EDT_Patten2", "RB_Patten2",
                             "LB_Patten", "LB_Patten1", "LB_Patten2", "CB_CleanCopyCompare"})
        cs.enable(name, e && cfg.DoCopyCompare);
    for (const char* name :
         {"EDT_PciVID", "EDT_PciDID", "EDT_PciSVID", "EDT_PciSSID", "EDT_NvmeVid", "EDT_NvmeSSVid",
          "EDT_Msid", "EDT_Psid", "CB_EnThermalThrottle", "BTN_TemperatureOffsetSet", "CMB_ASPMSupport",
          "CB_ASPM_L11Support", "CB_ASPM_L12Support", "CB_ClockPowerManagement", "CMB_PS0SysClock",
          "CMB_PS0LDPCClock", "CMB_PS0FlashClock"})
        cs.enable(name, p);
    // The thermal thresholds need both the CID gate and ThermalThrottleEnable.
    for (const char* name : {"EDT_MT1", "EDT_MT2", "EDT_MT3", "LB_MT1", "LB_MT2", "LB_MT3"})
        cs.enable(name, p && cfg.ThermalThrottleEnable);

    // Index 1 ("Manual") and index 2 ("Manual IDEMA") take a typed size, and the label reads
    // "Sectors" or "GB" accordingly. Index 0 ("IDEMA") and any other index use the disk-size list
    // instead.
    const bool manual = cfg.CapacityMethod == 1 || cfg.CapacityMethod == 2;
    cs.enable("CMB_DiskSize", e && !manual);
    cs.enable("EDT_Sectors", e && manual);
    if (manual) cs.at("LB_Sectors").caption = cfg.CapacityMethod == 1 ? "Sectors" : "GB";

    // The file-system radio buttons and format edit follow FormatSet.
    for (const char* name : {"RB_Fat32", "RB_Ntfs", "RB_exFat", "EDT_Format"})
        cs.enable(name, e && cfg.FormatSet);
    return cs;
}

} // namespace mp
