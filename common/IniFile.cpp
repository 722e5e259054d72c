/*
 * Keeps a profile file as a list of sections, each holding its lines verbatim in raw plus the key
 * and value parsed from key lines, so text() rebuilds the file unchanged apart from the keys that
 * were written. load() resets state and hands the text to loadText(). Reads go through findKey()
 * with case-insensitive names, and writes edit or insert Line entries in place. Lines before the
 * first header sit in a section with no header, which no lookup ever matches. save() refuses after
 * a load that failed, until saveAs() is used.
 */
#include "common/IniFile.h"

#include "common/FileUtil.h"
#include "common/NumberUtil.h"

namespace mp {

namespace {

// Strips one pair of double quotes only when they open and close the value as two distinct
// characters, so a value made of a single quote character stays as it is.
std::string unquote(std::string v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
    return v;
}

} // namespace

IniFile::IniFile(const std::string& path) {
    load(path);
}

bool IniFile::load(const std::string& path) {
    // Every field is reset first, so one object can be reloaded; throughLink_ is set because
    // save() of a loaded file must rewrite what a link at path names.
    path_ = path;
    sections_.clear();
    error_.clear();
    usable_ = true;
    existed_ = false;
    throughLink_ = true;
    eol_ = "\r\n";
    bom_ = false;
    // A missing file is not an error: the object reads as empty, stays usable, and existed()
    // reports false.
    if (!fileExists(path)) return true;
    existed_ = true;
    // Checked before reading, so an oversized file is refused without loading it; usable_ false
    // then makes save() refuse, and the file is not overwritten.
    if (fileSize(path) > kMaxFileBytes) {
        usable_ = false;
        error_ = "file is too large to be a settings file: " + path;
        return false;
    }
    std::string text;
    if (!readTextFile(path, text, kMaxFileBytes)) {
        usable_ = false;
        error_ = "cannot read " + path;
        return false;
    }
    loadText(text);
    return true;
}

void IniFile::loadText(std::string_view text) {
    sections_.clear();
    // A UTF-8 byte order mark is remembered and dropped here; text() puts it back.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        bom_ = true;
        text.remove_prefix(3);
    }
    size_t lf = text.find('\n');
    // The line ending is taken from the first line only and reused for every line on save; a text
    // with no newline keeps the previous eol_.
    if (lf != std::string_view::npos) eol_ = (lf > 0 && text[lf - 1] == '\r') ? "\r\n" : "\n";

    // This first, headerless section collects the lines above the first header.
    sections_.push_back(Section{});
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string raw(text.substr(pos, end - pos));
        // end + 1 also steps past the end when the last line has no newline, and a final newline
        // adds no empty line: "a\n" and "a" both give one line.
        pos = end + 1;
        // Every carriage return before the line end goes: a line kept as
        // "x\r" would be saved as "x\r\n" and read back as another line.
        while (!raw.empty() && raw.back() == '\r')
            raw.pop_back();

        std::string t = trim(raw);
        if (!t.empty() && t.front() == '[') {
            size_t close = t.find(']');
            Section s;
            // The name runs from after '[' to the first ']', or to the end when there is none;
            // anything after ']' stays only in raw. Example: "[ Main ] ; x" gives Main.
            s.name = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            s.header = true;
            s.lines.push_back(Line{raw, {}, {}});
            sections_.push_back(std::move(s));
            continue;
        }
        Line line{raw, {}, {}};
        size_t eq = t.find('=');
        // A key line needs an '=' after at least one character and must not start with ';'. In
        // "a=b=c" the key is a and the value b=c; "=x" is kept as a plain line.
        if (!t.empty() && t.front() != ';' && eq != std::string::npos && eq > 0) {
            line.key = trim(t.substr(0, eq));
            line.value = unquote(trim(t.substr(eq + 1)));
        }
        sections_.back().lines.push_back(std::move(line));
    }
}

const IniFile::Section* IniFile::findSection(std::string_view section) const {
    for (const auto& s : sections_)
        if (s.header && equalsNoCase(s.name, section)) return &s;
    return nullptr;
}

IniFile::Section* IniFile::findSection(std::string_view section) {
    // Reuses the const lookup, so both overloads pick the same first section.
    return const_cast<Section*>(static_cast<const IniFile*>(this)->findSection(section));
}

const IniFile::Line* IniFile::findKey(std::string_view section, std::string_view key) const {
    // A section that appears twice is read as one: the first key found wins.
    for (const auto& s : sections_) {
        if (!s.header || !equalsNoCase(s.name, section)) continue;
        for (const auto& l : s.lines)
            if (!l.key.empty() && equalsNoCase(l.key, key)) return &l;
    }
    return nullptr;
}

bool IniFile::sectionExists(std::string_view section) const {
    return findSection(section) != nullptr;
}

bool IniFile::valueExists(std::string_view section, std::string_view key) const {
    return findKey(section, key) != nullptr;
}

std::vector<std::string> IniFile::sections() const {
    std::vector<std::string> out;
    // Duplicate section names are listed once, in the spelling of their first appearance.
    for (const auto& s : sections_) {
        if (!s.header) continue;
        bool seen = false;
        for (const auto& o : out)
            seen = seen || equalsNoCase(o, s.name);
        if (!seen) out.push_back(s.name);
    }
    return out;
}

std::vector<std::string> IniFile::keys(std::string_view section) const {
    std::vector<std::string> out;
    for (const auto& s : sections_) {
        if (!s.header || !equalsNoCase(s.name, section)) continue;
        for (const auto& l : s.lines) {
            if (l.key.empty()) continue;
            bool seen = false;
            for (const auto& o : out)
                seen = seen || equalsNoCase(o, l.key);
            if (!seen) out.push_back(l.key);
        }
    }
    return out;
}

std::string IniFile::readString(std::string_view section, std::string_view key, std::string_view def) const {
    const Line* l = findKey(section, key);
    return l ? l->value : std::string(def);
}

int64_t IniFile::readInt64(std::string_view section, std::string_view key, int64_t def) const {
    const Line* l = findKey(section, key);
    if (!l) return def;
    // A value that parseInteger rejects, including one with trailing text such as "12 apples",
    // gives def.
    return parseInteger(l->value).value_or(def);
}

int32_t IniFile::readInteger(std::string_view section, std::string_view key, int32_t def) const {
    return int32_t(readInt64(section, key, def));
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool def) const {
    // The default is passed as 1 or 0, so a missing or unparsable value returns def unchanged.
    return readInt64(section, key, def ? 1 : 0) != 0;
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    // The line is written as key=value without quoting; stored is what loadText would parse from
    // it. For example, a value of "x" in quotes writes Key="x" and keeps x.
    std::string raw = std::string(key) + "=" + std::string(value);
    // What is kept in memory is what a later read of the file would give.
    const std::string stored = unquote(trim(value));
    // As in findKey, only the first matching key across same-named sections is replaced, so a
    // following read returns the new value; later duplicates remain in the file.
    for (auto& s : sections_) {
        if (!s.header || !equalsNoCase(s.name, section)) continue;
        for (auto& l : s.lines) {
            if (!l.key.empty() && equalsNoCase(l.key, key)) {
                l = Line{raw, std::string(key), stored};
                return;
            }
        }
    }
    // Otherwise the key goes into the first section with that name, or into a new section appended
    // at the end with its own header line.
    Section* s = findSection(section);
    if (!s) {
        sections_.push_back(
            Section{std::string(section), true, {Line{"[" + std::string(section) + "]", {}, {}}}});
        s = &sections_.back();
    }
    // New keys go after the section's last key, before trailing blank lines.
    size_t at = s->lines.size();
    // at > 1 keeps index 0, the header line, so a new key never lands above it. Example: lines
    // [S], a=1, blank, blank give at 2, which puts the key right after a=1.
    while (at > 1 && trim(s->lines[at - 1].raw).empty())
        --at;
    s->lines.insert(s->lines.begin() + long(at), Line{raw, std::string(key), stored});
}

void IniFile::writeInteger(std::string_view section, std::string_view key, int64_t value) {
    writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(std::string_view section, std::string_view key, bool value) {
    writeString(section, key, value ? "1" : "0");
}

void IniFile::deleteKey(std::string_view section, std::string_view key) {
    for (auto& s : sections_) {
        if (!s.header || !equalsNoCase(s.name, section)) continue;
        // Unlike writeString, this removes every matching line in every same-named section; the
        // section header stays even when the section ends up empty.
        std::erase_if(s.lines, [&](const Line& l) { return !l.key.empty() && equalsNoCase(l.key, key); });
    }
}

std::string IniFile::text() const {
    std::string out;
    if (bom_) out = "\xEF\xBB\xBF";
    // Each line, the last included, is followed by eol_, so the text always ends with a line end.
    for (const auto& s : sections_)
        for (const auto& l : s.lines) {
            out += l.raw;
            out += eol_;
        }
    return out;
}

bool IniFile::save() {
    // A load that failed leaves usable_ false, and an object filled only by loadText has no path;
    // both refuse.
    if (!usable_) return false;
    if (path_.empty()) return false;
    const bool written =
        throughLink_ ? writeFileAtomicAtLinkTarget(path_, text()) : writeFileAtomic(path_, text());
    if (!written) {
        error_ = "cannot write " + path_;
        return false;
    }
    // After a successful write the file exists, whatever load found.
    existed_ = true;
    return true;
}

bool IniFile::saveAs(const std::string& path) {
    // saveAs makes the object usable again and clears throughLink_, so this call and later save()
    // calls replace a link at the new path instead of writing through it.
    path_ = path;
    usable_ = true;
    throughLink_ = false;
    return save();
}

} // namespace mp
