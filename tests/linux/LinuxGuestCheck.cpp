// Runs inside the test's virtual machine on the `linux` platform: lists what
// the tool's discovery finds, and writes and reads back a marked pattern
// through the READ/WRITE 16 path of the drive with the given serial. The
// host reads the marked blocks from the drive's image afterwards.
//
//   linux_guest_check SERIAL LBA
#include "common/NumberUtil.h"
#include "device/AspiLib.h"
#include "device/Location.h"
#include "device/NvmeRequest.h"
#include "device/NvmeTransport.h"
#include "platform/WinIoctl.h"
#include "platform/linux/LinuxOs.h"

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: linux_guest_check SERIAL LBA\n");
        return 2;
    }
    const std::string serial = argv[1];
    const auto lba = mp::parseInteger(argv[2]);
    if (!lba || *lba < 0) return 2;
    mp::lnx::LinuxOs os;
    mp::AspiLib aspi(os);
    const int n = aspi.Enumerate(mp::enumflag::Miniport, 10);
    mp::StorageDevice* target = nullptr;
    for (int i = 0; i < n; ++i) {
        mp::StorageDevice* d = aspi.GetDevice(i);
        std::printf("DEVICE %s kind=%08X serial=%s model=%s sectors=%llu\n", d->displayName().c_str(),
                    d->kindBits(), mp::trim(d->serial()).c_str(), mp::trim(d->model()).c_str(),
                    static_cast<unsigned long long>(d->capacitySectors()));
        if (mp::trim(d->serial()) == serial && (d->kindBits() & mp::kind::PhysicalDrive)) target = d;
    }
    // USB disks: where they hang in the USB tree, and their INQUIRY through SG_IO.
    for (const auto& t : aspi.topology())
        std::printf("USBTREE vid=%s pid=%s port=%d hub=%d ports=%d\n", t.vid.c_str(), t.pid.c_str(),
                    t.portNumber, t.isHub ? 1 : 0, t.hubPortCount);
    const auto disks = os.enumerateInterfaces(mp::win::kGuidDevInterfaceDisk);
    for (size_t i = 0; i < disks.size(); ++i) {
        mp::StorageDevice d(os);
        if (!d.OpenPhysicalDrive(int(i))) continue;
        d.QueryAddress();
        if (d.busType() != int32_t(mp::win::kBusTypeUsb)) continue;
        d.AddKind(mp::kind::PhysicalDrive);
        uint32_t parent = 0;
        std::string hwid, loc;
        os.cmGetParent(disks[i].devInst, parent);
        os.cmGetDevNodeProperty(parent, mp::win::kCmDrpHardwareId, hwid);
        os.cmGetDevNodeProperty(parent, mp::win::kCmDrpLocationInformation, loc);
        const mp::UsbParentIds ids = mp::parseUsbParent(hwid, loc);
        const mp::InquiryData inq = d.InquiryFields();
        std::printf("USBDISK %s vid=%s pid=%s port=%d hub=%d inquiry=%s|%s\n", d.displayName().c_str(),
                    ids.vid.c_str(), ids.pid.c_str(), ids.port, ids.hub, mp::trim(inq.vendor).c_str(),
                    mp::trim(inq.product).c_str());
    }
    if (!target) {
        std::printf("RW16 FAIL no drive with serial %s\n", serial.c_str());
        return 1;
    }
    constexpr uint32_t kBlocks = 8;
    std::vector<uint8_t> out(kBlocks * 512), back(kBlocks * 512, 0);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint8_t(i * 7 + 3);
    const std::string mark = "MPTOOL-RW16-" + serial;
    std::copy(mark.begin(), mark.end(), out.begin());
    const uint32_t at = uint32_t(*lba);
    if (!target->Write16(out, at, 0, kBlocks)) {
        std::printf("RW16 FAIL write error %u\n", target->lastError());
        return 1;
    }
    if (!target->Read16(back, at, 0, kBlocks) || back != out) {
        std::printf("RW16 FAIL read back differs\n");
        return 1;
    }
    // The same blocks through an NVMe Read on the I/O queue, as the miniport carries it.
    auto read = mp::NvmeRequestBlock::create(kBlocks * 512);
    if (!read) return 1;
    read->setOpcode(0x02);
    read->setNsid(1);
    read->setCdw(10, at);
    read->setCdw(12, kBlocks - 1);
    const bool delivered = bool(mp::SendNvmeRequest(*target, *read, 0, false, false));
    const bool same = delivered && read->statusCode() == 0 && read->statusType() == 0 &&
                      std::equal(out.begin(), out.end(), read->data().begin());
    std::printf("NVMEIO %s\n", same ? "OK" : "FAIL");
    // Beyond the end the drive refuses, and nothing is written.
    std::vector<uint8_t> beyond(512, 0xEE);
    const uint64_t end = target->capacitySectors();
    const bool refused = !target->Write16(beyond, uint32_t(end), uint32_t(end >> 32), 1);
    std::printf("RW16 OK lba=%u beyondEndRefused=%d\n", at, refused ? 1 : 0);
    return 0;
}
