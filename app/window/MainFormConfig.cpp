// The Parameter page bound to the product configuration: fixed lists, load
// into the controls, collect back, enable rules, Config Edit / Save / Save
// As, key revocation and key-set selection, flash choice, serial fields.
#include "app/window/CfgPassWordForm.h"
#include "app/window/FormUtil.h"
#include "app/window/InputRules.h"
#include "app/window/MainFormParts.h"
#include "app/window/MsgBox.h"
#include "app/window/SettingForms.h"
#include "app/window/SmallForms.h"
#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "identity/DecimalField.h"
#include "identity/SerialRules.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <bit>

namespace mp {

namespace {

void fill(QComboBox* c, const std::vector<std::string>& items) {
    c->clear();
    for (const std::string& s : items)
        c->addItem(ui::qs(s));
}

std::vector<std::string> itemsOf(const QComboBox* c) {
    std::vector<std::string> v;
    for (int i = 0; i < c->count(); ++i)
        v.push_back(ui::ss(c->itemText(i)));
    return v;
}

void selectIndex(QComboBox* c, int index) {
    c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1);
}

// A text from a file may be longer than what the operator can type into the
// edit; it is shown whole rather than cut, as the configuration holds it.
void setEditText(QLineEdit* e, const std::string& text) {
    QVariant design = e->property("designMaxLength");
    if (!design.isValid()) {
        e->setProperty("designMaxLength", e->maxLength());
        design = e->maxLength();
    }
    e->setMaxLength(std::max(design.toInt(), int(text.size())));
    e->setText(ui::qs(text));
}

const char* const kIdEdits[] = {"EDT_PciVID",  "EDT_PciDID",  "EDT_PciSVID",
                                "EDT_PciSSID", "EDT_NvmeVid", "EDT_NvmeSSVid"};
const char* const kRangeEdits[] = {"EDT_MT1", "EDT_MT2", "EDT_MT3", "EDT_Patten1", "EDT_Patten2"};

} // namespace

// ---------------------------------------------------------------- lists

void MainFormParts::fillFixedLists() {
    const ParameterPageStart start;
    auto set = [this](const char* name, const std::vector<std::string>& items, int index) {
        auto* c = get<QComboBox>(name);
        fill(c, items);
        selectIndex(c, index);
    };
    set("CMB_SerialMode", lists::serialModes(), start.SerialMode);
    set("CMB_SerialLen", lists::serialLengths(), start.SerialLen);
    set("CMB_ReferenceBad", lists::referenceBad(), start.ReferenceBad);
    set("CMB_FormFactor", lists::formFactors(), start.FormFactor);
    set("CMB_CapacityType", lists::capacityTypes(), 0);
    set("CMB_ASPMSupport", lists::aspmSupport(), start.AspmSupport);
    set("CMB_Patten", lists::pattens(), 0);
    set("CMB_SlcNsPercentage", lists::slcNsPercentages(), start.SlcNsPercentage);
    set("CMB_PS0SysClock", lists::ps0SysClocks(), start.Ps0SysClock);
    set("CMB_PS0LDPCClock", lists::ps0LdpcClocks(), start.Ps0LdpcClock);
    set("CMB_PS0FlashClock", lists::ps0FlashClocks(), start.Ps0FlashClock);
}

// ---------------------------------------------------------------- listing and loading

ConfigContext MainFormParts::configContext() const {
    return ConfigContext::fromStation(settings);
}

std::string MainFormParts::selectedConfigName() const {
    return CMB_ConfigList->currentIndex() >= 0 ? ui::ss(CMB_ConfigList->currentText()) : std::string();
}

std::vector<ConfigSectionHook> MainFormParts::sectionHooks() {
    std::vector<ConfigSectionHook> hooks(2);
    hooks[0].load = [this](const IniFile& ini) {
        if (!ini.existed()) return;
        RdtSettings s;
        readRdtSettings(ini, s);
        FM_RdtSetting->setSettings(s);
    };
    hooks[0].save = [this](IniFile& ini) { writeRdtSettings(ini, FM_RdtSetting->settings()); };
    hooks[1].save = [this](IniFile& ini) { writeFlashDriving(ini, FM_ManulDriving->settings()); };
    return hooks;
}

void MainFormParts::listConfigurations() {
    const ConfigStore::Listing l = store.listAndSelect(systemIniPath());
    ++ignoreChanges;
    CMB_ConfigList->clear();
    for (const std::string& n : l.names)
        CMB_ConfigList->addItem(ui::qs(n));
    CMB_ConfigList->setCurrentIndex(l.selected);
    --ignoreChanges;
}

void MainFormParts::loadSelectedConfiguration() {
    const std::string name = selectedConfigName();
    ProductConfig cfg;
    const auto hooks = sectionHooks();
    if (!name.empty()) {
        const ConfigResult r = store.load(name, configContext(), cfg, hooks);
        // A file that exists but cannot be read keeps its content; the
        // operator is told instead of being shown defaults as if they were it.
        if (!r.ok && !r.error.empty()) errorBox(form, r.error);
        FlashDrivingSettings driving = FM_ManulDriving->settings();
        if (loadFlashDriving(store.pathOf(name), cfg.ManualDriving, driving))
            FM_ManulDriving->setSettings(driving);
    }
    config = cfg;
    keys.storedMap = cfg.KeyRevocationMap;
    keys.currentIndex = cfg.RSAKeysItemIndex;
    keys.valid = true;
    showConfig(cfg);
    runFlashLookup();
}

void MainFormParts::showConfig(const ProductConfig& c) {
    ++ignoreChanges;
    auto edit = [this](const char* name, const std::string& text) {
        setEditText(get<QLineEdit>(name), text);
    };
    auto check = [this](const char* name, bool on) { get<QCheckBox>(name)->setChecked(on); };
    auto index = [this](const char* name, int i) { selectIndex(get<QComboBox>(name), i); };
    auto byNumber = [this](const char* name, int64_t v) {
        auto* cb = get<QComboBox>(name);
        const auto items = itemsOf(cb);
        selectIndex(cb, selectByNumber(items, v));
    };

    auto* flashList = get<QComboBox>("CMB_AutoFlash");
    flashList->clear();
    if (!c.FlashPartNum.empty()) {
        flashList->addItem(ui::qs(c.FlashPartNum));
        flashList->setCurrentIndex(0);
    }
    check("CB_ParvexEnable", c.CidEnable);
    edit("EDT_LoadParvex", c.ParvexFile);
    edit("EDT_LoadParvex_FE", c.ParvexFile_FE);
    edit("EDT_InitTimeOut", c.FailTimeOut);
    index("CMB_SerialMode", c.SNRULE);
    index("CMB_SerialLen", c.SNINDEX);
    edit("EDT_SerialBeg", c.SERIALBEGIN);
    edit("EDT_SerialEnd", c.SERIALEND);
    // The mask edit takes as many characters as the serial length allows.
    auto* mask = get<QLineEdit>("EDT_SerialMask");
    mask->setProperty("designMaxLength", serialLengthForIndex(c.SNINDEX));
    setEditText(mask, c.SERIALMASK);
    edit("EDT_MaskBeg", c.MaskStartPos);
    edit("EDT_MaskEnd", c.MaskEndPos);
    check("CB_AutoDateMask", c.EnableAutoDateMask);
    edit("EDT_Oui", c.IEEE);
    edit("EDT_ExtId", c.ExtID);
    edit("EDT_VsExtId", c.VsExtID);
    edit("EDT_OrdaComponentId", c.OrdaComponentID);
    edit("EDT_Guid", c.GUID);
    edit("EDT_ModelName", c.ModelName);
    edit("EDT_PciVID", c.PCIVendorID);
    edit("EDT_PciDID", c.PCIDeviceID);
    edit("EDT_PciSVID", c.PCISubsystemVendorID);
    edit("EDT_PciSSID", c.PCISubSystemID);
    edit("EDT_NvmeVid", c.NVMeVendorID);
    edit("EDT_NvmeSSVid", c.NVMeSubSystemID);
    check("CB_EnThermalThrottle", c.ThermalThrottleEnable);
    edit("EDT_MT1", c.MT1);
    edit("EDT_MT2", c.MT2);
    edit("EDT_MT3", c.MT3);
    index("CMB_ASPMSupport", c.ASPMSupport);
    check("CB_ASPM_L11Support", c.ASPM_L1_1);
    check("CB_ASPM_L12Support", c.ASPM_L1_2);
    check("CB_ClockPowerManagement", c.PowerClockManagement);
    byNumber("CMB_PS0SysClock", c.PS0SysClock);
    byNumber("CMB_PS0LDPCClock", c.PS0LDPCClock);
    byNumber("CMB_PS0FlashClock", c.PS0FlashClock);
    edit("EDT_FwRevision", c.FWRevision);
    check("CB_SlcNsPercentage", c.EnableSlcNsPercentage);
    byNumber("CMB_SlcNsPercentage", c.SlcNsPercentage);
    check("CB_Format", c.FormatSet);
    get<QRadioButton>("RB_Ntfs")->setChecked(c.FormatFS == 1);
    get<QRadioButton>("RB_exFat")->setChecked(c.FormatFS == 2);
    get<QRadioButton>("RB_Fat32")->setChecked(c.FormatFS != 1 && c.FormatFS != 2);
    index("CMB_ReferenceBad", c.PretestOption);
    check("CB_KeepRDT", c.KeepRDTResult);
    check("CB_CheckRDT", c.CheckRDTResult);
    check("CB_CheckFlashID", c.CheckFlashID);
    check("CB_AutoSaveRDTResult", c.RdtAutoSaveLog);
    check("CB_QCProcedure", c.DoQC);
    check("CB_ProgramEfuse", c.ProgramEfuse);
    check("CB_ProductionFlag", c.ProductionFlag);
    check("CB_ProgramSignFWKey", c.ProgramSignFWKey);
    check("CB_ProgramFwAES", c.ProgramFwAES);
    check("CB_KeyRevocation", c.KeyRevocation);
    check("CB_AutoSignCSSHeader", c.DoAutoSignCSSHeader);
    check("CB_ReplaceKeyManifest", c.DoReplaceKeyManifest);
    index("CMB_RSAKeys", c.RSAKeysItemIndex);
    check("CB_CopyCompare", c.DoCopyCompare);
    index("CMB_Patten", c.RWCPattenIndex);
    edit("EDT_Patten2", c.RWCPattenMB);
    edit("EDT_Patten1", c.RWCPattenPercent);
    get<QRadioButton>("RB_Patten2")->setChecked(c.CopyCompareCap);
    get<QRadioButton>("RB_Patten1")->setChecked(!c.CopyCompareCap);
    check("CB_CleanCopyCompare", c.ClearCopyCompare);
    check("CB_DoRDT", c.ProgramRDT);
    check("CB_EndToEnd", c.EnableEndToEnd);
    check("CB_ManualDriving", c.ManualDriving);
    index("CMB_FormFactor", c.FormFactor);
    index("CMB_CapacityType", c.CapacityMethod);
    auto* disk = get<QComboBox>("CMB_DiskSize");
    selectIndex(disk, selectDiskCapacity(itemsOf(disk), c.DiskCapacity));
    edit("EDT_Sectors", c.ManualSize);
    check("CB_ChCeMap", c.EnableChCeMap);
    for (int i = 0; i < 4; ++i) {
        check(("CB_Ce" + std::to_string(i)).c_str(), c.CESelect[size_t(i)]);
        check(("CB_Ch" + std::to_string(i)).c_str(), c.CHSelect[size_t(i)]);
    }
    for (int k = 0; k < 8; ++k)
        check(("CB_KeyRevocation" + std::to_string(k)).c_str(), mapHasKey(c.KeyRevocationMap, k));
    get<QLineEdit>("EDT_KeyRevocationMap")->setProperty("tag", int(c.KeyRevocationMap));
    edit("EDT_Msid", c.MSIDInfo);
    edit("EDT_Psid", c.PSIDInfo);
    FM_SmartTemperatureOffsetSet->setValues(c.SmartTemperatureOffset);
    --ignoreChanges;

    form->EDT_MsidChange();
    form->EDT_PsidChange();
    // The mask's text change derives Begin and End; with the date mask on
    // it runs once more so that the date digits are today's.
    form->EDT_SerialMaskChange();
    if (c.EnableAutoDateMask) form->EDT_SerialMaskChange();
}

ProductConfig MainFormParts::collectConfig() const {
    ProductConfig c = config;
    auto text = [this](const char* name) { return ui::ss(get<QLineEdit>(name)->text()); };
    auto checked = [this](const char* name) { return get<QCheckBox>(name)->isChecked(); };
    auto index = [this](const char* name) { return int32_t(get<QComboBox>(name)->currentIndex()); };
    auto number = [this](const char* name) {
        return int32_t(itemNumber(ui::ss(get<QComboBox>(name)->currentText())));
    };

    c.CidEnable = checked("CB_ParvexEnable");
    c.ParvexFile = text("EDT_LoadParvex");
    c.ParvexFile_FE = text("EDT_LoadParvex_FE");
    c.FlashPartNum = ui::ss(get<QComboBox>("CMB_AutoFlash")->currentText());
    c.FailTimeOut = text("EDT_InitTimeOut");
    c.SNRULE = index("CMB_SerialMode");
    c.SNINDEX = index("CMB_SerialLen");
    c.SERIALBEGIN = text("EDT_SerialBeg");
    c.SERIALEND = text("EDT_SerialEnd");
    c.SERIALMASK = text("EDT_SerialMask");
    c.MaskStartPos = text("EDT_MaskBeg");
    c.MaskEndPos = text("EDT_MaskEnd");
    c.EnableAutoDateMask = checked("CB_AutoDateMask");
    c.IEEE = text("EDT_Oui");
    c.ExtID = text("EDT_ExtId");
    c.VsExtID = text("EDT_VsExtId");
    c.OrdaComponentID = text("EDT_OrdaComponentId");
    c.GUID = text("EDT_Guid");
    c.ModelName = text("EDT_ModelName");
    c.PCIVendorID = text("EDT_PciVID");
    c.PCIDeviceID = text("EDT_PciDID");
    c.PCISubsystemVendorID = text("EDT_PciSVID");
    c.PCISubSystemID = text("EDT_PciSSID");
    c.NVMeVendorID = text("EDT_NvmeVid");
    c.NVMeSubSystemID = text("EDT_NvmeSSVid");
    c.ThermalThrottleEnable = checked("CB_EnThermalThrottle");
    c.MT1 = text("EDT_MT1");
    c.MT2 = text("EDT_MT2");
    c.MT3 = text("EDT_MT3");
    c.ASPMSupport = index("CMB_ASPMSupport");
    c.ASPM_L1_1 = checked("CB_ASPM_L11Support");
    c.ASPM_L1_2 = checked("CB_ASPM_L12Support");
    c.PowerClockManagement = checked("CB_ClockPowerManagement");
    c.PS0SysClock = number("CMB_PS0SysClock");
    c.PS0LDPCClock = number("CMB_PS0LDPCClock");
    c.PS0FlashClock = number("CMB_PS0FlashClock");
    c.FWRevision = text("EDT_FwRevision");
    c.EnableSlcNsPercentage = checked("CB_SlcNsPercentage");
    c.SlcNsPercentage = number("CMB_SlcNsPercentage");
    c.FormatSet = checked("CB_Format");
    c.FormatFS = get<QRadioButton>("RB_exFat")->isChecked()  ? 2
                 : get<QRadioButton>("RB_Ntfs")->isChecked() ? 1
                                                             : 0;
    c.PretestOption = index("CMB_ReferenceBad");
    c.KeepRDTResult = checked("CB_KeepRDT");
    c.CheckRDTResult = checked("CB_CheckRDT");
    c.CheckFlashID = checked("CB_CheckFlashID");
    c.RdtAutoSaveLog = checked("CB_AutoSaveRDTResult");
    c.DoQC = checked("CB_QCProcedure");
    c.ProgramEfuse = checked("CB_ProgramEfuse");
    c.ProductionFlag = checked("CB_ProductionFlag");
    c.ProgramSignFWKey = checked("CB_ProgramSignFWKey");
    c.ProgramFwAES = checked("CB_ProgramFwAES");
    c.KeyRevocation = checked("CB_KeyRevocation");
    c.DoAutoSignCSSHeader = checked("CB_AutoSignCSSHeader");
    c.DoReplaceKeyManifest = checked("CB_ReplaceKeyManifest");
    c.RSAKeysItemIndex = index("CMB_RSAKeys");
    c.DoCopyCompare = checked("CB_CopyCompare");
    c.RWCPattenIndex = index("CMB_Patten");
    c.RWCPattenMB = text("EDT_Patten2");
    c.RWCPattenPercent = text("EDT_Patten1");
    c.CopyCompareCap = get<QRadioButton>("RB_Patten2")->isChecked();
    c.ClearCopyCompare = checked("CB_CleanCopyCompare");
    c.ProgramRDT = checked("CB_DoRDT");
    c.EnableEndToEnd = checked("CB_EndToEnd");
    c.ManualDriving = checked("CB_ManualDriving");
    c.FormFactor = index("CMB_FormFactor");
    c.CapacityMethod = index("CMB_CapacityType");
    c.DiskCapacity = ui::ss(get<QComboBox>("CMB_DiskSize")->currentText());
    c.ManualSize = text("EDT_Sectors");
    c.EnableChCeMap = checked("CB_ChCeMap");
    uint8_t map = 0;
    for (int i = 0; i < 4; ++i) {
        c.CESelect[size_t(i)] = checked(("CB_Ce" + std::to_string(i)).c_str());
        c.CHSelect[size_t(i)] = checked(("CB_Ch" + std::to_string(i)).c_str());
    }
    for (int k = 0; k < 8; ++k)
        if (checked(("CB_KeyRevocation" + std::to_string(k)).c_str())) map |= uint8_t(1u << k);
    c.KeyRevocationMap = map;
    c.MSIDInfo = text("EDT_Msid");
    c.PSIDInfo = text("EDT_Psid");
    c.SmartTemperatureOffset = FM_SmartTemperatureOffsetSet->values();
    return c;
}

bool MainFormParts::runFlashLookup() {
    const std::string part = ui::ss(get<QComboBox>("CMB_AutoFlash")->currentText());
    FlashLookupOptions opt;
    opt.doRdt = get<QCheckBox>("CB_DoRDT")->isChecked();
    opt.enabledFwEncryption = settings.System.EnabledFwEncryption;
    const FlashLookupResult r = flashLookup(FlashDb::loadDefault(), part, opt, programFolder());
    flash.apply(r);
    if (!r.ok && !r.error.empty()) errorBox(form, r.error);
    const std::string folder = flash.selection().firmwareFolder + "Parvex/PX/";
    for (const char* row : {"", "_FE"}) {
        auto* e = get<QLineEdit>((std::string("EDT_LoadParvex") + row).c_str());
        const QString hint = ui::qs(folder) + e->text();
        e->setToolTip(hint);
        if (QWidget* b = widget(std::string("BTN_EditParvex") + row)) b->setToolTip(hint);
    }
    return r.ok;
}

// ---------------------------------------------------------------- enable rules

void TMainForm::applyEnableRules() {
    MainFormParts& p = *p_;
    const bool e = p.CB_ConfigEditEnable->isChecked();
    const ProductConfig cfg = p.collectConfig();
    ++p.ignoreChanges;
    p.applyControlStates(parameterEnableStates(cfg, e));
    const SerialFieldEnables se = serialFieldEnables(e, cfg.EnableAutoDateMask, cfg.CidEnable);
    for (const char* n : {"LB_SerialMode", "LB_SerialLen", "LB_SerialBeg", "LB_SerialEnd", "LB_SerialMask"})
        p.widget(n)->setEnabled(se.serialFields);
    for (const char* n : {"LB_Msid", "LB_Msid2", "LB_Psid", "LB_Psid2"})
        p.widget(n)->setEnabled(se.msidPsid);
    // The model's view of the ids and edits follows the access state too.
    p.get<QPushButton>("BTN_ManualDriving")->setEnabled(cfg.ManualDriving && e);
    --p.ignoreChanges;
}

// ---------------------------------------------------------------- configuration handlers

void TMainForm::CMB_ConfigListChange() {
    MainFormParts& p = *p_;
    if (p.ignoreChanges) return;
    const std::string name = p.selectedConfigName();
    if (p.settings.SystemIniExisted || fileExists(systemIniPath())) saveIniName(name, false);
    const int page = p.PC_Main->currentIndex();
    // Entering the main or Parameter page loads the configuration itself.
    if (page != kTsMain && page != kTsParameter) p.loadSelectedConfiguration();
    p.enterTab();
    p.CMB_ConfigList->setFocus();
}

void TMainForm::BTN_ConfigEditClick() {
    MainFormParts& p = *p_;
    p.FM_CfgPassWord->exec();
    applyEnableRules();
    const bool e = p.CB_ConfigEditEnable->isChecked();
    p.get<QPushButton>("BTN_ConfigEdit")->setEnabled(!e);
    p.get<QPushButton>("BTN_ConfigSave")->setEnabled(e);
    p.get<QPushButton>("BTN_ConfigSaveAs")->setEnabled(e);
}

void TMainForm::BTN_ConfigSaveClick() {
    MainFormParts& p = *p_;
    const std::string name = p.selectedConfigName();
    if (name.empty()) {
        errorBox(this, "No configuration selected");
        return;
    }
    for (QLineEdit* e : findChildren<QLineEdit*>())
        runExitRule(e);
    const auto hooks = p.sectionHooks();
    const ConfigResult r = p.store.save(name, p.collectConfig(), p.configContext(), hooks);
    if (!r.ok) errorBox(this, r.error.empty() ? "Configuration could not be saved" : r.error);
    p.enterTab();
}

void TMainForm::BTN_ConfigSaveAsClick() {
    const QString chosen = QFileDialog::getSaveFileName(this, "Config Save As",
                                                        ui::qs(p_->store.folder()) + "*.*", "ini (*.ini)");
    if (chosen.isEmpty()) return;
    saveConfigAs(ui::ss(chosen));
}

bool TMainForm::saveConfigAs(const std::string& chosenPath) {
    MainFormParts& p = *p_;
    for (QLineEdit* e : findChildren<QLineEdit*>())
        runExitRule(e);
    const auto hooks = p.sectionHooks();
    const ConfigResult r = p.store.saveAs(chosenPath, p.collectConfig(), p.configContext(), hooks);
    if (!r.ok) {
        errorBox(this, r.error.empty() ? "Configuration could not be saved" : r.error);
        return false;
    }
    p.listConfigurations();
    const int i = p.CMB_ConfigList->findText(ui::qs(configNameOf(chosenPath)),
                                             Qt::MatchExactly | Qt::MatchCaseSensitive);
    ++p.ignoreChanges;
    p.CMB_ConfigList->setCurrentIndex(i);
    --p.ignoreChanges;
    p.enterTab();
    return true;
}

// ---------------------------------------------------------------- keys

namespace {
uint8_t boxesMap(MainFormParts& p) {
    uint8_t map = 0;
    for (int k = 0; k < 8; ++k)
        if (p.get<QCheckBox>(("CB_KeyRevocation" + std::to_string(k)).c_str())->isChecked())
            map |= uint8_t(1u << k);
    return map;
}
void setBoxes(MainFormParts& p, uint8_t map) {
    for (int k = 0; k < 8; ++k)
        p.get<QCheckBox>(("CB_KeyRevocation" + std::to_string(k)).c_str())->setChecked(mapHasKey(map, k));
}
void closeKeyPanel(MainFormParts& p) {
    p.PL_KeyRevocation->hide();
    p.PL_BaseForm->setEnabled(true);
    p.MI_PretestErrorCode->setEnabled(true);
    p.MI_FileMenu->setEnabled(true);
}
} // namespace

void TMainForm::BTN_KeyRevocationClick() {
    MainFormParts& p = *p_;
    p.PL_KeyRevocation->show();
    p.PL_KeyRevocation->raise();
    p.PL_BaseForm->setEnabled(false);
    p.MI_PretestErrorCode->setEnabled(false);
    p.MI_FileMenu->setEnabled(false);
    (void)boxesMap(p);
}

void TMainForm::BTN_KeyRevocationOKClick() {
    MainFormParts& p = *p_;
    closeKeyPanel(p);
    uint8_t boxes = boxesMap(p);
    const bool autoSign = p.get<QCheckBox>("CB_AutoSignCSSHeader")->isChecked();
    const KeyCheck k = acceptRevocationPanel(p.keys, boxes, autoSign);
    if (!k.accepted) {
        errorBox(this, k.message);
        setBoxes(p, boxes);
        return;
    }
    p.get<QLineEdit>("EDT_KeyRevocationMap")->setProperty("tag", int(p.keys.storedMap));
    const std::string name = p.selectedConfigName();
    if (!name.empty()) p.store.writeKeyRevocationMap(name, p.keys.storedMap);
}

void TMainForm::BTN_KeyRevocationCancelClick() {
    MainFormParts& p = *p_;
    closeKeyPanel(p);
    setBoxes(p, p.keys.storedMap);
}

void TMainForm::CB_KeyRevocationClick() {
    applyEnableRules();
    if (p_->get<QCheckBox>("CB_KeyRevocation")->isChecked()) BTN_KeyRevocationOKClick();
}

void TMainForm::CB_ProgramSignFWKeyClick() {
    if (!p_->get<QCheckBox>("CB_ProgramSignFWKey")->isChecked())
        p_->get<QCheckBox>("CB_ProductionFlag")->setChecked(false);
    applyEnableRules();
}

void TMainForm::CB_AutoSignCSSHeaderClick() {
    applyEnableRules();
    if (p_->get<QCheckBox>("CB_AutoSignCSSHeader")->isChecked()) CMB_RSAKeysChange();
}

void TMainForm::CMB_RSAKeysChange() {
    MainFormParts& p = *p_;
    if (p.ignoreChanges) return;
    auto* list = p.get<QComboBox>("CMB_RSAKeys");
    const bool autoSign = p.get<QCheckBox>("CB_AutoSignCSSHeader")->isChecked();
    if (!autoSign) return;
    const KeyCheck k = acceptKeySetChange(p.keys, list->currentIndex(), autoSign,
                                          p.get<QCheckBox>("CB_KeyRevocation")->isChecked());
    if (!k.accepted) {
        errorBox(this, k.message);
        ++p.ignoreChanges;
        list->setCurrentIndex(p.keys.currentIndex);
        --p.ignoreChanges;
        return;
    }
    const std::string name = p.selectedConfigName();
    if (!name.empty()) p.store.writeRsaKeysItemIndex(name, p.keys.currentIndex);
}

// ---------------------------------------------------------------- flash

void TMainForm::CMB_AutoFlashChange() {
    MainFormParts& p = *p_;
    if (p.ignoreChanges) return;
    auto* list = p.get<QComboBox>("CMB_AutoFlash");
    if (list->currentIndex() < 0 && list->count() > 0) {
        ++p.ignoreChanges;
        list->setCurrentIndex(0);
        --p.ignoreChanges;
    }
    // A failed lookup leaves the last folder behind; its Parvex files say
    // nothing about the part now chosen, and the operator already has the
    // lookup's message.
    if (!p.runFlashLookup()) return;
    if (p.settings.System.ParvexV2) p.checkParvexRows();
}

void MainFormParts::checkParvexRows() {
    const std::string& folder = flash.selection().firmwareFolder;
    // The front-end row first, then the main row.
    for (const bool frontEnd : {true, false}) {
        const std::string file =
            ui::ss(get<QLineEdit>(frontEnd ? "EDT_LoadParvex_FE" : "EDT_LoadParvex")->text());
        if (firmwareHasParvexFile(folder, file)) continue;
        // The row's file has to be chosen again from this folder.
        chooseParvexFile(frontEnd);
    }
}

void TMainForm::BTN_AutoFlashClick() {
    MainFormParts& p = *p_;
    // The flash id is read from the focused drive; a scan rebinding the
    // controllers, a run or a read already out keeps the drive busy.
    if (p.jobLease) return;
    const int port = lowestPort(p.model().sets.FocusedPort & p.model().sets.PresentPorts);
    if (port < 0) return;
    Station::Lease lease = p.station->tryBegin(Station::Activity::DriveRead);
    if (!lease) return;
    p.jobLease = std::move(lease);

    // The command goes out off the window thread: a drive that stops
    // answering holds only this read, up to its command time-out.
    Station* st = p.station.get();
    const Station::Lease* held = &p.jobLease;
    p.job->start(
        [st, held, port] {
            std::optional<std::vector<uint8_t>> info(std::in_place, flashid::Bytes, uint8_t(0));
            if (!st->readControllerInfo(*held, port, *info)) info.reset();
            return info;
        },
        [this](std::optional<std::vector<uint8_t>> info) { p_->finishFlashIdRead(std::move(info)); });
}

void MainFormParts::finishFlashIdRead(std::optional<std::vector<uint8_t>> controllerInfo) {
    jobLease.release();
    // A drive that did not answer changes nothing.
    if (controllerInfo) {
        if (const auto found = searchByFlashId(FlashDb::loadDefault(), *controllerInfo))
            showFlashIdMatches(*found);
    }
    if (afterFlashIdRead) {
        auto next = std::move(afterFlashIdRead);
        afterFlashIdRead = nullptr;
        next();
    }
}

void MainFormParts::showFlashIdMatches(const FlashIdSearchResult& result) {
    auto* list = get<QComboBox>("CMB_AutoFlash");
    ++ignoreChanges;
    list->clear();
    for (const std::string& part : result.parts)
        list->addItem(ui::qs(part));
    --ignoreChanges;
    if (result.warning) {
        warningBox(form, result.message);
        return;
    }
    infoBox(form, result.message);
    // The list shows its first match as chosen; it is looked up as if the
    // operator had picked it, so the flash record matches what is shown.
    form->CMB_AutoFlashChange();
    list->showPopup();
}

// ---------------------------------------------------------------- serial fields

void TMainForm::CMB_SerialLenChange() {
    MainFormParts& p = *p_;
    if (p.ignoreChanges) return;
    const int index = p.get<QComboBox>("CMB_SerialLen")->currentIndex();
    auto* mask = p.get<QLineEdit>("EDT_SerialMask");
    const std::string next = maskForSerialLength(ui::ss(mask->text()), index);
    mask->setProperty("designMaxLength", serialLengthForIndex(index));
    mask->setMaxLength(serialLengthForIndex(index));
    mask->setText(ui::qs(next));
}

void TMainForm::EDT_SerialMaskChange() {
    MainFormParts& p = *p_;
    auto* beg = p.get<QLineEdit>("EDT_SerialBeg");
    auto* end = p.get<QLineEdit>("EDT_SerialEnd");
    const std::string maskBeg = ui::ss(p.get<QLineEdit>("EDT_MaskBeg")->text());
    const std::string maskEnd = ui::ss(p.get<QLineEdit>("EDT_MaskEnd")->text());
    DateWindow date;
    date.autoDateMask = p.get<QCheckBox>("CB_AutoDateMask")->isChecked();
    date.startText = maskBeg;
    date.endText = maskEnd;
    const SerialRange r = deriveSerialRange(ui::ss(p.get<QLineEdit>("EDT_SerialMask")->text()),
                                            ui::ss(beg->text()), ui::ss(end->text()), date, localToday());
    setEditText(beg, r.begin);
    setEditText(end, r.end);
}

void TMainForm::CB_AutoDateMaskClick() {
    applyEnableRules();
    EDT_SerialMaskChange();
}

void TMainForm::EDT_MsidChange() {
    p_->get<QLabel>("LB_Msid2")
        ->setText(ui::qs(lengthCounterText(ui::ss(p_->get<QLineEdit>("EDT_Msid")->text()))));
}

void TMainForm::EDT_PsidChange() {
    p_->get<QLabel>("LB_Psid2")
        ->setText(ui::qs(lengthCounterText(ui::ss(p_->get<QLineEdit>("EDT_Psid")->text()))));
}

// ---------------------------------------------------------------- wiring

void MainFormParts::connectParameterHandlers() {
    TMainForm* f = form;
    auto click = [this, f](const char* name, void (TMainForm::*h)()) {
        QObject::connect(get<QAbstractButton>(name), &QAbstractButton::clicked, f, [f, h] { (f->*h)(); });
    };
    click("BTN_ConfigEdit", &TMainForm::BTN_ConfigEditClick);
    click("BTN_ConfigSave", &TMainForm::BTN_ConfigSaveClick);
    click("BTN_ConfigSaveAs", &TMainForm::BTN_ConfigSaveAsClick);
    click("BTN_KeyRevocation", &TMainForm::BTN_KeyRevocationClick);
    click("BTN_KeyRevocationOK", &TMainForm::BTN_KeyRevocationOKClick);
    click("BTN_KeyRevocationCancel", &TMainForm::BTN_KeyRevocationCancelClick);
    click("CB_KeyRevocation", &TMainForm::CB_KeyRevocationClick);
    click("CB_ProgramSignFWKey", &TMainForm::CB_ProgramSignFWKeyClick);
    click("CB_AutoSignCSSHeader", &TMainForm::CB_AutoSignCSSHeaderClick);
    click("CB_AutoDateMask", &TMainForm::CB_AutoDateMaskClick);
    click("BTN_AutoFlash", &TMainForm::BTN_AutoFlashClick);
    click("BTN_FixPort", &TMainForm::BTN_FixPortClick);
    for (const char* name : {"CB_DoRDT", "CB_CopyCompare", "CB_ManualDriving", "CB_ChCeMap",
                             "CB_ParvexEnable", "CB_EnThermalThrottle", "CB_Format"})
        click(name, &TMainForm::applyEnableRules);
    QObject::connect(get<QComboBox>("CMB_CapacityType"), &QComboBox::currentIndexChanged, f, [this, f] {
        if (!ignoreChanges) f->applyEnableRules();
    });
    QObject::connect(CMB_ConfigList, &QComboBox::currentIndexChanged, f, [f] { f->CMB_ConfigListChange(); });
    QObject::connect(get<QComboBox>("CMB_RSAKeys"), &QComboBox::currentIndexChanged, f,
                     [f] { f->CMB_RSAKeysChange(); });
    QObject::connect(get<QComboBox>("CMB_AutoFlash"), &QComboBox::currentIndexChanged, f,
                     [f] { f->CMB_AutoFlashChange(); });
    QObject::connect(get<QComboBox>("CMB_SerialLen"), &QComboBox::currentIndexChanged, f,
                     [f] { f->CMB_SerialLenChange(); });
    QObject::connect(get<QLineEdit>("EDT_SerialMask"), &QLineEdit::textChanged, f, [this, f] {
        if (!ignoreChanges) f->EDT_SerialMaskChange();
    });
    QObject::connect(get<QLineEdit>("EDT_Msid"), &QLineEdit::textChanged, f, [f] { f->EDT_MsidChange(); });
    QObject::connect(get<QLineEdit>("EDT_Psid"), &QLineEdit::textChanged, f, [f] { f->EDT_PsidChange(); });

    auto dialog = [this, f](const char* name, QDialog* d) {
        QObject::connect(get<QAbstractButton>(name), &QAbstractButton::clicked, f, [d] { d->exec(); });
    };
    dialog("BTN_RdtSet", FM_RdtSetting);
    dialog("BTN_ManualDriving", FM_ManulDriving);
    dialog("BTN_TemperatureOffsetSet", FM_SmartTemperatureOffsetSet);

    // Edit rules.
    for (const char* name : kIdEdits)
        bindEditRule(get<QLineEdit>(name), EditRule::HexId);
    for (const char* name : kRangeEdits)
        bindEditRule(get<QLineEdit>(name), EditRule::Decimal);
    for (const char* name : {"EDT_MaskBeg", "EDT_MaskEnd"}) {
        auto* e = get<QLineEdit>(name);
        bindEditRule(e, EditRule::Decimal, {[f] { f->EDT_SerialMaskChange(); }, {}, {}});
        QObject::connect(e, &QLineEdit::textEdited, f, [f] { f->EDT_SerialMaskChange(); });
    }
    EditRuleHooks serialHooks;
    serialHooks.mask = [this] { return ui::ss(get<QLineEdit>("EDT_SerialMask")->text()); };
    serialHooks.serialLength = [this] {
        return serialLengthForIndex(get<QComboBox>("CMB_SerialLen")->currentIndex());
    };
    bindEditRule(get<QLineEdit>("EDT_SerialBeg"), EditRule::SerialField, serialHooks);
    bindEditRule(get<QLineEdit>("EDT_SerialEnd"), EditRule::SerialField, serialHooks);
    bindEditRule(get<QLineEdit>("EDT_SerialMask"), EditRule::SerialMask);
}

} // namespace mp
