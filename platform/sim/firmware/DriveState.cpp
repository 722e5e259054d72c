/*
 * Derives the emulated drive's run mode, capacity and reported records from the shared State.
 * initialState builds the flash from the rig, then boot clears controller RAM, sets the mode and,
 * for RDT, produces a test result before refreshCapacity publishes the size the host sees.
 * bootBlockIntact and bootMode decide what a normal reset runs, while servesUserData decides
 * whether records come from MPInfo and the CID area or from rig values. Each record builder fills
 * a zeroed buffer of fixed size and hands it to fillOut, which truncates or zero-pads it to the
 * caller's span.
 */
#include "platform/sim/firmware/DriveState.h"

namespace mp::simfw {

bool lockEngaged(const S& s) {
    // The lock only counts outside ROM and until unlocked is set; clearRam resets unlocked, so
    // every boot engages a locked rig again.
    return s.rig.locked && s.mode != RunMode::Rom && !s.unlocked;
}

bool bootBlockIntact(const S& s) {
    // Only the boot block's bit matters; copies left in other system blocks do not make the drive
    // bootable.
    return (s.systemInfoCopies & (1u << kBootBlock)) != 0;
}

RunMode bootMode(const S& s) {
    // An erased boot block forces ROM whatever is installed; with it intact, Installed::None also
    // ends in ROM.
    if (!bootBlockIntact(s)) return RunMode::Rom;
    if (s.installed == DriveRig::Installed::Isp) return RunMode::Isp;
    if (s.installed == DriveRig::Installed::Rdt) return RunMode::Rdt;
    return RunMode::Rom;
}

bool servesUserData(const S& s) {
    return s.mode == RunMode::Isp || s.mode == RunMode::Rdt;
}

void refreshCapacity(S& s) {
    uint64_t cap = 0;
    // Order matters: an absent drive reports 0 even in ISP or RDT; ROM and MpIsp report the rig's
    // ROM capacity; ISP and RDT report namespace 1's size only when it exists and is attached,
    // otherwise 0.
    if (!s.present.load())
        cap = 0;
    else if (!servesUserData(s))
        cap = s.rig.romCapacitySectors;
    else if (auto it = s.namespaces.find(1); it != s.namespaces.end() && it->second.attached)
        cap = it->second.size;
    s.capacity.store(cap);
}

// Only controller RAM is reset; flash fields such as installed, cidArea and rdtResult survive. A
// fresh nonce means a lock record read before a reset does not match one read after it.
void clearRam(S& s) {
    s.mpIspDownload.clear();
    s.mpIspLoaded = s.mpIsp2Loaded = false;
    s.settingTable.clear();
    s.pretestDone = false;
    s.bootPending.clear();
    s.bootVerified = false;
    s.ispDownload.clear();
    s.ispNextIndex = 0;
    s.ispState = S::IspState::None;
    s.ispCode = 0;
    s.unlocked = false;
    randomBytes(s.nonce);
    s.lastDebugCode = 0;
}

void keepRdtResult(S& s, std::vector<uint8_t> result) {
    s.rdtResult = std::move(result);
    s.rdtCopies = kRdtBothCopies;
}

void boot(S& s, RunMode mode) {
    clearRam(s);
    s.mode = mode;
    // The RDT firmware runs its test when it starts; the rig says how it
    // ends. The test runs with the setting block the RDT image carried in its
    // CID area; a drive the rig built with RDT firmware has none (zeros).
    if (mode == RunMode::Rdt && s.rdtResult.empty()) {
        // The setting span stays empty when the CID area is too short to hold the RDT setting
        // block.
        std::span<const uint8_t> setting;
        if (s.cidArea.size() >= kRdtSettingAreaInCid + kRdtSettingBytes)
            setting = std::span<const uint8_t>(s.cidArea).subspan(kRdtSettingAreaInCid, kRdtSettingBytes);
        // The result is built from a copy, so s.rig keeps its own rdtStatus.
        DriveRig r = s.rig;
        if (!r.rdtStatus) r.rdtStatus = 0;
        keepRdtResult(s, buildRdtResult(r, setting));
    }
    // Capacity is refreshed last because it depends on the mode just set.
    refreshCapacity(s);
}

const uint8_t* mpInfo(const S& s) {
    // MPInfo follows the CID-area copy inside the file, hence the kCidBytes offset; a file of any
    // other size yields null and callers use rig values instead.
    return s.mpInfoFile.size() == kMpInfoFileBytes ? s.mpInfoFile.data() + kCidBytes : nullptr;
}
bool cidValid(const S& s) {
    // Valid means exactly kCidBytes long and starting with the 8-byte marker; the firmware
    // revision is read from offset 8, right after it.
    return s.cidArea.size() == kCidBytes && std::memcmp(s.cidArea.data(), "ISP Rev:", 8) == 0;
}

void initialState(S& s) {
    const DriveRig& rig = s.rig;
    s.installed = rig.installed;
    const bool finished = rig.installed != DriveRig::Installed::None;
    // An installed drive starts with every system-info copy; a blank drive has none, so bootMode
    // gives ROM.
    s.systemInfoCopies = finished ? kSystemInfoBlocks : 0;
    s.userCapacity = rig.capacitySectors;
    s.badStatus = buildBadBlockStatus(rig, s.badCount);
    // A rig-supplied RDT result is built with an empty setting block.
    if (rig.rdtStatus) keepRdtResult(s, buildRdtResult(rig, {}));
    if (finished) {
        s.mpInfoFile = buildFactoryMpInfoFile(rig);
        // cidArea starts as the first kCidBytes of the factory MPInfo file, so the two agree.
        s.cidArea.assign(s.mpInfoFile.begin(), s.mpInfoFile.begin() + kCidBytes);
        Namespace ns;
        ns.size = rig.capacitySectors;
        ns.attached = true;
        s.namespaces[1] = std::move(ns);
    }
    s.present.store(rig.present);
    // The rig's state is where the drive is now, whatever a normal reset
    // would start: a finished drive may arrive forced into its ROM.
    boot(s, rig.state == RunMode::MpIsp ? RunMode::Rom : rig.state);
    // Booting ROM first clears RAM; the mode is then switched to MpIsp with its image marked
    // loaded, and capacity recomputed for that mode.
    if (rig.state == RunMode::MpIsp) {
        s.mode = RunMode::MpIsp;
        s.mpIspLoaded = true;
        refreshCapacity(s);
    }
}

// ---- records the controller reports ---------------------------------------

void statusBlock(const S& s, std::span<uint8_t> out) {
    std::vector<uint8_t> b(2048, 0);
    b[4] = uint8_t(s.mode);
    // One 8-byte flash ID per slot at 48 + 32 per channel + 8 per CE; channel 1, CE 2 lands at
    // offset 96.
    for (uint32_t c = 0; c < s.geo.channels; ++c)
        for (uint32_t e = 0; e < s.geo.ces; ++e)
            std::memcpy(&b[48 + 32 * c + 8 * e], s.rig.flashId.data(), 8);
    putText(&b[576], 6, s.rig.modelId, 0);
    fillOut(out, b);
}

void driveInfo(const S& s, std::span<uint8_t> out) {
    std::vector<uint8_t> b(4096, 0);
    // ROM reads the table from the boot block; a blank or erased drive has none.
    if (s.mode != RunMode::Rom || bootBlockIntact(s)) {
        const Geometry& g = s.geo;
        std::memcpy(b.data(), "KV5190PARA", 10);
        // One bit per CE or channel: 4 CEs give 0x0F.
        b[16] = uint8_t((1u << g.ces) - 1);
        b[17] = uint8_t((1u << g.channels) - 1);
        b[19] = uint8_t(g.planes);
        b[20] = uint8_t(g.ces);
        b[22] = uint8_t(g.unitsPerStripe());
        b[23] = uint8_t(g.dies);
        for (int i = 0; i < 8; ++i)
            b[32 + i] = uint8_t(g.systemUnit(i));
        putLe16(&b[50], uint16_t(g.blocks));
        putLe16(&b[62], uint16_t(s.badCount));
        b[67] = uint8_t(g.pageSectors);
        b[69] = uint8_t(g.rdtEndPage());
        putLe32(&b[76], s.rig.slcUnit);
        b[115] = uint8_t(g.badTableFirstPage());
        b[116] = uint8_t(g.badTableLastPage());
        b[118] = uint8_t(g.dumpBasePages());
        b[123] = uint8_t(g.dumpHeaderPages());
        b[191] = uint8_t(g.rdtFirstPage());
        if (s.mode == RunMode::Rdt) std::memcpy(&b[518], "RDT", 3);
        if (s.mode == RunMode::MpIsp) b[576] = s.rig.variant;
    }
    fillOut(out, b);
}

void debugInfo(const S& s, std::span<uint8_t> out) {
    std::vector<uint8_t> b(512, 0);
    std::memcpy(b.data(), "VNDRCMDBGINFO", 13);
    // Byte 17 is 1 only when no code is pending; the code's low byte goes to 18 and high byte to
    // 20, so 0x5102 gives 0x02 and 0x51.
    b[17] = s.lastDebugCode == 0 ? 1 : 0;
    b[18] = uint8_t(s.lastDebugCode);
    b[20] = uint8_t(s.lastDebugCode >> 8);
    fillOut(out, b);
}

void lockRecord(const S& s, std::span<uint8_t> out) {
    std::vector<uint8_t> b(512, 0);
    std::memcpy(&b[4], "KV5190", 6);
    // Reads 1 whenever the lock is not engaged, including in ROM.
    b[16] = lockEngaged(s) ? 0 : 1;
    std::memcpy(&b[32], s.nonce.data(), s.nonce.size());
    fillOut(out, b);
}

void flashUid(const S& s, std::span<uint8_t> out) {
    std::vector<uint8_t> b(2048, 0);
    // Seeded from the rig name's SHA-256, so a rig keeps its UIDs across runs. Slot ce 1, ch 2
    // sits at offset 192 and byte i is seed[i] ^ 18 ^ 17i.
    Digest seed = sha256(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.rig.name.data()), s.rig.name.size()));
    for (uint32_t ce = 0; ce < s.geo.ces; ++ce)
        for (uint32_t ch = 0; ch < s.geo.channels; ++ch)
            for (int i = 0; i < 16; ++i)
                b[32 * (ce * 4 + ch) + i] = uint8_t(seed[i] ^ (ce * 16 + ch) ^ (i * 17));
    fillOut(out, b);
}

void identifyController(const S& s, std::span<uint8_t> out) {
    std::vector<uint8_t> b(4096, 0);
    // MPInfo and CID fields are used only in ISP or RDT; ROM and MPISP report the rig's vendor ID
    // and fixed strings.
    const uint8_t* m = servesUserData(s) ? mpInfo(s) : nullptr;
    bool cid = servesUserData(s) && cidValid(s);
    if (m != nullptr) {
        // The vendor ID comes from the CID area when it is valid, else from MPInfo.
        putLe16(&b[0], cid ? getLe16(&s.cidArea[0x200]) : getLe16(m + 0x280));
        putLe16(&b[2], cid ? getLe16(&s.cidArea[0x232]) : getLe16(m + 0x284));
        std::memcpy(&b[4], m + 0x200, 20);
        std::memcpy(&b[24], m + 0x220, 40);
        // The firmware reports its own revision from its CID area; a drive
        // whose CID area is not readable (as the rig set it up) falls back on
        // the revision recorded in MPInfo.
        std::memcpy(&b[64], cid ? &s.cidArea[0x008] : m + 0x270, 8);
        std::memcpy(&b[73], m + 0x260, 3);
        std::memcpy(&b[768], m + 0x800, 255);
    } else {
        putLe16(&b[0], s.rig.pciVendorId);
        putLe16(&b[2], s.rig.pciVendorId);
        putText(&b[4], 20, "");
        putText(&b[24], 40,
                s.mode == RunMode::MpIsp ? "KV5190DL MPISP"
                : s.mode == RunMode::Rom ? "KV5190DL ROM"
                                         : "KV5190DL");
        putText(&b[64], 8, s.mode == RunMode::MpIsp ? "MPISP" : s.mode == RunMode::Rom ? "ROM" : "");
    }
    b[72] = 6;
    b[77] = 5;
    putLe16(&b[78], 1); // controller id
    putLe32(&b[80], 0x00010400);
    // Bytes follow the pretest's userCapacity at 512 per sector, not any namespace size.
    uint64_t bytes = s.userCapacity * 512;
    putLe64(&b[280], bytes);
    putLe16(&b[256], 0x000A); // Format NVM, namespace management
    b[258] = 3;
    b[259] = 3;
    b[260] = 0x02;
    b[261] = 0x02;
    b[262] = 63;
    b[263] = 4;
    b[512] = 0x66;
    b[513] = 0x44;
    putLe32(&b[516], 2);
    putLe16(&b[520], 0x0004);
    b[525] = 1;
    putLe16(&b[2048], 900);
    fillOut(out, b);
}

void identifyNamespace(const S& s, const Namespace& ns, std::span<uint8_t> out) {
    std::vector<uint8_t> b(4096, 0);
    // Size, capacity and utilization all report the namespace size.
    putLe64(&b[0], ns.size);
    putLe64(&b[8], ns.size);
    putLe64(&b[16], ns.size);
    b[25] = 0;
    b[26] = 0;
    if (const uint8_t* m = mpInfo(s); m != nullptr && servesUserData(s)) {
        // The drive reports EUI-64 and NGUID most significant byte first,
        // MPInfo keeps them least significant first.
        for (int i = 0; i < 8; ++i)
            b[104 + i] = m[0x268 + 7 - i];
        // The same eight MPInfo bytes from 0x260, reversed as a 3-byte and a 5-byte group, fill
        // both halves of the NGUID.
        for (int i = 0; i < 3; ++i)
            b[112 + i] = m[0x260 + 2 - i];
        for (int i = 0; i < 5; ++i)
            b[115 + i] = m[0x263 + 4 - i];
        for (int i = 0; i < 3; ++i)
            b[120 + i] = m[0x260 + 2 - i];
        for (int i = 0; i < 5; ++i)
            b[123 + i] = m[0x263 + 4 - i];
    }
    b[130] = 9; // LBA format 0: 512-byte sectors
    fillOut(out, b);
}

uint32_t spareBlocks(const S& s) {
    // One eighth of the blocks are spare, less bad ones, floored at 0: 1000 blocks with 20 bad
    // give 105, with 130 bad give 0.
    uint32_t total = s.geo.blocks / 8;
    return total > s.badCount ? total - s.badCount : 0;
}

} // namespace mp::simfw
