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
// of a process that no longer runs) are removed on the way. The temporary is
// created afresh (never opened through a link planted under its name), and
// the rename replaces a symbolic link at the target instead of writing
// through it.
bool writeFileAtomic(const std::string& path, std::span<const uint8_t> data,
                     FileAccess access = FileAccess::Shared);
bool writeFileAtomic(const std::string& path, std::string_view text, FileAccess access = FileAccess::Shared);

// The same for a file the operator keeps, which may be a symbolic link to
// where it really lives (a configuration on a share): the file the link
// names is replaced and the link stays. A path that is no link is written
// as by writeFileAtomic; a link that names nothing is refused.
bool writeFileAtomicAtLinkTarget(const std::string& path, std::string_view text);

// True for a name writeFileAtomic gives its temporaries ("<name>.tmp~<pid>.<n>");
// pid receives the writer's process id.
bool isAtomicWriteTemporary(std::string_view fileName, long* pid = nullptr);

// Tests: atomic writes to a path for which `fails` answers true fail the way
// a full disk makes them fail (after the temporary was written, before the
// rename). An empty function switches it off.
void setAtomicWriteFault(std::function<bool(const std::string& path)> fails);

// A file the tool creates or appends to (the run log, hold files, helper
// files it writes out). The tool runs as root on a station, so a symbolic
// link planted in place of such a file is refused (O_NOFOLLOW) rather than
// written through, and so is anything that is not a regular file (a FIFO
// would hang the writer). The folders on the way may be links: a "Log File"
// folder on a network share keeps working.
class OutputFile {
public:
    enum class Mode { Append, Truncate };

    // Opens (creating with rw-r--r-- under the umask); when it cannot,
    // the file is not open and error() says why, naming the path.
    OutputFile(const std::string& path, Mode mode);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    explicit operator bool() const { return isOpen(); }
    int fd() const { return fd_; }
    const std::string& error() const { return error_; }

    // Writes all of data with as few writes as the system allows (one for
    // a line of a log: two writers never interleave inside it).
    bool write(std::span<const uint8_t> data);
    bool write(std::string_view text);
    // Closes; false (with error()) when the data did not reach the file.
    bool close();

private:
    std::string path_;
    std::string error_;
    int fd_ = -1;
};

// Plain write (truncate and write) through OutputFile; for dumps and outputs
// where no previous version needs protecting.
bool writeFile(const std::string& path, std::span<const uint8_t> data);

// Creates a folder with all missing parents; true when it exists afterwards.
bool createFolder(const std::string& path);

// Deletes everything inside a folder, keeping the folder.
bool emptyFolder(const std::string& path);

bool deleteFile(const std::string& path);

} // namespace mp
