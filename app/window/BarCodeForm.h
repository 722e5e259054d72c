// TFM_BarCode ("BarCode Set"): the scanner's window. Every showing starts a
// new entry for the selected ports; the entry itself is the core's
// BarcodeSession, the form only shows it and passes the keys on.
#pragma once

#include "workflow/BarcodeSession.h"

#include <QDialog>
#include <functional>
#include <optional>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace mp {

class TFM_BarCode : public QDialog {
public:
    using SelectedPorts = std::function<PortMask()>;
    // The serial form of the configuration shown when the entry starts.
    using SerialFormOf = std::function<SerialForm()>;
    TFM_BarCode(QWidget* mainForm, const BarcodeFieldSettings& fields, SelectedPorts selected,
                SerialFormOf serialForm = {});

    // The complete query and the tables of a completed entry.
    bool complete() const { return session_.complete(); }
    std::optional<BarcodeTables> tables() const { return session_.tables(); }
    const BarcodeSession& session() const { return session_; }

    // Handlers.
    void EDT_BarcodeInputKeyDown(int keyCode);
    void EDT_BarcodeInputChange();
    void CMB_ChangeOptionChange();
    void BTN_OKClick();
    void BTN_ResetClick();

    QFrame* PL_BarCode = nullptr;
    QLabel* LB_SN = nullptr;
    QLineEdit* EDT_BarcodeInput = nullptr;
    QLabel* LB_BarcodeInputLen = nullptr;
    QComboBox* CMB_ChangeOption = nullptr;
    QTreeWidget* LV_Barcode = nullptr;
    QPushButton* BTN_OK = nullptr;
    QPushButton* BTN_Reset = nullptr;
    QLabel* LB_BarcodeMessage = nullptr; // why the last code was refused
    QPlainTextEdit* Memo1 = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void firstShowing();
    void startEntry();
    void showSession();
    int column(BarcodeField f) const;

    QWidget* mainForm_;
    SelectedPorts selected_;
    SerialFormOf serialForm_;
    BarcodeSession session_;
    bool shownBefore_ = false;
    int filling_ = 0;
};

} // namespace mp
