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

MpInfoResult buildMpInfo(std::span<uint8_t, kMpInfoFileSize> file, std::span<const uint8_t> driveTable,
                         std::span<const uint8_t, 8> tag, const MpInfoInput& in) {
    using namespace mpinfo_flags;
    MpInfoResult res;
    const uint8_t* cid = file.data();
    uint8_t* r = file.data() + kCidAreaSize;
    std::memset(r, 0, kMpInfoSize);
    std::memcpy(r, "MPINFO", 6);
    uint32_t flags = 0;
    uint8_t pad = padByte(in.NotPaddingSpace);
    auto field = [&](size_t off, size_t n) { return std::span<uint8_t>(r + off, n); };

    putRaw(r + 0x0C0, in.FlashPartName, 320);

    if (!in.FwRevision.empty())
        putTextField(field(0x270, 8), in.FwRevision, pad);
    else
        std::copy(tag.begin(), tag.end(), r + 0x270);
    res.CacheFwRev = cString(r + 0x270, 8);
    flags |= FwRevision;

    putTextField(field(0x200, 20), in.SerialBeg, pad);
    putTextField(field(0x220, 40), in.ModelName, pad);
    res.CacheMn = in.ModelName;
    flags |= Serial | ModelName;

    putLeBytes(r + 0x260, hexNumber64(in.Oui, 16).value_or(0), 3);
    putLeBytes(r + 0x263, hexNumber64(in.ExtId, 16).value_or(0), 5);
    putLeBytes(r + 0x268, hexNumber64(in.VsExtId, 16).value_or(0), 8);
    flags |= Oui | ExtId | VsExtId;
    r[0x21C] = 1;

    for (size_t i = 0; i < 6; ++i) {
        bool fromEdit = in.ParvexEnableChecked && !trim(in.Ids[i]).empty();
        uint16_t v = fromEdit ? idEditValue(in.Ids[i]) : getLe16(cid + kCidIdOffsets[i]);
        putLe16(r + 0x280 + 2 * i, v);
    }
    flags |= Ids;

    std::string msid, psid;
    if (in.BarCodeShown && in.BarcodeComplete) {
        std::memset(r + 0x200, 0, 20);
        putRaw(r + 0x200, in.BarcodeSerial, 20);
        flags |= Serial;
        if (in.EnablePPID) {
            std::memset(r + 0x290, ' ', 32);
            putRaw(r + 0x290, in.BarcodePpid, 16);
            flags |= Ppid;
        }
        if (in.EnablePSID) {
            msid = in.Msid;
            psid = in.BarcodePsid;
        }
    } else if (in.BarCodeShown) {
        if (in.EnablePSID) msid = in.Msid;
    } else if (in.EnablePSID) {
        msid = in.Msid;
        psid = in.Psid;
    }
    putRaw(r + 0x3D0, msid, 16);
    putRaw(r + 0x3E0, psid, 32);

    if (in.EnablePSID) {
        std::array<uint8_t, 8> mask = in.PsidMask ? in.PsidMask() : randomPsidMask();
        std::copy(mask.begin(), mask.end(), r + 0x378);
        for (size_t i = 0; i < 32; ++i)
            r[0x3E0 + i] ^= mask[i % 8];
    }

    if (in.GuidShown) {
        size_t n = std::min<size_t>(in.Guid.size() / 2, 16);
        for (size_t i = 0; i < n; ++i)
            r[0x2B0 + i] = hexPair(in.Guid[2 * i], in.Guid[2 * i + 1]);
        flags |= Guid;
    }
    if (in.ComponentIdShown) {
        putRaw(r + 0x2D0, in.ComponentId, 48);
        flags |= ComponentId;
    }

    putRaw(r + 0x300,
           cString(reinterpret_cast<const uint8_t*>(in.MpispVersion.data()),
                   std::min<size_t>(16, in.MpispVersion.size())),
           16);
    putRaw(r + 0x310,
           cString(reinterpret_cast<const uint8_t*>(in.Mpisp2Version.data()),
                   std::min<size_t>(16, in.Mpisp2Version.size())),
           16);
    std::memcpy(r + 0x340, kMpInfoToolVersion.data(), kMpInfoToolVersion.size());
    putKiB(r + 0x348, in.IspCore0Size);
    putKiB(r + 0x34C, in.IspCore1Size);

    std::memcpy(r + 0x400, driveTable.data(), std::min<size_t>(512, driveTable.size()));
    auto rec = flashRecordBytes(in.Record);
    std::memcpy(r + 0x600, rec.data(), rec.size());

    int year = in.Year, month = in.Month;
    if (year == 0) {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        year = tm.tm_year + 1900;
        month = tm.tm_mon + 1;
    }
    std::string serial = cString(r + 0x200, 20);
    std::string nqn = format("nqn.%d-%02d.com.%s:nvm-subsystem-sn-%.20s", year, month,
                             in.SubNqnDomainName.c_str(), serial.c_str());
    putRaw(r + 0x800, nqn, 0x7FF); // the rest of the record stays zero: the terminator
    flags |= Nqn;

    std::copy(tag.begin(), tag.end(), r + 0x3C0);
    putLe32(r + 0x214, flags);
    return res;
}

} // namespace mp
