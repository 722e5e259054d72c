/*
 * Builds the demo station's fixed content as data and text, without touching the disk: a table of
 * flash parts, the products that use them, the flash database text with one record line per part,
 * the Parvex definition, the System.ini and key-set ini entries, and each product's configuration
 * and RDT values. Products name their part by string, and partOf and firmwareFolders resolve those
 * names against the part table. Callers either pass an IniFile to fill or take the returned
 * strings and structures and write them themselves.
 */
#include "tools/mkstation/StationFiles.h"

#include "common/IniFile.h"
#include "common/NumberUtil.h"
#include "images/RdtSettings.h"
#include "settings/FlashDb.h"
#include "tools/mkstation/FirmwareImages.h"

#include <algorithm>

namespace mp::station {

// Built once on the first call and returned by reference, so the order never changes: a part's
// index here is the number in its "A<i>" or "B<i>" list key in flashDatabaseText. Only the last
// part is beta.
const std::vector<FlashPartSpec>& flashParts() {
    static const std::vector<FlashPartSpec> parts = {
        {"KIOXIA_BiCS5_TLC_512Gb_x4", {0x98, 0x3C, 0x98, 0xB3, 0x76, 0x72}, false, 2, 2},
        {"SANDISK_BiCS4_TLC_512Gb_x4", {0x45, 0x3C, 0x98, 0xB3, 0x76, 0x72}, false, 2, 2},
        {"Micron_B27B_TLC_512Gb", {0x2C, 0xC3, 0x08, 0x32, 0xE6, 0x00}, false, 4, 1},
        {"Hynix_V6_TLC_512Gb", {0xAD, 0xDE, 0x14, 0xA7, 0x42, 0x4A}, false, 4, 1},
        {"KIOXIA_BiCS5_TLC_1Tb_x8", {0x98, 0x3E, 0x99, 0xB3, 0x7A, 0xF2}, true, 2, 4},
    };
    return parts;
}

// The first entry is what defaultProduct returns and what System.ini selects. The second is the
// only one built with the encrypted image set, and its empty fwRevision makes it take the firmware
// tag's revision.
const std::vector<ProductSpec>& products() {
    static const std::vector<ProductSpec> list = {
        {"KV5190DL_BiCS5_512GB", "KIOXIA_BiCS5_TLC_512Gb_x4", false, "KV5190DL 512GB NVMe SSD", "KV5A0100",
         "KA"},
        {"KV5190DL_BiCS4_512GB_ENC", "SANDISK_BiCS4_TLC_512Gb_x4", true, "KV5190DL 512GB NVMe SSD SE", "",
         "KB"},
    };
    return list;
}

const FlashPartSpec& partOf(const ProductSpec& product) {
    const auto& parts = flashParts();
    auto it =
        std::find_if(parts.begin(), parts.end(), [&](const auto& p) { return p.name == product.partName; });
    // An unknown part name does not fail: the first part of the table is returned in its place.
    return it != parts.end() ? *it : parts.front();
}

const ProductSpec& defaultProduct() {
    return products().front();
}

std::vector<std::string> firmwareFolders() {
    std::vector<std::string> out;
    for (const auto& p : flashParts()) {
        std::string folder(flashFamily(p.name).folder);
        // Parts whose family has no folder are skipped, and a folder shared by several parts
        // appears once, at the place of its first part.
        if (!folder.empty() && std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
    }
    return out;
}

namespace {

// Which values of a record line are hexadecimal (the rest are decimal).
bool hexValue(int k) {
    // Indexes 0 to 5 are the ID bytes. The others listed print in hex without padding, and the
    // rest print in decimal: index 6 (16384) prints "16384", index 54 (0x05) prints "5" and index
    // 70 (0x3C) prints "3C".
    return k <= 5 || k == 13 || k == 18 || k == 20 || (k >= 22 && k <= 27) || (k >= 35 && k <= 38) ||
           (k >= 42 && k <= 45) || k >= 49;
}

// Every value comes from the part's ID, die and plane counts or from constants, so the same part
// always yields the same line.
std::array<int32_t, kFlashRecordLineValues> recordValues(const FlashPartSpec& part) {
    std::array<int32_t, kFlashRecordLineValues> v{};
    // The six ID bytes open the record.
    for (int k = 0; k < 6; ++k)
        v[size_t(k)] = part.id[size_t(k)];
    // Part parameters the firmware reads; what matters to this program is
    // that they parse and reach the drive unchanged. A few are picked so the
    // drive setting table's rules have something to act on.
    v[6] = 16384;      // page bytes
    v[7] = 2208;       // spare bytes
    v[8] = 1152;       // pages per block
    v[9] = 1662;       // blocks per plane
    v[10] = 4;         // CEs
    v[11] = part.dies; // dies per CE
    v[12] = 3;         // bits per cell
    v[13] = 0x1;
    v[14] = part.planes;
    // Filler in the range 0 to 63 that differs between parts with different second ID bytes: k =
    // 15 gives (105 + id[1]) % 64.
    for (int k = 15; k <= 37; ++k)
        v[size_t(k)] = (k * 7 + part.id[1]) % 64;
    v[38] = 0x04; // bit 4 clear
    v[39] = 1;
    v[40] = 3; // driving values from the second block
    v[41] = 0;
    v[42] = 0x02, v[43] = 0x04, v[44] = 0x06, v[45] = 0x08; // flash driving per level
    v[46] = v[47] = v[48] = 0;
    for (int k = 49; k <= 53; ++k)
        v[size_t(k)] = 0x10 + k - 49;
    v[54] = 0x05; // driving level 1, Schmitt window 1
    // A six-value cycle 0x66, 0x77 … 0xBB for k = 55 to 60, repeated from k = 61.
    for (int k = 55; k <= 66; ++k)
        v[size_t(k)] = 0x66 + 0x11 * ((k - 55) % 6);
    v[67] = 0x00;
    v[68] = 0x21; // flash ODT 1, controller ODT 2
    v[69] = 0x0;
    v[70] = 0x3C;
    v[71] = 0x1;
    return v;
}

} // namespace

std::string flashRecordLine(const FlashPartSpec& part) {
    auto v = recordValues(part);
    std::string line;
    for (int k = 0; k < int(v.size()); ++k) {
        if (k) line += ',';
        // The ID bytes use "%02X", so a byte below 0x10 keeps its leading zero; other hex values
        // print unpadded.
        if (k <= 5)
            line += format("%02X", unsigned(v[size_t(k)]));
        else if (hexValue(k))
            line += format("%X", unsigned(v[size_t(k)]));
        else
            line += format("%d", v[size_t(k)]);
    }
    return line;
}

// The text is a header line with kFlashDbName, the numbered part names, an end marker, then one
// "name=record" line per part, every line ended by CRLF.
std::string flashDatabaseText() {
    const auto& parts = flashParts();
    std::string t = "[" + std::string(kFlashDbName) + "]\r\n";
    // Beta parts are keyed "B<i>" and others "A<i>", with i the part's index, so five parts give
    // A0 to A3 and B4.
    for (size_t i = 0; i < parts.size(); ++i)
        t += format("%c%zu=%s\r\n", parts[i].beta ? 'B' : 'A', i, parts[i].name.c_str());
    // The end marker always takes "A" and the next free index: A5 with five parts.
    t += format("A%zu=%s\r\n", parts.size(), std::string(kFlashListEnd).c_str());
    for (const auto& p : parts)
        t += p.name + "=" + flashRecordLine(p) + "\r\n";
    return t;
}

namespace {

ParvexItem item(std::string name, std::string value, std::string fmt, int offset, int startBit, int bits,
                std::string editor, std::vector<std::string> options = {}) {
    ParvexItem it;
    it.Shown = 1;
    it.Name = std::move(name);
    it.Value = std::move(value);
    it.ValueFormat = std::move(fmt);
    it.Offset = offset;
    it.StartBit = startBit;
    it.BitCount = bits;
    it.EditorKind = std::move(editor);
    it.Options = std::move(options);
    return it;
}

// ItemCount is read before items is moved into the table, because the moved-from vector would no
// longer give the count.
ParvexTable table(std::string name, int offset, std::vector<ParvexItem> items) {
    ParvexTable t;
    t.Name = std::move(name);
    t.TableOffset = offset;
    t.ItemCount = uint32_t(items.size());
    t.Items = std::move(items);
    return t;
}

} // namespace

// Only the Identify table depends on the arguments. The PCI IDs and PS0 clocks are fixed and agree
// with what productConfig sets.
ParvexDefinition parvexDefinition(std::string_view fwRevision, std::string_view modelName) {
    const std::vector<std::string> onOff = {"0/Disable", "1/Enable"};
    ParvexDefinition d;
    d.HeaderForm = 0;
    d.HeaderText = "KVR5190DL_PX_V2.00";
    d.Tables.push_back(table("Identify", 0x000,
                             {item("ISP Signature", "ISP Rev:", "str", 0x000, 0, 64, "text"),
                              item("FW Revision", std::string(fwRevision), "str", 0x008, 0, 64, "text"),
                              item("Model Name", std::string(modelName), "str", 0x128, 0, 320, "text")}));
    // Both ASPM items live in byte 0x022 as single bits 2 and 3, so each checkbox edits one bit of
    // the same byte.
    d.Tables.push_back(table("PCI", 0x200,
                             {item("PCI Vendor ID", "7C5F", "hex", 0x000, 0, 16, "text"),
                              item("PCI Device ID", "5190", "hex", 0x002, 0, 16, "text"),
                              item("ASPM L1.2", "1", "dec", 0x022, 2, 1, "check", onOff),
                              item("ASPM L1.1", "1", "dec", 0x022, 3, 1, "check", onOff),
                              item("PCI Subsystem Vendor ID", "7C5F", "hex", 0x032, 0, 16, "text"),
                              item("PCI Subsystem ID", "5190", "hex", 0x034, 0, 16, "text"),
                              item("NVMe Vendor ID", "7C5F", "hex", 0x09A, 0, 16, "text"),
                              item("NVMe Subsystem Vendor ID", "7C5F", "hex", 0x09C, 0, 16, "text")}));
    d.Tables.push_back(
        table("Thermal", 0x380,
              {item("Thermal Throttle", "0", "dec", 0x000, 0, 1, "check", onOff),
               item("MT1", "80", "dec", 0x003, 0, 16, "text"), item("MT2", "85", "dec", 0x005, 0, 16, "text"),
               item("MT3", "90", "dec", 0x007, 0, 16, "text")}));
    // Each default matches the value part of one option ("650" of "650/650 MHz"), and the PS0
    // clocks here are the ones productConfig sets.
    d.Tables.push_back(table("Clock", 0x390,
                             {item("PS0 System Clock", "650", "dec", 0x000, 0, 16, "drop",
                                   {"650/650 MHz", "600/600 MHz", "500/500 MHz"}),
                              item("PS0 LDPC Clock", "325", "dec", 0x002, 0, 16, "drop",
                                   {"400/400 MHz", "325/325 MHz", "266/266 MHz"}),
                              item("PS0 Flash Clock", "325", "dec", 0x004, 0, 16, "drop",
                                   {"400/400 MHz", "325/325 MHz", "266/266 MHz"})}));
    std::vector<ParvexItem> offsets;
    // Six 8-bit items at offsets 0, 2 … 10, named A1 to A6.
    for (int i = 0; i < 6; ++i)
        offsets.push_back(
            item(format("SMART Temperature Offset A%d", i + 1), "0", "dec", 2 * i, 0, 8, "text"));
    d.Tables.push_back(table("SMART", 0x3B1, std::move(offsets)));
    return d;
}

// Fills three sections with fixed values. Only IniName depends on the caller, and generateStation
// passes the default product's configuration name.
void fillSystemIni(IniFile& ini, std::string_view iniName) {
    ini.writeInteger("INITIAL", "MainFormX", 0);
    ini.writeInteger("INITIAL", "MainFormY", 0);
    ini.writeInteger("INITIAL", "CmdDefaultTimeOut", 5);
    ini.writeInteger("INITIAL", "InitCardCmdTimeOut", 300);
    ini.writeInteger("INITIAL", "InitPtestCardCmdTimeOut", 15);
    ini.writeString("INITIAL", "VendorName", "Korvantronics");
    ini.writeString("INITIAL", "IniName", iniName);

    ini.writeBool("FUNCTION", "ParvexV2", true);
    ini.writeBool("FUNCTION", "EnableBarCode", false);
    ini.writeBool("FUNCTION", "UsbBridgeSupport", true);
    ini.writeBool("FUNCTION", "ShowDoNotPowerOff", true);
    ini.writeBool("FUNCTION", "ShowUseInboxDriver", false);
    ini.writeBool("FUNCTION", "ShowRepeatMP", false);
    ini.writeBool("FUNCTION", "ShowDownloadSPI", true);
    ini.writeBool("FUNCTION", "ShowDumpSystemBlock", true);
    ini.writeBool("FUNCTION", "DoNotPowerOff", false);
    ini.writeBool("FUNCTION", "UseInboxDriver", false);
    ini.writeBool("FUNCTION", "ShowPowerOffAfterRDT", true);
    ini.writeBool("FUNCTION", "ReadRDTByMP", false);
    ini.writeBool("FUNCTION", "EnableFEPX", false);

    ini.writeBool("OPTION", "DontFillSHA256", false);
    ini.writeInteger("OPTION", "UsbPowerOnWaitTime", 10);
    ini.writeInteger("OPTION", "FlashIdCheckLen", 6);
    ini.writeInteger("OPTION", "PS0FlashClockChk", 0);
    ini.writeInteger("OPTION", "ResetCpuWaitTime", 500);
    ini.writeBool("OPTION", "NotPaddingSpace", true);
    // Station-wide switch between the two image sets; every firmware folder
    // carries both, so either setting builds every product.
    ini.writeBool("OPTION", "EnabledFwEncryption", false);
    ini.writeBool("OPTION", "EnableUpdatePX", true);
    ini.writeBool("OPTION", "ShowEditParvex", true);
    ini.writeString("OPTION", "SubNqnDomainName", "korvantronics");
    ini.writeString("OPTION", "BorvitzUiName", "Borvitz MP UI");
    ini.writeInteger("OPTION", "SizeOfPPID", 32);
    ini.writeBool("OPTION", "ShowProgramEFuse", true);
    ini.writeBool("OPTION", "ShowThermalThrottle", true);
    ini.writeBool("OPTION", "ShowSetPower", true);
    ini.writeBool("OPTION", "ShowSetClock", true);
    ini.writeBool("OPTION", "ManualExtID", true);
    ini.writeBool("OPTION", "ShowCHCEMap", false);
    ini.writeInteger("OPTION", "RDTResultSize", 160);
    ini.writeBool("OPTION", "ShowCustomerParvexSetting", true);
    ini.writeBool("OPTION", "ReplaceKeyManifest", true);
    ini.writeBool("OPTION", "AutoSignCSSHeader", true);
    ini.writeBool("OPTION", "ShowAutoGenFWBin", true);
}

// Used both for the ItemDirectory entries and for the folders the generator writes each key set
// into.
std::string keySetDirectory(int index) {
    return format("Set%d", index);
}

// Writes one Item_<i> section per key set, each pointing at private.pem in its Set<i> folder under
// kKeySetFolder, with ItemValue equal to its index.
void fillRsaKeysDefine(IniFile& ini) {
    ini.writeInteger("Setting", "TotalUnitItemNum", kKeySetCount);
    ini.writeString("Setting", "TotalUnitItemFolder", kKeySetFolder);
    ini.writeInteger("Setting", "KeyRevocationBitOffset", kKeySetOffset);
    for (int i = 0; i < kKeySetCount; ++i) {
        std::string sec = format("Item_%d", i);
        ini.writeString(sec, "ItemDesc", format("Demo key set %d", i));
        ini.writeInteger(sec, "ItemValue", i);
        ini.writeString(sec, "ItemDirectory", keySetDirectory(i));
        ini.writeString(sec, "ItemFile", "private.pem");
    }
}

// Combines fixed values with the product's identity and part name. ParvexFile names the production
// copy the generator writes into each firmware folder's Parvex folder.
ProductConfig productConfig(const ProductSpec& product) {
    ProductConfig c;
    c.FlashPartNum = product.partName;
    c.ParvexFile = std::string(kParvexName) + ".bin";
    c.ParvexFile_FE = c.ParvexFile;
    c.FailTimeOut = "0";
    c.SNRULE = 0;
    c.SNINDEX = 16;
    // With prefix "KA" the range runs from "KA000000000000000001" to "KA000000000000099999", and
    // the mask keeps the prefix and marks the 18 characters after it.
    c.SERIALBEGIN = product.serialPrefix + "000000000000000001";
    c.SERIALEND = product.serialPrefix + "000000000000099999";
    c.SERIALMASK = product.serialPrefix + "##################";
    c.ModelName = product.modelName;
    c.FWRevision = product.fwRevision;
    c.PCIVendorID = "7C5F";
    c.PCIDeviceID = "5190";
    c.PCISubsystemVendorID = "7C5F";
    c.PCISubSystemID = "5190";
    c.NVMeVendorID = "7C5F";
    c.NVMeSubSystemID = "7C5F";
    c.PS0SysClock = 650;
    c.PS0LDPCClock = 325;
    c.PS0FlashClock = 325;
    c.FormFactor = 4; // M.2
    c.CapacityMethod = 0;
    c.DiskCapacity = "Auto";
    c.CheckFlashID = true;
    c.DoAutoSignCSSHeader = true;
    c.DoReplaceKeyManifest = true;
    // Index 0 selects key set 0, the set the generator signs images with.
    c.RSAKeysItemIndex = 0;
    return c;
}

// One RDT setting set shared by every product; writeConfigurations puts it into each saved
// configuration through its hook.
RdtSettings productRdtSettings() {
    RdtSettings r;
    r.SLCLoop = 1;
    r.TLCLoop = 1;
    r.SLCECCBitTH = 0;
    r.TLCECCBitTH = 130;
    r.WriteAllBlock = false;
    r.Erase = r.Program = r.Read = true;
    r.ReadFailTH = 255;
    return r;
}

} // namespace mp::station
