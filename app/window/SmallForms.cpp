/*
 * Builds a fixed-size dialog of six numbered rows, each pairing a caption, a short edit and a
 * "(0~255)" hint, and exchanges the six edit texts with callers as strings. The OK button only
 * closes the dialog: nothing here checks or stores the values, so callers read them through
 * values() afterwards. Each show centres the dialog on the main form.
 */
#include "app/window/SmallForms.h"

#include "app/window/FormUtil.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace mp {

TFM_SmartTemperatureOffsetSet::TFM_SmartTemperatureOffsetSet(QWidget* mainForm)
    : QDialog(mainForm), mainForm_(mainForm) {
    setObjectName("TFM_SmartTemperatureOffsetSet");
    setWindowTitle("Smart Temperature Offset Set");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(360, 232);
    QFont consolas("Consolas");
    consolas.setStyleHint(QFont::Monospace);
    consolas.setPointSize(10);
    for (int i = 0; i < 6; ++i) {
        // Rows start at 12 and are 30 pixels apart, so the sixth row (i = 5) sits at y = 162,
        // above the OK button at y = 194.
        const int y = 12 + i * 30;
        ui::makeCaption(this, QString("Normalization A%1 Theta Jc").arg(i + 1), QRect(14, y, 190, 24));
        auto* e = ui::makeEdit(this, QString("EDT_TemperatureOffsetA%1").arg(i + 1).toLatin1().constData(),
                               "0", QRect(206, y, 60, 24), 3);
        e->setToolTip("255");
        e->setFont(consolas);
        // values() and setValues() index this array unchecked, so they rely on this loop having
        // filled all six slots.
        EDT_TemperatureOffset[size_t(i)] = e;
        ui::makeCaption(this, "(0~255)", QRect(274, y, 70, 24));
    }
    BTN_TemperatureOffsetSetOK =
        ui::makeButton(this, "BTN_TemperatureOffsetSetOK", "OK", QRect(266, 194, 80, 28));
    connect(BTN_TemperatureOffsetSetOK, &QPushButton::clicked, this, [this] { close(); });
}

std::array<std::string, 6> TFM_SmartTemperatureOffsetSet::values() const {
    std::array<std::string, 6> v;
    for (size_t i = 0; i < 6; ++i)
        v[i] = ui::ss(EDT_TemperatureOffset[i]->text());
    return v;
}

void TFM_SmartTemperatureOffsetSet::setValues(const std::array<std::string, 6>& v) {
    for (size_t i = 0; i < 6; ++i)
        EDT_TemperatureOffset[i]->setText(ui::qs(v[i]));
}

void TFM_SmartTemperatureOffsetSet::showEvent(QShowEvent* e) {
    // Centring comes before the base showEvent, so the dialog appears already in place.
    ui::centreOn(this, mainForm_);
    QDialog::showEvent(e);
}

} // namespace mp
