// The CSS header table of firmware images: up to 7 entries of 48 bytes from
// byte 0x290, each naming a part of the file (type, offset, length) and
// carrying its SHA-256 digest.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace mp {

inline constexpr size_t kCssTableOffset = 0x290;
inline constexpr size_t kCssEntrySize = 48;
inline constexpr size_t kCssMaxEntries = 7;
inline constexpr size_t kCssScanEntries = 4;
inline constexpr size_t kCssDigestOffset = 16;
inline constexpr size_t kCssHeaderSize = 0x400;

namespace css_type {
inline constexpr uint32_t Unknown = 0;
inline constexpr uint32_t DramInit = 1;
inline constexpr uint32_t MpIsp = 2;
inline constexpr uint32_t BootIsp = 3;
inline constexpr uint32_t CidPage = 4;
inline constexpr uint32_t Isp = 5;
inline constexpr uint32_t OpRom = 6;
inline constexpr uint32_t Rdt = 7;
inline constexpr uint32_t Parameter = 8;
inline constexpr uint32_t KeyManifest = 9;
inline constexpr uint32_t KeyManifestEntry = 0x100; // type the key manifest entry carries
inline constexpr uint32_t End = 0xFFFFFFFF;
} // namespace css_type

struct CssEntry {
    size_t index = 0;
    size_t position = 0; // 0x290 + 48 * index; 0 for "none"
    uint32_t type = 0;
    uint32_t offset = 0;
    uint32_t length = 0;

    bool present() const { return position != 0; }
    // Offset + length inside a file of that size (64-bit sum, no wrap).
    bool fitsIn(uint64_t size) const { return uint64_t(offset) + length <= size; }
};

// "UNKNOWN", "DRAMINIT", ... "KEY_MANIFEST" (also for 0x100); "UNKNOWN" for
// other values.
std::string_view cssPartTypeName(uint32_t type);

// Entry index of an image; nothing when the image is too short to hold it.
std::optional<CssEntry> cssEntry(std::span<const uint8_t> image, size_t index);

inline bool cssEndsTable(uint32_t type) {
    return type == 0 || type == css_type::End;
}

// The first entries (at most 4) up to an ending entry.
struct CssEntries {
    std::array<CssEntry, kCssScanEntries> e{};
    size_t count = 0;
};
CssEntries cssScanEntries(std::span<const uint8_t> image);

// Header accessors; a returned entry with position 0 means "none".
CssEntry findIspEntry(std::span<const uint8_t> image);     // type 5 or 7
CssEntry findBootIspEntry(std::span<const uint8_t> image); // type 3
// Key manifest: the first of all 7 entries with type 0x100.
CssEntry findKeyManifestEntry(std::span<const uint8_t> image);

// SHA-256 (OpenSSL EVP; the CPU's SHA instructions where it has them).
std::array<uint8_t, 32> sha256(std::span<const uint8_t> data);

// Writes the digest of data into the entry's digest field of image.
void putCssDigest(std::span<uint8_t> image, const CssEntry& entry, std::span<const uint8_t> data);

} // namespace mp
