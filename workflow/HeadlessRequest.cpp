/*
 * Builds a run request without the window. It loads the station settings, then a configuration
 * chosen by name or by the system ini's selection, then the options that follow from both and from
 * the mode file. It stops at the first failure, returning with `ok` false and an error text.
 */
#include "workflow/HeadlessRequest.h"

#include "hostutil/ModeFile.h"
#include "images/CommandLine.h"
#include "settings/ConfigStore.h"
#include "settings/ProductConfig.h"

namespace mp {

HeadlessRequest loadRunRequest(const std::string& configName, bool commandLine) {
    HeadlessRequest out;
    RunRequest& r = out.request;
    r.station = loadStationSettings();
    if (!r.station.Error.empty()) {
        out.error = r.station.Error;
        return out;
    }
    ConfigStore store;
    const ConfigStore::Listing listing = store.listAndSelect(systemIniPath());
    int selected = listing.selected;
    // A given name overrides the ini's selection, and an unknown name is an error rather than a
    // fallback to that selection.
    if (!configName.empty()) {
        selected = findConfiguration(listing.names, configName);
        if (selected < 0) {
            out.error = "Configuration \"" + configName + "\" not found in \"" + store.folder() + "\"";
            return out;
        }
    }
    if (selected < 0) {
        out.error = "No configuration selected in \"" + store.folder() + "\"";
        return out;
    }
    r.configName = listing.names[size_t(selected)];
    const ConfigResult loaded = store.load(r.configName, ConfigContext::fromStation(r.station), r.config);
    if (!loaded.ok) {
        // The loader's own error text is preferred; the generic message is used only when it gives
        // none.
        out.error =
            loaded.error.empty() ? "Configuration \"" + r.configName + "\" cannot be read" : loaded.error;
        return out;
    }
    // The DoRdt rule is applied to the loaded configuration before any run options are derived
    // from it.
    applyDoRdtRule(r.config);
    r.options = initialRunOptions(r.station.System);
    r.visible = runVisibilityOf(r.station.System);
    r.keyRevocationMap = r.config.KeyRevocationMap;
    r.commandLine = commandLine;
    // The mode file turns Start into the serial-number changer, here as in
    // the window.
    const ModeSwitches mode = readModeSwitches();
    r.snChanger = mode.ENSNINDICATOR;
    r.options.DoClearSmart = mode.ENCLEARSMART;
    out.ok = true;
    return out;
}

} // namespace mp
