// The CID area: the first 4096 bytes of the Parvex table as it sits in an
// ISP image, holding the identity values the NVMe host sees.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mp {

inline constexpr size_t kCidAreaSize = 4096;
inline constexpr std::string_view kCidSignature = "ISP Rev:";

// Fixed-width text field: pad bytes first, then the text over its start
// (cut to the field), no terminator.
void putTextField(std::span<uint8_t> field, std::string_view text, uint8_t pad);
inline uint8_t padByte(bool notPaddingSpace) {
    return notPaddingSpace ? 0x00 : 0x20;
}

// The main-window values the CID area takes.
struct CidFillInput {
    bool NotPaddingSpace = true;
    bool EnableUpdatePX = false;
    std::string FwRevision; // EDT_FwRevision (empty: default revision)
    std::string ModelName;  // EDT_ModelName
    bool ParvexEnableShown = true;
    bool ParvexEnableChecked = true;
    // EDT_PciVID, EDT_PciDID, EDT_PciSVID, EDT_PciSSID, EDT_NvmeVid, EDT_NvmeSSVid
    std::array<std::string, 6> Ids;
    bool AspmPanelShown = false; // PL_SetPower
    bool AspmL12 = false;
    bool AspmL11 = false;
    bool ThermalPanelShown = false; // PL_ThermalThrottle
    bool ThermalThrottle = false;
    std::array<std::string, 3> MT;       // EDT_MT1 ... EDT_MT3
    bool TemperatureOffsetShown = false; // BTN_TemperatureOffsetSet
    std::array<std::string, 6> TemperatureOffsets;
    bool ClockPanelShown = false; // PL_SetClock
    int32_t PS0SysClock = 0;      // MHz of the selected items
    int32_t PS0LDPCClock = 0;
    int32_t PS0FlashClock = 0;
};

// CID offsets of the six ids, in the order of CidFillInput::Ids.
inline constexpr std::array<size_t, 6> kCidIdOffsets = {0x200, 0x202, 0x232, 0x234, 0x29A, 0x29C};

bool cidAreaInClear(std::span<const uint8_t> area);

// Fills the area in place; an area without "ISP Rev:" is left alone.
// defaultFwRevision: the 8 tag bytes used when EDT_FwRevision is empty.
void fillCidArea(std::span<uint8_t, kCidAreaSize> area, const CidFillInput& in,
                 std::optional<std::array<uint8_t, 8>> defaultFwRevision);

// 16-bit value of an id edit: leading hex digits of the trimmed text.
uint16_t idEditValue(std::string_view text);

} // namespace mp
