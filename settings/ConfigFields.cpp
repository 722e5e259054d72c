/*
 * Builds a single table of ConfigField rows. Each row ties an INI section and key to a
 * ProductConfig member through a member-pointer variant, and carries a default text, a page
 * component, a control kind, a conversion and an input form. Builder helpers fill one row per
 * field, and Rows appends them in save order. memberRef resolves a row to a typed reference into a
 * ProductConfig, and the get/set helpers, the default constructor and the form checks all go
 * through it. The table is built once on first use and shared by all callers.
 */
#include "settings/ConfigFields.h"

#include "common/NumberUtil.h"
#include "settings/ProductConfig.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <type_traits>

namespace mp {

namespace {

// These are the INI section names the rows are filed under.
constexpr std::string_view kOption = "OPTION";
constexpr std::string_view kTest = "TESTPROCEDURE";
constexpr std::string_view kCid = "CID";
constexpr std::string_view kPsid = "PSID";

using PC = ProductConfig;
using F = FieldForm;
using C = FieldControl;
using V = FieldConversion;

ConfigField text(std::string_view sec, std::string key, std::string PC::*m, std::string def,
                 std::string component, std::string caption = {}, FieldForm form = {},
                 FieldConversion conv = V::None) {
    ConfigField f;
    f.section = sec;
    f.key = std::move(key);
    f.value = FieldValue::Text;
    f.member = m;
    f.def = std::move(def);
    f.component = std::move(component);
    f.caption = std::move(caption);
    f.control = C::Edit;
    f.conversion = conv;
    f.form = form;
    return f;
}

// The default is stored as the text "1" or "0", and setFieldDefault turns it back into a bool by
// comparing it with "1".
ConfigField flag(std::string_view sec, std::string key, bool PC::*m, bool def, std::string component,
                 FieldConversion conv = V::None) {
    ConfigField f;
    f.section = sec;
    f.key = std::move(key);
    f.value = FieldValue::Flag;
    f.member = m;
    f.def = def ? "1" : "0";
    f.component = std::move(component);
    f.control = C::Check;
    f.conversion = conv;
    return f;
}

// The default is kept as decimal text and parsed back with std::stoi. items, when given, supplies
// the list entries for list controls.
ConfigField number(std::string_view sec, std::string key, int32_t PC::*m, int32_t def, std::string component,
                   FieldControl control = C::ListIndex, FieldConversion conv = V::None,
                   std::vector<std::string> (*items)() = nullptr) {
    ConfigField f;
    f.section = sec;
    f.key = std::move(key);
    f.value = FieldValue::Number;
    f.member = m;
    f.def = std::to_string(def);
    f.component = std::move(component);
    f.control = control;
    f.conversion = conv;
    f.items = items;
    return f;
}

// A number the page shows as an edit's text.
ConfigField numberText(std::string_view sec, std::string key, std::string PC::*m, int32_t def,
                       std::string component, std::string caption, FieldForm form) {
    // The member holds text and the row is marked as a number. The NumberAsText conversion makes
    // setFieldDefault store the default as text instead of parsing it: for RWCPattenMB the member
    // gets "50".
    ConfigField f = text(sec, std::move(key), m, std::to_string(def), std::move(component),
                         std::move(caption), form, V::NumberAsText);
    f.value = FieldValue::Number;
    return f;
}

// Appends rows to the table; the order of the rows is the order a save
// writes the keys in.
struct Rows {
    std::vector<ConfigField>& t;
    // Returns a reference to the new row so callers can adjust its control, buttons, member or
    // index. The reference holds only until the next append, since emplace_back may reallocate;
    // every caller finishes with it first.
    ConfigField& operator()(ConfigField f) { return t.emplace_back(std::move(f)); }
};

// The Parvex files, the time-out, the serial rule and the identity texts.
void identityRows(Rows add) {
    add(flag(kOption, "CidEnable", &PC::CidEnable, true, "CB_ParvexEnable", V::CustomerParvex));
    add(text(kOption, "ParvexFile", &PC::ParvexFile, "Parvex5190.bin", "EDT_LoadParvex", "Parvex", {},
             V::Quoted));
    add(text(kOption, "ParvexFile_FE", &PC::ParvexFile_FE, "Parvex5190.bin", "EDT_LoadParvex_FE", "FE_Parvex",
             {}, V::Quoted));
    // The .control assignment replaces the Edit control that text() sets.
    add(text(kTest, "FlashPartNum", &PC::FlashPartNum, "", "CMB_AutoFlash", "Flash")).control = C::FlashList;
    // The edit takes five characters: up to 99999 seconds; empty means none.
    add(text(kTest, "FailTimeOut", &PC::FailTimeOut, "0", "EDT_InitTimeOut", "Init Card Time Out",
             F::decimal(0, 99999, true)));
    // Number rows use the ListIndex control unless another one is given.
    add(number(kTest, "SNRULE", &PC::SNRULE, 0, "CMB_SerialMode"));
    add(number(kTest, "SNINDEX", &PC::SNINDEX, 0, "CMB_SerialLen"));
    add(text(kTest, "SERIALBEGIN", &PC::SERIALBEGIN, "AA000000000000000001", "EDT_SerialBeg",
             "Serial Begin"));
    add(text(kTest, "SERIALEND", &PC::SERIALEND, "AA000000000000099999", "EDT_SerialEnd", "Serial End"));
    add(text(kTest, "SERIALMASK", &PC::SERIALMASK, "AA##################", "EDT_SerialMask", "Serial Mask"));
    add(text(kTest, "MaskStartPos", &PC::MaskStartPos, "1", "EDT_MaskBeg", "Mask Start Pos",
             F::decimal(1, 20)));
    add(text(kTest, "MaskEndPos", &PC::MaskEndPos, "20", "EDT_MaskEnd", "Mask End Pos", F::decimal(1, 20)));
    add(flag(kTest, "EnableAutoDateMask", &PC::EnableAutoDateMask, false, "CB_AutoDateMask"));
    add(text(kTest, "IEEE", &PC::IEEE, "000001", "EDT_Oui", "IEEE OUI", F::hex(6)));
    add(text(kTest, "ExtID", &PC::ExtID, "0000000001", "EDT_ExtId", "Extension Identifier", F::hex(10)));
    add(text(kTest, "VsExtID", &PC::VsExtID, "0000000000000001", "EDT_VsExtId", "VS Ext ID", F::hex(16)));
    add(text(kTest, "OrdaComponentID", &PC::OrdaComponentID, "0000000000000001", "EDT_OrdaComponentId",
             "Component ID", {}, V::Quoted));
    add(text(kTest, "GUID", &PC::GUID, "0000000000000001", "EDT_Guid", "GUID"));
    add(text(kTest, "ModelName", &PC::ModelName, "", "EDT_ModelName", "Model Name", {}, V::ModelName));
}

// The PCI and NVMe ids, thermal throttling, power management and clocks.
void cidRows(Rows add) {
    const struct {
        const char* key;
        std::string PC::*m;
        const char* def;
        const char* component;
        const char* caption;
    } ids[] = {{"PCIVendorID", &PC::PCIVendorID, "7C5F", "EDT_PciVID", "PCI-VID"},
               {"PCIDeviceID", &PC::PCIDeviceID, "5150", "EDT_PciDID", "PCI-DID"},
               {"PCISubsystemVendorID", &PC::PCISubsystemVendorID, "7C5F", "EDT_PciSVID", "PCI-SSVID"},
               {"PCISubSystemID", &PC::PCISubSystemID, "5150", "EDT_PciSSID", "PCI-SSID"},
               {"NVMeVendorID", &PC::NVMeVendorID, "7C5F", "EDT_NvmeVid", "NVMeVID"},
               {"NVMeSubSystemID", &PC::NVMeSubSystemID, "5150", "EDT_NvmeSSVid", "NVMeSSVID"}};
    for (const auto& id : ids)
        // An empty id leaves the one the CID template carries.
        add(text(kCid, id.key, id.m, id.def, id.component, id.caption, F::hex(4, true)));
    add(flag(kCid, "ThermalThrottleEnable", &PC::ThermalThrottleEnable, false, "CB_EnThermalThrottle"));
    // The ranges are the edits' hints ("115,50", ...).
    add(text(kCid, "MT1", &PC::MT1, "80", "EDT_MT1", "MT1 (C)", F::decimal(50, 115)));
    add(text(kCid, "MT2", &PC::MT2, "85", "EDT_MT2", "MT2 (C)", F::decimal(50, 120)));
    add(text(kCid, "MT3", &PC::MT3, "90", "EDT_MT3", "MT3 (C)", F::decimal(50, 130)));
    add(number(kCid, "ASPMSupport", &PC::ASPMSupport, 2, "CMB_ASPMSupport"));
    add(flag(kCid, "ASPM_L1_1", &PC::ASPM_L1_1, true, "CB_ASPM_L11Support"));
    add(flag(kCid, "ASPM_L1_2", &PC::ASPM_L1_2, true, "CB_ASPM_L12Support"));
    add(flag(kCid, "PowerClockManagement", &PC::PowerClockManagement, true, "CB_ClockPowerManagement"));
    // The ByNumber conversion with its list function, here and in the next two rows.
    add(number(kCid, "PS0SysClock", &PC::PS0SysClock, 650, "CMB_PS0SysClock", C::ListNumber, V::ByNumber,
               lists::ps0SysClocks));
    add(number(kCid, "PS0LDPCClock", &PC::PS0LDPCClock, 325, "CMB_PS0LDPCClock", C::ListNumber, V::ByNumber,
               lists::ps0LdpcClocks));
    add(number(kCid, "PS0FlashClock", &PC::PS0FlashClock, 325, "CMB_PS0FlashClock", C::ListNumber,
               V::ByNumber, lists::ps0FlashClocks));
}

// The firmware revision, the SLC namespace split, then the steps of the
// production run and their options.
void procedureRows(Rows add) {
    add(text(kTest, "FWRevision", &PC::FWRevision, "", "EDT_FwRevision", "FW Revision", {}, V::FwRevision));
    add(flag(kCid, "EnableSlcNsPercentage", &PC::EnableSlcNsPercentage, false, "CB_SlcNsPercentage"));
    add(number(kCid, "SlcNsPercentage", &PC::SlcNsPercentage, 100, "CMB_SlcNsPercentage", C::ListNumber,
               V::ByNumber, lists::slcNsPercentages));
    add(flag(kTest, "FormatSet", &PC::FormatSet, false, "CB_Format"));
    // The row's component is its first button; buttons lists all three radio buttons in order.
    add(number(kTest, "FormatFS", &PC::FormatFS, 0, "RB_Fat32", C::Radio, V::FormatFS)).buttons = {
        "RB_Fat32", "RB_Ntfs", "RB_exFat"};
    add(number(kTest, "PretestOption", &PC::PretestOption, 0, "CMB_ReferenceBad"));
    add(flag(kTest, "KeepRDTResult", &PC::KeepRDTResult, false, "CB_KeepRDT"));
    add(flag(kTest, "CheckRDTResult", &PC::CheckRDTResult, false, "CB_CheckRDT"));
    add(flag(kTest, "CheckFlashID", &PC::CheckFlashID, true, "CB_CheckFlashID"));
    add(flag(kTest, "RdtAutoSaveLog", &PC::RdtAutoSaveLog, false, "CB_AutoSaveRDTResult"));
    add(flag(kTest, "DoQC", &PC::DoQC, false, "CB_QCProcedure"));
    add(flag(kTest, "ProgramEfuse", &PC::ProgramEfuse, false, "CB_ProgramEfuse"));
    add(flag(kTest, "ProductionFlag", &PC::ProductionFlag, false, "CB_ProductionFlag"));
    add(flag(kTest, "ProgramSignFWKey", &PC::ProgramSignFWKey, false, "CB_ProgramSignFWKey"));
    add(flag(kTest, "ProgramFwAES", &PC::ProgramFwAES, false, "CB_ProgramFwAES"));
    add(flag(kTest, "KeyRevocation", &PC::KeyRevocation, false, "CB_KeyRevocation"));
    add(flag(kTest, "DoAutoSignCSSHeader", &PC::DoAutoSignCSSHeader, true, "CB_AutoSignCSSHeader"));
    add(flag(kTest, "DoReplaceKeyManifest", &PC::DoReplaceKeyManifest, true, "CB_ReplaceKeyManifest"));
    add(number(kTest, "RSAKeysItemIndex", &PC::RSAKeysItemIndex, 0, "CMB_RSAKeys"));
    add(flag(kTest, "DoCopyCompare", &PC::DoCopyCompare, false, "CB_CopyCompare"));
    add(number(kTest, "RWCPattenIndex", &PC::RWCPattenIndex, 0, "CMB_Patten"));
    add(numberText(kTest, "RWCPattenMB", &PC::RWCPattenMB, 50, "EDT_Patten2", "Copy Compare MB",
                   F::decimal(1, 1000)));
    add(numberText(kTest, "RWCPattenPercent", &PC::RWCPattenPercent, 1, "EDT_Patten1",
                   "Copy Compare % of capacity", F::decimal(1, 100)));
    // RB_Patten2 stands behind both RWCPattenType and CopyCompareCap; the
    // latter is read last and so decides.
    add(flag(kTest, "RWCPattenType", &PC::CopyCompareCap, false, "RB_Patten2")).control = C::None;
    add(flag(kTest, "ClearCopyCompare", &PC::ClearCopyCompare, false, "CB_CleanCopyCompare"));
    // Both this row and the RWCPattenType row point at CopyCompareCap. In default construction the
    // earlier row sets it false and this row then sets it true, so it starts true.
    ConfigField& cap = add(flag(kTest, "CopyCompareCap", &PC::CopyCompareCap, true, "RB_Patten2"));
    cap.control = C::Radio;
    cap.buttons = {"RB_Patten1", "RB_Patten2"};
    add(flag(kTest, "ProgramRDT", &PC::ProgramRDT, false, "CB_DoRDT"));
    add(flag(kTest, "EnableEndToEnd", &PC::EnableEndToEnd, false, "CB_EndToEnd"));
    add(flag(kTest, "ManualDriving", &PC::ManualDriving, false, "CB_ManualDriving"));
    add(number(kTest, "FormFactor", &PC::FormFactor, 0, "CMB_FormFactor"));
    add(number(kTest, "CapacityMethod", &PC::CapacityMethod, 0, "CMB_CapacityType"));
    ConfigField& disk = add(text(kTest, "DiskCapacity", &PC::DiskCapacity, "Auto", "CMB_DiskSize",
                                 "Disk Size", {}, V::DiskCapacity));
    disk.control = C::ListText;
    add(text(kTest, "ManualSize", &PC::ManualSize, "", "EDT_Sectors", "Manual Size"));
}

// Channel and chip-enable map, key revocation map, MSID/PSID and the
// temperature offsets.
void mapAndSecurityRows(Rows add) {
    add(flag(kTest, "EnableChCeMap", &PC::EnableChCeMap, false, "CB_ChCeMap"));
    // flag() takes a plain bool member, so these rows are added with nullptr and then pointed at
    // the array, with index choosing the element. This gives keys CESelect0..CESelect3, and only
    // CESelect0 defaults to true.
    for (size_t i = 0; i < 4; ++i) {
        ConfigField& f =
            add(flag(kTest, "CESelect" + std::to_string(i), nullptr, i == 0, "CB_Ce" + std::to_string(i)));
        f.member = &PC::CESelect;
        f.index = i;
    }
    for (size_t i = 0; i < 4; ++i) {
        ConfigField& f =
            add(flag(kTest, "CHSelect" + std::to_string(i), nullptr, true, "CB_Ch" + std::to_string(i)));
        f.member = &PC::CHSelect;
        f.index = i;
    }
    // For a uint8_t member, setFieldNumber keeps only the low byte (0x1FF is stored as 0xFF), and
    // fieldNumber widens it back.
    ConfigField& map =
        add(number(kTest, "KeyRevocationMap", nullptr, 0, "EDT_KeyRevocationMap", C::KeyBoxes, V::LowByte));
    map.member = &PC::KeyRevocationMap;
    add(text(kPsid, "MSIDInfo", &PC::MSIDInfo, "QXRTQXRTQXRTQXRT", "EDT_Msid", "MSID"));
    add(text(kPsid, "PSIDInfo", &PC::PSIDInfo, "WBNKWBNKWBNKWBNKWBNKWBNKWBNKWBNK", "EDT_Psid", "PSID"));
    // The offsets go into the image as one byte each: a negative one as its
    // two's complement.
    for (size_t i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i + 1);
        ConfigField& f =
            add(text(kCid, "SmartTemperatureOffsetA" + n, nullptr, "0", "EDT_TemperatureOffsetA" + n,
                     "Normalization A" + n + " Theta Jc", F::decimal(-128, 255, true)));
        f.member = &PC::SmartTemperatureOffset;
        f.index = i;
        f.afterSections = true;
    }
}

// The helpers run in a fixed order, and that order is both the save order and the order defaults
// are applied in.
std::vector<ConfigField> buildFields() {
    std::vector<ConfigField> t;
    identityRows({t});
    cidRows({t});
    procedureRows({t});
    mapAndSecurityRows({t});
    return t;
}

// Maps std::array<E, N> to E and every other type to void, so memberRef can reach one element of
// an array member.
template <class> struct ElementOf { using type = void; };
template <class E, size_t N> struct ElementOf<std::array<E, N>> { using type = E; };

// Visits the member variant. If the member's type is T, it returns the member; if it is an array
// of T, it returns element f.index; any other type throws std::logic_error. The getters call it
// with a const ProductConfig, and the const_cast lets the same template serve the setters too.
template <class T, class M> T& memberRef(M& c, const ConfigField& f) {
    return std::visit(
        [&](auto m) -> T& {
            using Mem = std::remove_cvref_t<decltype(c.*m)>;
            if constexpr (std::is_same_v<Mem, T>)
                return const_cast<T&>(static_cast<const T&>(c.*m));
            else if constexpr (std::is_same_v<typename ElementOf<Mem>::type, T>)
                return const_cast<T&>(static_cast<const T&>((c.*m)[f.index]));
            else
                throw std::logic_error("configuration field " + f.key + " is not of this type");
        },
        f.member);
}

// Each character is cast to unsigned char before the <cctype> test, because passing a negative
// char is undefined.
bool allHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); });
}

bool allDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); });
}

std::string quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

} // namespace

// A function-local static: built on the first call, and under C++11 and later the initialisation
// happens only once even across threads.
const std::vector<ConfigField>& configFields() {
    static const std::vector<ConfigField> fields = buildFields();
    return fields;
}

// A linear scan that returns the first row with that key, or nullptr.
const ConfigField* findConfigField(std::string_view key) {
    for (const ConfigField& f : configFields())
        if (f.key == key) return &f;
    return nullptr;
}

std::string fieldText(const ProductConfig& c, const ConfigField& f) {
    return memberRef<std::string>(c, f);
}

bool fieldFlag(const ProductConfig& c, const ConfigField& f) {
    return memberRef<bool>(c, f);
}

// A uint8_t member is widened to int64_t; otherwise the member must be int32_t (or an array of
// it), or memberRef throws.
int64_t fieldNumber(const ProductConfig& c, const ConfigField& f) {
    if (std::holds_alternative<uint8_t PC::*>(f.member)) return memberRef<uint8_t>(c, f);
    return memberRef<int32_t>(c, f);
}

void setFieldText(ProductConfig& c, const ConfigField& f, std::string v) {
    memberRef<std::string>(c, f) = std::move(v);
}

void setFieldFlag(ProductConfig& c, const ConfigField& f, bool v) {
    memberRef<bool>(c, f) = v;
}

// For an int32_t member the value is narrowed with a plain cast and no range check.
void setFieldNumber(ProductConfig& c, const ConfigField& f, int64_t v) {
    if (std::holds_alternative<uint8_t PC::*>(f.member))
        memberRef<uint8_t>(c, f) = uint8_t(v & 0xFF);
    else
        memberRef<int32_t>(c, f) = int32_t(v);
}

void setFieldDefault(ProductConfig& c, const ConfigField& f) {
    switch (f.value) {
    case FieldValue::Text:
        setFieldText(c, f, f.def);
        return;
    case FieldValue::Flag:
        setFieldFlag(c, f, f.def == "1");
        return;
    case FieldValue::Number:
        // NumberAsText rows keep their default as text because their member is a string. Other
        // numbers go through std::stoi: "650" becomes 650.
        if (f.conversion == FieldConversion::NumberAsText)
            setFieldText(c, f, f.def);
        else
            setFieldNumber(c, f, std::stoi(f.def));
        return;
    }
}

// Returns an error message, or nullopt when the text fits. The message names the caption, or the
// key when there is no caption.
std::optional<std::string> checkFieldForm(const ConfigField& f, std::string_view text) {
    const FieldForm& form = f.form;
    const std::string name = f.caption.empty() ? f.key : f.caption;
    switch (form.kind) {
    case FieldForm::Kind::Any:
        return std::nullopt;
    case FieldForm::Kind::Hex: {
        if (text.empty() && form.emptyOk) return std::nullopt;
        // The image builder reads a "0x" in front as no digit; so does this.
        std::string_view digits = text;
        // With four digits required, "0x1A2B" passes, while "1A2" fails and the message quotes the
        // text as typed.
        if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
            digits.remove_prefix(2);
        if (digits.size() == size_t(form.digits) && allHex(digits)) return std::nullopt;
        return name + " must be " + std::to_string(form.digits) + " hexadecimal digits, not " + quoted(text);
    }
    case FieldForm::Kind::Decimal: {
        if (text.empty() && form.emptyOk) return std::nullopt;
        // Up to 18 digits fit the range check without overflow; a sign only
        // where the range goes below zero.
        const std::string_view digits = form.min < 0 && text.starts_with('-') ? text.substr(1) : text;
        if (!digits.empty() && digits.size() <= 18 && allDigits(digits)) {
            const int64_t v = std::stoll(std::string(text));
            if (v >= form.min && v <= form.max) return std::nullopt;
        }
        return name + " must be a whole number from " + std::to_string(form.min) + " to " +
               std::to_string(form.max) + ", not " + quoted(text);
    }
    }
    return std::nullopt;
}

std::optional<std::string> checkConfigForms(const ProductConfig& c) {
    for (const ConfigField& f : configFields()) {
        // Only rows backed by a string or a six-element string array are checked; a number member
        // with a form is skipped. The first failing row in table order decides the message.
        const bool isText = std::holds_alternative<std::string PC::*>(f.member) ||
                            std::holds_alternative<std::array<std::string, 6> PC::*>(f.member);
        if (f.form.kind == FieldForm::Kind::Any || !isText) continue;
        if (auto bad = checkFieldForm(f, fieldText(c, f))) return bad;
    }
    return std::nullopt;
}

// Every field starts from its row's default: the same value that loading a
// file without the key reads.
ProductConfig::ProductConfig() {
    // Rows that share a member are applied in table order, so a later row's default wins over an
    // earlier one's.
    for (const ConfigField& f : configFields())
        setFieldDefault(*this, f);
}

} // namespace mp
