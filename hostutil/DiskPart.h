// Cleaning and formatting a drive through the system's "diskpart.exe": the
// tool writes a script per port into the program folder, runs diskpart on it
// elevated and hidden, waits for it and deletes the script again.
//
// Whether diskpart managed what the script asked is not examined; the
// results below say only whether the script was written, started and ran to
// its end. The callers do not look at them either, so a false never stops a
// run. Several workers may format at once: each port has its own script.
#pragma once

#include "platform/Os.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mp {

// File systems of the format script, numbered as the radio buttons are.
inline constexpr int kFileSystemFat32 = 0;
inline constexpr int kFileSystemNtfs = 1;
inline constexpr int kFileSystemExFat = 2;

// How long a diskpart run may take. Clean and a quick format end within
// seconds; a diskpart that is still running after this is hung, and waiting
// for ever would hang the port's worker (or the window) with it.
inline constexpr uint32_t kDiskPartTimeoutMs = 10u * 60u * 1000u;

// The label as it goes into the script: double quotes would end the quoted
// word and control characters (a CR or LF would start a new script line) are
// dropped.
std::string scriptLabel(std::string_view label);

// The same rule where a label is entered: why the label cannot be taken as
// it stands (a double quote, a line break or another control character),
// or an empty text when it can.
std::string volumeLabelProblem(std::string_view label);
inline constexpr const char* kVolumeLabelRefused =
    "The disk label may not contain a double quote, a line break or another control character";

// Script texts, CR LF after every line. formatScript gives nothing for a file
// system outside 0..2. A letter that is not A..Z (0: no free letter) leaves
// the assign line out: the disk is still formatted and simply gets no letter.
std::string cleanScript(int diskNumber);
std::optional<std::string> formatScript(int diskNumber, int fileSystem, std::string_view label, char letter);

// Script file names in the program folder.
std::string cleanScriptName(int portIndex);  // "Port<n>_clean.txt"
std::string formatScriptName(int portIndex); // "Port<n>_format.txt"

// Writes and runs the clean script of a port. False with nothing written for
// a negative disk number (a drive without one); false when the script cannot
// be written (diskpart is then not started), when diskpart cannot be started
// or does not end within kDiskPartTimeoutMs. The script is gone afterwards.
bool CleanDisk(Os& os, int diskNumber, int portIndex);

// Same with the format script; also false with nothing written for a file
// system outside 0..2.
bool FormatDisk(Os& os, int diskNumber, int fileSystem, std::string_view label, int portIndex, char letter);

} // namespace mp
