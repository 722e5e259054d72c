/*
 * Writes the driver installer to the host's Windows folder, launches it elevated and hidden with
 * one of three fixed command lines, and for a waited run follows it to the end. RunInstaller is
 * the one path through the file. WriteInstaller first clears any leftover copy. The launch is then
 * either left to itself, or handed to a DrvInstallThread that waits up to the limit and records
 * start, end and exit code while the caller polls it and keeps the front end alive. After a waited
 * run the installer file is deleted again and the thread's record becomes one operator message.
 */
#include "pcicheck/DrvInstall.h"

#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "pcicheck/HelperFiles.h"
#include "platform/WinIoctl.h"

#include <chrono>

namespace mp {

namespace {

constexpr uint32_t kRetryMs = 500;
constexpr uint32_t kPollMs = 100;
constexpr int kLeftoverAttempts = 30;
constexpr int kSwHide = 0;

} // namespace

std::string installerRescanParameters(bool wait) {
    return wait ? "rescan -sync" : "rescan";
}

std::string installerChangePropertyParameters(uint32_t boardId) {
    // Low half first, then high half, four upper-case hex digits each: 0x51907C5F gives
    // chgproperty "7C5F5190".
    return format("chgproperty \"%04X%04X\"", boardId & 0xFFFFu, boardId >> 16);
}

std::string installerRemoveNvmeParameters() {
    return "remove \"NVM Express\"";
}

bool WaitInstallerGone(const Waiter& waiter, bool withMessages, int limit) {
    const std::string path = waiter.os().hostPath(kDrvInstallPath);
    // With limit 30 and messages on, there are up to 60 tries of 500 ms (about 30 s), with a
    // keep-alive every second try. Without messages there are 29 tries. The delete follows each
    // sleep, so the final check sees the last try's outcome.
    const int attempts = withMessages ? 2 * limit : limit - 1;
    for (int i = 0; fileExists(path) && i < attempts; ++i) {
        waiter.os().sleep(kRetryMs);
        deleteFile(path);
        if (withMessages && i % 2 == 1) waiter.keepAlive();
    }
    return !fileExists(path);
}

std::optional<std::string> WriteInstaller(const Waiter& waiter) {
    Os& os = waiter.os();
    const std::string path = os.hostPath(kDrvInstallPath);
    // A copy still there from an earlier run may belong to a process that is
    // ending; give it a moment, then try the write all the same.
    if (fileExists(path)) WaitInstallerGone(waiter, false, kLeftoverAttempts);
    if (!writeFile(path, drvInstallImage(uses64BitHelpers(os)))) return std::nullopt;
    // The caller gets the Windows path, not the host path, because the launch names the file by
    // its Windows path.
    return std::string(kDrvInstallPath);
}

// ---------------------------------------------------------------- thread

DrvInstallThread::DrvInstallThread(Os& os, ShellExecuteInfo invocation, uint32_t limitMs)
    : os_(os), invocation_(std::move(invocation)), limitMs_(limitMs) {}

DrvInstallThread::~DrvInstallThread() {
    // Joining here keeps the thread from outliving the object its lambda points at.
    WaitFor();
}

void DrvInstallThread::Resume() {
    // A call while a thread is still joinable does nothing. busy_ is set before the thread starts
    // so that a WaitEnded right after Resume cannot find it idle.
    if (thread_.joinable()) return;
    busy_ = true;
    thread_ = std::thread([this] { Execute(); });
}

void DrvInstallThread::WaitFor() {
    if (thread_.joinable()) thread_.join();
}

void DrvInstallThread::Execute() {
    OsHandle process = kInvalidOsHandle;
    const OsResult launched = os_.shellExecute(invocation_, process);
    started_ = launched.ok && process != kInvalidOsHandle;
    launchError_ = launched.ok ? 0 : launched.error;
    if (started_) {
        ended_ = os_.waitForProcess(process, limitMs_) == win::kWaitObject0;
        // An exit code that cannot be read counts as 0, which RunInstaller reports as success.
        if (ended_ && !os_.processExitCode(process, exitCode_)) exitCode_ = 0;
        os_.closeHandle(process);
    }
    {
        std::lock_guard g(lock_);
        // busy_ is cleared under the lock that WaitEnded's predicate uses, so the notification
        // cannot fall between its check and its sleep.
        busy_ = false;
    }
    ended_cv_.notify_all();
}

bool DrvInstallThread::WaitEnded(uint32_t ms) {
    std::unique_lock g(lock_);
    return ended_cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return !busy_.load(); });
}

// ---------------------------------------------------------------- runs

InstallerResult RunInstaller(const Waiter& waiter, const std::string& parameters, bool wait,
                             uint32_t limitMs) {
    Os& os = waiter.os();
    InstallerResult out;
    const auto file = WriteInstaller(waiter);
    if (!file) {
        out.error = std::string("The driver installer could not be written to ") + kDrvInstallPath;
        return out;
    }
    ShellExecuteInfo info;
    // Only a waited run asks for the process handle.
    info.mask = wait ? kSeeMaskNoCloseProcess : 0;
    info.verb = "runas";
    info.file = *file;
    info.show = kSwHide;
    info.parameters = parameters;
    if (!wait) {
        OsHandle none = kInvalidOsHandle;
        const OsResult r = os.shellExecute(info, none);
        // A handle returned anyway is closed at once.
        if (none != kInvalidOsHandle) os.closeHandle(none);
        out.ok = r.ok;
        if (!r.ok)
            out.error = format("The driver installer could not be started (%s): system error %u",
                               parameters.c_str(), r.error);
        return out;
    }

    DrvInstallThread thread(os, info, limitMs);
    thread.Resume();
    // One poll step always passes; then the front end is kept alive every
    // 100 ms until the run has ended. The thread's own wait is bounded, so
    // this loop is too. (Waiting on the thread rather than on the clock
    // keeps a scaled-down station clock from racing ahead of the process.)
    waiter.wait(kPollMs);
    while (!thread.WaitEnded(kPollMs))
        waiter.keepAlive();
    thread.WaitFor();
    // Whether the removal succeeds does not change the result.
    WaitInstallerGone(waiter, true, kLeftoverAttempts);

    // The first failing step decides the message: not started, then not ended in time, then a
    // nonzero exit code.
    if (!thread.started()) {
        out.error = format("The driver installer could not be started (%s): system error %u",
                           parameters.c_str(), thread.launchError());
    } else if (!thread.endedInTime()) {
        out.error =
            format("The driver installer did not end within %u s (%s)", limitMs / 1000, parameters.c_str());
    } else if (thread.exitCode() != 0) {
        out.error =
            format("The driver installer failed (%s): exit code %u", parameters.c_str(), thread.exitCode());
    } else {
        out.ok = true;
    }
    return out;
}

InstallerResult InstallerRescan(const Waiter& waiter, bool wait, uint32_t limitMs) {
    return RunInstaller(waiter, installerRescanParameters(wait), wait, limitMs);
}

InstallerResult InstallerChangeProperty(const Waiter& waiter, bool wait, uint32_t boardId, uint32_t limitMs) {
    return RunInstaller(waiter, installerChangePropertyParameters(boardId), wait, limitMs);
}

InstallerResult InstallerRemoveNvme(const Waiter& waiter, bool wait, uint32_t limitMs) {
    return RunInstaller(waiter, installerRemoveNvmeParameters(), wait, limitMs);
}

} // namespace mp
