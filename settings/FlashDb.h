// The flash database "FlashDB\Flash90.Set": the NAND parts a drive can be
// built with, each with the flash id it reports and the parameter record that
// goes to the drive's firmware unchanged.
//
// Only the file's first section is used. Its name identifies the database;
// its keys "A<i>" / "B<i>" list the released and beta parts, and a key named
// after each part holds that part's record line.
//
// Nothing here shows a message: lookups hand their message texts back to the
// caller, which decides how to show them (message box, command line).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mp {

// The flash record as the firmware sees it: 128 signed 32-bit values, of
// which the record line fills entries 0 ... 71.
inline constexpr size_t kFlashRecordEntries = 128;
inline constexpr size_t kFlashRecordBytes = kFlashRecordEntries * 4;
inline constexpr size_t kFlashRecordLineValues = 72;
using FlashRecord = std::array<int32_t, kFlashRecordEntries>;

// Little-endian image of the record as MPInfo and the drive setting table hold it.
std::array<uint8_t, kFlashRecordBytes> flashRecordBytes(const FlashRecord& record);

// Parses one record line. Values 0 ... 68 are required, 69 ... 71 optional;
// entries not set are 0. Returns nothing on a malformed line.
std::optional<FlashRecord> parseFlashRecord(std::string_view line);

inline constexpr std::string_view kFlashDbRelPath = "FlashDB\\Flash90.Set";
inline constexpr std::string_view kFlashDbNamePrefix = "KV5190DL-DataBase-";
inline constexpr std::string_view kFlashListEnd = "[END]";
inline constexpr int kFlashListMaxIndex = 2048;

// Release states of the database (see FlashDb::releaseState).
inline constexpr int kFlashDbReleased = 1;
inline constexpr int kFlashDbBeta = 2;
inline constexpr int kFlashDbNoParts = -1;
inline constexpr int kFlashDbInvalid = 0;

// One reading of the database file. The tool opens the file for every
// operation (the operator may replace it while the program runs), so callers
// load a fresh FlashDb per operation rather than keeping one.
class FlashDb {
public:
    // Files above this size are not a flash database; they read as missing.
    static constexpr uint64_t kMaxFileBytes = 16u << 20;

    FlashDb() = default;
    // Reads a database file; a missing, unreadable or oversized file reads as
    // an empty database.
    static FlashDb load(const std::string& path);
    // The database below the program folder.
    static FlashDb loadDefault();
    static FlashDb fromText(std::string_view text);

    bool exists() const { return exists_; }

    // Name of the first section. Checked: empty unless it starts with
    // "KV5190DL-DataBase-".
    std::string identification(bool checked) const;

    // 1 released ("A0" set), 2 beta ("A0" empty, "B0" set), -1 neither, 0 when
    // the file is missing or its first line is not this database's header.
    int releaseState() const;

    // Record line of a part; empty when the database is not identified.
    std::string record(std::string_view partName) const;

    // Part names in list order: "A<i>", else "B<i>", up to "[END]".
    std::vector<std::string> partList() const;

    // Parts whose record begins with the id text ("XX,XX,XX,XX,XX,XX"), in
    // list order; empty when the database is not identified.
    std::vector<std::string> findByFlashId(std::string_view idText) const;

private:
    const std::string* value(std::string_view key) const;

    bool exists_ = false;
    std::string firstLine_;
    std::string sectionName_;
    bool hasSection_ = false;
    // Keys of the first section, upper-cased; the first of duplicates wins.
    std::unordered_map<std::string, std::string> values_;
};

// Flash family code and firmware folder ("firmware\...\"), decided by the
// part name. A part without a folder has an empty folder text.
struct FlashFamily {
    uint8_t code = 0;
    std::string_view folder;
};
FlashFamily flashFamily(std::string_view partName);

// What a successful lookup fixes for the rest of the program.
struct FlashSelection {
    bool valid = false;
    std::string partName;
    FlashRecord record{};
    uint8_t familyCode = 0;
    std::string firmwareFolderText; // "firmware\KIOXIA\BiCS5\"
    std::string firmwareFolder;     // local path, trailing '/'
    int64_t ispCore0Size = 0;
    int64_t ispCore1Size = 0;
    int64_t bootIspSize = 0;
};

struct FlashLookupOptions {
    bool doRdt = false;               // CB_DoRDT
    bool enabledFwEncryption = false; // System.ini EnabledFwEncryption
};

struct FlashLookupResult {
    bool ok = false;
    std::string error; // the error box text; empty on success and for an empty part name
    FlashSelection selection;
};

inline constexpr std::string_view kMsgFlashNotInDb =
    "Flash info not found in database, Please check database!!";
inline constexpr std::string_view kMsgFlashParseError =
    "Flash database parsing error, Please check database!!";
inline constexpr std::string_view kMsgUnknownFlash = "Unknown flash selected!!";
inline constexpr const char* kFmtFwFolderNotFound = "Target flash \"%s\" FW bin folder \"%s\" not found !!";
inline constexpr std::string_view kMsgIspBinNotFound = "ISP/BootISP Bin not found";
inline constexpr std::string_view kMsgNoFlashFound =
    "No Flash found! Please Check Flash ID or Flash Database!";
inline constexpr const char* kFmtFlashesMatch = "%d flash(es) match, Please select your flash!";

// Looks a part up: record, family, firmware folder below programFolder and
// image sizes. The result carries the error text on failure.
FlashLookupResult flashLookup(const FlashDb& db, std::string_view partName, const FlashLookupOptions& options,
                              const std::string& programFolder);

// The program's one current flash selection: cleared at start-up, replaced
// by each successful lookup. A failed lookup leaves the last record and
// folder in place but marks the selection invalid, so nothing downstream
// mistakes it for the part now chosen.
class CurrentFlash {
public:
    const FlashSelection& selection() const { return sel_; }
    bool valid() const { return sel_.valid; }
    // Applies a lookup result; returns its ok flag.
    bool apply(const FlashLookupResult& result);
    void clear() { sel_ = FlashSelection{}; }

private:
    FlashSelection sel_;
};

// With ParvexV2 the firmware folder carries its own Parvex files below
// "Parvex\PX\"; a row whose file is not there has to be chosen again.
bool firmwareHasParvexFile(const std::string& firmwareFolder, std::string_view fileName);

// Search by flash id ("Auto"): the controller information block carries the
// flash id in bytes 48 ... 53.
inline constexpr size_t kFlashIdOffset = 48;
inline constexpr size_t kFlashIdBytes = 6;

// "XX,XX,XX,XX,XX,XX"; empty when the block is too short to hold the id.
std::string flashIdText(std::span<const uint8_t> controllerInfo);

struct FlashIdSearchResult {
    std::string idText;
    std::vector<std::string> parts; // matches in list order
    bool warning = false;           // true: show `message` as a warning, else as information
    std::string message;
};
// Runs the search over a database; returns nothing when the block does not
// hold a flash id (the read failed), in which case the window does nothing.
std::optional<FlashIdSearchResult> searchByFlashId(const FlashDb& db,
                                                   std::span<const uint8_t> controllerInfo);

} // namespace mp
