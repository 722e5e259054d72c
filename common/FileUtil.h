// File helpers. Every path given here is already a local path (see Paths.h).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mp {

// Size of a file; 0 for a missing one.
uint64_t fileSize(const std::string& path);

bool fileExists(const std::string& path);
bool folderExists(const std::string& path);

// Reads up to buf.size() bytes from offset; returns the number read (0 for a
// missing file).
size_t readFileAt(const std::string& path, uint64_t offset, std::span<uint8_t> buf);

// Whole file; false when it cannot be read or is larger than maxBytes.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxBytes = uint64_t(1) << 31);
bool readTextFile(const std::string& path, std::string& out, uint64_t maxBytes = uint64_t(64) << 20);

// Who may read a file written here.
enum class FileAccess {
    Shared,    // the usual rw-r--r-- under the process's umask
    OwnerOnly, // rw------- from the moment the file exists (keys, access codes)
};

// Writes a whole buffer. The data goes to a temporary file beside the target
// first (owner-only while it is written), is synced and renamed over the
// target, and the folder is synced after the rename: a crash, a power loss or
// a full disk leaves the old file or the new one, never a half-written one.
// Temporaries that a killed process left in the folder ("<name>.tmp~<pid>.<n>"
// of a process that no longer runs) are removed on the way.
bool writeFileAtomic(const std::string& path, std::span<const uint8_t> data,
                     FileAccess access = FileAccess::Shared);
bool writeFileAtomic(const std::string& path, std::string_view text, FileAccess access = FileAccess::Shared);

// True for a name writeFileAtomic gives its temporaries ("<name>.tmp~<pid>.<n>");
// pid receives the writer's process id.
bool isAtomicWriteTemporary(std::string_view fileName, long* pid = nullptr);

// Tests: atomic writes to a path for which `fails` answers true fail the way
// a full disk makes them fail (after the temporary was written, before the
// rename). An empty function switches it off.
void setAtomicWriteFault(std::function<bool(const std::string& path)> fails);

// Plain write (truncate and write); for dumps and outputs where no previous
// version needs protecting.
bool writeFile(const std::string& path, std::span<const uint8_t> data);

// Appends text to a file, creating it; used by logs.
bool appendFile(const std::string& path, std::string_view text);

// Creates a folder with all missing parents; true when it exists afterwards.
bool createFolder(const std::string& path);

// Deletes everything inside a folder, keeping the folder.
bool emptyFolder(const std::string& path);

bool deleteFile(const std::string& path);

} // namespace mp
