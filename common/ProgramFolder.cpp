/*
 * Decides which station folder the tool works in, and can remember one per user.
 * locateProgramFolder tries MPTOOL_HOME, then the folder stored under [Station] Folder in the
 * user's settings file, then the executable's own folder. pinProgramFolder fixes the winner
 * through setProgramFolder, so later programFolder() calls stop searching. rememberStation checks
 * a folder and writes it to that settings file.
 */
#include "common/ProgramFolder.h"

#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "common/Paths.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace mp {

namespace {

constexpr const char* kSection = "Station";
constexpr const char* kKey = "Folder";

// Unlike the helper in Paths.cpp, this one leaves an empty text empty, so callers can use it as
// "not found".
std::string withSlash(std::string s) {
    if (!s.empty() && s.back() != '/') s.push_back('/');
    return s;
}

std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool holdsStation(const std::string& folder) {
    // A folder counts as a station when System.ini or a Config folder is there, matched without
    // regard to case through resolvePath.
    return fileExists(resolvePath("System.ini", folder)) || folderExists(resolvePath("Config\\", folder));
}

// The executable's folder serves only when it is a program folder already:
// the bin/ of a build tree (the tests, ./run) or a station the programs were
// copied into. /usr/bin is neither.
std::string ownFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const fs::path dir = exe.parent_path();
    // CMakeCache.txt one level up marks the bin folder of a build tree.
    if (fs::exists(dir.parent_path() / "CMakeCache.txt", ec) ||
        fileExists(resolvePath("System.ini", dir.string())))
        return withSlash(dir.string());
    return {};
}

std::string rememberedStation() {
    IniFile ini(userConfigPath());
    // A missing settings file or key reads as empty, which locateProgramFolder treats as nothing
    // remembered.
    return withSlash(ini.readString(kSection, kKey));
}

} // namespace

std::string userConfigPath() {
    std::string base = environment("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME counts only when it is an absolute path; otherwise $HOME/.config is used.
    if (base.empty() || base[0] != '/') base = environment("HOME") + "/.config";
    return base + "/mptool/mptool.ini";
}

std::optional<std::string> locateProgramFolder(std::string& error) {
    if (std::string home = environment("MPTOOL_HOME"); !home.empty()) return withSlash(home);
    if (std::string station = rememberedStation(); !station.empty()) return station;
    if (std::string own = ownFolder(); !own.empty()) return own;
    error = "no station folder is set: set MPTOOL_HOME to it, or name it once with \"mptool --station DIR\" "
            "(kept in " +
            userConfigPath() + ")";
    return std::nullopt;
}

bool pinProgramFolder(std::string& error) {
    const std::optional<std::string> folder = locateProgramFolder(error);
    if (!folder) return false;
    setProgramFolder(*folder);
    return true;
}

bool rememberStation(const std::string& folder, std::string& error) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    if (ec || !folderExists(absolute.string())) {
        error = "the station folder \"" + folder + "\" does not exist";
        return false;
    }
    // The folder is stored absolute and normalized, so it does not depend on the directory the
    // command ran in.
    const std::string station = withSlash(absolute.lexically_normal().string());
    if (!holdsStation(station)) {
        error = "\"" + station + "\" holds no station: neither \"System.ini\" nor \"Config\\\" is there";
        return false;
    }
    const std::string path = userConfigPath();
    if (!createFolder(fs::path(path).parent_path().string())) {
        error = "cannot make the folder of " + path;
        return false;
    }
    // Loading the existing file first keeps its other sections and lines; save() then replaces it
    // atomically, rewriting the file a link names when the settings file is a link.
    IniFile ini(path);
    ini.writeString(kSection, kKey, station);
    if (!ini.save()) {
        error = ini.error();
        return false;
    }
    return true;
}

} // namespace mp
