/*
 * Writes a whole simulated station into a folder through a small Writer that maps station paths to
 * local ones, creates parent folders and keeps the first error in the GenerateResult.
 * generateStation checks the drive count and the target folder, then runs the steps in a chain of
 * &&, so the first failure skips the rest: old drive state, keys and ISP secret, signing library,
 * flash database, each firmware folder, the SPI image, System.ini, configurations, rig file. The
 * order matters: images are signed with key set 0 and the encrypted RDT image uses the ISP secret,
 * both held in a Keys object that lives for the whole run. Configurations are saved from the
 * System.ini and RSAKeysDefine.ini already written to disk.
 */
#include "tools/mkstation/StationGenerator.h"

#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "images/DriveSettingTable.h"
#include "images/RdtSettings.h"
#include "images/SigningLibrary.h"
#include "parvex/ParvexFile.h"
#include "settings/FlashDb.h"
#include "settings/ConfigStore.h"
#include "settings/ProductConfig.h"
#include "settings/SystemIni.h"
#include "tools/mkstation/FirmwareImages.h"
#include "tools/mkstation/StationFiles.h"
#include "tools/mkstation/StationKeys.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace mp::station {

namespace {

// writeFirmwareFolder takes first<32> and subspan<32, 16> of the secret, so the size has to cover
// both parts.
constexpr size_t kIspSecretSize = 48; // 32 key bytes, then the 16-byte IV
constexpr size_t kEfuseKeySize = 32;

// Every write goes through here, so a failure both returns false and leaves its message in the
// result. Callers chain writes with && and can return w.fail(...) directly.
class Writer {
public:
    Writer(std::string dir, GenerateResult& result) : dir_(std::move(dir)), r_(result) {}

    // Local path of a station path ("RSA\RSAKeys\..."), matching existing
    // components without regard to case as the tool will.
    std::string local(std::string_view rel) const { return resolvePath(rel, dir_); }
    const std::string& dir() const { return dir_; }

    bool bytes(std::string_view rel, std::span<const uint8_t> data) {
        std::string path = local(rel);
        // The parent folder is created first; either failure gives the same message naming the
        // local path.
        if (!parent(path) || !writeFileAtomic(path, data)) return fail("cannot write " + path);
        return true;
    }
    bool text(std::string_view rel, std::string_view data) {
        return bytes(rel, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    }
    // Like bytes, but goes through writePrivateFile; used for the unencrypted private key.
    bool privateBytes(std::string_view rel, std::span<const uint8_t> data) {
        std::string path = local(rel);
        if (!parent(path) || !writePrivateFile(path, data)) return fail("cannot write " + path);
        return true;
    }
    bool ini(std::string_view rel, IniFile& file) {
        std::string path = local(rel);
        if (!parent(path) || !file.saveAs(path)) return fail("cannot write " + path + ": " + file.error());
        return true;
    }
    // Only the first message is kept, so the reported error is the earliest failure. Returning
    // false lets it end a boolean expression.
    bool fail(std::string message) {
        if (r_.error.empty()) r_.error = std::move(message);
        return false;
    }
    void note(std::string message) { r_.notes.push_back(std::move(message)); }

private:
    // Local paths use '/': everything before the last one is created as a folder, and a bare file
    // name needs none.
    bool parent(const std::string& path) {
        auto slash = path.find_last_of('/');
        return slash == std::string::npos || createFolder(path.substr(0, slash));
    }

    std::string dir_;
    GenerateResult& r_;
};

// The destructor wipes the ISP secret with OPENSSL_cleanse, so it is wiped on every way out of
// generateStation, failed steps included.
struct Keys {
    std::vector<std::unique_ptr<RsaKey>> sets;
    std::vector<uint8_t> ispSecret;
    ~Keys() {
        if (!ispSecret.empty()) OPENSSL_cleanse(ispSecret.data(), ispSecret.size());
    }
};

std::string keySetRel(int index, std::string_view file) {
    return "RSA\\" + std::string(kKeySetFolder) + "\\" + keySetDirectory(index) + "\\" + std::string(file);
}

// For each key set, loads its private.pem or creates one (always new when newKeys is set) and
// writes public.pem beside it. kept counts reused keys and is reported as a note only when at
// least one was reused.
bool writeKeys(Writer& w, const StationOptions& o, Keys& keys) {
    int kept = 0;
    for (int i = 0; i < kKeySetCount; ++i) {
        std::string path = w.local(keySetRel(i, "private.pem"));
        // path comes from local, so its last '/' ends the Set<i> folder.
        std::string folder = path.substr(0, path.find_last_of('/'));
        if (!createFolder(folder)) return w.fail("cannot create " + folder);
        bool reused = false;
        std::string error;
        auto key = loadOrCreateKey(path, o.newKeys, reused, error);
        if (!key) return w.fail(error);
        kept += reused ? 1 : 0;
        if (!w.text(keySetRel(i, "public.pem"), key->publicPem())) return false;
        keys.sets.push_back(std::move(key));
    }
    // The single-key form ("RSA\private.pem") signs with key set 0.
    std::string pem = keys.sets.front()->privatePem();
    // sets.front() is key set 0; the loop has pushed all kKeySetCount sets or returned early.
    bool ok = w.privateBytes("RSA\\private.pem",
                             std::span(reinterpret_cast<const uint8_t*>(pem.data()), pem.size()));
    // The PEM copy is wiped whether or not the write worked.
    OPENSSL_cleanse(pem.data(), pem.size());
    if (!ok) return false;

    IniFile define;
    fillRsaKeysDefine(define);
    if (!w.ini("RSA\\RSAKeysDefine.ini", define)) return false;

    // The secret stays in keys.ispSecret for the firmware folders, which encrypt with it.
    std::string secretPath = w.local(kIspSecretPath);
    createFolder(secretPath.substr(0, secretPath.find_last_of('/')));
    std::string error;
    if (!loadOrCreateSecret(secretPath, kIspSecretSize, o.newKeys, keys.ispSecret, error))
        return w.fail(error);
    if (kept > 0) w.note(format("kept the %d existing signing key(s) of the folder", kept));
    return true;
}

bool installSigningLibrary(Writer& w, const StationOptions& o) {
    if (o.signingLibrary.empty()) {
        w.note("no signing library given: copy DLL_RSA.dll into RSA/ before building images");
        return true;
    }
    std::vector<uint8_t> lib;
    // Reading is capped at 64 MiB (64 << 20 bytes).
    if (!readWholeFile(o.signingLibrary, lib, uint64_t(64) << 20))
        return w.fail("cannot read the signing library " + o.signingLibrary);
    if (!w.bytes(kSigningLibraryPath, lib)) return false;
    std::error_code ec;
    // Mode 0755: owner read, write and execute, group and others read and execute. A failure here
    // fails the step even though the file is already written.
    std::filesystem::permissions(w.local(kSigningLibraryPath),
                                 std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                     std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_read |
                                     std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::replace, ec);
    // fail returns false, so this is true only when ec holds no error.
    return !ec || w.fail("cannot set the permissions of the signing library");
}

// The product built from a firmware folder, if one is; its identity goes
// into the folder's Parvex table.
const ProductSpec* productOfFolder(std::string_view folder) {
    // The first product whose part family uses this folder wins. A folder with no product gets
    // null, and writeFirmwareFolder then uses the default product's identity.
    for (const auto& p : products())
        if (flashFamily(p.partName).folder == folder) return &p;
    return nullptr;
}

std::string fwRel(std::string_view folder, std::string_view name) {
    return std::string(folder) + std::string(name);
}

bool writeParvex(Writer& w, std::string_view folder, const ProductSpec& product,
                 std::vector<uint8_t>& image) {
    // An empty fwRevision falls back to the tag revision: the first product keeps "KV5A0100" and
    // the second gets "KV51B0A3".
    std::string rev = product.fwRevision.empty() ? std::string(kTagRevision) : product.fwRevision;
    ParvexDefinition def = parvexDefinition(rev, product.modelName);
    // image is the CID area handed back to the caller. It is zero-filled to kCidSize first, and
    // writing fails when the definition does not fit it.
    image.assign(kCidSize, 0);
    if (!writeParvexItemValues(def, image)) return w.fail("the Parvex definition does not fit its image");
    // px is "<folder>Parvex\PX\Parvex5190"; the .bin and .csv are written there.
    const std::string px = fwRel(folder, "Parvex\\PX\\") + std::string(kParvexName);
    std::string csv = w.local(px + ".csv");
    if (!w.bytes(px + ".bin", image) || !writeParvexDefinition(csv, def))
        return w.fail("cannot write " + csv);
    // The production copy; the Linux file set rewrites it from the
    // configuration's choice before every build.
    return w.bytes(fwRel(folder, "Parvex\\") + std::string(kParvexName) + ".bin", image);
}

bool writeFirmwareFolder(Writer& w, std::string_view folder, const StationOptions& o, const Keys& keys) {
    const ProductSpec* product = productOfFolder(folder);
    const ProductSpec& identity = product ? *product : defaultProduct();
    std::vector<uint8_t> cid;
    if (!writeParvex(w, folder, identity, cid)) return false;

    std::vector<uint8_t> km = makeKeyManifest(folder);
    ImageContext ctx;
    ctx.keyManifest = km;
    ctx.cidArea = cid;
    // The 16-byte tag is kTagRevision's eight characters followed by kTagDate's eight. The fixed
    // memcpy lengths rely on both constants being exactly eight characters.
    std::memcpy(ctx.tag.data(), kTagRevision.data(), 8);
    std::memcpy(ctx.tag.data() + 8, kTagDate.data(), 8);
    ctx.keySetValue = 0; // key set 0 is the one the configurations select
    // writeKeys must have run, since sets.front() has to exist.
    ctx.signer = keys.sets.front().get();
    ctx.seedLabel = std::string(folder);

    // The bool picks the RDT variant, as the file names written below show.
    TwoCoreImages isp = makeTwoCoreIsp(ctx, false);
    TwoCoreImages rdt = makeTwoCoreIsp(ctx, true);
    std::vector<uint8_t> enc = makeEncryptedIsp(ctx, false);
    std::vector<uint8_t> encRdt = makeEncryptedIsp(ctx, true);
    // The encrypted product's RDT image comes fully encrypted, the way a
    // maker may deliver it (boot ISP in clear, the ISP behind it enciphered):
    // assembly then needs the station's ISP secret, and so does the drive.
    if (product && product->encryptedSet) {
        std::span<const uint8_t> s(keys.ispSecret);
        // The 48-byte secret splits into a 32-byte key and a 16-byte IV. Only encRdt is
        // enciphered; enc stays as made.
        if (!encryptIspImage(encRdt, s.first<32>(), s.subspan<32, 16>()))
            return w.fail("ISP image encryption failed");
    }
    std::vector<uint8_t> efuse;
    std::string error;
    std::string efusePath = w.local(fwRel(folder, "EfuseKey.bin"));
    if (!loadOrCreateSecret(efusePath, kEfuseKeySize, o.newKeys, efuse, error)) return w.fail(error);
    // Only the file on disk is needed, so the bytes in memory are wiped at once.
    OPENSSL_cleanse(efuse.data(), efuse.size());

    // Eleven files in a fixed order; the chain stops at the first failed write and leaves the
    // later files unwritten.
    return w.bytes(fwRel(folder, "ISP5190DL_core0.bin"), isp.core0) &&
           w.bytes(fwRel(folder, "ISP5190DL_core1.bin"), isp.core1) &&
           w.bytes(fwRel(folder, "ISP5190DL_RDT_core0.bin"), rdt.core0) &&
           w.bytes(fwRel(folder, "ISP5190DL_RDT_core1.bin"), rdt.core1) &&
           w.bytes(fwRel(folder, "BootISP5190.bin"), makeBootIsp(ctx)) &&
           w.bytes(fwRel(folder, "ISP5190DL.bin"), enc) &&
           w.bytes(fwRel(folder, "ISP5190DL_RDT.bin"), encRdt) &&
           w.bytes(fwRel(folder, "MPISP5190.bin"), makeMpIsp(ctx, false, kMpIspVersion)) &&
           w.bytes(fwRel(folder, "MPISP5190_2.bin"), makeMpIsp(ctx, true, kMpIsp2Version)) &&
           w.bytes(fwRel(folder, "KeyManifest_KVR.bin"), km) &&
           w.bytes(fwRel(folder, "DriveSettingTable.bin"), makeDriveSettingTemplate(folder));
}

bool writeSystemIni(Writer& w) {
    IniFile ini;
    // IniName is the first product's configuration name, the one writeConfigurations saves first.
    fillSystemIni(ini, defaultProduct().name);
    return w.ini("System.ini", ini);
}

bool writeConfigurations(Writer& w) {
    // Reads back the two ini files written earlier, so this step must follow writeKeys and
    // writeSystemIni. A load error means the generated settings do not agree.
    StationSettings station =
        loadStationSettings(w.local("System.ini"), w.local("RSA\\RSAKeysDefine.ini"), {});
    if (!station.Error.empty())
        return w.fail("the station settings just written do not load: " + station.Error);
    ConfigContext ctx = ConfigContext::fromStation(station);
    std::string folder = w.local("Config\\");
    if (!createFolder(folder)) return w.fail("cannot create " + folder);
    ConfigStore store(folder);
    const RdtSettings rdt = productRdtSettings();
    const FlashDrivingSettings driving;
    // The hook adds the shared RDT settings and default flash driving values to every
    // configuration saved below. It captures both by reference, which is fine because they are
    // locals that outlive the loop.
    ConfigSectionHook hook{nullptr, [&](IniFile& ini) {
                               writeRdtSettings(ini, rdt);
                               writeFlashDriving(ini, driving);
                           }};
    // One configuration per product, stored under the product's name; the first failure ends the
    // step.
    for (const auto& p : products()) {
        ConfigResult r = store.save(p.name, productConfig(p), ctx, std::span(&hook, 1));
        if (!r.ok) return w.fail("cannot write configuration " + p.name + ": " + r.error);
    }
    return true;
}

bool writeRig(Writer& w, const StationOptions& o) {
    RigOptions rig;
    rig.fixture = o.fixture;
    rig.states = o.states;
    // The rig's eight-byte flash ID is the default product's six-byte part ID followed by two
    // fixed bytes.
    const auto& id = partOf(defaultProduct()).id;
    std::copy(id.begin(), id.end(), rig.flashId.begin());
    rig.flashId[6] = 0x08;
    rig.flashId[7] = 0x04;
    // Key files are found relative to the rig file's folder.
    rig.cssPublicKey = "..\\" + keySetRel(0, "public.pem");
    rig.keySetOffset = kKeySetOffset;
    // The drives carry the station's ISP key in their fuses, so they can read
    // the fully encrypted packages the tool passes on.
    rig.ispKeyFile = std::string(kIspSecretPath);
    // The rig file is Sim\Rig.ini, so cssPublicKey "..\RSA\RSAKeys\Set0\public.pem" resolves to
    // the key set 0 file under the station folder.
    return w.text("Sim\\Rig.ini", rigText(rig));
}

// The drives of a station written anew start from the new rig: what an
// earlier station's drives kept of their flash goes.
bool dropDriveState(Writer& w) {
    // remove_all on a missing folder is no error, so a first run passes; the exists check catches
    // a folder that survived removal.
    std::string state = w.local(kDriveStatePath);
    std::error_code ec;
    std::filesystem::remove_all(state, ec);
    if (ec || std::filesystem::exists(state, ec)) return w.fail("cannot remove " + state);
    return true;
}

bool folderIsEmpty(const std::string& dir) {
    std::error_code ec;
    // Any error while checking counts as empty, so the guard in generateStation lets such a folder
    // through.
    return std::filesystem::is_empty(dir, ec) || ec;
}

} // namespace

GenerateResult generateStation(const std::string& dirIn, const StationOptions& o) {
    GenerateResult result;
    // states holds one entry per drive, so its size is the drive count.
    if (o.states.empty() || o.states.size() > size_t(kMaxDrives)) {
        result.error = format("a station holds 1 to %d drives", kMaxDrives);
        return result;
    }
    // Adds a trailing '/', so "out" becomes "out/" and "out/" stays. An empty argument stays empty
    // and is rejected next.
    std::string dir = dirIn.empty() || dirIn.back() == '/' ? dirIn : dirIn + "/";
    if (dir.empty()) {
        result.error = "no station folder given";
        return result;
    }
    // Writing a station over some other folder's files would bury them
    // among ours; only an empty folder or an earlier station is taken.
    if (folderExists(dir) && !folderIsEmpty(dir) && !fileExists(resolvePath("System.ini", dir)) && !o.force) {
        // An earlier station is recognised by its System.ini, matched ignoring case by
        // resolvePath; force skips the check.
        result.error =
            "\"" + dir + "\" holds other files and no station; use --force to write into it anyway";
        return result;
    }
    if (!createFolder(dir)) {
        result.error = "cannot create " + dir;
        return result;
    }
    Writer w(dir, result);
    Keys keys;
    // dropDriveState runs first, so even a failed key step leaves no old drive state. writeKeys
    // must come before the firmware folders that sign and encrypt with its keys.
    bool ok = dropDriveState(w) && writeKeys(w, o, keys) && installSigningLibrary(w, o) &&
              w.text(kFlashDbRelPath, flashDatabaseText());
    // Once ok is false, && skips the remaining folders.
    for (const std::string& folder : firmwareFolders())
        ok = ok && writeFirmwareFolder(w, folder, o, keys);
    // The SPI image follows all firmware folders, and configurations need System.ini on disk, so
    // this order is fixed; the rig file comes last.
    ok = ok && w.bytes("firmware\\SPI5190DL.bin", makeSpiImage("firmware")) && writeSystemIni(w) &&
         writeConfigurations(w) && writeRig(w, o);
    // On failure, result.error already holds the first failure's message, recorded by the Writer.
    result.ok = ok;
    return result;
}

} // namespace mp::station
