// The configurations in "Config\\": listing, loading and saving their files
// through the field table.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mp {

class IniFile;
struct ProductConfig;
struct ConfigContext;

// Sections of the same file that other parts of the program own ("RDT",
// "FLASHDRIVING"). Loading calls load() after PSIDInfo; saving calls save()
// at the same point, so a saved file keeps them.
struct ConfigSectionHook {
    std::function<void(const IniFile&)> load;
    std::function<void(IniFile&)> save;
};

struct ConfigResult {
    bool ok = true;
    bool existed = false;
    std::string name; // configuration name the call worked on
    std::string error;
};

// The configurations in "Config\" and their files. The folder defaults to
// resolvePath("Config\\") at construction.
class ConfigStore {
public:
    ConfigStore();
    explicit ConfigStore(std::string folder);

    const std::string& folder() const { return folder_; }
    // "<folder><name>.ini"; only the file-name part of name counts, so a
    // configuration always stays inside the folder.
    std::string pathOf(std::string_view name) const;

    // Names (file names without ".ini") of the configuration files, sorted
    // without regard to case so every station lists them alike.
    std::vector<std::string> list() const;

    // Listing step: the names, and the one to select (IniName of "System.ini";
    // an empty or missing IniName takes the first name and is written back,
    // creating "System.ini" when there is none). selected is -1 when the
    // remembered configuration does not exist.
    struct Listing {
        std::vector<std::string> names;
        int selected = -1;
        std::string iniName;
    };
    Listing listAndSelect(const std::string& systemIni) const;

    // Reads a configuration. A missing file gives all defaults. A file that
    // exists but cannot be used (unreadable, too large, binary) gives
    // defaults and ok = false; saving over it is refused.
    ConfigResult load(std::string_view name, const ConfigContext& ctx, ProductConfig& out,
                      std::span<const ConfigSectionHook> hooks = {}) const;

    // Both saves refuse a configuration with a field that lacks its form
    // (checkConfigForms), naming the field in the error.
    // Config Save: the file is replaced by one that holds only what saving
    // writes (new file beside it, renamed over the old one).
    ConfigResult save(std::string_view name, const ProductConfig& cfg, const ConfigContext& ctx,
                      std::span<const ConfigSectionHook> hooks = {}) const;
    // Config Save As: written over an existing file's keys, keeping the keys
    // saving does not write. Only the name part of the chosen path counts.
    ConfigResult saveAs(std::string_view chosenPath, const ProductConfig& cfg, const ConfigContext& ctx,
                        std::span<const ConfigSectionHook> hooks = {}) const;

    // SERIALBEGIN as the file holds it now (a run begins with it, whatever a
    // window shows); refused for a file that is not there or not readable.
    ConfigResult readSerialBegin(std::string_view name, std::string& serialBegin) const;
    // Single-key writes into an existing configuration.
    ConfigResult writeSerialBegin(std::string_view name, std::string_view serialBegin) const;
    ConfigResult writeKeyRevocationMap(std::string_view name, uint8_t map) const;
    ConfigResult writeRsaKeysItemIndex(std::string_view name, int32_t index) const;

private:
    std::string folder_;
};

// Configuration name of a path: file-name part with ".ini" dropped.
std::string configNameOf(std::string_view path);

// Reads/writes the keys of ProductConfig from/to a loaded file (the parts of
// load/save that do not touch the disk).
void readProductConfig(const IniFile& ini, const ConfigContext& ctx, ProductConfig& out,
                       std::span<const ConfigSectionHook> hooks = {});
void writeProductConfig(IniFile& ini, const ProductConfig& cfg, const ConfigContext& ctx,
                        std::span<const ConfigSectionHook> hooks = {});

} // namespace mp
