// The record of one port's outcome in one run: what the run log's line says
// and more, kept in the station's database (and a line's).
//
// What a record holds of MSID/PSID is what the run log holds (only with the
// MSID/PSID setting on); it never holds a key, an access code or a password.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mp::history {

// What a drive said about itself, before the run (the scan) or after it.
struct DriveIdentity {
    std::string serial;
    std::string model;
    std::string firmware;
    std::string eui64; // 16 upper-case hex digits, empty when unknown
};

// A shown step of the port's run: its text, when it was shown and how long
// until the next one (or the port's end).
struct RunStep {
    std::string text;
    int64_t atMs = 0; // milliseconds since 1970-01-01 UTC
    int64_t durationMs = 0;
};

// An image the run wrote, by name and SHA-256 (64 lower-case hex digits).
struct ImageDigest {
    std::string name;
    std::string sha256;
};

// Run kinds as the records name them.
namespace runkind {
inline constexpr std::string_view Production = "production";
inline constexpr std::string_view SnChanger = "snchange";
inline constexpr std::string_view ReadRdt = "readrdt";
inline constexpr std::string_view Erase = "erase";
inline constexpr std::string_view Spi = "spi";
inline constexpr std::string_view Dump = "dump";
} // namespace runkind

struct RunRecord {
    std::string recordId; // made at the station (newRecordId); the same record is never stored twice
    std::string station;
    std::string runId;
    int port = 0; // 0 to 11, as in the run log
    std::string runKind;
    std::string serial; // the serial the run gave the drive (or the drive's own, where it keeps it)
    DriveIdentity before, after;
    std::string configName;
    std::string configSha256;
    std::vector<ImageDigest> images;
    std::string barcodeSerial, barcodePpid; // the scanned codes, empty without a barcode entry
    std::string msid, psid;                 // only where the run log holds them
    bool pass = false;
    uint32_t resultCode = 0;
    std::string finalStatus;
    std::optional<int64_t> pretestCode; // the pretest's controller code, when the pretest ran
    std::optional<int64_t> badBlocks;   // "Pretest Total FBlock Bad" of a passed production port
    std::optional<int64_t> spareBlocks; // the SN changer's spare block count
    int64_t startMs = 0, endMs = 0;     // milliseconds since 1970-01-01 UTC
    std::string day;                    // the station's local date of the start, "YYYY-MM-DD"
    std::vector<RunStep> steps;
};

// 32 hex digits from the system's random source.
std::string newRecordId();
// A run's id: the station's local start time and random digits,
// "20260307-101502-3fa85f6457174562".
std::string newRunId(int64_t startMs);

} // namespace mp::history
