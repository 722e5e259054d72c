// TFM_SmartTemperatureOffsetSet ("Smart Temperature Offset Set"): six
// normalization offsets kept in the configuration.
#pragma once

#include <QDialog>
#include <array>
#include <string>

class QLineEdit;
class QPushButton;

namespace mp {

class TFM_SmartTemperatureOffsetSet : public QDialog {
public:
    explicit TFM_SmartTemperatureOffsetSet(QWidget* mainForm);

    std::array<std::string, 6> values() const;
    void setValues(const std::array<std::string, 6>& v);

    std::array<QLineEdit*, 6> EDT_TemperatureOffset{};
    QPushButton* BTN_TemperatureOffsetSetOK = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    QWidget* mainForm_;
};

} // namespace mp
