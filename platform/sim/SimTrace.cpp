/*
 * Writes the station's command trace as one JSON object per line, appended to a file opened once.
 * Each record is built in a string: begin opens the object with the drive and the time, field
 * appends comma-led key and value pairs, data adds the length, the direction and a SHA-256 of the
 * data moved, and end adds the failure and debug code and closes the line. The nvme, userData and
 * fixture methods share these helpers, and append writes the finished line while holding the
 * trace's mutex.
 */
#include "platform/sim/SimTrace.h"

#include "common/ByteOrder.h"

#include <openssl/evp.h>

#include <charconv>
#include <fcntl.h>
#include <unistd.h>

namespace mp::sim {

namespace {

void number(std::string& s, uint64_t v) {
    // 24 bytes hold any uint64_t, which needs at most 20 decimal digits.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof(buf), v);
    s.append(buf, r.ptr);
}

void text(std::string& s, std::string_view v) {
    static const char hex[] = "0123456789abcdef";
    s += '"';
    for (char c : v) {
        auto u = uint8_t(c);
        if (c == '"' || c == '\\') {
            s += '\\';
            s += c;
        } else if (u < 0x20) {
            s += "\\u00";
            s += hex[u >> 4];
            s += hex[u & 15];
        } else {
            s += c;
        }
    }
    s += '"';
}

void field(std::string& s, std::string_view key, uint64_t v) {
    s += ",\"";
    s += key;
    s += "\":";
    number(s, v);
}

void field(std::string& s, std::string_view key, std::string_view v) {
    s += ",\"";
    s += key;
    s += "\":";
    text(s, v);
}

std::string sha256Hex(std::span<const uint8_t> data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // If the digest fails, the line gets an empty sha256 string rather than losing the record.
    if (EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr) != 1) return {};
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (unsigned i = 0; i < n; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

std::string_view dirName(TraceDir d) {
    switch (d) {
    case TraceDir::In:
        return "in";
    case TraceDir::Out:
        return "out";
    default:
        return "none";
    }
}

std::string_view failName(TraceFail f) {
    switch (f) {
    case TraceFail::Gone:
        return "gone";
    case TraceFail::NoAnswer:
        return "no answer";
    case TraceFail::TimedOut:
        return "timed out";
    case TraceFail::Refused:
        return "refused";
    default:
        return {};
    }
}

std::string begin(std::string_view drive, uint64_t t) {
    std::string s;
    // Reserved up front so the record rarely has to grow while it is built.
    s.reserve(400);
    s += "{\"drive\":";
    text(s, drive);
    field(s, "t", t);
    return s;
}

// Length, direction and digest of the data that crossed.
void data(std::string& s, TraceDir dir, std::span<const uint8_t> moved) {
    field(s, "len", moved.size());
    field(s, "dir", dirName(dir));
    // The digest is written only when data moved; length and direction are written for every
    // record.
    if (!moved.empty()) field(s, "sha256", sha256Hex(moved));
}

void end(std::string& s, TraceFail fail, uint16_t debug) {
    // The fail key appears only on failed commands; debug is always written.
    if (fail != TraceFail::None) field(s, "fail", failName(fail));
    field(s, "debug", debug);
    s += "}\n";
}

} // namespace

std::unique_ptr<CommandTrace> CommandTrace::open(const std::string& path) {
    // O_APPEND puts each write at the current end of the file, after lines from earlier runs.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    return std::unique_ptr<CommandTrace>(new CommandTrace(fd));
}

CommandTrace::~CommandTrace() {
    if (fd_ >= 0) ::close(fd_);
}

void CommandTrace::nvme(std::string_view drive, uint64_t t, std::span<const uint8_t, 64> sqe, TraceDir dir,
                        std::span<const uint8_t> moved, const NvmeCompletion* completion, TraceFail fail,
                        uint16_t debug) {
    static const char hex[] = "0123456789ABCDEF";
    std::string s = begin(drive, t);
    // The opcode is written as two uppercase hex digits, so 0x06 becomes "06" and 0xC1 becomes
    // "C1".
    const char op[2] = {hex[sqe[0] >> 4], hex[sqe[0] & 15]};
    field(s, "op", std::string_view(op, 2));
    field(s, "nsid", getLe32(&sqe[4]));
    static constexpr std::string_view kDwords[] = {"cdw10", "cdw11", "cdw12", "cdw13", "cdw14", "cdw15"};
    // Command dwords 10 to 15 are read little-endian, 4 bytes apart from byte 40 of the submission
    // entry.
    for (size_t i = 0; i < 6; ++i)
        field(s, kDwords[i], getLe32(&sqe[40 + 4 * i]));
    data(s, dir, moved);
    if (completion) {
        // The high byte of the completion status is written as sct and the low byte as sc.
        uint16_t status = completionStatus(*completion);
        field(s, "sct", uint64_t(status >> 8));
        field(s, "sc", uint64_t(status & 0xFF));
    }
    end(s, fail, debug);
    append(s);
}

void CommandTrace::userData(std::string_view drive, uint64_t t, std::string_view op, uint64_t lba,
                            uint32_t blocks, TraceDir dir, std::span<const uint8_t> moved, TraceFail fail,
                            uint16_t debug) {
    std::string s = begin(drive, t);
    field(s, "op", op);
    field(s, "lba", lba);
    field(s, "blocks", blocks);
    data(s, dir, moved);
    // Served transfers report success as an NVMe read or write would.
    if (fail == TraceFail::None) {
        field(s, "sct", uint64_t(0));
        field(s, "sc", uint64_t(0));
    }
    end(s, fail, debug);
    append(s);
}

void CommandTrace::fixture(std::string_view target, uint64_t t, std::string_view op,
                           std::initializer_list<TraceField> fields, TraceDir dir, size_t length,
                           uint8_t status) {
    std::string s = begin(target, t);
    field(s, "op", op);
    for (const TraceField& f : fields)
        field(s, f.key, f.value);
    field(s, "len", length);
    field(s, "dir", dirName(dir));
    field(s, "status", uint64_t(status));
    // Fixture lines carry no digest, failure or debug fields, so the object is closed here rather
    // than through end.
    s += "}\n";
    append(s);
}

void CommandTrace::append(std::string& line) {
    std::lock_guard lock(m_);
    size_t done = 0;
    while (done < line.size()) {
        // Loops because write may accept only part of the line.
        ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n <= 0) return; // a full disk loses trace lines, never a command
        done += size_t(n);
    }
}

} // namespace mp::sim
