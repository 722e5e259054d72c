// The run history's side of a run: at Start the run's context, the drives'
// identities and the serial guard (the run's serials reserved from the
// counter, or serials given another way checked) before any drive gets a
// serial; at the finish one record per port as that port ends, so that a
// crash loses at most the ports still running.
//
// Owned by the run engine and used on its thread only. Without a history
// (nullptr) a run keeps no records and its serials are not guarded beyond
// the configuration's range, as before the history existed.
#pragma once

#include "controller/KV5190DL.h"
#include "controller/PortModel.h"
#include "history/HistoryConfig.h"
#include "history/StationHistory.h"
#include "workflow/RunPlan.h"
#include "workflow/RunRecordBuilder.h"
#include "workflow/SerialKeeper.h"

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mp {

class InitialDiskThread;

// What Start does about a run's serials before it hands them out.
enum class SerialGuard {
    None,    // the drives keep or get their own identity (Keep SN, maintenance, SN changer)
    Reserve, // the counter hands them out ("Update SN" from the range)
    Check,   // given another way (barcodes, the line controller, "No Increase"): looked up
};
SerialGuard serialGuardOf(const RunRequest& request, const RunPlan& plan);

// The images a run of this kind writes, among those present in the folders.
std::vector<std::string> runImagePaths(int32_t mode, bool programRdt, const std::string& imageFolder,
                                       const std::string& programFolder);

// A drive's identity as the controller object last read it.
history::DriveIdentity driveIdentityOf(const KV5190DL& controller);

// The station's history as a front end opens it at start-up. Null when it
// cannot be used; `unusable` then says why, as the operator reads it.
std::unique_ptr<history::StationHistory> openStationHistory(const TSystemIni& system, std::string& unusable);

// As the run's serial keeper it counts where the history says (the line's
// counter, or the station's registered hand-outs) and keeps SERIALBEGIN in
// the configuration file as before, so a station taken off the line goes on
// from where the line was.
class RunHistory : public SerialKeeper {
public:
    // store: the station's history, or nullptr for none. unusable: why the
    // front end could not open it; then no run starts, since its records
    // would be lost and its serials unchecked.
    void attach(history::StationHistory* store, std::string unusable = {});
    // It keeps the serials: there is a history, or one that could not be
    // opened (which refuses every run).
    bool keepsSerials() const { return store_ || !unusable_.empty(); }

    struct RunStart {
        std::string configName;
        std::string configPath;
        std::vector<std::string> imagePaths;
        bool barcodes = false;
    };
    // A new run: its id and the digests of its configuration and images.
    void beginRun(const RunStart& run);
    // A started port's drive as the scan found it.
    void noteBefore(int port, const KV5190DL* controller);

    // The configuration file's SERIALBEGIN.
    SerialBeginRead begin(const RunRequest& request) override { return configFile_.begin(request); }
    // Counted serials come from the counter (the plan's ports get them);
    // serials given another way are looked up: no drive carries them yet
    // and no two ports of the run get the same one. Then SERIALBEGIN is
    // stored. Empty when the run may start, else why not.
    std::string reserve(const RunRequest& request, RunPlan& plan) override;

    // A port whose worker has ended: its record, once. A record that cannot
    // be kept is a problem the operator hears of (takeProblems).
    void portEnded(const InitDiskPara& record, const InitialDiskThread& worker, KV5190DL* controller);
    bool recorded(int port) const { return recorded_[size_t(port)]; }
    // The records that could not be kept since the last call.
    std::vector<std::string> takeProblems() { return std::exchange(problems_, {}); }

private:
    std::string reserveCounted(const RunRequest& request, RunPlan& plan);
    std::string checkGiven(const RunPlan& plan);

    history::StationHistory* store_ = nullptr;
    std::string unusable_;
    ConfigSerialKeeper configFile_;
    RunRecordContext run_;
    std::array<history::DriveIdentity, kPorts> before_{};
    std::array<bool, kPorts> recorded_{};
    std::vector<std::string> problems_;
};

} // namespace mp
