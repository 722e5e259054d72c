#include "settings/ProductConfig.h"

#include "settings/ConfigFields.h"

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

constexpr std::string_view kTest = "TESTPROCEDURE";

template <size_t N> std::vector<std::string> toStrings(const std::array<std::string_view, N>& a) {
    return {a.begin(), a.end()};
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string inQuotes(std::string_view text) {
    return "\"" + profileValue(text) + "\"";
}

} // namespace

// ---- Fixed lists

namespace lists {
std::vector<std::string> serialModes() {
    return toStrings(kSerialModes);
}
std::vector<std::string> serialLengths() {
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

int selectByNumber(std::span<const std::string> items, int64_t value) {
    if (items.empty()) return -1;
    for (size_t i = 0; i < items.size(); ++i)
        if (leadingDecimal(items[i]) == value) return int(i);
    return 0;
}

int32_t normalizeByNumber(std::span<const std::string> items, int64_t value) {
    const int i = selectByNumber(items, value);
    return i < 0 ? int32_t(value) : int32_t(itemNumber(items[size_t(i)]));
}

std::optional<int64_t> capacityOfText(std::string_view text) {
    if (contains(text, "TB")) return leadingNumber(text, 3).value_or(0) * 1024;
    if (contains(text, "GB")) return leadingNumber(text, 4).value_or(0);
    return std::nullopt;
}

int selectDiskCapacity(std::span<const std::string> items, std::string_view stored) {
    const auto wanted = capacityOfText(stored);
    if (!wanted) return 0;
    for (size_t i = 0; i < items.size(); ++i)
        if (capacityOfText(items[i]) == wanted) return int(i);
    return 0;
}

std::string paddedField(std::string_view text, size_t width, bool notPaddingSpace) {
    std::string field(width, notPaddingSpace ? '\0' : ' ');
    text = text.substr(0, width);
    std::copy(text.begin(), text.end(), field.begin());
    return field.substr(0, field.find('\0'));
}

std::string modelNameAsShown(std::string_view text, bool notPaddingSpace) {
    return paddedField(text, kModelNameWidth, notPaddingSpace);
}

std::string fwRevisionAsShown(std::string_view text, bool notPaddingSpace) {
    if (text.empty()) return {};
    return paddedField(text, kFwRevisionWidth, notPaddingSpace);
}

int32_t normalizeFormatFS(int64_t value) {
    return (value == 1 || value == 2) ? int32_t(value) : 0;
}

ConfigContext ConfigContext::fromStation(const StationSettings& station) {
    ConfigContext ctx;
    ctx.NotPaddingSpace = station.System.NotPaddingSpace;
    ctx.ShowCustomerParvexSetting = station.System.ShowCustomerParvexSetting;
    ctx.DiskSizeItems = station.Capacities.diskSizeItems();
    return ctx;
}

ProductConfig::ProductConfig() {
    for (const ConfigField& f : configFields())
        setFieldDefault(*this, f);
}

// ---- Reading and writing the keys

namespace {

void writeText(IniFile& ini, std::string_view sec, std::string_view key, std::string_view v) {
    ini.writeString(sec, key, profileValue(v));
}

void readField(const IniFile& ini, const ConfigContext& ctx, const ConfigField& f, ProductConfig& c) {
    using V = FieldConversion;
    switch (f.value) {
    case FieldValue::Text: {
        std::string v = ini.readString(f.section, f.key, f.def);
        if (f.conversion == V::ModelName) v = modelNameAsShown(v, ctx.NotPaddingSpace);
        if (f.conversion == V::FwRevision) v = fwRevisionAsShown(v, ctx.NotPaddingSpace);
        if (f.conversion == V::DiskCapacity) {
            const auto& items = ctx.DiskSizeItems;
            v = items.empty() ? std::string("Auto") : items[size_t(selectDiskCapacity(items, v))];
        }
        setFieldText(c, f, std::move(v));
        break;
    }
    case FieldValue::Flag: {
        const bool v = readInt32(ini, f.section, f.key, f.def == "1" ? 1 : 0) != 0;
        setFieldFlag(c, f, f.conversion == V::CustomerParvex ? ctx.ShowCustomerParvexSetting && v : v);
        break;
    }
    case FieldValue::Number: {
        int64_t v = readInt32(ini, f.section, f.key, std::stoi(f.def));
        if (f.conversion == V::ByNumber) v = normalizeByNumber(f.items(), v);
        if (f.conversion == V::FormatFS) v = normalizeFormatFS(v);
        if (f.conversion == V::NumberAsText)
            setFieldText(c, f, std::to_string(v));
        else
            setFieldNumber(c, f, v);
        break;
    }
    }
}

void writeField(IniFile& ini, const ConfigField& f, const ProductConfig& c) {
    using V = FieldConversion;
    if (f.value == FieldValue::Flag) {
        ini.writeBool(f.section, f.key, fieldFlag(c, f));
    } else if (f.value == FieldValue::Text || f.conversion == V::NumberAsText) {
        const std::string v = fieldText(c, f);
        if (f.conversion == V::Quoted)
            ini.writeString(f.section, f.key, inQuotes(v));
        else
            writeText(ini, f.section, f.key, v);
    } else {
        int64_t v = fieldNumber(c, f);
        if (f.conversion == V::ByNumber) v = normalizeByNumber(f.items(), v);
        if (f.conversion == V::FormatFS) v = normalizeFormatFS(v);
        ini.writeInteger(f.section, f.key, v);
    }
}

} // namespace

void readProductConfig(const IniFile& ini, const ConfigContext& ctx, ProductConfig& out,
                       std::span<const ConfigSectionHook> hooks) {
    ProductConfig c;
    bool sectionsDone = false;
    for (const ConfigField& f : configFields()) {
        if (f.afterSections && !sectionsDone) {
            for (const auto& h : hooks)
                if (h.load) h.load(ini);
            sectionsDone = true;
        }
        readField(ini, ctx, f, c);
    }
    out = std::move(c);
}

void writeProductConfig(IniFile& ini, const ProductConfig& cfg, const ConfigContext& /*ctx*/,
                        std::span<const ConfigSectionHook> hooks) {
    bool sectionsDone = false;
    for (const ConfigField& f : configFields()) {
        if (f.afterSections && !sectionsDone) {
            for (const auto& h : hooks)
                if (h.save) h.save(ini);
            sectionsDone = true;
        }
        writeField(ini, f, cfg);
    }
}

// ---- Files

std::string configNameOf(std::string_view path) {
    std::string name = fileNamePart(path);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

ConfigStore::ConfigStore() : folder_(resolvePath("Config\\")) {}

ConfigStore::ConfigStore(std::string folder) : folder_(std::move(folder)) {
    if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

std::string ConfigStore::pathOf(std::string_view name) const {
    return resolvePath(fileNamePart(name) + ".ini", folder_);
}

std::vector<std::string> ConfigStore::list() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string file = it->path().filename().string();
        if (file.size() <= 4 || !equalsNoCase(std::string_view(file).substr(file.size() - 4), ".ini"))
            continue;
        names.push_back(file.substr(0, file.size() - 4));
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string la = toLower(a), lb = toLower(b);
        return la != lb ? la < lb : a < b;
    });
    return names;
}

ConfigStore::Listing ConfigStore::listAndSelect(const std::string& systemIni) const {
    Listing l;
    l.names = list();
    const std::string first = l.names.empty() ? std::string() : l.names.front();
    if (fileExists(systemIni)) {
        IniFile ini;
        std::string error;
        openProfile(ini, systemIni, error);
        l.iniName = ini.readString("INITIAL", "IniName", "");
        if (l.iniName.empty()) {
            l.iniName = first;
            saveIniName(l.iniName, false, systemIni);
        }
    } else {
        l.iniName = first;
        saveIniName(l.iniName, true, systemIni);
    }
    if (!l.iniName.empty() && fileExists(pathOf(l.iniName))) {
        auto it = std::find(l.names.begin(), l.names.end(), l.iniName);
        if (it != l.names.end()) l.selected = int(it - l.names.begin());
    }
    return l;
}

ConfigResult ConfigStore::load(std::string_view name, const ConfigContext& ctx, ProductConfig& out,
                               std::span<const ConfigSectionHook> hooks) const {
    ConfigResult r;
    r.name = fileNamePart(name);
    const std::string path = pathOf(name);
    IniFile ini;
    r.ok = openProfile(ini, path, r.error);
    r.existed = ini.existed();
    readProductConfig(ini, ctx, out, hooks);

    // DiskSizeIndex is obsolete: a file still holding it is cleaned once.
    if (r.ok && readInt32(ini, kTest, "DiskSizeIndex", -1) >= 0) {
        ini.deleteKey(kTest, "DiskSizeIndex");
        if (!ini.save()) r.error = ini.error();
    }
    return r;
}

namespace {

// A file that cannot be read as a configuration is never replaced: the
// operator may still recover it, and saving defaults over it would lose it.
bool refuseUnreadable(const std::string& path, IniFile& existing, ConfigResult& r) {
    if (openProfile(existing, path, r.error)) return false;
    r.ok = false;
    r.error = "The configuration file cannot be read and is left as it is: " + r.error;
    return true;
}

// A field whose text lacks its form is never written: the images built
// from the file would carry it.
bool refuseBadForm(const ProductConfig& cfg, ConfigResult& r) {
    const auto bad = checkConfigForms(cfg);
    if (!bad) return false;
    r.ok = false;
    r.error = "Configuration not saved: " + *bad;
    return true;
}

ConfigResult refuseEmptyName() {
    ConfigResult r;
    r.ok = false;
    r.error = "No configuration selected";
    return r;
}

} // namespace

ConfigResult ConfigStore::save(std::string_view name, const ProductConfig& cfg, const ConfigContext& ctx,
                               std::span<const ConfigSectionHook> hooks) const {
    if (fileNamePart(name).empty()) return refuseEmptyName();
    ConfigResult r;
    r.name = fileNamePart(name);
    if (refuseBadForm(cfg, r)) return r;
    const std::string path = pathOf(name);
    IniFile existing;
    if (refuseUnreadable(path, existing, r)) return r;
    r.existed = existing.existed();

    // A fresh file: only what saving writes survives, as with deleting the
    // old one first, but the old one stays until the new one is complete.
    IniFile fresh;
    writeProductConfig(fresh, cfg, ctx, hooks);
    createFolder(folder_);
    // A configuration kept elsewhere and linked into the folder stays where
    // it is kept: the link is followed, not replaced by a copy.
    if (!writeFileAtomicAtLinkTarget(path, fresh.text())) {
        r.ok = false;
        r.error = "cannot write " + path;
    }
    return r;
}

ConfigResult ConfigStore::saveAs(std::string_view chosenPath, const ProductConfig& cfg,
                                 const ConfigContext& ctx, std::span<const ConfigSectionHook> hooks) const {
    const std::string name = configNameOf(chosenPath);
    if (name.empty()) return refuseEmptyName();
    ConfigResult r;
    r.name = name;
    if (refuseBadForm(cfg, r)) return r;
    const std::string path = pathOf(name);
    IniFile ini;
    if (refuseUnreadable(path, ini, r)) return r;
    r.existed = ini.existed();
    writeProductConfig(ini, cfg, ctx, hooks);
    createFolder(folder_);
    if (!ini.save()) {
        r.ok = false;
        r.error = ini.error();
    }
    return r;
}

namespace {

template <typename Write>
ConfigResult writeOneKey(const ConfigStore& store, std::string_view name, Write&& write) {
    if (fileNamePart(name).empty()) return refuseEmptyName();
    ConfigResult r;
    r.name = fileNamePart(name);
    const std::string path = store.pathOf(name);
    IniFile ini;
    if (refuseUnreadable(path, ini, r)) return r;
    r.existed = ini.existed();
    write(ini);
    createFolder(store.folder());
    if (!ini.save()) {
        r.ok = false;
        r.error = ini.error();
    }
    return r;
}

} // namespace

ConfigResult ConfigStore::readSerialBegin(std::string_view name, std::string& serialBegin) const {
    if (fileNamePart(name).empty()) return refuseEmptyName();
    ConfigResult r;
    r.name = fileNamePart(name);
    const std::string path = pathOf(name);
    IniFile ini;
    if (refuseUnreadable(path, ini, r)) return r;
    r.existed = ini.existed();
    if (!r.existed) {
        r.ok = false;
        r.error = "The configuration file " + path + " is not there";
        return r;
    }
    // Read as loading reads it, defaults and all.
    ProductConfig cfg;
    readProductConfig(ini, ConfigContext{}, cfg);
    serialBegin = cfg.SERIALBEGIN;
    return r;
}

ConfigResult ConfigStore::writeSerialBegin(std::string_view name, std::string_view serialBegin) const {
    return writeOneKey(*this, name, [&](IniFile& ini) { writeText(ini, kTest, "SERIALBEGIN", serialBegin); });
}

ConfigResult ConfigStore::writeKeyRevocationMap(std::string_view name, uint8_t map) const {
    return writeOneKey(*this, name, [&](IniFile& ini) { ini.writeInteger(kTest, "KeyRevocationMap", map); });
}

ConfigResult ConfigStore::writeRsaKeysItemIndex(std::string_view name, int32_t index) const {
    return writeOneKey(*this, name,
                       [&](IniFile& ini) { ini.writeInteger(kTest, "RSAKeysItemIndex", index); });
}

// ---- Key revocation and key-set selection

bool mapHasKey(uint8_t map, int32_t index) {
    return index >= 0 && index < 8 && (map >> index) & 1;
}

KeyCheck checkRevocationMap(uint8_t boxesMap, bool autoSignChecked, int32_t keySetIndex) {
    if (autoSignChecked && mapHasKey(boxesMap, keySetIndex))
        return {false, std::string(kMsgRevocationContainsSignKey)};
    return {};
}

KeyCheck checkKeySetChange(int32_t newIndex, bool keyRevocationChecked, uint8_t storedMap) {
    if (keyRevocationChecked && mapHasKey(storedMap, newIndex))
        return {false, std::string(kMsgSignKeyInRevocation)};
    return {};
}

KeyCheck acceptRevocationPanel(KeySelectionState& st, uint8_t& boxesMap, bool autoSignChecked) {
    KeyCheck k = checkRevocationMap(boxesMap, autoSignChecked, st.currentIndex);
    if (!k.accepted) {
        st.valid = false;
        boxesMap = st.storedMap;
        return k;
    }
    if (autoSignChecked) st.valid = true;
    st.storedMap = boxesMap;
    return k;
}

KeyCheck acceptKeySetChange(KeySelectionState& st, int32_t newIndex, bool autoSignChecked,
                            bool keyRevocationChecked) {
    if (!autoSignChecked) return {false, {}};
    KeyCheck k = checkKeySetChange(newIndex, keyRevocationChecked, st.storedMap);
    st.valid = k.accepted;
    if (k.accepted) st.currentIndex = newIndex;
    return k;
}

// ---- Enable rules

void applyDoRdtRule(ProductConfig& cfg) {
    if (!cfg.ProgramRDT) return;
    cfg.CheckRDTResult = false;
    cfg.KeepRDTResult = false;
}

ControlStates parameterEnableStates(const ProductConfig& cfg, bool editEnabled) {
    const bool e = editEnabled;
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
    for (const char* name : {"CB_CheckRDT", "CB_KeepRDT"}) {
        cs.enable(name, e && !cfg.ProgramRDT);
        if (cfg.ProgramRDT) cs.check(name, false);
    }
    cs.enable("CB_ProductionFlag", e && cfg.ProgramSignFWKey);
    cs.enable("BTN_KeyRevocation", e && cfg.KeyRevocation);
    cs.enable("BTN_ManualDriving", e && cfg.ManualDriving);
    cs.enable("CMB_RSAKeys", e && cfg.DoAutoSignCSSHeader);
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
    for (const char* name : {"EDT_MT1", "EDT_MT2", "EDT_MT3", "LB_MT1", "LB_MT2", "LB_MT3"})
        cs.enable(name, p && cfg.ThermalThrottleEnable);

    const bool manual = cfg.CapacityMethod == 1 || cfg.CapacityMethod == 2;
    cs.enable("CMB_DiskSize", e && !manual);
    cs.enable("EDT_Sectors", e && manual);
    if (manual) cs.at("LB_Sectors").caption = cfg.CapacityMethod == 1 ? "Sectors" : "GB";

    for (const char* name : {"RB_Fat32", "RB_Ntfs", "RB_exFat", "EDT_Format"})
        cs.enable(name, e && cfg.FormatSet);
    return cs;
}

} // namespace mp
