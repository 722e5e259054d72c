/*
 * Builds the Linux file set of one configuration. It does the flash lookup, writes the Parvex
 * table into the firmware folder, guards and empties the output folder, then allocates one buffer
 * sized from the image files and rounded up to 1 MiB. The ISP images of each variant are built
 * into that buffer. The CID area and firmware tag of the last one built are copied out before the
 * buffer is reused for the MPISP images; from them come the Parvex file, the drive setting table
 * and the MPInfo record, followed by the eFuse key. Each step shows its message and stops the
 * build, and autoGenFwBin repeats all this per configuration.
 */
#include "images/LinuxFileSet.h"

#include "common/ByteOrder.h"
#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "images/CidArea.h"
#include "images/DriveSettingTable.h"
#include "images/MpInfo.h"
#include "parvex/ParvexFile.h"
#include "parvex/ParvexModel.h"

#include <filesystem>
#include <memory>
#include <new>

namespace fs = std::filesystem;

namespace mp {

namespace {

constexpr size_t kBufferGranule = 0x100000;

// Shows the text and returns false, for one-line failure returns.
bool fail(MessageSink& m, std::string_view text) {
    m.error(text);
    return false;
}

// Walks both paths component by component in step. It returns true when inner does not run out
// first and matches each of outer's non-empty components, so "/a/b" lies within "/a" and within
// "/a/b".
bool isWithinOrEqual(const fs::path& inner, const fs::path& outer) {
    auto o = outer.begin(), i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty()) continue; // trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// Resolves links and dot components as far as the path exists; on error it falls back to the path
// as given, and lexically_normal tidies either result.
fs::path canonicalOf(const std::string& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(fs::path(p), ec);
    return (ec ? fs::path(p) : c).lexically_normal();
}

// Sizes of the image set for the buffer and the MPISP limit (step 5).
struct ImageSizes {
    uint64_t total = 0;
    uint64_t core0 = 0; // two-core set: core-0 size; encrypted set: the file
    bool variantsInUse = false;
};

// In the encrypted layout, the first of ISP5190DL.bin, _AA and _AB with any bytes gives the total,
// and variants count as in use only when the plain file is missing. In the two-core layout, the
// first variant with both core files gives core 0 plus core 1. A total of 0 means no image files.
ImageSizes findImageSizes(const ImageJob& job) {
    ImageSizes out;
    auto size = [&](const std::string& n) { return fileSize(job.firmwareFile(n)); };
    if (job.settings.EnabledFwEncryption) {
        uint64_t plain = size("ISP5190DL.bin"), aa = size("ISP5190DL_AA.bin"), ab = size("ISP5190DL_AB.bin");
        out.total = plain ? plain : aa ? aa : ab;
        out.core0 = out.total;
        out.variantsInUse = plain == 0 && (aa || ab);
        return out;
    }
    for (IspVariant v : {IspVariant::Plain, IspVariant::AA, IspVariant::AB}) {
        std::string sfx(variantSuffix(v));
        uint64_t c0 = size("ISP5190DL_core0" + sfx + ".bin"), c1 = size("ISP5190DL_core1" + sfx + ".bin");
        if (c0 && c1) {
            out.total = c0 + c1;
            out.core0 = c0;
            out.variantsInUse = v != IspVariant::Plain;
            return out;
        }
    }
    return out;
}

// A variant is present when its one encrypted file, or both of its core files, have bytes.
bool variantPresent(const ImageJob& job, IspVariant v) {
    std::string sfx(variantSuffix(v));
    if (job.settings.EnabledFwEncryption) return fileSize(job.firmwareFile("ISP5190DL" + sfx + ".bin")) > 0;
    return fileSize(job.firmwareFile("ISP5190DL_core0" + sfx + ".bin")) > 0 &&
           fileSize(job.firmwareFile("ISP5190DL_core1" + sfx + ".bin")) > 0;
}

// Step 7. With only AA/AB files, each variant whose files exist is built;
// one that exists and fails stops the build, since its files in the set
// would be incomplete.
bool buildImages(ImageJob& job, const std::string& out, std::span<uint8_t> buffer, bool variantsInUse,
                 size_t& imageSize) {
    // RDT builds always use the plain RDT files.
    if (job.settings.DoRDT) return generateIspFiles(job, out, true, IspVariant::Plain, buffer, &imageSize);
    if (!variantsInUse) return generateIspFiles(job, out, false, IspVariant::Plain, buffer, &imageSize);
    bool any = false;
    for (IspVariant v : {IspVariant::AA, IspVariant::AB}) {
        // Each variant reuses the same buffer, so imageSize and the buffer describe the last one
        // built, AB when both exist; with neither present the result is false.
        if (!variantPresent(job, v)) continue;
        if (!generateIspFiles(job, out, false, v, buffer, &imageSize)) return false;
        any = true;
    }
    return any;
}

// Step 8: the CID area and the firmware tag of the assembled image.
bool locateCid(ImageJob& job, std::span<const uint8_t> image, size_t& cidOffset, size_t& tagOffset) {
    // The buffer holds the ISP in clear here, so the CID area is the last 0x10000 bytes of the ISP
    // entry and the tag sits 0xFFF0 past core 1. An ISP at 0x5000 of 0x80000 bytes gives CID
    // 0x75000 and tag 0x34FF0.
    if (job.settings.EnabledFwEncryption) {
        CssEntry isp = findIspEntry(image);
        if (!isp.fitsIn(image.size()) || isp.length < kCidFromEnd) {
            job.messages.error(std::string(cssPartTypeName(isp.type)) +
                               " CSS Header invalid, please check it");
            return false;
        }
        cidOffset = size_t(isp.offset) + isp.length - kCidFromEnd;
        tagOffset = size_t(isp.offset) + kIspCore1Size + 0xFFF0;
    } else {
        // In a two-core image the CID area is at the end, and the tag sits 0xFFF0 past core 1 at
        // the front.
        cidOffset = image.size() - kCidFromEnd;
        tagOffset = size_t(job.flash.ispCore1Size) + 0xFFF0;
    }
    // All 16 tag bytes must lie inside the image.
    if (tagOffset + 16 > image.size()) return fail(job.messages, "Firmware tag lies outside the ISP image");
    return true;
}

// Steps 10 and 11: one MPISP image. Returns false on failure; found tells
// whether the file had any bytes.
bool buildMpisp(ImageJob& job, const std::string& out, std::string_view inName, std::string_view outName,
                bool onlyMpispType, uint64_t limit, std::span<uint8_t> buffer, bool& found,
                std::string& version) {
    std::string path = job.firmwareFile(inName);
    // limit is the core-0 size from findImageSizes (the whole file for the encrypted layout); the
    // MPISP must fit both it and the buffer.
    uint64_t size = fileSize(path);
    // A missing or empty file is no failure here; the caller decides, through found, whether it
    // was required.
    found = size > 0;
    if (!found) return true;
    // A cut MPISP would be downloaded as if it were whole; refuse instead.
    if (size > limit || size > buffer.size())
        return fail(job.messages, format("\"%s\" is larger than the ISP image (%llu > %llu bytes)",
                                         path.c_str(), (unsigned long long)size, (unsigned long long)limit));
    std::span<uint8_t> image = buffer.first(size_t(size));
    if (readFileAt(path, 0, image) != image.size())
        return fail(job.messages, format("\"%s\" load fail", path.c_str()));
    // Same order as the ISP images: manifest, key-set stamp, digest of the first CSS entry, then
    // the signature once the bytes are final.
    if (!replaceKeyManifest(job, image, path) || !stampKeySet(job, image)) return false;
    // With onlyMpispType the first entry gets its digest only when it is of the MPISP type; its
    // range is clipped to the file.
    if (auto first = cssEntry(image, 0); first && (!onlyMpispType || first->type == css_type::MpIsp)) {
        if (first->offset > image.size())
            return fail(job.messages,
                        std::string(cssPartTypeName(first->type)) + " CSS Header invalid, please check it");
        size_t len = std::min<size_t>(image.size() - first->offset, first->length);
        putCssDigest(image, *first, image.subspan(first->offset, len));
    }
    if (!signCssHeader(job, image)) return false;
    if (!writeOutput(job, out, outName, image)) return false;
    // The version is the last 16 bytes, or the whole image when it is shorter.
    auto tail = image.last(std::min<size_t>(16, image.size()));
    version.assign(tail.begin(), tail.end());
    return true;
}

bool copyEfuseKey(ImageJob& job, const std::string& out) {
    // The old copy goes first, so a set without a key never carries one from an earlier build.
    deleteOutputs(out, {"EfuseKey.bin"});
    std::string src = job.firmwareFile("EfuseKey.bin");
    if (fileExists(src)) {
        std::vector<uint8_t> key;
        if (!readWholeFile(src, key, 1u << 20))
            return fail(job.messages, format("\"%s\" load fail", src.c_str()));
        return writeOutput(job, out, "EfuseKey.bin", key);
    }
    // A missing key fails only when eFuse programming is checked.
    if (job.settings.ProgramEfuse) return fail(job.messages, "eFuse key bin file not found");
    return true;
}

bool driveTableAndMpInfo(ImageJob& job, const std::string& out, std::span<uint8_t> image, size_t cidOffset,
                         size_t tagOffset, std::span<uint8_t> buffer, uint64_t mpispLimit,
                         LinuxFileSetResult& result) {
    const ImageSettings& s = job.settings;
    bool rdt = s.DoRDT;
    std::array<uint8_t, kMpInfoFileSize> record{};
    // record starts as a copy of the CID area, and cid views its first kCidAreaSize bytes. The
    // Parvex file and the drive table both take the CID as it stands before buildMpInfo runs.
    std::copy_n(image.begin() + ptrdiff_t(cidOffset), kCidAreaSize, record.begin());
    std::array<uint8_t, 16> tag{};
    std::copy_n(image.begin() + ptrdiff_t(tagOffset), 16, tag.begin());
    std::span<const uint8_t, kCidAreaSize> cid(record.data(), kCidAreaSize);
    if (!writeOutput(job, out, rdt ? "5190DL_Parvex_RDT.bin" : "5190DL_Parvex.bin", cid)) return false;

    std::array<uint8_t, kDriveTableMaxSize> table{};
    // At most kDriveTableMaxSize bytes of the template are read; empty means missing, and anything
    // under 0x400 bytes cannot hold the table's fields.
    size_t tableLen = readFileAt(job.firmwareFile("DriveSettingTable.bin"), 0, table);
    if (tableLen == 0) return fail(job.messages, "DriveSettingTable.bin not found !!");
    if (tableLen < kDriveTableMinSize)
        return fail(job.messages, format("DriveSettingTable.bin too short (%zu bytes, at least %zu needed)",
                                         tableLen, kDriveTableMinSize));
    // The flash-dependent fields come from the lookup and from the image sizes recorded while the
    // ISP images were built.
    DriveTableInput drive = s.Drive;
    drive.Record = job.flash.record;
    drive.FamilyCode = job.flash.familyCode;
    drive.IspCore0Size = job.flash.ispCore0Size;
    drive.IspCore1Size = job.flash.ispCore1Size;
    drive.FirmwareFolder = job.flash.firmwareFolder;
    std::span<uint8_t> tableSpan(table.data(), tableLen);
    buildDriveSettingTable(tableSpan, cid, drive);
    if (!writeOutput(job, out, rdt ? "DriveSettingTable_RDT.bin" : "DriveSettingTable.bin", tableSpan))
        return false;

    MpInfoInput info = s.MpInfo;
    bool found = false;
    // MPISP5190.bin must exist and only an MPISP-type first entry is digested; the second MPISP is
    // optional and digests whatever its first entry is.
    if (!buildMpisp(job, out, "MPISP5190.bin", "MPISP5190DL.bin", true, mpispLimit, buffer, found,
                    info.MpispVersion))
        return false;
    if (!found) return fail(job.messages, format("\"%s%s\" not found", "", "MPISP5190.bin"));
    if (!buildMpisp(job, out, "MPISP5190_2.bin", "MPISP5190DL_2.bin", false, mpispLimit, buffer, found,
                    info.Mpisp2Version))
        return false;
    // Without a second MPISP its version is cleared and any output left by an earlier build is
    // removed.
    if (!found) {
        info.Mpisp2Version.clear();
        deleteOutputs(out, {"MPISP5190DL_2.bin"});
    }

    info.FlashPartName = job.flash.partName;
    info.Record = job.flash.record;
    info.IspCore0Size = job.flash.ispCore0Size;
    info.IspCore1Size = job.flash.ispCore1Size;
    // The MPInfo record is built over the CID copy from the finished drive table and the first 8
    // tag bytes, and the call also yields CacheFwRev and CacheMn for the result.
    MpInfoResult r = buildMpInfo(record, tableSpan, std::span<const uint8_t, 8>(tag.data(), 8), info);
    result.CacheFwRev = r.CacheFwRev;
    result.CacheMn = r.CacheMn;
    if (!writeOutput(job, out, rdt ? "MPInfo5190DL_RDT.bin" : "MPInfo5190DL.bin", record)) return false;
    return copyEfuseKey(job, out);
}

bool copyParvexImage(const std::string& from, std::span<const uint8_t> prefix, const std::string& to,
                     MessageSink& m) {
    // The output is the prefix followed by the whole source file (read up to 16 Parvex image
    // sizes), written in one piece after creating its folder.
    std::vector<uint8_t> bytes(prefix.begin(), prefix.end());
    std::vector<uint8_t> tail;
    if (!readWholeFile(from, tail, kParvexImageSize * 16))
        return fail(m, format("\"%s\" load fail", from.c_str()));
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    createFolder(fs::path(to).parent_path().string());
    if (!writeFileAtomic(to, bytes)) return fail(m, "Cannot write \"" + to + "\"");
    return true;
}

} // namespace

FlashLookupResult defaultFlashLookup(std::string_view partName, const FlashLookupOptions& options) {
    // Looks the part up in the default flash database, resolving against the program folder.
    return flashLookup(FlashDb::loadDefault(), partName, options, programFolder());
}

bool prepareParvexTable(const ImageSettings& s, const std::string& fwFolder, MessageSink& m) {
    // The table goes to Parvex\Parvex5190.bin in the firmware folder, where fillImageCid later
    // reads it.
    std::string target = resolvePath(kParvexTablePath, fwFolder);
    std::string px = resolvePath("Parvex\\PX\\", fwFolder);
    auto pxFile = [&](const std::string& name) { return resolvePath(name, px); };
    // For Parvex V2 with a front end, both file sizes must match exactly, and the table is the
    // front-end file followed by the back-end file.
    if (s.ParvexV2 && s.EnableFEPX) {
        if (s.ParvexFileFE.empty()) return fail(m, "Frontend parvex didn't set!!");
        std::string fe = pxFile(s.ParvexFileFE);
        if (fileSize(fe) != kParvexFrontEndSize) return fail(m, "Frontend parvex file size wrong!!");
        if (s.ParvexFile.empty()) return fail(m, "Back end parvex file not found!!");
        std::string be = pxFile(s.ParvexFile);
        if (fileSize(be) != kParvexBackEndSize) return fail(m, "Backend parvex file size wrong!!");
        std::vector<uint8_t> front;
        if (!readWholeFile(fe, front, kParvexFrontEndSize))
            return fail(m, format("\"%s\" load fail", fe.c_str()));
        return copyParvexImage(be, front, target, m);
    }
    // Parvex V2 alone needs one file of exactly the image size, copied as it is; otherwise the
    // current image found in the PX folder is copied.
    if (s.ParvexV2) {
        if (s.ParvexFile.empty()) return fail(m, "Parvex file not found!!");
        std::string file = pxFile(s.ParvexFile);
        if (fileSize(file) != kParvexImageSize) return fail(m, "Parvex file size wrong!!");
        return copyParvexImage(file, {}, target, m);
    }
    std::string current = findCurrentParvexImage(px);
    if (current.empty()) return fail(m, "Parvex bin file in $(MPToolPath)$\\Parvex\\PX\\ not found");
    return copyParvexImage(current, {}, target, m);
}

bool prepareOutputFolder(const std::string& folder, const std::string& fwFolder, MessageSink& m) {
    // The file-system root is refused, as is any output folder that is or contains the program
    // folder, Config, RSA, FlashDB or the firmware folder, since the folder is emptied next.
    fs::path out = canonicalOf(folder);
    std::string home = programFolder();
    std::vector<std::string> guarded = {home, resolvePath("Config\\"), resolvePath("RSA\\"),
                                        resolvePath("FlashDB\\")};
    if (!fwFolder.empty()) guarded.push_back(fwFolder);
    bool refuse = out == out.root_path();
    for (const auto& g : guarded)
        refuse = refuse || isWithinOrEqual(canonicalOf(g), out);
    if (refuse)
        return fail(m, "Output folder \"" + folder + "\" holds the tool's own files; choose another folder");
    // An existing folder is emptied, and a missing one is created.
    if (folderExists(folder)) {
        if (!emptyFolder(folder)) return fail(m, "Cannot empty \"" + folder + "\"");
        return true;
    }
    if (!createFolder(folder)) return fail(m, "Cannot create \"" + folder + "\"");
    return true;
}

LinuxFileSetResult generateLinuxFiles(const ImageSettings& s, MessageSink& m, SigningLibrary& signer,
                                      const std::string& outputFolder, const FlashLookupFn& lookup) {
    LinuxFileSetResult result;
    if (s.autoSign()) signer.load(s.KeyFile); // a failed load shows up as a failed signature

    FlashLookupResult lk =
        (lookup ? lookup : defaultFlashLookup)(s.FlashPartNum, {s.DoRDT, s.EnabledFwEncryption});
    if (!lk.ok) {
        if (!lk.error.empty()) m.error(lk.error);
        return result;
    }
    result.flash = lk.selection;
    ImageJob job{s, result.flash, m, signer};

    // Runs before the images, since fillImageCid reads the table written here.
    if (!prepareParvexTable(s, result.flash.firmwareFolder, m)) return result;

    // An empty outputFolder means the Linux folder; a '/' is appended so file names join below it.
    std::string out = outputFolder.empty() ? resolvePath(kLinuxFolder) : outputFolder;
    if (out.back() != '/') out.push_back('/');
    result.outputFolder = out;
    if (!prepareOutputFolder(out, result.flash.firmwareFolder, m)) return result;

    ImageSizes sizes = findImageSizes(job);
    if (sizes.total == 0) {
        if (s.EnabledFwEncryption)
            m.error("ISP5190DL.bin/ISP5190DL_AA.bin/ISP5190DL_AB.bin not found");
        else
            m.error("ISP5190DL_core0.bin/ISP5190DL_core0_AA.bin/ISP5190DL_core0_AB.bin not found");
        return result;
    }
    // Rounded up to whole MiB: a total of 0x2A0000 bytes gives a 0x300000-byte buffer.
    size_t bufSize = size_t((sizes.total + kBufferGranule - 1) / kBufferGranule * kBufferGranule);
    std::unique_ptr<uint8_t[]> buf;
    try {
        // An allocation failure is reported instead of thrown; the bytes are left uninitialised
        // since each image is read over them.
        buf = std::make_unique_for_overwrite<uint8_t[]>(bufSize);
    } catch (const std::bad_alloc&) {
        m.error("file buffer allocate fail");
        return result;
    }
    std::span<uint8_t> buffer(buf.get(), bufSize);

    size_t imageSize = 0;
    if (!buildImages(job, out, buffer, sizes.variantsInUse, imageSize)) return result;
    std::span<uint8_t> image = buffer.first(imageSize);
    size_t cidOffset = 0, tagOffset = 0;
    if (!locateCid(job, image, cidOffset, tagOffset)) return result;
    // The MPISP images reuse the buffer, so the image's parts are taken first.
    if (!driveTableAndMpInfo(job, out, image, cidOffset, tagOffset, buffer, sizes.core0, result))
        return result;
    result.ok = true;
    return result;
}

std::vector<std::string> autoGenFwBin(const std::vector<std::string>& names,
                                      const std::function<bool(const std::string&, ImageSettings&)>& load,
                                      MessageSink& m, SigningLibrary& signer, const FlashLookupFn& lookup) {
    // Returns the names that failed; an empty list of names shows an error and returns an empty
    // list.
    std::vector<std::string> failed;
    if (names.empty()) {
        m.error("Qty of Config List Items = 0, Please check Directory \"" + programFolder() + "Config\"");
        return failed;
    }
    std::string root = resolvePath(kLinuxFolder);
    // The Linux folder is emptied once for the whole run; if that fails, every name counts as
    // failed.
    if (!prepareOutputFolder(root, {}, m)) return names;
    for (const auto& name : names) {
        ImageSettings s;
        // A configuration that does not load is not built; each one goes to its own subfolder
        // named after it.
        bool ok =
            load(name, s) &&
            generateLinuxFiles(s, m, signer, resolvePath(std::string(kLinuxFolder) + name + "\\"), lookup).ok;
        if (!ok) failed.push_back(name);
    }
    return failed;
}

} // namespace mp
