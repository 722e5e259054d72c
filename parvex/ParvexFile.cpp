/*
 * Reads Parvex definition CSV text into a ParvexDefinition, writes a model back as text, and puts
 * item values into a 4096-byte image with its checksum. Reading splits the text into lines and
 * hands them to a Parser that waits for a short or long header, then takes each later line as a
 * table, item or CRC line, adding items to the most recent table. Writing formats the model,
 * parses that text back and compares it with the model, so only a model that reads back unchanged
 * reaches the disk. writeParvexItemValues checks every item's window before changing any byte,
 * then stamps the image checksum and copies it into the lower half of StoredChecksums.
 */
#include "parvex/ParvexFile.h"

#include "common/ByteOrder.h"
#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "parvex/ParvexCrc.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

namespace mp {

namespace {

// No definition comes near this; anything larger is the wrong file.
constexpr uint64_t kMaxDefinitionBytes = 8u << 20;

// substr(0, n) clamps to the string's length, so a string shorter than the prefix just compares
// unequal.
bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Only the text before the header's first comma is kept (see run), which is why the writer can
// append ",,," and still read back the same header.
bool isShortHeader(std::string_view line) {
    return startsWith(line, "KVR") || startsWith(line, "CUS");
}
bool isLongHeader(std::string_view line) {
    return startsWith(line, "000-0000");
}
// The Shown flag is a single digit: "1,Speed,..." is an item line, while "12,..." is not and would
// be taken as a table line.
bool isItemLine(std::string_view line) {
    return line.size() >= 2 && line[0] >= '0' && line[0] <= '9' && line[1] == ',';
}

// Splits on LF and drops one trailing CR, so CRLF and LF files parse alike; "a\r\n" gives just
// ["a"] because the loop stops once i reaches the end, while empty lines in the middle are kept
// for run to skip.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find('\n', i);
        size_t end = (j == std::string_view::npos) ? text.size() : j;
        std::string_view line = text.substr(i, end - i);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (j == std::string_view::npos) break;
        i = j + 1;
    }
    return lines;
}

// Fields terminated by commas; the text after the last comma is not a field.
std::vector<std::string_view> commaFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    // "A,3,010h," gives "A", "3", "010h"; without the final comma the same line gives only "A",
    // "3".
    for (size_t j = line.find(','); j != std::string_view::npos; j = line.find(',', i)) {
        fields.push_back(line.substr(i, j - i));
        i = j + 1;
    }
    return fields;
}

int64_t dec(std::string_view s, size_t maxChars) {
    return leadingDecimalOr(s, 0, maxChars);
}
uint32_t hex(std::string_view s, size_t maxDigits) {
    return hexNumber32(s, maxDigits).value_or(0);
}

// Each numeric item is written through an eight-byte little-endian word at table offset + item
// offset, so all eight bytes must fit: in 4096 bytes the last allowed place is 4088.
bool windowInsideImage(int64_t place) {
    return place >= 0 && place + 8 <= int64_t(kParvexImageSize);
}

std::string lineRef(size_t lineNo) {
    return "line " + std::to_string(lineNo + 1) + ": ";
}

struct Parser {
    ParvexDefinition& model;
    std::string error;
    bool headerSeen = false;

    bool fail(size_t lineNo, std::string why) {
        error = lineRef(lineNo) + why;
        return false;
    }

    bool tableLine(size_t lineNo, std::string_view line) {
        auto f = commaFields(line);
        if (f.size() < 2) return fail(lineNo, "table line needs at least two commas");
        if (model.Tables.size() >= kParvexMaxTables)
            return fail(lineNo, "more than " + std::to_string(kParvexMaxTables) + " tables");
        // The offset is read from the rest of the line after the second comma, so unlike the name
        // and count it needs no comma after it.
        std::string_view afterSecond = line.substr(f[0].size() + 1 + f[1].size() + 1);
        int64_t count = dec(f[1], 4);
        if (count < 0 || count > int64_t(kParvexMaxItems))
            return fail(lineNo, "table declares " + std::to_string(count) + " items (0 to " +
                                    std::to_string(kParvexMaxItems) + " allowed)");
        ParvexTable t;
        t.Name = std::string(f[0]);
        t.ItemCount = uint32_t(count);
        t.TableOffset = int32_t(hex(afterSecond, 4));
        model.Tables.push_back(std::move(t));
        return true;
    }

    bool itemLine(size_t lineNo, std::string_view line) {
        // Item lines are counted against the last table's declared ItemCount; a stray or surplus
        // line is dropped silently rather than refused.
        if (model.Tables.empty()) return true; // before any table: ignored
        ParvexTable& t = model.Tables.back();
        if (t.Items.size() >= t.ItemCount) return true; // beyond the declared count: ignored
        auto f = commaFields(line);
        if (f.size() < 9) return fail(lineNo, "item line needs at least nine commas");
        int64_t options = dec(f[8], 4);
        if (options < 0 || options > int64_t(kParvexMaxOptions))
            return fail(lineNo, "item has " + std::to_string(options) + " options (0 to " +
                                    std::to_string(kParvexMaxOptions) + " allowed)");
        // This guarantees that f[9 + k] exists for every declared option.
        if (f.size() < 9 + size_t(options))
            return fail(lineNo, "item line has fewer options than it declares");
        ParvexItem it;
        // Only one character is read, matching isItemLine's single-digit rule.
        it.Shown = int32_t(dec(f[0], 1));
        it.Name = std::string(f[1]);
        it.Value = std::string(f[2]);
        it.ValueFormat = std::string(f[3]);
        it.Offset = int32_t(hex(f[4], 4));
        it.StartBit = int32_t(dec(f[5], 2));
        it.BitCount = int32_t(dec(f[6], 4));
        it.EditorKind = std::string(f[7]);
        // Checked here so that a freshly read model passes writeParvexItemValues' own window
        // check.
        if (!windowInsideImage(int64_t(t.TableOffset) + it.Offset))
            return fail(lineNo, "item \"" + it.Name + "\" lies outside the 4096-byte image");
        for (size_t k = 0; k < size_t(options); ++k) {
            std::string_view opt = f[9 + k];
            if (opt.size() > kParvexMaxOptionChars)
                return fail(lineNo,
                            "option longer than " + std::to_string(kParvexMaxOptionChars) + " characters");
            it.Options.emplace_back(opt);
        }
        t.Items.push_back(std::move(it));
        return true;
    }

    bool crcLine(size_t lineNo, std::string_view line) {
        size_t c1 = line.find(',');
        size_t c2 = c1 == std::string_view::npos ? c1 : line.find(',', c1 + 1);
        if (c2 == std::string_view::npos) return fail(lineNo, "CRC line needs at least two commas");
        uint32_t textCrc = hex(line.substr(c1 + 1), 4);
        uint32_t imageCrc = hex(line.substr(c2 + 1), 4);
        model.StoredChecksums = (textCrc << 16) | (imageCrc & 0xFFFF);
        return true;
    }

    // Lines before the first header are ignored, and a later header overwrites the earlier one. A
    // long header takes the next five lines verbatim as HeaderLines, so they are never parsed as
    // tables. After a header, any non-empty line that is neither an item nor a CRC line is treated
    // as a table line, and fails if it has fewer than two commas.
    bool run(const std::vector<std::string_view>& lines) {
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string_view line = lines[i];
            if (isShortHeader(line)) {
                headerSeen = true;
                model.HeaderForm = 0;
                model.HeaderText = std::string(line.substr(0, line.find(',')));
                continue;
            }
            if (isLongHeader(line)) {
                // A header at index i needs lines i+1 to i+5, so i+5 must be a valid index.
                if (i + 5 >= lines.size()) return fail(i, "long header needs five more lines");
                headerSeen = true;
                model.HeaderForm = 1;
                model.HeaderText = std::string(line);
                for (size_t k = 0; k < 5; ++k)
                    model.HeaderLines[k] = std::string(lines[i + 1 + k]);
                i += 5;
                continue;
            }
            if (!headerSeen || line.empty()) continue;
            bool ok = isItemLine(line)          ? itemLine(i, line)
                      : startsWith(line, "CRC") ? crcLine(i, line)
                                                : tableLine(i, line);
            if (!ok) return false;
        }
        // A header followed by no table is refused.
        if (model.Tables.empty()) {
            error = "no table found";
            return false;
        }
        return true;
    }
};

std::string withExtension(const std::string& path, std::string_view ext) {
    std::filesystem::path p(path);
    p.replace_extension(ext);
    return p.string();
}

bool existsNoCase(const std::string& localPath) {
    return fileExists(localPath) || fileExists(resolvePath(localPath, "/"));
}

// Number of an item value for the option lookup: by format, at most maxChars.
std::optional<uint64_t> optionNumber(std::string_view text, bool isHex, size_t maxChars) {
    // The text is cut to maxChars first; parvexShownValue passes the value's length. So for a hex
    // value "10" (0x10), option "10/Ten" is read as 0x10 and matches, while "1/One" is cut to
    // "1/", reads as 1 and does not.
    text = text.substr(0, maxChars);
    if (isHex) return hexNumber64(text, 16);
    auto v = leadingDecimal(text);
    if (!v) return std::nullopt;
    return uint64_t(*v);
}

// Formats are accepted by name or by digit; a format that none of these three accepts leaves that
// item's bytes untouched in writeParvexItemValues.
bool isHexFormat(std::string_view f) {
    return f == "hex" || f == "1";
}
bool isDecFormat(std::string_view f) {
    return f == "dec" || f == "0";
}
bool isStrFormat(std::string_view f) {
    return f == "str" || f == "2";
}

// Hex value of at most 16 digits after an optional "x" or "0x".
uint64_t itemHexValue(std::string_view s) {
    if (startsWith(s, "0x") || startsWith(s, "0X"))
        s.remove_prefix(2);
    else if (startsWith(s, "x") || startsWith(s, "X"))
        s.remove_prefix(1);
    return hexNumber64(s, 16).value_or(0);
}

// Decimal value of at most 20 digits after leading blanks; a sign is taken
// as two's complement so that negative offsets land in narrow fields.
uint64_t itemDecValue(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    uint64_t v = 0;
    for (size_t i = 0; i < s.size() && i < 20 && s[i] >= '0' && s[i] <= '9'; ++i) {
        uint64_t d = uint64_t(s[i] - '0');
        // v > (UINT64_MAX - d) / 10 is exactly the case where v * 10 + d would overflow.
        v = (v > (UINT64_MAX - d) / 10) ? UINT64_MAX : v * 10 + d;
    }
    return negative ? uint64_t(0) - v : v;
}

// Read-modify-write of the eight-byte word at p: bit i of v goes to bit startBit + i, and all
// other bits are kept. With startBit 4, bitCount 4 and v = Ah, bits 4 to 7 become 1010 and the low
// nibble of byte 0 stays as it was. The loop stops at the first position outside 0 to 63.
void writeBits(uint8_t* p, int32_t startBit, int32_t bitCount, uint64_t v) {
    uint64_t w = getLe64(p);
    for (int32_t i = 0; i < bitCount; ++i) {
        int64_t pos = int64_t(startBit) + i;
        if (pos > 63 || pos < 0) break;
        uint64_t bit = i < 64 ? (v >> i) & 1 : 0;
        w = (w & ~(uint64_t(1) << pos)) | (bit << pos);
    }
    putLe64(p, w);
}

} // namespace

// The model is cleared before parsing and again on failure, so the caller never sees a partly
// filled model; FileName is set only on success.
ParvexReadResult parseParvexDefinition(std::string_view text, ParvexDefinition& model,
                                       const std::string& fileName) {
    ParvexReadResult r;
    model.clear();
    Parser parser{model, {}};
    if (!parser.run(splitLines(text))) {
        model.clear();
        r.error = parser.error;
        return r;
    }
    model.FileName = fileName;
    r.ok = true;
    return r;
}

// The missing-image warning is worked out before reading and carried onto the result whether or
// not the parse succeeds.
ParvexReadResult readParvexDefinition(const std::string& path, ParvexDefinition& model) {
    ParvexReadResult r;
    std::string bin = withExtension(path, ".bin");
    if (!existsNoCase(bin)) r.warning = std::filesystem::path(path).stem().string() + ".bin not found";
    model.clear();
    std::string text;
    if (!fileExists(path)) {
        r.error = "cannot open " + path;
        return r;
    }
    // The size is checked before reading and passed again as the read's limit.
    if (fileSize(path) > kMaxDefinitionBytes || !readTextFile(path, text, kMaxDefinitionBytes)) {
        r.error = "cannot read " + path + " (unreadable or too large)";
        return r;
    }
    ParvexReadResult parsed = parseParvexDefinition(text, model, path);
    parsed.warning = r.warning;
    return parsed;
}

// ItemCount is written as stored, not as Items.size(); offsets are written as at least three
// upper-case hex digits followed by 'h'; the option count comes from Options.size().
std::string formatParvexDefinition(const ParvexDefinition& model) {
    // Texts are appended whole: a printf "%s" would stop at an embedded NUL
    // and write a file that reads back as something else.
    std::string out;
    if (model.HeaderForm == 1) {
        out += model.HeaderText + "\r\n";
        for (const auto& l : model.HeaderLines)
            out += l + "\r\n";
    } else {
        out += model.HeaderText + ",,,\r\n";
    }
    for (const ParvexTable& t : model.Tables) {
        out += t.Name + format(",%d,%03Xh,\r\n", int(t.ItemCount), unsigned(t.TableOffset));
        for (const ParvexItem& it : t.Items) {
            out += format("%d,", int(it.Shown)) + it.Name + "," + it.Value + "," + it.ValueFormat +
                   format(",%03Xh,%d,%d,", unsigned(it.Offset), int(it.StartBit), int(it.BitCount)) +
                   it.EditorKind + format(",%d,", int(it.Options.size()));
            for (const auto& o : it.Options)
                out += o + ",";
            out += "\r\n";
        }
    }
    if (model.HeaderForm != 1) {
        // The text checksum covers everything written so far, header and tables; the image half is
        // copied unchanged from StoredChecksums.
        uint16_t textCrc = parvexCrc16(out);
        out += format("CRC,%04Xh,%04Xh,\r\n", unsigned(textCrc), unsigned(model.StoredChecksums & 0xFFFF));
    }
    return out;
}

namespace {

bool sameItem(const ParvexItem& a, const ParvexItem& b) {
    return a.Shown == b.Shown && a.Name == b.Name && a.Value == b.Value && a.ValueFormat == b.ValueFormat &&
           a.Offset == b.Offset && a.StartBit == b.StartBit && a.BitCount == b.BitCount &&
           a.EditorKind == b.EditorKind && a.Options == b.Options;
}

bool sameTable(const ParvexTable& a, const ParvexTable& b) {
    return a.Name == b.Name && a.ItemCount == b.ItemCount && a.TableOffset == b.TableOffset &&
           std::equal(a.Items.begin(), a.Items.end(), b.Items.begin(), b.Items.end(), sameItem);
}

} // namespace

// Formats the model, reparses the text and compares the two field by field. For example, Shown =
// 10 writes "10," as the start of a line, which reads back as a table line, so that model is
// reported. Items beyond ItemCount are dropped on reading and also show up as a difference.
std::string parvexWriteProblem(const ParvexDefinition& model) {
    ParvexDefinition back;
    ParvexReadResult r = parseParvexDefinition(formatParvexDefinition(model), back);
    if (!r.ok) return "the written definition would be refused: " + r.error;
    // The text checksum is computed on writing; the long header has no CRC line.
    bool same =
        back.HeaderForm == model.HeaderForm && back.HeaderText == model.HeaderText &&
        (model.HeaderForm != 1 || back.HeaderLines == model.HeaderLines) &&
        (model.HeaderForm == 1 || (back.StoredChecksums & 0xFFFF) == (model.StoredChecksums & 0xFFFF)) &&
        std::equal(back.Tables.begin(), back.Tables.end(), model.Tables.begin(), model.Tables.end(),
                   sameTable);
    return same ? std::string()
                : "a name, value or option cannot be written as it stands (a comma, line break or "
                  "out-of-range number would read back differently)";
}

bool writeParvexDefinition(const std::string& path, const ParvexDefinition& model) {
    // The model is checked before anything is written, so a refused model leaves the existing file
    // alone.
    if (!parvexWriteProblem(model).empty()) return false;
    return writeFileAtomic(path, formatParvexDefinition(model));
}

uint16_t stampParvexChecksum(std::span<uint8_t> image) {
    // A buffer of the wrong size is left untouched and the function returns 0.
    if (image.size() != kParvexImageSize) return 0;
    // The four checksum bytes are zeroed before the CRC is computed so the old value does not feed
    // into the new one; the CRC is then stored as a 32-bit little-endian word with its upper two
    // bytes zero.
    putLe32(image.data() + kParvexChecksumOffset, 0);
    uint16_t crc = parvexCrc16(image);
    putLe32(image.data() + kParvexChecksumOffset, crc);
    return crc;
}

bool writeParvexItemValues(ParvexDefinition& model, std::span<uint8_t> image) {
    if (image.size() != kParvexImageSize) return false;
    // All windows are checked before any byte is written, so a refusal leaves the image unchanged.
    for (const ParvexTable& t : model.Tables)
        for (const ParvexItem& it : t.Items)
            if (!windowInsideImage(int64_t(t.TableOffset) + it.Offset)) return false;

    for (const ParvexTable& t : model.Tables) {
        for (const ParvexItem& it : t.Items) {
            size_t p = size_t(int64_t(t.TableOffset) + it.Offset);
            if (isStrFormat(it.ValueFormat)) {
                // The copy takes the smallest of the value's length, BitCount / 8 and the bytes to
                // the image's end, with no padding or terminator: BitCount 64 with value "AB"
                // writes two bytes and keeps the other six. A negative BitCount writes nothing.
                size_t n =
                    std::min({it.Value.size(), size_t(std::max(it.BitCount, 0) / 8), image.size() - p});
                std::copy_n(it.Value.begin(), n, image.begin() + ptrdiff_t(p));
            } else if (isHexFormat(it.ValueFormat)) {
                writeBits(image.data() + p, it.StartBit, it.BitCount, itemHexValue(it.Value));
            } else if (isDecFormat(it.ValueFormat)) {
                writeBits(image.data() + p, it.StartBit, it.BitCount, itemDecValue(it.Value));
            }
        }
    }
    uint16_t crc = stampParvexChecksum(image);
    // The upper half keeps the text checksum that was read from the CRC line.
    model.StoredChecksums = (model.StoredChecksums & 0xFFFF0000u) | crc;
    return true;
}

std::string findCurrentParvexImage(const std::string& pxFolder) {
    std::error_code ec;
    std::vector<std::string> defs;
    for (std::filesystem::directory_iterator it(pxFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Only names longer than four characters that end in ".csv" (in any case) count, so a file
        // named just ".csv" is skipped. An error while listing ends the listing early without any
        // report.
        if (name.size() > 4 && equalsNoCase(std::string_view(name).substr(name.size() - 4), ".csv"))
            defs.push_back(name);
    }
    if (defs.empty()) return {};
    // Directory order is not stable on every file system; the sorted first
    // name gives the same answer on every station.
    std::sort(defs.begin(), defs.end());
    std::string bin = withExtension(joinPath(pxFolder, defs.front()), ".bin");
    // The image path is tried as built first, then as resolvePath matches it.
    if (fileExists(bin)) return bin;
    std::string matched = resolvePath(bin, "/");
    return fileExists(matched) ? matched : std::string();
}

std::string parvexShownValue(const ParvexItem& item) {
    // Text-editor items show their raw value. For other items, the value and each option's leading
    // number are read by the item's format; the text after the first '/' of the first matching
    // option is shown. Options without a '/' are skipped, and a value that does not read as a
    // number shows as empty text.
    if (item.EditorKind == "text" || item.EditorKind == "2") return item.Value;
    bool isHex = isHexFormat(item.ValueFormat);
    size_t n = item.Value.size();
    auto v = optionNumber(item.Value, isHex, n);
    if (!v) return {};
    for (const auto& opt : item.Options) {
        size_t slash = opt.find('/');
        if (slash == std::string::npos) continue;
        auto o = optionNumber(opt, isHex, n);
        if (o && *o == *v) return opt.substr(slash + 1);
    }
    return {};
}

} // namespace mp
