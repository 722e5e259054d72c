// Synthetic firmware images of a demo station. Their contents are noise
// from a fixed pseudo-random seed (so a regenerated station holds the same
// bytes), but their structure is what the tool and the emulated drive read:
// CSS header tables with correct digests and signatures, the key manifest,
// the key-set byte, the CID area starting "ISP Rev:" and the firmware tag.
#pragma once

#include "tools/mkstation/StationKeys.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mp::station {

// Two-core set: core 1 above 0x20000 bytes, so that image assembly refills
// the digest of the first entry after it has filled the CID area.
inline constexpr uint32_t kCore1Size = 0x28000;
inline constexpr uint32_t kCore0Size = 0x40000;
inline constexpr uint32_t kBootIspSize = 0x5000;
// Encrypted set: boot ISP (0x5000), then the ISP part: core 1 (0x20000)
// followed by core 0.
inline constexpr uint32_t kEncCore1Size = 0x20000;
inline constexpr uint32_t kEncCore0Size = 0x40000;
inline constexpr uint32_t kEncIspLength = kEncCore1Size + kEncCore0Size;
inline constexpr uint32_t kEncFileSize = kBootIspSize + kEncIspLength;
inline constexpr uint32_t kMpIspSize = 0x10000;
inline constexpr uint32_t kMpIsp2Size = 0x8000;
inline constexpr uint32_t kSpiImageSize = 0x10000;
inline constexpr uint32_t kDriveTableSize = 2048;

inline constexpr uint32_t kKeyManifestSize = 0x400;
// Where the key manifest sits: in core 1 of two-core images and the MPISP
// images, in the boot part of encrypted images.
inline constexpr uint32_t kKeyManifestOffset = 0x800;
inline constexpr uint32_t kEncKeyManifestOffset = 0x4000;
// The key-set byte lives in the signed half of the CSS header, behind the
// table, so stamping it never disturbs a digest.
inline constexpr uint16_t kKeySetOffset = 0x3F0;

inline constexpr size_t kCidSize = 4096;
inline constexpr uint32_t kCidFromEnd = 0x10000;
inline constexpr uint32_t kTagInCore0 = 0xFFF0;

// Deterministic bytes from a label: the same label gives the same bytes.
uint64_t seedOf(std::string_view label);
void fillPseudoRandom(std::span<uint8_t> out, uint64_t seed);

struct ImageContext {
    std::span<const uint8_t> keyManifest; // kKeyManifestSize bytes
    std::span<const uint8_t> cidArea;     // kCidSize bytes, begins "ISP Rev:"
    std::array<uint8_t, 16> tag{};        // firmware tag; its first 8 bytes are the default revision
    uint8_t keySetValue = 0;
    const RsaKey* signer = nullptr; // signs the CSS headers the drive checks
    std::string seedLabel;          // firmware folder, so families differ
};

struct TwoCoreImages {
    std::vector<uint8_t> core0;
    std::vector<uint8_t> core1;
};

std::vector<uint8_t> makeKeyManifest(std::string_view seedLabel);
TwoCoreImages makeTwoCoreIsp(const ImageContext& ctx, bool rdt);
std::vector<uint8_t> makeBootIsp(const ImageContext& ctx);
std::vector<uint8_t> makeEncryptedIsp(const ImageContext& ctx, bool rdt);
// version: the last 16 bytes of the image (the MPISP version text).
std::vector<uint8_t> makeMpIsp(const ImageContext& ctx, bool second, std::string_view version);
std::vector<uint8_t> makeSpiImage(std::string_view seedLabel);
std::vector<uint8_t> makeDriveSettingTemplate(std::string_view seedLabel);

// Checks every CSS entry's digest (parts cut at the image's end), as the
// drive does; empty when all hold, else the first problem.
std::string cssDigestProblem(std::span<const uint8_t> image);

} // namespace mp::station
