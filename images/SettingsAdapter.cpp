/*
 * Gathers the station settings, the loaded product configuration, the RDT and flash driving
 * settings and the window's control states into one ImageSettings value. makeImageSettings settles
 * the control states once and hands them to each helper. The helpers fill in, in turn, the station
 * flags, the configuration choices, the key set, the CID input, the MP info input and the drive
 * table input. The RDT settings and their form visibility are copied whole. loadConfiguration
 * reads a named configuration together with the RDT and flash driving sections of the same file,
 * which a caller can then pass in through ImageSources.
 */
#include "images/SettingsAdapter.h"

#include "images/SigningLibrary.h"

namespace mp {

namespace {

// A control counts as shown only when the window recorded a visibility for it. A control that is
// absent, or whose visibility was never set, falls back to the designed default passed in.
bool shown(const ControlStates& cs, std::string_view name, bool designed) {
    const ControlState* s = cs.find(name);
    return (s && s->visible) ? *s->visible : designed;
}

// selectDiskCapacity gives a 1-based index into the station's capacity list, and 0 or an index
// past the end yields 0 GB. For example, index 2 in a list of three picks the second entry's
// Capacity.
int32_t diskSizeGB(const StationSettings& st, const ProductConfig& cfg) {
    std::vector<std::string> items = st.Capacities.diskSizeItems();
    int index = selectDiskCapacity(items, cfg.DiskCapacity);
    auto list = st.Capacities.list();
    if (index < 1 || size_t(index) > list.size()) return 0;
    return list[size_t(index) - 1].Capacity;
}

void keySet(const StationSettings& st, const ProductConfig& cfg, ImageSettings& s) {
    const TRSAKeySettingIni& keys = st.RsaKeys;
    s.KeyRevocationBitOffset = keys.KeyRevocationBitOffset;
    s.KeySetIndex = cfg.RSAKeysItemIndex;
    s.KeyRevocationChecked = cfg.KeyRevocation;
    s.KeyRevocationMap = cfg.KeyRevocationMap;
    // An index outside the station's key list leaves KeySetDefined false and KeySetValue 0, and
    // the key file is then built from empty directory and file names.
    bool inList = cfg.RSAKeysItemIndex >= 0 && size_t(cfg.RSAKeysItemIndex) < keys.Items.size();
    s.KeySetDefined = inList;
    const TRSAKeyItemIni* item = inList ? &keys.Items[size_t(cfg.RSAKeysItemIndex)] : nullptr;
    s.KeySetValue = item ? item->ItemValue : 0;
    s.KeyFile = keySetKeyFile(keys.TotalUnitItemFolder, keys.TotalUnitItemNum,
                              item ? item->ItemDirectory : "", item ? item->ItemFile : "");
}

void stationFlags(const TSystemIni& sys, ImageSettings& s) {
    s.ReplaceKeyManifest = sys.ReplaceKeyManifest;
    s.AutoSignCSSHeader = sys.AutoSignCSSHeader;
    s.DontFillSHA256 = sys.DontFillSHA256;
    s.EnabledFwEncryption = sys.EnabledFwEncryption;
    s.ParvexV2 = sys.ParvexV2;
    s.EnableFEPX = sys.EnableFEPX;
}

void configurationChoices(const ProductConfig& cfg, const ControlStates& cs, ImageSettings& s) {
    s.FlashPartNum = cfg.FlashPartNum;
    s.DoRDT = cfg.ProgramRDT;
    s.RdtSetShown = shown(cs, "BTN_RdtSet", true);
    s.ReplaceKeyManifestChecked = cfg.DoReplaceKeyManifest;
    s.AutoSignChecked = cfg.DoAutoSignCSSHeader;
    s.ProgramEfuse = cfg.ProgramEfuse;
    s.ParvexFile = cfg.ParvexFile;
    s.ParvexFileFE = cfg.ParvexFile_FE;
}

// The six ids in CID id order.
std::array<std::string, 6> configIds(const ProductConfig& cfg) {
    // Both the CID input and the MP info input take this array, so reordering it changes both.
    return {cfg.PCIVendorID,    cfg.PCIDeviceID,  cfg.PCISubsystemVendorID,
            cfg.PCISubSystemID, cfg.NVMeVendorID, cfg.NVMeSubSystemID};
}

// Panels default to hidden and the Parvex enable box to shown when the window holds no state for
// them.
CidFillInput cidInput(const TSystemIni& sys, const ProductConfig& cfg, const ControlStates& cs) {
    CidFillInput c;
    c.NotPaddingSpace = sys.NotPaddingSpace;
    c.EnableUpdatePX = sys.EnableUpdatePX;
    c.FwRevision = cfg.FWRevision;
    c.ModelName = cfg.ModelName;
    c.ParvexEnableShown = shown(cs, "CB_ParvexEnable", true);
    c.ParvexEnableChecked = cfg.CidEnable;
    c.Ids = configIds(cfg);
    c.AspmPanelShown = shown(cs, "PL_SetPower", false);
    c.AspmL11 = cfg.ASPM_L1_1;
    c.AspmL12 = cfg.ASPM_L1_2;
    c.ThermalPanelShown = shown(cs, "PL_ThermalThrottle", false);
    c.ThermalThrottle = cfg.ThermalThrottleEnable;
    c.MT = {cfg.MT1, cfg.MT2, cfg.MT3};
    c.TemperatureOffsetShown = shown(cs, "BTN_TemperatureOffsetSet", false);
    c.TemperatureOffsets = cfg.SmartTemperatureOffset;
    c.ClockPanelShown = shown(cs, "PL_SetClock", false);
    c.PS0SysClock = cfg.PS0SysClock;
    c.PS0LDPCClock = cfg.PS0LDPCClock;
    c.PS0FlashClock = cfg.PS0FlashClock;
    return c;
}

void barcodeEntry(const std::optional<BarcodeValues>& barcode, MpInfoInput& m) {
    // With no barcode, the barcode fields of m keep their defaults.
    if (!barcode) return;
    m.BarcodeComplete = barcode->complete;
    m.BarcodeSerial = barcode->serial;
    m.BarcodePpid = barcode->ppid;
    m.BarcodePsid = barcode->psid;
}

MpInfoInput mpInfoInput(const TSystemIni& sys, const ProductConfig& cfg, const ControlStates& cs,
                        const std::optional<BarcodeValues>& barcode) {
    MpInfoInput m;
    m.NotPaddingSpace = sys.NotPaddingSpace;
    m.FlashPartName = cfg.FlashPartNum;
    m.FwRevision = cfg.FWRevision;
    m.SerialBeg = cfg.SERIALBEGIN;
    m.ModelName = cfg.ModelName;
    m.Oui = cfg.IEEE;
    m.ExtId = cfg.ExtID;
    m.VsExtId = cfg.VsExtID;
    m.ParvexEnableChecked = cfg.CidEnable;
    m.Ids = configIds(cfg);
    m.BarCodeShown = shown(cs, "BTN_BarCode", false);
    barcodeEntry(barcode, m);
    m.EnablePPID = sys.EnablePPID;
    m.EnablePSID = sys.EnablePSID;
    m.Msid = cfg.MSIDInfo;
    m.Psid = cfg.PSIDInfo;
    m.GuidShown = shown(cs, "PL_Guid", false);
    m.Guid = cfg.GUID;
    m.ComponentIdShown = shown(cs, "PL_OrdaComponentId", false);
    m.ComponentId = cfg.OrdaComponentID;
    m.SubNqnDomainName = sys.SubNqnDomainName;
    return m;
}

DriveTableInput driveTableInput(const ImageSources& src, const ControlStates& cs) {
    const TSystemIni& sys = src.station.System;
    const ProductConfig& cfg = src.config;
    DriveTableInput d;
    d.FormFactor = cfg.FormFactor;
    d.CapacityType = cfg.CapacityMethod;
    d.DiskSizeGB = diskSizeGB(src.station, cfg);
    d.ManualSize = cfg.ManualSize;
    d.ChCeMapChecked = cfg.EnableChCeMap;
    d.ChCeMapShown = shown(cs, "GB_CeChMap", false);
    // Exactly four channel and four chip enable selections are copied, so both arrays must hold at
    // least four entries.
    for (size_t i = 0; i < 4; ++i) {
        d.Ch[i] = cfg.CHSelect[i];
        d.Ce[i] = cfg.CESelect[i];
    }
    d.ReferenceBad = cfg.PretestOption;
    d.KeepRDT = cfg.KeepRDTResult && !cfg.ProgramRDT; // "Do RDT" unchecks "Keep RDT Result"
    d.EndToEndShown = shown(cs, "CB_EndToEnd", true);
    d.EndToEnd = cfg.EnableEndToEnd;
    d.ManualDriving = cfg.ManualDriving;
    d.Driving = src.driving;
    d.DoNotEraseBad = sys.DoNotEraseBad;
    d.FlashChipODTOff = sys.FlashChipODTOff;
    return d;
}

} // namespace

ImageSettings makeImageSettings(const ImageSources& src) {
    const TSystemIni& sys = src.station.System;
    // When the caller gives no control states, they are computed from the station settings into
    // this local. The local lives for the whole call because cs may refer to it.
    ControlStates computed;
    if (!src.controls) computed = stationControlStates(src.station);
    const ControlStates& cs = src.controls ? *src.controls : computed;

    ImageSettings s;
    stationFlags(sys, s);
    configurationChoices(src.config, cs, s);
    keySet(src.station, src.config, s);
    s.KeySelectionValid = src.keySelectionValid;
    s.Cid = cidInput(sys, src.config, cs);
    s.MpInfo = mpInfoInput(sys, src.config, cs, src.barcode);
    s.Drive = driveTableInput(src, cs);
    s.Rdt = src.rdt;
    // The order follows RdtFormVisibility: test block count, test mode, disable thermal throttle.
    s.RdtVisibility = {sys.ShowRdtDebugSetting, sys.ShowRdtTestMode, sys.ShowRDTDisableThermalThrottle};
    return s;
}

LoadedConfiguration loadConfiguration(const ConfigStore& store, const std::string& name,
                                      const StationSettings& station) {
    LoadedConfiguration out;
    // ok and error come from the main configuration load alone. The RDT and flash driving sections
    // are still read afterwards even when that load fails, and their own results are not checked.
    ConfigResult r = store.load(name, ConfigContext::fromStation(station), out.config);
    out.ok = r.ok;
    out.error = r.error;
    std::string path = store.pathOf(name);
    loadRdtSettings(path, out.rdt);
    // This runs after the store load because it needs the loaded ManualDriving choice.
    loadFlashDriving(path, out.config.ManualDriving, out.driving);
    return out;
}

} // namespace mp
