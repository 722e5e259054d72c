/*
 * Provides a base dialog and three editors, each for one ParvexItem at a time. edit() keeps a
 * pointer to the item only while exec() runs. showEvent fills in the item's name and the hide box,
 * then calls the subclass's FormShow(), which fills its value control and calls placeControls() to
 * size the form. Save calls the subclass's BTN_SaveClick() and accepts only when it returns true.
 * Only BTN_SaveClick() writes to the item, so closing without saving leaves the item unchanged.
 */
#include "app/window/ParvexItemForms.h"

#include "app/window/FormUtil.h"
#include "app/window/MsgBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace mp {

namespace {

constexpr int kMargin = 20;
constexpr int kSaveWidth = 80;

} // namespace

ParvexItemForm::ParvexItemForm(QWidget* owner, const char* name, const char* caption)
    : QDialog(owner), owner_(owner) {
    setObjectName(name);
    setWindowTitle(caption);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    LB_ItemName = ui::makeLabel(this, "LB_ItemName", {}, QRect(kMargin, 12, 300, 20));
    ui::setPointSize(LB_ItemName, 9, true);
    CB_ItemState = ui::makeCheckBox(this, "CB_ItemState", "Item Hide", QRect(kMargin, 0, 120, 24));
    BTN_Save = ui::makeButton(this, "BTN_Save", "Save", QRect(0, 0, kSaveWidth, 28));
    connect(BTN_Save, &QPushButton::clicked, this, [this] {
        // The text editor returns false for an invalid value, which keeps the form open.
        if (BTN_SaveClick()) accept();
    });
}

bool ParvexItemForm::edit(ParvexItem& item) {
    // The pointer is valid only for this exec(); FormShow and BTN_SaveClick rely on it being set.
    item_ = &item;
    const bool saved = exec() == QDialog::Accepted;
    // Closing forgets the item.
    item_ = nullptr;
    return saved;
}

void ParvexItemForm::showEvent(QShowEvent* e) {
    // A form shown outside edit() is only centred.
    if (item_) {
        LB_ItemName->setText(ui::qs(item_->Name));
        // "Item Hide" is ticked for any Shown value except 1.
        CB_ItemState->setChecked(item_->Shown != 1);
        FormShow();
    }
    ui::centreOn(this, owner_);
    QDialog::showEvent(e);
}

// Example without a type label: the value control sits at y 38, the hide box at 72, Save at 70,
// and the height is 114. With a type label, the label sits at 70 and everything below moves down
// 26, so the height is 140. The width is controlWidth plus extraWidth.
void ParvexItemForm::placeControls(int controlWidth, int extraWidth, QWidget* valueControl,
                                   QLabel* typeLabel) {
    LB_ItemName->setGeometry(kMargin, 12, controlWidth, 20);
    int y = 38;
    valueControl->setGeometry(kMargin, y, controlWidth, 26);
    y += 32;
    if (typeLabel) {
        typeLabel->setGeometry(kMargin, y, controlWidth, 20);
        y += 26;
    }
    CB_ItemState->move(kMargin, y + 2);
    BTN_Save->move(kMargin + controlWidth - kSaveWidth, y);
    setFixedSize(controlWidth + extraWidth, y + 44);
}

// ---------------------------------------------------------------- check box

TFM_ParvexCheckBox::TFM_ParvexCheckBox(QWidget* owner)
    : ParvexItemForm(owner, "TFM_ParvexCheckBox", "Parvex Enabled/Disabled Set") {
    CB_ItemDesc = ui::makeCheckBox(this, "CB_ItemDesc", {}, QRect(kMargin, 38, 300, 26));
}

void TFM_ParvexCheckBox::FormShow() {
    const ParvexCheckView v = parvexCheckView(*item_);
    CB_ItemDesc->setText(ui::qs(v.caption));
    CB_ItemDesc->setChecked(v.checked);
    placeControls(parvexEditorControlWidth({item_->Name, v.caption}), 50, CB_ItemDesc);
}

bool TFM_ParvexCheckBox::BTN_SaveClick() {
    // A ticked hide box stores 0 and an unticked one stores 1, the same in all three forms.
    item_->Shown = CB_ItemState->isChecked() ? 0 : 1;
    item_->Value = parvexCheckValue(*item_, CB_ItemDesc->isChecked());
    return true;
}

// ---------------------------------------------------------------- list

TFM_ParvexComboBox::TFM_ParvexComboBox(QWidget* owner)
    : ParvexItemForm(owner, "TFM_ParvexComboBox", "PArvex Item Selected") {
    CMB_SubItemList = ui::makeCombo(this, "CMB_SubItemList", QRect(kMargin, 38, 300, 26));
}

void TFM_ParvexComboBox::FormShow() {
    CMB_SubItemList->clear();
    std::vector<std::string> texts{item_->Name};
    for (const std::string& o : item_->Options) {
        CMB_SubItemList->addItem(ui::qs(o));
        texts.push_back(o);
    }
    CMB_SubItemList->setCurrentIndex(parvexComboSelection(*item_));
    placeControls(parvexEditorControlWidth(texts), 60, CMB_SubItemList);
}

bool TFM_ParvexComboBox::BTN_SaveClick() {
    // When parvexComboValue gives nothing, the stored value is kept.
    if (const auto v = parvexComboValue(ui::ss(CMB_SubItemList->currentText()))) item_->Value = *v;
    item_->Shown = CB_ItemState->isChecked() ? 0 : 1;
    return true;
}

// ---------------------------------------------------------------- text

TFM_ParvexTextEdit::TFM_ParvexTextEdit(QWidget* owner)
    : ParvexItemForm(owner, "TFM_ParvexTextEdit", "Parvex TEXT edit") {
    EDT_ItemValue = ui::makeEdit(this, "EDT_ItemValue", {}, QRect(kMargin, 38, 300, 26));
    EDT_ItemValue->installEventFilter(this);
    LB_ItemType = ui::makeLabel(this, "LB_ItemType", {}, QRect(kMargin, 70, 300, 20));
}

void TFM_ParvexTextEdit::FormShow() {
    view_ = parvexTextView(*item_);
    // The limit is the key filter's (typing); the edit's own limit would cut
    // a stored value that is longer, and saving would then store the cut.
    EDT_ItemValue->setMaxLength(std::max({1, view_.maxChars, int(view_.text.size())}));
    EDT_ItemValue->setText(ui::qs(view_.text));
    LB_ItemType->setText(ui::qs(view_.type));
    placeControls(parvexEditorControlWidth({item_->Name, view_.text, view_.type}), 50, EDT_ItemValue,
                  LB_ItemType);
    // Everything is selected so the first key typed replaces the old value.
    EDT_ItemValue->selectAll();
    EDT_ItemValue->setFocus();
}

// Builds the text as the key would leave it and asks parvexTextKey. No answer refuses the key; an
// answer equal to the key lets the edit take it. Example: "AB" with the cursor at 1 and key 'c' is
// checked as "AcB".
bool TFM_ParvexTextEdit::EDT_ItemValueKeyPress(QChar key) {
    // The text as the key would leave it: typed over the selection, or at
    // the cursor.
    QString after = EDT_ItemValue->text();
    if (EDT_ItemValue->hasSelectedText())
        after.replace(EDT_ItemValue->selectionStart(), EDT_ItemValue->selectedText().size(), key);
    else
        after.insert(EDT_ItemValue->cursorPosition(), key);
    const auto taken = parvexTextKey(view_, key.toLatin1(), ui::ss(after));
    if (!taken) return false;
    if (*taken != key.toLatin1()) {
        EDT_ItemValue->insert(QString(QChar::fromLatin1(*taken)));
        return false; // typed here in its upper-case form
    }
    return true;
}

bool TFM_ParvexTextEdit::eventFilter(QObject* watched, QEvent* e) {
    // Backspace, Delete and keys with no printable text pass unchecked; a refused printable key is
    // consumed and never reaches the edit.
    if (watched == EDT_ItemValue && e->type() == QEvent::KeyPress) {
        const auto* k = static_cast<QKeyEvent*>(e);
        const QString t = k->text();
        if (k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Delete || t.isEmpty() || !t[0].isPrint())
            return QDialog::eventFilter(watched, e);
        if (!EDT_ItemValueKeyPress(t[0])) return true;
    }
    return QDialog::eventFilter(watched, e);
}

bool TFM_ParvexTextEdit::BTN_SaveClick() {
    const ParvexTextSave saved = parvexTextSave(view_, ui::ss(EDT_ItemValue->text()));
    // On failure the error is shown, and the value is reset to a selected, focused "0" while the
    // form stays open.
    if (!saved.ok) {
        errorBox(this, saved.error);
        EDT_ItemValue->setText("0");
        EDT_ItemValue->selectAll();
        EDT_ItemValue->setFocus();
        return false;
    }
    item_->Value = saved.value;
    item_->Shown = CB_ItemState->isChecked() ? 0 : 1;
    return true;
}

} // namespace mp
