// TMainForm: the tool's main window. It is a view: the station settings,
// the product configuration and the port model live in the core; the
// handlers named after the components bind widgets to them and delegate.
#pragma once

#include <QMainWindow>
#include <cstdint>
#include <memory>
#include <string>

namespace mp {

struct MainFormParts;
class Station;

// What the command line asked for (bit 0 auto-initialise, bit 1 image only).
struct MainFormStart {
    int commandLineFlags = 0;
    std::string configName; // configuration named on the command line
};

class TMainForm : public QMainWindow {
public:
    explicit TMainForm(const MainFormStart& start = {});
    ~TMainForm() override;

    // ---- Start-up, port model, closing
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    void TM_MpInitialTimer();
    void RescanKvrDisk(bool clearStatus);
    void SBT_ScanDeviceClick();
    void BTN_FixPortClick();
    void SBT_Device1MouseUp(int port);
    void CB_Device1MouseUp(int port);
    void TM_DevSelUpdateTimer();
    void PC_MainChange();
    void MI_ExitClick();
    void MI_PretestErrorCodeClick();
    void CB_DownloadSPIMouseUp();
    void CB_EraseSysBlockMouseUp();
    void CB_DumpSystemBlockMouseUp();
    void BTN_StartClick();
    // "Gen  Linux Bin": the Linux file set from the configuration as shown.
    void BTN_GenLinuxFilesClick();

    // ---- Run
    void TM_WaitInitializeCardFinishTimer();
    void TM_PretestTimer();

    // ---- Power, ReStart, RDT Result page, companion tool, volume label
    void BTN_PowerONClick();
    void BTN_PowerOFFClick();
    void BTN_ReStartClick();
    // "Stop Repeat MP": the series ends after the run under way, or before
    // its next run when it is between two.
    void BTN_StopRepeatMPClick();
    void BTN_ReadRDTClick();
    void BTN_SaveRDTClick();
    void TSB_DeviceInformation1Click(int port);
    void EDT_FormatChange();
    // A power step is under way (a Power button's or one inside the core's finish).
    bool powering() const;

    // ---- Station settings
    void TM_MainFormPosTimer();
    void CB_NotPowerOFFClick();
    void TM_CheckModeTimer();

    // ---- Product configuration
    void CMB_ConfigListChange();
    void BTN_ConfigEditClick();
    void BTN_ConfigSaveClick();
    void BTN_ConfigSaveAsClick();
    bool saveConfigAs(const std::string& chosenPath); // the part of Save As after the dialog
    void CB_ProgramSignFWKeyClick();
    void CB_KeyRevocationClick();
    void BTN_KeyRevocationClick();
    void BTN_KeyRevocationOKClick();
    void BTN_KeyRevocationCancelClick();
    void CB_AutoSignCSSHeaderClick();
    void CMB_RSAKeysChange();
    void CMB_AutoFlashChange();
    void BTN_AutoFlashClick();
    void applyEnableRules();

    // ---- Serial fields
    void CMB_SerialLenChange();
    void EDT_SerialMaskChange();
    void CB_AutoDateMaskClick();
    void EDT_MsidChange();
    void EDT_PsidChange();

    // ---- Barcodes and Parvex files
    void BTN_BarCodeClick();
    void BTN_LoadParvexClick(bool frontEnd);
    void BTN_EditParvexClick(bool frontEnd);
    void BTN_EditPxClick();
    void BTN_EditPxV2Click(bool frontEnd);

    // ---- Port sets (bit n = port n)
    uint16_t PresentPorts() const;
    uint16_t SelectedPorts() const;
    uint16_t FocusedPort() const;
    bool usbBridgeMode() const;

    // The station the start-up tick, every rescan and every run use (tests
    // and tools put their own in before the window is shown; not while a
    // run is active).
    void setStation(std::unique_ptr<Station> station);
    bool scanning() const;
    // A run is active: from Start until its finish has been shown.
    bool running() const;
    // The exit status of a command-line run (see MainFormParts::exitStatus).
    int exitStatus() const;

    // Parts of the window for the handlers' own files and for tests.
    MainFormParts& parts() { return *p_; }

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    std::unique_ptr<MainFormParts> p_;
};

} // namespace mp
