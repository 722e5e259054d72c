// The driver installer "C:\Windows\DrvInstall.exe": written out for each run,
// launched elevated and hidden with one of three fixed command lines
// (rescan the PCI bus, change the tester switch's property, remove the NVMe
// devices) and removed again after a waited run.
//
// Only the verbs below and a board id formatted as eight hex digits ever
// reach its command line. A waited run has a time limit: an installer that
// cannot be started, does not end in time or ends with a failure is
// reported, never waited for without end.
#pragma once

#include "pcicheck/Waiter.h"
#include "platform/Os.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace mp {

// How long a waited installer run may take. A rescan or a property change
// ends within seconds; this is the bound for a hung one.
inline constexpr uint32_t kInstallerTimeoutMs = 60u * 1000u;

// Command lines.
std::string installerRescanParameters(bool wait); // "rescan -sync" / "rescan"
// "chgproperty \"<vendor><device>\"": the vendor id (bits 0..15) then the
// device id (bits 16..31), four upper-case hex digits each.
std::string installerChangePropertyParameters(uint32_t boardId);
std::string installerRemoveNvmeParameters(); // "remove \"NVM Express\""

struct InstallerResult {
    bool ok = false;
    std::string error; // why not, for the operator; empty when ok
};

// Deletes the installer file, trying every 500 ms; up to 2 x limit attempts
// with the front end kept alive, else limit - 1 attempts. True when it is gone.
bool WaitInstallerGone(const Waiter& waiter, bool withMessages, int limit);

// Writes the installer build this host needs (a leftover copy is deleted
// first); the Windows path, or nothing when it could not be written.
std::optional<std::string> WriteInstaller(const Waiter& waiter);

// Runs one installer invocation on its own thread and waits for the process
// to end, at most `limitMs`.
class DrvInstallThread {
public:
    DrvInstallThread(Os& os, ShellExecuteInfo invocation, uint32_t limitMs);
    ~DrvInstallThread();
    DrvInstallThread(const DrvInstallThread&) = delete;
    DrvInstallThread& operator=(const DrvInstallThread&) = delete;

    void Resume();
    bool busy() const { return busy_.load(); }
    // Waits up to `ms` of real time for the run to end; true when it has.
    bool WaitEnded(uint32_t ms);
    void WaitFor();

    // After the thread ended.
    bool started() const { return started_; }
    uint32_t launchError() const { return launchError_; }
    bool endedInTime() const { return ended_; }
    uint32_t exitCode() const { return exitCode_; }

private:
    void Execute();

    Os& os_;
    ShellExecuteInfo invocation_;
    uint32_t limitMs_;
    std::atomic<bool> busy_{false};
    std::mutex lock_;
    std::condition_variable ended_cv_;
    std::thread thread_;
    bool started_ = false;
    uint32_t launchError_ = 0;
    bool ended_ = false;
    uint32_t exitCode_ = 0;
};

// One installer run with the given parameters. Not waited: launched and left
// to itself. Waited: polled every 100 ms (the front end kept alive), checked
// for its exit code, and the installer file removed afterwards.
InstallerResult RunInstaller(const Waiter& waiter, const std::string& parameters, bool wait,
                             uint32_t limitMs = kInstallerTimeoutMs);

InstallerResult InstallerRescan(const Waiter& waiter, bool wait, uint32_t limitMs = kInstallerTimeoutMs);
InstallerResult InstallerChangeProperty(const Waiter& waiter, bool wait, uint32_t boardId,
                                        uint32_t limitMs = kInstallerTimeoutMs);
InstallerResult InstallerRemoveNvme(const Waiter& waiter, bool wait, uint32_t limitMs = kInstallerTimeoutMs);

} // namespace mp
