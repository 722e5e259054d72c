// The station's command trace ([Station] Trace=1): one JSON object per line
// for every command that reaches a drive, whatever path brought it (the
// maker's miniport, the inbox driver, a tester socket, SCSI reads and
// writes), and for every request to a tester board or a socket's GPIO
// channel, in "Trace.jsonl" beside the rig. Lines are built whole in memory
// and written with one append under the trace's own lock, so lines of
// drives worked by different threads never mix.
#pragma once

#include "platform/sim/SimDrive.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace mp::sim {

enum class TraceDir { None, In, Out }; // In: device to host

// Why a command did not complete normally; None when it did.
enum class TraceFail { None, Gone, NoAnswer, TimedOut, Refused };

// A named number of a fixture request's line.
struct TraceField {
    std::string_view key;
    uint64_t value = 0;
};

class CommandTrace {
public:
    // Appends to the file; null when it cannot be opened.
    static std::unique_ptr<CommandTrace> open(const std::string& path);
    ~CommandTrace();
    CommandTrace(const CommandTrace&) = delete;
    CommandTrace& operator=(const CommandTrace&) = delete;

    // An NVMe command. `moved` is the data that crossed (empty when none
    // did); `completion` is null when the drive never completed it.
    void nvme(std::string_view drive, uint64_t t, std::span<const uint8_t, 64> sqe, TraceDir dir,
              std::span<const uint8_t> moved, const NvmeCompletion* completion, TraceFail fail,
              uint16_t debug);
    // A SCSI user-data read or write ("READ16", "WRITE10", ...).
    void userData(std::string_view drive, uint64_t t, std::string_view op, uint64_t lba, uint32_t blocks,
                  TraceDir dir, std::span<const uint8_t> moved, TraceFail fail, uint16_t debug);
    // A request to a tester board ("F0/40", ...) or a socket's GPIO channel
    // ("GPIO/02", ...): `target` names the board ("Board0") or the socket
    // (its drive section); `status` is the SCSI status it was answered with.
    void fixture(std::string_view target, uint64_t t, std::string_view op,
                 std::initializer_list<TraceField> fields, TraceDir dir, size_t length, uint8_t status);

private:
    explicit CommandTrace(int fd) : fd_(fd) {}
    void append(std::string& line);

    std::mutex m_;
    int fd_ = -1;
};

} // namespace mp::sim
