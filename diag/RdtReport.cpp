/*
 * Renders an RDT result record either as line lists for on-screen memos or as one file text. The
 * settings, summary and bad-block writers all write through a ReportOut. In memo mode it collects
 * bare lines and drops file-only text such as section titles. In file mode it appends every line
 * with its ending. buildRdtReport assembles the memo parts and the bad-count grid, and
 * rdtReportFileText runs the same three writers in file mode in that order.
 */
#include "diag/RdtReport.h"

#include "common/NumberUtil.h"

#include <algorithm>

namespace mp {

namespace {

constexpr std::string_view kSettingTitle = "=== RDT Setting ======================\n";
constexpr std::string_view kSummaryTitle = "=== RDT Summary ======================\n";
constexpr std::string_view kBadBlockTitle = "=== RDT Bad Block ======================\n";

constexpr size_t kEntriesPerBlock = 16; // the header repeats every 16 entries
constexpr const char* kEntryHeader = "Fail type          Seq   Loop  Mode    Block          Page           "
                                     "Max ECC  CH  CE  Lun  Plane   Temp  TimeOut";
constexpr const char* kDieHeader =
    "              DIE0                      DIE1                      DIE2     "
    "                 DIE3";
constexpr const char* kDieChannelHeader =
    "       CH0  CH1  CH2  CH3        CH0  CH1  CH2  CH3        CH0  CH1  "
    "CH2  CH3        CH0  CH1  CH2  CH3";

// One writer for both outputs: memo lines without endings, or file text in
// which every line carries its ending (the bad-block information keeps the
// CR LF it has always had, the rest ends with a line feed).
class ReportOut {
public:
    // unit is held as a view, so the text it refers to must outlive the writer; the callers pass
    // named constants.
    ReportOut(bool file, std::string_view unit) : file_(file), unit_(unit) {}

    bool toFile() const { return file_; }
    std::string_view unit() const { return unit_; }

    // In memo mode each call adds one list entry and end is ignored.
    void line(std::string s, std::string_view end = "\n") {
        if (!file_) {
            lines_.push_back(std::move(s));
            return;
        }
        text_ += s;
        text_ += end;
    }
    void fileText(std::string_view s) {
        if (file_) text_ += s;
    }

    std::vector<std::string> takeLines() { return std::move(lines_); }
    std::string takeText() { return std::move(text_); }

private:
    bool file_;
    std::string_view unit_;
    std::vector<std::string> lines_;
    std::string text_;
};

std::string enabled(bool on) {
    return on ? "Enable" : "Disable";
}

// 255 turns the threshold off; any other value is a bit count, so 72 shows as "72 bits".
std::string eccThreshold(uint8_t bits) {
    return bits == 255 ? "disable" : format("%d bits", bits);
}

// Zero means no threshold.
std::string failThreshold(uint16_t counts) {
    return counts == 0 ? "Don't care" : format("%d counts", counts);
}

// Without the signature or the setting copy only the title is written, so the file still shows the
// section. A refMode other than 0 or 1 leaves the line as bare "Ref Mode : ".
void writeSettings(const RdtResultView& r, ReportOut& out) {
    out.fileText(kSettingTitle);
    if (!r.hasSignature() || !r.hasSettingCopy()) return;
    const RdtSettingCopy s = r.settingCopy();
    std::string ref = "Ref Mode : ";
    if (s.refMode == 0) ref += "Reference total bad";
    if (s.refMode == 1) ref += "No reference mode";
    out.line(ref);
    out.line(format("SLC loop : %d", s.slcLoop));
    out.line("SLC ECC threshold : " + eccThreshold(s.slcEccTh));
    out.line(format("TLC loop : %d", s.tlcLoop));
    out.line("TLC ECC threshold : " + eccThreshold(s.tlcEccTh));
    out.line("Erase mode : " + enabled(s.erase()));
    out.line("Program mode : " + enabled(s.program()));
    out.line("Read mode : " + enabled(s.read()));
    out.line(std::string("Test mode : ") +
             (s.writeAllBlocks() ? "Write all block then read" : "One block write/read"));
    out.line("Temperature threshold : " + (s.temperatureTh == 0
                                               ? std::string("Don't care")
                                               : format("%d", s.temperatureTh) + std::string(out.unit())));
    out.line("Total fail threshold : " + failThreshold(s.totalFailTh));
    out.line("Erase fail threshold : " + failThreshold(s.eraseFailTh));
    out.line("Program fail threshold : " + failThreshold(s.programFailTh));
    out.line("Read fail threshold : " + failThreshold(s.readFailTh));
}

std::string failReason(uint8_t code) {
    switch (code) {
    case 0xFE:
        return "RDT not finished";
    case 0x50:
        return "Flash timeout";
    case 0x52:
        return "Temperature fail count over TH";
    case 0x01:
        return "Read fail count over TH";
    case 0x02:
        return "Erase fail count over TH";
    case 0x03:
        return "Program fail count over TH";
    case 0x53:
        return "Total fail count over TH";
    default:
        return "Undefine fail";
    }
}

// Header values are printed only when the check found the signature and the header is present. The
// check's messages always follow, so a damaged record still explains itself. The result is a pass
// only for a valid record with status zero.
bool writeSummary(const RdtResultView& r, ReportOut& out) {
    out.fileText(kSummaryTitle);
    const RdtRecordCheck check = r.check();
    if (check.signature && r.hasHeader()) {
        out.line(rdtStatusLine(r.status()));
        out.line("RDT FW Ver:" + rdtVersionText(r.version()));
        out.line(format("RDT total fail count : %d", r.totalFailCount()));
        out.line(format("RDT program fail count : %d", r.programFailCount()));
        out.line(format("RDT erase fail count : %d", r.eraseFailCount()));
        out.line(format("RDT read fail count : %d", r.readFailCount()));
        const unsigned seconds = r.testSeconds();
        // testSeconds is split into minutes and seconds after the hours: 125 seconds reads as
        // "h:02:05".
        out.line(format("%d:%02u:%02u", r.testHours(), seconds / 60, seconds % 60));
        out.line(format("%2d", r.temperature()) + std::string(out.unit()));
    }
    for (const std::string& m : check.messages)
        out.line(m);
    return check.valid() && r.status() == 0;
}

// counts is indexed [channel][ce], so each row lists one CE across channels 0..7.
void writeCountTable(const RdtBadCountTable& counts, ReportOut& out) {
    // Eight channel counts stand under the four-column header, as the
    // report files have always had them.
    out.line("     CH0  CH1  CH2  CH3");
    for (unsigned ce = 0; ce < 4; ++ce) {
        std::string row = format("CE%u", ce);
        for (unsigned ch = 0; ch < 8; ++ch)
            row += format(" %4u", counts[ch][ce]);
        out.line(row);
    }
}

void writeFlashUids(std::span<const uint8_t> uid, ReportOut& out) {
    out.line(std::string(103, '-'));
    out.line("<<<   Flash Unique ID   >>>");
    for (unsigned ce = 0; ce < kFlashUidCes; ++ce) {
        for (unsigned ch = 0; ch < kFlashUidChannels; ++ch) {
            // Slots run channel-fastest within each CE; only the first kFlashUidIdBytes bytes of
            // each slot are shown.
            const size_t at = (size_t(ce) * kFlashUidChannels + ch) * kFlashUidSlotBytes;
            // A short buffer lists the slots it holds.
            if (at > uid.size() || uid.size() - at < kFlashUidIdBytes) return;
            std::string row = format("CH%u,CE%u:", ch, ce);
            for (size_t i = 0; i < kFlashUidIdBytes; ++i)
                row += format(i ? " %02X" : "%02X", uid[at + i]);
            out.line(row);
        }
    }
}

void writeMaxEccByDie(const RdtResultView& r, ReportOut& out) {
    out.line(std::string(103, '-'));
    out.line("<<<   RDT Max ECC by Die   >>>");
    out.line(kDieHeader);
    out.line(kDieChannelHeader);
    // Rows are CEs, and each of the four column groups is one die with its channels 0..3.
    auto v = [&r](unsigned row, unsigned ch, unsigned die) { return unsigned(r.maxEccByDie(row, ch, die)); };
    for (unsigned row = 0; row < 4; ++row)
        out.line(format("  CE%-2u %3u  %3u  %3u  %3u   CE%-2u %3u  %3u  %3u  %3u   "
                        "CE%-2u %3u  %3u  %3u  %3u   CE%-2u %3u  %3u  %3u  %3u",
                        row, v(row, 0, 0), v(row, 1, 0), v(row, 2, 0), v(row, 3, 0), //
                        row, v(row, 0, 1), v(row, 1, 1), v(row, 2, 1), v(row, 3, 1), //
                        row, v(row, 0, 2), v(row, 1, 2), v(row, 2, 2), v(row, 3, 2), //
                        row, v(row, 0, 3), v(row, 1, 3), v(row, 2, 3), v(row, 3, 3)));
}

// Each fail type has its own running number, kept in seen across the whole record. The third erase
// fail reads "Erase Fail 3" whatever program or read fails came between. Pass entries are not
// counted.
std::string failText(RdtFailType type, std::array<unsigned, 3>& seen) {
    switch (type) {
    case RdtFailType::Erase:
        return format("Erase Fail %u", ++seen[0]);
    case RdtFailType::Program:
        return format("Program Fail %u", ++seen[1]);
    case RdtFailType::Read:
        return format("Read Fail %u", ++seen[2]);
    case RdtFailType::Pass:
        break;
    }
    return "Pass";
}

// Columns line up under kEntryHeader. Erase fails have no page, so "xx" and padding fill the
// 15-character page column. An uncorrectable entry shows UNC instead of its max ECC. Block 0x0123
// reads "0x0123 / 291 ".
std::string entryLine(size_t position, const RdtBadBlockEntry& e, std::string_view failName,
                      std::string_view unit) {
    std::string s = format("%-19s", std::string(failName).c_str());
    s += format("%4zu", position);
    s += format("  %4u", e.loop);
    s += e.tlc ? "  TLC     " : "  SLC     ";
    s += format("0x%04X / %-4u  ", e.block, e.block);
    s += e.failType == RdtFailType::Erase ? "xx" + std::string(13, ' ')
                                          : format("0x%04X / %-4u  ", e.page, e.page);
    s += e.uncorrectable ? format("  %5s", "UNC") : format("  %5u", e.maxEcc);
    s += format("  %2u  %2u  %3u  %5u", e.channel, e.ce, e.lun, e.plane);
    s += format(" %3u", e.temperature) + std::string(unit);
    s += format("      %.3s", e.timeOut ? "Yes" : " No");
    return s;
}

// An empty record prints nothing, not even the title. The column header and its rule repeat before
// entries 1, 17, 33 and so on. These lines end with CR LF in the file, and positions are shown
// 1-based.
void writeEntries(const RdtResultView& r, ReportOut& out) {
    constexpr std::string_view crlf = "\r\n";
    std::array<unsigned, 3> seen{};
    const size_t n = r.entryCount();
    for (size_t i = 0; i < n; ++i) {
        if (i == 0) out.line("<<<   Bad Block Information   >>>", crlf);
        if (i % kEntriesPerBlock == 0) {
            out.line(kEntryHeader, crlf);
            out.line(std::string(112, '-'), crlf);
        }
        const RdtBadBlockEntry e = *r.entry(i);
        out.line(entryLine(i + 1, e, failText(e.failType, seen), out.unit()), crlf);
    }
}

// In file mode the count table is always written, with all zeros when there is no signature. The
// max ECC by die table needs the signature, the option and the record's own section.
void writeBadBlocks(const RdtResultView& r, std::span<const uint8_t> uid, const RdtReportOptions& options,
                    ReportOut& out) {
    // Without the signature nothing of the record is read; the unique ids
    // come from their own buffer and are listed all the same.
    const bool found = r.hasSignature();
    if (out.toFile()) {
        out.fileText(kBadBlockTitle);
        writeCountTable(rdtBadCounts(r), out);
    }
    if (options.flashUid) writeFlashUids(uid, out);
    if (found && options.maxEccByDie && r.hasMaxEccByDie()) writeMaxEccByDie(r, out);
    if (found) writeEntries(r, out);
    if (out.toFile()) {
        out.line(std::string(112, '-'));
        out.line("RDT Result End " + std::string(97, '-'));
    }
}

} // namespace

// Sizes up to 1 000 000 000 bytes show in whole MB and larger ones in whole GB, both decimal and
// rounded down. For example, 1 953 525 168 sectors are 1 000 204 886 016 bytes and show as
// "1000GB". The model is cut to 63 characters.
std::string rdtDriveLine(int port, uint64_t sectors, std::string_view model) {
    const uint64_t bytes = sectors * 512;
    const bool mb = bytes <= 1000000000ull;
    const unsigned long long shown = mb ? bytes / 1000000 : bytes / 1000000000;
    const std::string name(model.substr(0, 63));
    return format("Disk%d:%llu%s %s", port, shown, mb ? "MB" : "GB", name.c_str());
}

// Only the low byte picks the reason, though the whole status is shown: 0x0152 reads "RDT
// Fail(0x0152) : Temperature fail count over TH".
std::string rdtStatusLine(uint16_t status) {
    if (status == 0) return "RDT Pass";
    return format("RDT Fail(0x%04X) : ", status) + failReason(uint8_t(status));
}

std::vector<std::string> rdtSettingLines(const RdtResultView& record) {
    ReportOut out(false, kRdtUnitScreen);
    writeSettings(record, out);
    return out.takeLines();
}

RdtSummary rdtSummary(const RdtResultView& record) {
    ReportOut out(false, kRdtUnitScreen);
    RdtSummary s;
    s.pass = writeSummary(record, out);
    s.lines = out.takeLines();
    return s;
}

// Entries whose channel or CE falls outside the table are skipped; without the signature every
// count stays zero.
RdtBadCountTable rdtBadCounts(const RdtResultView& record) {
    RdtBadCountTable t{};
    const size_t n = record.hasSignature() ? record.entryCount() : 0;
    for (size_t i = 0; i < n; ++i) {
        const RdtBadBlockEntry e = *record.entry(i);
        if (e.channel < t.size() && e.ce < t[0].size()) ++t[e.channel][e.ce];
    }
    return t;
}

std::vector<std::string> rdtBadBlockLines(const RdtResultView& record, std::span<const uint8_t> uid,
                                          const RdtReportOptions& options) {
    ReportOut out(false, kRdtUnitScreen);
    writeBadBlocks(record, uid, options, out);
    return out.takeLines();
}

// Cells run CE-major, four per CE, showing only channels 0..3: cell 5 is CE1, CH1.
RdtGridTexts rdtGridTexts(const RdtBadCountTable& counts) {
    RdtGridTexts grid;
    for (unsigned ce = 0; ce < 4; ++ce)
        for (unsigned ch = 0; ch < 4; ++ch)
            grid[ce * 4 + ch] = std::to_string(counts[ch][ce]);
    return grid;
}

RdtGridTexts rdtGridReset() {
    return rdtGridTexts(RdtBadCountTable{});
}

// The summary is always built, so a record without the signature still shows its faults. Settings,
// bad-block lines and counts are filled only when the signature is found.
RdtReport buildRdtReport(const RdtResultView& record, std::span<const uint8_t> uid,
                         const RdtReportOptions& options) {
    RdtReport r;
    r.summary = rdtSummary(record);
    r.found = record.hasSignature();
    if (!r.found) return r;
    r.settingLines = rdtSettingLines(record);
    r.badBlockLines = rdtBadBlockLines(record, uid, options);
    r.counts = rdtBadCounts(record);
    r.grid = rdtGridTexts(r.counts);
    return r;
}

// Settings and summary each start with their title even when their values cannot be read.
std::string rdtReportFileText(const RdtResultView& record, std::span<const uint8_t> uid,
                              const RdtReportOptions& options) {
    ReportOut out(true, kRdtUnitFile);
    writeSettings(record, out);
    writeSummary(record, out);
    writeBadBlocks(record, uid, options, out);
    return out.takeText();
}

} // namespace mp
