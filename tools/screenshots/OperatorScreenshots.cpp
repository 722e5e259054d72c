// Screenshots of the barcode window and of the Parvex editor with its three
// item editors.
#include "ShotKit.h"
#include "app/window/BarCodeForm.h"
#include "app/window/MainForm.h"
#include "app/window/ParvexEditorForm.h"
#include "app/window/ParvexItemForms.h"
#include "common/FileUtil.h"
#include "common/Paths.h"
#include "parvex/ParvexEditor.h"
#include "parvex/ParvexFile.h"
#include "tools/mkstation/StationFiles.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>

namespace {

using shots::grabTo;

void scan(mp::TFM_BarCode& bc, const char* code) {
    bc.EDT_BarcodeInput->setText(code);
    bc.EDT_BarcodeInputKeyDown(mp::BarcodeSession::kKeyEnter);
    bc.EDT_BarcodeInputKeyDown(0); // the next code's first key
}

// An item editor grabbed while it is open.
bool grabItemEditor(mp::ParvexItemForm* f, mp::ParvexItem& item, const std::string& out, const char* name) {
    bool ok = false;
    QTimer::singleShot(150, f, [&] {
        ok = grabTo(f, out, name);
        f->reject();
    });
    f->edit(item);
    return ok;
}

// The editor right after an item editor saved over the selected row: the
// row shows its new value (and its selection) at once.
bool grabEditedRow(mp::TFM_ParvexEditor& editor, const std::string& out) {
    QTreeWidget* lv = editor.LV_ParvexEditor;
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < lv->topLevelItemCount() && !row; ++i) {
        const mp::ParvexItem* item = mp::parvexItemAt(editor.model(), lv->topLevelItem(i)->text(4).toInt(),
                                                      lv->topLevelItem(i)->text(5).toInt());
        if (item && mp::parvexEditorKind(*item) == mp::ParvexEditorKind::Drop) row = lv->topLevelItem(i);
    }
    if (!row) {
        std::printf("FAILED no list item to edit in the Parvex definition\n");
        return false;
    }
    lv->setCurrentItem(row);
    QTimer::singleShot(150, editor.FM_ParvexComboBox, [&editor] {
        QComboBox* list = editor.FM_ParvexComboBox->CMB_SubItemList;
        list->setCurrentIndex(list->count() - 1);
        editor.FM_ParvexComboBox->BTN_Save->click();
    });
    editor.LV_ParvexEditorDblClick();
    return grabTo(&editor, out, "parvex_editor_edited.png");
}

} // namespace

bool operatorScreenshots(mp::TMainForm& form, const std::string& out) {
    bool ok = true;
    // Serial number, PPID and PSID for ports 1, 2, 4 and 5: the wide window.
    {
        mp::TFM_BarCode bc(&form, {true, true, 24}, [] { return mp::PortMask(0x001B); });
        bc.show();
        scan(bc, "KVR0512G2612000101");
        scan(bc, "PPID-0000000000000000101");
        scan(bc, "PSID0000000000000000000000000101");
        scan(bc, "KVR0512G2612000102");
        scan(bc, "PPID-0000000000000000102");
        scan(bc, "PSID0000000000000000000000000102");
        scan(bc, "KVR0512G2612000101"); // the first drive's label again: refused in its row
        ok &= grabTo(&bc, out, "barcode.png");
        bc.hide();
    }
    // A code that does not fit the configuration's serial mask: refused in
    // its row.
    {
        mp::TFM_BarCode bc(
            &form, {}, [] { return mp::PortMask(0x0003); },
            [] {
                return mp::SerialForm{"KVR0512G2612######", false, "1", "20"};
            });
        bc.show();
        scan(bc, "KVR0512G2612000301");
        scan(bc, "x!");
        ok &= grabTo(&bc, out, "barcode_form_refused.png");
        bc.hide();
    }
    // Serial numbers only, all filled: OK offered.
    {
        mp::TFM_BarCode bc(&form, {}, [] { return mp::PortMask(0x0029); });
        bc.show();
        for (const char* code : {"KVR0512G2612000201", "KVR0512G2612000202", "KVR0512G2612000203"})
            scan(bc, code);
        ok &= grabTo(&bc, out, "barcode_complete.png");
        bc.hide();
    }

    // A definition as a station carries it, in a scratch firmware folder.
    const std::string fw = mp::programFolder() + "screenshot-fw/";
    const std::string px = fw + "Parvex/PX/";
    mp::createFolder(px);
    mp::ParvexDefinition def = mp::station::parvexDefinition("U1028A01", "KVR NVMe SSD 512GB M.2 2280");
    std::vector<uint8_t> image(mp::kParvexImageSize, 0);
    mp::writeParvexItemValues(def, image);
    def.Tables[1].Items[2].Shown = 0;
    mp::writeParvexDefinition(px + "Parvex5190.csv", def);
    mp::writeFile(px + "Parvex5190.bin", image);

    mp::TFM_ParvexEditor editor(&form);
    editor.setFirmwareFolder(fw);
    editor.setStart(px, px + "Parvex5190.csv");
    editor.show();
    ok &= grabTo(&editor, out, "parvex_editor.png");
    mp::ParvexDefinition& model = editor.model();
    if (model.Tables.size() >= 4) {
        ok &=
            grabItemEditor(editor.FM_ParvexCheckBox, model.Tables[1].Items[2], out, "parvex_item_check.png");
        ok &= grabItemEditor(editor.FM_ParvexComboBox, model.Tables[3].Items[0], out, "parvex_item_list.png");
        ok &= grabItemEditor(editor.FM_ParvexTextEdit, model.Tables[0].Items[2], out, "parvex_item_text.png");
        ok &= grabItemEditor(editor.FM_ParvexTextEdit, model.Tables[1].Items[0], out, "parvex_item_hex.png");
        ok &= grabEditedRow(editor, out);
    } else {
        std::printf("FAILED the Parvex definition was not loaded\n");
        ok = false;
    }
    editor.hide();
    return ok;
}
