// The maker's companion diagnostic tool "Quillon\Quillons_5190.exe": before
// every launch the tool writes which drive to open into the hand-over file
// "Quillon\AP_Setting.cfg", then starts it in a normal window and waits,
// with the main window hidden, until the operator closes it.
#pragma once

#include "common/Paths.h"
#include "platform/Os.h"

#include <functional>
#include <string>
#include <string_view>

namespace mp {

inline constexpr const char* kCompanionFolder = "Quillon";
inline constexpr const char* kCompanionExe = "Quillon\\Quillons_5190.exe";
inline constexpr const char* kCompanionHandOver = "Quillon\\AP_Setting.cfg";

// Writes section "Setting" of the hand-over file for a device name
// ("PHYSICALDRIVE3", "E:", "SCSI 2:"), keys in the order the companion tool
// expects; other keys of the file stay as they are. The file is replaced
// atomically. False with error set when the existing file is no profile
// file (it is then left alone) or cannot be written.
bool writeCompanionHandOver(std::string_view deviceName, std::string& error,
                            const std::string& folder = programFolder());

// The window's part of a launch.
struct CompanionHooks {
    std::function<void(bool visible)> setMainWindowVisible;
    std::function<void()> processMessages;
};

enum class CompanionLaunch {
    Done,           // the tool ran and has ended
    NoDevice,       // no device name: nothing written, nothing started
    Missing,        // the executable is not there: nothing written, nothing started
    HandOverFailed, // the hand-over file could not be written; the tool was not started,
                    // since it would open whatever drive the old file names
    StartFailed,    // the system refused to start it
};

struct CompanionLaunchResult {
    CompanionLaunch outcome = CompanionLaunch::Done;
    std::string error; // for HandOverFailed and StartFailed
};

// The launch for one port's device. The working directory is the tool's
// folder while it runs and the previous one again afterwards. The wait has
// no time limit: the tool is interactive and ends when the operator closes
// it. Nothing from the drive or a file reaches the command line, which
// holds no parameters.
CompanionLaunchResult launchCompanionTool(Os& os, std::string_view deviceName, const CompanionHooks& hooks,
                                          const std::string& folder = programFolder());

} // namespace mp
