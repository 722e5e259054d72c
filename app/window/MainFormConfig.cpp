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
#include "settings/ConfigFields.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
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

// The list is cleared first, so any old selection goes with it. Callers choose the new current
// item afterwards.
void fill(QComboBox* c, const std::vector<std::string>& items) {
    c->clear();
    for (const std::string& s : items)
        c->addItem(ui::qs(s));
}

// The vector keeps the list's order, so a position in it is the same as the combo's index, which
// selectByNumber and selectDiskCapacity rely on.
std::vector<std::string> itemsOf(const QComboBox* c) {
    std::vector<std::string> v;
    for (int i = 0; i < c->count(); ++i)
        v.push_back(ui::ss(c->itemText(i)));
    return v;
}

// The drop-down of a list whose items may be longer than the list is wide.
void fitPopupWidth(QComboBox* c) {
    // The popup is never narrower than the combo. Each item adds 32 pixels to its text width: on a
    // 120-pixel combo whose widest item measures 150, the popup gets 182.
    int w = c->width();
    const QFontMetrics fm(c->view()->font());
    for (int i = 0; i < c->count(); ++i)
        w = std::max(w, fm.horizontalAdvance(c->itemText(i)) + 32);
    c->view()->setMinimumWidth(w);
}

void selectIndex(QComboBox* c, int index) {
    // An index outside the list clears the selection instead of picking an item. For example,
    // index 5 on a three-item list shows nothing.
    c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1);
}

// A text from a file may be longer than what the operator can type into the
// edit; it is shown whole rather than cut, as the configuration holds it.
void setEditText(QLineEdit* e, const std::string& text) {
    // The first call saves the edit's design length in a property. Later calls measure from that
    // saved value, so a short text brings the limit back down.
    QVariant design = e->property("designMaxLength");
    if (!design.isValid()) {
        e->setProperty("designMaxLength", e->maxLength());
        design = e->maxLength();
    }
    // For example, with a design length of 16, a 20-character text raises the limit to 20. A later
    // 5-character text sets it back to 16.
    e->setMaxLength(std::max(design.toInt(), int(text.size())));
    e->setText(ui::qs(text));
}

// connectParameterHandlers binds the HexId rule to these edits, and the Decimal rule to the
// kRangeEdits.
const char* const kIdEdits[] = {"EDT_PciVID",  "EDT_PciDID",  "EDT_PciSVID",
                                "EDT_PciSSID", "EDT_NvmeVid", "EDT_NvmeSSVid"};
const char* const kRangeEdits[] = {"EDT_MT1", "EDT_MT2", "EDT_MT3", "EDT_Patten1", "EDT_Patten2"};

} // namespace

// ---------------------------------------------------------------- lists

void MainFormParts::fillFixedLists() {
    // A default-constructed ParameterPageStart gives the starting index for each fixed list.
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
    // An index of -1 gives an empty name, which callers read as "no configuration selected".
    return CMB_ConfigList->currentIndex() >= 0 ? ui::ss(CMB_ConfigList->currentText()) : std::string();
}

std::vector<ConfigSectionHook> MainFormParts::sectionHooks() {
    // Hook 0 loads and saves the RDT settings through the RDT form. Hook 1 only saves the flash
    // driving settings; loadSelectedConfiguration reads those itself with loadFlashDriving.
    std::vector<ConfigSectionHook> hooks(2);
    hooks[0].load = [this](const IniFile& ini) {
        // When the file did not exist, the RDT form keeps the settings it already shows.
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
    // ignoreChanges is a counter. Clearing and refilling the list would otherwise run
    // CMB_ConfigListChange for each index change.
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
    // With no name, cfg stays a default ProductConfig, and the page shows those defaults.
    if (!name.empty()) {
        const ConfigResult r = store.load(name, configContext(), cfg, hooks);
        // A file that exists but cannot be read keeps its content; the
        // operator is told instead of being shown defaults as if they were it.
        if (!r.ok && !r.error.empty()) errorBox(form, r.error);
        FlashDrivingSettings driving = FM_ManulDriving->settings();
        // The driving form is updated only when loadFlashDriving reports success; otherwise it
        // keeps its current settings.
        if (loadFlashDriving(store.pathOf(name), cfg.ManualDriving, driving))
            FM_ManulDriving->setSettings(driving);
    }
    config = cfg;
    // The key state starts from the loaded file. The revocation and key-set checks compare against
    // it, and the direct writes below keep it up to date.
    keys.storedMap = cfg.KeyRevocationMap;
    keys.currentIndex = cfg.RSAKeysItemIndex;
    keys.valid = true;
    showConfig(cfg);
    runFlashLookup();
    // The baseline is collected from the controls after showConfig. This way, any value the
    // controls cannot hold, such as a list index out of range, does not show up as an unsaved
    // edit.
    shownConfig = collectConfig();
    shownConfigName = name;
}

bool MainFormParts::hasUnsavedEdits() const {
    // Edits count only while Config Edit is enabled. With the box unchecked, leaving or switching
    // never asks about unsaved changes.
    return CB_ConfigEditEnable->isChecked() && collectConfig() != shownConfig;
}

namespace {

std::string boxName(int k) {
    return "CB_KeyRevocation" + std::to_string(k);
}

} // namespace

// Each field kind is written into its control. A field whose component is not found is skipped.
void MainFormParts::showField(const ConfigField& f, const ProductConfig& c) {
    QWidget* w = widget(f.component);
    if (!w) return;
    switch (f.control) {
    case FieldControl::None:
        break;
    case FieldControl::Edit:
        setEditText(qobject_cast<QLineEdit*>(w), fieldText(c, f));
        break;
    case FieldControl::Check:
        qobject_cast<QCheckBox*>(w)->setChecked(fieldFlag(c, f));
        break;
    case FieldControl::ListIndex:
        selectIndex(qobject_cast<QComboBox*>(w), int(fieldNumber(c, f)));
        break;
    case FieldControl::ListNumber: {
        auto* cb = qobject_cast<QComboBox*>(w);
        // ListNumber fields store a number, and the item whose text carries that number is
        // selected. No match clears the list through selectIndex.
        selectIndex(cb, selectByNumber(itemsOf(cb), fieldNumber(c, f)));
        break;
    }
    case FieldControl::ListText: {
        auto* cb = qobject_cast<QComboBox*>(w);
        selectIndex(cb, selectDiskCapacity(itemsOf(cb), fieldText(c, f)));
        break;
    }
    case FieldControl::FlashList: {
        // An empty part leaves the list as it is: the part chosen before
        // stays, and so does what a later save writes.
        const std::string part = fieldText(c, f);
        if (part.empty()) break;
        auto* cb = qobject_cast<QComboBox*>(w);
        cb->clear();
        cb->addItem(ui::qs(part));
        cb->setCurrentIndex(0);
        fitPopupWidth(cb);
        break;
    }
    case FieldControl::Radio: {
        // A radio value is the position of the button to check. For example, 1 checks the second
        // button and unchecks the rest, and a value beyond the buttons leaves them all unchecked.
        const int64_t v = f.value == FieldValue::Flag ? int64_t(fieldFlag(c, f)) : fieldNumber(c, f);
        for (size_t i = 0; i < f.buttons.size(); ++i)
            get<QRadioButton>(f.buttons[i].c_str())->setChecked(int64_t(i) == v);
        break;
    }
    case FieldControl::KeyBoxes: {
        // Only the low 8 bits are used: box k is checked when bit k is set.
        const auto map = uint8_t(fieldNumber(c, f));
        for (int k = 0; k < 8; ++k)
            if (auto* box = get<QCheckBox>(boxName(k).c_str())) box->setChecked(mapHasKey(map, k));
        // The map is also stored as the component's "tag" property.
        w->setProperty("tag", int(map));
        break;
    }
    }
}

// collectField reverses showField: each control's current state is written back into the matching
// field of c.
void MainFormParts::collectField(const ConfigField& f, ProductConfig& c) const {
    QWidget* w = widget(f.component);
    if (!w) return;
    switch (f.control) {
    case FieldControl::None:
        break;
    case FieldControl::Edit:
        setFieldText(c, f, ui::ss(qobject_cast<QLineEdit*>(w)->text()));
        break;
    case FieldControl::Check:
        setFieldFlag(c, f, qobject_cast<QCheckBox*>(w)->isChecked());
        break;
    case FieldControl::ListIndex:
        // With nothing selected, the stored index is -1.
        setFieldNumber(c, f, qobject_cast<QComboBox*>(w)->currentIndex());
        break;
    case FieldControl::ListNumber:
        setFieldNumber(c, f, itemNumber(ui::ss(qobject_cast<QComboBox*>(w)->currentText())));
        break;
    case FieldControl::ListText:
    case FieldControl::FlashList:
        setFieldText(c, f, ui::ss(qobject_cast<QComboBox*>(w)->currentText()));
        break;
    case FieldControl::Radio: {
        int64_t v = 0;
        for (size_t i = 0; i < f.buttons.size(); ++i)
            if (get<QRadioButton>(f.buttons[i].c_str())->isChecked()) v = int64_t(i);
        if (f.value == FieldValue::Flag)
            setFieldFlag(c, f, v != 0);
        else
            setFieldNumber(c, f, v);
        break;
    }
    case FieldControl::KeyBoxes: {
        uint8_t map = 0;
        for (int k = 0; k < 8; ++k)
            if (get<QCheckBox>(boxName(k).c_str())->isChecked()) map |= uint8_t(1u << k);
        setFieldNumber(c, f, map);
        break;
    }
    }
}

void MainFormParts::showConfig(const ProductConfig& c) {
    // Handlers stay quiet while the fields are filled. The values derived from them are then
    // computed once, explicitly, below.
    ++ignoreChanges;
    // The mask edit takes as many characters as the serial length allows.
    get<QLineEdit>("EDT_SerialMask")->setProperty("designMaxLength", serialLengthForIndex(c.SNINDEX));
    for (const ConfigField& f : configFields())
        showField(f, c);
    --ignoreChanges;

    form->EDT_MsidChange();
    form->EDT_PsidChange();
    // The mask's text change derives Begin and End; with the date mask on
    // it runs once more so that the date digits are today's.
    form->EDT_SerialMaskChange();
    if (c.EnableAutoDateMask) form->EDT_SerialMaskChange();
}

ProductConfig MainFormParts::collectConfig() const {
    // collectConfig starts from the loaded config, so any member that configFields does not cover
    // keeps its loaded value.
    ProductConfig c = config;
    for (const ConfigField& f : configFields())
        collectField(f, c);
    return c;
}

bool MainFormParts::runFlashLookup() {
    // The part shown in CMB_AutoFlash is looked up. Its result goes into flash whether it
    // succeeded or not, and the return value reports r.ok.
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
        // Each Parvex row's tool tip is the firmware folder plus "Parvex/PX/" plus the file name
        // typed in its edit.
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
    // The rules follow the controls as they stand now, not the saved configuration.
    const ProductConfig cfg = p.collectConfig();
    // The rules may check or uncheck boxes and change lists. This guard stops those changes from
    // running handlers such as the CMB_CapacityType one.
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
    // ignoreChanges is raised whenever the list is changed from code, for example by
    // listConfigurations or by the revert below.
    if (p.ignoreChanges) return;
    const std::string name = p.selectedConfigName();
    // Loading the other configuration replaces the page: edits not saved
    // yet go only when the operator says so.
    if (p.hasUnsavedEdits() && name != p.shownConfigName &&
        !questionBox(this, "The changes to configuration \"" + p.shownConfigName +
                               "\" are not saved. Switch to \"" + name + "\" and drop them?")) {
        // When the operator refuses, the list goes back to the shown configuration and nothing
        // else changes.
        ++p.ignoreChanges;
        p.CMB_ConfigList->setCurrentIndex(
            p.CMB_ConfigList->findText(ui::qs(p.shownConfigName), Qt::MatchExactly | Qt::MatchCaseSensitive));
        --p.ignoreChanges;
        return;
    }
    // IniName is written only when "System.ini" existed at start-up or exists now.
    if (p.settings.SystemIniExisted || fileExists(systemIniPath())) saveIniName(name, false);
    const int page = p.PC_Main->currentIndex();
    // Entering the main or Parameter page loads the configuration itself.
    if (page != kTsMain && page != kTsParameter) p.loadSelectedConfiguration();
    // enterTab runs on every page. On the main and Parameter pages it is the step that loads the
    // configuration.
    p.enterTab();
    p.CMB_ConfigList->setFocus();
}

void TMainForm::BTN_ConfigEditClick() {
    MainFormParts& p = *p_;
    // The password form is modal and may check CB_ConfigEditEnable. That box's state decides
    // everything after this call.
    p.FM_CfgPassWord->exec();
    applyEnableRules();
    const bool e = p.CB_ConfigEditEnable->isChecked();
    // Edits count from here: the enable rules may have unchecked a box.
    if (e) p.shownConfig = p.collectConfig();
    // While editing is enabled, Edit is disabled and the two save buttons are enabled; while it is
    // off, the reverse holds.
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
    // Each edit's exit rule runs first, so text still being typed (for example a Serial Begin not
    // yet left) is normalised before it is collected.
    for (QLineEdit* e : findChildren<QLineEdit*>())
        runExitRule(e);
    const auto hooks = p.sectionHooks();
    // A successful save is followed by enterTab, which sets the page up again from the
    // configuration.
    const ConfigResult r = p.store.save(name, p.collectConfig(), p.configContext(), hooks);
    if (!r.ok) {
        // The page keeps the edits so that the operator can correct them.
        errorBox(this, r.error.empty() ? "Configuration could not be saved" : r.error);
        return;
    }
    p.enterTab();
}

void TMainForm::BTN_ConfigSaveAsClick() {
    // The dialog's own overwrite question would be about the name as typed;
    // saveConfigAs asks about the file that is really written.
    const QString chosen =
        QFileDialog::getSaveFileName(this, "Config Save As", ui::qs(p_->store.folder()) + "*.*",
                                     "ini (*.ini)", nullptr, QFileDialog::DontConfirmOverwrite);
    if (chosen.isEmpty()) return;
    saveConfigAs(ui::ss(chosen));
}

bool TMainForm::saveConfigAs(const std::string& chosenPath) {
    MainFormParts& p = *p_;
    // Only the name counts and ".ini" is added: "B" typed in the dialog
    // writes "Config\B.ini", which may be another product's configuration.
    const std::string name = configNameOf(chosenPath);
    const std::string target = p.store.pathOf(name);
    // An empty name skips the question, and saveAs decides what happens with it.
    if (!name.empty() && fileExists(target) &&
        !questionBox(this, "Configuration \"" + name + "\" already exists (\"Config\\" + name +
                               ".ini\"). Replace it?"))
        return false;
    for (QLineEdit* e : findChildren<QLineEdit*>())
        runExitRule(e);
    const auto hooks = p.sectionHooks();
    // saveAs receives the chosen path as typed, not target.
    const ConfigResult r = p.store.saveAs(chosenPath, p.collectConfig(), p.configContext(), hooks);
    if (!r.ok) {
        errorBox(this, r.error.empty() ? "Configuration could not be saved" : r.error);
        return false;
    }
    // The list is refilled so that it includes the new file, and the new name is selected with
    // handlers quiet. An index of -1 leaves the list without a selection.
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
// Bit k is set when box CB_KeyRevocationk is checked. For example, boxes 1 and 3 give 0x0A, which
// is 10.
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
// closeKeyPanel undoes the disabling done by BTN_KeyRevocationClick. OK and Cancel both go through
// it.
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
    // Until OK or Cancel, the page behind the panel and the two menus cannot be used.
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
    // acceptRevocationPanel checks the boxes against p.keys. On refusal, the boxes are set again
    // from boxes.
    const KeyCheck k = acceptRevocationPanel(p.keys, boxes, autoSign);
    if (!k.accepted) {
        errorBox(this, k.message);
        setBoxes(p, boxes);
        return;
    }
    // The accepted map is kept as the "tag" of EDT_KeyRevocationMap.
    p.get<QLineEdit>("EDT_KeyRevocationMap")->setProperty("tag", int(p.keys.storedMap));
    const std::string name = p.selectedConfigName();
    // The map is written straight into the configuration file. Once that succeeds, the baseline
    // takes it too, so this change is not seen as an unsaved edit.
    if (!name.empty() && p.store.writeKeyRevocationMap(name, p.keys.storedMap).ok)
        p.shownConfig.KeyRevocationMap = p.keys.storedMap;
}

void TMainForm::BTN_KeyRevocationCancelClick() {
    MainFormParts& p = *p_;
    closeKeyPanel(p);
    setBoxes(p, p.keys.storedMap);
}

void TMainForm::CB_KeyRevocationClick() {
    applyEnableRules();
    // Checking the box runs the panel's OK step right away, with the boxes as they are.
    if (p_->get<QCheckBox>("CB_KeyRevocation")->isChecked()) BTN_KeyRevocationOKClick();
}

void TMainForm::CB_ProgramSignFWKeyClick() {
    // Unchecking the signing-key box also unchecks the production flag, before the enable rules
    // run.
    if (!p_->get<QCheckBox>("CB_ProgramSignFWKey")->isChecked())
        p_->get<QCheckBox>("CB_ProductionFlag")->setChecked(false);
    applyEnableRules();
}

void TMainForm::CB_AutoSignCSSHeaderClick() {
    applyEnableRules();
    // Turning auto-sign on checks the selected key set at once, just as a change to the list
    // would.
    if (p_->get<QCheckBox>("CB_AutoSignCSSHeader")->isChecked()) CMB_RSAKeysChange();
}

void TMainForm::CMB_RSAKeysChange() {
    MainFormParts& p = *p_;
    if (p.ignoreChanges) return;
    auto* list = p.get<QComboBox>("CMB_RSAKeys");
    const bool autoSign = p.get<QCheckBox>("CB_AutoSignCSSHeader")->isChecked();
    // Without auto-sign, a change of key set is neither checked nor written.
    if (!autoSign) return;
    const KeyCheck k = acceptKeySetChange(p.keys, list->currentIndex(), autoSign,
                                          p.get<QCheckBox>("CB_KeyRevocation")->isChecked());
    if (!k.accepted) {
        errorBox(this, k.message);
        ++p.ignoreChanges;
        // A refused key set puts the list back on the last accepted index, with handlers quiet.
        list->setCurrentIndex(p.keys.currentIndex);
        --p.ignoreChanges;
        return;
    }
    const std::string name = p.selectedConfigName();
    // Like the revocation map, the index is written straight to the file and then into the
    // baseline.
    if (!name.empty() && p.store.writeRsaKeysItemIndex(name, p.keys.currentIndex).ok)
        p.shownConfig.RSAKeysItemIndex = p.keys.currentIndex;
}

// ---------------------------------------------------------------- flash

void TMainForm::CMB_AutoFlashChange() {
    MainFormParts& p = *p_;
    if (p.ignoreChanges) return;
    auto* list = p.get<QComboBox>("CMB_AutoFlash");
    // A list that has items but no selection falls back to its first item. That change is made
    // quietly, so the lookup runs only once.
    if (list->currentIndex() < 0 && list->count() > 0) {
        ++p.ignoreChanges;
        list->setCurrentIndex(0);
        --p.ignoreChanges;
    }
    // A failed lookup leaves the last folder behind; its Parvex files say
    // nothing about the part now chosen, and the operator already has the
    // lookup's message.
    if (!p.runFlashLookup()) return;
    // The Parvex rows are checked against the new folder only when ParvexV2 is set.
    if (p.settings.System.ParvexV2) p.checkParvexRows();
}

void MainFormParts::checkParvexRows() {
    const std::string& folder = flash.selection().firmwareFolder;
    // The front-end row first, then the main row.
    for (const bool frontEnd : {true, false}) {
        const std::string file =
            ui::ss(get<QLineEdit>(frontEnd ? "EDT_LoadParvex_FE" : "EDT_LoadParvex")->text());
        // A row whose file is found in the folder stays as it is.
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
    // No port means that no present drive is focused, and the button then does nothing.
    const int port = lowestPort(p.model().sets.FocusedPort & p.model().sets.PresentPorts);
    if (port < 0) return;
    // An empty lease means the station is busy with something else, and nothing happens.
    Station::Lease lease = p.station->tryBegin(Station::Activity::DriveRead);
    if (!lease) return;
    p.jobLease = std::move(lease);

    // The command goes out off the window thread: a drive that stops
    // answering holds only this read, up to its command time-out.
    Station* st = p.station.get();
    // The worker reads through jobLease itself. The lease stays held until finishFlashIdRead
    // releases it.
    const Station::Lease* held = &p.jobLease;
    p.job->start(
        [st, held, port] {
            // The buffer holds flashid::Bytes zero bytes. A failed read empties the optional, and
            // finishFlashIdRead then treats the drive as silent.
            std::optional<std::vector<uint8_t>> info(std::in_place, flashid::Bytes, uint8_t(0));
            if (!st->readControllerInfo(*held, port, *info)) info.reset();
            return info;
        },
        [this](std::optional<std::vector<uint8_t>> info) { p_->finishFlashIdRead(std::move(info)); });
}

void MainFormParts::finishFlashIdRead(std::optional<std::vector<uint8_t>> controllerInfo) {
    // The lease is released before any continuation runs, so a continuation finds the station
    // free.
    jobLease.release();
    // A drive that did not answer changes nothing.
    if (controllerInfo) {
        if (const auto found = searchByFlashId(FlashDb::loadDefault(), *controllerInfo))
            showFlashIdMatches(*found);
    }
    if (afterFlashIdRead) {
        // The continuation is taken out and cleared before it is called, so that a continuation
        // setting a new afterFlashIdRead does not lose it.
        auto next = std::move(afterFlashIdRead);
        afterFlashIdRead = nullptr;
        next();
    }
}

void MainFormParts::showFlashIdMatches(const FlashIdSearchResult& result) {
    auto* list = get<QComboBox>("CMB_AutoFlash");
    // Refilling the list must not start a lookup through CMB_AutoFlashChange.
    ++ignoreChanges;
    list->clear();
    for (const std::string& part : result.parts)
        list->addItem(ui::qs(part));
    fitPopupWidth(list);
    --ignoreChanges;
    if (result.warning) {
        // After a warning, the list stays where filling it left it, and no lookup has run.
        warningBox(form, result.message);
        return;
    }
    // Nothing is chosen and nothing looked up until the operator picks a part.
    ++ignoreChanges;
    list->setCurrentIndex(-1);
    --ignoreChanges;
    infoBox(form, result.message);
    // The operator's choice from the popup reaches CMB_AutoFlashChange, which runs the lookup.
    list->showPopup();
}

// ---------------------------------------------------------------- serial fields

void TMainForm::CMB_SerialLenChange() {
    MainFormParts& p = *p_;
    if (p.ignoreChanges) return;
    const int index = p.get<QComboBox>("CMB_SerialLen")->currentIndex();
    auto* mask = p.get<QLineEdit>("EDT_SerialMask");
    const std::string next = maskForSerialLength(ui::ss(mask->text()), index);
    // Both the saved design length and the current limit follow the new serial length, so
    // setEditText and typing use the same limit.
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
    // Begin and End are derived from the mask, their current texts, the date window and today's
    // date.
    const SerialRange r = deriveSerialRange(ui::ss(p.get<QLineEdit>("EDT_SerialMask")->text()),
                                            ui::ss(beg->text()), ui::ss(end->text()), date, localToday());
    // setEditText shows a derived value whole, even when it is longer than the edit's design
    // length.
    setEditText(beg, r.begin);
    setEditText(end, r.end);
}

void TMainForm::CB_AutoDateMaskClick() {
    applyEnableRules();
    // The enable rules run first, then the serial range is derived again with the date mask's new
    // state.
    EDT_SerialMaskChange();
}

void TMainForm::EDT_MsidChange() {
    // The label beside the MSID edit shows the counter text for what has been typed.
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
    // click connects a button to a TMainForm member that takes no arguments.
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
    // Each of these boxes runs the enable rules again when clicked.
    for (const char* name : {"CB_DoRDT", "CB_CopyCompare", "CB_ManualDriving", "CB_ChCeMap",
                             "CB_ParvexEnable", "CB_EnThermalThrottle", "CB_Format"})
        click(name, &TMainForm::applyEnableRules);
    QObject::connect(get<QComboBox>("CMB_CapacityType"), &QComboBox::currentIndexChanged, f, [this, f] {
        // The guard matters because showConfig and applyEnableRules set this list from code.
        if (!ignoreChanges) f->applyEnableRules();
    });
    QObject::connect(CMB_ConfigList, &QComboBox::currentIndexChanged, f, [f] { f->CMB_ConfigListChange(); });
    QObject::connect(get<QComboBox>("CMB_RSAKeys"), &QComboBox::currentIndexChanged, f,
                     [f] { f->CMB_RSAKeysChange(); });
    QObject::connect(get<QComboBox>("CMB_AutoFlash"), &QComboBox::currentIndexChanged, f,
                     [f] { f->CMB_AutoFlashChange(); });
    QObject::connect(get<QComboBox>("CMB_SerialLen"), &QComboBox::currentIndexChanged, f,
                     [f] { f->CMB_SerialLenChange(); });
    // Guarded because showConfig runs EDT_SerialMaskChange itself once the fields are filled.
    QObject::connect(get<QLineEdit>("EDT_SerialMask"), &QLineEdit::textChanged, f, [this, f] {
        if (!ignoreChanges) f->EDT_SerialMaskChange();
    });
    QObject::connect(get<QLineEdit>("EDT_Msid"), &QLineEdit::textChanged, f, [f] { f->EDT_MsidChange(); });
    QObject::connect(get<QLineEdit>("EDT_Psid"), &QLineEdit::textChanged, f, [f] { f->EDT_PsidChange(); });

    auto dialog = [this, f](const char* name, QDialog* d) {
        // Each button opens its form as a modal dialog.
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
        // Leaving Mask Beg or Mask End derives the serial range again through afterExit, and so
        // does each typed change, since textEdited fires only for typing.
        bindEditRule(e, EditRule::Decimal, {[f] { f->EDT_SerialMaskChange(); }, {}, {}});
        QObject::connect(e, &QLineEdit::textEdited, f, [f] { f->EDT_SerialMaskChange(); });
    }
    EditRuleHooks serialHooks;
    // Both hooks read the mask and the length when the exit rule runs, not when the rule is bound.
    serialHooks.mask = [this] { return ui::ss(get<QLineEdit>("EDT_SerialMask")->text()); };
    serialHooks.serialLength = [this] {
        return serialLengthForIndex(get<QComboBox>("CMB_SerialLen")->currentIndex());
    };
    bindEditRule(get<QLineEdit>("EDT_SerialBeg"), EditRule::SerialField, serialHooks);
    bindEditRule(get<QLineEdit>("EDT_SerialEnd"), EditRule::SerialField, serialHooks);
    // The mask rule applies its exit step when Enter is released as well as when the edit loses
    // focus.
    bindEditRule(get<QLineEdit>("EDT_SerialMask"), EditRule::SerialMask);
}

} // namespace mp
