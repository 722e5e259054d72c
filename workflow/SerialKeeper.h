// The serial keeper: the one place that knows where a station's range of
// serial numbers stands and keeps where the next run begins.
//
// Start reads the beginning of the range before it plans a run and, once
// the plan stands, reserves the plan's serials before any drive gets one.
// Nothing else stores the next serial: the front ends only show what Start
// tells them. By default the count is the configuration file's SERIALBEGIN;
// a station that counts elsewhere (a line's database) puts its own keeper in
// (RunControl::setSerialKeeper).
#pragma once

#include <string>

namespace mp {

struct RunRequest;
struct RunPlan;

// Where the range of a run begins, or why that cannot be told.
struct SerialBeginRead {
    bool ok = false;
    std::string serial;
    std::string error; // the operator's message: the run does not start
};

class SerialKeeper {
public:
    virtual ~SerialKeeper() = default;
    // Where the range of the request's configuration stands now. Asked only
    // for a run that counts serials (production with "Update SN").
    virtual SerialBeginRead begin(const RunRequest& request) = 0;
    // Makes the plan's serials this run's before any drive gets one: the
    // count moves past them, so that no later run hands them out again. A
    // keeper that counts elsewhere may give the counted ports serials of its
    // own (RunPlan::setSerial) and may refuse serials given another way.
    // Empty when done; otherwise why the run cannot start (the operator's
    // message). Called for every plan that starts a port.
    virtual std::string reserve(const RunRequest& request, RunPlan& plan) = 0;
};

// The configuration file's SERIALBEGIN: read afresh at every Start (a
// front end's field may be stale), written before any drive gets a serial.
class ConfigSerialKeeper : public SerialKeeper {
public:
    SerialBeginRead begin(const RunRequest& request) override;
    std::string reserve(const RunRequest& request, RunPlan& plan) override;
};

} // namespace mp
