/*
 * Writes the hand-over profile and then runs the companion tool to its end. launchCompanionTool
 * checks its inputs in order: a device name, then the executable, then writeCompanionHandOver.
 * Only after all three succeed does it switch the working directory through a guard, start the
 * tool and hide the main window. It then blocks until the process ends and shows the window again.
 * The CompanionHooks functions are the only link to the window, and either may be left empty.
 */
#include "hostutil/Companion.h"

#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "common/NumberUtil.h"
#include "platform/WinIoctl.h"
#include "settings/SettingsFile.h"

#include <iterator>

namespace mp {

namespace {

constexpr int kSwShowNormal = 1;
constexpr const char* kSection = "Setting";

// An empty std::function is skipped here, because calling it would throw bad_function_call.
void call(const std::function<void()>& f) {
    if (f) f();
}

void showMainWindow(const CompanionHooks& hooks, bool visible) {
    if (hooks.setMainWindowVisible) hooks.setMainWindowVisible(visible);
}

// Puts the previous working directory back however the launch ends.
class WorkingDirectory {
public:
    // previous_ is declared after os_, so it is read before the constructor body changes the
    // directory.
    WorkingDirectory(Os& os, const std::string& folder) : os_(os), previous_(os.currentDirectory()) {
        os_.setCurrentDirectory(folder);
    }
    ~WorkingDirectory() { os_.setCurrentDirectory(previous_); }
    // A copy would restore the old directory a second time when it is destroyed.
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    Os& os_;
    std::string previous_;
};

// For "a/b/tool.exe" this gives "a/b/", keeping the trailing separator. With no '/' in the path,
// find_last_of gives npos, npos + 1 wraps to 0, and the result is empty.
std::string folderOf(const std::string& path) {
    return path.substr(0, path.find_last_of('/') + 1);
}

} // namespace

bool writeCompanionHandOver(std::string_view deviceName, std::string& error, const std::string& folder) {
    const std::string path = resolvePath(kCompanionHandOver, folder);
    IniFile ini;
    // A failing open returns before any key is written, so the file on disk stays as it was.
    if (!openProfile(ini, path, error)) return false;
    ini.writeInteger(kSection, "MPMode", 1);
    // A line break in the name would start a key of its own.
    ini.writeString(kSection, "Device", profileValue(deviceName));
    // The seven here equals the seven names in kSheets below, so the two must change together.
    ini.writeInteger(kSection, "SheetCnt", 7);
    ini.writeString(kSection, "ActiveSheet", "SSD Info");
    static constexpr const char* kSheets[] = {"Read Flash ID", "ID Table Controller", "ID Table Namespace",
                                              "Mark Bad Info", "Flash Diagnosis",     "Card Info",
                                              "SSD Info"};
    // The keys are numbered from 0: "SheetName_0" through "SheetName_6".
    for (size_t i = 0; i < std::size(kSheets); ++i)
        ini.writeString(kSection, "SheetName_" + std::to_string(i), kSheets[i]);
    if (!ini.saveAs(path)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

CompanionLaunchResult launchCompanionTool(Os& os, std::string_view deviceName, const CompanionHooks& hooks,
                                          const std::string& folder) {
    if (deviceName.empty()) return {CompanionLaunch::NoDevice, {}};
    const std::string exe = resolvePath(kCompanionExe, folder);
    if (!fileExists(exe)) return {CompanionLaunch::Missing, {}};
    std::string error;
    if (!writeCompanionHandOver(deviceName, error, folder)) return {CompanionLaunch::HandOverFailed, error};

    // Every return from here on, StartFailed included, restores the previous directory through the
    // guard's destructor.
    WorkingDirectory cwd(os, folderOf(exe));
    // The message hook runs once before the start and once after the hide, before waitForProcess
    // blocks this thread without a time limit.
    call(hooks.processMessages);
    ShellExecuteInfo info;
    // This mask is what makes shellExecute hand back a process handle; without a handle the wait
    // below is skipped.
    info.mask = kSeeMaskNoCloseProcess;
    info.file = exe;
    info.show = kSwShowNormal;
    OsHandle process = kInvalidOsHandle;
    const OsResult started = os.shellExecute(info, process);
    // This returns before the hide, so on StartFailed the main window never disappears.
    if (!started.ok)
        return {CompanionLaunch::StartFailed,
                "cannot start " + exe + format(" (system error %u)", started.error)};
    showMainWindow(hooks, false);
    call(hooks.processMessages);
    // If no handle came back, the launch ends at once as Done without waiting.
    if (process != kInvalidOsHandle) {
        os.waitForProcess(process, win::kInfinite);
        os.closeHandle(process);
    }
    showMainWindow(hooks, true);
    return {CompanionLaunch::Done, {}};
}

} // namespace mp
