/*
 * Backs the Parvex item editor. It finds the start folder and file, builds list rows from a parsed
 * definition, and turns an item into check-box, list or text editor state and back into a stored
 * value. Items are addressed 1-based by table and item number throughout. Stored hex values carry
 * a trailing "h", while decimal and string values are stored as typed. Creating files patches the
 * item values into the matching 4096-byte image in memory and writes nothing until every check has
 * passed.
 */
#include "parvex/ParvexEditor.h"

#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "parvex/ParvexFile.h"

#include <algorithm>
#include <filesystem>

namespace mp {

namespace {

// Formats are accepted either by name or by their digit code.
bool isHexFormat(std::string_view f) {
    return f == "hex" || f == "1";
}
bool isStrFormat(std::string_view f) {
    return f == "str" || f == "2";
}

// Unsigned decimal of at most maxDigits digits; saturates instead of
// wrapping, so that an over-long entry is seen as too large.
std::optional<uint64_t> decimalNumber(std::string_view s, size_t maxDigits) {
    // Leading spaces are skipped and reading stops at the first non-digit or after maxDigits
    // digits. So "  42h" gives 42, while "" or "h" gives nothing. Once v*10+d would pass
    // UINT64_MAX, the value sticks there.
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    uint64_t v = 0;
    size_t n = 0;
    for (; n < s.size() && n < maxDigits && s[n] >= '0' && s[n] <= '9'; ++n) {
        const uint64_t d = uint64_t(s[n] - '0');
        v = v > (UINT64_MAX - d) / 10 ? UINT64_MAX : v * 10 + d;
    }
    if (n == 0) return std::nullopt;
    return v;
}

// The item's value or an option's leading number in the item's format.
std::optional<uint64_t> formatNumber(std::string_view s, bool hex) {
    // Hex allows up to 16 digits and decimal up to 20, the most a 64-bit value can need.
    return hex ? hexNumber64(s, 16) : decimalNumber(s, 20);
}

// Gives the largest value of a field of bitCount bits; for example, 10 bits give 1023. 64 bits or
// more are handled apart because shifting a 64-bit one by 64 is undefined.
uint64_t fieldMax(int32_t bitCount) {
    if (bitCount <= 0) return 0;
    if (bitCount >= 64) return UINT64_MAX;
    return (uint64_t(1) << bitCount) - 1;
}

// The leading number of a check-box option (at most two digits).
std::optional<int64_t> checkNumber(std::string_view s) {
    return leadingDecimal(s, 2);
}

} // namespace

// ---------------------------------------------------------------- start

ParvexEditorStart parvexEditorStart(const std::string& firmwareFolder) {
    ParvexEditorStart s;
    // The PX subfolder is preferred, and the plain Parvex folder is the fallback.
    std::string folder = resolvePath("Parvex/PX/", firmwareFolder);
    if (!folderExists(folder)) folder = resolvePath("Parvex/", firmwareFolder);
    if (!folderExists(folder)) {
        s.error = kMsgParvexNotFound;
        return s;
    }
    if (folder.back() != '/') folder += '/';
    s.ok = true;
    s.startFolder = folder;
    const std::string image = findCurrentParvexImage(folder);
    // Without a current image, the start file is the ask-for-CSV placeholder, which
    // parvexStartAsks recognises by its file name. Otherwise it is the image path with a .csv
    // extension.
    if (image.empty()) {
        s.startFile = folder + std::string(kParvexAskForCsv);
    } else {
        s.startFile = std::filesystem::path(image).replace_extension(".csv").string();
    }
    return s;
}

bool parvexStartAsks(const std::string& startFile) {
    return fileNamePart(startFile) == kParvexAskForCsv;
}

// ---------------------------------------------------------------- list

namespace {

bool passes(const ParvexItem& item, ParvexFilter f) {
    switch (f) {
    case ParvexFilter::AllItem:
        return true;
    case ParvexFilter::ShowOnly:
        // Only a Shown value of 1 counts as shown; every other value counts as hidden.
        return item.Shown == 1;
    case ParvexFilter::HideOnly:
        return item.Shown != 1;
    }
    return true;
}

} // namespace

ParvexListRow parvexItemRow(const ParvexDefinition& model, int table, int item) {
    ParvexListRow r;
    // table and item are 1-based and not range-checked here; parvexItemAt is the checked lookup.
    const ParvexItem& it = model.Tables[size_t(table - 1)].Items[size_t(item - 1)];
    r.table = table;
    r.item = item;
    r.sub = {it.Shown == 1 ? "Show" : "Hide", it.Name, parvexShownValue(it), std::to_string(table),
             std::to_string(item)};
    return r;
}

std::vector<ParvexListRow> parvexListRows(const ParvexDefinition& model, ParvexFilter filter) {
    std::vector<ParvexListRow> rows;
    for (size_t t = 0; t < model.Tables.size(); ++t) {
        const ParvexTable& table = model.Tables[t];
        const bool any = std::any_of(table.Items.begin(), table.Items.end(),
                                     [&](const ParvexItem& i) { return passes(i, filter); });
        // Under a Show or Hide filter, a table with no matching item loses its header row too.
        // With AllItem, even an empty table gets one.
        if (filter != ParvexFilter::AllItem && !any) continue;
        ParvexListRow head;
        head.caption = table.Name;
        head.table = int(t + 1);
        // The header's item column is "0", which tells it apart from item rows. The offset prints
        // as hex in three columns, so 0x40 becomes " 40h".
        head.sub = {"", "ItemCount:" + std::to_string(table.ItemCount),
                    "Table Offset:" + format("%3Xh", unsigned(table.TableOffset)), std::to_string(t + 1),
                    "0"};
        rows.push_back(std::move(head));
        for (size_t i = 0; i < table.Items.size(); ++i)
            if (passes(table.Items[i], filter)) rows.push_back(parvexItemRow(model, int(t + 1), int(i + 1)));
    }
    return rows;
}

void setAllParvexItemsShown(ParvexDefinition& model, bool shown) {
    for (ParvexTable& t : model.Tables)
        for (ParvexItem& i : t.Items)
            i.Shown = shown ? 1 : 0;
}

ParvexItem* parvexItemAt(ParvexDefinition& model, int table, int item) {
    if (table < 1 || size_t(table) > model.Tables.size()) return nullptr;
    ParvexTable& t = model.Tables[size_t(table - 1)];
    if (item < 1 || size_t(item) > t.Items.size()) return nullptr;
    return &t.Items[size_t(item - 1)];
}

ParvexEditorKind parvexEditorKind(const ParvexItem& item) {
    const std::string& k = item.EditorKind;
    if (k == "check" || k == "0") return ParvexEditorKind::Check;
    if (k == "drop" || k == "1") return ParvexEditorKind::Drop;
    if (k == "text" || k == "2") return ParvexEditorKind::Text;
    return ParvexEditorKind::None;
}

int parvexEditorControlWidth(const std::vector<std::string>& texts) {
    size_t longest = 0;
    for (const std::string& t : texts)
        longest = std::max(longest, t.size());
    // The width is six units per character plus 50, never below 300. A longest text of 60
    // characters gives 410, and one of 30 gives 300.
    return std::max(300, 6 * int(longest) + 50);
}

// ---------------------------------------------------------------- check box

ParvexCheckView parvexCheckView(const ParvexItem& item) {
    ParvexCheckView v;
    if (item.Options.empty()) return v;
    const std::string& first = item.Options[0];
    const size_t slash = first.find('/');
    // The caption is the text after a slash found within the first five characters, so "1/Enable"
    // gives "Enable".
    if (slash != std::string::npos && slash < 5) v.caption = first.substr(slash + 1);
    const auto value = checkNumber(item.Value);
    const auto option = checkNumber(first);
    // The box is checked only when both the value and the first option have a leading number of at
    // most two digits and the two match.
    v.checked = value && option && *value == *option;
    return v;
}

std::string parvexCheckValue(const ParvexItem& item, bool checked) {
    // Checking picks the first option and unchecking the second, and the number is written back
    // with an "h" suffix, so option "10/On" gives "10h". A missing option, or one without a
    // leading number, leaves the value unchanged.
    const size_t index = checked ? 0 : 1;
    if (item.Options.size() <= index) return item.Value;
    const auto n = checkNumber(item.Options[index]);
    if (!n) return item.Value;
    return std::to_string(*n) + "h";
}

// ---------------------------------------------------------------- list editor

int parvexComboSelection(const ParvexItem& item) {
    const bool hex = isHexFormat(item.ValueFormat);
    const auto value = formatNumber(item.Value, hex);
    int selected = -1;
    if (!value) return selected;
    // Every option is compared, so the last one whose number equals the value wins. -1 means no
    // match or an unreadable value.
    for (size_t i = 0; i < item.Options.size(); ++i)
        if (formatNumber(item.Options[i], hex) == value) selected = int(i);
    return selected;
}

std::optional<std::string> parvexComboValue(std::string_view optionText) {
    const size_t slash = optionText.find('/');
    // The stored text is everything before the first slash, so "3/Fast" gives "3". An option
    // without a slash gives nothing to store.
    if (slash == std::string_view::npos) return std::nullopt;
    return std::string(optionText.substr(0, slash));
}

// ---------------------------------------------------------------- text editor

ParvexTextView parvexTextView(const ParvexItem& item) {
    ParvexTextView v;
    v.max = fieldMax(item.BitCount);
    if (isStrFormat(item.ValueFormat)) {
        v.mode = ParvexTextMode::String;
        v.maxChars = std::max(0, item.BitCount / 8);
        v.text = item.Value;
        v.type = "String (Total:" + std::to_string(v.maxChars) + "bytes)";
    } else if (isHexFormat(item.ValueFormat)) {
        v.mode = ParvexTextMode::Hex;
        // One hex digit is allowed per four bits, rounded up, so 10 bits allow 3 digits and a
        // range up to 3FFh. The shown text drops the stored "h" and anything after it.
        v.maxChars = std::max(0, (item.BitCount + 3) / 4);
        v.text = item.Value.substr(0, item.Value.find('h'));
        v.type = v.max > 0xFFFFFFFFu ? format("Hex number(Range=0h ~ %X%08Xh)", unsigned(v.max >> 32),
                                              unsigned(v.max & 0xFFFFFFFFu))
                                     : format("Hex number(Range=0h ~ %Xh)", unsigned(v.max));
    } else {
        v.mode = ParvexTextMode::Decimal;
        v.maxChars = 20;
        v.text = item.Value;
        v.type = format("Decimal number(Range=0 ~ %d)", int(uint32_t(v.max)));
    }
    return v;
}

std::optional<char> parvexTextKey(const ParvexTextView& view, char key, std::string_view after) {
    // Backspace always passes. Any other key is refused when after is longer than maxChars,
    // counted as at least 1.
    if (key == '\b') return key;
    // The edit's length limit holds for typing only: a stored value that is
    // longer is shown whole, and typing cannot make the text longer still.
    if (after.size() > size_t(std::max(1, view.maxChars))) return std::nullopt;
    switch (view.mode) {
    case ParvexTextMode::String:
        return key;
    case ParvexTextMode::Hex:
        if (key >= '0' && key <= '9') return key;
        if (key >= 'A' && key <= 'F') return key;
        // Lower-case hex digits are turned into upper case rather than refused.
        if (key >= 'a' && key <= 'f') return char(key - 'a' + 'A');
        return std::nullopt;
    case ParvexTextMode::Decimal: {
        if (key < '0' || key > '9') return std::nullopt;
        // Reading up to 21 digits lets an over-long entry saturate past max. With max 255, both
        // "256" and "1000" are refused.
        const auto v = decimalNumber(after, 21);
        if (v && *v > view.max) return std::nullopt;
        return key;
    }
    }
    return std::nullopt;
}

ParvexTextSave parvexTextSave(const ParvexTextView& view, std::string_view text) {
    ParvexTextSave s;
    if (view.mode != ParvexTextMode::String) {
        const bool hex = view.mode == ParvexTextMode::Hex;
        // More digits than the field takes count as too large, not as cut.
        const auto v = hex ? hexNumber64(text, text.size() > 16 ? 16 : text.size()) : decimalNumber(text, 21);
        const bool tooLong = hex && text.size() > 16 && v;
        const uint64_t n = v.value_or(0);
        if (tooLong || n > view.max) {
            // The message shows only the low 32 bits of the number and of the maximum.
            s.error = format(kFmtParvexOverMax, unsigned(n & 0xFFFFFFFFu), unsigned(view.max & 0xFFFFFFFFu));
            return s;
        }
    }
    s.ok = true;
    // String values get no length or character check here, and hex values get their "h" suffix
    // back.
    s.value = view.mode == ParvexTextMode::Hex ? std::string(text) + "h" : std::string(text);
    return s;
}

// ---------------------------------------------------------------- create

ParvexCreateResult createParvexFiles(ParvexDefinition& model, const std::string& definitionPath,
                                     const std::string& firmwareFolder) {
    ParvexCreateResult r;
    std::string image = std::filesystem::path(definitionPath).replace_extension(".bin").string();
    // Falls back to the image path resolved against "/". If neither path exists, the result
    // carries no error and wrote stays false.
    if (!fileExists(image)) image = resolvePath(image, "/");
    if (!fileExists(image)) return r;

    std::vector<uint8_t> bytes;
    if (!readWholeFile(image, bytes, kParvexImageSize + 1)) {
        r.error = "\"" + image + "\" cannot be read; nothing was written.";
        return r;
    }
    // A Parvex image is exactly 4096 bytes; anything else would give the
    // firmware a table it does not expect, so it is left as it is.
    if (bytes.size() != kParvexImageSize) {
        r.error = format("\"%s\" holds %zu bytes, a Parvex image holds %zu; nothing was written.",
                         image.c_str(), bytes.size(), kParvexImageSize);
        return r;
    }
    // Item values are patched into bytes only after the size check, and nothing reaches disk
    // unless every item fits.
    if (!writeParvexItemValues(model, bytes)) {
        r.error = "An item of \"" + definitionPath + "\" lies outside the image; nothing was written.";
        return r;
    }

    // Edited files go to Parvex/PX/ under the firmware folder under the definition's file name,
    // with the image beside it as .bin. The same bytes also replace the production copy.
    const std::string target = resolvePath("Parvex/PX/", firmwareFolder);
    createFolder(target);
    const std::string name = fileNamePart(definitionPath);
    r.definition = joinPath(target, name);
    r.image = std::filesystem::path(r.definition).replace_extension(".bin").string();
    r.productionCopy = resolvePath("Parvex/Parvex5190.bin", firmwareFolder);
    const std::string text = formatParvexDefinition(model);
    // In this order, stopping at the first failure: the production copy is
    // only replaced once the edited pair is on disk.
    if (!writeFileAtomic(r.definition, text)) {
        r.error = "\"" + r.definition + "\" could not be written.";
    } else if (!writeFileAtomic(r.image, bytes)) {
        r.error = "\"" + r.image + "\" could not be written.";
    } else if (!writeFileAtomic(r.productionCopy, bytes)) {
        r.error = "\"" + r.productionCopy + "\" could not be written.";
    }
    // wrote is true only when all three writes succeeded.
    r.wrote = r.error.empty();
    return r;
}

} // namespace mp
