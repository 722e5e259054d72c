/*
 * Reads the CSS header table and writes entry digests. cssEntry decodes one 48-byte entry from
 * three little-endian words. The ISP and boot ISP finders look only at the first four entries and
 * stop at an ending type. The key manifest finder walks all seven entries. Position 0 can stand
 * for "none" because real entries start at 0x290.
 */
#include "images/CssHeader.h"

#include "common/ByteOrder.h"

#include <openssl/evp.h>

#include <algorithm>

namespace mp {

std::string_view cssPartTypeName(uint32_t type) {
    static constexpr std::string_view kNames[] = {"UNKNOWN",   "DRAMINIT",    "MPISP", "BOOTISP",
                                                  "CIDPAGE",   "ISP",         "OPROM", "RDT",
                                                  "PARAMETER", "KEY_MANIFEST"};
    // 0x100 lies outside the name list, so it is matched before the index lookup.
    if (type == css_type::KeyManifestEntry) return "KEY_MANIFEST";
    return type < std::size(kNames) ? kNames[type] : kNames[0];
}

std::optional<CssEntry> cssEntry(std::span<const uint8_t> image, size_t index) {
    size_t pos = kCssTableOffset + kCssEntrySize * index;
    // A short image yields nothing instead of a read past its end.
    if (index >= kCssMaxEntries || image.size() < pos + kCssEntrySize) return std::nullopt;
    const uint8_t* p = image.data() + pos;
    return CssEntry{index, pos, getLe32(p), getLe32(p + 4), getLe32(p + 8)};
}

CssEntries cssScanEntries(std::span<const uint8_t> image) {
    CssEntries out;
    for (size_t i = 0; i < kCssScanEntries; ++i) {
        auto e = cssEntry(image, i);
        // Entries after the first missing or ending one are never looked at.
        if (!e || cssEndsTable(e->type)) break;
        out.e[out.count++] = *e;
    }
    return out;
}

namespace {
template <typename Pred> CssEntry findScanned(std::span<const uint8_t> image, Pred pred) {
    CssEntries all = cssScanEntries(image);
    for (size_t i = 0; i < all.count; ++i)
        if (pred(all.e[i].type)) return all.e[i];
    return {};
}
} // namespace

CssEntry findIspEntry(std::span<const uint8_t> image) {
    return findScanned(image, [](uint32_t t) { return t == css_type::Isp || t == css_type::Rdt; });
}

CssEntry findBootIspEntry(std::span<const uint8_t> image) {
    return findScanned(image, [](uint32_t t) { return t == css_type::BootIsp; });
}

CssEntry findKeyManifestEntry(std::span<const uint8_t> image) {
    for (size_t i = 0; i < kCssMaxEntries; ++i) {
        auto e = cssEntry(image, i);
        // Ending types do not stop this walk; only an image too short for the next entry does.
        if (!e) break;
        if (e->type == css_type::KeyManifestEntry) return *e;
    }
    return {};
}

std::array<uint8_t, 32> sha256(std::span<const uint8_t> data) {
    std::array<uint8_t, 32> md{};
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md.data(), &len, EVP_sha256(), nullptr);
    return md;
}

void putCssDigest(std::span<uint8_t> image, const CssEntry& entry, std::span<const uint8_t> data) {
    auto md = sha256(data);
    // The 32 digest bytes fill entry bytes 16 to 47, the end of the 48-byte entry.
    std::copy(md.begin(), md.end(), image.begin() + ptrdiff_t(entry.position + kCssDigestOffset));
}

} // namespace mp
