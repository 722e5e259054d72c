/*
 * Takes the NVMe controllers that may be ports off the PCI bus and later brings them back, only by
 * writing to sysfs attributes below a given root. powerOffPorts matches each controller against
 * the hotplug slots by domain:bus:device. When a slot with power matches, it switches that slot
 * off; otherwise it removes the controller's PCI function. Every slot it switched off is added to
 * a list file. powerOnPorts reads that list back, switches each slot on, keeps only the ones that
 * failed in the file, and then rescans the bus. Every write adds one line to the PowerStep report.
 */
#include "platform/linux/LinuxPower.h"

#include "common/FileUtil.h"
#include "common/NumberUtil.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace mp::lnx {

namespace fs = std::filesystem;

namespace {

// A missing or unreadable file gives an empty string, because getline on a failed stream leaves
// the line empty.
std::string readFirstLine(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return trim(line);
}

// "0000:01:00.0" -> "0000:01:00", the form a slot names its device by.
std::string slotAddressOf(const PciAddress& a) {
    return format("%04x:%02x:%02x", a.domain, a.bus, a.device);
}

// Blank lines and anything that is not a valid slot name are dropped, so the contents of the list
// file can never reach a sysfs path unchecked. A missing file gives an empty list.
std::vector<std::string> readSlotList(const std::string& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (validSlotName(trim(line))) out.push_back(trim(line));
    return out;
}

// Rewrites the whole file with one name per line. An empty list leaves an empty file, which
// readSlotList reads back as no slots.
bool saveSlotList(const std::string& file, const std::vector<std::string>& slots) {
    std::string text;
    for (const std::string& s : slots)
        text += s + "\n";
    return writeFileAtomic(file, std::vector<uint8_t>(text.begin(), text.end()));
}

// Relies on errno still holding the failed call's error, which writeSysfs keeps across close. For
// example, a write refused with EACCES appends ": Permission denied" to the line and sets both
// ok=false and denied.
void note(PowerStep& step, bool ok, const std::string& what) {
    step.report += what + (ok ? "" : std::string(": ") + std::strerror(errno)) + "\n";
    if (ok) return;
    step.ok = false;
    if (errno == EACCES || errno == EPERM) step.denied = true;
}

} // namespace

bool validSlotName(std::string_view name) {
    // Examples: "3-1" and "slot_7" pass, while "../x" fails on '.' and '/', and a 65-character
    // name fails on length.
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
}

std::vector<PciSlot> readSlots(const std::string& sysRoot) {
    std::vector<PciSlot> out;
    std::error_code ec;
    // If the slots folder is missing, the error code absorbs the failure and the result is an
    // empty list.
    for (const auto& e : fs::directory_iterator(fs::path(sysRoot) / "bus" / "pci" / "slots", ec)) {
        PciSlot s;
        s.name = e.path().filename().string();
        if (!validSlotName(s.name)) continue;
        // Lowercased so that it compares equal to the lowercase hex that slotAddressOf produces.
        s.address = toLower(readFirstLine(e.path() / "address"));
        s.hasPower = fs::exists(e.path() / "power");
        out.push_back(std::move(s));
    }
    std::sort(out.begin(), out.end(), [](const PciSlot& a, const PciSlot& b) { return a.name < b.name; });
    return out;
}

bool writeSysfs(const std::string& path, std::string_view value) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, value.data(), value.size()) == ssize_t(value.size());
    // Saved because close may overwrite errno. A short write counts as a failure.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return written;
}

PowerStep powerOffPorts(const std::string& sysRoot, const HostSnapshot& host, const std::string& slotsFile) {
    PowerStep step;
    const std::vector<PciSlot> slots = readSlots(sysRoot);
    // The existing list is loaded first, so slots switched off by an earlier Power OFF stay
    // recorded.
    std::vector<std::string> switchedOff = readSlotList(slotsFile);
    for (const NvmeController& c : host.controllers) {
        // The station's own controllers (those with a systemReason) and those without a PCI
        // function are never touched.
        if (!c.systemReason.empty() || !c.pci) continue;
        // Checked again: only a well-formed address becomes part of a path.
        const auto address = parsePciAddress(c.pci->name);
        if (!address) continue;
        const auto slot = std::find_if(slots.begin(), slots.end(), [&](const PciSlot& s) {
            return s.hasPower && s.address == slotAddressOf(*address);
        });
        if (slot != slots.end()) {
            const bool ok = writeSysfs(sysRoot + "/bus/pci/slots/" + slot->name + "/power", "0");
            note(step, ok, c.name + ": slot " + slot->name + " switched off");
            // A slot is added only once, however often it is switched off.
            if (ok && std::find(switchedOff.begin(), switchedOff.end(), slot->name) == switchedOff.end())
                switchedOff.push_back(slot->name);
            continue;
        }
        const bool ok = writeSysfs(sysRoot + "/bus/pci/devices/" + c.pci->name + "/remove", "1");
        note(step, ok, c.name + ": PCI function " + c.pci->name + " removed");
    }
    // The list is written even when nothing changed, which leaves an empty file if no slot was
    // ever switched off.
    if (!saveSlotList(slotsFile, switchedOff))
        note(step, false, "the list of slots switched off: " + slotsFile);
    return step;
}

PowerStep powerOnPorts(const std::string& sysRoot, const std::string& slotsFile) {
    PowerStep step;
    std::vector<std::string> stillOff;
    for (const std::string& slot : readSlotList(slotsFile)) {
        const bool ok = writeSysfs(sysRoot + "/bus/pci/slots/" + slot + "/power", "1");
        note(step, ok, "slot " + slot + " switched on");
        // Only failed slots stay listed, so the next Power ON tries them again.
        if (!ok) stillOff.push_back(slot);
    }
    if (!saveSlotList(slotsFile, stillOff)) note(step, false, "the list of slots switched off: " + slotsFile);
    // The rescan runs even when some slots failed, and its own outcome is noted as well.
    note(step, writeSysfs(sysRoot + "/bus/pci/rescan", "1"), "PCI bus rescanned");
    return step;
}

} // namespace mp::lnx
