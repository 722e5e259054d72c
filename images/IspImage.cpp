/*
 * Assembles the downloadable images from the maker's ISP files in the firmware folder, in one of
 * two layouts chosen by EnabledFwEncryption. One layout is a single file whose part after the boot
 * ISP may be enciphered; the other joins a core-1 file and a core-0 file, core 1 first.
 * generateIspFiles dispatches to the layout, and each path reads into the caller's buffer, fills
 * the CID area from the Parvex table and the settings, replaces the key manifest, stamps the key
 * set, writes CSS digests, signs, writes the output files and records image sizes in job.flash.
 * The MPISP images reuse the shared steps.
 */
#include "images/IspImage.h"

#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "images/CidArea.h"
#include "settings/ProductConfig.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mp {

namespace {

constexpr std::string_view kInsufficientBuffer = "insufficient ISP buffer assign";
constexpr std::string_view kLoadIspFail = "Load ISP bin file fail";
constexpr std::string_view kAutoSignFail = "Auto Sign CSS Header FAIL !";
// Boot ISP files are small; anything near this is the wrong file.
constexpr uint64_t kMaxBootFile = 64u << 20;

// Shows the text and returns false, so a failing step can end with a single return fail(...).
bool fail(ImageJob& job, std::string_view text) {
    job.messages.error(text);
    return false;
}

std::string cssInvalid(uint32_t type) {
    return std::string(cssPartTypeName(type)) + " CSS Header invalid, please check it";
}

// Joins stem, variant suffix and tail: withV("MicroCode", IspVariant::AA) gives
// "MicroCode_AA.bin", and the plain variant gives "MicroCode.bin".
std::string withV(std::string_view stem, IspVariant v, std::string_view tail = ".bin") {
    return std::string(stem) + std::string(variantSuffix(v)) + std::string(tail);
}

// A plain build replaces both alternative builds; an alternative build
// replaces the plain one only, so AA and AB can stand side by side.
void deleteOtherVariants(const std::string& folder, std::string_view stem, IspVariant keep) {
    if (keep == IspVariant::Plain) {
        deleteFile(joinPath(folder, withV(stem, IspVariant::AA)));
        deleteFile(joinPath(folder, withV(stem, IspVariant::AB)));
    } else {
        deleteFile(joinPath(folder, withV(stem, IspVariant::Plain)));
    }
}

// Fills the CID area at cidOffset: takes "Parvex5190.bin" over it, writes
// the main-window values and, for RDT runs, the RDT setting block.
bool fillImageCid(ImageJob& job, std::span<uint8_t> image, size_t cidOffset, size_t tagOffset, bool twoCore) {
    std::span<uint8_t, kCidAreaSize> area(image.data() + cidOffset, kCidAreaSize);
    // This is the file prepareParvexTable writes into the firmware folder. Without it the area
    // keeps the image's own bytes, and a two-core build reports the missing file but goes on.
    std::string parvex = job.firmwareFile(kParvexTablePath);
    if (fileExists(parvex)) {
        // A shorter file would leave the area half old, half new.
        if (readFileAt(parvex, 0, area) != kCidAreaSize)
            return fail(job, "\"" + parvex + "\" is shorter than 4096 bytes");
    } else if (twoCore) {
        job.messages.error("Parvex file not found");
    }
    // The eight bytes at the firmware tag go to fillCidArea only when all of them lie inside the
    // image; for a two-core image with a 0x20000-byte core 1 the tag sits at 0x2FFF0.
    std::optional<std::array<uint8_t, 8>> defRev;
    if (tagOffset + 8 <= image.size()) {
        defRev.emplace();
        std::copy_n(image.begin() + ptrdiff_t(tagOffset), 8, defRev->begin());
    }
    const ImageSettings& s = job.settings;
    fillCidArea(area, s.Cid, defRev);
    // The RDT setting block is written only when the RDT button is shown and RDT is checked.
    if (s.RdtSetShown && s.DoRDT)
        fillRdtSettingBlock(area.subspan(kRdtSettingCidOffset), s.Rdt, s.RdtVisibility);
    return true;
}

bool readInto(const std::string& path, std::span<uint8_t> dst) {
    return readFileAt(path, 0, dst) == dst.size();
}

// Decrypts a copy of the ISP part and takes it into the image only when its
// CID area then reads in clear: a wrong key decrypts to noise, and the CID
// area is the one thing we can recognise. The files already written keep
// the bytes as delivered.
bool decryptIspPart(ImageJob& job, std::span<uint8_t> image) {
    // Works on a copy of everything from 0x5000 to the end, so a failed decryption leaves the
    // image untouched.
    std::vector<uint8_t> part(image.begin() + kEncryptedBootSize, image.end());
    // Without 0x10000 bytes there is no CID area to test the result against.
    if (part.size() < kCidFromEnd) return fail(job, "ISP Decrypt fail");
    std::array<uint8_t, 32> key{};
    std::array<uint8_t, 16> iv{};
    // Decryption runs only after the key and IV were loaded; a nonzero return from the library
    // counts as failure.
    bool ok = loadIspSecret(key, iv) && job.signer.decryptIsp(part, key, iv) == 0;
    // The secret is wiped on success and failure alike.
    wipeSecret(key);
    wipeSecret(iv);
    ok = ok && cidAreaInClear(std::span<const uint8_t>(part).subspan(part.size() - kCidFromEnd));
    if (!ok) return fail(job, "ISP Decrypt fail");
    std::copy(part.begin(), part.end(), image.begin() + kEncryptedBootSize);
    return true;
}

bool decryptImage(ImageJob& job, std::span<uint8_t> image, const CssEntry& isp) {
    // The cipher chain starts where the boot ISP ends; a package cut from
    // anywhere else could not be decrypted by the drive either.
    if (isp.offset != kEncryptedBootSize)
        return fail(job, format("ISP part of the encrypted image starts at 0x%X, not at 0x%X",
                                unsigned(isp.offset), unsigned(kEncryptedBootSize)));
    SigningLibrary& lib = job.signer;
    // The library is loaded here only when the caller has not loaded it, and only then unloaded
    // here, so a library the caller loaded stays loaded.
    bool loadedHere = false;
    if (!lib.loaded()) {
        if (!lib.load(job.settings.KeyFile)) return fail(job, "RSADLL.dll open fail");
        loadedHere = true;
    }
    bool ok = lib.hasDecrypt() ? decryptIspPart(job, image) : fail(job, "ISP Decrypt not support by RSADLL");
    if (loadedHere) lib.unload();
    return ok;
}

bool generateEncrypted(ImageJob& job, const std::string& out, bool rdt, IspVariant v,
                       std::span<uint8_t> buffer, size_t* imageSize) {
    // An RDT build has one file name with no variants; otherwise the variant picks ISP5190DL.bin,
    // ISP5190DL_AA.bin or ISP5190DL_AB.bin.
    std::string inName = rdt ? "ISP5190DL_RDT.bin" : withV("ISP5190DL", v);
    std::string path = job.firmwareFile(inName);
    uint64_t size = fileSize(path);
    // A file larger than the buffer is refused before reading; size 0 means the file is missing or
    // empty.
    if (size > buffer.size()) return fail(job, kInsufficientBuffer);
    if (size == 0 || !readInto(path, buffer.first(size_t(size)))) return fail(job, kLoadIspFail);
    if (size < kCidFromEnd)
        return fail(job,
                    "\"" + path + "\" is too small for an ISP image (" + std::to_string(size) + " bytes)");
    std::span<uint8_t> image = buffer.first(size_t(size));
    // The CID area is the last 0x10000 bytes: a 0x90000-byte file has it at 0x80000.
    size_t cidOffset = image.size() - kCidFromEnd;
    // This test decides the whole path. A clear file is filled, digested and signed here; an
    // enciphered one only gets its boot-part manifest replaced and is decrypted in the buffer at
    // the end.
    bool inClear = cidAreaInClear(image.subspan(cidOffset));

    // A fully encrypted file is clear only in its boot part; a manifest
    // written behind it would overwrite cipher text.
    if (!replaceKeyManifest(job, image, path, inClear ? image.size() : kEncryptedBootSize)) return false;

    CssEntry isp = findIspEntry(image);
    // Core 0 is the ISP entry less the fixed core 1: an entry of 0x60000 bytes gives 0x40000 for
    // core 0.
    job.flash.ispCore0Size = int64_t(isp.length) - kIspCore1Size;
    job.flash.ispCore1Size = kIspCore1Size;
    job.flash.bootIspSize = kEncryptedBootSize;

    if (inClear) {
        // The tag lies 0x2FFF0 bytes into the ISP part, which is 0xFFF0 past the end of core 1.
        if (!fillImageCid(job, image, cidOffset, size_t(isp.offset) + 0x2FFF0, false)) return false;
        if (!stampKeySet(job, image)) return false;
        CssEntries entries = cssScanEntries(image);
        // Every CSS entry must lie inside the file, and each gets the digest of its own range
        // unless DontFillSHA256 is set; signing follows once all digests are in place.
        for (size_t i = 0; i < entries.count; ++i) {
            const CssEntry& e = entries.e[i];
            if (!e.fitsIn(image.size())) return fail(job, cssInvalid(e.type));
            if (!job.settings.DontFillSHA256) putCssDigest(image, e, image.subspan(e.offset, e.length));
        }
        if (!signCssHeader(job, image)) return false;
    }

    std::string_view ispName = rdt ? "ISP5190DL_RDT.bin" : "ISP5190DL.bin";
    // The boot file is the first 0x5000 bytes, or the whole file when it is shorter; it is written
    // before the ISP entry is checked.
    std::span<const uint8_t> boot = image.first(std::min<size_t>(kEncryptedBootSize, image.size()));
    if (rdt) {
        if (!writeOutput(job, out, "BootISP5190DL_RDT.bin", boot)) return false;
    } else {
        if (!writeOutput(job, out, withV("BootISP5190DL", v), boot)) return false;
        deleteOtherVariants(out, "BootISP5190DL", v);
    }
    if (isp.length == 0)
        return fail(job,
                    std::string(rdt ? "RDT-ISP not found in " : "ISP not found in ") + std::string(ispName));
    // The package and the core-1 image are cut out of the file by the ISP
    // entry; an entry that points past the file describes a broken image.
    if (!isp.fitsIn(image.size()) || uint64_t(isp.offset) + kIspCore1Size > image.size())
        return fail(job, cssInvalid(isp.type));
    std::span<const uint8_t> package = image.subspan(isp.offset, isp.length);
    // Core 1 is the first 0x20000 bytes of the ISP package.
    std::span<const uint8_t> core1 = image.subspan(isp.offset, kIspCore1Size);
    if (rdt) {
        if (!writeOutput(job, out, "5190DL_RDT_Package.bin", package)) return false;
        if (!writeOutput(job, out, "5190DL_ISP_Core1_RDT.bin", core1)) return false;
    } else {
        if (!writeOutput(job, out, withV("5190DL_ISP_Package", v), package)) return false;
        // MicroCode is the whole file as processed here, still enciphered when it was delivered
        // that way.
        if (!writeOutput(job, out, withV("MicroCode", v), image)) return false;
        deleteOtherVariants(out, "5190DL_ISP_Package", v);
        deleteOtherVariants(out, "MicroCode", v);
        if (!writeOutput(job, out, "5190DL_ISP_Core1.bin", core1)) return false;
    }

    // Decryption comes after every file is written, so the files keep the delivered cipher text
    // while the buffer ends up holding the clear image the caller reads the CID area from.
    if (!inClear && !decryptImage(job, image, isp)) return false;
    if (imageSize) *imageSize = image.size();
    return true;
}

// Reads BootISP5190 of the variant (at most 64 MiB), fills the digest of its boot entry and writes
// it as BootISP5190DL, removing the files of the variants it replaces.
bool twoCoreBoot(ImageJob& job, const std::string& out, IspVariant v) {
    std::string path = job.firmwareFile(withV("BootISP5190", v));
    std::vector<uint8_t> boot;
    if (!readWholeFile(path, boot, kMaxBootFile) || boot.empty())
        return fail(job, format("\"%s\" load fail", path.c_str()));
    CssEntry e = findBootIspEntry(boot);
    if (e.present()) {
        if (e.offset > boot.size()) return fail(job, cssInvalid(e.type));
        // The digest covers the entry clipped to the file: offset 0x200 and length 0x5000 in a
        // 0x4000-byte file give 0x3E00 bytes.
        size_t len = std::min<size_t>(boot.size() - e.offset, e.length);
        putCssDigest(boot, e, std::span<const uint8_t>(boot).subspan(e.offset, len));
    }
    if (!writeOutput(job, out, withV("BootISP5190DL", v), boot)) return false;
    deleteOtherVariants(out, "BootISP5190DL", v);
    return true;
}

bool generateTwoCore(ImageJob& job, const std::string& out, bool rdt, IspVariant v, std::span<uint8_t> buffer,
                     size_t* imageSize) {
    if (!twoCoreBoot(job, out, v)) return false;

    std::string name0 = rdt ? "ISP5190DL_RDT_core0.bin" : withV("ISP5190DL_core0", v);
    std::string name1 = rdt ? "ISP5190DL_RDT_core1.bin" : withV("ISP5190DL_core1", v);
    std::string path0 = job.firmwareFile(name0), path1 = job.firmwareFile(name1);
    uint64_t size0 = fileSize(path0), size1 = fileSize(path1);
    if (size0 == 0 || size1 == 0)
        return fail(job, format("\"%s/%s\" not found", name0.c_str(), name1.c_str()));
    // Both sizes are checked against the buffer before anything is read.
    if (size0 + size1 > buffer.size()) return fail(job, kInsufficientBuffer);
    // Core 1 goes first and core 0 behind it. With core 1 of 0x20000 and core 0 of 0x60000, the
    // image is 0x80000 bytes, core 0 starts at 0x20000 and the CID area at 0x70000.
    std::span<uint8_t> image = buffer.first(size_t(size0 + size1));
    if (!readInto(path1, image.first(size_t(size1))) || !readInto(path0, image.subspan(size_t(size1))))
        return fail(job, rdt ? "Load RDT bin file fail" : kLoadIspFail);
    job.flash.ispCore0Size = int64_t(size0);
    job.flash.ispCore1Size = int64_t(size1);
    if (image.size() < kCidFromEnd)
        return fail(job, "ISP image too small (" + std::to_string(image.size()) + " bytes)");

    // The tag sits 0xFFF0 past the end of core 1.
    if (!fillImageCid(job, image, image.size() - kCidFromEnd, size_t(size1) + 0xFFF0, true)) return false;
    // The default clearEnd lets the manifest lie anywhere in the joined image; messages name the
    // core-1 file.
    if (!replaceKeyManifest(job, image, path1)) return false;
    if (!stampKeySet(job, image)) return false;

    // Only the first CSS entry gets a digest, and only when the core-1 file is larger than 0x20000
    // bytes; its range is clipped to the image.
    if (size1 > kIspCore1Size) {
        auto first = cssEntry(image, 0);
        if (first) {
            if (first->offset > image.size()) return fail(job, cssInvalid(first->type));
            size_t len = std::min<size_t>(image.size() - first->offset, first->length);
            putCssDigest(image, *first, image.subspan(first->offset, len));
        }
    }
    if (!signCssHeader(job, image)) return false;

    std::span<const uint8_t> core1 = image.first(size_t(size1));
    if (rdt) {
        // An RDT build writes the whole joined image as its package.
        if (!writeOutput(job, out, "5190DL_RDT_Package.bin", image)) return false;
        if (!writeOutput(job, out, "5190DL_ISP_Core1_RDT.bin", core1)) return false;
    } else {
        if (!writeOutput(job, out, withV("5190DL_ISP_Package", v), image)) return false;
        if (!writeOutput(job, out, withV("MicroCode", v), image)) return false;
        if (!writeOutput(job, out, "5190DL_ISP_Core1.bin", core1)) return false;
        deleteOtherVariants(out, "5190DL_ISP_Package", v);
        deleteOtherVariants(out, "MicroCode", v);
    }
    if (imageSize) *imageSize = image.size();
    return true;
}

} // namespace

std::string_view variantSuffix(IspVariant v) {
    switch (v) {
    case IspVariant::AA:
        return "_AA";
    case IspVariant::AB:
        return "_AB";
    default:
        return "";
    }
}

// Names resolve against the firmware folder of the flash lookup.
std::string ImageJob::firmwareFile(std::string_view name) const {
    return resolvePath(name, flash.firmwareFolder);
}

bool writeOutput(ImageJob& job, const std::string& folder, std::string_view name,
                 std::span<const uint8_t> data) {
    std::string path = joinPath(folder, name);
    // Whole or not at all: a build killed midway leaves the image of the
    // last build, never a cut one.
    if (writeFileAtomic(path, data)) return true;
    deleteFile(path); // a failed write leaves no image of an older build either
    return fail(job, "Cannot write \"" + path + "\"");
}

void deleteOutputs(const std::string& folder, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        deleteFile(joinPath(folder, n));
}

// Checks run in order: switch, manifest entry, manifest file, entry inside the image, entry ending
// by clearEnd. With clearEnd 0x5000, an entry at 0x3000 of 0x1000 bytes passes, while one at
// 0x4800 of 0x1000 bytes ends at 0x5800 and fails.
bool replaceKeyManifest(ImageJob& job, std::span<uint8_t> image, std::string_view imagePath,
                        size_t clearEnd) {
    if (!job.settings.replaceKeyManifest()) return true;
    CssEntry e = findKeyManifestEntry(image);
    if (!e.present())
        return fail(job, "cssBinType = 0x0100 NOT Found, please check ISP/MPISP file 0x290 ~ 0x3E0.\n" +
                             std::string(imagePath));
    std::string path = job.firmwareFile(kKeyManifestFile);
    if (!fileExists(path)) return fail(job, "KeyManifest not found in \n" + path);
    if (!e.fitsIn(image.size())) return fail(job, cssInvalid(e.type));
    if (uint64_t(e.offset) + e.length > clearEnd)
        return fail(job, format("KeyManifest at 0x%X (0x%X bytes) lies in the encrypted part of \n%s",
                                unsigned(e.offset), unsigned(e.length), std::string(imagePath).c_str()));
    // Read aside first so that a short file leaves the image untouched.
    std::vector<uint8_t> manifest(e.length);
    // Only the first e.length bytes of the file are taken; a longer file is not refused.
    if (readFileAt(path, 0, manifest) != manifest.size()) return fail(job, "Load KeyManifest bin file fail");
    std::copy(manifest.begin(), manifest.end(), image.begin() + e.offset);
    return true;
}

// Writes the single byte KeySetValue at KeyRevocationBitOffset, but only after the key-set change
// check accepts the index and revocation map and the set is known to be defined.
bool stampKeySet(ImageJob& job, std::span<uint8_t> image) {
    const ImageSettings& s = job.settings;
    if (!s.autoSign()) return true;
    if (!s.KeySelectionValid) return false; // the check that marked it has spoken already
    KeyCheck check = checkKeySetChange(s.KeySetIndex, s.KeyRevocationChecked, s.KeyRevocationMap);
    if (!check.accepted) {
        job.messages.error(check.message);
        return false;
    }
    // Without a defined key set there is no number to stamp, and a guessed
    // byte in a signed image is worse than no image.
    if (!s.KeySetDefined)
        return fail(
            job, format("Signing key set %d is not defined in RSA\\RSAKeysDefine.ini", int(s.KeySetIndex)));
    if (s.KeyRevocationBitOffset >= image.size())
        return fail(job, format("Key revocation offset 0x%X lies outside the image",
                                unsigned(s.KeyRevocationBitOffset)));
    image[s.KeyRevocationBitOffset] = s.KeySetValue;
    return true;
}

bool signCssHeader(ImageJob& job, std::span<uint8_t> image) {
    if (!job.settings.autoSign()) return true;
    // A nonzero return from the library means the header was not signed.
    if (job.signer.signCssHeader(image) != 0) return fail(job, kAutoSignFail);
    return true;
}

bool generateIspFiles(ImageJob& job, const std::string& outFolder, bool rdt, IspVariant variant,
                      std::span<uint8_t> buffer, size_t* imageSize) {
    // An empty buffer is refused before either layout looks at a file.
    if (buffer.empty()) return fail(job, "GenISPFiles() with no file buffer assign");
    return job.settings.EnabledFwEncryption
               ? generateEncrypted(job, outFolder, rdt, variant, buffer, imageSize)
               : generateTwoCore(job, outFolder, rdt, variant, buffer, imageSize);
}

} // namespace mp
