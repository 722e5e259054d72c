/*
 * Moves the [RDT] section of a configuration INI into RdtSettings and back, and packs those
 * settings into the binary RDT setting block. Both load and save require the file to already
 * exist. fillRdtSettingBlock also takes the form's visibility, so options that are not shown
 * contribute zero or cleared bits.
 */
#include "images/RdtSettings.h"

#include "common/ByteOrder.h"
#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "common/NumberUtil.h"

namespace mp {

namespace {

constexpr const char* kSection = "RDT";

// The key table's limits compare unsigned, so a negative number read also
// takes the replacement value.
int32_t limited(const IniFile& ini, const char* key, uint32_t max, int32_t replacement) {
    // A missing key reads as 0. For example, -1 casts to 4294967295, which is above 254, so
    // TLCECCBitTH becomes 130. A stored 255 also gives 130.
    int32_t v = ini.readInteger(kSection, key, 0);
    return uint32_t(v) > max ? replacement : v;
}

uint8_t eccByte(int32_t index) {
    // An index of 0 is stored as 255; any other index, such as 130, is passed through as the byte
    // value.
    return index == 0 ? 255 : uint8_t(index);
}

} // namespace

void readRdtSettings(const IniFile& ini, RdtSettings& s) {
    s.RefMode = ini.readInteger(kSection, "RefMode", 0);
    s.SLCLoop = limited(ini, "SLCLoop", 127, 127);
    s.TLCLoop = limited(ini, "TLCLoop", 127, 127);
    s.SLCECCBitTH = limited(ini, "SLCECCBitTH", 254, 0);
    s.TLCECCBitTH = limited(ini, "TLCECCBitTH", 254, 130);
    // A missing ReadWriteSeq reads as -1, so WriteAllBlock defaults to true; only an explicit 0
    // clears it.
    s.WriteAllBlock = ini.readInteger(kSection, "ReadWriteSeq", -1) != 0;
    s.Erase = ini.readBool(kSection, "Erase", false);
    s.Program = ini.readBool(kSection, "Program", false);
    s.Read = ini.readBool(kSection, "Read", false);
    s.CacheMode = ini.readBool(kSection, "CacheMode", false);
    s.TemperatureTH = limited(ini, "TemperatureTH", 100, 0);
    s.TotalFailTH = limited(ini, "TotalFailTH", 255, 0);
    s.EraseFailTH = limited(ini, "EraseFailTH", 255, 0);
    s.ProgramFailTH = limited(ini, "ProgramFailTH", 255, 0);
    s.ReadFailTH = limited(ini, "ReadFailTH", 255, 255);
    s.DisableThermalThrottle = ini.readBool(kSection, "DisableThermalThrottle", false);
    s.RdtTestMode = ini.readBool(kSection, "RdtTestMode", false);
    s.SLCTProgEnable = ini.readBool(kSection, "SLCTProgEnable", false);
    s.SLCBlockNum = ini.readString(kSection, "SLCBlockNum", "1");
    s.TLCTProgEnable = ini.readBool(kSection, "TLCTProgEnable", false);
    s.TLCBlockNum = ini.readString(kSection, "TLCBlockNum", "1");
    s.RDTTestBlockCnt = ini.readString(kSection, "RDTTestBlockCnt", "0");
}

void writeRdtSettings(IniFile& ini, const RdtSettings& s) {
    ini.writeInteger(kSection, "RefMode", s.RefMode);
    ini.writeString(kSection, "SLCLoop", std::to_string(s.SLCLoop));
    ini.writeString(kSection, "TLCLoop", std::to_string(s.TLCLoop));
    ini.writeString(kSection, "SLCECCBitTH", std::to_string(s.SLCECCBitTH));
    ini.writeString(kSection, "TLCECCBitTH", std::to_string(s.TLCECCBitTH));
    // Saved as 1 or 0, and reading treats any nonzero value as true, so a save and reload keeps
    // the flag.
    ini.writeInteger(kSection, "ReadWriteSeq", s.WriteAllBlock ? 1 : 0);
    ini.writeBool(kSection, "Erase", s.Erase);
    ini.writeBool(kSection, "Program", s.Program);
    ini.writeBool(kSection, "Read", s.Read);
    ini.writeBool(kSection, "CacheMode", s.CacheMode);
    ini.writeInteger(kSection, "TemperatureTH", s.TemperatureTH);
    ini.writeInteger(kSection, "TotalFailTH", s.TotalFailTH);
    ini.writeInteger(kSection, "EraseFailTH", s.EraseFailTH);
    ini.writeInteger(kSection, "ProgramFailTH", s.ProgramFailTH);
    ini.writeInteger(kSection, "ReadFailTH", s.ReadFailTH);
    ini.writeBool(kSection, "DisableThermalThrottle", s.DisableThermalThrottle);
    ini.writeBool(kSection, "RdtTestMode", s.RdtTestMode);
    ini.writeBool(kSection, "SLCTProgEnable", s.SLCTProgEnable);
    ini.writeString(kSection, "SLCBlockNum", s.SLCBlockNum);
    ini.writeBool(kSection, "TLCTProgEnable", s.TLCTProgEnable);
    ini.writeString(kSection, "TLCBlockNum", s.TLCBlockNum);
    ini.writeString(kSection, "RDTTestBlockCnt", s.RDTTestBlockCnt);
}

bool loadRdtSettings(const std::string& configPath, RdtSettings& out) {
    // On failure, out is left untouched, so its fields keep whatever the caller had in them.
    if (!fileExists(configPath)) return false;
    IniFile ini;
    if (!ini.load(configPath)) return false;
    readRdtSettings(ini, out);
    return true;
}

bool saveRdtSettings(const std::string& configPath, const RdtSettings& in) {
    // Save never creates a file; it only edits a configuration that can be loaded.
    if (!fileExists(configPath)) return false;
    IniFile ini;
    if (!ini.load(configPath)) return false;
    writeRdtSettings(ini, in);
    return ini.save();
}

uint16_t rdtTestBlockCount(const RdtSettings& s) {
    int64_t v = leadingDecimalOr(s.RDTTestBlockCnt, 0);
    // Out-of-range values give 0 instead of wrapping; without this check, 70000 would become 4464
    // as a uint16_t.
    return (v < 0 || v > 65535) ? 0 : uint16_t(v);
}

bool fillRdtSettingBlock(std::span<uint8_t> b, const RdtSettings& s, const RdtFormVisibility& vis) {
    if (b.size() < kRdtSettingBlockMinSize) return false;
    // The same count goes to both byte 36 and byte 44. A hidden count field forces 0, whatever the
    // setting holds.
    uint16_t count = vis.TestBlockCountShown ? rdtTestBlockCount(s) : 0;
    putLe16(&b[36], count);
    putLe16(&b[44], count);
    // A shown, nonzero count moves the loop and ECC values from bytes 0, 32, 5 and 6 to bytes 28,
    // 30, 96 and 92, and zeroes the other set. SLCLoop fills both 28 and 30.
    if (vis.TestBlockCountShown && count != 0) {
        b[0] = 0;
        b[32] = 0;
        b[5] = 0;
        b[6] = 0;
        b[28] = uint8_t(s.SLCLoop);
        b[30] = uint8_t(s.SLCLoop);
        b[96] = eccByte(s.SLCECCBitTH);
        b[92] = eccByte(s.TLCECCBitTH);
    } else {
        b[0] = uint8_t(s.SLCLoop);
        b[32] = uint8_t(s.TLCLoop);
        b[5] = eccByte(s.SLCECCBitTH);
        b[6] = eccByte(s.TLCECCBitTH);
        b[28] = 0;
        b[30] = 0;
        b[96] = 0;
        b[92] = 0;
    }
    // Only the named bit changes, so the other bits of bytes 1 and 22 keep what the buffer already
    // held.
    auto setBit = [](uint8_t& byte, int bit, bool on) {
        byte = on ? uint8_t(byte | (1u << bit)) : uint8_t(byte & ~(1u << bit));
    };
    setBit(b[1], 0, s.Erase);
    setBit(b[1], 1, s.Program);
    setBit(b[1], 2, s.Read);
    setBit(b[1], 5, vis.TestModeShown && s.RdtTestMode);
    setBit(b[1], 6, vis.DisableThermalThrottleShown && s.DisableThermalThrottle);
    setBit(b[1], 7, s.WriteAllBlock);
    setBit(b[22], 0, s.CacheMode);
    // RefMode, which is read without limits, is truncated to one byte; the fail thresholds are
    // stored as 16-bit little-endian values.
    b[4] = uint8_t(s.RefMode);
    b[7] = uint8_t(s.TemperatureTH);
    putLe16(&b[8], uint16_t(s.TotalFailTH));
    putLe16(&b[10], uint16_t(s.EraseFailTH));
    putLe16(&b[12], uint16_t(s.ProgramFailTH));
    putLe16(&b[14], uint16_t(s.ReadFailTH));
    return true;
}

} // namespace mp
