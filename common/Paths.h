// The program folder and the translation of the tool's Windows-style paths.
//
// The tool speaks in Windows paths: relative ones ("Config\", "File For Linux
// Tool\") live below the program folder, absolute ones ("C:\FixUsbPort.set")
// belong to the host. On this side every relative component is matched
// against what exists without regard to letter case, so an existing "config"
// folder serves "Config\".
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace mp {

// Folder of the executable, or MPTOOL_HOME when set; always ends with '/'.
std::string programFolder();

// Overrides the program folder (tests, tools); an empty text restores the
// default lookup.
void setProgramFolder(std::string folder);

// Maps a drive letter of an absolute Windows path ("C:") to a local folder.
// The platform layer installs its own mapping; the default maps drive X to
// "<program folder>Host/X/".
using DriveMapper = std::function<std::string(char drive)>;
void setDriveMapper(DriveMapper mapper);

// True for "X:\..." / "X:/..." and for POSIX absolute paths.
bool isAbsolutePath(std::string_view path);

// Turns a tool path into a local one: relative paths below base (default: the
// program folder), '\' to '/', each existing component matched without
// regard to case. Components that do not exist yet are kept as written.
std::string resolvePath(std::string_view path);
std::string resolvePath(std::string_view path, const std::string& base);

// Joins a folder and a name with exactly one separator between them.
std::string joinPath(std::string_view folder, std::string_view name);

// Name part after the last '/' or '\'.
std::string fileNamePart(std::string_view path);

} // namespace mp
