/*
 * Turns a hand-edited INI descriptor into ID table rows, one item per section. parseDescriptor
 * first refuses texts that look binary, then strips stray control bytes while noting which section
 * each lay in, loads the rest as an INI text and reads each non-Setting section into a
 * DescriptorItem. decodeDescriptor then walks the items in file order: each is checked against the
 * data's length before any byte is read, and shown as a string, as a hex number, or as a hex
 * number followed by its bit-group rows. A bad item becomes one error row and decoding goes on.
 */
#include "diag/Descriptor.h"

#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"

#include <algorithm>

namespace mp {

namespace {

constexpr std::string_view kSettingSection = "Setting";
constexpr size_t kMaxStringChars = 511;
constexpr size_t kMaxBitItemBytes = 4;
constexpr std::string_view kNoBitGroups = ",NULL";

// Control bytes other than the usual white space (and the old end-of-file
// mark) do not belong in a text file.
bool isStrayControl(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1A;
}

// A binary file, or a text saved as UTF-16, is full of control bytes and
// would read as a page of nonsense items; a hand-edited text has at most a
// few stray ones.
bool looksBinary(std::string_view text) {
    // A UTF-16 byte-order mark alone is enough; otherwise the ratio decides.
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return true;
    const size_t stray = size_t(std::count_if(
        text.begin(), text.end(), [](char c) { return isStrayControl(static_cast<unsigned char>(c)); }));
    // More than one stray byte in 16 counts as binary: a 1600-byte text with 100 stray bytes
    // passes (1600 > 1600 is false), and one with 101 is refused.
    return stray * 16 > text.size();
}

// Where one stray control byte was found, so the item of its section can be marked bad after the
// INI text is read.
struct StrayByte {
    std::string section; // the section the line lies in (empty before the first)
    size_t line = 0;     // 1-based
    unsigned char byte = 0;
};

// The text with every stray control byte taken out, and where each line
// that held one lies: the item of that line is marked bad (its text may
// have lost what the byte stood for), the rest decodes as usual.
std::string withoutStrayBytes(std::string_view text, std::vector<StrayByte>& found) {
    std::string out;
    out.reserve(text.size());
    std::string section;
    size_t lineNo = 0;
    while (!text.empty()) {
        // A final line without LF runs to the end of the text; every line is written back with an
        // LF, so a text ending in LF gives no extra empty line.
        const size_t end = std::min(text.find('\n'), text.size());
        std::string line(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        ++lineNo;
        const auto bad = std::find_if(line.begin(), line.end(),
                                      [](char c) { return isStrayControl(static_cast<unsigned char>(c)); });
        const bool holdsOne = bad != line.end();
        const unsigned char byte = holdsOne ? static_cast<unsigned char>(*bad) : 0;
        // The bytes are taken out before the header check, so a header line holding one still
        // names its section.
        std::erase_if(line, [](char c) { return isStrayControl(static_cast<unsigned char>(c)); });
        // Section headers as the profile-file reader takes them.
        const std::string t = trim(line);
        if (!t.empty() && t.front() == '[') {
            const size_t close = t.find(']');
            // "[Item1]" gives "Item1"; a header without ']' takes the rest of the line.
            section = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        }
        if (holdsOne) found.push_back({section, lineNo, byte});
        out += line;
        out += '\n';
    }
    return out;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

// A key that places the item in the data: missing reads as 0, but a value
// that is there and not a number is an error rather than a silent 0.
int64_t placementKey(const IniFile& ini, const std::string& section, std::string_view key,
                     std::string& error) {
    if (!ini.valueExists(section, key)) return 0;
    const std::string value = ini.readString(section, key);
    if (auto n = parseInteger(value)) return *n;
    // Only the first bad key is kept, so ItemUnitOffset's error wins over ItemUnitNum's.
    if (error.empty()) error = std::string(key) + " \"" + value + "\" is not a number";
    return 0;
}

DescriptorItem readItem(const IniFile& ini, const std::string& section) {
    DescriptorItem item;
    item.section = section;
    item.offset = placementKey(ini, section, "ItemUnitOffset", item.keyError);
    item.size = placementKey(ini, section, "ItemUnitNum", item.keyError);
    item.description = ini.readString(section, "ItemDesc");
    item.stringMode = ini.readInt64(section, "ItemStringMode", 0);
    item.bigEndian = ini.readBool(section, "ItemBE", false);
    item.bitEnable = ini.readBool(section, "ItemBitEnable", false);
    item.bitWidths = ini.readString(section, "BitItemNum", kNoBitGroups);
    item.bitMethods = ini.readString(section, "BitItemMethod", kNoBitGroups);
    // Every other key starting with BitItem, in any case, is kept as a group text, so BitItem0 and
    // BitItem1_3 both land in bitTexts.
    for (const auto& key : ini.keys(section)) {
        if (!startsWithNoCase(key, "BitItem") || equalsNoCase(key, "BitItemNum") ||
            equalsNoCase(key, "BitItemMethod"))
            continue;
        item.bitTexts.emplace_back(key, ini.readString(section, key));
    }
    return item;
}

// Always gives at least one entry: "" gives {""} and ",NULL" gives {"", "NULL"}.
std::vector<std::string_view> splitCommas(std::string_view s) {
    std::vector<std::string_view> out;
    for (;;) {
        const size_t comma = s.find(',');
        out.push_back(s.substr(0, comma));
        if (comma == std::string_view::npos) return out;
        s.remove_prefix(comma + 1);
    }
}

// Entries of BitItemNum and BitItemMethod are read as at most two digits.
int64_t entryNumber(std::string_view entry) {
    return leadingDecimalOr(entry, 0, 2);
}

IdTableRow badItem(const DescriptorItem& item, const std::string& what) {
    // An item without a text is named by its section, so it can be found.
    std::string text = item.description.empty() ? "[" + item.section + "]" : item.description;
    return {std::move(text), std::string(kDescriptorErrorPrefix) + what};
}

// Why the item cannot be placed in the data; empty when it can.
std::string placementError(const DescriptorItem& item, size_t dataBytes) {
    // The negative checks come first, so the unsigned casts below only see values of zero or more.
    if (!item.keyError.empty()) return item.keyError;
    if (item.offset < 0) return format("ItemUnitOffset %lld is negative", (long long)item.offset);
    if (item.size < 0) return format("ItemUnitNum %lld is negative", (long long)item.size);
    // Compared as size against the room left after offset, so the sum is never formed: with 512
    // bytes, offset 510 and size 4 fail as 4 > 2.
    if (uint64_t(item.offset) > dataBytes || uint64_t(item.size) > dataBytes - uint64_t(item.offset))
        return format("%lld bytes at offset %lld lie past the end of the data (%zu bytes)",
                      (long long)item.size, (long long)item.offset, dataBytes);
    return {};
}

std::string stringValue(std::span<const uint8_t> bytes) {
    // At most 511 bytes are shown, cut further at the first zero byte.
    const auto shown = bytes.first(std::min(bytes.size(), kMaxStringChars));
    const auto end = std::find(shown.begin(), shown.end(), uint8_t(0));
    return std::string(shown.begin(), end);
}

std::string numberValue(std::span<const uint8_t> bytes, bool memoryOrder) {
    std::string s = "0x";
    s.reserve(2 + 2 * bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        s += format("%02X", bytes[memoryOrder ? i : bytes.size() - 1 - i]);
    return s;
}

void decodeBitGroups(const DescriptorItem& item, std::span<const uint8_t> bytes,
                     std::vector<IdTableRow>& rows) {
    uint64_t v = 0;
    // Byte 0 is the least significant, so groups are taken from the low bits of the first byte
    // upwards.
    for (size_t i = bytes.size(); i-- > 0;)
        v = (v << 8) | bytes[i];
    const auto widths = splitCommas(item.bitWidths);
    const auto methods = splitCommas(item.bitMethods);
    const int64_t itemBits = int64_t(8 * bytes.size());
    int64_t used = 0;
    for (size_t g = 0; used < itemBits; ++g) {
        // Group 0 is always read; a later group ends the decoding when either list has run out or
        // its method starts with 'N'. With the default ",NULL", group 0 has width 0 and group 1
        // stops at "NULL", so no rows are added.
        if (g > 0 && (g >= widths.size() || g >= methods.size() || methods[g].starts_with('N'))) return;
        const int64_t w = entryNumber(widths[g]);
        const int64_t m = entryNumber(methods[g]);
        // Since itemBits is at most 32 here, w stays below 64 and the shift below is defined.
        if (w < 0 || used + w > itemBits) {
            rows.push_back(badItem(item, format("bit group %zu (%lld bits from bit %lld) lies outside the "
                                                "item's %lld bits",
                                                g, (long long)w, (long long)used, (long long)itemBits)));
            return;
        }
        // Worked example: byte A5h with widths "4,4" and methods "2,1" gives group 0 x = 5, shown
        // as "<BitItem0 text>:0x5", then group 1 x = 10, whose row is the text of BitItem1_10 if
        // there is one.
        const uint64_t x = v & ((uint64_t(1) << w) - 1);
        v >>= w;
        used += w;
        if (m == 2) {
            const std::string label = item.bitText(format("BitItem%zu", g));
            rows.push_back({"", format("%s:0x%llx", label.c_str(), (unsigned long long)x)});
        } else if (m == 1) {
            // The value in the key is decimal, so a group value of 0Ah looks up BitItem<g>_10; a
            // value without a text adds no row.
            std::string text = item.bitText(format("BitItem%zu_%llu", g, (unsigned long long)x));
            if (!text.empty()) rows.push_back({"", std::move(text)});
        }
    }
}

void decodeItem(const DescriptorItem& item, std::span<const uint8_t> data, std::vector<IdTableRow>& rows) {
    if (auto error = placementError(item, data.size()); !error.empty()) {
        rows.push_back(badItem(item, error));
        return;
    }
    // Safe only because placementError has passed: offset plus size lies within the data.
    const auto bytes = data.subspan(size_t(item.offset), size_t(item.size));
    // Any ItemStringMode of 1 or more shows a string, and bit groups are then never decoded.
    if (item.stringMode >= 1) {
        rows.push_back({item.description, stringValue(bytes)});
        return;
    }
    rows.push_back({item.description, numberValue(bytes, item.bigEndian)});
    // Bit groups of an item longer than 4 bytes are skipped without an error row.
    if (item.bitEnable && bytes.size() <= kMaxBitItemBytes) decodeBitGroups(item, bytes, rows);
}

} // namespace

// Returns the first key that matches in file order, so a duplicate key later in the section is
// never used.
std::string DescriptorItem::bitText(std::string_view key) const {
    for (const auto& [k, v] : bitTexts)
        if (equalsNoCase(k, key)) return v;
    return {};
}

Descriptor parseDescriptor(std::string_view text, std::string_view name) {
    Descriptor d;
    d.name = std::string(name);
    if (looksBinary(text)) {
        d.error = d.name + " is not a text file";
        return d;
    }
    std::vector<StrayByte> stray;
    IniFile ini;
    ini.loadText(withoutStrayBytes(text, stray));
    for (const auto& section : ini.sections())
        if (!equalsNoCase(section, kSettingSection)) d.items.push_back(readItem(ini, section));
    for (DescriptorItem& item : d.items) {
        const auto hit = std::find_if(stray.begin(), stray.end(), [&](const StrayByte& b) {
            return equalsNoCase(b.section, item.section);
        });
        // The stray-byte message replaces any key error the item already had, and only the first
        // stray byte of the section is named.
        if (hit != stray.end())
            item.keyError = format("line %zu holds the control byte %02Xh", hit->line, unsigned(hit->byte));
    }
    if (d.items.empty()) d.error = d.name + " has no item sections";
    return d;
}

Descriptor loadDescriptor(const std::string& path) {
    const std::string name = fileNamePart(path);
    if (!fileExists(path)) return Descriptor{name, "cannot find " + path, {}};
    std::string text;
    // The size is checked before reading, so an oversized file is refused without being loaded.
    if (fileSize(path) > IniFile::kMaxFileBytes || !readTextFile(path, text, IniFile::kMaxFileBytes))
        return Descriptor{name, "cannot read " + path, {}};
    return parseDescriptor(text, name);
}

std::vector<IdTableRow> decodeDescriptor(const Descriptor& descriptor, std::span<const uint8_t> data) {
    // A file-level error gives a single row of the file's name and the message, whatever the data.
    if (!descriptor.error.empty())
        return {{descriptor.name, std::string(kDescriptorErrorPrefix) + descriptor.error}};
    std::vector<IdTableRow> rows;
    for (const auto& item : descriptor.items)
        decodeItem(item, data, rows);
    return rows;
}

} // namespace mp
