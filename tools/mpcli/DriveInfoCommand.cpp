/*
 * Lists each NVMe drive that discovery finds, reads its identity, and then reads either its SMART
 * / health counters or its answer to a vendor flash-id read into one Row per drive. runDriveInfo
 * creates the platform, enumerates through the inbox or miniport path and maps disk numbers to
 * parent location texts. For each device it fills a Row with readIdentity, then readSmart or
 * vendorCommandAnswer. All rows are printed together at the end, as text or as one JSON document.
 */
#include "DriveInfoCommand.h"

#include "Json.h"

#include "common/ByteOrder.h"
#include "common/NumberUtil.h"
#include "device/AspiLib.h"
#include "device/NvmeRequest.h"
#include "device/NvmeTransport.h"
#include "platform/NvmeOpcodes.h"
#include "platform/OsFactory.h"
#include "platform/WinIoctl.h"

#include <iostream>
#include <map>
#include <memory>
#include <vector>

namespace mp::cli {

namespace {

// Serves both as the enumeration's timeout and as each device's request timeout.
constexpr uint32_t kTimeoutSeconds = 10;

// Takes n bytes from offset off as text and trims them, since Identify's text fields are
// blank-padded to a fixed width such as the 40-byte model; off + n must lie within d.
std::string field(const std::vector<uint8_t>& d, size_t off, size_t n) {
    return trim(std::string(reinterpret_cast<const char*>(d.data() + off), n));
}

// What a vendor read of the flash ids came to: a KV5190DL answers it, any
// other controller refuses the opcode.
std::string vendorCommandAnswer(StorageDevice& d) {
    // A 2048-byte buffer, with CDW10 asking for 2048 / 4 = 512 dwords and CDW12 carrying the
    // vendor sub-operation.
    auto block = NvmeRequestBlock::create(2048);
    if (!block) return "out of memory";
    block->setOpcode(nvmeop::VendorRead);
    block->setCdw(10, 2048 / 4);
    block->setCdw(12, vendorsub::ReadFlashId);
    const TransportResult sent = SendNvmeRequest(d, *block, 0, true, false);
    // A request that never reached the drive is told apart from one the drive refused, and it
    // reports the system error instead of a status.
    if (!sent) return format("not delivered (system error %u)", sent.error);
    // Status type 0 is the generic command status: code 0 is success, and code 1 is the
    // invalid-opcode answer that controllers other than a KV5190DL give.
    if (block->statusType() == 0 && block->statusCode() == 0) return "answered";
    if (block->statusType() == 0 && block->statusCode() == 1) return "invalid opcode";
    return format("status type %u code %02Xh", block->statusType(), block->statusCode());
}

// The SMART / health log's counters (16 bytes each, the low 8 read), in
// the order the log keeps them.
struct Counter {
    const char* name;
    size_t offset;
};
// Offsets into the 512-byte log, read little-endian. The array order is the order of Row::counters
// and of the JSON keys, and printText picks counters[6] and counters[8] by position, so a new
// entry goes at the end.
constexpr Counter kCounters[] = {
    {"dataUnitsRead", 32},      {"dataUnitsWritten", 48}, {"hostReadCommands", 64}, {"hostWriteCommands", 80},
    {"controllerBusyTime", 96}, {"powerCycles", 112},     {"powerOnHours", 128},    {"unsafeShutdowns", 144},
    {"mediaErrors", 160},       {"errorLogEntries", 176},
};

// One drive's findings. read stays false until Identify Controller answers, and with --smart it
// turns false again when the log read fails.
struct Row {
    std::string device, location, serial, model, firmware, vendorCommand, eui64;
    uint16_t pciVendor = 0, subsystemVendor = 0;
    uint64_t capacityBlocks = 0; // namespace 1, in its logical blocks
    bool read = false;
    // SMART
    uint8_t criticalWarning = 0, availableSpare = 0, percentUsed = 0;
    uint16_t temperatureKelvin = 0;
    // One slot per kCounters entry, in the same order.
    std::array<uint64_t, std::size(kCounters)> counters{};
};

// Fills r's health fields and gives false when the buffer cannot be made, the request is not
// delivered, or the drive answers with any nonzero status type or code.
bool readSmart(StorageDevice& d, Row& r) {
    auto block = NvmeRequestBlock::create(512);
    if (!block) return false;
    block->setOpcode(nvmeop::GetLogPage);
    // Namespace id 0xFFFFFFFF asks for the controller-wide log rather than one namespace's.
    block->setNsid(0xFFFFFFFFu);
    // The low byte names the log page and bits 16 and up hold the number of dwords minus one: 512
    // / 4 − 1 = 127.
    block->setCdw(10, 0x02u | ((512u / 4 - 1) << 16));
    if (!SendNvmeRequest(d, *block, 0, true, false) || block->statusCode() || block->statusType())
        return false;
    const auto s = block->data();
    r.criticalWarning = s[0];
    // Temperature is kept in kelvin, and printText subtracts 273 to show Celsius.
    r.temperatureKelvin = getLe16(&s[1]);
    r.availableSpare = s[3];
    r.percentUsed = s[5];
    for (size_t i = 0; i < std::size(kCounters); ++i)
        r.counters[i] = getLe64(&s[kCounters[i].offset]);
    return true;
}

// A failed controller Identify leaves the whole row unread. A failed second call, for namespace 1,
// leaves only the capacity and EUI-64 empty while read stays true.
void readIdentity(StorageDevice& d, Row& r) {
    std::vector<uint8_t> id(4096, 0);
    if (!TransportIdentify(d, std::span<uint8_t, 4096>(id.data(), 4096), 0, true)) return;
    r.pciVendor = getLe16(&id[0]);
    r.subsystemVendor = getLe16(&id[2]);
    r.serial = field(id, 4, 20);
    r.model = field(id, 24, 40);
    r.firmware = field(id, 64, 8);
    r.read = true;
    std::vector<uint8_t> ns(4096, 0);
    if (!TransportIdentify(d, std::span<uint8_t, 4096>(ns.data(), 4096), 1, false)) return;
    // Namespace size in its logical blocks, from the first 8 bytes.
    r.capacityBlocks = getLe64(&ns[0]);
    // Bytes 120–127 become 16 hex digits, first byte first.
    for (size_t i = 120; i < 128; ++i)
        r.eui64 += format("%02X", ns[i]);
}

// Where each disk sits, by disk number: its parent's location text (a PCI
// location, a USB port, or a fabrics controller's transport address).
std::map<uint32_t, std::string> diskLocations(Os& os) {
    // A disk is left out when it cannot be opened, its number cannot be read, or its parent gives
    // no location text; two interfaces with one disk number keep the later text.
    std::map<uint32_t, std::string> out;
    for (const DeviceInterfaceInfo& i : os.enumerateInterfaces(win::kGuidDevInterfaceDisk)) {
        uint32_t error = 0, parent = 0;
        // Access 0 opens the disk for queries only, while others may still read and write it.
        const OsHandle h = os.createFile(i.devicePath, 0, win::kFileShareRead | win::kFileShareWrite, error);
        if (h == kInvalidOsHandle) continue;
        std::array<uint8_t, win::devnum::kBytes> number{};
        const IoctlResult r = os.deviceIoControl(h, win::kIoctlStorageGetDeviceNumber, {}, number);
        // The handle is closed before the parent lookup, so no handle outlives one loop step.
        os.closeHandle(h);
        std::string text;
        if (r.ok && os.cmGetParent(i.devInst, parent) == win::kCrSuccess &&
            os.cmGetDevNodeProperty(parent, win::kCmDrpLocationInformation, text) == win::kCrSuccess)
            out[getLe32(&number[win::devnum::kDeviceNumber])] = text;
    }
    return out;
}

// The six base fields appear in both modes. With --smart the health values follow; otherwise
// capacity, EUI-64, the vendor ids as four hex digits (0x00AB → "00AB") and the vendor command's
// answer follow.
Json rowJson(const DriveInfoOptions& o, const Row& r) {
    Json j = {{"device", jsonString(r.device)},     {"location", jsonString(r.location)},
              {"serial", jsonString(r.serial)},     {"model", jsonString(r.model)},
              {"firmware", jsonString(r.firmware)}, {"read", r.read}};
    if (!o.smart) {
        j["capacityBlocks"] = r.capacityBlocks;
        j["eui64"] = jsonString(r.eui64);
        j["pciVendor"] = format("%04X", r.pciVendor);
        j["subsystemVendor"] = format("%04X", r.subsystemVendor);
        j["vendorCommand"] = jsonString(r.vendorCommand);
        return j;
    }
    j["criticalWarning"] = r.criticalWarning;
    j["temperatureKelvin"] = r.temperatureKelvin;
    j["availableSpare"] = r.availableSpare;
    j["percentUsed"] = r.percentUsed;
    for (size_t c = 0; c < std::size(kCounters); ++c)
        j[kCounters[c].name] = r.counters[c];
    return j;
}

void printJson(const DriveInfoOptions& o, const std::vector<Row>& rows) {
    Json drives = Json::array();
    for (const Row& r : rows)
        drives.push_back(rowJson(o, r));
    // path records which discovery path produced the list.
    const Json document = {{"path", o.inbox ? "inbox" : "miniport"}, {"drives", drives}};
    std::cout << jsonText(document) << "\n";
}

void printText(const DriveInfoOptions& o, const std::vector<Row>& rows) {
    if (rows.empty()) std::cout << "No drive found.\n";
    for (const Row& r : rows) {
        std::cout << r.device << (r.location.empty() ? "" : " (" + r.location + ")") << ": ";
        if (!r.read) {
            std::cout << "no answer\n";
            continue;
        }
        std::cout << r.model << "  serial " << r.serial << "  firmware " << r.firmware;
        // Temperature is shown in Celsius (310 K → 37 C), followed by percent used, power-on hours
        // from counters[6] and media errors from counters[8].
        if (o.smart)
            std::cout << "  temperature " << (int(r.temperatureKelvin) - 273) << " C  used "
                      << int(r.percentUsed) << " %  power-on " << r.counters[6] << " h  media errors "
                      << r.counters[8] << "\n";
        else
            std::cout << format("  PCI vendor %04X/%04X", r.pciVendor, r.subsystemVendor)
                      << "  vendor command: " << r.vendorCommand << "\n";
    }
}

} // namespace

int runDriveInfo(const DriveInfoOptions& o) {
    std::string error;
    std::unique_ptr<Os> os = createOs(error);
    if (!os) {
        std::cerr << "mpcli: no platform: " << error << "\n";
        return 1;
    }
    if (const std::string notice = os->scanNotice(); !notice.empty())
        std::cerr << "mpcli: " << notice << "\n";
    AspiLib aspi(*os);
    // n is the number of devices found; GetDevice is called only for 0 to n − 1.
    const int n = aspi.Enumerate(o.inbox ? enumflag::Inbox : enumflag::Miniport, kTimeoutSeconds);
    const std::map<uint32_t, std::string> locations = diskLocations(*os);
    std::vector<Row> rows;
    for (int i = 0; i < n; ++i) {
        StorageDevice& d = *aspi.GetDevice(i);
        d.SetTimeout(kTimeoutSeconds);
        Row r;
        r.device = d.displayName();
        // Only physical drives are looked up by disk number; the rest keep an empty location,
        // which printText leaves out.
        if (d.kindBits() & kind::PhysicalDrive)
            if (auto it = locations.find(uint32_t(d.deviceNumber())); it != locations.end())
                r.location = it->second;
        readIdentity(d, r);
        // SMART is read only after Identify answered, and a failed read turns the row into "no
        // answer".
        if (r.read && o.smart) r.read = readSmart(d, r);
        // Without --smart the vendor read goes to every drive, even one whose Identify failed.
        if (!o.smart) r.vendorCommand = vendorCommandAnswer(d);
        rows.push_back(r);
    }
    if (o.json)
        printJson(o, rows);
    else
        printText(o, rows);
    // Drives that did not answer still give exit 0; only a missing platform gives 1.
    return 0;
}

} // namespace mp::cli
