/*
 * Writes the daily run log and the per-port status file. runLogName names the day's file from the
 * date, and runLogLine formats one port's tab-separated line. appendRunLog opens that file for
 * appending and writes the header only when the file is empty. It takes each line's "No." value
 * from the file's size, and takes back a line it could not write in full. writeInitCardStatusFile
 * writes a fixed 2048-byte buffer through writeFileAtomic.
 */
#include "workflow/RunLog.h"

#include "common/FileUtil.h"
#include "common/NumberUtil.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mp {

const std::string_view kRunLogHeader =
    "  No.    \tPort.        \tStartTime              \tEndTime              \tSerialNumber            \t"
    "MSID                      \tPSID                     \tEUI-64       \tResult   \tStatus Message\r\n";

std::string runLogName(const SystemTime& d) {
    return format("%04d%02d%02d_000.txt", d.year, d.month, d.day);
}

std::string runLogLine(const InitDiskPara& r, uint32_t number) {
    const SystemTime& s = r.StartTime;
    const SystemTime& e = r.EndTime;
    // When MSID/PSID is off, the columns hold 16 and 32 dashes, the widths the %.16s and %.32s
    // precisions allow.
    const std::string msid = r.MsidPsidEnabled ? r.Msid : std::string(16, '-');
    const std::string psid = r.MsidPsidEnabled ? r.Psid : std::string(32, '-');
    const auto& u = r.Eui64;
    // The precisions cut the serial to 20 characters, MSID to 16 and PSID to 32. A result code of
    // 0 prints PASS and any other code prints FAIL.
    std::string line =
        format("%05d    \t%05d   \t%04d/%02d/%02d %02d:%02d:%02d    \t%04d/%02d/%02d %02d:%02d:%02d   "
               "\t%.20s  \t%.16s  \t%.32s  \t%02X%02X%02X%02X%02X%02X%02X%02X   \t%.4s ",
               int(number), int(r.PortIndex), s.year, s.month, s.day, s.hour, s.minute, s.second, e.year,
               e.month, e.day, e.hour, e.minute, e.second, r.SerialNumber.c_str(), msid.c_str(), psid.c_str(),
               u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], r.ResultCode == 0 ? "PASS" : "FAIL");
    line += "   \t\"" + r.FinalStatus + "\"\r\n";
    return line;
}

bool appendRunLog(const std::string& folder, const SystemTime& today, const InitDiskPara& record,
                  std::string& error) {
    if (!createFolder(folder)) {
        error = "cannot create the log folder " + folder;
        return false;
    }
    const std::string path = folder + runLogName(today);
    OutputFile log(path, OutputFile::Mode::Append);
    if (!log) {
        error = log.error();
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(log.fd(), &st) == 0;
    // Only an empty (new) file gets the header. st_size is then set to the header's length so that
    // the numbering below counts it.
    if (ok && st.st_size == 0) {
        ok = log.write(kRunLogHeader);
        if (ok) st.st_size = off_t(kRunLogHeader.size());
    }
    if (ok) {
        ok = log.write(runLogLine(record, uint32_t(uint64_t(st.st_size) / kRunLogHeader.size())));
        // A line cut short (a full disk) is taken back rather than left half.
        if (!ok) {
            const int undone = ::ftruncate(log.fd(), st.st_size);
            (void)undone;
        }
    }
    // close runs even after a failed write. Its error text is preferred, and a generic text naming
    // the path is used otherwise.
    ok = log.close() && ok;
    if (!ok) error = log.error().empty() ? "cannot write " + path : log.error();
    return ok;
}

bool writeInitCardStatusFile(const std::string& path, std::string_view finalStatus) {
    std::vector<uint8_t> data(2048, 0);
    // At most 2047 bytes are copied, so at least the last byte stays zero.
    std::copy_n(finalStatus.begin(), std::min<size_t>(finalStatus.size(), data.size() - 1), data.begin());
    return writeFileAtomic(path, data);
}

} // namespace mp
