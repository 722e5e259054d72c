// The mode file "Setting.Set" in the program folder: its switches turn the
// tool into a serial-number changer, and per port it names the new serial
// number, model name, EUI-64 and NGUID the changer writes.
#pragma once

#include "common/Paths.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mp {

inline constexpr const char* kModeFileName = "Setting.Set";
inline constexpr const char* kModeSection = "SNINDICATOR";
inline constexpr int kSnChangerPorts = 12;

// The switches the mode timer polls. A missing file, a file that is no
// profile file, or a missing key reads false.
struct ModeSwitches {
    bool ENSNINDICATOR = false; // serial-number changer mode
    bool ENCLEARSMART = false;  // the changer also clears SMART
};
ModeSwitches readModeSwitches(const std::string& folder = programFolder());

// One port's changer record as the port record holds it: each text at its
// offset, cut to its length and followed by at least one zero byte.
inline constexpr size_t kSnChangerRecordBytes = 112;
using SnChangerRecord = std::array<uint8_t, kSnChangerRecordBytes>;
namespace snrecord {
inline constexpr size_t kSerialOffset = 0, kSerialChars = 20;
inline constexpr size_t kModelOffset = 21, kModelChars = 40;
inline constexpr size_t kEui64Offset = 62, kEui64Chars = 16;
inline constexpr size_t kNguidOffset = 79, kNguidChars = 32;
} // namespace snrecord

struct SnChangerRecords {
    std::array<SnChangerRecord, kSnChangerPorts> records{}; // index = port
    bool ENENGUIDChange = false;
    // Per port, why its entries cannot be used (empty: usable): a missing
    // serial number, and with ENENGUIDChange set an EUI-64 or NGUID that is
    // not all hexadecimal digits of its full length. The caller refuses to
    // change such a port, so a drive never gets an empty serial number or
    // identifiers made of garbage.
    std::array<std::vector<std::string>, kSnChangerPorts> problems;
    std::string error; // the file exists but cannot be read as a profile file

    bool usable(int port) const {
        return port >= 0 && port < kSnChangerPorts && problems[size_t(port)].empty();
    }
    // The texts back out of a record (up to the first zero byte of a field).
    std::string serial(int port) const;
    std::string model(int port) const;
    std::string eui64(int port) const;
    std::string nguid(int port) const;
};

// Reads the twelve records and ENENGUIDChange. Keys are numbered from 1:
// "PHYSICALDRIVE3_SN" belongs to port 2. Texts longer than their field are
// cut to it. A missing file gives empty records, each port marked unusable.
SnChangerRecords LoadSnChangerRecords(const std::string& folder = programFolder());

} // namespace mp
