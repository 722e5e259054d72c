/*
 * Reads the flash database profile file, turns a part's record line into a FlashRecord, maps the
 * part name to a firmware family and folder, and checks the ISP images in that folder.
 * FlashDb::fromText keeps only the keys of the first section, plus the raw first line that
 * releaseState examines. flashLookup chains the steps record, parse, family, folder and image
 * sizes, and returns the first failure as a message. CurrentFlash::apply stores a successful
 * selection or marks the current one invalid. searchByFlashId formats the id bytes from the
 * controller info and matches them against the start of each listed part's record.
 */
#include "settings/FlashDb.h"

#include "common/ByteOrder.h"
#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"

#include <functional>

namespace mp {

// ---------------------------------------------------------------------------
// Record line

namespace {

enum class Base { Hex, Dec };

// Base of each value of the record line; the six id bytes are hex too.
constexpr Base baseOf(size_t i) {
    if (i <= 5) return Base::Hex;
    if (i <= 12) return Base::Dec;
    if (i == 13) return Base::Hex;
    if (i <= 17) return Base::Dec;
    if (i == 18) return Base::Hex;
    if (i == 19) return Base::Dec;
    if (i == 20) return Base::Hex;
    if (i == 21) return Base::Dec;
    if (i <= 27) return Base::Hex;
    if (i <= 34) return Base::Dec;
    if (i <= 38) return Base::Hex;
    if (i <= 41) return Base::Dec;
    if (i <= 45) return Base::Hex;
    if (i <= 48) return Base::Dec;
    return Base::Hex;
}

// Returns -1 for any character that is not a hex digit, which is where readValue stops.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isDecDigit(char c) {
    return c >= '0' && c <= '9';
}

// A value is read from a window of at most 5 characters (2 for id bytes):
// hex with an optional "0x" inside the window, decimal with an optional
// sign; reading stops at the first character that is not a digit. With at
// most 5 characters no value can overflow 32 bits.
int32_t readValue(std::string_view window, Base base) {
    // The window is cut from the line by position, not by comma, so it may contain the comma and
    // part of the next value. For example, "0x1F," reads as 31, "-12,3" reads as -12, and "123456"
    // reads only "12345".
    size_t p = 0;
    int32_t v = 0;
    if (base == Base::Hex) {
        if (window.size() >= 2 && window[0] == '0' && (window[1] == 'x' || window[1] == 'X')) p = 2;
        for (; p < window.size() && hexDigit(window[p]) >= 0; ++p)
            v = v * 16 + hexDigit(window[p]);
        return v;
    }
    bool negative = false;
    if (p < window.size() && (window[p] == '+' || window[p] == '-')) negative = window[p++] == '-';
    for (; p < window.size() && isDecDigit(window[p]); ++p)
        v = v * 10 + (window[p] - '0');
    return negative ? -v : v;
}

// A line must hold at least 69 values, or it is rejected. Values after those, up to
// kFlashRecordLineValues, are optional, and any that are missing stay 0 from rec{}.
constexpr size_t kRequiredValues = 69; // values 0 ... 68

} // namespace

std::array<uint8_t, kFlashRecordBytes> flashRecordBytes(const FlashRecord& record) {
    // Each entry becomes 4 little-endian bytes at offset 4 * i. A negative decimal value is stored
    // through the uint32_t conversion, so -1 becomes the bytes FF FF FF FF.
    std::array<uint8_t, kFlashRecordBytes> out{};
    for (size_t i = 0; i < kFlashRecordEntries; ++i)
        putLe32(out.data() + 4 * i, uint32_t(record[i]));
    return out;
}

std::optional<FlashRecord> parseFlashRecord(std::string_view line) {
    FlashRecord rec{};
    size_t pos = 0;
    for (size_t i = 0; i < kFlashRecordLineValues; ++i) {
        if (i > 0) {
            // Each value starts after the next comma from the previous value's start.
            size_t comma = line.find(',', pos);
            if (comma == std::string_view::npos) {
                if (i < kRequiredValues) return std::nullopt;
                break;
            }
            pos = comma + 1;
        }
        // The six id bytes get a 2-character window and every other value gets 5, matching
        // readValue's limits.
        const size_t width = i <= 5 ? 2 : 5;
        rec[i] = readValue(line.substr(pos, width), baseOf(i));
    }
    return rec;
}

// ---------------------------------------------------------------------------
// Database file

namespace {

std::string unquote(std::string v) {
    // Quotes are removed only when they stand at both ends. "\"abc\"" becomes abc, while a text
    // with a single quote is kept as is.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
    return v;
}

// Section name of a header line the way the profile-file reader sees it.
std::string headerName(const std::string& trimmed) {
    // Takes the text between '[' and the first ']', trimmed. A header with no ']' takes everything
    // after '['.
    size_t close = trimmed.find(']');
    return trim(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

} // namespace

FlashDb FlashDb::load(const std::string& path) {
    std::string text;
    // A missing, oversized or unreadable file gives a default-constructed FlashDb instead of being
    // parsed.
    if (!fileExists(path) || fileSize(path) > kMaxFileBytes || !readTextFile(path, text, kMaxFileBytes))
        return FlashDb{};
    return fromText(text);
}

FlashDb FlashDb::loadDefault() {
    return load(resolvePath(kFlashDbRelPath));
}

FlashDb FlashDb::fromText(std::string_view text) {
    FlashDb db;
    db.exists_ = true;

    // The release check looks at the raw first line, at most 259 characters.
    size_t firstEnd = text.find('\n');
    std::string_view first = text.substr(0, firstEnd);
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    // The line is capped at 259 characters after a trailing '\r' is dropped.
    db.firstLine_ = std::string(first.substr(0, 259));

    // The three-byte prefix is removed only after firstLine_ has been taken, so firstLine_ still
    // holds it when present.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    // Only the first section is kept. A later section of the same name is
    // read as part of it, as the profile-file reader does.
    bool inFirst = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string t = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (!t.empty() && t.front() == '[') {
            std::string name = headerName(t);
            if (!db.hasSection_) {
                db.hasSection_ = true;
                db.sectionName_ = name;
            }
            inFirst = equalsNoCase(name, db.sectionName_);
            continue;
        }
        if (!inFirst || t.empty() || t.front() == ';') continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        std::string key = toUpper(trim(t.substr(0, eq)));
        if (key.empty()) continue;
        // try_emplace keeps the first value of a repeated key, so "X=1" followed by "X=2" leaves
        // "1".
        db.values_.try_emplace(std::move(key), unquote(trim(t.substr(eq + 1))));
    }
    return db;
}

const std::string* FlashDb::value(std::string_view key) const {
    // Keys are stored upper-cased, so every lookup ignores case.
    auto it = values_.find(toUpper(key));
    return it == values_.end() ? nullptr : &it->second;
}

std::string FlashDb::identification(bool checked) const {
    if (!hasSection_) return {};
    // When checked is true, a section name that does not start with kFlashDbNamePrefix counts as
    // no identification, and record and findByFlashId then return nothing.
    if (checked && sectionName_.compare(0, kFlashDbNamePrefix.size(), kFlashDbNamePrefix) != 0) return {};
    return sectionName_;
}

int FlashDb::releaseState() const {
    static constexpr std::string_view kHeaderStart = "[KV5190DL-DataBas";
    // The first line must begin with the header text and contain ']'. After that, a non-empty A0
    // counts as released before B0 is looked at, and only when both are empty does the state
    // become no parts.
    if (!exists_ || firstLine_.compare(0, kHeaderStart.size(), kHeaderStart) != 0) return kFlashDbInvalid;
    if (firstLine_.find(']') == std::string::npos) return kFlashDbInvalid;
    // The first line is the first section's header, so its keys are ours.
    const std::string* a0 = value("A0");
    const std::string* b0 = value("B0");
    if (a0 && !a0->empty()) return kFlashDbReleased;
    if (b0 && !b0->empty()) return kFlashDbBeta;
    return kFlashDbNoParts;
}

std::string FlashDb::record(std::string_view partName) const {
    if (identification(true).empty()) return {};
    const std::string* v = value(partName);
    return v ? *v : std::string();
}

std::vector<std::string> FlashDb::partList() const {
    std::vector<std::string> parts;
    // At each index an A entry takes precedence over a B entry, and an index with neither is
    // skipped. The list stops at the kFlashListEnd entry. For example, A0=P1, B1=P2, A2=end gives
    // P1, P2.
    for (int i = 0; i < kFlashListMaxIndex; ++i) {
        const std::string* a = value("A" + std::to_string(i));
        const std::string* b = value("B" + std::to_string(i));
        const std::string* entry = (a && !a->empty()) ? a : (b && !b->empty()) ? b : nullptr;
        if (!entry) continue;
        if (*entry == kFlashListEnd) break;
        parts.push_back(*entry);
    }
    return parts;
}

std::vector<std::string> FlashDb::findByFlashId(std::string_view idText) const {
    std::vector<std::string> found;
    if (identification(true).empty() || idText.empty()) return found;
    for (const std::string& part : partList()) {
        const std::string* rec = value(part);
        // The comparison is a case-sensitive prefix match of the record text against the formatted
        // id, such as "98,3C,...".
        if (rec && rec->compare(0, idText.size(), idText) == 0) found.push_back(part);
    }
    return found;
}

// ---------------------------------------------------------------------------
// Family and firmware folder

namespace {

bool has(std::string_view s, std::string_view what) {
    return s.find(what) != std::string_view::npos;
}

struct MakerChoice {
    std::string_view maker;
    uint8_t code;
    std::string_view folder;
};

// The first maker whose name appears in the part name wins. If none appears, the result has an
// empty folder, which flashLookup reports as an unknown flash.
FlashFamily byMaker(std::string_view name, std::initializer_list<MakerChoice> choices) {
    for (const auto& c : choices)
        if (has(name, c.maker)) return {c.code, c.folder};
    return {};
}

} // namespace

FlashFamily flashFamily(std::string_view partName) {
    // Matching works on the upper-cased name, so it ignores case. A BiCS2 name gives no folder and
    // therefore fails as unknown. A Samsung name without V3 or V4 always takes the V5 folder,
    // while a Hynix name without V6 or V7 gives no folder.
    const std::string upper = toUpper(partName);
    const std::string_view n = upper;
    // Order matters: "BICS4.5" contains "BICS4", and a BiCS name whose maker
    // does not make that generation is unknown rather than another family.
    if (has(n, "B16") && has(n, "(1V8)")) return {5, "firmware\\B16\\"};
    if (has(n, "B16")) return {4, "firmware\\B16\\"};
    if (has(n, "B17")) return {6, "firmware\\B17\\"};
    if (has(n, "B27A")) return {7, "firmware\\B27A\\"};
    if (has(n, "B27B")) return {8, "firmware\\B27B\\"};
    if (has(n, "B47R")) return {9, "firmware\\B47R\\"};
    if (has(n, "N18")) return {16, "firmware\\N18\\"};
    if (has(n, "N28")) return {17, "firmware\\N28\\"};
    if (has(n, "N38")) return {18, "firmware\\N38\\"};
    if (has(n, "N48")) return {19, "firmware\\N48\\"};
    if (has(n, "BICS2")) return {3, {}};
    if (has(n, "BICS3"))
        return byMaker(n, {{"KIOXIA", 39, "firmware\\KIOXIA\\BiCS3\\"},
                           {"TOSHIBA", 36, "firmware\\TSB\\BiCS3\\"},
                           {"SANDISK", 32, "firmware\\WD\\BiCS3\\"}});
    if (has(n, "BICS4.5")) return byMaker(n, {{"SANDISK", 34, "firmware\\WD\\BiCS45\\"}});
    if (has(n, "BICS4"))
        return byMaker(n, {{"KIOXIA", 40, "firmware\\KIOXIA\\BiCS4\\"},
                           {"TOSHIBA", 37, "firmware\\TSB\\BiCS4\\"},
                           {"SANDISK", 33, "firmware\\WD\\BiCS4\\"}});
    if (has(n, "BICS5"))
        return byMaker(n, {{"KIOXIA", 41, "firmware\\KIOXIA\\BiCS5\\"},
                           {"TOSHIBA", 38, "firmware\\TSB\\BiCS5\\"},
                           {"SANDISK", 35, "firmware\\WD\\BiCS5\\"}});
    if (has(n, "BICS6")) return byMaker(n, {{"KIOXIA", 42, "firmware\\KIOXIA\\BiCS6\\"}});
    if (has(n, "HYNIX"))
        return byMaker(n, {{"V6", 64, "firmware\\HynixV6\\"}, {"V7", 65, "firmware\\HynixV7\\"}});
    if (has(n, "SAMSUNG")) {
        if (has(n, "V3")) return {48, "firmware\\SamsungV3\\"};
        if (has(n, "V4")) return {49, "firmware\\SamsungV4\\"};
        return {50, "firmware\\SamsungV5\\"};
    }
    return {};
}

// ---------------------------------------------------------------------------
// Lookup

namespace {

// Last name of a folder text such as "firmware\KIOXIA\BiCS5\".
std::string lastFolderName(std::string_view folder) {
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
        folder.remove_suffix(1);
    return fileNamePart(folder);
}

struct ImageSizes {
    int64_t core0 = 0, core1 = 0, boot = 0;
};

// The first pair of core images of which both are present and not empty.
void pickCorePair(const std::function<int64_t(std::string_view)>& size,
                  std::initializer_list<std::pair<std::string_view, std::string_view>> pairs,
                  ImageSizes& out) {
    for (const auto& [c0, c1] : pairs) {
        out.core0 = size(c0);
        out.core1 = size(c1);
        if (out.core0 > 0 && out.core1 > 0) return;
    }
}

// Returns the first positive size, or else the size of the last name tried, which is 0 or less.
int64_t firstPresent(const std::function<int64_t(std::string_view)>& size,
                     std::initializer_list<std::string_view> names) {
    int64_t s = 0;
    for (auto n : names)
        if ((s = size(n)) > 0) return s;
    return s;
}

ImageSizes measureImages(const std::string& programFolder, std::string_view folderText,
                         const FlashLookupOptions& opt) {
    auto size = [&](std::string_view name) -> int64_t {
        uint64_t s = fileSize(resolvePath(std::string(folderText) + std::string(name), programFolder));
        // The unsigned size is clamped to INT64_MAX so that it cannot turn negative in the signed
        // result.
        return s > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(s);
    };
    ImageSizes s;
    if (opt.enabledFwEncryption) {
        // The encrypted image carries both cores and the boot ISP in one file.
        s.core0 = size(opt.doRdt ? "ISP5190DL_RDT.bin" : "ISP5190DL.bin") - 0x25000;
        s.core1 = 0x20000;
        s.boot = 0x5000;
        return s;
    }
    if (opt.doRdt) {
        // With RDT selected there is only one pair of names and no fallback pairs.
        s.core0 = size("ISP5190DL_RDT_core0.bin");
        s.core1 = size("ISP5190DL_RDT_core1.bin");
    } else {
        pickCorePair(size,
                     {{"ISP5190DL_core0.bin", "ISP5190DL_core1.bin"},
                      {"ISP5190DL_core0_AA.bin", "ISP5190DL_core1_AA.bin"},
                      {"ISP5190DL_core0_AB.bin", "ISP5190DL_core1_AB.bin"}},
                     s);
    }
    s.boot = firstPresent(size, {"BootISP5190.bin", "BootISP5190_AA.bin", "BootISP5190_AB.bin"});
    return s;
}

FlashLookupResult fail(std::string message) {
    FlashLookupResult r;
    r.error = std::move(message);
    return r;
}

} // namespace

FlashLookupResult flashLookup(const FlashDb& db, std::string_view partName, const FlashLookupOptions& options,
                              const std::string& programFolder) {
    // An empty part name fails with an empty message, as opposed to the named failures below.
    if (partName.empty()) return fail({});
    const std::string line = db.record(partName);
    if (line.empty()) return fail(std::string(kMsgFlashNotInDb));
    auto record = parseFlashRecord(line);
    if (!record) return fail(std::string(kMsgFlashParseError));
    const FlashFamily family = flashFamily(partName);
    if (family.folder.empty()) return fail(std::string(kMsgUnknownFlash));

    // The folder is checked through its resolved path. measureImages resolves the image names
    // again from programFolder and the family's folder text.
    std::string folder = resolvePath(family.folder, programFolder);
    if (!folderExists(folder)) {
        return fail(format(kFmtFwFolderNotFound, lastFolderName(family.folder).c_str(),
                           std::string(family.folder).c_str()));
    }
    if (folder.back() != '/') folder.push_back('/');

    const ImageSizes sizes = measureImages(programFolder, family.folder, options);
    // A missing or too short encrypted image gives a size below 1 as well and
    // must not pass as a usable image.
    if (sizes.core0 < 1 || sizes.core1 < 1 || sizes.boot < 1) return fail(std::string(kMsgIspBinNotFound));

    FlashLookupResult r;
    r.ok = true;
    FlashSelection& s = r.selection;
    s.valid = true;
    s.partName = std::string(partName);
    s.record = *record;
    s.familyCode = family.code;
    s.firmwareFolderText = std::string(family.folder);
    s.firmwareFolder = std::move(folder);
    s.ispCore0Size = sizes.core0;
    s.ispCore1Size = sizes.core1;
    s.bootIspSize = sizes.boot;
    return r;
}

bool CurrentFlash::apply(const FlashLookupResult& result) {
    // A failed lookup keeps the previous selection's data but clears valid, so callers must check
    // valid before using it.
    if (result.ok)
        sel_ = result.selection;
    else
        sel_.valid = false;
    return result.ok;
}

bool firmwareHasParvexFile(const std::string& firmwareFolder, std::string_view fileName) {
    if (firmwareFolder.empty() || fileName.empty()) return false;
    return fileExists(resolvePath("Parvex\\PX\\" + std::string(fileName), firmwareFolder));
}

// ---------------------------------------------------------------------------
// Search by flash id

std::string flashIdText(std::span<const uint8_t> controllerInfo) {
    // Returns an empty text when controllerInfo is too short to hold the id, which searchByFlashId
    // turns into nullopt.
    if (controllerInfo.size() < kFlashIdOffset + kFlashIdBytes) return {};
    std::string text;
    for (size_t i = 0; i < kFlashIdBytes; ++i) {
        if (i) text.push_back(',');
        // Each byte is written as two upper-case hex digits with commas between them, so the bytes
        // 98 3C give "98,3C". This matches the start of a record line in the hex form that
        // findByFlashId compares.
        text += format("%02X", controllerInfo[kFlashIdOffset + i]);
    }
    return text;
}

std::optional<FlashIdSearchResult> searchByFlashId(const FlashDb& db,
                                                   std::span<const uint8_t> controllerInfo) {
    FlashIdSearchResult r;
    r.idText = flashIdText(controllerInfo);
    if (r.idText.empty()) return std::nullopt;
    r.parts = db.findByFlashId(r.idText);
    // Finding no part is reported as a warning with its message, not as nullopt. nullopt is kept
    // for controller info that lacks the id.
    if (r.parts.empty()) {
        r.warning = true;
        r.message = std::string(kMsgNoFlashFound);
    } else {
        r.message = format(kFmtFlashesMatch, int(r.parts.size()));
    }
    return r;
}

} // namespace mp
