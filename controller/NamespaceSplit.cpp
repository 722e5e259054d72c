#include "controller/NamespaceSplit.h"

#include "common/ByteOrder.h"
#include "controller/KV5190DL.h"

#include <array>
#include <vector>

namespace mp {

namespace {

constexpr uint32_t kIdemaBase = 97696368;
constexpr uint32_t kIdemaPerGb = 1953504;
constexpr uint64_t kNoCardSectors = 2048;

uint64_t idemaLbaHundredths(uint64_t c) {
    constexpr uint64_t base = uint64_t(kIdemaBase) * 100;
    const uint64_t lba = c >= 5000 ? (base + uint64_t(kIdemaPerGb) * (c - 5000)) / 100
                                   : (base - uint64_t(kIdemaPerGb) * (5000 - c)) / 100;
    return lba & ~uint64_t(7);
}

std::array<uint8_t, 4096> namespaceData(uint32_t size, bool slc) {
    std::array<uint8_t, 4096> d{};
    putLe64(&d[0], size); // NSZE
    putLe64(&d[8], size); // NCAP
    if (slc) d[1024] = 1;
    return d;
}

void clearNamespaces(KV5190DL& c) {
    // Whatever was there goes. A namespace that was not there refuses its
    // detach, so these results say nothing; real failures show up in the
    // create steps.
    (void)c.FormatAllNamespaces();
    (void)c.DetachNamespace(1);
    (void)c.DetachNamespace(2);
    (void)c.DeleteAllNamespaces();
}

bool cfxSplit(KV5190DL& c, uint32_t ncap, uint32_t percent) {
    clearNamespaces(c);
    std::vector<uint8_t> info(4096, 0);
    if (!c.ReadDriveInfo(info, 4096)) return false;
    const uint32_t unit = getLe32(&info[76]);
    if (unit == 0) return false;
    uint32_t slc = 0, tlc = 0;
    if (percent == 0) {
        tlc = ncap;
    } else if (percent == 100) {
        slc = ncap / 3;
    } else {
        const uint32_t tlcPart = (100 - percent) * (ncap / 100);
        slc = (ncap - tlcPart) / 3;
        if (slc > unit) slc = (slc / unit) * unit;
        tlc = tlcPart & ~7u;
    }
    // The CFexpress procedure sends every step and judges none of them.
    (void)c.SetSlcPercentage(percent);
    const auto ns1 = percent != 0 ? namespaceData(slc, true) : namespaceData(tlc, false);
    (void)c.CreateNamespace(1, ns1);
    (void)c.CreateNamespace(2, namespaceData(tlc, false));
    (void)c.AttachNamespace(1);
    (void)c.AttachNamespace(2);
    return true;
}

bool idemaSplit(KV5190DL& c, uint32_t ncap, uint32_t percent) {
    clearNamespaces(c);
    const uint32_t gb = GbFromLba(ncap);
    const uint32_t slc = uint32_t(SlcLba(gb, percent));
    const uint32_t tlc = uint32_t(TlcLba(gb, percent));
    if (!c.SetSlcPercentage(percent)) return false;
    if (percent == 0) return c.CreateNamespace(1, namespaceData(tlc, false)) && c.AttachNamespace(1);
    if (percent == 100) return c.CreateNamespace(1, namespaceData(slc, true)) && c.AttachNamespace(1);
    if (!c.CreateNamespace(1, namespaceData(slc, true))) return false;
    if (!c.CreateNamespace(2, namespaceData(tlc, false))) return false;
    // Both attaches are sent even when the first one fails.
    const bool a1 = c.AttachNamespace(1).ok();
    const bool a2 = c.AttachNamespace(2).ok();
    return a1 && a2;
}

} // namespace

uint32_t GbFromLba(uint32_t lba) {
    return lba < kIdemaBase ? 50 - (kIdemaBase - lba) / kIdemaPerGb : (lba - kIdemaBase) / kIdemaPerGb + 50;
}

uint64_t SlcLba(uint32_t gb, uint32_t percent) {
    if (percent == 0) return 0;
    return idemaLbaHundredths(uint64_t(gb) * percent / 3);
}

uint64_t TlcLba(uint32_t gb, uint32_t percent) {
    if (percent >= 100) return 0;
    return idemaLbaHundredths(uint64_t(gb) * (100 - percent));
}

bool SetNamespacePercentage(KV5190DL* controller, uint32_t percent, bool cfxProcedure) {
    // Check the port before sending anything to it.
    if (!controller || !controller->IsAttached() || controller->GetCapacitySectors() <= kNoCardSectors)
        return false;
    if (percent > 100) return false;
    // Both procedures size the new namespaces from this capacity and wipe
    // the old ones first: without it there is nothing sound to build.
    std::vector<uint8_t> id(4096, 0);
    if (!controller->IdentifyNamespace(std::span<uint8_t, 4096>(id.data(), 4096), 1)) return false;
    const uint32_t ncap = getLe32(&id[8]);
    return cfxProcedure ? cfxSplit(*controller, ncap, percent) : idemaSplit(*controller, ncap, percent);
}

} // namespace mp
