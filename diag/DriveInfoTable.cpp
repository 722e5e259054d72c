/*
 * Checks a drive information table's signature and splits a linear flash unit number into block,
 * plane, CE, channel and logical unit using the table's P, C, U and D bytes; every table byte is
 * read through byteAt.
 */
#include "diag/DriveInfoTable.h"

#include <array>
#include <cstring>
#include <string_view>

namespace mp {

namespace {

bool beginsWith(std::span<const uint8_t> table, std::string_view text) {
    // A table shorter than the signature never matches.
    return table.size() >= text.size() && std::memcmp(table.data(), text.data(), text.size()) == 0;
}

} // namespace

bool driveInfoSignatureKnown(std::span<const uint8_t> table) {
    static constexpr std::array<std::string_view, 3> kSignatures = {"KV5150PARA", "KV5170PARA", "KV5190PARA"};
    for (auto s : kSignatures)
        if (beginsWith(table, s)) return true;
    return false;
}

bool driveInfoIs5190(std::span<const uint8_t> table) {
    return beginsWith(table, "KV5190PARA");
}

std::optional<FlashAddress> UnitToFlashAddress(std::span<const uint8_t> table, uint32_t unit) {
    const uint32_t P = byteAt(table, driveinfo::Planes);
    const uint32_t C = byteAt(table, driveinfo::CesPerChannel);
    const uint32_t U = byteAt(table, driveinfo::UnitsPerStripe);
    const uint32_t D = byteAt(table, driveinfo::Dies);
    if (P == 0 || C == 0 || U == 0 || D == 0) return std::nullopt;

    FlashAddress a;
    // Example with P=2, C=4, U=16, D=2 and unit 53: block 53/32 = 1, r = 21, plane 21/16 = 1, s =
    // 5, CE 5%4 = 1, t = 1, channel 1/2 = 0, logical unit 1%2 = 1.
    a.block = unit / (U * P);
    const uint32_t r = unit % (U * P);
    a.plane = r / U;
    const uint32_t s = r % U;
    a.ce = s % C;
    const uint32_t t = s / C;
    a.channel = t / D;
    a.logicalUnit = t % D;
    return a;
}

} // namespace mp
