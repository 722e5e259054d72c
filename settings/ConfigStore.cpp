/*
 * Connects the field table to the files in the configuration folder. readProductConfig and
 * writeProductConfig walk configFields() in order and convert each value through readField or
 * writeField. They call the section hooks once, just before the first field marked afterSections.
 * ConfigStore turns a name into "<folder><name>.ini", lists the files, and loads or saves them.
 * save builds a fresh IniFile and writes it in one step, while saveAs and the single-key writes
 * change the opened file in place. Every write path refuses an empty name and a file that
 * openProfile cannot open, and both saves also refuse a configuration that fails checkConfigForms.
 */
#include "settings/ConfigStore.h"

#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "settings/ConfigFields.h"
#include "settings/ProductConfig.h"
#include "settings/SettingsFile.h"
#include "settings/SystemIni.h"

#include <algorithm>
#include <filesystem>

namespace mp {

namespace {

constexpr std::string_view kTest = "TESTPROCEDURE";

// Used only for Quoted fields. The text first passes through profileValue like any other written
// text, and then gets its surrounding double quotes.
std::string inQuotes(std::string_view text) {
    return "\"" + profileValue(text) + "\"";
}

} // namespace

// ---- Reading and writing the keys

namespace {

// Shared by writeField and writeSerialBegin, so a single-key write of SERIALBEGIN gives the same
// text a full save would.
void writeText(IniFile& ini, std::string_view sec, std::string_view key, std::string_view v) {
    ini.writeString(sec, key, profileValue(v));
}

// The default each key falls back to is f.def, taken as file text. For Number fields it is parsed
// as a decimal integer, and for Flag fields only "1" counts as set. The conversions then turn the
// raw file value into what the page shows.
void readField(const IniFile& ini, const ConfigContext& ctx, const ConfigField& f, ProductConfig& c) {
    using V = FieldConversion;
    switch (f.value) {
    case FieldValue::Text: {
        std::string v = ini.readString(f.section, f.key, f.def);
        if (f.conversion == V::ModelName) v = modelNameAsShown(v, ctx.NotPaddingSpace);
        if (f.conversion == V::FwRevision) v = fwRevisionAsShown(v, ctx.NotPaddingSpace);
        if (f.conversion == V::DiskCapacity) {
            const auto& items = ctx.DiskSizeItems;
            // With no capacity items the value is always "Auto", whatever the file holds.
            // Otherwise the stored text is matched to an item through selectDiskCapacity, and that
            // item's text is kept.
            v = items.empty() ? std::string("Auto") : items[size_t(selectDiskCapacity(items, v))];
        }
        setFieldText(c, f, std::move(v));
        break;
    }
    case FieldValue::Flag: {
        // Any non-zero integer reads as true, so a file holding 2 gives true, and a missing key
        // gives true only when the default is "1".
        const bool v = readInt32(ini, f.section, f.key, f.def == "1" ? 1 : 0) != 0;
        // A CustomerParvex flag loads as false whenever the context hides the customer Parvex
        // setting, even if the file holds 1.
        setFieldFlag(c, f, f.conversion == V::CustomerParvex ? ctx.ShowCustomerParvexSetting && v : v);
        break;
    }
    case FieldValue::Number: {
        int64_t v = readInt32(ini, f.section, f.key, std::stoi(f.def));
        // The value is normalised both here and again in writeField. That way an out-of-range
        // value from the file, or one set in memory, never reaches the page or the file unchanged.
        if (f.conversion == V::ByNumber) v = normalizeByNumber(f.items(), v);
        if (f.conversion == V::FormatFS) v = normalizeFormatFS(v);
        // NumberAsText keeps the number as decimal text, so a file holding 12 gives the member the
        // text "12".
        if (f.conversion == V::NumberAsText)
            setFieldText(c, f, std::to_string(v));
        else
            setFieldNumber(c, f, v);
        break;
    }
    }
}

void writeField(IniFile& ini, const ConfigField& f, const ProductConfig& c) {
    using V = FieldConversion;
    // Flags go out through writeBool. Text fields and NumberAsText fields are written as text, and
    // the other numbers are written as integers after the same normalisation loading applies.
    if (f.value == FieldValue::Flag) {
        ini.writeBool(f.section, f.key, fieldFlag(c, f));
    } else if (f.value == FieldValue::Text || f.conversion == V::NumberAsText) {
        const std::string v = fieldText(c, f);
        if (f.conversion == V::Quoted)
            ini.writeString(f.section, f.key, inQuotes(v));
        else
            writeText(ini, f.section, f.key, v);
    } else {
        int64_t v = fieldNumber(c, f);
        if (f.conversion == V::ByNumber) v = normalizeByNumber(f.items(), v);
        if (f.conversion == V::FormatFS) v = normalizeFormatFS(v);
        ini.writeInteger(f.section, f.key, v);
    }
}

} // namespace

void readProductConfig(const IniFile& ini, const ConfigContext& ctx, ProductConfig& out,
                       std::span<const ConfigSectionHook> hooks) {
    // The fields are read into a fresh ProductConfig, and out is replaced whole at the end. Any
    // member the table does not cover therefore takes ProductConfig's own default, not its earlier
    // value.
    ProductConfig c;
    bool sectionsDone = false;
    for (const ConfigField& f : configFields()) {
        // The hooks run exactly once, immediately before the first afterSections field. If no
        // field carries that mark, the hooks are never called, and writeProductConfig mirrors this
        // so reads and writes keep the same order.
        if (f.afterSections && !sectionsDone) {
            for (const auto& h : hooks)
                if (h.load) h.load(ini);
            sectionsDone = true;
        }
        readField(ini, ctx, f, c);
    }
    out = std::move(c);
}

void writeProductConfig(IniFile& ini, const ProductConfig& cfg, const ConfigContext& /*ctx*/,
                        std::span<const ConfigSectionHook> hooks) {
    bool sectionsDone = false;
    for (const ConfigField& f : configFields()) {
        if (f.afterSections && !sectionsDone) {
            for (const auto& h : hooks)
                if (h.save) h.save(ini);
            sectionsDone = true;
        }
        writeField(ini, f, cfg);
    }
}

// ---- Files

std::string configNameOf(std::string_view path) {
    // Everything from the last dot onward is dropped, not only ".ini". For example,
    // "D:/cfg/A.b.ini" gives "A.b". A name whose only dot is its first character, such as ".ini",
    // is kept whole.
    std::string name = fileNamePart(path);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

ConfigStore::ConfigStore() : folder_(resolvePath("Config\\")) {}

ConfigStore::ConfigStore(std::string folder) : folder_(std::move(folder)) {
    // An empty folder stays empty. Otherwise a '/' is added unless the text already ends in one,
    // so "dir" becomes "dir/".
    if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

std::string ConfigStore::pathOf(std::string_view name) const {
    // Only the file-name part of the name is used, so a directory part in the name cannot move the
    // file outside the folder.
    return resolvePath(fileNamePart(name) + ".ini", folder_);
}

std::vector<std::string> ConfigStore::list() const {
    std::vector<std::string> names;
    std::error_code ec;
    // Any error while iterating ends the listing quietly, so a folder that is missing or
    // unreadable gives an empty list.
    for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string file = it->path().filename().string();
        // The ".ini" ending is matched without regard to case, and at least one character must
        // come before it. "A.INI" is listed as "A", and a file named just ".ini" is skipped.
        if (file.size() <= 4 || !equalsNoCase(std::string_view(file).substr(file.size() - 4), ".ini"))
            continue;
        names.push_back(file.substr(0, file.size() - 4));
    }
    // Names are compared by their lower-case form first, and names that differ only in case fall
    // back to a plain comparison. For example, "b", "A", "a" sort to "A", "a", "b", the same on
    // every run.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string la = toLower(a), lb = toLower(b);
        return la != lb ? la < lb : a < b;
    });
    return names;
}

ConfigStore::Listing ConfigStore::listAndSelect(const std::string& systemIni) const {
    Listing l;
    l.names = list();
    const std::string first = l.names.empty() ? std::string() : l.names.front();
    if (fileExists(systemIni)) {
        IniFile ini;
        std::string error;
        // The result of openProfile is not checked here. An IniName that reads as empty falls back
        // to the first listed name and is written back, so the next listing selects the same
        // configuration.
        openProfile(ini, systemIni, error);
        l.iniName = ini.readString("INITIAL", "IniName", "");
        if (l.iniName.empty()) {
            l.iniName = first;
            saveIniName(l.iniName, false, systemIni);
        }
    } else {
        l.iniName = first;
        saveIniName(l.iniName, true, systemIni);
    }
    // selected stays -1 unless the remembered file exists and its name appears in the list. The
    // find is case-sensitive, so an IniName that differs from the file name only in case also
    // leaves -1.
    if (!l.iniName.empty() && fileExists(pathOf(l.iniName))) {
        auto it = std::find(l.names.begin(), l.names.end(), l.iniName);
        if (it != l.names.end()) l.selected = int(it - l.names.begin());
    }
    return l;
}

ConfigResult ConfigStore::load(std::string_view name, const ConfigContext& ctx, ProductConfig& out,
                               std::span<const ConfigSectionHook> hooks) const {
    ConfigResult r;
    r.name = fileNamePart(name);
    const std::string path = pathOf(name);
    IniFile ini;
    r.ok = openProfile(ini, path, r.error);
    r.existed = ini.existed();
    // readProductConfig runs whether or not openProfile succeeded, so out is always replaced; r.ok
    // tells the caller whether the values came from a usable file.
    readProductConfig(ini, ctx, out, hooks);

    // DiskSizeIndex is obsolete: a file still holding it is cleaned once.
    if (r.ok && readInt32(ini, kTest, "DiskSizeIndex", -1) >= 0) {
        ini.deleteKey(kTest, "DiskSizeIndex");
        if (!ini.save()) r.error = ini.error();
    }
    return r;
}

namespace {

// A file that cannot be read as a configuration is never replaced: the
// operator may still recover it, and saving defaults over it would lose it.
bool refuseUnreadable(const std::string& path, IniFile& existing, ConfigResult& r) {
    // When the open succeeds, existing stays loaded with the file. saveAs and writeOneKey then
    // write into it, while save only reads its existed() flag.
    if (openProfile(existing, path, r.error)) return false;
    r.ok = false;
    r.error = "The configuration file cannot be read and is left as it is: " + r.error;
    return true;
}

// A field whose text lacks its form is never written: the images built
// from the file would carry it.
bool refuseBadForm(const ProductConfig& cfg, ConfigResult& r) {
    // The check runs before the disk is touched, so a refused save leaves the file exactly as it
    // was.
    const auto bad = checkConfigForms(cfg);
    if (!bad) return false;
    r.ok = false;
    r.error = "Configuration not saved: " + *bad;
    return true;
}

ConfigResult refuseEmptyName() {
    ConfigResult r;
    r.ok = false;
    r.error = "No configuration selected";
    return r;
}

} // namespace

ConfigResult ConfigStore::save(std::string_view name, const ProductConfig& cfg, const ConfigContext& ctx,
                               std::span<const ConfigSectionHook> hooks) const {
    // A name whose file-name part is empty, such as "dir/", is refused before any other check.
    if (fileNamePart(name).empty()) return refuseEmptyName();
    ConfigResult r;
    r.name = fileNamePart(name);
    if (refuseBadForm(cfg, r)) return r;
    const std::string path = pathOf(name);
    IniFile existing;
    if (refuseUnreadable(path, existing, r)) return r;
    r.existed = existing.existed();

    // A fresh file: only what saving writes survives, as with deleting the
    // old one first, but the old one stays until the new one is complete.
    IniFile fresh;
    // Writing into an empty IniFile means keys that neither the table nor the hooks write are not
    // carried over from the old file.
    writeProductConfig(fresh, cfg, ctx, hooks);
    createFolder(folder_);
    // A configuration kept elsewhere and linked into the folder stays where
    // it is kept: the link is followed, not replaced by a copy.
    if (!writeFileAtomicAtLinkTarget(path, fresh.text())) {
        r.ok = false;
        r.error = "cannot write " + path;
    }
    return r;
}

ConfigResult ConfigStore::saveAs(std::string_view chosenPath, const ProductConfig& cfg,
                                 const ConfigContext& ctx, std::span<const ConfigSectionHook> hooks) const {
    // Only the name of the chosen path is used, and the file always lands in the store's folder.
    // For example, choosing "D:/x/Line1.ini" writes "<folder>Line1.ini".
    const std::string name = configNameOf(chosenPath);
    if (name.empty()) return refuseEmptyName();
    ConfigResult r;
    r.name = name;
    if (refuseBadForm(cfg, r)) return r;
    const std::string path = pathOf(name);
    IniFile ini;
    if (refuseUnreadable(path, ini, r)) return r;
    r.existed = ini.existed();
    // The values are written over the keys already loaded from the file, so keys that saving does
    // not write survive.
    writeProductConfig(ini, cfg, ctx, hooks);
    createFolder(folder_);
    if (!ini.save()) {
        r.ok = false;
        r.error = ini.error();
    }
    return r;
}

namespace {

// The common path for the single-key writes: refuse an empty name, refuse a file that cannot be
// opened, apply write to the opened file, then save it. Existence is not checked here; the caller
// learns it from r.existed.
template <typename Write>
ConfigResult writeOneKey(const ConfigStore& store, std::string_view name, Write&& write) {
    if (fileNamePart(name).empty()) return refuseEmptyName();
    ConfigResult r;
    r.name = fileNamePart(name);
    const std::string path = store.pathOf(name);
    IniFile ini;
    if (refuseUnreadable(path, ini, r)) return r;
    r.existed = ini.existed();
    write(ini);
    createFolder(store.folder());
    if (!ini.save()) {
        r.ok = false;
        r.error = ini.error();
    }
    return r;
}

} // namespace

ConfigResult ConfigStore::readSerialBegin(std::string_view name, std::string& serialBegin) const {
    if (fileNamePart(name).empty()) return refuseEmptyName();
    ConfigResult r;
    r.name = fileNamePart(name);
    const std::string path = pathOf(name);
    IniFile ini;
    if (refuseUnreadable(path, ini, r)) return r;
    r.existed = ini.existed();
    // A missing file opens without refusal, so absence is checked separately here. This way a run
    // never starts from a table default the file does not hold.
    if (!r.existed) {
        r.ok = false;
        r.error = "The configuration file " + path + " is not there";
        return r;
    }
    // Read as loading reads it, defaults and all.
    ProductConfig cfg;
    // A default context and no hooks are used, so SERIALBEGIN is read exactly as loading reads it,
    // including the table default when the key is absent.
    readProductConfig(ini, ConfigContext{}, cfg);
    serialBegin = cfg.SERIALBEGIN;
    return r;
}

ConfigResult ConfigStore::writeSerialBegin(std::string_view name, std::string_view serialBegin) const {
    return writeOneKey(*this, name, [&](IniFile& ini) { writeText(ini, kTest, "SERIALBEGIN", serialBegin); });
}

ConfigResult ConfigStore::writeKeyRevocationMap(std::string_view name, uint8_t map) const {
    // The map is written as a plain integer from 0 to 255, the same form that loading of the
    // KeyRevocationMap field reads.
    return writeOneKey(*this, name, [&](IniFile& ini) { ini.writeInteger(kTest, "KeyRevocationMap", map); });
}

ConfigResult ConfigStore::writeRsaKeysItemIndex(std::string_view name, int32_t index) const {
    return writeOneKey(*this, name,
                       [&](IniFile& ini) { ini.writeInteger(kTest, "RSAKeysItemIndex", index); });
}

} // namespace mp
