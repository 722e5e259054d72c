// TFM_ManulDriving ("Manual Driving Setting") and TFM_RdtSetting ("RDT
// Setting"): two modal forms that edit sections of the selected
// configuration file. Each form shows a plain settings struct of the core.
#pragma once

#include "images/DriveSettingTable.h"
#include "images/RdtSettings.h"

#include <QDialog>
#include <array>
#include <functional>
#include <string>

class QComboBox;
class QCheckBox;
class QRadioButton;
class QLineEdit;
class QPushButton;
class QFrame;
class QGroupBox;

namespace mp {

// Path of the selected configuration file (empty when none is selected).
using ConfigPathFn = std::function<std::string()>;

class TFM_ManulDriving : public QDialog {
public:
    TFM_ManulDriving(QWidget* mainForm, ConfigPathFn configPath);

    FlashDrivingSettings settings() const;
    void setSettings(const FlashDrivingSettings& s);

    void BTN_ManualDrivingSaveClick();

    QComboBox* CMB_FlashDriving = nullptr;
    QComboBox* CMB_FlashODT = nullptr;
    std::array<QComboBox*, 4> CMB_ControlIODrivingCH{};
    std::array<QComboBox*, 4> CMB_DataDriningCH{};
    std::array<QComboBox*, 4> CMB_ControllerODTCH{};
    std::array<QComboBox*, 4> CMB_SchmittWindowCH{};

protected:
    void showEvent(QShowEvent* e) override;

private:
    QWidget* mainForm_;
    ConfigPathFn configPath_;
};

class TFM_RdtSetting : public QDialog {
public:
    TFM_RdtSetting(QWidget* mainForm, ConfigPathFn configPath);

    RdtSettings settings() const;
    void setSettings(const RdtSettings& s);
    // Shows the optional controls the station asks for and stacks them.
    void setVisibility(const RdtFormVisibility& vis);
    RdtFormVisibility visibility() const { return vis_; }

    void BTN_RdtSettingSaveClick();
    void loadFromFile();

    QComboBox* CMB_TotalFailTH = nullptr;
    QComboBox* CMB_EraseFailTH = nullptr;
    QComboBox* CMB_ProgramFailTH = nullptr;
    QComboBox* CMB_ReadFailTH = nullptr;
    QComboBox* CMB_RdtTemperatureTH = nullptr;
    QComboBox* CMB_RefMode = nullptr;
    QComboBox* CMB_SlcLoop = nullptr;
    QComboBox* CMB_TlcLoop = nullptr;
    QComboBox* CMB_SlcEccTH = nullptr;
    QComboBox* CMB_TlcEccTH = nullptr;
    QRadioButton* RB_OneBlockRW = nullptr;
    QRadioButton* RB_WriteAllBlock = nullptr;
    QCheckBox* CB_RdtErase = nullptr;
    QCheckBox* CB_RdtProgram = nullptr;
    QCheckBox* CB_RdtRead = nullptr;
    QCheckBox* CB_DisableRDTThermalThrottle = nullptr;
    QCheckBox* CB_RdtTestMode = nullptr;
    QFrame* PL_TestBlockCount = nullptr;
    QLineEdit* EDT_TestBlockCount = nullptr;
    QCheckBox* CB_RdtCacheMode = nullptr;
    QGroupBox* GB_tProg = nullptr;
    QCheckBox* CB_SlcBlkNum = nullptr;
    QLineEdit* EDT_SlcBlkNum = nullptr;
    QCheckBox* CB_TlcBlkNum = nullptr;
    QLineEdit* EDT_TlcBlkNum = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void done(int r) override;

private:
    QWidget* mainForm_;
    ConfigPathFn configPath_;
    RdtFormVisibility vis_;
};

} // namespace mp
