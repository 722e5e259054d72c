// What every worker of one run shares: the station, the front end's view,
// the station settings as they were at Start, and the run's folders. Filled
// by Start before any worker is resumed and only read afterwards, except the
// letter mask, which ThreadFormat guards.
#pragma once

#include "settings/FlashDb.h"
#include "settings/SystemIni.h"
#include "workflow/RunView.h"

#include <functional>
#include <string>

namespace mp {

class Station;
class Os;
class SigningLibrary;

// Formats a drive through the system's disk tool: disk number, file system
// (0 FAT32, 1 NTFS, 2 exFAT), volume label, port index and drive letter.
using FormatDiskFn =
    std::function<bool(int disk, int fileSystem, const std::string& label, int port, char letter)>;

struct RunContext {
    RunContext(Station& s, Os& o, RunView& v, TSystemIni sys)
        : station(s), os(o), view(v), system(std::move(sys)) {}

    Station& station;
    Os& os;
    RunView& view;
    TSystemIni system;
    // Local paths with a trailing '/': the program folder, the run's result
    // folder ("TestResult\LogFile_y_mm_dd\") and the file set the workers load
    // their images from ("File For Linux Tool\").
    std::string programFolder;
    std::string resultFolder;
    std::string imageFolder;
    FlashSelection flash;
    bool doRdt = false; // "Do RDT" decides which image files are loaded
    bool usbBridgeMode = false;
    SigningLibrary* signer = nullptr;
    FormatDiskFn formatDisk;
    // Letters present when the run started; the letter assignment takes the
    // next free one under ThreadFormat.
    uint32_t logicalDrives = 0;
};

} // namespace mp
