// The station's command trace: one JSON line per command that reaches a
// drive, on every path, with the bytes that crossed identified by their
// SHA-256, and whole lines however many threads work their drives.

#include "SimTestSupport.h"

#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "platform/sim/firmware/FwCrypto.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <sstream>
#include <thread>
#include <variant>

namespace mp::test {
namespace {

using namespace mp::win;
using Bytes = std::vector<uint8_t>;
using Line = std::map<std::string, std::variant<uint64_t, std::string>>;

// A flat JSON object of unsigned numbers and strings, as the trace writes
// them; nothing when the text is not one.
std::optional<Line> parseLine(std::string_view s) {
    // Takes one object of string and unsigned-integer values with no whitespace, nesting or signs.
    // It returns nothing unless the closing brace is the last character.
    size_t i = 0;
    auto eat = [&](char c) { return i < s.size() && s[i] == c ? (++i, true) : false; };
    auto string = [&]() -> std::optional<std::string> {
        if (!eat('"')) return std::nullopt;
        std::string out;
        while (i < s.size() && s[i] != '"') {
            char c = s[i++];
            if (c == '\\') {
                if (i >= s.size()) return std::nullopt;
                c = s[i++];
                if (c == 'u') {
                    if (i + 4 > s.size()) return std::nullopt;
                    c = char(std::stoi(std::string(s.substr(i, 4)), nullptr, 16));
                    i += 4;
                }
            }
            out += c;
        }
        return eat('"') ? std::optional(out) : std::nullopt;
    };
    Line line;
    if (!eat('{')) return std::nullopt;
    // The do-while needs at least one key, so "{}" is rejected.
    do {
        auto key = string();
        if (!key || !eat(':')) return std::nullopt;
        if (i < s.size() && s[i] == '"') {
            auto v = string();
            if (!v) return std::nullopt;
            line[*key] = *v;
        } else {
            size_t start = i;
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
                ++i;
            if (i == start) return std::nullopt;
            line[*key] = std::stoull(std::string(s.substr(start, i - start)));
        }
    } while (eat(','));
    if (!eat('}') || i != s.size()) return std::nullopt;
    return line;
}

// Every line must parse; a failing line is reported and dropped. A non-empty file must end in a
// newline, so a half-written last line fails the check.
std::vector<Line> readTrace(const std::string& path) {
    std::string text;
    EXPECT_TRUE(readTextFile(path, text));
    std::vector<Line> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        auto parsed = parseLine(l);
        EXPECT_TRUE(parsed) << l;
        if (parsed) lines.push_back(*parsed);
    }
    EXPECT_TRUE(text.empty() || text.back() == '\n');
    return lines;
}

// A missing key or a string value yields all ones, which the tests compare against to tell
// "absent" from zero.
uint64_t num(const Line& l, const std::string& key) {
    auto it = l.find(key);
    return it != l.end() && std::holds_alternative<uint64_t>(it->second) ? std::get<uint64_t>(it->second)
                                                                         : ~uint64_t(0);
}
std::string str(const Line& l, const std::string& key) {
    auto it = l.find(key);
    return it != l.end() && std::holds_alternative<std::string>(it->second)
               ? std::get<std::string>(it->second)
               : "<none>";
}

std::string sha256Hex(std::span<const uint8_t> data) {
    std::string out;
    for (uint8_t b : simfw::sha256(data))
        out += format("%02x", b);
    return out;
}

// Byte i is (i*31 + seed) mod 256. With seed 7 the bytes run 7, 38, 69, and so on.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 31 + seed);
    return b;
}

// One request block on a drive's SCSI port (the maker's miniport); the data
// comes back in place.
IoctlResult miniport(Os& os, int port, std::span<const uint8_t, 64> sqe, Bytes& data) {
    uint32_t err = 0;
    OsHandle h = os.createFile("\\\\.\\Scsi" + std::to_string(port) + ":", kGenericRead | kGenericWrite,
                               kFileShareRead | kFileShareWrite, err);
    auto block = nvmeBlock(sqe, uint32_t(data.size()));
    if (sqe[0] & 1) std::copy(data.begin(), data.end(), block.begin() + nvmeblk::kData);
    IoctlResult r = os.deviceIoControl(h, kIoctlScsiMiniport, block, block);
    os.closeHandle(h);
    if (r.ok && (sqe[0] & 2)) std::copy_n(block.begin() + nvmeblk::kData, data.size(), data.begin());
    return r;
}

// cdw10 counts dwords: 512 bytes gives 128, the value the first test expects for C1.
std::array<uint8_t, 64> vendorSqe(uint8_t op, uint32_t sub, size_t bytes) {
    return sqeOf(op, 0, uint32_t(bytes / 4), sub);
}

// WRITE(16) or READ(16) through SCSI_PASS_THROUGH_DIRECT on a disk.
IoctlResult rw16(Os& os, int disk, bool write, uint64_t lba, Bytes& data) {
    uint32_t err = 0;
    OsHandle h = os.createFile("\\\\.\\PHYSICALDRIVE" + std::to_string(disk), kGenericRead | kGenericWrite,
                               kFileShareRead | kFileShareWrite, err);
    uint8_t cdb[16] = {uint8_t(write ? 0x8A : 0x88)};
    putBe32(&cdb[2], uint32_t(lba >> 32));
    putBe32(&cdb[6], uint32_t(lba));
    putBe32(&cdb[10], uint32_t(data.size() / 512));
    auto req = sptd(cdb, uint32_t(data.size()), !write);
    IoctlResult r = os.deviceIoControl(h, kIoctlScsiPassThroughDirect, req, req, data);
    os.closeHandle(h);
    return r;
}

// Port and disk numbers are drive index plus one. Port 1 and disk 1 reach Drive0, PHYSICALDRIVE2
// reaches Drive1, and port 3 reaches Drive2, whose fault rule drops C2 with 40.
TEST(SimTrace, EveryCommandThatReachesADriveIsOneLineWithItsFields) {
    TempDir dir;
    std::string error;
    auto station = sim::SimStation::loadText("[Station]\nTimeScalePercent=0\nTrace=1\n"
                                             "[Drive0]\nState=isp\n"
                                             "[Drive1]\nAttach=inbox\nState=mpisp\n"
                                             "[Drive2]\nState=isp\nFwFault1=C2/40 noanswer\n",
                                             dir.str(), error);
    ASSERT_TRUE(station) << error;
    Os& os = *station;

    Bytes ident(4096, 0);
    ASSERT_TRUE(miniport(os, 1, sqeOf(0x06, 0, 1), ident).ok);
    Bytes psid = pattern(512, 7);
    ASSERT_TRUE(miniport(os, 1, vendorSqe(0xC1, 0xCC, psid.size()), psid).ok);
    Bytes none;
    ASSERT_TRUE(miniport(os, 1, vendorSqe(0xC0, 0x0C, 0), none).ok); // not served by ISP firmware
    Bytes user = pattern(1024, 3), back(1024, 0);
    ASSERT_TRUE(rw16(os, 1, true, 0x1234, user).ok);
    ASSERT_TRUE(rw16(os, 1, false, 0x1234, back).ok);
    ASSERT_EQ(back, user);

    // The inbox driver's protocol command: the status block, 2048 bytes in.
    Bytes proto(212 + 2048, 0);
    // The command area begins at byte 80, so the opcode is at 80, cdw10 at 120 (80+40) and cdw12
    // at 128 (80+48), the same layout as sqeOf. The value 208 at offset 52 is where the 2048 data
    // bytes start, which is where the trace's hash is taken.
    putLe32(&proto[0], 1);
    putLe32(&proto[4], 84);
    putLe32(&proto[8], 3);
    putLe32(&proto[12], 0x80000000u);
    putLe32(&proto[24], 64);
    putLe32(&proto[28], 64);
    putLe32(&proto[36], 2048);
    putLe32(&proto[40], 30);
    putLe32(&proto[44], 144);
    putLe32(&proto[52], 208);
    putLe32(&proto[56], 1);
    proto[80] = 0xC2;
    putLe32(&proto[120], 512);
    putLe32(&proto[128], 0x40);
    uint32_t err = 0;
    OsHandle inbox = os.createFile("\\\\.\\PHYSICALDRIVE2", kGenericRead | kGenericWrite, 3, err);
    ASSERT_TRUE(os.deviceIoControl(inbox, kIoctlStorageProtocolCommand, proto, proto).ok);
    os.closeHandle(inbox);

    Bytes status(2048, 0);
    // The call fails because Drive2 never answers, yet the command still reached the drive and
    // gets the last trace line.
    EXPECT_FALSE(miniport(os, 3, vendorSqe(0xC2, 0x40, status.size()), status).ok);

    std::vector<Line> lines = readTrace(dir.file("Trace.jsonl"));
    // Seven lines: Identify, C1, the refused C0, WRITE16, READ16, C2 through the inbox path, and
    // the unanswered C2.
    ASSERT_EQ(lines.size(), 7u);

    const Line& id = lines[0];
    EXPECT_EQ(str(id, "drive"), "Drive0");
    EXPECT_NE(num(id, "t"), ~uint64_t(0));
    EXPECT_EQ(str(id, "op"), "06");
    EXPECT_EQ(num(id, "nsid"), 0u);
    EXPECT_EQ(num(id, "cdw10"), 1u);
    for (const char* k : {"cdw11", "cdw12", "cdw13", "cdw14", "cdw15", "sct", "sc", "debug"})
        EXPECT_EQ(num(id, k), 0u) << k;
    EXPECT_EQ(num(id, "len"), 4096u);
    EXPECT_EQ(str(id, "dir"), "in");
    EXPECT_EQ(str(id, "sha256"), sha256Hex(ident));

    const Line& write = lines[1];
    EXPECT_EQ(str(write, "op"), "C1");
    EXPECT_EQ(num(write, "cdw10"), 128u);
    EXPECT_EQ(num(write, "cdw12"), 0xCCu);
    EXPECT_EQ(str(write, "dir"), "out");
    EXPECT_EQ(num(write, "len"), 512u);
    EXPECT_EQ(str(write, "sha256"), sha256Hex(psid));

    const Line& refused = lines[2];
    EXPECT_EQ(str(refused, "op"), "C0");
    EXPECT_EQ(str(refused, "dir"), "none");
    EXPECT_EQ(num(refused, "len"), 0u);
    EXPECT_EQ(refused.count("sha256"), 0u);
    EXPECT_EQ(num(refused, "sct"), 0u);
    EXPECT_EQ(num(refused, "sc"), 1u); // invalid opcode
    EXPECT_EQ(num(refused, "debug"), 0x0101u);

    // Both lines hash to the same value because the read returned exactly what was written.
    for (size_t i : {3, 4}) {
        const Line& l = lines[i];
        EXPECT_EQ(str(l, "op"), i == 3 ? "WRITE16" : "READ16");
        EXPECT_EQ(num(l, "lba"), 0x1234u);
        EXPECT_EQ(num(l, "blocks"), 2u);
        EXPECT_EQ(num(l, "len"), 1024u);
        EXPECT_EQ(str(l, "dir"), i == 3 ? "out" : "in");
        EXPECT_EQ(str(l, "sha256"), sha256Hex(user));
        EXPECT_EQ(num(l, "sc"), 0u);
    }

    const Line& viaInbox = lines[5];
    EXPECT_EQ(str(viaInbox, "drive"), "Drive1");
    EXPECT_EQ(str(viaInbox, "op"), "C2");
    EXPECT_EQ(num(viaInbox, "cdw12"), 0x40u);
    EXPECT_EQ(num(viaInbox, "len"), 2048u);
    EXPECT_EQ(str(viaInbox, "sha256"), sha256Hex(std::span(proto).subspan(208, 2048)));

    // Never completed: what was asked, no status, nothing moved.
    const Line& lost = lines[6];
    EXPECT_EQ(str(lost, "drive"), "Drive2");
    EXPECT_EQ(str(lost, "fail"), "no answer");
    EXPECT_EQ(num(lost, "cdw12"), 0x40u);
    EXPECT_EQ(num(lost, "len"), 0u);
    EXPECT_EQ(lost.count("sct") + lost.count("sc") + lost.count("sha256"), 0u);
}

// Twelve threads each own one drive, reached by disk and port i + 1. Each thread runs 40 rounds of
// one write and one Identify, so each drive should have exactly 80 lines. Any interleaved line
// fails parsing in readTrace.
TEST(SimTrace, DrivesWorkedAtOnceNeverMixTheirLines) {
    TempDir dir;
    constexpr int kDrives = 12, kRounds = 40;
    std::string text = "[Station]\nTimeScalePercent=0\nTrace=1\n";
    for (int i = 0; i < kDrives; ++i)
        text += "[Drive" + std::to_string(i) + "]\n";
    FakeRig rig(text, dir.str());
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int i = 0; i < kDrives; ++i)
        workers.emplace_back([&, i] {
            // 65536 bytes is 128 blocks, so LBA n*128 gives each round its own non-overlapping
            // range.
            Bytes data = pattern(65536, uint8_t(i)), ident(4096);
            for (int n = 0; n < kRounds; ++n)
                if (!rw16(rig.os(), i + 1, true, uint64_t(n) * 128, data).ok ||
                    !miniport(rig.os(), i + 1, sqeOf(0x06, 0, 1), ident).ok)
                    ++failures;
        });
    for (auto& t : workers)
        t.join();
    ASSERT_EQ(failures.load(), 0);

    std::map<std::string, int> perDrive;
    for (const Line& l : readTrace(dir.file("Trace.jsonl")))
        ++perDrive[str(l, "drive")];
    // Exactly kDrives names: no drive missing and no garbled name.
    ASSERT_EQ(perDrive.size(), size_t(kDrives));
    for (const auto& [drive, count] : perDrive)
        EXPECT_EQ(count, 2 * kRounds) << drive;
}

} // namespace
} // namespace mp::test
