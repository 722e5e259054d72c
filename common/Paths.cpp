/*
 * Turns tool paths into local ones. The program folder and an optional drive mapper sit in
 * process-wide state behind g_lock, and resolvePath picks a root from them before walking the rest
 * of the path component by component. Each component is matched against the real directory
 * listing, so letter case follows what exists on disk.
 */
#include "common/Paths.h"

#include "common/NumberUtil.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace mp {

namespace {

// Guards g_programFolder and g_driveMapper; std::mutex is not recursive, so no code holding it may
// call programFolder().
std::mutex g_lock;
std::string g_programFolder;
DriveMapper g_driveMapper;

std::string withSlash(std::string s) {
    if (s.empty() || s.back() != '/') s.push_back('/');
    return s;
}

std::string executableFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // When /proc/self/exe cannot be read, the current directory stands in.
    if (ec) return withSlash(fs::current_path(ec).string());
    return withSlash(exe.parent_path().string());
}

// Finds the entry of dir whose name equals name without regard to case;
// an exact match wins.
std::string matchComponent(const std::string& dir, const std::string& name) {
    std::error_code ec;
    // Checking the exact name first makes it win over a differently cased sibling and saves a
    // scan; among several case-insensitive matches the first in iteration order is taken.
    if (fs::exists(fs::path(dir) / name, ec)) return name;
    for (fs::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (equalsNoCase(entry, name)) return entry;
    }
    return name;
}

} // namespace

std::string programFolder() {
    std::lock_guard lock(g_lock);
    if (!g_programFolder.empty()) return g_programFolder;
    // An override set by setProgramFolder wins over MPTOOL_HOME, which wins over the executable's
    // folder; only the override is stored, and the others are computed on each call.
    if (const char* home = std::getenv("MPTOOL_HOME"); home && *home) return withSlash(home);
    return executableFolder();
}

void setProgramFolder(std::string folder) {
    std::lock_guard lock(g_lock);
    g_programFolder = folder.empty() ? std::string() : withSlash(std::move(folder));
}

void setDriveMapper(DriveMapper mapper) {
    std::lock_guard lock(g_lock);
    g_driveMapper = std::move(mapper);
}

bool isAbsolutePath(std::string_view path) {
    if (!path.empty() && path[0] == '/') return true;
    return path.size() >= 2 && path[1] == ':';
}

std::string resolvePath(std::string_view path) {
    return resolvePath(path, programFolder());
}

std::string resolvePath(std::string_view path, const std::string& base) {
    std::string root;
    std::string_view rest = path;
    if (!path.empty() && path[0] == '/') {
        root = "/";
        rest.remove_prefix(1);
    } else if (path.size() >= 2 && path[1] == ':') {
        DriveMapper mapper;
        {
            std::lock_guard lock(g_lock);
            // The mapper is copied and the lock released before programFolder() can be called
            // below, since that function locks g_lock again.
            mapper = g_driveMapper;
        }
        char drive = char(std::toupper(static_cast<unsigned char>(path[0])));
        // Example: "c:\Data" with no mapper gives "<program folder>Host/C/Data", with the drive
        // letter upper-cased.
        root = mapper ? withSlash(mapper(drive)) : programFolder() + "Host/" + std::string(1, drive) + "/";
        rest.remove_prefix(2);
    } else {
        root = withSlash(base);
    }

    std::string out = root;
    bool trailing = !rest.empty() && (rest.back() == '\\' || rest.back() == '/');
    size_t i = 0;
    bool first = true;
    // i <= size lets the last component (after the final separator, possibly empty) be read; i = j
    // + 1 then exceeds size and ends the loop.
    while (i <= rest.size()) {
        size_t j = rest.find_first_of("\\/", i);
        if (j == std::string_view::npos) j = rest.size();
        std::string comp(rest.substr(i, j - i));
        i = j + 1;
        // Empty components from doubled or leading separators, and ".", vanish; ".." is kept as
        // written for the file system to resolve.
        if (comp.empty() || comp == ".") continue;
        if (!first && out.back() != '/') out.push_back('/');
        first = false;
        if (comp == "..") {
            out += comp;
            continue;
        }
        std::string dir = out;
        // Each component is matched inside the folder built so far, so case matching follows the
        // real chain: "Config\tool.ini" with an existing config/Tool.ini gives
        // .../config/Tool.ini.
        out += matchComponent(dir, comp);
    }
    // A trailing separator in the input survives as '/', which marks a folder.
    if (trailing && out.back() != '/') out.push_back('/');
    return out;
}

std::string joinPath(std::string_view folder, std::string_view name) {
    std::string out(folder);
    // Leading separators of name are dropped, so joining "a/" and "/b" gives "a/b"; an empty
    // folder leaves name as it stands.
    while (!name.empty() && (name.front() == '/' || name.front() == '\\'))
        name.remove_prefix(1);
    if (!out.empty() && out.back() != '/' && out.back() != '\\') out.push_back('/');
    out += name;
    return out;
}

std::string fileNamePart(std::string_view path) {
    size_t p = path.find_last_of("\\/");
    // A path ending in a separator gives an empty name; one without any separator gives the whole
    // path.
    return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

} // namespace mp
