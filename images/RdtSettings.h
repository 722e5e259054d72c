// RDT settings of a product configuration (section "RDT") and the RDT
// setting block they are packed into. Image assembly writes the block into
// the RDT firmware's CID area at offset 0x600, and the drive echoes it back
// inside its RDT result record.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace mp {

class IniFile;

struct RdtSettings {
    int32_t RefMode = 0;       // CMB_RefMode index
    int32_t SLCLoop = 0;       // CMB_SlcLoop index (0 = disabled, 1 ... 127)
    int32_t TLCLoop = 0;       // CMB_TlcLoop index
    int32_t SLCECCBitTH = 0;   // CMB_SlcEccTH index (0 = disabled, 1 ... 254)
    int32_t TLCECCBitTH = 0;   // CMB_TlcEccTH index
    bool WriteAllBlock = true; // RB_WriteAllBlock (else RB_OneBlockRW)
    bool Erase = false;
    bool Program = false;
    bool Read = false;
    bool CacheMode = false;
    int32_t TemperatureTH = 0; // CMB_RdtTemperatureTH index (0 = don't care, 1 ... 100)
    int32_t TotalFailTH = 0;   // CMB_TotalFailTH index (0 = don't care, 1 ... 255)
    int32_t EraseFailTH = 0;
    int32_t ProgramFailTH = 0;
    int32_t ReadFailTH = 0;
    bool DisableThermalThrottle = false;
    bool RdtTestMode = false;
    bool SLCTProgEnable = false;
    std::string SLCBlockNum = "1";
    bool TLCTProgEnable = false;
    std::string TLCBlockNum = "1";
    std::string RDTTestBlockCnt = "0"; // EDT_TestBlockCount, 0 ... 65535
};

// Which optional controls of the RDT setting form are shown (station flags).
struct RdtFormVisibility {
    bool TestBlockCountShown = false;         // ShowRdtDebugSetting
    bool TestModeShown = false;               // ShowRdtTestMode
    bool DisableThermalThrottleShown = false; // ShowRDTDisableThermalThrottle
};

inline constexpr size_t kRdtSettingBlockMinSize = 97;
inline constexpr size_t kRdtSettingCidOffset = 0x600;

// Reads section "RDT" with the defaults and limits of the key table.
void readRdtSettings(const IniFile& ini, RdtSettings& out);
void writeRdtSettings(IniFile& ini, const RdtSettings& in);
// File forms: read and written only when the configuration file exists.
bool loadRdtSettings(const std::string& configPath, RdtSettings& out);
bool saveRdtSettings(const std::string& configPath, const RdtSettings& in);

// Test block count as the edit holds it (0 ... 65535; other texts 0).
uint16_t rdtTestBlockCount(const RdtSettings& s);

// Packs the settings into a block of at least 97 bytes; bytes and bits the
// block does not describe keep their contents. False when the block is too
// small (nothing written).
bool fillRdtSettingBlock(std::span<uint8_t> block, const RdtSettings& s, const RdtFormVisibility& vis);

} // namespace mp
