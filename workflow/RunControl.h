// Start and finish of a run, shared by the window and mpcli.
//
// Start takes three steps: it prepares (the flash part, the run's result
// folder, the barcode entry, the disk cleaning, the file set, the files it
// reads), plans (RunPlan: the ports, serials and records, or the refusal;
// pure) and, once the serial keeper has reserved the plan's serials,
// launches the workers and the time limit. Then, tick by tick, the finish:
// the log, the result files and the panels afterwards.
//
// Everything here runs on the front end's thread (the window's, or mpcli's
// main thread); workers report through the RunView. Operator messages go
// through a MessageSink: message boxes in the window, standard error in mpcli.
#pragma once

#include "images/LinuxFileSet.h"
#include "images/Messages.h"
#include "images/SettingsAdapter.h"
#include "tester/PowerControl.h"
#include "workflow/InitialDiskThread.h"
#include "workflow/RunContext.h"
#include "workflow/RunPlan.h"
#include "workflow/RunRequest.h"
#include "workflow/SerialKeeper.h"
#include "workflow/Station.h"
#include "workflow/TimeOutThread.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mp {

// Where a remote-started run reports to the line controller.
class LineLinkSink {
public:
    virtual ~LineLinkSink() = default;
    virtual void send(uint32_t type, std::vector<uint8_t> data) = 0;
};

struct StartOutcome {
    bool started = false;
    bool rescanned = false; // the disk cleaning scanned the station again
    FlashSelection flash;   // the selection after Start's lookup
    // What Serial Begin shows now: where the serial keeper's range stands after the
    // run that started (empty when none did). Start has stored it already;
    // a front end only shows it.
    std::string serialBegin;
    std::string cacheMn, cacheFwRev;
    int pretestIntervalMs = 0; // 0: no automatic gauge advance
    PortMask ports = 0;        // the ports whose workers run
    // Ports asked for that Start left out, each with the reason as its
    // status (the serial-number changer's ports without usable entries).
    std::vector<PortResult> refused;
    // The run took its serials from the barcode entry: the front end drops
    // its copy, since an entry serves one run.
    bool barcodesTaken = false;
};

struct FinishOutcome {
    bool finished = false; // the run was closed in this tick
    bool commandLine = false;
    std::vector<PortResult> ports;
    // Ports asked for that Start left out (StartOutcome::refused): the run
    // did not do everything it was asked.
    std::vector<PortResult> refused;
    // Trouble the operator must hear of although the run ended normally
    // (a log line that could not be written).
    std::vector<std::string> problems;

    // The power steps of the finish of a production run.
    bool powerOffDue = false;    // power goes off now (unless "Don't Power OFF" or -autoinit)
    bool poweredOff = false;     // and the finish switched it off through the power view
    bool restartOffered = false; // ReStart takes Start's place (power is off)
    bool repeatDue = false;      // "Repeat MP": the next run follows (RepeatMp)
    bool closeAfterScan = false; // -autoinit: rescan, wait 500 ms, close the window

    int32_t mode = portmode::InitialCard; // the run that ended
    // A read-RDT run: the station was scanned again; RDT results are
    // available. The panels as they stood before that scan (the window keeps
    // their button and caption texts for the RDT page).
    bool readRdtFinished = false;
    PortPanels panelsBeforeRescan{};
};

// The host tools a run calls; tests put stand-ins in.
struct HostTools {
    std::function<bool(Os&, int disk, int port)> cleanDisk;
    std::function<bool(Os&, int disk, int fileSystem, const std::string& label, int port, char letter)>
        formatDisk;
    static HostTools system();
};

class RunControl {
public:
    RunControl(Station& station, RunView& view, HostTools tools = HostTools::system());
    ~RunControl();
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // BTN_StartClick. False when the run was refused or nothing started; the
    // reason went to `messages`.
    bool Start(const RunRequest& request, MessageSink& messages, StartOutcome& outcome);
    bool active() const { return active_; }
    // TM_WaitInitializeCardFinishTimer: one tick (every 500 ms while active).
    FinishOutcome FinishTick();
    // TM_Pretest: the automatic gauge advance.
    void AutoAdvanceTick();
    // The last run's per-port outcome.
    const std::vector<PortResult>& lastResults() const { return last_; }
    // The run timer's last text.
    std::string runTimeText() const;

    // The front end's side of the power steps (status texts, buttons, its
    // event loop during waits). With one set, the finish switches power off
    // itself when the run asks for it; without, it only reports powerOffDue.
    void setPowerView(PowerView* view) { powerView_ = view; }
    // Where the serials are counted (null: the configuration file's
    // SERIALBEGIN). Start reads the range from it and has it reserve every
    // plan's serials before any drive gets one.
    void setSerialKeeper(SerialKeeper* keeper) { serials_ = keeper ? keeper : &configSerials_; }
    // The line controller's link (VendorName "Borvitz"): a remote-started
    // run sends it the ports' status bytes every finish tick and, when the
    // run switches power off, message 8.
    void setLineLink(LineLinkSink* link) { link_ = link; }
    // The request is the one Start would get now: the front end's fields as
    // they stand (the serial field where the last Start left it).
    // BTN_ReStart: Power ON, the rescan after it, then Start. False when the
    // station is busy, the power step failed (its problem went to
    // `messages`) or Start refused.
    bool ReStart(const RunRequest& request, MessageSink& messages, StartOutcome& outcome,
                 bool rdtResultsAvailable = false);
    // "Repeat MP" after a finish that asked for it: about 2 s (the front end
    // kept alive), then Start, or ReStart when the finish switched power off.
    bool RepeatMp(const FinishOutcome& finished, const RunRequest& request, MessageSink& messages,
                  StartOutcome& outcome);
    // Ends a "Repeat MP" series after the run under way; any thread, at any
    // time. The run's finish then asks for no next run, and a RepeatMp still
    // in its pause starts none. The request is used up by the series it
    // ended, so the next series runs until it is stopped in its turn.
    void stopRepeat() { repeatStop_ = true; }
    bool repeatStopAsked() const { return repeatStop_; }
    // Uses a pending stop up: a front end that keeps its own pause between
    // the runs asks here before it starts the next one.
    bool takeRepeatStop() { return repeatStop_.exchange(false); }

private:
    bool refuse(MessageSink& m, std::string_view text);
    // Start's steps.
    bool prepare(const RunRequest& req, MessageSink& m, RunFacts& facts, StartOutcome& out);
    bool lookUpFlash(const RunRequest& req, MessageSink& m, FlashSelection& flash);
    void keepRunSettings(const RunRequest& req);
    void makeContext(const RunRequest& req, Os& os);
    void readSnChangerFacts(RunFacts& facts);
    bool prepareProduction(const RunRequest& req, MessageSink& m, RunFacts& facts, StartOutcome& out);
    bool takeBarcodes(const RunRequest& req, MessageSink& m, RunFacts& facts);
    void cleanDisks(const RunRequest& req, StartOutcome& out);
    void launch(const RunRequest& req, const RunPlan& plan, StartOutcome& out);
    void startTimeLimit(const RunRequest& req);
    // The finish's steps.
    void sendPortStatus();
    void closeWorkers(FinishOutcome& out);
    void finishPort(int port, FinishOutcome& out, bool& flashIdWritten, const std::string& shown);
    void refreshFinishedPanel(int port);
    void formatAfterRun(FinishOutcome& out);
    void finishPower(FinishOutcome& out);
    void finishReadRdt(FinishOutcome& out);
    void writeSpareBlockFile(FinishOutcome& out);
    void keepAlive();
    void endRun();

    Station& station_;
    RunView& view_;
    HostTools tools_;
    std::unique_ptr<RunContext> ctx_;
    std::array<std::unique_ptr<InitialDiskThread>, kPorts> workers_{};
    std::unique_ptr<TimeOutThread> timeThread_;
    Station::Lease lease_;
    bool active_ = false;
    bool commandLine_ = false;
    bool autoInitialise_ = false;
    PowerView* powerView_ = nullptr;
    LineLinkSink* link_ = nullptr;
    bool remoteStarted_ = false;
    int32_t mode_ = portmode::InitialCard;
    RunVisibility visible_;
    RunOptions options_;
    ProductConfig config_;
    std::vector<PortResult> last_;
    std::vector<PortResult> refused_;
    ConfigSerialKeeper configSerials_;
    SerialKeeper* serials_ = &configSerials_;
    std::atomic<bool> repeatStop_{false};
};

// The Linux file set into "File For Linux Tool\" from the configuration as
// the front end shows it: Start's build for a production run and the "Gen
// Linux Bin" button's. barcode: the entry whose codes the identity record
// takes. The signing library stays loaded; its user unloads it.
LinuxFileSetResult buildRunFileSet(const RunRequest& request, const std::optional<BarcodeValues>& barcode,
                                   MessageSink& messages);

// "TestResult\LogFile_<y>_<mm>_<dd>\" for a day, as a tool path.
std::string runResultFolder(const SystemTime& day);

} // namespace mp
