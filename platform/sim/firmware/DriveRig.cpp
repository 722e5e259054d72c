/*
 * Parses one drive section of the rig file into a DriveRig, changing only fields whose keys are
 * present so absent keys keep the struct's defaults. parseDriveRig runs the section readers in a
 * fixed order and stops at the first that fails. Every reader reports through Reader::fail, which
 * writes "[section] key: why" into the caller's error string. The order matters: readRunState sets
 * rdtStatus for State=rdt before readRdtResult may override it, and readFlashGeometry fixes the
 * channel, CE, die and plane counts that generateRdtEntries draws from.
 */
#include "platform/sim/firmware/DriveRig.h"

#include "platform/sim/firmware/DriveRecords.h"
#include "platform/sim/firmware/FwCrypto.h"

#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"

#include <cctype>
#include <sstream>

namespace mp::simfw {

namespace {

// Stream extraction splits on any run of whitespace, so no empty words come back, and blank text
// gives an empty vector.
std::vector<std::string> splitBlanks(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    std::string word;
    while (in >> word)
        out.push_back(word);
    return out;
}

// The 0x prefix is dropped only when digits follow it, so "0x" alone fails on the 'x'; at most 16
// digits keeps the value within 64 bits, e.g. "0x1F" gives 31.
std::optional<uint64_t> hexWhole(std::string_view text) {
    std::string t = trim(text);
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
    if (t.empty() || t.size() > 16) return std::nullopt;
    for (char c : t)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return hexNumber64(t, 16);
}

// Reads "98 3C 98 ..." or "983C98..." into exactly n bytes.
bool hexBytes(std::string_view text, uint8_t* out, size_t n) {
    // Spaces, dashes and colons are skipped, and any other non-hex character fails; out is written
    // only after the digit count matches 2*n exactly, so a failed read leaves it untouched.
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == '-' || c == ':') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits += c;
    }
    if (digits.size() != 2 * n) return false;
    for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(*hexNumber32(digits.substr(2 * i, 2), 2));
    return true;
}

// Parses "<op>[/<sub>]" (hex) into opcode, sub-opcode and the sub's width.
bool parseOpCode(std::string_view text, int& opcode, int64_t& sub, uint32_t& mask) {
    // Opcode -1, sub -1 and mask FFh are the "any" result, returned as they are for the word "any"
    // in any case.
    opcode = -1;
    sub = -1;
    mask = 0xFF;
    if (equalsNoCase(text, "any")) return true;
    std::string_view op = text, sb;
    if (auto slash = text.find('/'); slash != std::string_view::npos) {
        op = text.substr(0, slash);
        sb = text.substr(slash + 1);
    }
    auto o = hexWhole(op);
    if (!o || *o > 0xFF) return false;
    opcode = int(*o);
    if (!sb.empty()) {
        auto s = hexWhole(sb);
        if (!s || *s > 0xFFFFFFFFull) return false;
        sub = int64_t(*s);
        // The mask follows how many digits were written, not the value: "C1/96" gives FFh, while
        // "C1/0096" gives FFFFh because leading zeros count; a 0x prefix is not counted.
        size_t digits =
            sb.size() - ((sb.size() > 2 && sb[0] == '0' && (sb[1] == 'x' || sb[1] == 'X')) ? 2 : 0);
        mask = digits <= 2 ? 0xFFu : digits <= 4 ? 0xFFFFu : 0xFFFFFFFFu;
    }
    return true;
}

// Binds the ini, the section and the caller's error string, so every reader reports into the same
// message.
struct Reader {
    const IniFile& ini;
    std::string_view section;
    std::string& error;

    bool fail(std::string_view key, std::string_view why) {
        error = "[" + std::string(section) + "] " + std::string(key) + ": " + std::string(why);
        return false;
    }
    bool has(std::string_view key) const { return ini.valueExists(section, key); }
    std::string text(std::string_view key) const { return trim(ini.readString(section, key)); }

    // An absent key succeeds and leaves v unchanged; a present one must parse and lie in lo..hi
    // inclusive. The cast to T comes after the check, so each caller's range must fit its T.
    template <typename T> bool number(std::string_view key, T& v, int64_t lo, int64_t hi) {
        if (!has(key)) return true;
        auto n = parseInteger(text(key));
        if (!n || *n < lo || *n > hi)
            return fail(key, "not a number in " + std::to_string(lo) + ".." + std::to_string(hi));
        v = T(*n);
        return true;
    }
    bool flag(std::string_view key, bool& v) {
        // Seeding n from v keeps the default when the key is absent; only 0 and 1 are accepted.
        int32_t n = v ? 1 : 0;
        if (!number(key, n, 0, 1)) return false;
        v = n != 0;
        return true;
    }
};

bool readPem(Reader& r, std::string_view key, const std::string& baseDir, std::string& pem) {
    // An empty or absent value means no key and leaves pem as it was; relative names resolve
    // against the rig folder, and the read is capped at 1 MiB.
    std::string name = r.text(key);
    if (name.empty()) return true;
    std::string path = isAbsolutePath(name) ? resolvePath(name) : resolvePath(name, baseDir);
    if (!readTextFile(path, pem, 1 << 20)) return r.fail(key, "cannot read key file \"" + name + "\"");
    return true;
}

// The station folder holds "Sim\Rig.ini"; its secrets sit below it, where
// the tool reads them too.
std::string stationFolder(const std::string& baseDir) {
    // E.g. baseDir "St/Sim" gives "St/Sim/../", and an empty baseDir gives "./../".
    std::string b = baseDir.empty() ? std::string("./") : baseDir;
    if (b.back() != '/') b += '/';
    return b + "../";
}

// IspKeyFile names the drive's copy of the station's ISP key; without the
// key the drive looks where the station keeps it, so a station whose rig
// predates the key still decrypts. An empty value means no key.
bool readIspKey(Reader& r, const std::string& baseDir, std::vector<uint8_t>& key) {
    constexpr std::string_view kKey = "IspKeyFile";
    // The key is either named or absent. An absent key falls back to the default file, whose
    // absence is not an error. A named file that is missing fails, and a named empty value turns
    // the key off.
    const bool named = r.has(kKey);
    std::string name = named ? r.text(kKey) : std::string(kDefaultIspKeyFile);
    if (name.empty()) return true;
    std::string path = isAbsolutePath(name) ? resolvePath(name) : resolvePath(name, stationFolder(baseDir));
    if (!fileExists(path)) return named ? r.fail(kKey, "cannot read key file \"" + name + "\"") : true;
    if (fileSize(path) != kIspKeyBytes)
        return r.fail(kKey, "\"" + name + "\" must hold 48 bytes (32 key bytes, then the 16-byte IV)");
    key.assign(kIspKeyBytes, 0);
    // On a short read the partly filled buffer is wiped before it is cleared, so no key bytes stay
    // behind.
    if (readFileAt(path, 0, key) != kIspKeyBytes) {
        wipe(key);
        key.clear();
        return r.fail(kKey, "cannot read key file \"" + name + "\"");
    }
    return true;
}

// "type ch ce lun plane block page [ecc] [loop=<n>] [tlc] [timeout] [unc]".
bool readRdtEntry(Reader& r, std::string_view key, RdtBadEntry& e) {
    const char* form = "expected: type ch ce lun plane block page [ecc] [loop=<n>] [tlc] [timeout] [unc]";
    auto words = splitBlanks(r.text(key));
    if (words.size() < 7) return r.fail(key, form);
    int64_t v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // Upper bounds per field: type 0..3; channel, CE, LUN and plane 0..15; block, page and ECC
    // 0..FFFFh.
    const int64_t hi[8] = {3, 15, 15, 15, 15, 0xFFFF, 0xFFFF, 0xFFFF};
    // An eighth word counts as the ECC only if it parses as a number, else it is read as a
    // keyword; e.g. "1 0 1 0 1 300 12 tlc" has seven numbers and leaves maxEcc at 0.
    size_t numbers = words.size() > 7 && parseInteger(words[7]) ? 8 : 7;
    for (size_t i = 0; i < numbers; ++i) {
        auto n = parseInteger(words[i]);
        if (!n || *n < 0 || *n > hi[i]) return r.fail(key, "value out of range: " + words[i]);
        v[i] = *n;
    }
    e.failType = uint8_t(v[0]);
    e.channel = uint8_t(v[1]);
    e.ce = uint8_t(v[2]);
    e.lun = uint8_t(v[3]);
    e.plane = uint8_t(v[4]);
    e.block = uint16_t(v[5]);
    e.page = uint16_t(v[6]);
    e.maxEcc = uint16_t(v[7]);
    // An ECC count of FFFFh on a read fail has always meant uncorrectable.
    if (e.failType == 2 && e.maxEcc == 0xFFFF) {
        e.unc = true;
        e.maxEcc = 0;
    }
    // Keywords are matched in lower case and may repeat; any unknown word fails with the expected
    // form.
    for (size_t i = numbers; i < words.size(); ++i) {
        const std::string w = toLower(words[i]);
        if (w == "tlc") {
            e.tlc = true;
        } else if (w == "timeout") {
            e.timeout = true;
        } else if (w == "unc") {
            e.unc = true;
        } else if (w.rfind("loop=", 0) == 0) {
            auto n = parseInteger(w.substr(5));
            if (!n || *n < 0 || *n > 0xFFFF) return r.fail(key, "value out of range: " + words[i]);
            e.loop = uint16_t(*n);
        } else {
            return r.fail(key, form);
        }
    }
    return true;
}

// "RdtMaxEcc<r>": 16 numbers, channel by channel, dies 0..3 of each.
bool readMaxEccRow(Reader& r, std::string_view key, std::array<uint16_t, 16>& row) {
    // Exactly 16 words are required, each 0..FFFFh.
    auto words = splitBlanks(r.text(key));
    if (words.size() != row.size()) return r.fail(key, "expected 16 numbers (channels 0..3, dies 0..3 each)");
    for (size_t i = 0; i < row.size(); ++i) {
        auto n = parseInteger(words[i]);
        if (!n || *n < 0 || *n > 0xFFFF) return r.fail(key, "value out of range: " + words[i]);
        row[i] = uint16_t(*n);
    }
    return true;
}

// Deterministic filler entries so a rig can ask for "n bad blocks" without
// spelling them out.
void generateRdtEntries(DriveRig& rig, uint32_t count) {
    // A linear congruential step from a fixed seed, so the same count yields the same entries on
    // every run. Different bit fields of x pick each field within the rig's counts. Fail types are
    // only 0..2, erase fails get page 0, and blocks start at 8, or are all 8 when the rig has 8 or
    // fewer blocks.
    uint32_t x = 0x9E3779B9u;
    for (uint32_t i = 0; i < count; ++i) {
        x = x * 1664525u + 1013904223u;
        RdtBadEntry e;
        e.loop = uint16_t(1 + i % 3);
        e.failType = uint8_t((x >> 8) % 3);
        e.tlc = ((x >> 12) & 1) != 0;
        e.channel = uint8_t((x >> 16) % rig.channels);
        e.ce = uint8_t((x >> 20) % rig.cesPerChannel);
        e.lun = uint8_t((x >> 24) % rig.diesPerCe);
        e.plane = uint8_t((x >> 28) % rig.planes);
        e.block = uint16_t(8 + (x % (rig.blocks > 8 ? rig.blocks - 8 : 1)));
        e.page = e.failType == 0 ? 0 : uint16_t((x >> 4) % rig.pagesPerBlock);
        e.maxEcc = uint16_t(20 + (x >> 3) % 80);
        rig.rdtBadEntries.push_back(e);
    }
}

} // namespace

bool parseFaultRule(std::string_view text, FaultRule& rule, std::string& error) {
    // The rule is reset first, so a failed parse can leave it partly filled; words[0] is the
    // command and the rest are counters and actions.
    rule = FaultRule{};
    rule.text = trim(text);
    auto words = splitBlanks(text);
    if (words.empty()) {
        error = "empty fault";
        return false;
    }
    if (!parseOpCode(words[0], rule.opcode, rule.subOpcode, rule.subMask)) {
        error = "bad command \"" + words[0] + "\"";
        return false;
    }
    bool anyAction = false;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        auto bad = [&] {
            error = "bad fault word \"" + w + "\"";
            return false;
        };
        // Words are never empty here because splitBlanks drops blanks. "#n" needs n of at least 1,
        // while "xn" allows 0, meaning every match from nth on.
        if (w[0] == '#' || w[0] == 'x' || w[0] == 'X') {
            auto n = parseInteger(w.substr(1));
            if (!n || *n < 0 || *n > 1000000 || (w[0] == '#' && *n < 1)) return bad();
            (w[0] == '#' ? rule.nth : rule.times) = uint32_t(*n);
        } else if (equalsNoCase(w, "noanswer")) {
            rule.action.noAnswer = anyAction = true;
        } else if (equalsNoCase(w, "leavebus")) {
            rule.action.leaveBus = anyAction = true;
        } else if (w.rfind("hang=", 0) == 0) {
            auto n = parseInteger(w.substr(5));
            if (!n || *n < 0 || *n > 86400) return bad();
            rule.action.hangSeconds = uint32_t(*n);
            anyAction = true;
        } else if (w.rfind("status=", 0) == 0) {
            auto v = std::string_view(w).substr(7);
            auto slash = v.find('/');
            if (slash == std::string_view::npos) return bad();
            auto t = hexWhole(v.substr(0, slash)), c = hexWhole(v.substr(slash + 1));
            // The type must be at most 7 and the code at most FFh; 0/0 is refused, being the
            // status a success already has.
            if (!t || !c || *t > 7 || *c > 0xFF || (*t == 0 && *c == 0)) return bad();
            rule.action.statusType = uint8_t(*t);
            rule.action.statusCode = uint8_t(*c);
            anyAction = true;
        } else if (w.rfind("debug=", 0) == 0) {
            auto c = hexWhole(w.substr(6));
            if (!c || *c == 0 || *c > 0xFFFF) return bad();
            rule.action.debugCode = uint16_t(*c);
            anyAction = true;
        } else {
            return bad();
        }
    }
    // Counters alone do not make a rule; at least one action word is required.
    if (!anyAction) {
        error = "fault without an action: \"" + rule.text + "\"";
        return false;
    }
    return true;
}

namespace {

// The run mode the drive comes up in and the firmware kept in its flash.
bool readRunState(Reader& r, DriveRig& rig) {
    if (r.has("State")) {
        std::string s = toLower(r.text("State"));
        if (s == "rom")
            rig.state = RunMode::Rom;
        else if (s == "mpisp")
            rig.state = RunMode::MpIsp;
        else if (s == "isp")
            rig.state = RunMode::Isp;
        else if (s == "rdt")
            rig.state = RunMode::Rdt;
        else
            return r.fail("State", "expected rom, mpisp, isp or rdt");
    }
    // Installed follows State unless given: isp and rdt imply the same firmware, while rom and
    // mpisp imply none.
    rig.installed = rig.state == RunMode::Isp   ? DriveRig::Installed::Isp
                    : rig.state == RunMode::Rdt ? DriveRig::Installed::Rdt
                                                : DriveRig::Installed::None;
    // A drive booting into RDT starts with a passing result in flash; a later RdtResult key may
    // replace it.
    if (rig.state == RunMode::Rdt) rig.rdtStatus = 0;
    if (r.has("Installed")) {
        std::string s = toLower(r.text("Installed"));
        if (s == "none")
            rig.installed = DriveRig::Installed::None;
        else if (s == "isp")
            rig.installed = DriveRig::Installed::Isp;
        else if (s == "rdt")
            rig.installed = DriveRig::Installed::Rdt;
        else
            return r.fail("Installed", "expected none, isp or rdt");
    }
    // E.g. State=isp with Installed=rdt fails, while State=rom with Installed=isp is accepted.
    if ((rig.state == RunMode::Isp && rig.installed != DriveRig::Installed::Isp) ||
        (rig.state == RunMode::Rdt && rig.installed != DriveRig::Installed::Rdt))
        return r.fail("Installed", "does not match State");
    return true;
}

// What the host sees of the controller before any firmware answers.
bool readControllerIds(Reader& r, DriveRig& rig) {
    if (!r.flag("Present", rig.present)) return false;
    if (r.has("ModelId")) {
        rig.modelId = r.text("ModelId");
        if (rig.modelId.empty() || rig.modelId.size() > 6) return r.fail("ModelId", "1 to 6 characters");
    }
    return r.number("Variant", rig.variant, 0, 255) && r.number("PciVendorId", rig.pciVendorId, 0, 0xFFFF) &&
           r.number("PciDeviceId", rig.pciDeviceId, 0, 0xFFFF);
}

// The flash chips: their id and geometry.
bool readFlashGeometry(Reader& r, DriveRig& rig) {
    if (r.has("FlashId") && !hexBytes(r.text("FlashId"), rig.flashId.data(), 8))
        return r.fail("FlashId", "expected 8 hex bytes");
    if (!r.number("Channels", rig.channels, 1, 4) || !r.number("CesPerChannel", rig.cesPerChannel, 1, 4) ||
        !r.number("DiesPerCe", rig.diesPerCe, 1, 4) || !r.number("Planes", rig.planes, 1, 4) ||
        !r.number("PageSectors", rig.pageSectors, 1, 64) ||
        !r.number("PagesPerBlock", rig.pagesPerBlock, 64, 4096) ||
        !r.number("Blocks", rig.blocks, 16, 8192) ||
        !r.number("FactoryBadBlocks", rig.factoryBadBlocks, 0, 100000) ||
        !r.number("SlcUnit", rig.slcUnit, 1, 0xFFFFFFFFll))
        return false;
    // Checked even when FlashId is absent, and after the parse, so a written first byte of 00 is
    // caught.
    if (rig.flashId[0] == 0)
        return r.fail("FlashId", "the first byte must not be 0 (it marks an absent chip)");
    // Any geometry problem is reported against PageSectors, whichever field causes it.
    if (std::string why = geometryProblem(rig); !why.empty()) return r.fail("PageSectors", why);
    return true;
}

// Capacity and the identity strings the drive reports.
bool readCapacityAndNames(Reader& r, DriveRig& rig) {
    if (r.has("CapacityGB")) {
        int64_t gb = 0;
        if (!r.number("CapacityGB", gb, 1, 1 << 20)) return false;
        // E.g. 512 GB gives 97696368 + 1953504 * 462 = 1000215216, the default; a CapacitySectors
        // key read next overrides it.
        rig.capacitySectors = uint64_t(97696368 + 1953504 * (gb - 50));
    }
    if (!r.number("CapacitySectors", rig.capacitySectors, 4096, int64_t(1) << 40) ||
        !r.number("RomCapacitySectors", rig.romCapacitySectors, 0, int64_t(1) << 40))
        return false;
    if (r.has("Serial")) rig.serial = r.text("Serial");
    if (r.has("Model")) rig.model = r.text("Model");
    if (r.has("Firmware")) rig.firmware = r.text("Firmware");
    // The lengths are checked after reading, so they hold for the defaults as well as for given
    // values.
    if (rig.serial.size() > 20) return r.fail("Serial", "at most 20 characters");
    if (rig.model.size() > 40) return r.fail("Model", "at most 40 characters");
    if (rig.firmware.size() > 8) return r.fail("Firmware", "at most 8 characters");
    if (r.has("Eui64") && !hexBytes(r.text("Eui64"), rig.eui64.data(), 8))
        return r.fail("Eui64", "expected 16 hex digits");
    return true;
}

// The debug lock, the signing keys it checks against and the ISP key.
bool readSecurity(Reader& r, const std::string& baseDir, DriveRig& rig) {
    if (!r.flag("Locked", rig.locked) || !readPem(r, "LockPublicKey", baseDir, rig.lockPublicKeyPem) ||
        !readPem(r, "CssPublicKey", baseDir, rig.cssPublicKeyPem) ||
        !r.number("KeySetOffset", rig.keySetOffset, -1, 0x3FF) ||
        !r.flag("RequireCssHeader", rig.requireCssHeader) || !readIspKey(r, baseDir, rig.ispKey))
        return false;
    return true;
}

// The RDT result the drive holds: status, version, times, ECC rows, bad blocks.
bool readRdtResult(Reader& r, DriveRig& rig) {
    // "none" removes the result, "pass" stores 0, and anything else must be hex up to FFFFh, so
    // "0" also means pass.
    if (r.has("RdtResult")) {
        std::string s = toLower(r.text("RdtResult"));
        if (s == "none")
            rig.rdtStatus.reset();
        else if (s == "pass")
            rig.rdtStatus = 0;
        else if (auto v = hexWhole(s); v && *v <= 0xFFFF)
            rig.rdtStatus = uint16_t(*v);
        else
            return r.fail("RdtResult", "expected none, pass or a hex status");
    }
    if (r.has("RdtVersion") && !hexBytes(r.text("RdtVersion"), rig.rdtVersion.data(), 4))
        return r.fail("RdtVersion", "expected 8 hex digits");
    if (!r.flag("RdtLong", rig.rdtLongResult) || !r.number("RdtTemperature", rig.rdtTemperature, 0, 255) ||
        !r.number("RdtHours", rig.rdtHours, 0, 0xFFFF) || !r.number("RdtSeconds", rig.rdtSeconds, 0, 3599))
        return false;
    // Rows 0..3 map to keys RdtMaxEcc0..3; a row without its key keeps its earlier value.
    for (size_t row = 0; row < rig.rdtMaxEcc.size(); ++row) {
        std::string key = "RdtMaxEcc" + std::to_string(row);
        if (!r.has(key)) continue;
        std::array<uint16_t, 16> values{};
        if (!readMaxEccRow(r, key, values)) return false;
        rig.rdtMaxEcc[row] = values;
    }
    uint32_t generated = 0;
    if (!r.number("RdtBadBlocks", generated, 0, 4096)) return false;
    // Explicit entries are read from RdtBad1 until the first missing number, so with RdtBad1,
    // RdtBad2 and RdtBad4 only two are read; generated ones are appended after them.
    for (int n = 1;; ++n) {
        std::string key = "RdtBad" + std::to_string(n);
        if (!r.has(key)) break;
        RdtBadEntry e;
        if (!readRdtEntry(r, key, e)) return false;
        rig.rdtBadEntries.push_back(e);
    }
    generateRdtEntries(rig, generated);
    return true;
}

// How long the firmware takes: pretest, per command, per MiB, reset, per opcode.
bool readTimings(Reader& r, DriveRig& rig) {
    if (!r.number("PretestMs", rig.pretestMs, 0, 86400000) ||
        !r.number("PretestCode", rig.pretestCode, 0, 0xFFFF) ||
        !r.number("FwCmdLatencyMs", rig.cmdLatencyMs, 0, 3600000) ||
        !r.number("FwPerMiBLatencyMs", rig.perMiBLatencyMs, 0, 3600000) ||
        !r.number("FwResetMs", rig.resetMs, 0, 3600000) || !r.flag("VendorStatusC0", rig.vendorStatusC0))
        return false;
    // Keys starting with FwLatency_ in any case are used, and their first later underscore becomes
    // the slash, e.g. FwLatency_C1_96 reads as C1/96; "any" is refused by the opcode check.
    for (const std::string& key : r.ini.keys(r.section)) {
        if (key.size() <= 10 || !equalsNoCase(std::string_view(key).substr(0, 10), "FwLatency_")) continue;
        std::string opText = key.substr(10);
        if (auto u = opText.find('_'); u != std::string::npos) opText[u] = '/';
        DriveRig::OpLatency l;
        if (!parseOpCode(opText, l.opcode, l.subOpcode, l.subMask) || l.opcode < 0)
            return r.fail(key, "expected FwLatency_<op>[_<sub>]");
        if (!r.number(key, l.ms, 0, 86400000)) return false;
        rig.opLatency.push_back(l);
    }
    return true;
}

// Injected firmware faults and unreadable system pages.
bool readFaults(Reader& r, DriveRig& rig) {
    // Rules are read from FwFault1 until the first missing number.
    for (int n = 1;; ++n) {
        std::string key = "FwFault" + std::to_string(n);
        if (!r.has(key)) break;
        FaultRule rule;
        std::string why;
        if (!parseFaultRule(r.text(key), rule, why)) return r.fail(key, why);
        rig.faults.push_back(rule);
    }
    for (int n = 1;; ++n) {
        std::string key = "BadSystemPage" + std::to_string(n);
        if (!r.has(key)) break;
        auto words = splitBlanks(r.text(key));
        // Each value must be exactly two numbers: unit up to FFFFFFh and page up to FFFFh.
        std::optional<int64_t> u = words.size() == 2 ? parseInteger(words[0]) : std::nullopt;
        std::optional<int64_t> p = words.size() == 2 ? parseInteger(words[1]) : std::nullopt;
        if (!u || !p || *u < 0 || *p < 0 || *u > 0xFFFFFF || *p > 0xFFFF)
            return r.fail(key, "expected: unit page");
        rig.badSystemPages.emplace_back(uint32_t(*u), uint32_t(*p));
    }
    return true;
}

} // namespace

bool parseDriveRig(const IniFile& ini, std::string_view section, const std::string& baseDir, DriveRig& rig,
                   std::string& error) {
    // The rig's current values are the starting values, and the readers append to its vectors, so
    // a rig passed in twice accumulates entries; && stops at the first reader that fails.
    Reader r{ini, section, error};
    rig.name = std::string(section);
    return readRunState(r, rig) && readControllerIds(r, rig) && readFlashGeometry(r, rig) &&
           readCapacityAndNames(r, rig) && readSecurity(r, baseDir, rig) && readRdtResult(r, rig) &&
           readTimings(r, rig) && readFaults(r, rig);
}

} // namespace mp::simfw
