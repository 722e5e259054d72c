// The diagnostic views against the simulated drives: the descriptor tables,
// the flash map, the MPInfo record and the bad-block summary, and what a
// refused command or an unusable port gives.
#include "workflow/DiagViews.h"
#include "common/FileUtil.h"
#include "images/LinuxFileSet.h"
#include "tests/workflow/RunFixture.h"

#include <algorithm>
#include <numeric>
#include <sstream>

namespace mp::test {
namespace {

// The template's drives: port 0 ROM, 1 MPISP, 2 ISP, 3 RDT firmware.
constexpr int kRom = 0, kIsp = 2, kRdt = 3;

class DiagViewsTest : public RunFixture {
protected:
    DiagViewResult view(DiagView which, int port, bool byPlane = false, bool byDie = false) {
        DiagViewRequest r;
        r.view = which;
        r.port = port;
        r.programFolder = dir.str();
        r.firmwareFolder = firmwareFolder();
        r.badInfoByPlane = byPlane;
        r.badInfoByDie = byDie;
        r.badInfoFromRun = fromRun;
        auto lease = station->tryBegin(Station::Activity::DriveRead);
        EXPECT_TRUE(lease);
        return runDiagView(*station, lease, r);
    }
    std::string firmwareFolder() {
        const HeadlessRequest req = loadRunRequest({});
        const FlashLookupResult found = defaultFlashLookup(req.request.config.FlashPartNum, {});
        return found.ok ? found.selection.firmwareFolder : std::string();
    }
    bool fromRun = false;
};

// The rows from the one whose item is `item` on, `count` of them.
std::vector<IdTableRow> rowsFrom(const DiagViewResult& r, const std::string& item, size_t count) {
    auto at =
        std::find_if(r.rows.begin(), r.rows.end(), [&](const IdTableRow& row) { return row.item == item; });
    if (at == r.rows.end()) return {};
    return {at, at + ptrdiff_t(std::min<size_t>(count, size_t(r.rows.end() - at)))};
}

TEST_F(DiagViewsTest, DescriptorTablesOfAFinishedDrive) {
    openAndScan();
    struct Case {
        DiagView view;
        std::string item;
        std::vector<std::string> descriptions; // the item's row and the bit rows after it
    };
    const Case cases[] = {
        {DiagView::IdentifyController, "Byte4-23: Serial Number(SN)", {"SIM00000000000000003"}},
        {DiagView::IdentifyController,
         "Byte24-63: Model Number(MN)",
         {"KV5190DL SIM SSD" + std::string(24, ' ')}},
        {DiagView::IdentifyController, "Byte72: Recommended Arbitration Burst(RAB)", {"0x06"}},
        {DiagView::IdentifyController,
         "Byte256-257: Optional Admin Command Support(OACS)",
         {"0x000A", "Controller supports Format NVM"}},
        {DiagView::IdentifyController,
         "Byte260: Firmware Update(FRMW)",
         {"0x02", "First slot(Slot 1)is R/W", "Number of firmware slots supported:0x1"}},
        {DiagView::IdentifyController,
         "Byte512: Submission Queue Entry Size",
         {"0x66", "Required minimum SQ entry size:0x6", "Max SQ entry size when using NVM command set:0x6"}},
        {DiagView::IdentifyController, "Byte516-519: Number of Namespaces(NN)", {"0x00000002"}},
        {DiagView::IdentifyNamespace,
         "Byte120-127: IEEE Extended Unique Identifier(EUI64)",
         {"0x0012AB0000000003"}},
        {DiagView::Smart, "Byte1-2: Temperature", {"0x0139"}},
        {DiagView::Smart, "Byte3: Available Spare", {"0x64"}},
        {DiagView::Smart, "Byte4: Available Spare Threshold", {"0x0A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        const DiagViewResult r = view(c.view, kIsp);
        ASSERT_TRUE(r.ran && r.ok) << r.error;
        EXPECT_EQ(r.raw.size(), 4096u);
        const auto rows = rowsFrom(r, c.item, c.descriptions.size() + 1);
        ASSERT_GE(rows.size(), c.descriptions.size());
        for (size_t i = 0; i < c.descriptions.size(); ++i) {
            EXPECT_EQ(rows[i].description, c.descriptions[i]);
            if (i > 0) {
                EXPECT_EQ(rows[i].item, "");
            }
        }
        // The bit rows end where the descriptor says: the next row is an item.
        if (rows.size() > c.descriptions.size()) {
            EXPECT_NE(rows[c.descriptions.size()].item, "");
        }
    }
    // The descriptor was written for the decoding and is gone again.
    for (const char* name : {"ECTable_Controller.ini", "ECTable_Namespace.ini", "SmartString.ini"})
        EXPECT_FALSE(fileExists(path(name))) << name;
}

TEST_F(DiagViewsTest, RefusedCommandsAndUnusablePortsShowNoData) {
    // The ISP drive refuses the SMART log.
    editRig("Drive2", "FwFault1", "02 status=0/2");
    openAndScan();

    DiagViewResult r = view(DiagView::Smart, kIsp);
    EXPECT_TRUE(r.ran);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Get Smart fail!! (NVMe status type 0, code 02h)");
    EXPECT_TRUE(r.rows.empty() && r.raw.empty());

    // The boot ROM has no SMART log.
    r = view(DiagView::Smart, kRom);
    EXPECT_TRUE(r.ran);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("Get Smart fail!!"), std::string::npos) << r.error;
    EXPECT_TRUE(r.rows.empty());

    // A port without a drive, and a view without the lease: nothing at all.
    for (DiagView v : {DiagView::IdentifyController, DiagView::FlashMap, DiagView::MpInfo, DiagView::BadInfo})
        EXPECT_FALSE(view(v, 7).ran);
    DiagViewRequest req;
    req.port = kIsp;
    EXPECT_FALSE(runDiagView(*station, Station::Lease{}, req).ran);
    // The bad-block view is for drives in ISP firmware only.
    EXPECT_FALSE(view(DiagView::BadInfo, kRdt).ran);
}

TEST_F(DiagViewsTest, FlashMapOfARigWithHolesInItsPopulation) {
    keepDrives(3);
    editRig("Drive2", "Channels", "3");
    editRig("Drive2", "CesPerChannel", "2");
    openAndScan();
    const DiagViewResult r = view(DiagView::FlashMap, kIsp);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(r.flashMap);
    const std::string id = " 98 3C 98 B3 76 72";
    const std::string none = " -- -- -- -- -- --";
    // Memo k ("CHANNEL k") lists the CEs of channel k: CEs 0 and 1 of
    // channels 0 to 2 hold flash.
    const std::vector<std::string> populated = {"CE0 " + id, "CE1 " + id, "CE2 " + none, "CE3 " + none};
    const FlashMapMemos expected = {{
        populated,
        populated,
        populated,
        {"CE0 " + none, "CE1 " + none, "CE2 " + none, "CE3 " + none},
    }};
    EXPECT_EQ(*r.flashMap, expected);
    EXPECT_EQ(r.raw.size(), 2048u);
    const auto printed = diagPrintRows(r);
    ASSERT_EQ(printed.size(), 16u);
    EXPECT_EQ(printed[4], (IdTableRow{"CHANNEL 1", "CE0 " + id}));
    EXPECT_EQ(printed[10], (IdTableRow{"CHANNEL 2", "CE2 " + none}));
}

TEST_F(DiagViewsTest, MpInfoOfADriveFinishedByAProductionRun) {
    keepDrives(1);
    openAndScan();
    const FinishOutcome f = runAll();
    ASSERT_TRUE(f.finished);
    auto lease = station->tryBegin(Station::Activity::Scan);
    station->rescan(lease, true, scanSettingsOf(loadStationSettings().System));
    lease.release();

    const DiagViewResult r = view(DiagView::MpInfo, kRom);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.raw.size(), 8192u);
    EXPECT_EQ(std::string(r.raw.begin() + 4096, r.raw.begin() + 4102), "MPINFO");
    const IniFile config(path("Config/KV5190DL_BiCS5_512GB.ini"));
    const std::string model = config.readString("TESTPROCEDURE", "ModelName");
    ASSERT_GE(r.rows.size(), 11u);
    EXPECT_EQ(r.rows[0].item, "Model Name");
    // The record's field is the configuration's name, padded.
    EXPECT_EQ(r.rows[0].description.substr(0, model.size()), model);
    EXPECT_EQ(r.rows[2].item, "FW Tag");
    EXPECT_EQ(r.rows[10].item, "PSID");
    // Both 512-byte blocks: 32 rows each, the label on the first only.
    const auto dst = rowsFrom(r, "Driving Setting Table", 33);
    ASSERT_EQ(dst.size(), 33u);
    EXPECT_EQ(dst[1].item, "");
    EXPECT_EQ(dst[32].item, "Flash Part Name");
    EXPECT_EQ(r.rows.back().description.substr(0, 14), "0x1F0:(0x07C) ");
}

// One command of the trace: the station clock, the opcode, CDW12 (a vendor
// command's sub-opcode) and the status code it ended with.
struct TracedCommand {
    uint64_t t = 0;
    std::string op;
    uint64_t cdw12 = 0;
    int sc = 0;
};
std::vector<TracedCommand> tracedCommands(const std::string& trace, const std::string& drive) {
    auto number = [](const std::string& l, const std::string& key) {
        const size_t at = l.find("\"" + key + "\":");
        return at == std::string::npos ? uint64_t(0) : std::stoull(l.substr(at + key.size() + 3));
    };
    std::vector<TracedCommand> out;
    std::istringstream lines(trace);
    for (std::string l; std::getline(lines, l);) {
        if (l.find("\"drive\":\"" + drive + "\"") == std::string::npos) continue;
        const size_t op = l.find("\"op\":\"");
        out.push_back({number(l, "t"), l.substr(op + 6, l.find('"', op + 6) - op - 6), number(l, "cdw12"),
                       int(number(l, "sc"))});
    }
    return out;
}

// The MPInfo of a drive in RDT firmware comes through the MPISP in
// controller RAM: refused without a flash part before the drive is reset,
// never read from a drive that refused a chunk, and read only after the
// controller's 500 ms to start the MPISP.
TEST_F(DiagViewsTest, MpInfoOfADriveInRdtFirmwareIsRecoveredFromFlash) {
    editRig("Station", "Trace", "1");
    editRig("Drive3", "FwFault1", "C1/80000088 status=0/6");
    openAndScan();
    constexpr uint64_t kDownload = 0x80000088, kDriveInfo = 0x87;
    auto commands = [&] { return tracedCommands(readText("Sim/Trace.jsonl"), "Drive3"); };
    const size_t before = commands().size();

    DiagViewRequest noFlash;
    noFlash.view = DiagView::MpInfo;
    noFlash.port = kRdt;
    noFlash.programFolder = dir.str();
    {
        auto lease = station->tryBegin(Station::Activity::DriveRead);
        const DiagViewResult r = runDiagView(*station, lease, noFlash);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "Load MpIsp file fail!!");
    }
    std::vector<TracedCommand> sent = commands();
    for (size_t i = before; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].op, "C2") << "only the status block is read, the drive is not reset";

    DiagViewResult r = view(DiagView::MpInfo, kRdt);
    EXPECT_EQ(r.error, "Recover MPInfo fail!! (the drive refused the MPISP download)");
    sent = commands();
    const auto refused = std::find_if(
        sent.begin(), sent.end(), [&](const TracedCommand& c) { return c.cdw12 == kDownload && c.sc != 0; });
    ASSERT_NE(refused, sent.end());
    EXPECT_EQ(
        std::count_if(refused, sent.end(), [&](const TracedCommand& c) { return c.cdw12 == kDownload; }), 1)
        << "no chunk is sent after the refused one";
    EXPECT_TRUE(
        std::none_of(refused, sent.end(), [&](const TracedCommand& c) { return c.cdw12 == kDriveInfo; }));
    EXPECT_EQ(sent.back().op, "C0") << "the drive is reset to its firmware";

    const size_t second = sent.size();
    r = view(DiagView::MpInfo, kRdt);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.rows[0].item, "Model Name");
    EXPECT_EQ(r.rows[0].description, "KV5190DL SIM SSD" + std::string(24, ' '));
    ASSERT_EQ(r.raw.size(), 8192u);
    sent = commands();
    const auto last = std::find_if(sent.rbegin(), sent.rend(), [&](const TracedCommand& c) {
                          return c.cdw12 == kDownload;
                      }).base();
    ASSERT_TRUE(last != sent.end() && last - sent.begin() > ptrdiff_t(second));
    EXPECT_GE(last->t - std::prev(last)->t, 500u) << "the MPISP gets its time to start";
}

// Per CE/channel cells of the "Total" table (4 x 4, CE rows), parsed from
// the summary's lines; and the sum over the cells of a section's tables.
std::vector<int> numbersOf(const std::string& line) {
    std::vector<int> n;
    std::istringstream in(line.substr(4));
    for (int v; in >> v;)
        n.push_back(v);
    return n;
}
int sectionSum(const std::vector<std::string>& lines, const std::string& heading, const std::string& end) {
    auto at = std::find(lines.begin(), lines.end(), heading);
    int sum = 0;
    for (++at; at != lines.end() && *at != end; ++at)
        if (at->starts_with("CE")) {
            const auto n = numbersOf(*at);
            sum += std::accumulate(n.begin(), n.end(), 0);
        }
    return sum;
}

TEST_F(DiagViewsTest, BadBlockSummaryOfFactoryAndRdtBadBlocks) {
    editRig("Drive2", "FactoryBadBlocks", "9");
    // An erase and a program failure; the read failure is no bad block.
    editRig("Drive2", "RdtBad1", "0 3 1 1 1 500 0");
    editRig("Drive2", "RdtBad2", "1 2 0 0 0 600 5");
    editRig("Drive2", "RdtBad3", "2 1 1 0 1 700 9");
    openAndScan();
    const DiagViewResult r = view(DiagView::BadInfo, kIsp, true, true);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.diskInfo, "Disk2:512GB KV5190DL SIM SSD" + std::string(24, ' '));
    EXPECT_EQ(r.raw.size(), 1024u * 64);
    const auto& lines = r.badInfo;
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "----------  Total  -----------");
    EXPECT_EQ(lines[1], "       CH0   CH1   CH2   CH3");
    EXPECT_EQ(lines.back(), std::string(30, '-'));
    const std::string dashes(30, '-');
    EXPECT_EQ(sectionSum(lines, "----------  Total  -----------", "-------- by Plane -----------"), 11);
    EXPECT_EQ(sectionSum(lines, "-------- by Plane -----------", "---------- by Die -----------"), 11);
    EXPECT_EQ(sectionSum(lines, "---------- by Die -----------", dashes), 11);
    // Two planes and two dies: only those are listed.
    for (const char* heading : {"---------  Plane0  ----------", "---------  Plane1  ----------",
                                "----------  Die0  -----------", "----------  Die1  -----------"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), heading), lines.end()) << heading;
    for (const char* absent : {"---------  Plane2  ----------", "----------  Die2  -----------"})
        EXPECT_EQ(std::find(lines.begin(), lines.end(), absent), lines.end()) << absent;
    // The RDT erase failure: channel 3, CE 1, die 1, plane 1.
    auto cell = [&](const std::string& heading, int ce, int channel) {
        auto at = std::find(lines.begin(), lines.end(), heading);
        return numbersOf(*(at + 2 + ce))[size_t(channel)];
    };
    EXPECT_GE(cell("---------  Plane1  ----------", 1, 3), 1);
    EXPECT_GE(cell("----------  Die1  -----------", 1, 3), 1);
    EXPECT_GE(cell("---------  Plane0  ----------", 0, 2), 1) << "the program failure";
}

TEST_F(DiagViewsTest, BadBlockSummaryAfterARunComesFromThePortRecord) {
    keepDrives(1);
    editRig("Drive0", "FactoryBadBlocks", "5");
    openAndScan();
    ASSERT_TRUE(runAll().finished);
    // A fresh read and what the run kept agree.
    const DiagViewResult kept = [&] {
        fromRun = true;
        auto r = view(DiagView::BadInfo, kRom);
        fromRun = false;
        return r;
    }();
    auto lease = station->tryBegin(Station::Activity::Scan);
    station->rescan(lease, false, scanSettingsOf(loadStationSettings().System));
    lease.release();
    const DiagViewResult read = view(DiagView::BadInfo, kRom);
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_TRUE(kept.ok) << kept.error;
    EXPECT_EQ(kept.badInfo, read.badInfo);
    EXPECT_EQ(sectionSum(read.badInfo, "----------  Total  -----------", std::string(30, '-')), 5);
}

} // namespace
} // namespace mp::test
