// Hands out serial numbers (and MSID/PSID) to the started ports at the start
// of a run, in port order, and tells the window what Serial Begin shows
// afterwards and whether the range is saved to the configuration file.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace mp {

inline constexpr int kSerialPorts = 12;

// CMB_SerialMode items.
enum class SerialMode { UpdateSn = 0, NoIncrease = 1, KeepSn = 2 };

enum class SerialRunKind {
    Production,
    Maintenance,   // Erase System Block, Read RDT, Download SPI or Dump System Block
    SerialChanger, // serial-number change mode: identities come from its own data
};

// Where a production run takes its serials from.
enum class SerialSource {
    Range,          // Serial Begin and the mask
    Barcode,        // the barcode list: serial, PPID and PSID per port
    CustomerRecord, // the customer variant's own per-port record
};

struct PortIdentity {
    std::string serial;
    std::string msid;
    std::string psid;
    std::string ppid;
};

struct SerialPortInput {
    bool started = false;
    // The drive's present serial: the 20-character serial of its last
    // Identify Controller data (maintenance runs and "Keep SN").
    std::string driveSerial;
    // Identity from elsewhere: serial-changer data, barcode entry or the
    // customer record, depending on the run.
    std::optional<PortIdentity> external;
};

struct SerialAssignmentInput {
    SerialRunKind kind = SerialRunKind::Production;
    SerialSource source = SerialSource::Range;
    SerialMode mode = SerialMode::UpdateSn;
    std::string serialBegin; // EDT_SerialBeg
    std::string mask;        // EDT_SerialMask
    bool enablePsid = false; // System.ini EnablePSID
    bool enablePpid = false; // System.ini EnablePPID: barcode PPIDs are handed on only then
    std::string msid;        // EDT_Msid
    std::string psid;        // EDT_Psid
    std::array<SerialPortInput, kSerialPorts> ports{};
};

struct SerialAssignment {
    std::array<std::optional<PortIdentity>, kSerialPorts> ports{}; // set for started ports
    std::string serialBegin;      // what Serial Begin shows after the run's start
    bool saveSerialBegin = false; // write SERIALBEGIN into the configuration file (production, "Update SN")
};

SerialAssignment assignSerials(const SerialAssignmentInput& input);

} // namespace mp
