// The controller maker's vendor commands (opcodes C0h, C1h, C2h, F0h; the
// sub-opcode in CDW12), as the ROM, the MPISP and the ISP/RDT firmware
// answer them.
#include "platform/NvmeOpcodes.h"
#include "platform/sim/firmware/DriveState.h"

#include <initializer_list>

namespace mp::simfw {

namespace {

bool modeIn(const S& s, std::initializer_list<RunMode> modes) {
    return std::find(modes.begin(), modes.end(), s.mode) != modes.end();
}
bool inMpIsp(const S& s) {
    return s.mode == RunMode::MpIsp;
}
bool inFirmware(const S& s) {
    return modeIn(s, {RunMode::Isp, RunMode::Rdt});
}
bool notInRom(const S& s) {
    return s.mode != RunMode::Rom;
}

Outcome notHere() {
    return fail(kInvalidOpcode, kCodeInvalidOpcode);
}
Outcome badField() {
    return fail(kInvalidField, kCodeInvalidOpcode);
}
Outcome denied() {
    return fail(kOperationDenied, kCodeUnknown);
}

// ---- resets and the MPISP download ------------------------------------------

Outcome resetCpu(S& s, const Command& c) {
    if (c.cdw13 > 1) return badField();
    bool forceRom = c.cdw13 == 1;
    if (forceRom && lockEngaged(s)) return denied();
    if (s.rig.resetMs) s.clock->sleepMs(s.rig.resetMs);
    boot(s, forceRom ? RunMode::Rom : bootMode(s));
    return {};
}

Outcome downloadMpIsp(S& s, const Command& c, std::span<const uint8_t> data) {
    if (s.mode != RunMode::Rom) return notHere();
    uint32_t offset = c.cdw13 & ~vendorsub::MpIspLastPiece;
    bool last = (c.cdw13 & vendorsub::MpIspLastPiece) != 0;
    if (data.empty() || data.size() > kIspChunkBytes || (!last && data.size() % 512 != 0)) return badField();
    if (offset == 0) s.mpIspDownload.clear(); // a new download starts over
    if (uint64_t(offset) * 512 != s.mpIspDownload.size()) {
        s.mpIspDownload.clear();
        return fail(kSequenceError, kCodeIspSequence);
    }
    if (s.mpIspDownload.size() + data.size() > kMaxImageBytes) {
        s.mpIspDownload.clear();
        return badField();
    }
    s.mpIspDownload.insert(s.mpIspDownload.end(), data.begin(), data.end());
    if (!last) return {};
    std::vector<uint8_t> image = std::move(s.mpIspDownload);
    s.mpIspDownload.clear();
    // The ROM checks the digests of an image that carries a CSS table; the
    // MPISP is not signed.
    if (!cssEntries(image).empty() && verifyCss(image, nullptr) != CssVerdict::Ok)
        return fail(kInvalidField, kCodeIspDigest);
    s.mode = RunMode::MpIsp;
    s.mpIspLoaded = true;
    randomBytes(s.nonce);
    refreshCapacity(s);
    return {};
}

Outcome writeMemory(S& s, const Command& c, std::span<const uint8_t> data) {
    if (!inMpIsp(s)) return notHere();
    // CDW14 counts whole sectors of the transfer (len / 512, rounded down):
    // an image need not end on a sector boundary.
    if (data.empty() || c.cdw14 != data.size() / 512) return badField();
    if (c.cdw13 == 0) { // second MPISP stage
        s.mpIsp2Loaded = true;
        return {};
    }
    if (c.cdw13 != kSettingTableTarget || data.size() > 4096 || data.size() < 512) return badField();
    if (lockEngaged(s)) return denied();
    s.settingTable.assign(data.begin(), data.end());
    return {};
}

// ---- pretest ----------------------------------------------------------------

Outcome doPretest(S& s, std::span<uint8_t> out) {
    if (!inMpIsp(s)) return notHere();
    if (lockEngaged(s)) return denied();
    std::vector<uint8_t> report(2048, 0);
    std::memcpy(report.data(), "PRETEST", 7);
    uint16_t code = 0;
    if (s.settingTable.size() < 512) {
        code = kCodeParameterTable;
    } else {
        if (s.rig.pretestMs) s.clock->sleepMs(s.rig.pretestMs);
        uint32_t wanted = getLe32(&s.settingTable[0x14]);
        if (s.rig.pretestCode != 0)
            code = s.rig.pretestCode;
        else if (wanted > s.rig.capacitySectors)
            code = kCodeTooMuchBad;
        if (code == 0) {
            s.badStatus = buildBadBlockStatus(s.rig, s.badCount);
            s.userCapacity = wanted != 0 ? wanted : s.rig.capacitySectors;
            s.pretestDone = true;
        }
    }
    putLe16(&report[8], code);
    putLe16(&report[12], uint16_t(s.badCount));
    fillOut(out, report);
    return refuse(code);
}

// ---- images -----------------------------------------------------------------

bool keySetRevoked(const S& s, std::span<const uint8_t> image) {
    int off = s.rig.keySetOffset;
    if (off < 0 || size_t(off) >= image.size()) return false;
    uint8_t k = image[size_t(off)];
    return k < 8 && (s.revokedKeys & (1u << k)) != 0;
}

uint16_t cssCode(CssVerdict v, uint16_t digestCode) {
    switch (v) {
    case CssVerdict::Ok:
        return 0;
    case CssVerdict::WrongKey:
        return kCodeIspKey;
    case CssVerdict::BadSignature:
        return kCodeIspSignature;
    default:
        return digestCode;
    }
}

// A fully encrypted firmware file keeps its boot ISP (the first 0x5000
// bytes) in clear; everything behind it, the package, is one AES-256-CBC
// chain without padding under the ISP key in the drive's fuses (32 key
// bytes, then the IV), starting afresh at the package's first byte.
bool haveIspKey(const S& s) {
    return s.rig.ispKey.size() == kIspKeyBytes;
}

// The tool fills the CID area of a package it can read and passes a fully
// encrypted one on as it is, so a CID area that does not start with its
// mark means the package is still enciphered.
bool cidInClear(const std::vector<uint8_t>& img) {
    return img.size() >= kCidOffsetFromEnd &&
           std::memcmp(img.data() + img.size() - kCidOffsetFromEnd, "ISP Rev:", 8) == 0;
}
bool packageEncrypted(const std::vector<uint8_t>& img) {
    return img.size() >= kCidOffsetFromEnd && !cidInClear(img);
}

// Decrypts the package as a whole. A wrong key decrypts to noise, which the
// CID area's mark tells apart; without the key there is nothing to read.
bool decryptPackage(S& s) {
    if (!haveIspKey(s)) return false;
    std::span<const uint8_t> key(s.rig.ispKey);
    if (!aes256CbcDecrypt(s.ispDownload, key.first<32>(), key.subspan<32, 16>())) return false;
    return cidInClear(s.ispDownload);
}

void verifyIsp(S& s) {
    const std::vector<uint8_t>& img = s.ispDownload;
    s.ispIsRdt = false;
    if (packageEncrypted(img) && !decryptPackage(s)) {
        s.ispCode = kCodeIspDigest;
        s.ispState = S::IspState::Rejected;
        return;
    }
    auto entries = cssEntries(img);
    uint16_t code = 0;
    if (entries.empty()) {
        code = s.rig.requireCssHeader ? kCodeIspDigest : 0;
    } else {
        code = cssCode(verifyCss(img, s.cssKey.get()), kCodeIspDigest);
        auto isp = std::find_if(entries.begin(), entries.end(),
                                [](const CssEntry& e) { return e.type == 5 || e.type == 7; });
        if (code == 0 && isp == entries.end()) code = kCodeIspDigest;
        if (code == 0) s.ispIsRdt = isp->type == 7;
    }
    if (code == 0 && keySetRevoked(s, img)) code = kCodeIspKey;
    s.ispCode = code;
    s.ispState = code == 0 ? S::IspState::Verified : S::IspState::Rejected;
}

// A package whose last chunk was a full one is checked when the next step
// needs it. Returns the code of a check made now.
uint16_t finishIsp(S& s) {
    if (s.ispState != S::IspState::Open) return 0;
    verifyIsp(s);
    return s.ispCode;
}

Outcome downloadBootIsp(S& s, std::span<const uint8_t> data) {
    if (!inMpIsp(s)) return notHere();
    if (lockEngaged(s)) return denied();
    if (data.empty() || data.size() > kMaxImageBytes) return badField();
    s.bootVerified = false;
    // The boot ISP always arrives in clear, also as the front of a fully
    // encrypted file, and is checked as it is.
    CssVerdict v = verifyCss(data, s.cssKey.get(), CssScope::EntriesInside);
    if (v == CssVerdict::NoHeader && !s.rig.requireCssHeader) v = CssVerdict::Ok;
    if (v != CssVerdict::Ok || keySetRevoked(s, data)) return refuse(kCodeBootIsp);
    s.bootPending.assign(data.begin(), data.end());
    s.bootVerified = true;
    return {};
}

Outcome downloadIspChunk(S& s, const Command& c, std::span<const uint8_t> data) {
    if (!inMpIsp(s)) return notHere();
    if (lockEngaged(s)) return denied();
    if (data.empty() || data.size() > kIspChunkBytes) return badField();
    uint32_t index = c.cdw13;
    bool open = s.ispState == S::IspState::Receiving || s.ispState == S::IspState::Open;
    if (index == 0) {
        s.ispDownload.clear();
        s.ispState = S::IspState::Receiving;
    } else if (!open || index != s.ispNextIndex) {
        s.ispDownload.clear();
        s.ispState = S::IspState::None;
        s.ispNextIndex = 0;
        return fail(kSequenceError, kCodeIspSequence);
    }
    if (s.ispDownload.size() + data.size() > kMaxImageBytes) {
        s.ispDownload.clear();
        s.ispState = S::IspState::None;
        return badField();
    }
    s.ispDownload.insert(s.ispDownload.end(), data.begin(), data.end());
    s.ispNextIndex = index + 1;
    if (data.size() == kIspChunkBytes) {
        s.ispState = S::IspState::Open;
        return {};
    }
    verifyIsp(s);
    return refuse(s.ispCode);
}

// The MPInfo goes straight to its block: the production sequence writes the
// index block after it, the SN changer only resets.
Outcome writeMpInfo(S& s, std::span<const uint8_t> data) {
    if (!inMpIsp(s)) return notHere();
    if (lockEngaged(s)) return denied();
    if (uint16_t code = finishIsp(s)) return refuse(code);
    if (data.size() != kMpInfoFileBytes || std::memcmp(data.data() + kCidBytes, "MPINFO", 6) != 0)
        return refuse(kCodeMpInfo);
    s.mpInfoFile.assign(data.begin(), data.end());
    return {};
}

Outcome writeIndexBlock(S& s) {
    if (!inMpIsp(s)) return notHere();
    if (lockEngaged(s)) return denied();
    if (uint16_t code = finishIsp(s)) return refuse(code);
    if (s.ispState != S::IspState::Verified) return refuse(s.ispCode ? s.ispCode : kCodeIspDigest);
    if (!s.bootVerified) return refuse(kCodeBootIsp);
    const std::vector<uint8_t>& img = s.ispDownload;
    s.cidArea.assign(kCidBytes, 0);
    if (img.size() >= kCidOffsetFromEnd)
        std::memcpy(s.cidArea.data(), img.data() + img.size() - kCidOffsetFromEnd,
                    std::min<size_t>(kCidBytes, kCidOffsetFromEnd));
    s.installed = s.ispIsRdt ? DriveRig::Installed::Rdt : DriveRig::Installed::Isp;
    if (s.ispIsRdt) { // the new RDT firmware runs its own test
        s.rdtResult.clear();
        s.rdtCopies = 0;
    }
    s.systemInfoCopies = kSystemInfoBlocks;
    // The firmware lays out its namespace afresh; earlier user data is gone.
    s.namespaces.clear();
    Namespace ns;
    ns.size = s.userCapacity;
    ns.attached = true;
    s.namespaces[1] = std::move(ns);
    s.slcPercent = 0;
    return {};
}

void dropRdtCopy(S& s, uint8_t copy) {
    s.rdtCopies &= uint8_t(~copy);
    if (s.rdtCopies == 0) s.rdtResult.clear();
}

// Erasing system block i (its place in the table's list) takes what it
// holds, and only that.
void wipeSystemBlock(S& s, int i) {
    s.systemInfoCopies &= uint8_t(~(1u << i));
    switch (i) {
    case kBootBlock:
        std::fill(s.badStatus.begin(), s.badStatus.end(), uint8_t(0));
        s.badCount = 0;
        dropRdtCopy(s, kRdtIspCopy);
        break;
    case kMpInfoBlock:
        s.mpInfoFile.clear();
        break;
    case kRdtBlock:
        dropRdtCopy(s, kRdtRdtCopy);
        break;
    default:
        break;
    }
    if (s.systemInfoCopies == 0) { // no copy of the firmware left anywhere
        s.installed = DriveRig::Installed::None;
        s.cidArea.clear();
    }
}

// The command names a block, a chip enable (CE in bits 0..3, channel in
// bits 4..7) and a plane, but no logical unit: the block goes on every
// logical unit of that chip enable.
Outcome eraseSystemBlock(S& s, const Command& c) {
    if (!inMpIsp(s)) return notHere();
    if (lockEngaged(s)) return denied();
    uint32_t mode = (c.cdw12 >> vendorsub::ParamShift) & 0xFF;
    uint32_t block = c.cdw13 & 0xFFFF;
    FlashAddress a;
    a.block = block;
    a.ce = c.cdw14 & 0x0F;
    a.channel = (c.cdw14 >> 4) & 0x0F;
    a.plane = (c.cdw14 >> 8) & 0xFF;
    if (mode != 0x84 || block >= s.geo.blocks || !s.geo.valid(a)) return badField();
    for (int i = 0; i < kSystemBlocks; ++i) {
        FlashAddress u = s.geo.addressOf(s.geo.systemUnit(i));
        if (u.block == a.block && u.plane == a.plane && u.ce == a.ce && u.channel == a.channel)
            wipeSystemBlock(s, i);
    }
    return {};
}

// ---- flags, keys, SPI ---------------------------------------------------------

Outcome mpIspFlag(S& s, bool& flag) {
    if (!inMpIsp(s)) return notHere();
    if (lockEngaged(s)) return denied();
    flag = true;
    return {};
}

Outcome revokeKey(S& s, const Command& c) {
    if (!inMpIsp(s)) return notHere();
    if (lockEngaged(s)) return denied();
    uint32_t k = (c.cdw12 >> vendorsub::ParamShift) & 0xFFFFFF;
    if (k > 7) return badField();
    s.revokedKeys |= uint8_t(1u << k);
    return {};
}

Outcome programSpi(S& s, const Command& c, std::span<const uint8_t> data) {
    if (!inMpIsp(s)) return notHere();
    if (lockEngaged(s)) return denied();
    if (data.empty() || c.cdw13 != data.size() || data.size() > (size_t(16) << 20)) return badField();
    s.spiImage.assign(data.begin(), data.end());
    return {};
}

Outcome downloadEFuseKey(S& s, std::span<const uint8_t> data) {
    if (!inMpIsp(s)) return notHere();
    if (lockEngaged(s)) return denied();
    if (data.empty() || data.size() > 65536) return badField();
    s.efuseKey.assign(data.begin(), data.end());
    return {};
}

Outcome writePsidMsid(S& s, std::span<const uint8_t> data) {
    if (!inFirmware(s)) return notHere();
    if (lockEngaged(s)) return denied();
    if (data.size() != 512) return badField();
    s.psidMsid.assign(data.begin(), data.end());
    return {};
}

Outcome clearSmart(S& s) {
    if (!notInRom(s)) return notHere();
    s.unitsRead = s.unitsWritten = s.hostReads = s.hostWrites = 0;
    s.powerCycles = 0;
    s.smartCleared = true;
    return {};
}

Outcome setSlcPercentage(S& s, const Command& c) {
    if (!inFirmware(s)) return notHere();
    if (c.cdw10 > 100) return badField();
    s.slcPercent = c.cdw10;
    return {};
}

// ---- lock ---------------------------------------------------------------------

Outcome readLockStatus(S& s, std::span<uint8_t> out) {
    if (out.size() < 512 || out.size() % 512 != 0) return badField();
    lockRecord(s, out);
    return {};
}

Outcome writeUnlockResponse(S& s, std::span<const uint8_t> data) {
    if (!notInRom(s)) return notHere();
    if (data.size() < 768 || data.size() % 512 != 0) return badField();
    if (!lockEngaged(s)) return {};
    bool ok = s.lockKey && std::memcmp(&data[4], "KV5190", 6) == 0 &&
              std::memcmp(&data[32], s.nonce.data(), s.nonce.size()) == 0 &&
              s.lockKey->verify(data.subspan(0, 512), data.subspan(512, 256));
    // One answer per challenge: a wrong one burns it, so responses cannot be
    // tried out against the same nonce.
    randomBytes(s.nonce);
    if (!ok) return refuse(kCodeUnknown);
    s.unlocked = true;
    return {};
}

// ---- reads ----------------------------------------------------------------------

Outcome readParvexMpInfo(S& s, std::span<uint8_t> out) {
    if (!notInRom(s)) return notHere();
    std::vector<uint8_t> b(kMpInfoFileBytes, 0);
    if (s.cidArea.size() == kCidBytes) std::memcpy(b.data(), s.cidArea.data(), kCidBytes);
    if (const uint8_t* m = mpInfo(s)) std::memcpy(b.data() + kCidBytes, m, kCidBytes);
    fillOut(out, b);
    return {};
}

Outcome readRdt(S& s, const Command& c, std::span<uint8_t> out) {
    if (!notInRom(s)) return notHere();
    uint32_t type = c.cdw13 & 0xFF;
    uint32_t offset = c.cdw14 & 0xFFFF;
    if (type == 0 || type > 9) return badField();
    struct Area {
        uint32_t base, size;
    };
    Area area{0, 0};
    switch (type) {
    case 1:
        area = {0, 16384};
        break;
    case 4:
        area = {16384, 131072};
        break;
    case 7:
        area = {147456, 16384};
        break;
    case 9:
        area = {163840, 131072};
        break;
    default:
        std::fill(out.begin(), out.end(), uint8_t(0));
        return {};
    }
    if ((type == 7 || type == 9) && offset >= 256) offset -= 256; // the second half counts from 256
    uint64_t start = uint64_t(offset) * 512;
    if (start + out.size() > area.size) return badField();
    if (s.rdtResult.size() != kRdtResultBytes) {
        std::fill(out.begin(), out.end(), uint8_t(0));
        return {};
    }
    std::memcpy(out.data(), s.rdtResult.data() + area.base + start, out.size());
    return {};
}

// Contents of one page of the system area; empty when the page is erased.
std::vector<uint8_t> systemPage(const S& s, uint32_t unit, uint32_t page) {
    const Geometry& g = s.geo;
    const int block = g.systemBlockOf(unit);
    if (block < 0) return {};
    uint32_t pb = g.pageBytes();
    auto slice = [&](const std::vector<uint8_t>& src, uint64_t from) {
        std::vector<uint8_t> p(pb, 0);
        if (from < src.size())
            std::memcpy(p.data(), src.data() + from, std::min<uint64_t>(pb, src.size() - from));
        return p;
    };
    const bool hasInfo = (s.systemInfoCopies & (1u << block)) != 0;
    if (block == kMpInfoBlock) {
        if (page != 0 || s.mpInfoFile.empty()) return {};
        std::vector<uint8_t> p(std::max<uint32_t>(pb, kMpInfoFileBytes), 0);
        std::memcpy(p.data(), s.mpInfoFile.data(), kMpInfoFileBytes);
        return p;
    }
    if (block == kRdtBlock) {
        if ((s.rdtCopies & kRdtRdtCopy) == 0 || page >= g.rdtPages()) return {};
        return slice(s.rdtResult, uint64_t(page) * pb);
    }
    if (block == kBootBlock && page >= g.rdtFirstPage() && page < g.rdtEndPage()) {
        if ((s.rdtCopies & kRdtIspCopy) == 0) return {};
        return slice(s.rdtResult, uint64_t(page - g.rdtFirstPage()) * pb);
    }
    if (block == kBootBlock && page >= g.badTableFirstPage() && page <= g.badTableLastPage())
        return hasInfo ? slice(s.badStatus, uint64_t(page - g.badTableFirstPage()) * pb)
                       : std::vector<uint8_t>{};
    if (hasInfo && page < g.systemInfoPages()) return systemInfoPage(g, block, page);
    return {};
}

Outcome readFlashPage(S& s, const Command& c, std::span<uint8_t> out) {
    if (!notInRom(s)) return notHere();
    if (lockEngaged(s)) return denied();
    uint32_t mode = (c.cdw12 >> vendorsub::ParamShift) & 0xFF;
    if (mode != 0xC1 && mode != 0x95 && mode != 0xC5 && mode != 0xCD) return badField();
    FlashAddress a;
    a.block = c.cdw13 & 0xFFFF;
    uint32_t page = c.cdw13 >> 16;
    a.ce = c.cdw14 & 0x0F;
    a.channel = (c.cdw14 >> 4) & 0x0F;
    a.plane = (c.cdw14 >> 8) & 0xFF;
    a.lun = c.cdw14 >> 24;
    if (!s.geo.valid(a) || a.block >= s.geo.blocks || page >= s.geo.pagesPerBlock || out.empty())
        return badField();
    uint32_t unit = s.geo.unitOf(a);
    std::vector<uint8_t> content = systemPage(s, unit, page);
    bool erased = content.empty();
    // The last 512 bytes of a read are the page's spare area; a read of just
    // 512 bytes (a header page of 2 KiB pages) is all spare.
    const bool withSpare = out.size() >= 512;
    size_t dataBytes = withSpare ? out.size() - 512 : out.size();
    std::fill(out.begin(), out.end(), uint8_t(erased ? 0xFF : 0x00));
    if (!erased) std::memcpy(out.data(), content.data(), std::min(dataBytes, content.size()));
    if (withSpare && !erased) {
        uint8_t* spare = out.data() + dataBytes;
        std::memset(spare, 0, 512);
        // The MPISP reports the written-page mark in spare byte 0, the ISP
        // firmware in byte 2.
        spare[s.mode == RunMode::MpIsp ? 0 : 2] = 0xE1;
        for (const auto& [u, p] : s.rig.badSystemPages)
            if (u == unit && p == page) spare[32] = 0xBB;
    }
    return {};
}

Outcome withLength(const Command& c, std::span<uint8_t> data) {
    // CDW10 carries the transfer in dwords whenever data moves.
    if ((c.opcode & 3) != 0 && c.cdw10 != data.size() / 4) return badField();
    return {};
}

} // namespace

Outcome vendorCommand(S& s, const Command& c, std::span<uint8_t> data) {
    if (Outcome o = withLength(c, data); o.status.sc != 0) return o;
    uint32_t sub = vendorsub::of(c.cdw12);
    switch (c.opcode) {
    case nvmeop::VendorNoData:
        switch (sub) {
        case vendorsub::ResetCpu:
            return resetCpu(s, c);
        case vendorsub::EraseSystemBlock:
            return eraseSystemBlock(s, c);
        case vendorsub::WriteIndexBlock:
            return writeIndexBlock(s);
        case vendorsub::ProgramEFuse:
            return mpIspFlag(s, s.efuseProgrammed);
        case vendorsub::ClearSmart:
            return clearSmart(s);
        case vendorsub::SetSlcPercentage:
            return setSlcPercentage(s, c);
        case vendorsub::RevokeKey:
            return revokeKey(s, c);
        case vendorsub::SecurityFlag:
            switch (c.cdw12) {
            case vendorsub::ProgramSignFwCheckFlag:
                return mpIspFlag(s, s.signFwCheck);
            case vendorsub::ProgramFwAesFlag:
                return mpIspFlag(s, s.fwAes);
            case vendorsub::ProgramKeyManifestEnable:
                return mpIspFlag(s, s.keyManifest);
            default:
                return badField();
            }
        default:
            return notHere();
        }
    case nvmeop::VendorWrite:
        if (c.cdw12 == vendorsub::DownloadMpIsp) return downloadMpIsp(s, c, data);
        if (c.cdw12 == vendorsub::WritePsidMsidV2) return writePsidMsid(s, data);
        if ((c.cdw12 & ~vendorsub::Mask) != 0) return notHere();
        switch (sub) {
        case vendorsub::WriteMemory:
            return writeMemory(s, c, data);
        case vendorsub::DownloadEFuseKey:
            return downloadEFuseKey(s, data);
        case vendorsub::ProgramSpi:
            return programSpi(s, c, data);
        case vendorsub::DownloadBootIsp:
            return downloadBootIsp(s, data);
        case vendorsub::DownloadIspChunk:
            return downloadIspChunk(s, c, data);
        case vendorsub::WriteMpInfo:
            return writeMpInfo(s, data);
        case vendorsub::WritePsidMsid:
            return writePsidMsid(s, data);
        case vendorsub::WriteUnlockResponse:
            return writeUnlockResponse(s, data);
        default:
            return notHere();
        }
    case nvmeop::VendorRead:
        switch (sub) {
        case vendorsub::ReadFlashId:
            statusBlock(s, data);
            return {};
        case vendorsub::ReadFlashUid:
            flashUid(s, data);
            return {};
        case vendorsub::ReadFlashPage:
            return readFlashPage(s, c, data);
        case vendorsub::ReadParvexMpInfo:
            return readParvexMpInfo(s, data);
        case vendorsub::ReadDriveInfo:
            driveInfo(s, data);
            return {};
        case vendorsub::ReadDebugInfo:
            debugInfo(s, data);
            return {};
        case vendorsub::DoPretest:
            return doPretest(s, data);
        case vendorsub::ReadRdt:
            return readRdt(s, c, data);
        case vendorsub::ReadLockStatus:
            return readLockStatus(s, data);
        default:
            return notHere();
        }
    case nvmeop::VendorFlag:
        if (c.cdw12 != vendorsub::WriteProductionFlag) return notHere();
        if (!notInRom(s)) return notHere();
        s.productionFlag = true;
        return {};
    default:
        return notHere();
    }
}

} // namespace mp::simfw
