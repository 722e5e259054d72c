#include "workflow/SerialKeeper.h"

#include "settings/ConfigStore.h"
#include "settings/ProductConfig.h"
#include "workflow/RunPlan.h"

namespace mp {

SerialBeginRead ConfigSerialKeeper::begin(const RunRequest& req) {
    // The range continues from what the configuration file holds, the file
    // this Start writes the next serial back to.
    SerialBeginRead out;
    const ConfigResult read = ConfigStore().readSerialBegin(req.configName, out.serial);
    out.ok = read.ok;
    if (!read.ok)
        out.error = "Serial Begin could not be read from configuration \"" + req.configName +
                    "\", the run is not started: " + read.error;
    return out;
}

std::string ConfigSerialKeeper::reserve(const RunRequest& req, RunPlan& plan) {
    if (!plan.counted) return {};
    // The next serial must be on disk before any drive gets this run's
    // serials; otherwise the next run would hand them out again.
    const ConfigResult saved = ConfigStore().writeSerialBegin(req.configName, plan.serialBegin);
    if (saved.ok) return {};
    return "Serial Begin could not be stored in configuration \"" + req.configName +
           "\", the run is not started: " + saved.error;
}

} // namespace mp
