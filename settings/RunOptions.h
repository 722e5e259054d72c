// Run options of the main page that are not part of a configuration file:
// chosen per run by the operator, or remembered in the station settings.
#pragma once

#include <string>

namespace mp {

struct TSystemIni;

struct RunOptions {
    bool NotPowerOFF = false;             // CB_NotPowerOFF "Don't Power OFF"
    bool RepeatMP = false;                // CB_RepeatMP "Repeat MP"
    bool UseInboxDriver = false;          // CB_UseInboxDiver "Use Inbox Driver"
    bool DownloadSPI = false;             // CB_DownloadSPI "Download SPI"
    bool EraseSysBlock = false;           // CB_EraseSysBlock "Erase System Block"
    bool DumpSystemBlock = false;         // CB_DumpSystemBlock "Dump System Block"
    bool DoClearSmart = false;            // CB_DoClearSmart "Do ClearSmart"
    bool PowerOffAfterReadRDT = false;    // CB_PowerOffAfterReadRDT "Power OFF after Read RDT"
    bool LoadMpIsp = false;               // CB_LoadMpIsp "Load MPISP"
    bool ReadRDT = false;                 // CB_ReadRDT "Read RDT Result"
    bool GenLinuxBin = true;              // CB_GenLinuxBin "Gen  Linux Bin", checked by design
    std::string FormatLabel = "KVR Disk"; // EDT_Format "Disk Label:", at most 8 characters

    static constexpr size_t kMaxFormatLabel = 8;
};

// The options as the station settings start them: the two remembered boxes
// are checked only when shown.
RunOptions initialRunOptions(const TSystemIni& ini);

} // namespace mp
