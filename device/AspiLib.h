// Discovery: finds every drive the tool can talk to (through volume letters,
// physical drive numbers and bare SCSI ports), classifies it by kind bits and
// works out where it sits in the USB/PCI topology. Owns the storage device
// objects; controllers only refer to them.
#pragma once

#include "device/Location.h"
#include "device/StorageDevice.h"
#include "platform/Os.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace mp {

// Enumeration kinds.
namespace enumflag {
constexpr uint32_t Miniport = 0x100;
constexpr uint32_t Inbox = 0x200;
constexpr uint32_t UsbBridge = 0x400;
constexpr uint32_t TesterSearch = 0x2000;
} // namespace enumflag

class AspiLib {
public:
    static constexpr int kMaxDevices = 256;
    static constexpr int kMaxDisks = 256;

    explicit AspiLib(Os& os);
    AspiLib(const AspiLib&) = delete;
    AspiLib& operator=(const AspiLib&) = delete;

    // Fills the device array afresh; returns the number of devices found.
    int Enumerate(uint32_t flags, uint32_t timeoutSeconds);
    int GetCount() const { return count_; }
    StorageDevice* GetDevice(int i);
    void ResetAll();

    const std::vector<UsbTopologyEntry>& topology() const { return topology_; }
    char systemLetter() const { return systemLetter_; }
    int systemDisk() const { return systemDisk_; }

    // Probes (public for the tester search and tests).
    bool ProbeByDriveNumber(StorageDevice& d, int n, uint32_t flags);
    bool ProbeByLetter(StorageDevice& d, char letter, uint32_t flags, int& diskNumber);
    bool ProbeScsiPort(StorageDevice& d, int n, uint32_t flags);

private:
    struct DiskEntry {
        int32_t interfaceNumber = 0;
        int32_t pciLocation = -1;
        uint32_t letterMask = 0;
        LocationRecord record;
        bool taken = false;
    };

    void walkUsbTopology();
    void walkHub(const std::string& hubName, int parentIndex, bool rootHub, int depth);
    int32_t ParentPciLocation(uint32_t devInst);
    LocationRecord UsbParentInfo(uint32_t devInst);
    void collectDisks(int& diskCount);
    void keepDevice(StorageDevice& d, int disk);
    void classifyUsb(StorageDevice& d, uint32_t flags, bool driveNumberProbe);
    void probeNvmeKinds(StorageDevice& d, uint32_t flags, bool wakeMiniport);
    void finishProbe(StorageDevice& d);

    Os& os_;
    std::vector<std::unique_ptr<StorageDevice>> devices_;
    int count_ = 0;
    char systemLetter_ = 'c';
    int systemDisk_ = -1;
    std::vector<DiskEntry> disks_;
    std::vector<UsbTopologyEntry> topology_;
    int testerCounter_ = 0;
};

} // namespace mp
