#include "images/MpInfo.h"

#include "common/ByteOrder.h"
#include "common/NumberUtil.h"
#include "images/CidArea.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <random>

namespace mp {

namespace {

void putLeBytes(uint8_t* p, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Copies up to n bytes of text, stopping at the text's end (the field keeps
// what lies behind, zeros in a cleared record).
void putRaw(uint8_t* p, std::string_view text, size_t n) {
    std::memcpy(p, text.data(), std::min(n, text.size()));
}

std::string cString(const uint8_t* p, size_t n) {
    size_t len = 0;
    while (len < n && p[len] != 0)
        ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex value of a character pair; stops at a non-hex character like a
// two-character hex read does.
uint8_t hexPair(char hi, char lo) {
    int h = hexDigit(hi);
    if (h < 0) return 0;
    int l = hexDigit(lo);
    return l < 0 ? uint8_t(h) : uint8_t(h * 16 + l);
}

void putKiB(uint8_t* p, int64_t bytes) {
    std::string s = std::to_string(bytes / 1024);
    std::memset(p, 0, 4);
    std::memcpy(p, s.data(), std::min<size_t>(4, s.size()));
}

} // namespace

std::array<uint8_t, 8> randomPsidMask() {
    std::array<uint8_t, 8> mask{};
    size_t have = 0;
    while (have < mask.size()) {
        uint8_t b = 0;
        if (RAND_bytes(&b, 1) != 1) b = uint8_t(std::random_device{}());
        if (std::find(mask.begin(), mask.begin() + have, b) == mask.begin() + have) mask[have++] = b;
    }
    return mask;
}

namespace {

using namespace mpinfo_flags;

// The steps below each fill one part of the record (r: its first byte) and
// answer with the valid-field flags of what they filled.

uint32_t putFirmwareRevision(uint8_t* r, std::span<const uint8_t, 8> tag, const MpInfoInput& in,
                             MpInfoResult& res) {
    if (!in.FwRevision.empty())
        putTextField({r + 0x270, 8}, in.FwRevision, padByte(in.NotPaddingSpace));
    else
        std::copy(tag.begin(), tag.end(), r + 0x270);
    res.CacheFwRev = cString(r + 0x270, 8);
    return FwRevision;
}

uint32_t putSerialAndModel(uint8_t* r, const MpInfoInput& in, MpInfoResult& res) {
    const uint8_t pad = padByte(in.NotPaddingSpace);
    putTextField({r + 0x200, 20}, in.SerialBeg, pad);
    putTextField({r + 0x220, 40}, in.ModelName, pad);
    res.CacheMn = in.ModelName;
    return Serial | ModelName;
}

uint32_t putIeeeIds(uint8_t* r, const MpInfoInput& in) {
    putLeBytes(r + 0x260, hexNumber64(in.Oui, 16).value_or(0), 3);
    putLeBytes(r + 0x263, hexNumber64(in.ExtId, 16).value_or(0), 5);
    putLeBytes(r + 0x268, hexNumber64(in.VsExtId, 16).value_or(0), 8);
    r[0x21C] = 1;
    return Oui | ExtId | VsExtId;
}

// An id edit counts where the Parvex setting is on and the edit is filled;
// otherwise the CID area's id stays.
uint32_t putPciIds(uint8_t* r, const uint8_t* cid, const MpInfoInput& in) {
    for (size_t i = 0; i < 6; ++i) {
        const bool fromEdit = in.ParvexEnableChecked && !trim(in.Ids[i]).empty();
        const uint16_t v = fromEdit ? idEditValue(in.Ids[i]) : getLe16(cid + kCidIdOffsets[i]);
        putLe16(r + 0x280 + 2 * i, v);
    }
    return Ids;
}

// A complete barcode entry replaces the serial, and gives the PPID where the
// station asks for one.
uint32_t putBarcode(uint8_t* r, const MpInfoInput& in) {
    if (!in.BarCodeShown || !in.BarcodeComplete) return 0;
    std::memset(r + 0x200, 0, 20);
    putRaw(r + 0x200, in.BarcodeSerial, 20);
    if (!in.EnablePPID) return Serial;
    std::memset(r + 0x290, ' ', 32);
    putRaw(r + 0x290, in.BarcodePpid, 16);
    return Serial | Ppid;
}

struct SecurityIds {
    std::string msid, psid;
};

// With the barcode entry shown the PSID comes from a complete entry only.
SecurityIds securityIds(const MpInfoInput& in) {
    if (!in.EnablePSID) return {};
    if (!in.BarCodeShown) return {in.Msid, in.Psid};
    return {in.Msid, in.BarcodeComplete ? in.BarcodePsid : std::string()};
}

// The PSID is kept masked: XORed with eight distinct bytes stored beside it.
void putMsidPsid(uint8_t* r, const MpInfoInput& in) {
    const SecurityIds ids = securityIds(in);
    putRaw(r + 0x3D0, ids.msid, 16);
    putRaw(r + 0x3E0, ids.psid, 32);
    if (!in.EnablePSID) return;
    const std::array<uint8_t, 8> mask = in.PsidMask ? in.PsidMask() : randomPsidMask();
    std::copy(mask.begin(), mask.end(), r + 0x378);
    for (size_t i = 0; i < 32; ++i)
        r[0x3E0 + i] ^= mask[i % 8];
}

uint32_t putGuid(uint8_t* r, const MpInfoInput& in) {
    if (!in.GuidShown) return 0;
    const size_t n = std::min<size_t>(in.Guid.size() / 2, 16);
    for (size_t i = 0; i < n; ++i)
        r[0x2B0 + i] = hexPair(in.Guid[2 * i], in.Guid[2 * i + 1]);
    return Guid;
}

uint32_t putComponentId(uint8_t* r, const MpInfoInput& in) {
    if (!in.ComponentIdShown) return 0;
    putRaw(r + 0x2D0, in.ComponentId, 48);
    return ComponentId;
}

// A version is the text up to its first NUL within the image's last 16 bytes.
std::string versionText(std::string_view v) {
    return cString(reinterpret_cast<const uint8_t*>(v.data()), std::min<size_t>(16, v.size()));
}

void putVersionsAndSizes(uint8_t* r, const MpInfoInput& in) {
    putRaw(r + 0x300, versionText(in.MpispVersion), 16);
    putRaw(r + 0x310, versionText(in.Mpisp2Version), 16);
    std::memcpy(r + 0x340, kMpInfoToolVersion.data(), kMpInfoToolVersion.size());
    putKiB(r + 0x348, in.IspCore0Size);
    putKiB(r + 0x34C, in.IspCore1Size);
}

void putDriveTableAndFlashRecord(uint8_t* r, std::span<const uint8_t> driveTable, const FlashRecord& record) {
    std::memcpy(r + 0x400, driveTable.data(), std::min<size_t>(512, driveTable.size()));
    const auto bytes = flashRecordBytes(record);
    std::memcpy(r + 0x600, bytes.data(), bytes.size());
}

// The NVMe qualified name carries the serial as the record holds it by now.
uint32_t putNqn(uint8_t* r, const MpInfoInput& in) {
    int year = in.Year, month = in.Month;
    if (year == 0) {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        year = tm.tm_year + 1900;
        month = tm.tm_mon + 1;
    }
    const std::string serial = cString(r + 0x200, 20);
    const std::string nqn = format("nqn.%d-%02d.com.%s:nvm-subsystem-sn-%.20s", year, month,
                                   in.SubNqnDomainName.c_str(), serial.c_str());
    putRaw(r + 0x800, nqn, 0x7FF); // the rest of the record stays zero: the terminator
    return Nqn;
}

} // namespace

MpInfoResult buildMpInfo(std::span<uint8_t, kMpInfoFileSize> file, std::span<const uint8_t> driveTable,
                         std::span<const uint8_t, 8> tag, const MpInfoInput& in) {
    const uint8_t* cid = file.data();
    uint8_t* r = file.data() + kCidAreaSize;
    std::memset(r, 0, kMpInfoSize);
    std::memcpy(r, "MPINFO", 6);
    putRaw(r + 0x0C0, in.FlashPartName, 320);

    MpInfoResult res;
    uint32_t flags = putFirmwareRevision(r, tag, in, res);
    flags |= putSerialAndModel(r, in, res);
    flags |= putIeeeIds(r, in);
    flags |= putPciIds(r, cid, in);
    flags |= putBarcode(r, in);
    putMsidPsid(r, in);
    flags |= putGuid(r, in);
    flags |= putComponentId(r, in);
    putVersionsAndSizes(r, in);
    putDriveTableAndFlashRecord(r, driveTable, in.Record);
    flags |= putNqn(r, in);

    std::copy(tag.begin(), tag.end(), r + 0x3C0);
    putLe32(r + 0x214, flags);
    return res;
}

} // namespace mp
