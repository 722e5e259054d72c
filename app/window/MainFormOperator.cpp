// The main window's barcode entry and Parvex files: the "Barcode" button,
// the Parvex rows of the Parameter page with their file choice, the
// built-in definition editor and the hand-over to the external editor.
#include "app/window/BarCodeForm.h"
#include "app/window/FormUtil.h"
#include "app/window/MainFormParts.h"
#include "app/window/MsgBox.h"
#include "app/window/ParvexEditorForm.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "parvex/ParvexEditor.h"
#include "parvex/ParvexHandover.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>

namespace mp {

namespace {

const char* rowEdit(bool frontEnd) {
    return frontEnd ? "EDT_LoadParvex_FE" : "EDT_LoadParvex";
}

// Hides the main window while a Parvex editor has the screen.
class HiddenWhile {
public:
    explicit HiddenWhile(QWidget* w) : w_(w), was_(w->isVisible()) {
        if (was_) w_->hide();
    }
    ~HiddenWhile() {
        if (was_) w_->show();
    }

private:
    QWidget* w_;
    bool was_;
};

} // namespace

void MainFormParts::connectOperatorHandlers() {
    TMainForm* f = form;
    const TSystemIni& sys = settings.System;
    FM_BarCode = new TFM_BarCode(
        f, {sys.EnablePPID, sys.EnablePSID, sys.SizeOfPPID},
        [this] { return station ? model().sets.SelectedPorts : PortMask(0); },
        [this] {
            const ProductConfig c = collectConfig();
            return SerialForm{c.SERIALMASK, c.EnableAutoDateMask, c.MaskStartPos, c.MaskEndPos};
        });
    FM_ParvexEditor = new TFM_ParvexEditor(f);
    chooseFile = [](QWidget* owner, const QString& folder, const QString& filter) {
        // Nobody could answer a file dialog on a screen that is not shown.
        if (QGuiApplication::platformName() == "offscreen") return QString();
        return QFileDialog::getOpenFileName(owner, {}, folder, filter);
    };
    FM_ParvexEditor->setFileChooser([this](QWidget* owner, const QString& folder, const QString& filter) {
        return chooseFile(owner, folder, filter);
    });

    auto click = [this, f](const char* name, auto handler) {
        if (auto* b = get<QAbstractButton>(name)) QObject::connect(b, &QAbstractButton::clicked, f, handler);
    };
    click("BTN_BarCode", [f] { f->BTN_BarCodeClick(); });
    click("BTN_LoadParvex", [f] { f->BTN_LoadParvexClick(false); });
    click("BTN_LoadParvex_FE", [f] { f->BTN_LoadParvexClick(true); });
    click("BTN_EditParvex", [f] { f->BTN_EditParvexClick(false); });
    click("BTN_EditParvex_FE", [f] { f->BTN_EditParvexClick(true); });
    click("BTN_EditPx", [f] { f->BTN_EditPxClick(); });
    click("BTN_EditPxV2", [f] { f->BTN_EditPxV2Click(false); });
    click("BTN_GenLinuxFiles", [f] { f->BTN_GenLinuxFilesClick(); });
}

// ---------------------------------------------------------------- barcodes

void TMainForm::BTN_BarCodeClick() {
    MainFormParts& p = *p_;
    p.FM_BarCode->exec();
    // Every showing starts a new entry: one left unfinished leaves nothing
    // to use, never the codes of the batch before.
    p.barcodes = p.FM_BarCode->tables();
}

std::optional<BarcodeTables> MainFormParts::askBarcodes() const {
    // A run from the command line has nobody to scan.
    if (commandLine()) return std::nullopt;
    form->BTN_BarCodeClick();
    return FM_BarCode->complete() ? FM_BarCode->tables() : std::nullopt;
}

// ---------------------------------------------------------------- Parvex rows

void MainFormParts::chooseParvexFile(bool frontEnd) {
    const std::string folder = flash.selection().firmwareFolder + "Parvex/PX/";
    const std::string chosen = ui::ss(chooseFile(form, ui::qs(resolvePath(folder, "/")), "bin (*.bin)"));
    if (chosen.empty()) return;
    auto* edit = get<QLineEdit>(rowEdit(frontEnd));
    const QString path = ui::qs(chosen);
    edit->setText(ui::qs(fileNamePart(chosen)));
    edit->setToolTip(path);
    if (QWidget* b = widget(frontEnd ? "BTN_EditParvex_FE" : "BTN_EditParvex")) b->setToolTip(path);
    const std::string name = selectedConfigName();
    if (name.empty()) return;
    IniFile ini(store.pathOf(name));
    ini.writeString("OPTION", frontEnd ? "ParvexFile_FE" : "ParvexFile", "\"" + fileNamePart(chosen) + "\"");
    if (!ini.save()) errorBox(form, "The Parvex file could not be stored in configuration \"" + name + "\".");
}

void TMainForm::BTN_LoadParvexClick(bool frontEnd) {
    p_->chooseParvexFile(frontEnd);
}

void TMainForm::BTN_EditParvexClick(bool frontEnd) {
    if (p_->settings.System.ParvexV2)
        BTN_EditPxV2Click(frontEnd);
    else
        BTN_EditPxClick();
}

void TMainForm::BTN_EditPxClick() {
    MainFormParts& p = *p_;
    const std::string firmware = p.flash.selection().firmwareFolder;
    const ParvexEditorStart start = parvexEditorStart(firmware);
    if (!start.ok) {
        errorBox(this, start.error);
        return;
    }
    p.FM_ParvexEditor->setFirmwareFolder(firmware);
    p.FM_ParvexEditor->setStart(start.startFolder, start.startFile);
    HiddenWhile hidden(this);
    p.FM_ParvexEditor->exec();
}

void TMainForm::BTN_EditPxV2Click(bool frontEnd) {
    MainFormParts& p = *p_;
    ParvexHandOverRequest req;
    req.sourceFile = resolvePath(ui::ss(p.get<QLineEdit>(rowEdit(frontEnd))->toolTip()), "/");
    req.program = parvexEditorProgram(programFolder());
    ParvexHandOverResult r;
    {
        HiddenWhile hidden(this);
        r = handOverParvexFile(req);
    }
    using Outcome = ParvexHandOverResult::Outcome;
    if (r.outcome == Outcome::NoProgram) {
        // A station without the external editor still edits its Parvex
        // files: the built-in editor takes over, and the status line says why.
        p.setStatus(0, ui::qs(r.message + " - the built-in Parvex editor is used"));
        BTN_EditPxClick();
        return;
    }
    if (r.outcome == Outcome::NoSource)
        warningBox(this, r.message);
    else if (!r.message.empty())
        errorBox(this, r.message);
}

} // namespace mp
