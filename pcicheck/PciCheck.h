// The PCI check driver: a kernel driver the tool writes to
// "C:\Windows\PciCheck.sys", installs as the demand-start service
// "PciCheck" and talks to through "\??\PciCheckDev". It reports the PCIe
// tester's switch identity, the device table and the boards' slot links,
// and switches the tester off and on around a power change.
//
// Every step answers true or false; a start that fails leaves no service
// behind. All calls come from one thread (the front end's).
#pragma once

#include "platform/Os.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace mp {

inline constexpr const char* kPciCheckService = "PciCheck";
inline constexpr const char* kPciCheckDevice = "\\??\\PciCheckDev";

// Service manager wrappers (full access throughout). Install creates a
// kernel driver with normal error control; demand start unless `demand` is
// false (automatic start). Delete stops the service first and deletes only a
// demand-start one, so that a service someone else set up to start with the
// system is never taken away; a service that does not exist counts as
// deleted.
bool InstallDriverService(Os& os, std::string_view binaryPath, bool demand, std::string_view name);
// Success, or the service was already running.
bool StartDriverService(Os& os, std::string_view name);
bool StopDriverService(Os& os, std::string_view name);
bool DeleteDriverService(Os& os, std::string_view name);

class PciCheckDriver {
public:
    explicit PciCheckDriver(Os& os);
    ~PciCheckDriver();
    PciCheckDriver(const PciCheckDriver&) = delete;
    PciCheckDriver& operator=(const PciCheckDriver&) = delete;

    bool OpenPciCheck();
    void ClosePciCheck();
    bool IsPciCheckOpen() const { return device_ != kInvalidOsHandle; }

    // One request; opens the device for it when it is closed and closes it
    // again afterwards.
    bool PciCheckRequest(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out);

    // Writes the driver file, installs and starts the service and reads the
    // board id. A driver left loaded by an earlier run is stopped and
    // deleted first; false when the file cannot be replaced or the service
    // does not start (the service is then deleted again).
    bool StartPciCheck();
    // Stops and deletes the service; the board id is forgotten.
    bool StopPciCheck();

    // Refresh, then the board id request; 0 when it fails.
    uint32_t ReadBoardId();
    uint32_t GetBoardId() const { return boardId_; }
    // The device table: entries of 32 bytes copied to `out` (all of them, or
    // only the tool's NVMe drives); returns the number copied.
    int ReadDeviceTable(std::span<uint8_t> out, bool all);
    int tableCount() const { return tableCount_; }
    // Refresh, then the board information (1512 bytes for three boards).
    bool ReadBoardInfo(std::span<uint8_t> out);
    bool TesterEnable();
    bool TesterDisable();
    bool Refresh();

private:
    bool WriteDriver();

    Os& os_;
    OsHandle device_ = kInvalidOsHandle;
    uint32_t boardId_ = 0;
    int tableCount_ = 0;
};

} // namespace mp
