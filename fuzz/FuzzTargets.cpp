/*
 * Holds the fuzz targets for the file and record parsers. Each target feeds the bytes to a parser.
 * Where a writer exists, it writes the result, reads the written text back, writes it again and
 * compares the two writes, throwing Mismatch on a difference. The input itself is never compared,
 * since it need not be in written form. Parsers that only read files get the bytes through a
 * per-process scratch folder.
 */
#include "fuzz/FuzzTargets.h"

#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "diag/Descriptor.h"
#include "diag/MpInfoView.h"
#include "diag/RdtReport.h"
#include "diag/RdtResult.h"
#include "hostutil/ModeFile.h"
#include "images/CidArea.h"
#include "images/CssHeader.h"
#include "images/DriveSettingTable.h"
#include "images/RdtSettings.h"
#include "parvex/ParvexFile.h"
#include "platform/sim/firmware/DriveRig.h"
#include "settings/FlashDb.h"
#include "settings/ConfigStore.h"
#include "settings/ProductConfig.h"
#include "settings/SystemIni.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace mp::fuzz {

namespace {

std::string_view asText(std::span<const uint8_t> data) {
    // The view borrows the bytes, so it is valid only while data is.
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

void expectSame(const std::string& first, const std::string& again, const char* what) {
    if (first != again) throw Mismatch(std::string(what) + ": written text reads back differently");
}

IniFile iniOf(std::span<const uint8_t> data) {
    IniFile ini;
    ini.loadText(asText(data));
    return ini;
}

// A scratch folder per process for the parsers that only read files.
const std::string& scratchFolder() {
    static const std::string folder = [] {
        // The process id in the name keeps parallel fuzzing processes out of each other's folders.
        std::string f =
            (std::filesystem::temp_directory_path() / ("mptool-fuzz-" + std::to_string(::getpid())))
                .string() +
            "/";
        createFolder(f);
        // Kept apart from `folder`, which is gone by the time exit handlers run.
        static const std::string* const removeAtExit = new std::string(f);
        // Removal waits for exit, so the folder outlives every target call of the run.
        std::atexit([] { std::filesystem::remove_all(*removeAtExit); });
        return f;
    }();
    return folder;
}

std::string scratchFile(std::string_view name, std::span<const uint8_t> data) {
    std::string path = scratchFolder() + std::string(name);
    writeFile(path, data);
    return path;
}

// Profile files: what a save writes loads and saves again unchanged.
void iniFile(std::span<const uint8_t> data) {
    IniFile ini = iniOf(data);
    // The first written text is the reference: a second load and save of it must give it back
    // unchanged.
    std::string text = ini.text();
    IniFile again;
    again.loadText(text);
    expectSame(text, again.text(), "profile file");
    // The reads, including the one with an empty section name, only run the lookups; their results
    // are dropped.
    for (const auto& section : {"SYSTEM", "FUNCTION", "OPTION", ""}) {
        (void)ini.readString(section, "IniName");
        (void)ini.readInteger(section, "PortNum", 0);
        (void)ini.readBool(section, "AutoSignCSSHeader", false);
    }
}

void productConfig(std::span<const uint8_t> data) {
    ConfigContext ctx;
    ProductConfig cfg;
    // One default context serves every read and write, so the comparison covers only the
    // configuration itself.
    readProductConfig(iniOf(data), ctx, cfg);
    IniFile first;
    writeProductConfig(first, cfg, ctx);
    ProductConfig back;
    readProductConfig(first, ctx, back);
    IniFile again;
    writeProductConfig(again, back, ctx);
    expectSame(first.text(), again.text(), "configuration");
}

void rdtAndDrivingSections(std::span<const uint8_t> data) {
    IniFile ini = iniOf(data);
    RdtSettings rdt;
    readRdtSettings(ini, rdt);
    FlashDrivingSettings driving;
    readFlashDriving(ini, driving);
    // Both sections go into one file, so each reader also meets the other's keys.
    IniFile first;
    writeRdtSettings(first, rdt);
    writeFlashDriving(first, driving);
    RdtSettings rdtBack;
    FlashDrivingSettings drivingBack;
    readRdtSettings(first, rdtBack);
    readFlashDriving(first, drivingBack);
    IniFile again;
    writeRdtSettings(again, rdtBack);
    writeFlashDriving(again, drivingBack);
    expectSame(first.text(), again.text(), "RDT and flash driving sections");
}

void systemIni(std::span<const uint8_t> data) {
    // The first half is "System.ini", the rest "RSAKeysDefine.ini".
    size_t half = data.size() / 2;
    // An odd size gives the extra byte to the keys file: 5 bytes split as 2 and 3.
    std::string system = scratchFile("System.ini", data.first(half));
    std::string keys = scratchFile("RSAKeysDefine.ini", data.subspan(half));
    StationSettings st = loadStationSettings(system, keys, std::nullopt);
    (void)ConfigContext::fromStation(st);
}

void keySets(std::span<const uint8_t> data) {
    std::string error;
    (void)loadRsaKeySettings(scratchFile("RSAKeysDefine.ini", data), &error);
}

// "Setting.Set": the mode switches and the serial-number changer's records.
void modeFile(std::span<const uint8_t> data) {
    // The bytes are written under the mode file's name, and then both readers load the scratch
    // folder.
    scratchFile(kModeFileName, data);
    (void)readModeSwitches(scratchFolder());
    SnChangerRecords r = LoadSnChangerRecords(scratchFolder());
    for (int port = 0; port < kSnChangerPorts; ++port) {
        if (!r.usable(port)) continue;
        // A port marked usable must carry a serial number; the other fields are only read.
        if (r.serial(port).empty()) throw Mismatch("Setting.Set: a usable port without a serial number");
        (void)r.model(port);
        (void)r.eui64(port);
        (void)r.nguid(port);
    }
}

void driveRig(std::span<const uint8_t> data) {
    IniFile ini = iniOf(data);
    // Every section of the input is tried as a drive rig, each into a fresh rig, and then the
    // whole input is tried as one fault rule.
    for (const std::string& section : ini.sections()) {
        simfw::DriveRig rig;
        std::string error;
        (void)simfw::parseDriveRig(ini, section, scratchFolder(), rig, error);
    }
    simfw::FaultRule rule;
    std::string error;
    (void)simfw::parseFaultRule(asText(data), rule, error);
}

void descriptor(std::span<const uint8_t> data) {
    // Text up to the first NUL, the bytes behind it are the table it decodes.
    std::string_view all = asText(data);
    // Without a NUL the whole input is text and the table is empty. With one, the bytes ab, NUL,
    // xy give text ab and table xy.
    size_t cut = all.find('\0');
    std::string_view text = all.substr(0, cut);
    std::span<const uint8_t> table =
        cut == std::string_view::npos ? std::span<const uint8_t>() : data.subspan(cut + 1);
    Descriptor d = parseDescriptor(text);
    // Decoding is tried only for a descriptor parsed without error.
    if (d.error.empty()) (void)decodeDescriptor(d, table);
}

void flashDb(std::span<const uint8_t> data) {
    FlashDb db = FlashDb::fromText(asText(data));
    (void)db.identification(true);
    (void)db.releaseState();
    for (const std::string& part : db.partList()) {
        std::string line = db.record(part);
        if (auto rec = parseFlashRecord(line)) (void)flashRecordBytes(*rec);
        (void)flashFamily(part);
    }
    (void)db.findByFlashId("98,3C,98,B3,76,F2");
    (void)searchByFlashId(db, data.first(std::min<size_t>(data.size(), 64)));
}

void parvexDefinition(std::span<const uint8_t> data) {
    ParvexDefinition d;
    // A definition the parser refuses ends the input, but one it accepts must fit an image of
    // kParvexImageSize bytes.
    if (!parseParvexDefinition(asText(data), d).ok) return;
    std::vector<uint8_t> image(kParvexImageSize, 0);
    if (!writeParvexItemValues(d, image)) throw Mismatch("an accepted definition does not fit its image");
    for (const auto& t : d.Tables)
        for (const auto& it : t.Items)
            (void)parvexShownValue(it);
    // The writer refuses what would not read back; what it writes must.
    if (!parvexWriteProblem(d).empty()) return;
    std::string written = formatParvexDefinition(d);
    ParvexDefinition back;
    if (!parseParvexDefinition(written, back).ok)
        throw Mismatch("Parvex definition: written text is refused");
    expectSame(written, formatParvexDefinition(back), "Parvex definition");
}

void cssImage(std::span<const uint8_t> data) {
    CssEntries all = cssScanEntries(data);
    (void)all;
    // The first 16 entry indices are read whatever the scan found, so indices past the last entry
    // are asked for too.
    for (size_t i = 0; i < 16; ++i)
        (void)cssEntry(data, i);
    (void)findIspEntry(data);
    (void)findBootIspEntry(data);
    (void)findKeyManifestEntry(data);
}

void mpInfoRecords(std::span<const uint8_t> data) {
    (void)MPInfoDataPrint(data);
    (void)cidAreaInClear(data);
}

void rdtRecord(std::span<const uint8_t> data) {
    RdtResultView v(data);
    (void)v.check();
    (void)rdtSummary(v);
    (void)rdtSettingLines(v);
    (void)rdtGridTexts(rdtBadCounts(v));
    RdtReportOptions options;
    // Both options are on, so the unique-id and max-ECC parts of the bad-block section are built.
    // The uid buffer is at most the input's first 256 bytes, shorter than the 1024 bytes a full
    // one holds.
    options.flashUid = true;
    options.maxEccByDie = true;
    (void)rdtBadBlockLines(v, data.first(std::min<size_t>(data.size(), 256)), options);
    (void)rdtStatusLine(v.status());
    (void)rdtVersionText(v.version());
}

const Target kTargets[] = {
    {"ini", iniFile},
    {"config", productConfig},
    {"config_sections", rdtAndDrivingSections},
    {"system_ini", systemIni},
    {"key_sets", keySets},
    {"rig", driveRig},
    {"mode_file", modeFile},
    {"descriptor", descriptor},
    {"flash_db", flashDb},
    {"parvex", parvexDefinition},
    {"css", cssImage},
    {"mpinfo", mpInfoRecords},
    {"rdt", rdtRecord},
};

} // namespace

std::span<const Target> parserTargets() {
    return kTargets;
}

} // namespace mp::fuzz
