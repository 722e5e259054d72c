// ISP image assembly: turns the maker's image files of the firmware folder
// into the images that are downloaded, and writes them as files.
#pragma once

#include "images/CssHeader.h"
#include "images/ImageSettings.h"
#include "images/Messages.h"
#include "images/SigningLibrary.h"
#include "settings/FlashDb.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mp {

inline constexpr uint32_t kIspCore1Size = 0x20000;
// A fully encrypted firmware file (its CID area not in clear) keeps its
// boot ISP, the first kEncryptedBootSize bytes (CSS header, boot code, key
// manifest), in clear: the drive checks the boot ISP as it arrives, and the
// key manifest can be replaced in place. Everything from kEncryptedBootSize
// to the end (the ISP, sent to the drive as the package) is one AES-256-CBC
// chain without padding under the station's ISP key and IV, starting afresh
// at that offset, so the drive can decrypt the package on its own.
inline constexpr uint32_t kEncryptedBootSize = 0x5000;
inline constexpr uint32_t kCidFromEnd = 0x10000;
inline constexpr std::string_view kKeyManifestFile = "KeyManifest_KVR.bin";
inline constexpr std::string_view kParvexTablePath = "Parvex\\Parvex5190.bin";

enum class IspVariant { Plain = 0, AA = 1, AB = 2 };
std::string_view variantSuffix(IspVariant v); // "", "_AA", "_AB"

// What one preparation run works with.
struct ImageJob {
    const ImageSettings& settings;
    FlashSelection& flash; // firmware folder in, image sizes out
    MessageSink& messages;
    SigningLibrary& signer;

    std::string firmwareFile(std::string_view name) const;
};

// Generate ISP files: builds and writes one variant into outFolder (a local
// folder that exists). On success the buffer's first imageSize bytes hold the
// image (decrypted for a fully encrypted file) and the flash selection's
// image sizes are updated.
bool generateIspFiles(ImageJob& job, const std::string& outFolder, bool rdt, IspVariant variant,
                      std::span<uint8_t> buffer, size_t* imageSize = nullptr);

// Steps shared with the MPISP images of the Linux file set. Each shows its
// message and returns false on failure; each does nothing (true) when its
// switches are off. imagePath names the image in the key-manifest message;
// the manifest must end at or before clearEnd (the end of the bytes that are
// not enciphered).
bool replaceKeyManifest(ImageJob& job, std::span<uint8_t> image, std::string_view imagePath,
                        size_t clearEnd = SIZE_MAX);
bool stampKeySet(ImageJob& job, std::span<uint8_t> image);
bool signCssHeader(ImageJob& job, std::span<uint8_t> image);

// Writes a whole output file; shows an error when it cannot be written.
bool writeOutput(ImageJob& job, const std::string& folder, std::string_view name,
                 std::span<const uint8_t> data);
void deleteOutputs(const std::string& folder, std::initializer_list<std::string_view> names);

} // namespace mp
