/*
 * Runs the create_image command. It loads the station settings, then picks the configuration: the
 * stored selection, unless the command line names one. It loads that configuration, checks its
 * fields and turns it into image settings. Finally it builds the Linux file set into the resolved
 * output folder. Every failure shows one message and returns exit status 1 before any later step
 * runs.
 */
#include "images/ImageCommand.h"

#include "common/FileUtil.h"
#include "common/Paths.h"
#include "images/LinuxFileSet.h"
#include "images/SettingsAdapter.h"
#include "images/SigningLibrary.h"
#include "settings/ConfigFields.h"
#include "settings/ConfigStore.h"
#include "settings/ProductConfig.h"
#include "settings/SystemIni.h"

namespace mp {

int runCreateImage(const CommandLine& cl, MessageSink& messages) {
    StationSettings station = loadStationSettings();
    if (!station.Error.empty()) {
        // Building with defaults in place of an unreadable station file would
        // produce images nobody asked for.
        messages.error(station.Error);
        return 1;
    }
    ConfigStore store;
    ConfigStore::Listing listing = store.listAndSelect(systemIniPath());
    int selected = listing.selected;
    if (!cl.configName.empty()) {
        // A name on the command line overrides the stored selection; a negative index means the
        // name is not in the listing.
        selected = findConfiguration(listing.names, cl.configName);
        if (selected < 0) {
            messages.error("Configuration \"" + cl.configName + "\" not found in \"" + store.folder() + "\"");
            return 1;
        }
    }
    if (selected < 0) {
        messages.error("No configuration selected in \"" + store.folder() + "\"");
        return 1;
    }
    const std::string& name = listing.names[size_t(selected)];
    LoadedConfiguration loaded = loadConfiguration(store, name, station);
    if (!loaded.ok) {
        messages.error(loaded.error.empty() ? "Configuration \"" + name + "\" cannot be read" : loaded.error);
        return 1;
    }
    // A field without its form (letters in a hexadecimal id, say) would go
    // into the images as it stands.
    if (const auto bad = checkConfigForms(loaded.config)) {
        messages.error("Configuration \"" + name + "\": " + *bad);
        return 1;
    }
    ImageSettings settings =
        makeImageSettings({station, loaded.config, loaded.rdt, loaded.driving, nullptr, std::nullopt, true});

    std::string out = resolvePath(cl.outputFolder);
    // A folder that does not exist yet needs no cleaning here, because generateLinuxFiles creates
    // it.
    if (cl.clean && folderExists(out) && !prepareOutputFolder(out, {}, messages)) return 1;
    SigningLibrary& signer = signingLibrary();
    LinuxFileSetResult result = generateLinuxFiles(settings, messages, signer, out);
    // Unloaded whatever the result, since generateLinuxFiles loads the key library when auto
    // signing is on.
    signer.unload();
    if (!result.ok) return 1;
    messages.information("Files for configuration \"" + name + "\" written to \"" + result.outputFolder +
                         "\"");
    return 0;
}

} // namespace mp
