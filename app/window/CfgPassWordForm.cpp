/*
 * Asks for the configuration password and reports the answer only through the main window's Config
 * Edit check box. Showing the dialog clears the edit and unticks the box. Enter or OK passes the
 * text to the verifier. A match ticks the box; otherwise kMsgPasswordInvalid is shown and the box
 * stays unticked. The dialog then closes.
 */
#include "app/window/CfgPassWordForm.h"

#include "app/window/FormUtil.h"
#include "app/window/MsgBox.h"
#include "settings/ProductConfig.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace mp {

TFM_CfgPassWord::TFM_CfgPassWord(QWidget* mainForm, QCheckBox* configEditEnable, Verifier verify)
    : QDialog(mainForm), mainForm_(mainForm), CB_ConfigEditEnable_(configEditEnable),
      verify_(std::move(verify)) {
    setObjectName("TFM_CfgPassWord");
    setWindowTitle("Check Password");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(260, 92);
    ui::makeCaption(this, "Password:", QRect(14, 14, 70, 24));
    EDT_ConfigPassword = ui::makeEdit(this, "EDT_ConfigPassword", {}, QRect(86, 14, 158, 24));
    EDT_ConfigPassword->setEchoMode(QLineEdit::Password);
    EDT_ConfigPassword->installEventFilter(this);
    BTN_ConfigPassword = ui::makeButton(this, "BTN_ConfigPassword", "OK", QRect(164, 52, 80, 28));
    connect(BTN_ConfigPassword, &QPushButton::clicked, this, [this] { BTN_ConfigPasswordClick(); });
}

void TFM_CfgPassWord::showEvent(QShowEvent* e) {
    EDT_ConfigPassword->clear();
    // Unticked on every showing, so edit access is lost until a correct password is entered again.
    CB_ConfigEditEnable_->setChecked(false);
    ui::centreOn(this, mainForm_);
    QDialog::showEvent(e);
    EDT_ConfigPassword->setFocus();
}

bool TFM_CfgPassWord::eventFilter(QObject* watched, QEvent* e) {
    if (watched == EDT_ConfigPassword && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Enter is routed to the same handler as the button, so the check runs once either
            // way.
            BTN_ConfigPasswordClick();
            return true; // the key is consumed
        }
    }
    return QDialog::eventFilter(watched, e);
}

void TFM_CfgPassWord::BTN_ConfigPasswordClick() {
    const std::string entered = ui::ss(EDT_ConfigPassword->text());
    // The entered code is not kept once checked.
    EDT_ConfigPassword->clear();
    // A missing verifier counts as a wrong password.
    if (verify_ && verify_(entered)) {
        CB_ConfigEditEnable_->setChecked(true);
    } else {
        errorBox(this, kMsgPasswordInvalid);
        CB_ConfigEditEnable_->setChecked(false);
    }
    // The dialog closes after either outcome, so another try means showing it again.
    close();
}

} // namespace mp
