/*
 * Builds the bytes of each helper file at the size its constant gives, picking the 64-bit or
 * 32-bit build from whether the process runs under WOW64.
 */
#include "pcicheck/HelperFiles.h"

#include <algorithm>
#include <string_view>

namespace mp {

namespace {

// Zero-filled, with 'M' and 'Z' in the first two bytes and the tag copied in from offset 0x40; the
// tag must fit inside `bytes`.
std::vector<uint8_t> image(size_t bytes, std::string_view tag) {
    std::vector<uint8_t> out(bytes, 0);
    out[0] = 'M';
    out[1] = 'Z';
    std::copy(tag.begin(), tag.end(), out.begin() + 0x40);
    return out;
}

} // namespace

bool uses64BitHelpers(Os& os) {
    return os.isWow64Process();
}

std::vector<uint8_t> pciCheckDriverImage(bool build64) {
    return build64 ? image(kPciCheckDriverBytes64, "KV5190DL MPTool PciCheck driver, 64-bit build")
                   : image(kPciCheckDriverBytes32, "KV5190DL MPTool PciCheck driver, 32-bit build");
}

std::vector<uint8_t> drvInstallImage(bool build64) {
    return build64 ? image(kDrvInstallBytes64, "KV5190DL MPTool driver installer, 64-bit build")
                   : image(kDrvInstallBytes32, "KV5190DL MPTool driver installer, 32-bit build");
}

} // namespace mp
