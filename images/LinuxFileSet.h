// The file set for the Linux production tool: everything that is written
// into a drive, prepared as one folder ("File For Linux Tool\" by default).
// The workers of this program read their images and records from it too.
#pragma once

#include "images/ImageSettings.h"
#include "images/IspImage.h"
#include "images/Messages.h"
#include "images/SigningLibrary.h"
#include "settings/FlashDb.h"

#include <functional>
#include <string>
#include <vector>

namespace mp {

inline constexpr std::string_view kLinuxFolder = "File For Linux Tool\\";

// The flash lookup the build runs first; the default reads the database
// below the program folder.
using FlashLookupFn = std::function<FlashLookupResult(std::string_view partName, const FlashLookupOptions&)>;
FlashLookupResult defaultFlashLookup(std::string_view partName, const FlashLookupOptions& options);

struct LinuxFileSetResult {
    bool ok = false;
    std::string outputFolder; // local path with trailing '/'
    FlashSelection flash;     // the lookup with the image sizes of this build
    std::string CacheFwRev;   // EDT_CacheFwRev / EDT_CacheMn for Start
    std::string CacheMn;
};

// Generate Linux files. outputFolder: a local folder, empty for the default.
LinuxFileSetResult generateLinuxFiles(const ImageSettings& settings, MessageSink& messages,
                                      SigningLibrary& signer, const std::string& outputFolder = {},
                                      const FlashLookupFn& lookup = {});

// Writes "Parvex5190.bin" into the firmware folder's "Parvex\" from the
// configuration's Parvex files (step 3 of the build).
bool prepareParvexTable(const ImageSettings& settings, const std::string& firmwareFolder,
                        MessageSink& messages);

// Empties an existing output folder or creates it. Refuses folders that hold
// the tool's own files (the program folder, a root, a parent of the firmware,
// configuration or key folders): a mistyped -out must not wipe a station.
bool prepareOutputFolder(const std::string& folder, const std::string& firmwareFolder, MessageSink& messages);

// Auto Gen FW Bin: one set per configuration into
// "File For Linux Tool\<name>\". load fills the settings of a configuration
// (and selects it on the window). Returns the names that failed.
std::vector<std::string> autoGenFwBin(const std::vector<std::string>& configNames,
                                      const std::function<bool(const std::string&, ImageSettings&)>& load,
                                      MessageSink& messages, SigningLibrary& signer,
                                      const FlashLookupFn& lookup = {});

} // namespace mp
