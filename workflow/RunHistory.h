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
#include "identity/SerialAssignment.h"
#include "workflow/RunRecordBuilder.h"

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
SerialGuard serialGuardOf(const SerialAssignmentInput& serials);

// The images a run of this kind writes, among those present in the folders.
std::vector<std::string> runImagePaths(int32_t mode, bool programRdt, const std::string& imageFolder,
                                       const std::string& programFolder);

// A drive's identity as the controller object last read it.
history::DriveIdentity driveIdentityOf(const KV5190DL& controller);

// The station's history as a front end opens it at start-up. Null when it
// cannot be used; `unusable` then says why, as the operator reads it.
std::unique_ptr<history::StationHistory> openStationHistory(const TSystemIni& system, std::string& unusable);

class RunHistory {
public:
    // store: the station's history, or nullptr for none. unusable: why the
    // front end could not open it; then no run starts, since its records
    // would be lost and its serials unchecked.
    void attach(history::StationHistory* store, std::string unusable = {});
    bool attached() const { return store_ != nullptr; }
    // Why no run may start now; empty when one may.
    const std::string& refusal() const { return store_ ? kNone : unusable_; }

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

    // Reserves the run's serials from the counter; serials.serialBegin then
    // starts at the first one. False with the operator's refusal.
    bool reserve(SerialAssignmentInput& serials, std::string& refusal);
    // After assignSerials: the serials handed out are those reserved, or
    // (for serials given another way) no drive carries them already and no
    // two ports of the run get the same one.
    bool check(SerialGuard guard, const SerialAssignmentInput& serials, const SerialAssignment& assigned,
               std::string& refusal);

    // A port whose worker has ended: its record, once. A record that cannot
    // be kept is a problem the operator hears of.
    void portEnded(const InitDiskPara& record, const InitialDiskThread& worker, KV5190DL* controller);
    bool recorded(int port) const { return recorded_[size_t(port)]; }
    // The records that could not be kept since the last call.
    std::vector<std::string> takeProblems() { return std::exchange(problems_, {}); }

private:
    static inline const std::string kNone;
    history::StationHistory* store_ = nullptr;
    std::string unusable_;
    RunRecordContext run_;
    std::array<history::DriveIdentity, kPorts> before_{};
    std::array<bool, kPorts> recorded_{};
    std::vector<std::string> reserved_;
    std::vector<std::string> problems_;
};

} // namespace mp
