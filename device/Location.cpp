/*
 * Byte-level access to the location record and the parsers that turn devnode texts and hub names
 * into location fields. Text fields are NUL-padded fixed slots and integers are little-endian
 * words, so the record can be copied as raw bytes. matchTopology fills a record from the topology
 * table by its instance id, and usbLocationWord packs the record's port, hub port count and hub
 * number into the word that port mapping compares.
 */
#include "device/Location.h"

#include "common/ByteOrder.h"
#include "common/NumberUtil.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace mp {

// After clearing, the USB port and host PCI location read -1, the value callers test for an
// unknown place, rather than 0.
void LocationRecord::clear() {
    bytes_.fill(0);
    setUsbPort(-1);
    setHostPciLocation(-1);
}

// strnlen stops at the slot size, so a text that fills all n bytes without a NUL still ends at the
// slot's edge.
std::string LocationRecord::text(size_t off, size_t n) const {
    const auto* p = reinterpret_cast<const char*>(bytes_.data() + off);
    return std::string(p, strnlen(p, n));
}

// The slot is zeroed first so a shorter text leaves no tail of the old one; a longer text is cut
// at n bytes with no terminator.
void LocationRecord::setText(size_t off, size_t n, std::string_view s) {
    std::fill_n(bytes_.begin() + off, n, uint8_t(0));
    std::memcpy(bytes_.data() + off, s.data(), std::min(n, s.size()));
}

// At most 30 raw bytes are copied as given; fewer leave the rest of the slot zero.
void LocationRecord::setTesterText(std::span<const uint8_t> raw30) {
    std::fill_n(bytes_.begin() + 16, 30, uint8_t(0));
    std::copy_n(raw30.begin(), std::min<size_t>(30, raw30.size()), bytes_.begin() + 16);
}

int32_t LocationRecord::i32(size_t off) const {
    return int32_t(getLe32(bytes_.data() + off));
}
void LocationRecord::setI32(size_t off, int32_t v) {
    putLe32(bytes_.data() + off, uint32_t(v));
}

namespace {

// Reads the next run of decimal digits at or after pos.
std::optional<uint32_t> nextNumber(std::string_view s, size_t& pos, size_t maxDigits = 9) {
    while (pos < s.size() && !std::isdigit(static_cast<unsigned char>(s[pos])))
        ++pos;
    // nullopt only when no digit is left; otherwise pos ends just past the run.
    if (pos >= s.size()) return std::nullopt;
    uint32_t v = 0;
    size_t n = 0;
    for (; pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])); ++pos) {
        // Digits beyond maxDigits are consumed but ignored, so with 9 the text "1234567890" gives
        // 123456789; nine digits always fit in 32 bits.
        if (n++ < maxDigits) v = v * 10 + uint32_t(s[pos] - '0');
    }
    return v;
}

std::string after(std::string_view s, std::string_view marker, size_t n) {
    const size_t at = s.find(marker);
    if (at == std::string_view::npos) return {};
    return std::string(s.substr(at + marker.size(), n));
}

} // namespace

// Example: "PCI bus 3, device 28, function 1" gives bus 3, device 28 and function 1, so the word
// is 3 << 16 | 28 << 3 | 1 = 300E1h.
int32_t pciLocationFromText(std::string_view text) {
    if (text.substr(0, 3) != "PCI") return -1;
    size_t pos = 3;
    const auto bus = nextNumber(text, pos);
    const auto dev = nextNumber(text, pos);
    while (pos < text.size() && !std::isdigit(static_cast<unsigned char>(text[pos])))
        ++pos;
    if (!bus || !dev || pos >= text.size()) return -1;
    // Only the function's first digit counts.
    const uint32_t fn = uint32_t(text[pos] - '0');
    // pos stops on a digit, so only 8 and 9 are rejected here.
    if (fn > 7) return -1;
    return pciLocationWord(*bus, *dev, fn);
}

UsbParentIds parseUsbParent(std::string_view hardwareId, std::string_view locationInfo) {
    UsbParentIds ids;
    // VID and PID are the four characters after each marker, and stay empty unless the hardware id
    // starts with "USB\VID_".
    if (hardwareId.substr(0, 8) == "USB\\VID_") {
        ids.vid = after(hardwareId, "VID_", 4);
        ids.pid = after(hardwareId, "PID_", 4);
    }
    if (locationInfo.substr(0, 6) == "Port_#") {
        // Example: "Port_#0003.Hub_#0002" gives port 3 and hub 2 with hasHub set; text without the
        // "Port_#" prefix leaves port at -1.
        ids.port = int32_t(leadingDecimalOr(locationInfo.substr(6), -1, 4));
        const std::string hub = after(locationInfo, "Hub_#", 4);
        if (!hub.empty()) {
            ids.hub = int32_t(leadingDecimalOr(hub, 0, 4));
            ids.hasHub = true;
        }
    }
    return ids;
}

std::string instanceIdFromHubName(std::string_view name) {
    const size_t from = name.find("USB");
    if (from == std::string_view::npos) return {};
    size_t to = name.find("#{", from);
    if (to == std::string_view::npos) to = name.size();
    // Everything from "USB" on is kept, so a name lacking "#{" keeps its whole tail.
    std::string id = toUpper(name.substr(from, to - from));
    std::replace(id.begin(), id.end(), '#', '\\');
    return id;
}

bool isTesterHub(uint16_t vid, uint16_t pid) {
    // Each rule compares the vendor exactly and the product with some bits masked: the low nibble
    // for the first, the top nibble for the other two, so a range of product ids counts.
    return (vid == 0x05E3 && (pid & 0xFFF0) == 0x0610) || (vid == 0x2109 && (pid & 0x0FFF) == 0x0817) ||
           (vid == 0x174C && (pid & 0x0FFF) == 0x0074);
}

void matchTopology(LocationRecord& record, std::span<const UsbTopologyEntry> table) {
    const std::string id = record.instanceId();
    if (id.empty()) return;
    for (const auto& e : table) {
        // The entry's parent id only has to start with the record's id; the loop does not stop, so
        // the last matching entry wins.
        if (e.parentInstanceId.compare(0, id.size(), id) != 0) continue;
        record.setHubPortCount(e.hubPortCount);
        record.setTesterIndex(e.testerIndex);
        record.setUnderTester(e.underTester);
        record.setHubVid(e.parentHubVid);
        record.setHubPid(e.parentHubPid);
        // Under a root hub the host controller's PCI bus stands for the hub.
        if (e.parentIsRootHub && record.hostPciLocation() >= 0)
            record.setHubNumber((record.hostPciLocation() >> 16) & 0xFF);
    }
}

// Example: port 3, 4 hub ports and hub number 2 give 00020403h; outside a tester that becomes
// FF020403h, and under one with GPIO byte 4 equal to 5 it becomes 85020403h.
uint32_t usbLocationWord(const LocationRecord& r, std::span<const uint8_t> gpio6) {
    uint32_t w = (uint32_t(r.usbPort()) & 0xFF) | ((uint32_t(r.hubPortCount()) & 0xFF) << 8) |
                 ((uint32_t(r.hubNumber()) & 0xFF) << 16);
    if (r.underTester()) {
        w |= 0x80000000u;
        // Under a tester without a valid GPIO answer, bits 24..30 stay zero and only bit 31 is
        // set.
        if (gpio6.size() > 4 && std::memcmp(gpio6.data(), "GPIO", 4) == 0)
            w |= uint32_t(gpio6[4] & 0x7F) << 24;
    } else {
        w |= 0xFF000000u;
    }
    return w;
}

} // namespace mp
