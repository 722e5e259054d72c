/*
 * Names and writes the pair of RDT files for one drive. Both paths come from rdtFilePath, which
 * puts the cleaned serial and an extension under the RDT File folder, so the raw file and its
 * report always share a name. saveRdtResult clamps the length and checks the record. It writes the
 * raw bytes, then the report built from the same view, and gathers the length and record faults
 * into its message.
 */
#include "diag/RdtFile.h"

#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"

#include <algorithm>

namespace mp {

namespace {

// Bytes 0x80 and above pass, so multibyte characters in a serial are kept.
bool forbiddenInName(unsigned char c) {
    return c < 0x20 || c == 0x7F || std::string_view("\\/:*?\"<>|").find(char(c)) != std::string_view::npos;
}

std::string rdtFilePath(const std::string& programFolder, std::string_view serial, std::string_view ext) {
    return resolvePath(std::string(kRdtFileFolder) + rdtFileSerial(serial) + "_RDT." + std::string(ext),
                       programFolder);
}

// An empty list gives an empty message, which is what a sound record's successful save reports.
std::string joinMessages(const std::vector<std::string>& messages) {
    std::string s;
    for (const std::string& m : messages)
        s += (s.empty() ? "" : "; ") + m;
    return s;
}

} // namespace

std::string rdtFileSerial(std::string_view serial) {
    std::string name(serial);
    std::replace_if(
        name.begin(), name.end(), [](char c) { return forbiddenInName((unsigned char)c); }, '_');
    return name;
}

std::string rdtRawFilePath(const std::string& programFolder, std::string_view serial) {
    return rdtFilePath(programFolder, serial, "bin");
}

std::string rdtTextFilePath(const std::string& programFolder, std::string_view serial) {
    return rdtFilePath(programFolder, serial, "txt");
}

RdtSaveResult saveRdtResult(const std::string& programFolder, std::string_view serial,
                            std::span<const uint8_t> record, size_t length, std::span<const uint8_t> uid,
                            const RdtReportOptions& options) {
    RdtSaveResult r;
    r.rawPath = rdtRawFilePath(programFolder, serial);
    r.textPath = rdtTextFilePath(programFolder, serial);
    std::vector<std::string> notes;
    // A length beyond the buffer is cut to the buffer and noted; the record is still saved.
    if (length > record.size()) {
        notes.push_back(
            format("RDT result length %zu is more than its buffer holds (%zu bytes)", length, record.size()));
        length = record.size();
    }
    const RdtResultView view(record.first(length));
    const RdtRecordCheck check = view.check();
    notes.insert(notes.end(), check.messages.begin(), check.messages.end());

    // The raw file goes first, so a report is never written for a record whose raw file failed.
    if (!writeFileAtomic(r.rawPath, view.bytes())) {
        r.message = "Cannot write " + r.rawPath;
        return r;
    }
    if (!writeFileAtomic(r.textPath, rdtReportFileText(view, uid, options))) {
        // An earlier report would describe another record than the new raw file.
        deleteFile(r.textPath);
        r.message = "Cannot write " + r.textPath;
        return r;
    }
    r.ok = true;
    r.message = joinMessages(notes);
    return r;
}

} // namespace mp
