// The MPInfo record: the drive's identity record written to its system area,
// saved behind the CID area as the 8192-byte MPInfo file.
#pragma once

#include "settings/FlashDb.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace mp {

inline constexpr size_t kMpInfoSize = 4096;
inline constexpr size_t kMpInfoFileSize = 8192;
inline constexpr std::string_view kMpInfoToolVersion = "U1028A";

// Valid-field flag bits at 0x214.
namespace mpinfo_flags {
inline constexpr uint32_t Serial = 1u << 0;
inline constexpr uint32_t ModelName = 1u << 1;
inline constexpr uint32_t Oui = 1u << 2;
inline constexpr uint32_t ExtId = 1u << 3;
inline constexpr uint32_t VsExtId = 1u << 4;
inline constexpr uint32_t FwRevision = 1u << 5;
inline constexpr uint32_t Ids = 0x3Fu << 6;
inline constexpr uint32_t Nqn = 1u << 13;
inline constexpr uint32_t Ppid = 1u << 14;
inline constexpr uint32_t Guid = 1u << 15;
inline constexpr uint32_t ComponentId = 1u << 16;
} // namespace mpinfo_flags

struct MpInfoInput {
    bool NotPaddingSpace = true;
    std::string FlashPartName; // CMB_AutoFlash
    std::string FwRevision;    // EDT_FwRevision
    std::string SerialBeg;     // EDT_SerialBeg
    std::string ModelName;     // EDT_ModelName
    std::string Oui, ExtId, VsExtId;
    bool ParvexEnableChecked = true;
    std::array<std::string, 6> Ids; // in CID id order
    // Barcode entry of the first present and selected port.
    bool BarCodeShown = false;
    bool BarcodeComplete = false;
    std::string BarcodeSerial, BarcodePpid, BarcodePsid;
    bool EnablePPID = false;
    bool EnablePSID = false;
    std::string Msid, Psid; // EDT_Msid, EDT_Psid
    bool GuidShown = false;
    std::string Guid;
    bool ComponentIdShown = false;
    std::string ComponentId;
    std::string MpispVersion, Mpisp2Version; // last 16 bytes of the MPISP images
    int64_t IspCore0Size = 0, IspCore1Size = 0;
    std::string SubNqnDomainName;
    FlashRecord Record{};
    int Year = 0, Month = 0; // for the NVMe qualified name; 0: the current local date
    // Eight distinct unpredictable bytes for the PSID mask; the default draws
    // them from the system's cryptographic generator.
    std::function<std::array<uint8_t, 8>()> PsidMask;
};

struct MpInfoResult {
    std::string CacheFwRev; // what EDT_CacheFwRev takes
    std::string CacheMn;    // what EDT_CacheMn takes
};

// Fills bytes 4096 ... 8191 of the file buffer; its first 4096 bytes hold
// the image's CID area. driveTable: at least the table's first 512 bytes.
MpInfoResult buildMpInfo(std::span<uint8_t, kMpInfoFileSize> file, std::span<const uint8_t> driveTable,
                         std::span<const uint8_t, 8> tag, const MpInfoInput& in);

std::array<uint8_t, 8> randomPsidMask();

} // namespace mp
