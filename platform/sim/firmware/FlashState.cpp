/*
 * Turns the drive's flash and its powered controller into sealed files and back, and copies both
 * between the firmware state S and the plain FlashContents and ControllerContents values.
 * flashFields and controllerFields tie the same-named members of either type in file order, so one
 * list drives capture, comparison, restore, Writer and Reader alike. A file is a header (mark,
 * version, rig fingerprint), then fields written little-endian with vectors length-prefixed, then
 * a SHA-256 over everything before it. Decoding checks the frame, reads every field, checks the
 * records against the drive they will be loaded into, and only then writes to out.
 */
#include "platform/sim/firmware/FlashState.h"

#include "common/IniFile.h"

#include <optional>
#include <tuple>

namespace mp::simfw {

namespace {

using Mark = std::array<char, 8>;
// The marks differ, so openFile refuses a flash file offered as a controller file and the reverse
// before it reads anything else.
constexpr Mark kFlashMark = {'K', 'V', '5', '1', '9', '0', 'F', 'L'};
constexpr Mark kControllerMark = {'K', 'V', '5', '1', '9', '0', 'R', 'M'};
// Raise whenever the field list or an encoding below changes: a file of
// another version is never read, the drive starts from its rig instead.
constexpr uint32_t kFlashVersion = 2;
// Controller files carry their own version, raised whenever controllerFields or its encodings
// change.
constexpr uint32_t kControllerVersion = 1;
// Mark (8) + version (4) + fingerprint (32) = 44 bytes before the fields; with the 32-byte digest,
// a file shorter than 76 bytes cannot be sound.
constexpr size_t kHeaderBytes = sizeof(Mark) + 4 + 32;
constexpr size_t kDigestBytes = 32;
// Two namespaces at most: the firmware hands out ids 1 and 2 only.
constexpr uint32_t kMaxNamespaces = 2;

// Every flash field but the namespaces, in file order. S and FlashContents
// name their fields alike, so this serves both.
template <class T> auto flashFields(T& x) {
    // std::tie yields references, so assigning one tie to another copies every field, and
    // comparing two ties compares them member by member in this order.
    return std::tie(x.systemInfoCopies, x.installed, x.cidArea, x.mpInfoFile, x.rdtResult, x.badStatus,
                    x.badCount, x.userCapacity, x.slcPercent, x.productionFlag, x.efuseProgrammed,
                    x.signFwCheck, x.fwAes, x.keyManifest, x.revokedKeys, x.spiImage, x.efuseKey, x.psidMsid,
                    x.smartCleared, x.formatCount, x.unitsRead, x.unitsWritten, x.hostReads, x.hostWrites,
                    x.powerCycles, x.rdtCopies);
}

// What a powered controller keeps, in file order; S and ControllerContents
// name these alike too.
template <class T> auto controllerFields(T& x) {
    return std::tie(x.mode, x.mpIspLoaded, x.mpIsp2Loaded, x.settingTable, x.pretestDone, x.unlocked,
                    x.nonce);
}

// Writes bools and enumerations as one byte, integers little-endian, and vectors as a 32-bit
// length followed by their bytes; each overload has its mirror in Reader.
class Writer {
public:
    std::vector<uint8_t> out;

    void put(bool v) { out.push_back(v ? 1 : 0); }
    void put(DriveRig::Installed v) { out.push_back(uint8_t(v)); }
    void put(RunMode v) { out.push_back(uint8_t(v)); }
    void put(const std::array<uint8_t, 32>& v) { out.insert(out.end(), v.begin(), v.end()); }
    void put(uint8_t v) { out.push_back(v); }
    void put(uint32_t v) {
        uint8_t b[4];
        putLe32(b, v);
        out.insert(out.end(), b, b + 4);
    }
    void put(uint64_t v) {
        uint8_t b[8];
        putLe64(b, v);
        out.insert(out.end(), b, b + 8);
    }
    void put(const std::vector<uint8_t>& v) {
        put(uint32_t(v.size()));
        out.insert(out.end(), v.begin(), v.end());
    }
};

// Reads fields back, refusing anything that does not fit: a length past the
// end, a flag that is neither 0 nor 1, an unknown enumeration value.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> in) : in_(in) {}
    bool ok() const { return ok_; }
    bool atEnd() const { return at_ == in_.size(); }

    void get(bool& v) {
        uint8_t b = 0;
        get(b);
        // A byte other than 0 or 1 marks the file as damaged instead of reading as true.
        if (b > 1) ok_ = false;
        v = b == 1;
    }
    void get(DriveRig::Installed& v) {
        uint8_t b = 0;
        get(b);
        // Every byte up to Rdt's value is accepted and any byte above it is refused.
        if (b > uint8_t(DriveRig::Installed::Rdt)) ok_ = false;
        v = DriveRig::Installed(b);
    }
    void get(RunMode& v) {
        uint8_t b = 0;
        get(b);
        // Each RunMode is checked by value, so only these four modes are accepted.
        if (b != uint8_t(RunMode::Rom) && b != uint8_t(RunMode::MpIsp) && b != uint8_t(RunMode::Isp) &&
            b != uint8_t(RunMode::Rdt))
            ok_ = false;
        v = RunMode(b);
    }
    void get(uint8_t& v) {
        if (const uint8_t* p = take(1)) v = *p;
    }
    void get(std::array<uint8_t, 32>& v) {
        if (const uint8_t* p = take(v.size())) std::memcpy(v.data(), p, v.size());
    }
    void get(uint32_t& v) {
        if (const uint8_t* p = take(4)) v = getLe32(p);
    }
    void get(uint64_t& v) {
        if (const uint8_t* p = take(8)) v = getLe64(p);
    }
    void get(std::vector<uint8_t>& v) {
        uint32_t n = 0;
        get(n);
        // take checks the length against the bytes left before anything is allocated, so a length
        // larger than the file fails without a large allocation.
        if (const uint8_t* p = take(n)) v.assign(p, p + n);
    }

private:
    // Comparing n with size minus at_, which at_ never exceeds, avoids overflowing at_ + n. Once a
    // read fails, ok_ stays false, every later take returns nullptr and the remaining fields keep
    // their defaults. For example, with 3 bytes left, get(uint32_t) fails and leaves its value as
    // it was.
    const uint8_t* take(size_t n) {
        if (!ok_ || n > in_.size() - at_) {
            ok_ = false;
            return nullptr;
        }
        const uint8_t* p = in_.data() + at_;
        at_ += n;
        return p;
    }

    std::span<const uint8_t> in_;
    size_t at_ = 0;
    bool ok_ = true;
};

// The frame both files share: mark, version, the rig section's fingerprint,
// the fields, and a SHA-256 over all of it.
Writer beginFile(const Mark& mark, uint32_t version, const Fingerprint& origin) {
    Writer w;
    // The mark goes in as raw characters rather than through put, so it takes exactly 8 bytes with
    // no length prefix.
    w.out.assign(mark.begin(), mark.end());
    w.put(version);
    w.out.insert(w.out.end(), origin.begin(), origin.end());
    return w;
}

std::vector<uint8_t> sealFile(Writer w) {
    // The digest covers the header too, so a changed version or fingerprint shows up as damage.
    Digest d = sha256(w.out);
    w.out.insert(w.out.end(), d.begin(), d.end());
    return std::move(w.out);
}

// The fields of a file whose frame is sound; empty with the reason when not.
std::optional<std::span<const uint8_t>> openFile(std::span<const uint8_t> file, const Mark& mark,
                                                 uint32_t version, const Fingerprint& origin,
                                                 std::string& why) {
    // Size and mark are checked first, then the digest, so version and fingerprint are read only
    // from a file known to be intact.
    if (file.size() < kHeaderBytes + kDigestBytes ||
        std::memcmp(file.data(), mark.data(), mark.size()) != 0) {
        why = "not a drive state file";
        return std::nullopt;
    }
    std::span<const uint8_t> body = file.first(file.size() - kDigestBytes);
    Digest sum = sha256(body);
    if (std::memcmp(sum.data(), file.data() + body.size(), sum.size()) != 0) {
        why = "damaged (checksum)";
        return std::nullopt;
    }
    // The version sits right after the 8-byte mark, and the fingerprint follows it.
    if (getLe32(&file[mark.size()]) != version) {
        why = "written by another version";
        return std::nullopt;
    }
    if (std::memcmp(&file[mark.size() + 4], origin.data(), origin.size()) != 0) {
        why = "written for another rig section";
        return std::nullopt;
    }
    // Returns only the fields, between the 44-byte header and the digest.
    return body.subspan(kHeaderBytes);
}

bool sizeIn(size_t n, std::initializer_list<size_t> allowed) {
    return std::find(allowed.begin(), allowed.end(), n) != allowed.end();
}

// Records the firmware reads at fixed offsets must have their sizes, or be
// absent; the bad-block status is as large as the rig's geometry makes it.
std::string recordProblem(const FlashContents& f, const S& s) {
    // Each of these records is either absent or exactly the size the firmware reads it at; a CID
    // area, for example, must be empty or kCidBytes long.
    if (!sizeIn(f.cidArea.size(), {0, kCidBytes})) return "CID area of the wrong size";
    if (!sizeIn(f.mpInfoFile.size(), {0, kMpInfoFileBytes})) return "MPInfo of the wrong size";
    if (!sizeIn(f.rdtResult.size(), {0, kRdtResultBytes})) return "RDT result of the wrong size";
    // Copies and result must agree: zero copies exactly when there is no result, and never more
    // than kRdtBothCopies.
    if (f.rdtCopies > kRdtBothCopies || (f.rdtCopies == 0) != f.rdtResult.empty())
        return "RDT result copies that do not match the result";
    // Any bit outside kSystemInfoBlocks names a block that cannot hold system information.
    if (f.systemInfoCopies & ~kSystemInfoBlocks) return "system information in a block that holds none";
    // Compared with the live state, whose bad-block status size the rig geometry fixed.
    if (f.badStatus.size() != s.badStatus.size()) return "bad-block status of the wrong size";
    if (!sizeIn(f.psidMsid.size(), {0, 512})) return "PSID/MSID record of the wrong size";
    for (const auto& [id, ns] : f.namespaces)
        if (id < 1 || id > kMaxNamespaces) return "namespace id " + std::to_string(id);
    return {};
}

} // namespace

FlashContents captureFlash(const S& s) {
    FlashContents f;
    // One assignment copies all the tied fields; namespaces follow separately and keep only size,
    // attachment and SLC.
    flashFields(f) = flashFields(s);
    for (const auto& [id, ns] : s.namespaces)
        f.namespaces[id] = FlashNamespace{ns.size, ns.attached, ns.slc};
    return f;
}

bool sameFlash(const S& s, const FlashContents& f) {
    // With the sizes equal, both id-ordered maps can be walked in step without the iterator
    // passing the end.
    if (flashFields(s) != flashFields(f) || s.namespaces.size() != f.namespaces.size()) return false;
    auto it = f.namespaces.begin();
    for (const auto& [id, ns] : s.namespaces) {
        if (it->first != id || it->second != FlashNamespace{ns.size, ns.attached, ns.slc}) return false;
        ++it;
    }
    return true;
}

void restoreFlash(S& s, const FlashContents& f) {
    flashFields(s) = flashFields(f);
    // Namespaces are rebuilt from scratch: one the file lacks is gone, and every other Namespace
    // member of the new entries starts at its default.
    s.namespaces.clear();
    for (const auto& [id, info] : f.namespaces) {
        Namespace& ns = s.namespaces[id];
        ns.size = info.size;
        ns.attached = info.attached;
        ns.slc = info.slc;
    }
}

std::vector<uint8_t> encodeFlashFile(const FlashContents& f, const Fingerprint& origin) {
    Writer w = beginFile(kFlashMark, kFlashVersion, origin);
    // The fold puts every flash field in tie order, then the namespace count and entries;
    // decodeFlashFile reads them back in this same order.
    std::apply([&](const auto&... field) { (w.put(field), ...); }, flashFields(f));
    w.put(uint32_t(f.namespaces.size()));
    for (const auto& [id, ns] : f.namespaces) {
        w.put(id);
        w.put(ns.size);
        w.put(ns.attached);
        w.put(ns.slc);
    }
    return sealFile(std::move(w));
}

bool decodeFlashFile(std::span<const uint8_t> file, const Fingerprint& origin, const S& s, FlashContents& out,
                     std::string& why) {
    auto fields = openFile(file, kFlashMark, kFlashVersion, origin, why);
    if (!fields) return false;
    FlashContents f;
    Reader r(*fields);
    std::apply([&](auto&... field) { (r.get(field), ...); }, flashFields(f));
    uint32_t count = 0;
    r.get(count);
    // Reads at most three entries, one more than the firmware allows, so a count of 1000 stops
    // early and then fails the count check below.
    for (uint32_t i = 0; r.ok() && i < count && i < kMaxNamespaces + 1; ++i) {
        uint32_t id = 0;
        FlashNamespace ns;
        r.get(id);
        r.get(ns.size);
        r.get(ns.attached);
        r.get(ns.slc);
        f.namespaces[id] = ns;
    }
    // Duplicate ids shrink the map below count, so two entries with id 1 fail here. A third
    // distinct id passes here and is refused by recordProblem. Trailing bytes fail atEnd.
    if (!r.ok() || !r.atEnd() || count != f.namespaces.size()) {
        why = "damaged (fields)";
        return false;
    }
    if (std::string problem = recordProblem(f, s); !problem.empty()) {
        why = "damaged (" + problem + ")";
        return false;
    }
    // out is written only after every check has passed, so a refused file leaves it untouched.
    out = std::move(f);
    return true;
}

ControllerContents captureController(const S& s) {
    ControllerContents c;
    // A drive off the bus records powered = false with every other field at its default.
    if (!s.present.load()) return c;
    c.powered = true;
    controllerFields(c) = controllerFields(s);
    return c;
}

bool sameController(const S& s, const ControllerContents& c) {
    if (!s.present.load()) return !c.powered;
    // An off drive matches only an unpowered record; a powered one matches only a powered record
    // with equal fields.
    return c.powered && controllerFields(s) == controllerFields(c);
}

void restoreController(S& s, const ControllerContents& c) {
    if (!c.powered) {
        // With no power recorded, the controller boots the mode the restored flash selects, so the
        // flash must already be in place.
        boot(s, bootMode(s));
        return;
    }
    // RAM is cleared first so nothing from the earlier state survives beside the restored fields;
    // capacity is then refreshed, since what READ CAPACITY reports depends on the mode.
    clearRam(s);
    controllerFields(s) = controllerFields(c);
    refreshCapacity(s);
}

std::vector<uint8_t> encodeControllerFile(const ControllerContents& c, const Fingerprint& origin) {
    Writer w = beginFile(kControllerMark, kControllerVersion, origin);
    // powered comes before the fields, in the order decodeControllerFile reads them.
    w.put(c.powered);
    std::apply([&](const auto&... field) { (w.put(field), ...); }, controllerFields(c));
    return sealFile(std::move(w));
}

namespace {

// What the firmware itself never leaves behind: MPISP work outside MPISP
// (every reset clears it), an ISP or RDT firmware running that the flash
// does not hold, anything held without power.
std::string controllerProblem(const ControllerContents& c, const S& s) {
    // An unpowered record must carry only default fields, since captureController writes nothing
    // else without power.
    if (!c.powered) {
        ControllerContents off;
        return controllerFields(c) == controllerFields(off) ? "" : "RAM contents without power";
    }
    // A setting table that is present must hold 512 to 4096 bytes; one of 300 bytes is refused.
    if (!c.settingTable.empty() && (c.settingTable.size() < 512 || c.settingTable.size() > 4096))
        return "setting table of the wrong size";
    bool mpIspWork = c.mpIspLoaded || c.mpIsp2Loaded || !c.settingTable.empty() || c.pretestDone;
    if (c.mode != RunMode::MpIsp && mpIspWork) return "MPISP work outside MPISP";
    // ISP or RDT is accepted only when the restored flash would boot that same firmware; ROM and
    // MPISP need no such match.
    if ((c.mode == RunMode::Isp || c.mode == RunMode::Rdt) && c.mode != bootMode(s))
        return "a firmware running that the flash does not hold";
    return {};
}

} // namespace

bool decodeControllerFile(std::span<const uint8_t> file, const Fingerprint& origin, const S& s,
                          ControllerContents& out, std::string& why) {
    auto fields = openFile(file, kControllerMark, kControllerVersion, origin, why);
    if (!fields) return false;
    ControllerContents c;
    Reader r(*fields);
    r.get(c.powered);
    std::apply([&](auto&... field) { (r.get(field), ...); }, controllerFields(c));
    if (!r.ok() || !r.atEnd()) {
        why = "damaged (fields)";
        return false;
    }
    if (std::string problem = controllerProblem(c, s); !problem.empty()) {
        why = "damaged (" + problem + ")";
        return false;
    }
    out = std::move(c);
    return true;
}

Fingerprint rigSectionFingerprint(const IniFile& ini, std::string_view section) {
    // Hashes the section header plus one key=value line per key, in the order ini.keys returns
    // them. Changing any key or value changes the fingerprint, and files written for the old one
    // are then refused.
    std::string text = "[" + std::string(section) + "]\n";
    for (const std::string& key : ini.keys(section))
        text += key + "=" + ini.readString(section, key) + "\n";
    return sha256(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

} // namespace mp::simfw
