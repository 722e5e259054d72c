// The drive setting table: the production parameters written into controller
// memory before the firmware builds the drive. Built from the firmware
// folder's template, the configuration, the CID area and the flash record.
#pragma once

#include "settings/FlashDb.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace mp {

class IniFile;

inline constexpr size_t kDriveTableMaxSize = 2048;
// The table's own fields reach to 0x3FF (the flash record); a shorter
// template cannot carry them.
inline constexpr size_t kDriveTableMinSize = 0x400;
inline constexpr size_t kDriveTableMpInfoSize = 512;

// Manual flash driving: list indexes of the "Manual Driving Setting" form,
// as kept in section "FLASHDRIVING".
struct FlashDrivingSettings {
    int32_t FlashDriving = 1;                               // 0 ... 3
    int32_t FlashODT = 0;                                   // 0 ... 4
    std::array<int32_t, 4> ControlIODriving = {7, 7, 7, 7}; // 0 ... 12
    std::array<int32_t, 4> DataDriving = {7, 7, 7, 7};      // 0 ... 12
    std::array<int32_t, 4> ControllerODT = {1, 1, 1, 1};    // 0 ... 14
    std::array<int32_t, 4> SchmittWindow = {1, 1, 1, 1};    // 0 ... 14
};

inline constexpr int kFlashDrivingItems = 4;
inline constexpr int kFlashOdtItems = 5;
inline constexpr int kDrivingItems = 13;
inline constexpr int kOdtItems = 15;

// Reads section "FLASHDRIVING"; an index outside its list takes the key's
// default, so a damaged file never drives the flash with an invented value.
void readFlashDriving(const IniFile& ini, FlashDrivingSettings& out);
void writeFlashDriving(IniFile& ini, const FlashDrivingSettings& in);
// Load flash driving (only when manual driving is checked): the
// configuration file, else "FlashDriving.ini" in the program folder, else the
// defaults. Returns manualDriving.
bool loadFlashDriving(const std::string& configPath, bool manualDriving, FlashDrivingSettings& out);
// Save flash driving: only when the configuration file exists.
bool saveFlashDriving(const std::string& configPath, const FlashDrivingSettings& in);

// Everything the build reads besides the template and the CID area.
struct DriveTableInput {
    int32_t FormFactor = 4;   // CMB_FormFactor index
    int32_t CapacityType = 0; // CMB_CapacityType index
    int32_t DiskSizeGB = 0;   // capacity of the CMB_DiskSize entry; 0 = "Auto"
    std::string ManualSize;   // EDT_Sectors
    bool ChCeMapChecked = false;
    bool ChCeMapShown = false; // GB_CeChMap
    std::array<bool, 8> Ch{};
    std::array<bool, 8> Ce{};
    int32_t ReferenceBad = 0;
    bool KeepRDT = false;
    bool EndToEndShown = true;
    bool EndToEnd = false;
    bool ManualDriving = false;
    FlashDrivingSettings Driving;
    bool DoNotEraseBad = false;
    bool FlashChipODTOff = false;
    // From the flash lookup.
    FlashRecord Record{};
    uint8_t FamilyCode = 0;
    int64_t IspCore0Size = 0;
    int64_t IspCore1Size = 0;
    std::string FirmwareFolder; // local, trailing '/'; holds "DefaultDriving.ini"
};

// Sectors of a capacity in GB by the IDEMA rule (32-bit field).
uint32_t idemaSectors(int64_t gb);

// SetReferenceBadToDriveSettingTable: the fields of the reference-bad table
// and bit 0 of 0x078.
void SetReferenceBadToDriveSettingTable(std::span<uint8_t> table, int32_t mode, bool keepRdt,
                                        bool doNotEraseBad);

// Fills the table in place (it must be at least kDriveTableMinSize bytes).
bool buildDriveSettingTable(std::span<uint8_t> table, std::span<const uint8_t, 4096> cid,
                            const DriveTableInput& in);

} // namespace mp
