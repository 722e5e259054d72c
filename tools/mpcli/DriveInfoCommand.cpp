#include "DriveInfoCommand.h"

#include "ScanCommand.h"

#include "common/ByteOrder.h"
#include "common/NumberUtil.h"
#include "device/AspiLib.h"
#include "device/NvmeRequest.h"
#include "device/NvmeTransport.h"
#include "platform/NvmeOpcodes.h"
#include "platform/OsFactory.h"

#include <iostream>
#include <memory>
#include <vector>

namespace mp::cli {

namespace {

constexpr uint32_t kTimeoutSeconds = 10;

std::string field(const std::vector<uint8_t>& d, size_t off, size_t n) {
    return trim(std::string(reinterpret_cast<const char*>(d.data() + off), n));
}

// What a vendor read of the flash ids came to: a KV5190DL answers it, any
// other controller refuses the opcode.
std::string vendorCommandAnswer(StorageDevice& d) {
    auto block = NvmeRequestBlock::create(2048);
    if (!block) return "out of memory";
    block->setOpcode(nvmeop::VendorRead);
    block->setCdw(10, 2048 / 4);
    block->setCdw(12, vendorsub::ReadFlashId);
    const TransportResult sent = SendNvmeRequest(d, *block, 0, true, false);
    if (!sent) return format("not delivered (system error %u)", sent.error);
    if (block->statusType() == 0 && block->statusCode() == 0) return "answered";
    if (block->statusType() == 0 && block->statusCode() == 1) return "invalid opcode";
    return format("status type %u code %02Xh", block->statusType(), block->statusCode());
}

struct Row {
    std::string device, serial, model, firmware, vendorCommand;
    uint16_t pciVendor = 0, subsystemVendor = 0;
    bool read = false;
    // SMART
    uint8_t criticalWarning = 0, percentUsed = 0;
    uint16_t temperatureKelvin = 0;
    uint64_t powerOnHours = 0, powerCycles = 0, unsafeShutdowns = 0, mediaErrors = 0;
};

bool readSmart(StorageDevice& d, Row& r) {
    auto block = NvmeRequestBlock::create(512);
    if (!block) return false;
    block->setOpcode(nvmeop::GetLogPage);
    block->setNsid(0xFFFFFFFFu);
    block->setCdw(10, 0x02u | ((512u / 4 - 1) << 16));
    if (!SendNvmeRequest(d, *block, 0, true, false) || block->statusCode() || block->statusType())
        return false;
    const auto s = block->data();
    r.criticalWarning = s[0];
    r.temperatureKelvin = getLe16(&s[1]);
    r.percentUsed = s[5];
    r.powerCycles = getLe64(&s[112]);
    r.powerOnHours = getLe64(&s[128]);
    r.unsafeShutdowns = getLe64(&s[144]);
    r.mediaErrors = getLe64(&s[160]);
    return true;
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
    const int n = aspi.Enumerate(o.inbox ? enumflag::Inbox : enumflag::Miniport, kTimeoutSeconds);
    std::vector<Row> rows;
    for (int i = 0; i < n; ++i) {
        StorageDevice& d = *aspi.GetDevice(i);
        d.SetTimeout(kTimeoutSeconds);
        Row r;
        r.device = d.displayName();
        std::vector<uint8_t> id(4096, 0);
        if (TransportIdentify(d, std::span<uint8_t, 4096>(id.data(), 4096), 0, true)) {
            r.pciVendor = getLe16(&id[0]);
            r.subsystemVendor = getLe16(&id[2]);
            r.serial = field(id, 4, 20);
            r.model = field(id, 24, 40);
            r.firmware = field(id, 64, 8);
            r.read = o.smart ? readSmart(d, r) : true;
        }
        if (!o.smart) r.vendorCommand = vendorCommandAnswer(d);
        rows.push_back(r);
    }
    if (o.json) {
        std::cout << "{\"path\":\"" << (o.inbox ? "inbox" : "miniport") << "\",\"drives\":[";
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            std::cout << (i ? "," : "") << "{\"device\":\"" << jsonEscape(r.device) << "\",\"serial\":\""
                      << jsonEscape(r.serial) << "\",\"model\":\"" << jsonEscape(r.model)
                      << "\",\"firmware\":\"" << jsonEscape(r.firmware)
                      << "\",\"read\":" << (r.read ? "true" : "false");
            if (o.smart)
                std::cout << ",\"criticalWarning\":" << int(r.criticalWarning)
                          << ",\"temperatureKelvin\":" << r.temperatureKelvin
                          << ",\"percentUsed\":" << int(r.percentUsed) << ",\"powerCycles\":" << r.powerCycles
                          << ",\"powerOnHours\":" << r.powerOnHours
                          << ",\"unsafeShutdowns\":" << r.unsafeShutdowns
                          << ",\"mediaErrors\":" << r.mediaErrors;
            else
                std::cout << ",\"pciVendor\":\"" << format("%04X", r.pciVendor) << "\",\"subsystemVendor\":\""
                          << format("%04X", r.subsystemVendor) << "\",\"vendorCommand\":\""
                          << jsonEscape(r.vendorCommand) << "\"";
            std::cout << "}";
        }
        std::cout << "]}\n";
        return 0;
    }
    if (rows.empty()) std::cout << "No drive found.\n";
    for (const Row& r : rows) {
        std::cout << r.device << ": ";
        if (!r.read) {
            std::cout << "no answer\n";
            continue;
        }
        std::cout << r.model << "  serial " << r.serial << "  firmware " << r.firmware;
        if (o.smart)
            std::cout << "  temperature " << (int(r.temperatureKelvin) - 273) << " C  used "
                      << int(r.percentUsed) << " %  power-on " << r.powerOnHours << " h  media errors "
                      << r.mediaErrors << "\n";
        else
            std::cout << format("  PCI vendor %04X/%04X", r.pciVendor, r.subsystemVendor)
                      << "  vendor command: " << r.vendorCommand << "\n";
    }
    return 0;
}

} // namespace mp::cli
