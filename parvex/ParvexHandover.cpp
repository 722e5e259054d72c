#include "parvex/ParvexHandover.h"

#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "parvex/ParvexCrc.h"
#include "parvex/ParvexModel.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace mp {

namespace {

// The private folder of one hand-over; removed with everything in it.
class PrivateFolder {
public:
    explicit PrivateFolder(const std::string& root) {
        std::string base = root;
        if (base.empty()) {
            std::error_code ec;
            base = fs::temp_directory_path(ec).string();
            if (ec) base = "/tmp";
        }
        std::string pattern = joinPath(base, "mptool_XXXXXX");
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        // mkdtemp makes the folder with mode 0700 under a name nobody could
        // have prepared.
        if (::mkdtemp(buf.data())) path_ = buf.data();
    }
    ~PrivateFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Regular files and folders only: links could point the copy anywhere.
bool copyTree(const fs::path& from, const fs::path& to, std::string& error) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) {
        error = "\"" + to.string() + "\": " + ec.message();
        return false;
    }
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (ec) break;
        const fs::path target = to / it->path().filename();
        if (fs::is_directory(st)) {
            if (!copyTree(it->path(), target, error)) return false;
        } else if (fs::is_regular_file(st)) {
            fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
            if (ec) break;
        }
    }
    if (ec) {
        error = "\"" + from.string() + "\": " + ec.message();
        return false;
    }
    return true;
}

// Every regular file below `folder`, as paths relative to it.
void listFiles(const fs::path& folder, const fs::path& rel, std::vector<fs::path>& out) {
    std::error_code ec;
    for (fs::directory_iterator it(folder / rel, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (ec) return;
        const fs::path r = rel / it->path().filename();
        if (fs::is_directory(st))
            listFiles(folder, r, out);
        else if (fs::is_regular_file(st))
            out.push_back(r);
    }
}

// FolderName as the editor gave it: a folder inside the private folder,
// named without ".." or a root; empty for the private folder itself.
bool resultFolder(const std::string& work, const std::string& name, fs::path& out, std::string& error) {
    std::string n = name;
    std::replace(n.begin(), n.end(), '\\', '/');
    const fs::path rel(n);
    if (rel.is_absolute() || rel.has_root_name() || (!n.empty() && n.find(':') != std::string::npos)) {
        error = "the folder it names (\"" + name + "\") lies outside its working folder";
        return false;
    }
    for (const fs::path& part : rel)
        if (part == "..") {
            error = "the folder it names (\"" + name + "\") lies outside its working folder";
            return false;
        }
    out = fs::path(work) / rel;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(out, ec);
    if (ec || !fs::is_directory(st)) {
        error = "the folder it names (\"" + name + "\") does not exist";
        return false;
    }
    return true;
}

// Bytes 34 to 41 up to a zero byte, printable characters only: the text
// goes into a profile file, where a line end would start a key of its own.
std::string capacityText(std::span<const uint8_t> head) {
    std::string s;
    for (size_t i = 34; i < 42 && i < head.size() && head[i] != 0; ++i)
        if (head[i] >= 0x20 && head[i] < 0x7F) s += char(head[i]);
    return s;
}

} // namespace

bool runProgramAndWait(const std::string& program, const std::vector<std::string>& args,
                       const std::string& workFolder, std::string& error) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> ptrs;
    for (std::string& a : argv)
        ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        if (::chdir(workFolder.c_str()) != 0) ::_exit(126);
        ::execv(program.c_str(), ptrs.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = std::strerror(errno);
            return false;
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        error = "it could not be started";
        return false;
    }
    if (!WIFEXITED(status)) {
        error = "it did not end normally";
        return false;
    }
    return true;
}

std::string parvexEditorProgram(const std::string& programFolder) {
    IniFile ini(resolvePath("System.ini", programFolder));
    const std::string name = ini.readString("FUNCTION", "ParvexEditor", kParvexEditorDefault);
    return resolvePath(name.empty() ? std::string(kParvexEditorDefault) : name, programFolder);
}

std::string checkParvexResult(std::span<const uint8_t> bytes, uint64_t expectedSize) {
    if (bytes.size() != expectedSize)
        return format("it holds %zu bytes instead of %llu", bytes.size(), (unsigned long long)expectedSize);
    if (bytes.size() != kParvexImageSize) return {};
    std::vector<uint8_t> image(bytes.begin(), bytes.end());
    const uint16_t stored = uint16_t(image[kParvexChecksumOffset] | image[kParvexChecksumOffset + 1] << 8);
    // The first format keeps 34 and 35 zero and sums with all four bytes
    // cleared; the second keeps a text from byte 34 on and sums over it.
    image[kParvexChecksumOffset] = image[kParvexChecksumOffset + 1] = 0;
    if (parvexCrc16(image) == stored) return {};
    image[kParvexChecksumOffset + 2] = image[kParvexChecksumOffset + 3] = 0;
    if (parvexCrc16(image) == stored) return {};
    return format("its checksum %04Xh does not match its contents", stored);
}

namespace {

using Outcome = ParvexHandOverResult::Outcome;

ParvexHandOverResult failed(std::string message) {
    ParvexHandOverResult r;
    r.message = std::move(message);
    return r;
}

// The source's folder copied into the private working folder, with the
// hand-over file the editor reads beside it; its path, or nothing with the
// message.
std::optional<std::string> writeHandOver(const std::string& sourceFile, std::span<const uint8_t> head,
                                         const std::string& work, std::string& message) {
    std::string error;
    if (::mkdir(work.c_str(), 0700) != 0 || !copyTree(fs::path(sourceFile).parent_path(), work, error)) {
        message = "The Parvex file could not be handed to the editor: " + error;
        return std::nullopt;
    }
    IniFile handOver;
    handOver.writeString("SETTING", "MPTool", "1");
    handOver.writeString("SETTING", "Type", "PX");
    handOver.writeString("SETTING", "CRC", format("%04X", unsigned(head[32] | head[33] << 8)));
    handOver.writeString("SETTING", "CAP", capacityText(head));
    const std::string path = work + std::string(kParvexHandOverFile);
    if (!handOver.saveAs(path)) {
        message = "The Parvex file could not be handed to the editor: \"" + path + "\" cannot be written";
        return std::nullopt;
    }
    return path;
}

// The files of the editor's result folder, the edited Parvex file last, once
// that file has the source's size and a checksum that matches; nothing, with
// the reason, when the result is refused.
std::optional<std::vector<fs::path>> editedFiles(const fs::path& result, const std::string& sourceFile,
                                                 uint64_t sourceSize, std::string& why) {
    const std::string name = fileNamePart(sourceFile);
    std::vector<fs::path> files;
    listFiles(result, {}, files);
    // The editor's own hand-over file stays behind.
    std::erase_if(files, [&](const fs::path& f) { return f == fs::path(kParvexHandOverFile); });
    const auto edited = std::find_if(files.begin(), files.end(),
                                     [&](const fs::path& f) { return equalsNoCase(f.string(), name); });
    if (edited == files.end()) {
        why = "it holds no \"" + name + "\"";
        return std::nullopt;
    }
    // The edited file comes back at the size the source has, whatever that
    // is: a file of the second format may be longer than one image.
    const std::string editedFile = (result / *edited).string();
    const uint64_t editedSize = fileSize(editedFile);
    std::vector<uint8_t> bytes;
    if (editedSize != sourceSize)
        why = "\"" + name + "\": " +
              format("it holds %llu bytes instead of %llu", (unsigned long long)editedSize,
                     (unsigned long long)sourceSize);
    else if (!readWholeFile(editedFile, bytes, sourceSize))
        why = "\"" + name + "\" cannot be read";
    else if (const std::string bad = checkParvexResult(bytes, sourceSize); !bad.empty())
        why = "\"" + name + "\": " + bad;
    if (!why.empty()) return std::nullopt;
    // The edited file last, so that an earlier failure leaves it as it was.
    std::rotate(edited, edited + 1, files.end());
    return files;
}

// Writes the result's files over the source's folder, the Parvex file last.
ParvexHandOverResult copyBack(const std::vector<fs::path>& files, const fs::path& result,
                              const std::string& sourceFile) {
    ParvexHandOverResult r;
    const fs::path sourceFolder = fs::path(sourceFile).parent_path();
    for (const fs::path& f : files) {
        std::vector<uint8_t> data;
        const fs::path target = f == files.back() ? fs::path(sourceFile) : sourceFolder / f;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (!readWholeFile((result / f).string(), data) || !writeFileAtomic(target.string(), data)) {
            r.outcome = Outcome::Failed;
            r.message = "\"" + target.string() +
                        "\" could not be written; the Parvex editor's result is taken back only in part.";
            return r;
        }
        r.replaced.push_back(target.string());
    }
    r.outcome = Outcome::Updated;
    return r;
}

} // namespace

ParvexHandOverResult handOverParvexFile(const ParvexHandOverRequest& req, const ProgramRunner& run) {
    ParvexHandOverResult r;
    const uint64_t sourceSize = fileSize(req.sourceFile);
    std::array<uint8_t, kParvexImageSize> head{};
    if (req.sourceFile.empty() || readFileAt(req.sourceFile, 0, head) == 0) {
        r.outcome = Outcome::NoSource;
        r.message = kMsgSetParvexFileFirst;
        return r;
    }
    if (!fileExists(req.program)) {
        r.outcome = Outcome::NoProgram;
        r.message = fileNamePart(req.program) + " not found !!";
        return r;
    }

    PrivateFolder root(req.tempRoot);
    if (root.path().empty())
        return failed("No private folder for the Parvex editor could be made: " +
                      std::string(std::strerror(errno)));
    const std::string work = joinPath(root.path(), "Temp") + "/";
    std::string error;
    const auto handOverPath = writeHandOver(req.sourceFile, head, work, error);
    if (!handOverPath) return failed(error);
    if (!run(req.program, {*handOverPath}, work, error))
        return failed("The Parvex editor \"" + req.program + "\" failed: " + error +
                      "; nothing was taken back.");

    const IniFile answer(*handOverPath);
    if (!answer.readBool("BININFO", "Update", false)) {
        r.outcome = Outcome::NotUpdated;
        return r;
    }
    fs::path result;
    std::optional<std::vector<fs::path>> files;
    if (resultFolder(work, answer.readString("BININFO", "FolderName"), result, error))
        files = editedFiles(result, req.sourceFile, sourceSize, error);
    if (!files) {
        r.outcome = Outcome::Refused;
        r.message =
            "The Parvex editor's result is refused: " + error + ". \"" + req.sourceFile + "\" is unchanged.";
        return r;
    }
    return copyBack(*files, result, req.sourceFile);
}

} // namespace mp
