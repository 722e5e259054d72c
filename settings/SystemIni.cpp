/*
 * Reads "System.ini" into StationSettings through a table that binds each section/key pair to a
 * TSystemIni member by pointer. It then clamps the PPID size and RDT result size and pulls an
 * off-screen window position back, saving such corrections once and only when the file was usable.
 * Key sets from "RSAKeysDefine.ini" are read only when AutoSignCSSHeader is set. Each write-back
 * reopens and saves the file on its own. stationControlStates turns the loaded settings into
 * control visibility, checks and positions, and later steps override earlier ones.
 */
#include "settings/SystemIni.h"

#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "settings/RunOptions.h"
#include "settings/SettingsFile.h"

#include <algorithm>
#include <limits>
#include <variant>

namespace mp {

namespace {

using IntField = int32_t TSystemIni::*;
using BoolField = bool TSystemIni::*;
using TextField = std::string TSystemIni::*;

// One table row: the variant's member-pointer type selects how the value is read. intDefault
// serves int and bool rows and textDefault serves text rows, where nullptr means
// kDefaultSubNqnDomainName.
struct KeyDef {
    const char* section;
    const char* key;
    std::variant<IntField, BoolField, TextField> field;
    int32_t intDefault;
    const char* textDefault;
};

// The macros stringize the member name as the key, so each key in the file is spelled exactly like
// its TSystemIni field; MP_INT and MP_BOOL differ only in the pointer type the variant ends up
// holding.
#define MP_INT(sec, name, def)                                                                               \
    KeyDef {                                                                                                 \
        sec, #name, &TSystemIni::name, def, nullptr                                                          \
    }
#define MP_BOOL(sec, name, def)                                                                              \
    KeyDef {                                                                                                 \
        sec, #name, &TSystemIni::name, def, nullptr                                                          \
    }
#define MP_TEXT(sec, name, def)                                                                              \
    KeyDef {                                                                                                 \
        sec, #name, &TSystemIni::name, 0, def                                                                \
    }

// Every key of "System.ini" after the window position, in reading order.
// SubNqnDomainName takes its default separately (it is a constant elsewhere).
const KeyDef kKeys[] = {
    MP_INT("INITIAL", CmdDefaultTimeOut, 5),
    MP_INT("INITIAL", InitCardCmdTimeOut, 300),
    MP_INT("INITIAL", InitPtestCardCmdTimeOut, 15),
    MP_TEXT("INITIAL", VendorName, "Korvantronics"),
    MP_TEXT("INITIAL", IniName, ""),
    MP_BOOL("FUNCTION", ParvexV2, 1),
    MP_BOOL("FUNCTION", EnableBarCode, 0),
    MP_BOOL("FUNCTION", AutoBarCode, 0),
    MP_BOOL("FUNCTION", UsbBridgeSupport, 1),
    MP_BOOL("FUNCTION", ShowDoNotPowerOff, 0),
    MP_BOOL("FUNCTION", ShowUseInboxDriver, 0),
    MP_BOOL("FUNCTION", ShowRepeatMP, 0),
    MP_BOOL("FUNCTION", ShowDownloadSPI, 0),
    MP_BOOL("FUNCTION", ShowDumpSystemBlock, 0),
    MP_BOOL("FUNCTION", DoNotPowerOff, 0),
    MP_BOOL("FUNCTION", UseInboxDriver, 0),
    MP_BOOL("FUNCTION", WaitMpIsp, 0),
    MP_BOOL("FUNCTION", WaitMpIsp2, 0),
    MP_BOOL("FUNCTION", WaitResetCPU, 0),
    MP_BOOL("FUNCTION", ShowPowerOffAfterRDT, 0),
    MP_BOOL("FUNCTION", ReadRDTByMP, 0),
    MP_BOOL("FUNCTION", EnableFEPX, 0),
    MP_BOOL("OPTION", DontFillSHA256, 0),
    MP_BOOL("OPTION", BadInfoByPlane, 0),
    MP_BOOL("OPTION", BadInfoByDie, 0),
    MP_INT("OPTION", UsbPowerOnWaitTime, 10),
    MP_INT("OPTION", FlashIdCheckLen, 6),
    MP_INT("OPTION", PS0FlashClockChk, 0),
    MP_INT("OPTION", ResetCpuWaitTime, 500),
    MP_BOOL("OPTION", EnableReadFlashUidInRDT, 0),
    MP_BOOL("OPTION", FixPortEnable, 0),
    MP_BOOL("OPTION", TesterFixed, 0),
    MP_BOOL("OPTION", EnableReadTProgInRDT, 0),
    MP_BOOL("OPTION", EnableReadMaxEccByDieInRDT, 0),
    MP_BOOL("OPTION", NotPaddingSpace, 1),
    MP_BOOL("OPTION", EnabledFwEncryption, 0),
    MP_BOOL("OPTION", EnableUpdatePX, 0),
    MP_BOOL("OPTION", ShowEditParvex, 1),
    MP_TEXT("OPTION", SubNqnDomainName, nullptr),
    MP_TEXT("OPTION", BorvitzUiName, "Borvitz MP UI"),
    MP_BOOL("OPTION", EnablePPID, 0),
    MP_INT("OPTION", SizeOfPPID, 32),
    MP_BOOL("OPTION", ShowProgramEFuse, 0),
    MP_BOOL("OPTION", ShowThermalThrottle, 0),
    MP_BOOL("OPTION", ShowSmartTemperatureSet, 0),
    MP_BOOL("OPTION", ShowSetPower, 0),
    MP_BOOL("OPTION", ShowSetClock, 0),
    MP_BOOL("OPTION", EnablePSID, 0),
    MP_BOOL("OPTION", DoNotEraseBad, 0),
    MP_BOOL("OPTION", ManualExtID, 1),
    MP_BOOL("OPTION", UseEui64Ver1, 1),
    MP_BOOL("OPTION", ShowGUID, 0),
    MP_BOOL("OPTION", ShowOrdaComponentId, 0),
    MP_BOOL("OPTION", ShowSlcNsPercentage, 0),
    MP_BOOL("OPTION", NSPercentageForCFX, 0),
    MP_BOOL("OPTION", ShowFormatDisk, 0),
    MP_BOOL("OPTION", ManualSpareRatio, 0),
    MP_BOOL("OPTION", ShowOnlyDownloadSPI, 0),
    MP_BOOL("OPTION", ShowScanBadCount, 0),
    MP_BOOL("OPTION", ShowCHCEMap, 0),
    MP_BOOL("OPTION", ShowRdtTProgSetting, 0),
    MP_BOOL("OPTION", ShowRDTDisableThermalThrottle, 0),
    MP_BOOL("OPTION", FlashChipODTOff, 0),
    MP_BOOL("OPTION", ShowWDBIST, 0),
    MP_BOOL("OPTION", ShowRdtTestMode, 0),
    MP_BOOL("OPTION", ShowRdtDebugSetting, 0),
    MP_INT("OPTION", RDTResultSize, 160),
    MP_BOOL("OPTION", ShowCustomerParvexSetting, 1),
    MP_BOOL("OPTION", ReplaceKeyManifest, 0),
    MP_BOOL("OPTION", AutoSignCSSHeader, 0),
    MP_BOOL("OPTION", ShowAutoGenFWBin, 0),
    KeyDef{"STATION", "Name", &TSystemIni::StationName, 0, ""},
    KeyDef{"HISTORY", "Database", &TSystemIni::HistoryDatabase, 0, ""},
};

#undef MP_INT
#undef MP_BOOL
#undef MP_TEXT

// Upper bound for SizeOfPPID; a larger stored value is lowered to this and written back.
constexpr int32_t kMaxPpid = 32;

// Bools are read as integers, so any nonzero value such as 2 or -1 is true, and unparsable text
// gives the row's default.
void readKey(const IniFile& ini, const KeyDef& def, TSystemIni& out) {
    if (auto f = std::get_if<IntField>(&def.field)) {
        out.** f = readInt32(ini, def.section, def.key, def.intDefault);
    } else if (auto b = std::get_if<BoolField>(&def.field)) {
        out.** b = readInt32(ini, def.section, def.key, def.intDefault) != 0;
    } else if (auto t = std::get_if<TextField>(&def.field)) {
        // Only the SubNqnDomainName row carries a null text default; every other text row names
        // its own.
        const std::string_view fallback = def.textDefault ? def.textDefault : kDefaultSubNqnDomainName;
        out.** t = ini.readString(def.section, def.key, fallback);
    }
}

// RDTResultSize is kept in bytes; a KiB count too large for that is held at
// the largest whole KiB that fits rather than wrapping round.
int32_t rdtResultBytes(int32_t kib) {
    // Computed in 64 bits so the multiply cannot overflow: the default 160 KiB gives 163840 bytes.
    const int64_t bytes = int64_t(kib) * 1024;
    // The largest multiple of 1024 not above INT32_MAX is 2147482624, so 3000000 KiB ends there;
    // anything under 160 KiB, including 0 or a negative count, is raised to the floor.
    const int64_t maxBytes = (int64_t(std::numeric_limits<int32_t>::max()) / 1024) * 1024;
    return int32_t(std::clamp<int64_t>(bytes, kMinRdtResultBytes, maxBytes));
}

CapacityTable readCapacityTable(const IniFile& ini) {
    CapacityTable table;
    // Without a [DISKSIZE] section the built-in list stays; with one, even an empty one, it is
    // replaced by what is read.
    if (!ini.sectionExists("DISKSIZE")) return table;
    table.Entries.clear();
    // Reading stops at the first missing or empty DiskCapacity<n>, so with DiskCapacity0 and
    // DiskCapacity2 only the first is kept; at most rows 0 to 24 are read.
    for (size_t i = 0; i < CapacityTable::kMaxEntries; ++i) {
        const std::string v = ini.readString("DISKSIZE", "DiskCapacity" + std::to_string(i));
        if (v.empty()) break;
        table.Entries.push_back(parseCapacityValue(v));
    }
    return table;
}

// An off-screen remembered position is pulled back towards the middle.
bool fitOnScreen(WindowPosition& pos, const ScreenSize& screen) {
    bool changed = false;
    // Only positions beyond the right or bottom edge are moved; a screen width of 1920 puts X at
    // (1920 - 1040) / 2 = 440.
    if (screen.width < pos.MainFormX) {
        pos.MainFormX = (screen.width - kMainFormWidth) / 2;
        changed = true;
    }
    if (screen.height < pos.MainFormY) {
        pos.MainFormY = (screen.height - kMainFormHeight) / 2;
        changed = true;
    }
    return changed;
}

// Opens an existing, usable "System.ini" for a write-back.
bool openForWrite(IniFile& ini, const std::string& path, bool createFile) {
    // Without createFile a missing file is not created for one value; an unreadable or binary file
    // is refused by openProfile.
    if (!createFile && !fileExists(path)) return false;
    std::string error;
    return openProfile(ini, path, error);
}

} // namespace

std::vector<TCapacityEntry> CapacityTable::builtIn() {
    std::vector<TCapacityEntry> t;
    // Each label is the number plus "GB", e.g. "240GB"; 1024 is added separately as "1TB", giving
    // 25 rows, as many as kMaxEntries.
    for (int gb : {24,  30,  32,  48,  50,  56,  60,  64,  80,  100, 120, 128,
                   240, 250, 256, 400, 480, 500, 512, 720, 750, 768, 960, 1000})
        t.push_back({gb, std::to_string(gb) + "GB"});
    t.push_back({1024, "1TB"});
    return t;
}

std::vector<TCapacityEntry> CapacityTable::list() const {
    std::vector<TCapacityEntry> out;
    for (const auto& e : Entries) {
        // A zero capacity, such as a value with no leading digit, cuts the list there even when
        // rows follow.
        if (e.Capacity == 0) break;
        out.push_back(e);
    }
    return out;
}

std::vector<std::string> CapacityTable::diskSizeItems() const {
    // "Auto" is always item 0, so a capacity's combo index is its list index plus one.
    std::vector<std::string> items{"Auto"};
    for (const auto& e : list())
        items.push_back(e.Label);
    return items;
}

TCapacityEntry parseCapacityValue(std::string_view value) {
    // "2TB" gives 2048 and "512GB" gives 512; text without a digit gives 0, which ends the table.
    int64_t n = leadingNumber(value, 4).value_or(0);
    if (value.find("TB") != std::string_view::npos) n *= 1024;
    // The label is cut to kMaxLabel characters: "1000GB SSD" becomes "1000GB ".
    return {int32_t(n), std::string(value.substr(0, CapacityTable::kMaxLabel))};
}

std::string systemIniPath() {
    return resolvePath("System.ini");
}
std::string rsaKeysDefinePath() {
    return resolvePath("RSA\\RSAKeysDefine.ini");
}

TRSAKeySettingIni loadRsaKeySettings(const std::string& path, std::string* error) {
    IniFile ini;
    std::string err;
    // An unusable file still yields a result: ini reads as empty, so the count is 0 and no items
    // are read.
    if (!openProfile(ini, path, err) && error) *error = err;

    TRSAKeySettingIni rsa;
    // A count beyond what a one-byte key-set number can tell apart is not a
    // real key list; reading it would only hang the start-up.
    rsa.TotalUnitItemNum = std::clamp<int32_t>(readInt32(ini, "Setting", "TotalUnitItemNum", 0), 0,
                                               TRSAKeySettingIni::kMaxItems);
    rsa.TotalUnitItemFolder = ini.readString("Setting", "TotalUnitItemFolder", "RSAKeys");
    rsa.KeyRevocationBitOffset = uint16_t(readInt32(ini, "Setting", "KeyRevocationBitOffset", 0));
    // Each key set is read from section Item_0 to Item_<n-1>; a missing section still adds an item
    // with "NULL" texts and value 0, keeping Items.size() equal to TotalUnitItemNum.
    for (int32_t i = 0; i < rsa.TotalUnitItemNum; ++i) {
        const std::string sec = "Item_" + std::to_string(i);
        TRSAKeyItemIni item;
        item.ItemDesc = ini.readString(sec, "ItemDesc", "NULL");
        // The cast keeps the low byte, so 300 is stored as 44.
        item.ItemValue = uint8_t(readInt32(ini, sec, "ItemValue", 0));
        item.ItemDirectory = ini.readString(sec, "ItemDirectory", "NULL");
        item.ItemFile = ini.readString(sec, "ItemFile", "NULL");
        rsa.Items.push_back(std::move(item));
    }
    return rsa;
}

StationSettings loadStationSettings(std::optional<ScreenSize> screen) {
    return loadStationSettings(systemIniPath(), rsaKeysDefinePath(), screen);
}

StationSettings loadStationSettings(const std::string& systemIni, const std::string& rsaKeysDefine,
                                    std::optional<ScreenSize> screen) {
    StationSettings st;
    // With no file nothing is written back and SystemIniExisted stays false, which also skips the
    // loading-time control states.
    if (!fileExists(systemIni)) return st; // all zeros, built-in capacities
    st.SystemIniExisted = true;

    IniFile ini;
    // Reading goes on even when unusable: every key then takes its table default, while usable
    // blocks the save at the end.
    const bool usable = openProfile(ini, systemIni, st.Error);
    bool rewrite = false;

    st.Capacities = readCapacityTable(ini);

    st.Position.MainFormY = readInt32(ini, "INITIAL", "MainFormY", 0);
    st.Position.MainFormX = readInt32(ini, "INITIAL", "MainFormX", 0);
    // The corrected position goes into the in-memory file and is saved once at the end, together
    // with any PPID clamp.
    if (screen && fitOnScreen(st.Position, *screen)) {
        ini.writeInteger("INITIAL", "MainFormX", st.Position.MainFormX);
        ini.writeInteger("INITIAL", "MainFormY", st.Position.MainFormY);
        rewrite = true;
    }

    for (const auto& def : kKeys)
        readKey(ini, def, st.System);
    // Set after the table pass because no table row covers it.
    st.System.ShowEraseSysBlock = false;

    if (st.System.SizeOfPPID > kMaxPpid) {
        st.System.SizeOfPPID = kMaxPpid;
        ini.writeInteger("OPTION", "SizeOfPPID", kMaxPpid);
        rewrite = true;
    }
    // Converts the stored KiB count to bytes in place, so it runs exactly once, after the table
    // read.
    st.System.RDTResultSize = rdtResultBytes(st.System.RDTResultSize);

    if (st.System.AutoSignCSSHeader) {
        std::string rsaError;
        st.RsaKeys = loadRsaKeySettings(rsaKeysDefine, &rsaError);
        // A "System.ini" error takes precedence; the key-set error only fills an empty message.
        if (st.Error.empty()) st.Error = rsaError;
    }
    // With AutoSignCSSHeader off, RsaKeys stays empty and the index is -1.
    st.RsaKeyIndex = st.RsaKeys.Items.empty() ? -1 : 0;

    // A file that could not be read is never written: its content stays for
    // the operator to look at.
    if (rewrite && usable && !ini.save() && st.Error.empty()) st.Error = ini.error();
    return st;
}

bool saveWindowPosition(const WindowPosition& pos, const std::string& systemIni) {
    IniFile ini;
    // Only an existing file is written; this save never creates "System.ini".
    if (!openForWrite(ini, systemIni, false)) return false;
    ini.writeInteger("INITIAL", "MainFormX", pos.MainFormX);
    ini.writeInteger("INITIAL", "MainFormY", pos.MainFormY);
    return ini.save();
}

bool saveRunOptionBoxes(bool doNotPowerOff, bool useInboxDriver, const std::string& systemIni) {
    IniFile ini;
    if (!openForWrite(ini, systemIni, false)) return false;
    ini.writeBool("FUNCTION", "DoNotPowerOff", doNotPowerOff);
    ini.writeBool("FUNCTION", "UseInboxDriver", useInboxDriver);
    return ini.save();
}

bool saveIniName(std::string_view name, bool createFile, const std::string& systemIni) {
    IniFile ini;
    if (!openForWrite(ini, systemIni, createFile)) return false;
    // profileValue drops line breaks and NULs so a name cannot end the line or add further keys.
    ini.writeString("INITIAL", "IniName", profileValue(name));
    return ini.save();
}

namespace {

// Run-option boxes stack from top 580 in 14-pixel rows; a hidden box takes
// no row.
void stackColumn(ControlStates& cs, std::initializer_list<std::pair<const char*, bool>> boxes) {
    // Each call restarts at 580, so the two columns line up row by row; with only RepeatMP and
    // UseInboxDriver shown they land at 580 and 594.
    int top = 580;
    for (const auto& [name, shown] : boxes) {
        cs.show(name, shown);
        if (shown) {
            cs.at(name).top = top;
            top += 14;
        }
    }
}

void loadingStates(ControlStates& cs, const TSystemIni& s, int flashDbHeaderCheck) {
    // Label_Beta shows for any value other than 1.
    cs.show("Label_Beta", flashDbHeaderCheck != 1);
    cs.check("CB_ParvexEnable", s.ShowCustomerParvexSetting);
    cs.show("GB_PciNVMeID", s.ShowCustomerParvexSetting);
    // Each of these two boxes is shown, enabled and checked together from its one setting.
    for (auto [name, on] : {std::pair{"CB_ReplaceKeyManifest", s.ReplaceKeyManifest},
                            std::pair{"CB_AutoSignCSSHeader", s.AutoSignCSSHeader}}) {
        auto& c = cs.at(name);
        c.visible = on;
        c.enabled = on;
        c.checked = on;
    }
    cs.show("CMB_RSAKeys", s.AutoSignCSSHeader);
    cs.enable("CMB_RSAKeys", s.AutoSignCSSHeader);
    cs.show("BTN_AutoGenFWBin", s.ShowAutoGenFWBin);
    cs.enable("BTN_AutoGenFWBin", s.ShowAutoGenFWBin);
}

void parvexRows(ControlStates& cs, const TSystemIni& s, const MainFormGeometry& g) {
    // With ParvexV2 off both parvex rows and the FE pair are hidden first; the EnableFEPX lines
    // below then decide the FE pair in either case.
    if (s.ParvexV2) {
        cs.show("BTN_EditParvex", s.ShowEditParvex);
        cs.show("PL_LoadParvex", true);
    } else {
        cs.show("BTN_EditParvex_FE", false);
        cs.show("PL_LoadParvex_FE", false);
        cs.show("PL_LoadParvex", false);
    }
    cs.show("PL_LoadParvex_FE", s.EnableFEPX);
    cs.show("BTN_EditParvex_FE", s.EnableFEPX);
    // Without the FE row, PL_LoadParvex and BTN_EditParvex move up to the FE controls' designed
    // tops, 36 by default.
    if (!s.EnableFEPX) {
        cs.at("PL_LoadParvex").top = g.PL_LoadParvex_FE_Top;
        cs.at("BTN_EditParvex").top = g.BTN_EditParvex_FE_Top;
    }
}

void optionalPanels(ControlStates& cs, const TSystemIni& s, const MainFormGeometry& g) {
    cs.show("PL_SlcNsPercentage", s.ShowSlcNsPercentage);
    // With the SLC panel hidden, PL_eFuse takes its place and PL_KeyRevocation goes to x 868, y 88
    // + 8 + 196 + 70 + 26 = 388 with the default geometry.
    if (!s.ShowSlcNsPercentage) {
        cs.at("PL_eFuse").top = g.PL_SlcNsPercentage_Top;
        auto& kr = cs.at("PL_KeyRevocation");
        kr.left = 868;
        kr.top = g.PC_Main_Top + g.GB_PretestSet_Top + g.PL_SlcNsPercentage_Top + g.PL_eFuse_Height + 26;
    }
    for (const char* name : {"CB_ProgramSignFWKey", "CB_ProductionFlag", "CB_ProgramFwAES",
                             "CB_KeyRevocation", "BTN_KeyRevocation"})
        cs.show(name, s.ShowProgramEFuse);
    cs.at("EDT_ExtId").readOnly = !s.ManualExtID;
    cs.show("PL_Guid", s.ShowGUID);
    cs.show("PL_OrdaComponentId", s.ShowOrdaComponentId);
    cs.show("PL_MsidPsidSet", s.EnablePSID);
    cs.show("PL_ThermalThrottle", s.ShowThermalThrottle);
    cs.show("BTN_TemperatureOffsetSet", s.ShowSmartTemperatureSet);
    cs.show("PL_SetPower", s.ShowSetPower);
    cs.show("PL_SetClock", s.ShowSetClock);
    cs.show("GB_FormatDisk", s.ShowFormatDisk);

    // The optional panels stack below the MSID/PSID panel when it is shown.
    int nextTop = s.EnablePSID ? 70 : 8;
    // Thermal throttle sits at 70 when the PSID panel shows, else 64; after it the next slot is
    // 112.
    if (s.ShowThermalThrottle) {
        cs.at("PL_ThermalThrottle").top = std::max(nextTop, 64);
        nextTop = 112;
    }
    int setPowerTop = 0;
    // SetPower sits at 112 after thermal throttle, otherwise at 64 whatever the PSID panel does.
    if (s.ShowSetPower) {
        setPowerTop = s.ShowThermalThrottle ? 112 : 64;
        cs.at("PL_SetPower").top = setPowerTop;
    }
    // SetClock shares SetPower's top when both show; otherwise it takes nextTop: 112 after thermal
    // throttle, else 70 or 8 depending on PSID.
    if (s.ShowSetClock) cs.at("PL_SetClock").top = s.ShowSetPower ? setPowerTop : nextTop;
}

} // namespace

ControlStates stationControlStates(const StationSettings& settings, const MainFormGeometry& geometry,
                                   int flashDbHeaderCheck) {
    const TSystemIni& s = settings.System;
    ControlStates cs;
    // Everything after this is applied whether or not the file existed, on all-zero settings when
    // it did not.
    if (settings.SystemIniExisted) loadingStates(cs, s, flashDbHeaderCheck);

    cs.show("CB_LoadMpIsp", !s.ReadRDTByMP);
    cs.show("BTN_BarCode", s.EnableBarCode || s.AutoBarCode);
    stackColumn(cs, {{"CB_NotPowerOFF", s.ShowDoNotPowerOff},
                     {"CB_RepeatMP", s.ShowRepeatMP},
                     {"CB_UseInboxDiver", s.ShowUseInboxDriver}});
    // A remembered check counts only for a shown box, the same rule as initialRunOptions.
    cs.check("CB_NotPowerOFF", s.ShowDoNotPowerOff && s.DoNotPowerOff);
    cs.check("CB_UseInboxDiver", s.ShowUseInboxDriver && s.UseInboxDriver);
    // ShowEraseSysBlock is always false, so CB_EraseSysBlock takes no row and CB_DumpSystemBlock
    // sits at 594 when DownloadSPI shows.
    stackColumn(cs, {{"CB_DownloadSPI", s.ShowDownloadSPI},
                     {"CB_EraseSysBlock", s.ShowEraseSysBlock},
                     {"CB_DumpSystemBlock", s.ShowDumpSystemBlock}});
    cs.show("CB_PowerOffAfterReadRDT", s.ShowPowerOffAfterRDT);
    cs.show("BTN_FixPort", s.FixPortEnable);
    cs.show("CB_ChCeMap", s.ShowCHCEMap);
    cs.show("GB_CeChMap", s.ShowCHCEMap);
    for (const char* name : {"CB_Ce4", "CB_Ce5", "CB_Ce6", "CB_Ce7"})
        cs.show(name, false);
    parvexRows(cs, s, geometry);
    optionalPanels(cs, s, geometry);
    return cs;
}

WarningLabels warningLabels(const WarningLabelInputs& in) {
    // Serial-number change mode returns both labels hidden whatever the boxes say.
    if (in.snChangerMode) return {};
    return {in.programEfuseShownChecked || in.programSignFwKeyShownChecked, in.productionFlagShownChecked};
}

RunOptions initialRunOptions(const TSystemIni& ini) {
    RunOptions o;
    // A remembered state applies only when its box is shown; every other option keeps its
    // RunOptions default, e.g. GenLinuxBin true and label "KVR Disk".
    o.NotPowerOFF = ini.ShowDoNotPowerOff && ini.DoNotPowerOff;
    o.UseInboxDriver = ini.ShowUseInboxDriver && ini.UseInboxDriver;
    return o;
}

} // namespace mp
