// Where a drive sits: the 344-byte location record kept per disk, the USB
// topology entries it is matched against, and the 32-bit location words that
// port mapping compares. Pure functions over texts and numbers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mp {

constexpr size_t kLocationRecordSize = 344;

// The location record with typed access to its fields.
class LocationRecord {
public:
    LocationRecord() { clear(); }
    void clear();

    std::span<uint8_t, kLocationRecordSize> bytes() { return bytes_; }
    std::span<const uint8_t, kLocationRecordSize> bytes() const { return bytes_; }

    std::string hubVid() const { return text(0, 8); }
    std::string hubPid() const { return text(8, 8); }
    std::string testerText() const { return text(16, 30); }
    std::string instanceId() const { return text(62, 256); }
    void setHubVid(std::string_view s) { setText(0, 8, s); }
    void setHubPid(std::string_view s) { setText(8, 8, s); }
    void setTesterText(std::span<const uint8_t> raw30);
    void setParentVid(std::string_view s) { setText(46, 8, s); }
    void setParentPid(std::string_view s) { setText(54, 8, s); }
    void setInstanceId(std::string_view s) { setText(62, 256, s); }

    int32_t usbPort() const { return i32(320); }
    int32_t hubPortCount() const { return i32(324); }
    int32_t testerIndex() const { return i32(328); }
    int32_t hubNumber() const { return i32(332); }
    int32_t hostPciLocation() const { return i32(336); }
    bool underTester() const { return bytes_[340] != 0; }
    void setUsbPort(int32_t v) { setI32(320, v); }
    void setHubPortCount(int32_t v) { setI32(324, v); }
    void setTesterIndex(int32_t v) { setI32(328, v); }
    void setHubNumber(int32_t v) { setI32(332, v); }
    void setHostPciLocation(int32_t v) { setI32(336, v); }
    void setUnderTester(bool v) { bytes_[340] = v ? 1 : 0; }

private:
    std::string text(size_t off, size_t n) const;
    void setText(size_t off, size_t n, std::string_view s);
    int32_t i32(size_t off) const;
    void setI32(size_t off, int32_t v);
    std::array<uint8_t, kLocationRecordSize> bytes_{};
};

// One USB device (or hub) found by the topology walk.
struct UsbTopologyEntry {
    int32_t hubPortCount = 0; // ports of the hub it hangs off
    int32_t portNumber = 0;   // its port on that hub
    bool underTester = false;
    int32_t testerIndex = 0;
    int32_t parentIndex = -1; // index of the parent hub's entry, -1 for a root hub's port
    bool isHub = false;
    std::string hubName;  // for hubs: the symbolic name
    std::string vid, pid; // "%04X"
    std::string product;  // string descriptor, narrowed
    std::string parentHubVid, parentHubPid;
    std::string parentInstanceId; // device instance id of the parent hub
    bool parentIsRootHub = false;
    // For tester hubs: the tester number their own ports carry.
    bool underTesterHub = false;
    int32_t ownTesterIndex = 0;
    int32_t hostPciBus = 0; // PCI bus of the host controller
};

// PCI location word: bus << 16 | (device << 3) & F8h | function.
inline int32_t pciLocationWord(uint32_t bus, uint32_t device, uint32_t function) {
    return int32_t((bus << 16) | ((device << 3) & 0xF8) | (function & 7));
}

// A devnode's location information text: "PCI bus B, device D, function F"
// gives the PCI location word; any other text -1.
int32_t pciLocationFromText(std::string_view locationInfo);

// The USB parent's hardware id ("USB\VID_xxxx&PID_yyyy...") and location
// information ("Port_#0003.Hub_#0002").
struct UsbParentIds {
    std::string vid, pid;
    int32_t port = -1;
    int32_t hub = 0;
    bool hasHub = false;
};
UsbParentIds parseUsbParent(std::string_view hardwareId, std::string_view locationInfo);

// Parent hub instance id from a hub's symbolic name: the part from "USB" up
// to "#{", upper case, '#' turned into '\'.
std::string instanceIdFromHubName(std::string_view symbolicName);

// Hubs of the USB tester fixtures.
bool isTesterHub(uint16_t vid, uint16_t pid);

// Copies hub port count, tester index and flag and the hub's VID/PID texts of
// the last topology entry whose parent instance id matches the record's.
void matchTopology(LocationRecord& record, std::span<const UsbTopologyEntry> table);

// Location words.
// USB location word of a tester socket; gpio6 is GPIO information 6 when it
// was read (its byte 4 goes into bits 24..30 under a tester hub).
uint32_t usbLocationWord(const LocationRecord& record, std::span<const uint8_t> gpio6);
// Miniport location word from the location request's answer: bytes 0 and 2.
inline uint32_t miniportLocationWord(uint32_t v) {
    return (v & 0xFF) | ((v >> 8) & 0xFF00);
}
// True when a controller's tester port information is a tester port word.
inline bool isTesterPortWord(uint32_t info) {
    const uint32_t hi = info & 0xFFFF0000u;
    return hi >= 0x80A50000u && hi <= 0x80A70000u;
}

} // namespace mp
