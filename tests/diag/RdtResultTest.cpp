#include "diag/RdtResult.h"

#include "common/ByteOrder.h"
#include "diag/RdtReport.h"
#include "tests/diag/RdtRecordFixture.h"

#include <gtest/gtest.h>
#include <random>
#include <sys/mman.h>
#include <unistd.h>

namespace mp {
namespace {

using test::makeRdtRecord;
using test::RdtEntryFields;

TEST(RdtResultView, Fields) {
    RdtEntryFields e;
    e.type = RdtFailType::Program;
    e.tlc = true;
    e.timeOut = true;
    e.loop = 0x0102;
    e.block = 0xABCD;
    e.page = 0x1234;
    e.channel = 5;
    e.ce = 9;
    e.lun = 2;
    e.plane = 3;
    e.unc = true;
    e.temperature = 88;
    e.maxEcc = 0x0456;
    auto rec = makeRdtRecord({e});
    putLe16(&rec[10], 0x0152);
    putLe16(&rec[48 + 64 * 2 + 16 * 1 + 2 * 3], 77);
    rec[2065] = 2;
    const RdtResultView v(rec);

    EXPECT_TRUE(v.hasSignature());
    EXPECT_EQ(v.version(), (std::array<uint8_t, 4>{0x20, 0x23, 0x08, 0x15}));
    EXPECT_EQ(v.validFlag(), 1);
    EXPECT_EQ(v.temperature(), 45);
    EXPECT_EQ(v.status(), 0x0152);
    EXPECT_EQ(v.testHours(), 3);
    EXPECT_EQ(v.testSeconds(), 125);
    EXPECT_EQ(v.totalFailCount(), 1);
    EXPECT_EQ(v.programFailCount(), 1);
    EXPECT_EQ(v.eraseFailCount(), 0);
    EXPECT_EQ(v.readFailCount(), 0);
    EXPECT_EQ(v.maxEccByDie(2, 1, 3), 77);
    EXPECT_EQ(v.maxEccByDie(1, 2, 3), 0);
    EXPECT_EQ(v.maxEccByDie(4, 0, 0), 0); // no such row
    EXPECT_EQ(v.longResultFlag(), 2);

    const RdtSettingCopy s = v.settingCopy();
    EXPECT_EQ(s.slcLoop, 1);
    EXPECT_EQ(s.tlcLoop, 2);
    EXPECT_TRUE(s.erase() && s.program() && s.read() && s.writeAllBlocks());
    EXPECT_EQ(s.slcEccTh, 255);
    EXPECT_EQ(s.tlcEccTh, 40);
    EXPECT_EQ(s.eraseFailTh, 3);
    EXPECT_EQ(s.readFailTh, 255);

    ASSERT_EQ(v.entryCount(), 1u);
    const RdtBadBlockEntry got = *v.entry(0);
    EXPECT_EQ(got.loop, 0x0102);
    EXPECT_EQ(got.failType, RdtFailType::Program);
    EXPECT_TRUE(got.tlc);
    EXPECT_TRUE(got.timeOut);
    EXPECT_EQ(got.block, 0xABCD);
    EXPECT_EQ(got.page, 0x1234);
    EXPECT_EQ(got.channel, 5);
    EXPECT_EQ(got.ce, 9);
    EXPECT_EQ(got.lun, 2);
    EXPECT_EQ(got.plane, 3);
    EXPECT_TRUE(got.uncorrectable);
    EXPECT_EQ(got.temperature, 88);
    EXPECT_EQ(got.maxEcc, 0x0456);
    EXPECT_FALSE(v.entry(1).has_value());
    EXPECT_TRUE(v.check().valid());
    EXPECT_TRUE(v.check().messages.empty());
}

// Damaged records: each gives its message, the report keeps what the record
// still holds, and nothing is read beyond it.
TEST(RdtResultView, DamagedRecords) {
    const auto full = makeRdtRecord(std::vector<RdtEntryFields>(10));
    auto cut = [&full](size_t n) { return std::vector<uint8_t>(full.begin(), full.begin() + n); };
    auto noSignature = full;
    noSignature[3] = 'X';
    auto countBeyond = makeRdtRecord(std::vector<RdtEntryFields>(100), kRdtBadEntryOffset + 32 * 100);
    putLe16(&countBeyond[32], 5000);

    struct Case {
        const char* name;
        std::vector<uint8_t> record;
        std::vector<std::string> messages;
        size_t summaryLines; // the eight lines when the header is there, then the messages
        bool settings;
        size_t entries;
    };
    const Case cases[] = {
        {"empty", {}, {"RDT Result not found !!"}, 1, false, 0},
        {"three bytes", cut(3), {"RDT Result not found !!"}, 1, false, 0},
        {"no signature", noSignature, {"RDT Result not found !!"}, 1, false, 0},
        {"signature only", cut(4), {"RDT result truncated: 4 bytes, its table needs 2066"}, 1, false, 0},
        {"header only",
         cut(40),
         {"RDT result truncated: 40 bytes, its table needs 2066",
          "RDT result holds 0 of its 10 bad-block entries (40 bytes)"},
         10,
         false,
         0},
        {"setting copy cut",
         cut(688),
         {"RDT result truncated: 688 bytes, its table needs 2066",
          "RDT result holds 0 of its 10 bad-block entries (688 bytes)"},
         10,
         false,
         0},
        {"entries cut",
         cut(kRdtBadEntryOffset + 32 * 3 + 31),
         {"RDT result holds 3 of its 10 bad-block entries (16511 bytes)"},
         9,
         true,
         3},
        {"count beyond the buffer",
         countBeyond,
         {"RDT result holds 100 of its 4096 bad-block entries (19584 bytes)"},
         9,
         true,
         100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RdtResultView v(c.record);
        const RdtRecordCheck check = v.check();
        EXPECT_FALSE(check.valid());
        EXPECT_EQ(check.messages, c.messages);
        EXPECT_EQ(check.entriesPresent, c.entries);

        const RdtReport r = buildRdtReport(v, {}, {});
        EXPECT_FALSE(r.summary.pass);
        ASSERT_EQ(r.summary.lines.size(), c.summaryLines);
        EXPECT_EQ(std::vector<std::string>(r.summary.lines.end() - c.messages.size(), r.summary.lines.end()),
                  c.messages);
        EXPECT_EQ(r.settingLines.size(), c.settings ? 14u : 0u);
        const size_t entryLines = c.entries == 0 ? 0 : 1 + c.entries + 2 * ((c.entries + 15) / 16);
        EXPECT_EQ(r.badBlockLines.size(), entryLines);

        const std::string file = rdtReportFileText(v, {}, {});
        EXPECT_EQ(file.rfind("=== RDT Setting ======================\n", 0), 0u);
        for (const auto& m : c.messages)
            EXPECT_NE(file.find(m + "\n"), std::string::npos) << m;
        EXPECT_EQ(file.substr(file.size() - 113), "RDT Result End " + std::string(97, '-') + "\n");
    }
    // Without the signature the page shows the message alone and leaves the
    // grid as it is.
    const RdtReport none = buildRdtReport(RdtResultView(noSignature), {}, {});
    EXPECT_FALSE(none.found);
    for (const auto& cell : none.grid)
        EXPECT_FALSE(cell.has_value());
}

// Bytes placed right before an unreadable page, so that any read past them
// faults at once.
class GuardedBytes {
public:
    explicit GuardedBytes(size_t capacity) {
        page_ = size_t(::sysconf(_SC_PAGESIZE));
        mapped_ = (capacity + page_ - 1) / page_ * page_ + page_;
        void* p = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        base_ = static_cast<uint8_t*>(p);
        ::mprotect(base_ + mapped_ - page_, page_, PROT_NONE);
    }
    ~GuardedBytes() {
        if (base_) ::munmap(base_, mapped_);
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    bool ok() const { return base_ != nullptr; }
    std::span<const uint8_t> place(const std::vector<uint8_t>& bytes) {
        uint8_t* at = base_ + mapped_ - page_ - bytes.size();
        std::copy(bytes.begin(), bytes.end(), at);
        return {at, bytes.size()};
    }

private:
    size_t page_ = 0;
    size_t mapped_ = 0;
    uint8_t* base_ = nullptr;
};

// Random and mutated records never make the reader or the report read past
// the record, and the report always agrees with the verdict.
TEST(RdtResultFuzz, RandomAndMutatedRecords) {
    constexpr size_t kMaxBytes = kRdtBadEntryOffset + 32 * 300;
    GuardedBytes guard(kMaxBytes);
    ASSERT_TRUE(guard.ok());
    std::vector<uint8_t> uidBytes(kFlashUidBufferBytes);
    std::mt19937 rng(20240611);
    const size_t interesting[] = {0, 3, 4, 39, 40, 47, 303, 304, 688, 689, 2065, 2066, kRdtBadEntryOffset};
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> rec;
        const size_t size =
            round % 2 ? interesting[rng() % std::size(interesting)] + rng() % 40 : rng() % (kMaxBytes + 1);
        if (round % 3 == 0) {
            rec.resize(size);
            for (auto& b : rec)
                b = uint8_t(rng());
            if (rec.size() >= 4 && rng() % 4) std::memcpy(rec.data(), "RDT@", 4);
        } else {
            rec = makeRdtRecord(std::vector<RdtEntryFields>(rng() % 40), kMaxBytes);
            for (int e = 0, n = 1 + int(rng() % 16); e < n; ++e)
                rec[rng() % rec.size()] = uint8_t(rng());
            rec.resize(std::min(rec.size(), size));
        }
        for (auto& b : uidBytes)
            b = uint8_t(rng());
        const auto uid = std::span<const uint8_t>(uidBytes).first(rng() % (kFlashUidBufferBytes + 1));

        const RdtResultView v(guard.place(rec));
        const RdtRecordCheck check = v.check();
        ASSERT_LE(check.entriesPresent, check.entriesListed);
        ASSERT_LE(kRdtBadEntryOffset + 32 * v.entryCount(), std::max(rec.size(), kRdtBadEntryOffset));
        ASSERT_EQ(check.messages.empty(), check.valid());

        const RdtReportOptions options{bool(rng() % 2), bool(rng() % 2)};
        const RdtReport r = buildRdtReport(v, uid, options);
        ASSERT_EQ(r.found, check.signature);
        ASSERT_FALSE(r.summary.lines.empty());
        uint32_t counted = 0;
        for (const auto& row : r.counts)
            for (uint32_t n : row)
                counted += n;
        ASSERT_LE(counted, v.entryCount());
        const std::string file = rdtReportFileText(v, uid, options);
        ASSERT_EQ(file.find('\0'), std::string::npos);
    }
}

} // namespace
} // namespace mp
