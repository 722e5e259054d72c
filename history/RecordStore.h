// The records of the run history over one connection, written once for both
// engines: storing a record (one transaction with its steps and images),
// listing records, one record's steps, and the lookup of serials that drives
// already carry.
#pragma once

#include "history/RunRecord.h"
#include "history/SqlDb.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mp::history {

struct RecordFilter {
    std::string serial; // given in the run, or the drive's before or after it
    std::string station;
    std::optional<int> port;                 // 0 to 11
    std::optional<int64_t> sinceMs, untilMs; // [since, until)
    std::optional<bool> pass;
    size_t limit = 100; // 0: no limit
};

// Where a serial was met: a record of a drive that carries it, or a run that
// was handed it from a counter.
struct SerialHit {
    std::string serial;
    std::string station;
    int port = 0;
    int64_t atMs = 0;
};

enum class AddMode {
    New,      // a record made here: a second one with its id is an error
    Delivery, // a record delivered again after a lost answer: kept once, silently
};

class RecordStore {
public:
    explicit RecordStore(SqlDb& db) : db_(db) {}

    // One transaction. With queue, the record also goes into the station's
    // outbox for its line, in the same transaction.
    bool add(const RunRecord& r, AddMode mode, bool queue, std::string& error);
    // Inside the caller's transaction.
    bool insert(const RunRecord& r, AddMode mode);
    bool insertMany(std::span<const RunRecord> records, AddMode mode);

    // Newest first. `more` tells whether the limit cut the list.
    bool find(const RecordFilter& f, std::vector<RunRecord>& out, bool* more, std::string& error);
    // One record with its steps and images.
    bool load(const std::string& recordId, RunRecord& out, std::string& error);
    bool steps(const std::string& recordId, std::vector<RunStep>& out, std::string& error);

    // Records and counter hand-outs that hold any of the serials: a record
    // counts when its drive passed with the serial or reported it after the
    // run (a failed drive that never got it does not carry it).
    bool serialHits(const std::vector<std::string>& serials, std::vector<SerialHit>& out, std::string& error);

private:
    bool fail(std::string& error) const;
    SqlDb& db_;
};

// Serials as drives report them end in blanks or zero bytes; records keep
// them without.
std::string trimSerial(std::string_view s);

} // namespace mp::history
