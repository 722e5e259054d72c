#include "tools/mkstation/FirmwareImages.h"

#include "common/ByteOrder.h"
#include "common/NumberUtil.h"
#include "images/CssHeader.h"
#include "images/IspImage.h"

#include <algorithm>
#include <cstring>

namespace mp::station {

// A fully encrypted file keeps exactly its boot ISP in clear, and the tool
// replaces the key manifest there; both must agree with the tool's layout.
static_assert(kBootIspSize == mp::kEncryptedBootSize);
static_assert(kEncKeyManifestOffset + kKeyManifestSize <= kBootIspSize);

namespace {

struct Part {
    uint32_t type = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

// Writes the table, ends it, and fills the digests over image (the header
// is image's first 0x400 bytes).
void writeCssTable(std::span<uint8_t> image, std::initializer_list<Part> parts) {
    uint8_t* table = image.data() + kCssTableOffset;
    std::memset(table, 0, kCssMaxEntries * kCssEntrySize);
    size_t i = 0;
    for (const Part& p : parts) {
        uint8_t* e = table + i * kCssEntrySize;
        putLe32(e + 0, p.type);
        putLe32(e + 4, p.offset);
        putLe32(e + 8, p.length);
        ++i;
    }
}

void fillCssDigests(std::span<uint8_t> image) {
    for (size_t i = 0; i < kCssMaxEntries; ++i) {
        auto e = cssEntry(image, i);
        if (!e || cssEndsTable(e->type)) break;
        if (e->offset >= image.size()) continue;
        size_t len = std::min<size_t>(e->length, image.size() - e->offset);
        putCssDigest(image, *e, image.subspan(e->offset, len));
    }
}

// A header's own fields besides the table: a marker the eye can find in a
// dump, and the key-set byte.
void stampHeader(std::span<uint8_t> header, std::string_view marker, uint8_t keySet) {
    std::memset(header.data(), 0, kCssHeaderSize);
    std::memcpy(header.data(), marker.data(), std::min<size_t>(marker.size(), 0x40));
    header[kKeySetOffset] = keySet;
}

void seal(std::span<uint8_t> image, const ImageContext& ctx) {
    fillCssDigests(image);
    if (ctx.signer) ctx.signer->signCssHeader(image.first(kCssHeaderSize));
}

std::vector<uint8_t> noise(size_t size, const ImageContext& ctx, std::string_view what) {
    std::vector<uint8_t> out(size);
    fillPseudoRandom(out, seedOf(ctx.seedLabel + "|" + std::string(what)));
    return out;
}

void placeCidAndTag(std::span<uint8_t> core0, const ImageContext& ctx) {
    std::memcpy(core0.data() + core0.size() - kCidFromEnd, ctx.cidArea.data(), kCidSize);
    std::memcpy(core0.data() + kTagInCore0, ctx.tag.data(), ctx.tag.size());
}

uint32_t ispType(bool rdt) {
    return rdt ? css_type::Rdt : css_type::Isp;
}

} // namespace

uint64_t seedOf(std::string_view label) {
    uint64_t h = 0xCBF29CE484222325ull; // FNV-1a
    for (char c : label) {
        h ^= uint8_t(c);
        h *= 0x100000001B3ull;
    }
    return h;
}

void fillPseudoRandom(std::span<uint8_t> out, uint64_t seed) {
    uint64_t x = seed;
    for (size_t i = 0; i < out.size(); i += 8) {
        // splitmix64: fast, and the same on every machine.
        uint64_t z = (x += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        for (size_t b = 0; b < 8 && i + b < out.size(); ++b)
            out[i + b] = uint8_t(z >> (8 * b));
    }
}

std::vector<uint8_t> makeKeyManifest(std::string_view seedLabel) {
    std::vector<uint8_t> km(kKeyManifestSize);
    fillPseudoRandom(km, seedOf(std::string(seedLabel) + "|keymanifest"));
    std::memcpy(km.data(), "KVRKEYMF", 8);
    return km;
}

TwoCoreImages makeTwoCoreIsp(const ImageContext& ctx, bool rdt) {
    std::string what = rdt ? "rdt" : "isp";
    TwoCoreImages out;
    out.core1 = noise(kCore1Size, ctx, what + "|core1");
    out.core0 = noise(kCore0Size, ctx, what + "|core0");
    placeCidAndTag(out.core0, ctx);

    // The drive receives core 1 followed by core 0; the header of core 1
    // describes that whole image.
    std::vector<uint8_t> image(out.core1.size() + out.core0.size());
    stampHeader(image, rdt ? "KV5190DL RDT CORE1" : "KV5190DL ISP CORE1", ctx.keySetValue);
    std::memcpy(image.data() + kCssHeaderSize, out.core1.data() + kCssHeaderSize,
                kCore1Size - kCssHeaderSize);
    std::memcpy(image.data() + kCore1Size, out.core0.data(), kCore0Size);
    std::memcpy(image.data() + kKeyManifestOffset, ctx.keyManifest.data(), kKeyManifestSize);
    writeCssTable(image, {{ispType(rdt), uint32_t(kCssHeaderSize), uint32_t(image.size() - kCssHeaderSize)},
                          {css_type::KeyManifestEntry, kKeyManifestOffset, kKeyManifestSize}});
    seal(image, ctx);
    std::memcpy(out.core1.data(), image.data(), kCore1Size);
    return out;
}

std::vector<uint8_t> makeBootIsp(const ImageContext& ctx) {
    std::vector<uint8_t> boot = noise(kBootIspSize, ctx, "bootisp");
    stampHeader(boot, "KV5190DL BOOTISP", ctx.keySetValue);
    writeCssTable(boot, {{css_type::BootIsp, kCssHeaderSize, kBootIspSize - kCssHeaderSize}});
    seal(boot, ctx);
    return boot;
}

std::vector<uint8_t> makeEncryptedIsp(const ImageContext& ctx, bool rdt) {
    std::string what = rdt ? "encrdt" : "encisp";
    std::vector<uint8_t> image = noise(kEncFileSize, ctx, what);
    std::span<uint8_t> all(image);
    std::span<uint8_t> isp = all.subspan(kBootIspSize, kEncIspLength);
    placeCidAndTag(isp.subspan(kEncCore1Size), ctx);

    // The ISP part carries a header of its own: it is the package the drive
    // receives, and the drive looks for the table there. It covers core 1
    // only, which assembly never changes, so its signature holds.
    stampHeader(isp, rdt ? "KV5190DL RDT PACKAGE" : "KV5190DL ISP PACKAGE", ctx.keySetValue);
    writeCssTable(isp, {{ispType(rdt), kCssHeaderSize, kEncCore1Size - kCssHeaderSize}});
    seal(isp.first(kEncCore1Size), ctx);

    stampHeader(all, rdt ? "KV5190DL RDT ENCRYPTED" : "KV5190DL ISP ENCRYPTED", ctx.keySetValue);
    std::memcpy(image.data() + kEncKeyManifestOffset, ctx.keyManifest.data(), kKeyManifestSize);
    writeCssTable(all, {{css_type::BootIsp, kCssHeaderSize, kBootIspSize - kCssHeaderSize},
                        {css_type::KeyManifestEntry, kEncKeyManifestOffset, kKeyManifestSize},
                        {ispType(rdt), kBootIspSize, kEncIspLength}});
    seal(all, ctx);
    return image;
}

std::vector<uint8_t> makeMpIsp(const ImageContext& ctx, bool second, std::string_view version) {
    uint32_t size = second ? kMpIsp2Size : kMpIspSize;
    std::vector<uint8_t> image = noise(size, ctx, second ? "mpisp2" : "mpisp");
    stampHeader(image, second ? "KV5190DL MPISP2" : "KV5190DL MPISP", ctx.keySetValue);
    std::memcpy(image.data() + kKeyManifestOffset, ctx.keyManifest.data(), kKeyManifestSize);
    std::array<char, 16> v{};
    std::memcpy(v.data(), version.data(), std::min(version.size(), v.size()));
    std::memcpy(image.data() + size - v.size(), v.data(), v.size());
    writeCssTable(image, {{second ? css_type::DramInit : css_type::MpIsp, uint32_t(kCssHeaderSize),
                           uint32_t(size - kCssHeaderSize)},
                          {css_type::KeyManifestEntry, kKeyManifestOffset, kKeyManifestSize}});
    seal(image, ctx);
    return image;
}

std::vector<uint8_t> makeSpiImage(std::string_view seedLabel) {
    std::vector<uint8_t> spi(kSpiImageSize);
    fillPseudoRandom(spi, seedOf(std::string(seedLabel) + "|spi"));
    std::memcpy(spi.data(), "KV5190DL SPI ROM", 16);
    return spi;
}

std::vector<uint8_t> makeDriveSettingTemplate(std::string_view seedLabel) {
    // The fields the tool sets are overwritten at every build; the rest is
    // the maker's and passed on as it stands, so it is left mostly zero
    // with a recognisable version word at the end.
    std::vector<uint8_t> t(kDriveTableSize, 0);
    putLe32(t.data() + 0x078, 0x00000100); // a template bit beside "keep RDT result"
    std::memcpy(t.data() + kDriveTableSize - 16, "DST5190DL V0100", 15);
    (void)seedLabel;
    return t;
}

std::string cssDigestProblem(std::span<const uint8_t> image) {
    size_t n = 0;
    for (size_t i = 0; i < kCssMaxEntries; ++i) {
        auto e = cssEntry(image, i);
        if (!e) return "image shorter than its CSS header";
        if (cssEndsTable(e->type)) break;
        ++n;
        if (e->offset >= image.size()) return format("entry %zu starts beyond the image", i);
        size_t len = std::min<size_t>(e->length, image.size() - e->offset);
        auto d = sha256(image.subspan(e->offset, len));
        if (!std::equal(d.begin(), d.end(), image.begin() + long(e->position + kCssDigestOffset)))
            return format("entry %zu (%s) has a wrong digest", i,
                          std::string(cssPartTypeName(e->type)).c_str());
    }
    if (n == 0) return "no CSS header table";
    return {};
}

} // namespace mp::station
