// The three item editors of the Parvex definition editor: a check box, a
// drop-down list and a text edit. Each works on one item between being shown
// and being closed; the rules are the core's (parvex/ParvexEditor.h).
#pragma once

#include "parvex/ParvexEditor.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace mp {

// What the three forms share: the item's name, "Item Hide" and "Save".
class ParvexItemForm : public QDialog {
public:
    // Shows the form modally for one item; true when it was saved.
    bool edit(ParvexItem& item);

    QLabel* LB_ItemName = nullptr;
    QCheckBox* CB_ItemState = nullptr;
    QPushButton* BTN_Save = nullptr;

protected:
    ParvexItemForm(QWidget* owner, const char* name, const char* caption);
    // Fills the value control from item_ and sizes the form.
    virtual void FormShow() = 0;
    virtual bool BTN_SaveClick() = 0;
    // Places name, value control, the hide box and Save for a control width.
    void placeControls(int controlWidth, int extraWidth, QWidget* valueControl, QLabel* typeLabel = nullptr);
    void showEvent(QShowEvent* e) override;
    ParvexItem* item_ = nullptr;
    QWidget* owner_;
};

class TFM_ParvexCheckBox : public ParvexItemForm {
public:
    explicit TFM_ParvexCheckBox(QWidget* owner);
    QCheckBox* CB_ItemDesc = nullptr;

protected:
    void FormShow() override;
    bool BTN_SaveClick() override;
};

class TFM_ParvexComboBox : public ParvexItemForm {
public:
    explicit TFM_ParvexComboBox(QWidget* owner);
    QComboBox* CMB_SubItemList = nullptr;

protected:
    void FormShow() override;
    bool BTN_SaveClick() override;
};

class TFM_ParvexTextEdit : public ParvexItemForm {
public:
    explicit TFM_ParvexTextEdit(QWidget* owner);
    QLineEdit* EDT_ItemValue = nullptr;
    QLabel* LB_ItemType = nullptr;
    // A typed character; false when the edit refuses it.
    bool EDT_ItemValueKeyPress(QChar key);

protected:
    void FormShow() override;
    bool BTN_SaveClick() override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    ParvexTextView view_;
};

} // namespace mp
