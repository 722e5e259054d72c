// TFM_CfgPassWord ("Check Password"): the configuration access check in
// front of Config Edit. Its result is the state of CB_ConfigEditEnable.
#pragma once

#include <QDialog>
#include <functional>
#include <string_view>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace mp {

class TFM_CfgPassWord : public QDialog {
public:
    using Verifier = std::function<bool(std::string_view)>;
    TFM_CfgPassWord(QWidget* mainForm, QCheckBox* configEditEnable, Verifier verify);

    void BTN_ConfigPasswordClick();
    QLineEdit* EDT_ConfigPassword = nullptr;
    QPushButton* BTN_ConfigPassword = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QWidget* mainForm_;
    QCheckBox* CB_ConfigEditEnable_;
    Verifier verify_;
};

} // namespace mp
