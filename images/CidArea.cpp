/*
 * Writes main-window values into a CID area in place: firmware revision, model name, the six ids,
 * the ASPM bits, thermal throttle, temperature offsets and the PS0 clocks. fillCidArea stops at
 * once when the "ISP Rev:" signature is missing. The Parvex enable pair then gates every field
 * after the model name, and each panel's shown flag gates its own bytes.
 */
#include "images/CidArea.h"

#include "common/ByteOrder.h"
#include "common/NumberUtil.h"

#include <algorithm>

namespace mp {

void putTextField(std::span<uint8_t> field, std::string_view text, uint8_t pad) {
    // Padding first leaves pad bytes behind shorter text; longer text is cut to the field.
    std::fill(field.begin(), field.end(), pad);
    size_t n = std::min(field.size(), text.size());
    std::copy_n(text.begin(), n, field.begin());
}

bool cidAreaInClear(std::span<const uint8_t> area) {
    return area.size() >= kCidSignature.size() &&
           std::equal(kCidSignature.begin(), kCidSignature.end(), area.begin());
}

uint16_t idEditValue(std::string_view text) {
    // The parsed value is cut to its low 16 bits; text that gives no value writes 0.
    return uint16_t(hexNumber32(trim(text), 8).value_or(0));
}

void fillCidArea(std::span<uint8_t, kCidAreaSize> a, const CidFillInput& in,
                 std::optional<std::array<uint8_t, 8>> defaultFwRevision) {
    if (!cidAreaInClear(a)) return;
    uint8_t pad = padByte(in.NotPaddingSpace);

    auto rev = a.subspan(0x008, 8);
    // The typed revision comes first, then the default tag bytes, then a field of pad bytes.
    if (!in.FwRevision.empty())
        putTextField(rev, in.FwRevision, pad);
    else if (defaultFwRevision)
        std::copy(defaultFwRevision->begin(), defaultFwRevision->end(), rev.begin());
    else
        std::fill(rev.begin(), rev.end(), pad);

    if (in.EnableUpdatePX) putTextField(a.subspan(0x128, 40), in.ModelName, pad);
    if (!(in.ParvexEnableShown && in.ParvexEnableChecked)) return;

    if (in.EnableUpdatePX) {
        for (size_t i = 0; i < in.Ids.size(); ++i)
            if (!trim(in.Ids[i]).empty()) putLe16(&a[kCidIdOffsets[i]], idEditValue(in.Ids[i]));
    }
    if (in.AspmPanelShown) {
        // Bits 2 and 3 are cleared first, so an unticked box turns its bit off.
        uint8_t b = a[0x222] & uint8_t(~0x0C);
        if (in.AspmL12) b |= 0x04;
        if (in.AspmL11) b |= 0x08;
        a[0x222] = b;
    }
    if (in.ThermalPanelShown) {
        if (in.ThermalThrottle) {
            a[0x380] |= 0x01;
            for (size_t i = 0; i < 3; ++i)
                putLe16(&a[0x383 + 2 * i], uint16_t(leadingDecimalOr(in.MT[i], 0)));
        } else {
            // Only the enable bit is cleared; the MT words keep their old values.
            a[0x380] &= uint8_t(~0x01);
        }
    }
    if (in.TemperatureOffsetShown) {
        for (size_t i = 0; i < 6; ++i)
            a[0x3B1 + 2 * i] = uint8_t(leadingDecimalOr(in.TemperatureOffsets[i], 0));
    }
    if (in.ClockPanelShown) {
        putLe16(&a[0x390], uint16_t(in.PS0SysClock));
        putLe16(&a[0x392], uint16_t(in.PS0LDPCClock));
        putLe16(&a[0x394], uint16_t(in.PS0FlashClock));
    }
}

} // namespace mp
