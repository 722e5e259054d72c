/*
 * Builds the drive setting table of an image, and loads and saves the manual flash driving
 * settings in a configuration's FLASHDRIVING section. buildDriveSettingTable copies the flash
 * record to 0x200 and takes clocks and option bits from the CID area. It writes form factor,
 * capacity, reference-bad handling and CH/CE masks. It then takes driving values from the manual
 * form, a DefaultDriving.ini in the firmware folder, or the flash record itself. All values are
 * stored as 32-bit little-endian words.
 */
#include "images/DriveSettingTable.h"

#include "common/ByteOrder.h"
#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"

namespace mp {

namespace {

constexpr const char* kDrivingSection = "FLASHDRIVING";
constexpr const char* kDefaultDrivingSection = "FlashDrivingSet";

int32_t readIndex(const IniFile& ini, std::string key, int32_t def, int32_t items) {
    // A stored index outside 0..items-1 falls back to the default.
    int32_t v = ini.readInteger(kDrivingSection, key, def);
    return (v < 0 || v >= items) ? def : v;
}

// Flash record value k; an index the record does not have reads as 0 rather
// than whatever lies behind the record.
int32_t recordValue(const FlashRecord& r, int64_t k) {
    return (k < 0 || k >= int64_t(r.size())) ? 0 : r[size_t(k)];
}

void put32(std::span<uint8_t> t, size_t off, uint32_t v) {
    putLe32(t.data() + off, v);
}

uint32_t formFactorCode(int32_t index, uint32_t current) {
    static constexpr uint32_t kCodes[] = {0, 1, 5, 6, 7, 4};
    // An index outside 0..5 keeps the template's existing code.
    return (index >= 0 && index < 6) ? kCodes[index] : current;
}

uint32_t capacitySectors(const DriveTableInput& in) {
    switch (in.CapacityType) {
    // Type 0 derives sectors from the GB size, type 1 takes the manual text as sectors, and type 2
    // reads it as GB.
    case 0:
        return in.DiskSizeGB > 0 ? idemaSectors(in.DiskSizeGB) : 0;
    case 1:
        return uint32_t(leadingDecimalOr(in.ManualSize, 0));
    case 2:
        return idemaSectors(leadingDecimalOr(in.ManualSize, 0));
    default:
        return 0;
    }
}

uint32_t boxMask(const std::array<bool, 8>& boxes) {
    uint32_t m = 0;
    for (size_t i = 0; i < boxes.size(); ++i)
        if (boxes[i]) m |= 1u << i;
    return m;
}

void applyManualDriving(std::span<uint8_t> t, const DriveTableInput& in) {
    const FlashDrivingSettings& d = in.Driving;
    put32(t, 0x058, 1);
    // The ODT index fills the high nibble, and the record value chosen by the driving index is
    // added: ODT 2 with driving 1 gives 0x20 plus record value 43.
    put32(t, 0x05C, uint32_t(((d.FlashODT * 16) & 0xF0) + recordValue(in.Record, 42 + d.FlashDriving)));
    for (size_t n = 0; n < 4; ++n) {
        // Each list step adds 0x11: index 0 gives 0x33, and index 2 gives 0x55.
        put32(t, 0x080 + 4 * n, uint32_t(0x33 + 0x11 * d.ControlIODriving[n]));
        put32(t, 0x090 + 4 * n, uint32_t(0x33 + 0x11 * d.DataDriving[n]));
        put32(t, 0x0A0 + 4 * n, uint32_t(d.ControllerODT[n]));
        put32(t, 0x0B0 + 4 * n, uint32_t(d.SchmittWindow[n]));
    }
}

void applyDefaultDriving(std::span<uint8_t> t, const IniFile& ini, const DriveTableInput& in) {
    const char* s = kDefaultDrivingSection;
    int32_t driving = ini.readInteger(s, "FlashDriving", 0);
    int32_t odt = ini.readInteger(s, "FlashODT", 0);
    put32(t, 0x058, 1);
    // The file's FlashDriving is a step added to the part's base strength
    // (value 42), not a choice among values 42..45 as the manual form's list is.
    put32(t, 0x05C, uint32_t(((odt * 16) & 0xF0) + int64_t(recordValue(in.Record, 42)) + driving));
    for (size_t n = 0; n < 4; ++n) {
        std::string ch = std::to_string(n);
        // Keys are the name plus "CH" and the channel, as in ControlIODrivingCH0; a missing key
        // reads as "0".
        auto hexKey = [&](const char* key) {
            return hexNumber32(ini.readString(s, std::string(key) + "CH" + ch, "0"), 8).value_or(0);
        };
        auto decKey = [&](const char* key) {
            return uint32_t(leadingDecimalOr(ini.readString(s, std::string(key) + "CH" + ch, "0"), 0));
        };
        put32(t, 0x080 + 4 * n, hexKey("ControlIODriving"));
        put32(t, 0x090 + 4 * n, hexKey("DataDriving"));
        put32(t, 0x0A0 + 4 * n, decKey("ControllerODT"));
        put32(t, 0x0B0 + 4 * n, decKey("SchmittWindow"));
    }
}

void applyRecordDriving(std::span<uint8_t> t, const DriveTableInput& in) {
    const FlashRecord& r = in.Record;
    int32_t s = recordValue(r, 54);
    // Form factors 3 and 5, or the ODT-off switch, force ODT 0. Otherwise record value 68 gives
    // the flash ODT in its low nibble and the controller ODT in its high one.
    bool odtOff = in.FormFactor == 3 || in.FormFactor == 5 || in.FlashChipODTOff;
    int32_t odt = odtOff ? 0 : recordValue(r, 68);
    // The low two bits of record value 54 pick one of record values 42 to 45; its bits 2 and 3
    // become the Schmitt window.
    put32(t, 0x05C, uint32_t(((odt & 0x0F) * 16) | recordValue(r, 42 + (s & 3))));
    // Record value 40 equal to 3 with form factor 4 reads values 65 and 66; another value with
    // form factor 3 reads 57 and 58.
    int base = recordValue(r, 40) == 3 ? 61 : 55;
    if (in.FormFactor == 3 || in.FormFactor == 5) base += 2;
    if (in.FormFactor == 4) base += 4;
    for (size_t n = 0; n < 4; ++n) {
        put32(t, 0x080 + 4 * n, uint32_t(recordValue(r, base)) & 0xFF);
        put32(t, 0x090 + 4 * n, uint32_t(recordValue(r, base + 1)) & 0xFF);
        put32(t, 0x0A0 + 4 * n, uint32_t(odt >> 4) & 0x0F);
        put32(t, 0x0B0 + 4 * n, uint32_t(s >> 2) & 3);
    }
}

void copyRecord(std::span<uint8_t> t, const FlashRecord& r) {
    auto bytes = flashRecordBytes(r);
    // Nothing here checks the size; buildDriveSettingTable checks the table against
    // kDriveTableMinSize before calling it.
    std::copy(bytes.begin(), bytes.end(), t.begin() + 0x200);
}

} // namespace

void readFlashDriving(const IniFile& ini, FlashDrivingSettings& out) {
    FlashDrivingSettings def;
    out.FlashDriving = readIndex(ini, "FlashDriving", def.FlashDriving, kFlashDrivingItems);
    out.FlashODT = readIndex(ini, "FlashODT", def.FlashODT, kFlashOdtItems);
    for (size_t n = 0; n < 4; ++n) {
        std::string ch = "CH" + std::to_string(n);
        out.ControlIODriving[n] =
            readIndex(ini, "ControlIODriving" + ch, def.ControlIODriving[n], kDrivingItems);
        out.DataDriving[n] = readIndex(ini, "DataDriving" + ch, def.DataDriving[n], kDrivingItems);
        out.ControllerODT[n] = readIndex(ini, "ControllerODT" + ch, def.ControllerODT[n], kOdtItems);
        out.SchmittWindow[n] = readIndex(ini, "SchmittWindow" + ch, def.SchmittWindow[n], kOdtItems);
    }
}

void writeFlashDriving(IniFile& ini, const FlashDrivingSettings& in) {
    ini.writeInteger(kDrivingSection, "FlashDriving", in.FlashDriving);
    ini.writeInteger(kDrivingSection, "FlashODT", in.FlashODT);
    for (size_t n = 0; n < 4; ++n) {
        std::string ch = "CH" + std::to_string(n);
        ini.writeInteger(kDrivingSection, "ControlIODriving" + ch, in.ControlIODriving[n]);
        ini.writeInteger(kDrivingSection, "DataDriving" + ch, in.DataDriving[n]);
        ini.writeInteger(kDrivingSection, "ControllerODT" + ch, in.ControllerODT[n]);
        ini.writeInteger(kDrivingSection, "SchmittWindow" + ch, in.SchmittWindow[n]);
    }
}

bool loadFlashDriving(const std::string& configPath, bool manualDriving, FlashDrivingSettings& out) {
    // False only when manual driving is off, and out is then untouched.
    if (!manualDriving) return false;
    std::string fallback = resolvePath("FlashDriving.ini");
    // The configuration comes first, then the resolved FlashDriving.ini. With neither, the
    // defaults are used and true is still returned.
    const std::string* source = fileExists(configPath) ? &configPath
                                : fileExists(fallback) ? &fallback
                                                       : nullptr;
    if (source == nullptr) {
        out = FlashDrivingSettings{};
        return true;
    }
    IniFile ini;
    ini.load(*source);
    readFlashDriving(ini, out);
    return true;
}

bool saveFlashDriving(const std::string& configPath, const FlashDrivingSettings& in) {
    // Writes only into an existing file that loads; the file is never created.
    if (!fileExists(configPath)) return false;
    IniFile ini;
    if (!ini.load(configPath)) return false;
    writeFlashDriving(ini, in);
    return ini.save();
}

uint32_t idemaSectors(int64_t gb) {
    // 50 GB gives 97696368 and 100 GB gives 195371568. From about 2199 GB the sum passes 32 bits
    // and wraps.
    return uint32_t(97696368 + 1953504 * (gb - 50));
}

void SetReferenceBadToDriveSettingTable(std::span<uint8_t> t, int32_t mode, bool keepRdt,
                                        bool doNotEraseBad) {
    if (t.size() < 0x80) return;
    // Mode 3 writes 64 whatever the do-not-erase box says.
    uint32_t erase = doNotEraseBad ? 0 : 64;
    switch (mode) {
    case 0:
        put32(t, 0x040, 1);
        put32(t, 0x064, 1);
        put32(t, 0x034, erase);
        break;
    case 1:
        put32(t, 0x040, 0);
        put32(t, 0x034, erase);
        break;
    case 2:
        put32(t, 0x040, 1);
        put32(t, 0x064, 1);
        put32(t, 0x068, 1);
        put32(t, 0x034, erase);
        break;
    case 3:
        put32(t, 0x040, 1);
        put32(t, 0x064, 1);
        put32(t, 0x034, 64);
        break;
    default:
        break;
    }
    // Bit 0 of byte 0x78 follows keepRdt in every mode, unknown ones included; the other bits are
    // kept.
    t[0x078] = uint8_t((t[0x078] & ~1u) | (keepRdt ? 1u : 0u));
}

bool buildDriveSettingTable(std::span<uint8_t> t, std::span<const uint8_t, 4096> cid,
                            const DriveTableInput& in) {
    if (t.size() < kDriveTableMinSize) return false;
    copyRecord(t, in.Record);
    // The PS0 clocks that fillCidArea stores at CID 0x390 to 0x395 go to the table: flash clock to
    // 0x000, system clock to 0x0C4, LDPC clock to 0x0D0.
    put32(t, 0x000, getLe16(&cid[0x394]));
    put32(t, 0x0C4, getLe16(&cid[0x390]));
    put32(t, 0x0D0, getLe16(&cid[0x392]));
    // An unlisted form factor keeps the template's word.
    put32(t, 0x008, formFactorCode(in.FormFactor, getLe32(&t[0x008])));
    put32(t, 0x014, capacitySectors(in));
    // The firmware reads the chosen mode itself from here; the template's
    // value describes whatever product it was cut for.
    put32(t, 0x018, uint32_t(in.ReferenceBad));

    // Without a shown and checked CH/CE map, these words stay 0.
    put32(t, 0x020, 0);
    put32(t, 0x024, 0);
    put32(t, 0x028, 0);
    if (in.ChCeMapChecked && in.ChCeMapShown) {
        put32(t, 0x024, boxMask(in.Ch));
        put32(t, 0x028, boxMask(in.Ce));
    }
    put32(t, 0x030, 0);
    SetReferenceBadToDriveSettingTable(t, in.ReferenceBad, in.KeepRDT, in.DoNotEraseBad);
    put32(t, 0x03C, in.ReferenceBad == 1 ? 0 : 64);
    put32(t, 0x044, (recordValue(in.Record, 38) & 0x10) ? 0 : 1);
    // Manual and DefaultDriving driving set this word back to 1; record driving leaves it 0.
    put32(t, 0x058, 0);

    std::string defaultDriving = resolvePath("DefaultDriving.ini", in.FirmwareFolder);
    if (in.ManualDriving) {
        applyManualDriving(t, in);
    } else if (!in.FirmwareFolder.empty() && fileExists(defaultDriving)) {
        IniFile ini(defaultDriving);
        applyDefaultDriving(t, ini, in);
    } else {
        applyRecordDriving(t, in);
    }

    // The word starts with bits 1-3 set. Bit 5 is added when the CID LBA code is 1, 3 or 5.
    uint32_t opt = 14;
    if (in.EndToEndShown && in.EndToEnd) opt |= 1u;
    uint8_t lba = cid[0x410] & 7;
    if (lba == 1 || lba == 3 || lba == 5) opt |= 1u << 5;
    if (cid[0x411] & 1) opt |= 1u << 13;
    if (cid[0x425] & 0x20) opt |= 1u << 15;
    put32(t, 0x06C, opt);

    put32(t, 0x074, in.FamilyCode);
    // Byte sizes become 512-byte counts with the remainder dropped: 1000 bytes gives 1.
    put32(t, 0x0C8, uint32_t(in.IspCore0Size / 512));
    put32(t, 0x0CC, uint32_t(in.IspCore1Size / 512));
    copyRecord(t, in.Record);
    return true;
}

} // namespace mp
