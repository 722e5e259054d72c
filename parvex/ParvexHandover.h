// The hand-over of a version-2 Parvex file to the external Parvex editor.
//
// The file's folder is copied into a private folder (mode 0700, made fresh
// for each hand-over and removed afterwards), a hand-over file "MPPX.ini"
// is written beside the copy, and the editor program is started with the
// path of that hand-over file as its only argument and the private folder as
// its working folder. When it ends and says Update=1 in section BININFO,
// the folder it names there (FolderName, inside the private folder) is
// copied back over the file's folder, but only after the file itself has
// passed the check of a Parvex image: the size it had before, and for a
// whole image its checksum. A refused result leaves every original file as
// it was.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mp {

inline constexpr std::string_view kMsgSetParvexFileFirst =
    "Parvex file not found, please set right Parvex file first !!";
inline constexpr std::string_view kParvexEditorDefault = "ROZeri.exe";
inline constexpr std::string_view kParvexHandOverFile = "MPPX.ini";

// Starts `program` with `args` in `workFolder` and waits for it to end.
// False (with the reason) when it could not be started or did not end
// normally.
using ProgramRunner = std::function<bool(const std::string& program, const std::vector<std::string>& args,
                                         const std::string& workFolder, std::string& error)>;
// fork and exec: the arguments go to the program as they are, no shell.
bool runProgramAndWait(const std::string& program, const std::vector<std::string>& args,
                       const std::string& workFolder, std::string& error);

// The editor program named by "System.ini" ([FUNCTION] ParvexEditor, a path
// below the program folder or absolute; default "ROZeri.exe").
std::string parvexEditorProgram(const std::string& programFolder);

struct ParvexHandOverRequest {
    std::string sourceFile; // the row's Parvex file (local path)
    std::string program;    // the editor program (local path)
    std::string tempRoot;   // where the private folder is made; empty: the system's temporary folder
};

struct ParvexHandOverResult {
    enum class Outcome {
        NoSource,   // the source could not be read: a warning
        NoProgram,  // the editor is missing: an error
        Failed,     // the private folder or the editor run failed: an error
        NotUpdated, // the editor said nothing changed
        Refused,    // the result failed the checks: an error, nothing replaced
        Updated,    // the result replaced the source folder's files
    };
    Outcome outcome = Outcome::Failed;
    std::string message;               // for the operator (empty for NotUpdated and Updated)
    std::vector<std::string> replaced; // files written back (local paths)
};

ParvexHandOverResult handOverParvexFile(const ParvexHandOverRequest& request,
                                        const ProgramRunner& run = runProgramAndWait);

// A Parvex file as the editor may hand it back: the size the original had
// (4096 for a whole image, 1280 and 2816 for the front- and back-end
// parts), and for a whole image the checksum at byte 32. Empty when it
// passes, else why not.
std::string checkParvexResult(std::span<const uint8_t> bytes, uint64_t expectedSize);

} // namespace mp
