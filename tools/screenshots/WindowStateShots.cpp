// Screenshots of what the window says to an operator new to the station: a
// Repeat MP series with its Stop, the refusal to close during a run, ReStart
// and Exit powering the drives on with their status texts, the SN changer
// before the station has built its Linux file set, the "Setting.Set"
// refusal list (whole, and scrolling when long), Parvex Edit without the
// external editor, and the question about unsaved edits at Exit.
#include "WindowStateShots.h"
#include "ShotKit.h"
#include "app/window/MainForm.h"
#include "app/window/MainFormParts.h"
#include "app/window/MsgBox.h"
#include "app/window/ParvexEditorForm.h"
#include "common/FileUtil.h"
#include "common/Paths.h"
#include "tools/mkstation/StationGenerator.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <utility>

namespace {

using shots::editIni;
using shots::grabTo;
using shots::settle;
using shots::waitUntil;

// The messages the window shows, kept instead of shown modally; each is
// grabbed in the tool's own box.
struct Messages {
    Messages() {
        mp::setMessageHook([this](mp::MsgKind kind, QWidget*, const QString& text) {
            if (first.second.isEmpty()) first = {kind, text};
        });
        mp::setQuestionHook([this](QWidget*, const QString& text) {
            question = text;
            return false;
        });
    }
    ~Messages() {
        mp::setMessageHook([](mp::MsgKind, QWidget*, const QString&) {});
        mp::setQuestionHook({});
    }
    // The first message since the last grab in its box; false when none came.
    bool grab(QWidget* owner, const std::string& out, const char* name) {
        if (first.second.isEmpty()) {
            std::printf("FAILED no message for %s\n", name);
            return false;
        }
        mp::TFM_MsgBox box(owner);
        box.prepare(first.first, first.second);
        box.show();
        const bool ok = grabTo(&box, out, name);
        box.hide();
        first = {};
        return ok;
    }
    bool grabQuestion(QWidget* owner, const std::string& out, const char* name) {
        mp::TFM_MsgBox box(owner);
        box.prepareQuestion(question);
        box.show();
        const bool ok = grabTo(&box, out, name);
        box.hide();
        return ok;
    }
    std::pair<mp::MsgKind, QString> first;
    QString question;
};

bool save(QWidget* w, const std::string& out, const char* name, int settleMs = 60) {
    w->show();
    return grabTo(w, out, name, settleMs);
}

bool openForm(mp::TMainForm& form) {
    form.show();
    mp::MainFormParts& p = form.parts();
    return waitUntil([&] { return p.MI_PretestErrorCode->isEnabled() && !form.scanning(); }, 15000);
}

// Lets the ports held at the MPISP2 hold point go on until the run ends.
bool releaseHolds(mp::TMainForm& form, const std::string& folder) {
    return waitUntil(
        [&] {
            mp::deleteFile(folder + "WaitMPISP2.txt");
            return !form.running();
        },
        60000);
}

// A Repeat MP series on a station without a fixture, its drives' clock at a
// tenth of real time so that the power steps stay in view.
bool repeatAndPowerShots(const std::string& out, const CopyStation& copyStation) {
    const std::string folder =
        (std::filesystem::temp_directory_path() / "mptool-screenshots-repeat").string() + "/";
    if (!copyStation(folder)) return false;
    editIni(folder + "Sim/Rig.ini", "Station", "TimeScalePercent", "10");
    editIni(folder + "System.ini", "FUNCTION", "ShowRepeatMP", "1");
    editIni(folder + "System.ini", "FUNCTION", "WaitMpIsp2", "1");
    mp::setProgramFolder(folder);
    Messages messages;

    mp::TMainForm form;
    mp::MainFormParts& p = form.parts();
    bool ok = openForm(form);
    p.get<QCheckBox>("CB_RepeatMP")->setChecked(true);
    form.BTN_StartClick();
    const std::string hold = folder + "WaitMPISP2.txt";
    ok &= waitUntil(
        [&] {
            for (int port = 0; port < 4; ++port)
                if (p.ports[size_t(port)].LB_DeviceStatus->text() != "Write MPISP2") return false;
            return mp::fileExists(hold);
        },
        30000);
    ok &= save(&form, out, "main_repeat_mp_stop.png", 300);

    // File > Exit during the run: refused, and why.
    form.MI_ExitClick();
    ok &= messages.grab(&form, out, "msgbox_close_during_run.png");

    p.BTN_StopRepeatMP->click();
    ok &= save(&form, out, "main_repeat_mp_stopping.png");
    ok &= releaseHolds(form, folder);

    // The finish switched the drives off: ReStart powers them on off the
    // window's thread, saying so.
    p.BTN_ReStart->click();
    ok &= save(&form, out, "main_restart_status.png", 150);
    ok &= waitUntil([&] { return form.running(); }, 30000);
    ok &= releaseHolds(form, folder);

    // Exit with the drives off: they are switched on first.
    form.MI_ExitClick();
    ok &= save(&form, out, "main_exit_status.png", 150);
    ok &= waitUntil([&] { return !form.isVisible(); }, 30000);
    return ok;
}

// Twelve drives whose Setting.Set entries are missing, on a station that
// has not built its Linux file set yet.
bool snChangerShots(const std::string& out) {
    const std::string folder =
        (std::filesystem::temp_directory_path() / "mptool-screenshots-snchanger").string() + "/";
    std::filesystem::remove_all(folder);
    mp::station::StationOptions options;
    options.states.assign(12, mp::station::DriveState::Isp);
    options.signingLibrary = MPTOOL_SIGNING_LIBRARY;
    const mp::station::GenerateResult made = mp::station::generateStation(folder, options);
    if (!made.ok) {
        std::printf("FAILED to write the SN changer station: %s\n", made.error.c_str());
        return false;
    }
    editIni(folder + "Sim/Rig.ini", "Station", "TimeScalePercent", "0");
    editIni(folder + "System.ini", "INITIAL", "InitCardCmdTimeOut", "3600");
    std::filesystem::remove_all(folder + "File For Linux Tool");
    mp::writeFileAtomic(
        folder + "Setting.Set",
        std::string_view("[SNINDICATOR]\r\nENSNINDICATOR=1\r\nPHYSICALDRIVE1_SN=NEWSERIAL0001\r\n"));
    mp::setProgramFolder(folder);
    Messages messages;

    mp::TMainForm form;
    mp::MainFormParts& p = form.parts();
    bool ok = openForm(form);
    form.TM_CheckModeTimer();
    form.BTN_StartClick();
    ok &= messages.grab(&form, out, "msgbox_sn_changer_no_file_set.png");
    ok &= save(&form, out, "main_sn_changer_refused.png");

    p.get<QPushButton>("BTN_GenLinuxFiles")->click();
    ok &= messages.grab(&form, out, "msgbox_linux_files_built.png");
    form.BTN_StartClick();
    ok &= messages.grab(&form, out, "msgbox_setting_set_refusal.png");
    ok &= waitUntil([&] { return !form.running(); }, 60000);

    // With EUI-64 and NGUID changes on and the identifiers typed with
    // dashes, each port has three reasons: the list is longer than the
    // tallest box and scrolls.
    std::string entries = "[SNINDICATOR]\r\nENSNINDICATOR=1\r\nENENGUIDChange=1\r\n";
    for (int k = 1; k <= 12; ++k)
        entries += "EUI64_" + std::to_string(k) + "=00-11-22-33-44-55-66-77\r\nNGUID_" + std::to_string(k) +
                   "=0011-2233-4455-6677-8899-AABB-CCDD-EEFF\r\n";
    mp::writeFileAtomic(folder + "Setting.Set", entries);
    if (p.BTN_PowerON->isEnabled()) {
        p.BTN_PowerON->click();
        ok &= waitUntil([&] { return !form.powering() && p.BTN_Start->isEnabled(); }, 30000);
    }
    form.BTN_StartClick();
    ok &= messages.grab(&form, out, "msgbox_setting_set_refusal_scrolls.png");

    // Parvex Edit without the external editor: the built-in one opens, and
    // the status line says why.
    QTimer::singleShot(300, p.FM_ParvexEditor, [&p] { p.FM_ParvexEditor->close(); });
    form.BTN_EditParvexClick(false);
    ok &= save(&form, out, "main_parvex_builtin_editor.png");
    form.hide();
    return ok;
}

} // namespace

bool windowStateScreenshots(const std::string& out, const CopyStation& copyStation) {
    bool ok = repeatAndPowerShots(out, copyStation);
    ok &= snChangerShots(out);
    return ok;
}

bool exitQuestionScreenshot(mp::TMainForm& form, const std::string& out) {
    Messages messages;
    // The form is in edit mode with the page as loaded: one edit makes it
    // differ, and File > Exit asks.
    mp::MainFormParts& p = form.parts();
    p.shownConfig = p.collectConfig();
    auto* timeout = p.get<QLineEdit>("EDT_InitTimeOut");
    const QString was = timeout->text();
    timeout->setText("99");
    form.MI_ExitClick();
    const bool asked = !messages.question.isEmpty();
    if (!asked) std::printf("FAILED File > Exit did not ask about the edits\n");
    const bool ok = asked && messages.grabQuestion(&form, out, "msgbox_exit_unsaved_edits.png");
    timeout->setText(was);
    return ok;
}

bool saveRdtScreenshot(mp::TMainForm& form, const std::string& out) {
    Messages messages;
    form.parts().get<QPushButton>("BTN_SaveRDT")->click();
    return messages.grab(&form, out, "msgbox_rdt_saved.png");
}
