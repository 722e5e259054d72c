// The plan of a run, made without a station or a thread: the refusals,
// which ports run, and the serial numbers each gets. No serial goes to two
// drives, and a refused run moves no Serial Begin.
#include "workflow/RunPlan.h"

#include "common/NumberUtil.h"
#include "identity/SerialAssignment.h"
#include "tests/workflow/RunFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

namespace mp::test {
namespace {

// Four usable drives on ports 1 to 4, port 5 a bridge without one.
PlanPorts fourDrives() {
    // Slots 0 to 3 get a usable drive whose current serial is DRIVE0 to DRIVE3. Every later slot
    // keeps its default and so holds no usable drive, which the range test relies on for its port
    // without a drive.
    PlanPorts ports;
    for (int p = 0; p < 4; ++p)
        ports[size_t(p)] = {true, format("DRIVE%d", p), 1000215216};
    return ports;
}

// A serial-updating run whose mask and field match the AA00000098 form used throughout. Its field
// equals what storedBegin supplies in most tests, so a test that wants a stale field has to change
// it explicitly.
RunRequest production() {
    RunRequest r;
    r.config.SNRULE = int(SerialMode::UpdateSn);
    r.config.SERIALMASK = "AA########";
    r.config.SERIALBEGIN = "AA00000098";
    return r;
}

// Facts as if the configuration held serial as its Serial Begin and reading it succeeded. The
// empty third member is the read error, which the unreadable case fills instead.
RunFacts storedBegin(const std::string& serial) {
    RunFacts f;
    f.serialBegin = SerialBeginRead{true, serial, {}};
    return f;
}

// Masks a port for the line controller by filling bytes 0 to 3 and 14 to 17 of its 64-byte slot in
// the remote block with 0xFF. For port 1 that is bytes 64 to 67 and 78 to 81.
void maskRemotePort(RunRequest& r, int port) {
    std::fill_n(r.remoteBlock.begin() + port * 64, 4, 0xFF);
    std::fill_n(r.remoteBlock.begin() + port * 64 + 14, 4, 0xFF);
}

// Walks ports in order and takes the serial from the record of each port the plan kept, so the
// vector's length equals the number of running ports.
std::vector<std::string> serialsOf(const RunPlan& plan) {
    std::vector<std::string> out;
    for (int p = 0; p < kPorts; ++p)
        if (hasPort(plan.ports, p)) out.push_back(plan.records[size_t(p)]->SerialNumber);
    return out;
}

// Each case breaks one precondition of an otherwise valid production plan. planRun must then
// return the operator's message as the refusal, leave the new Serial Begin empty and report
// counted as false.
TEST(RunPlan, RefusesWithTheOperatorsMessageAndHandsOutNothing) {
    struct Case {
        const char* name;
        std::function<void(RunRequest&, RunFacts&, PlanPorts&)> arrange;
        std::string refusal;
    };
    const Case cases[] = {
        {"no port chosen", [](RunRequest& r, RunFacts&, PlanPorts&) { r.ports = 0; },
         std::string(kMsgNoDevice)},
        {"the chosen ports hold no usable drive",
         [](RunRequest& r, RunFacts&, PlanPorts& ports) {
             // Bits 0 and 1 choose ports 0 and 1, and both are made unusable. The chosen set holds
             // no drive even though ports 2 and 3 could run.
             r.ports = 0x0003;
             ports[0].usable = ports[1].usable = false;
         },
         std::string(kMsgNoDevice)},
        {"every port masked by the line controller",
         [](RunRequest& r, RunFacts&, PlanPorts&) {
             // The vendor name plus a nonzero remoteStart bring the remote block into play.
             // Masking all kPorts slots then leaves nothing to run.
             r.station.System.VendorName = "Borvitz";
             r.remoteStart = 2;
             for (int p = 0; p < kPorts; ++p)
                 maskRemotePort(r, p);
         },
         std::string(kMsgNoDevice)},
        {"the SN changer without the file set",
         [](RunRequest& r, RunFacts& f, PlanPorts&) {
             r.snChanger = true;
             f.fileSetPresent = false;
         },
         std::string(kMsgSnChangerNeedsFileSet)},
        {"the SN changer without a usable entry",
         [](RunRequest& r, RunFacts& f, PlanPorts&) {
             // Every per-port problem list gets an entry, so no port has a change the SN changer
             // could apply, and the plan refuses as if no device were chosen.
             r.snChanger = true;
             for (auto& problems : f.changes.problems)
                 problems = {"no serial number"};
         },
         std::string(kMsgNoDevice)},
        {"a file set built for another PS0 clock",
         [](RunRequest& r, RunFacts& f, PlanPorts&) {
             // The station expects a PS0 clock of 400 while the file set reports 333. The refusal
             // is built from the same format, with the file set's value first.
             r.station.System.PS0FlashClockChk = 400;
             f.ps0Clock = 333;
         },
         format(kFmtPs0ClockCheck, 333, 400)},
        {"a Serial Begin that cannot be read",
         [](RunRequest&, RunFacts& f, PlanPorts&) {
             // When the stored Serial Begin cannot be read, its error text becomes the refusal
             // word for word.
             f.serialBegin = SerialBeginRead{false, {}, "unreadable"};
         },
         "unreadable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunRequest r = production();
        RunFacts f = storedBegin("AA00000098");
        PlanPorts ports = fourDrives();
        c.arrange(r, f, ports);
        // All three inputs are plain values, so planning needs no station and no worker thread.
        const RunPlan plan = planRun(r, ports, f);
        EXPECT_EQ(plan.refusal, c.refusal);
        EXPECT_EQ(plan.serialBegin, "") << "a refused run moves no Serial Begin";
        EXPECT_FALSE(plan.counted) << "nothing to store";
    }
}

TEST(RunPlan, TheRangeCountsFromTheStoredSerialOnceThroughTheChosenPorts) {
    RunRequest r = production();
    r.ports = 0x001D;                    // ports 1, 3, 4 and 5; port 5 holds no drive
    r.config.SERIALBEGIN = "AA00000001"; // a stale field
    // 0x001D sets bits 0, 2, 3 and 4, and slot 4 holds no usable drive, so the plan keeps 0x000D.
    // The three drives count from the stored AA00000098, not from the stale AA00000001, and take
    // 98, 99 and 100, which makes the next begin 101.
    const RunPlan plan = planRun(r, fourDrives(), storedBegin("AA00000098"));
    ASSERT_EQ(plan.refusal, "");
    EXPECT_EQ(plan.ports, 0x000D);
    EXPECT_EQ(serialsOf(plan), (std::vector<std::string>{"AA00000098", "AA00000099", "AA00000100"}));
    EXPECT_EQ(plan.serialBegin, "AA00000101") << "the next run begins past every serial of this one";
    EXPECT_TRUE(plan.counted);
    // The single notice is the warning that the field and the stored serial differ; it names the
    // serial the run really begins with.
    ASSERT_EQ(plan.notices.size(), 1u);
    EXPECT_TRUE(plan.notices[0].warning);
    EXPECT_NE(plan.notices[0].text.find("the run begins with AA00000098"), std::string::npos);
    // records is indexed by port. An unchosen port has an empty record, while a chosen one carries
    // the initial-card mode and its own zero-based index.
    EXPECT_FALSE(plan.records[1]) << "a port not chosen keeps its record";
    EXPECT_EQ(plan.records[0]->Mode, portmode::InitialCard);
    EXPECT_EQ(plan.records[2]->PortIndex, 2);
}

// Each mode here takes serials from somewhere other than the counted range. The run is still
// planned, but counted stays false and the expected Serial Begin is whatever the mode leaves,
// never a value past a range.
TEST(RunPlan, SerialsGivenOtherwiseLeaveTheRangeWhereItStands) {
    struct Case {
        const char* name;
        std::function<void(RunRequest&, RunFacts&)> arrange;
        std::vector<std::string> serials;
        std::string serialBegin;
    };
    const Case cases[] = {
        {"No Increase",
         [](RunRequest& r, RunFacts& f) {
             // Once the stored serial is dropped, the field's AA00000098 goes unchanged to all
             // four drives and also stays the begin.
             r.config.SNRULE = int(SerialMode::NoIncrease);
             f.serialBegin.reset();
         },
         {"AA00000098", "AA00000098", "AA00000098", "AA00000098"},
         "AA00000098"},
        {"Keep SN",
         [](RunRequest& r, RunFacts& f) {
             // Keep SN reuses each drive's current serial, and the expected begin is the last of
             // them, DRIVE3.
             r.config.SNRULE = int(SerialMode::KeepSn);
             f.serialBegin.reset();
         },
         {"DRIVE0", "DRIVE1", "DRIVE2", "DRIVE3"},
         "DRIVE3"},
        {"barcodes",
         [](RunRequest&, RunFacts& f) {
             // Per-port barcode serials replace the range, while the stored begin stays at
             // AA00000098.
             f.barcodes = BarcodeTables{};
             for (int p = 0; p < 4; ++p)
                 f.barcodes->serial[size_t(p)] = format("BC%d", p);
         },
         {"BC0", "BC1", "BC2", "BC3"},
         "AA00000098"},
        {"the line controller's block, port 2 masked",
         [](RunRequest& r, RunFacts&) {
             // Ports 0 to 3 each get a five-byte serial at the start of their 64-byte slot.
             // Masking port 1 then overwrites the first four bytes of LINE1, so that port drops
             // out and three serials remain.
             r.station.System.VendorName = "Borvitz";
             r.remoteStart = 1;
             for (int p = 0; p < 4; ++p)
                 std::memcpy(r.remoteBlock.data() + p * 64, format("LINE%d", p).c_str(), 5);
             maskRemotePort(r, 1);
         },
         {"LINE0", "LINE2", "LINE3"},
         "AA00000098"},
        {"a maintenance run",
         [](RunRequest& r, RunFacts& f) {
             // An EraseSysBlock run keeps the drives' own serials, just as Keep SN does.
             r.options.EraseSysBlock = true;
             f.serialBegin.reset();
         },
         {"DRIVE0", "DRIVE1", "DRIVE2", "DRIVE3"},
         "DRIVE3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunRequest r = production();
        RunFacts f = storedBegin("AA00000098");
        c.arrange(r, f);
        const RunPlan plan = planRun(r, fourDrives(), f);
        ASSERT_EQ(plan.refusal, "");
        EXPECT_EQ(serialsOf(plan), c.serials);
        EXPECT_EQ(plan.serialBegin, c.serialBegin);
        EXPECT_FALSE(plan.counted) << "no serial of the range was used";
    }
}

TEST(RunPlan, TheLineControllersStartGivesEachDriveItsEui64AndSkipsTheMaskedPort) {
    RunRequest r = production();
    r.station.System.VendorName = "Borvitz";
    r.remoteStart = 1;
    // Port 0's serial sits at offset 0 of its slot and its eight EUI-64 bytes at offset 20. Both
    // are expected unchanged in port 0's record.
    std::memcpy(r.remoteBlock.data(), "LINE0", 5);
    const uint8_t eui[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(r.remoteBlock.data() + 20, eui, 8);
    maskRemotePort(r, 1);
    const RunPlan plan = planRun(r, fourDrives(), storedBegin("AA00000098"));
    ASSERT_EQ(plan.refusal, "");
    EXPECT_TRUE(plan.remoteStarted);
    EXPECT_FALSE(hasPort(plan.ports, 1));
    // The masked port is left out of plan.ports, yet it still gets a record whose serial is the
    // literal text mask Serial.
    ASSERT_TRUE(plan.records[1]) << "the masked port has its record, and no worker";
    EXPECT_EQ(plan.records[1]->SerialNumber, "mask Serial");
    EXPECT_TRUE(std::equal(eui, eui + 8, plan.records[0]->Eui64.begin()));
    EXPECT_EQ(plan.records[0]->RemoteStart, 1);
}

// Without storedBegin, the facts hold only the per-port change records. Each record starts with a
// four-byte NEWn text, and port 2 is given a problem afterwards.
TEST(RunPlan, TheSnChangerLeavesOutThePortsSettingSetCannotChange) {
    RunRequest r = production();
    r.snChanger = true;
    RunFacts f;
    for (int p = 0; p < 4; ++p)
        std::memcpy(f.changes.records[size_t(p)].data(), format("NEW%d", p).c_str(), 4);
    f.changes.problems[2] = {"no serial number"};
    const RunPlan plan = planRun(r, fourDrives(), f);
    ASSERT_EQ(plan.refusal, "");
    // 0x000B is bits 0, 1 and 3, so port 2 is dropped. It shows up in refused as a failed port,
    // and the notice names it one-based as Port3.
    EXPECT_EQ(plan.ports, 0x000B);
    EXPECT_EQ(serialsOf(plan), (std::vector<std::string>{"NEW0", "NEW1", "NEW3"}));
    ASSERT_EQ(plan.refused.size(), 1u);
    EXPECT_EQ(plan.refused[0].port, 2);
    EXPECT_FALSE(plan.refused[0].pass);
    ASSERT_EQ(plan.notices.size(), 1u);
    EXPECT_NE(plan.notices[0].text.find("[Port3] no serial number"), std::string::npos);
}

// The serial keeper is the seam where a station counts elsewhere: what it
// reserves is what the drives get, and a keeper that refuses stops the run
// before any drive gets a serial.
class KeeperRun : public RunFixture {
public:
    // Keeper stands in for both the stored-serial read and the range reservation. reserve writes
    // the serials into the plan itself, along with the next begin.
    struct Keeper : SerialKeeper {
        SerialBeginRead begin(const RunRequest&) override { return {true, "LN00000000000000007", {}}; }
        // Counts every call, refused ones included. It then either returns the refusal or gives
        // each planned port LN plus 500 plus the port index in 18 digits, so port 1 gets
        // LN000000000000000501.
        std::string reserve(const RunRequest&, RunPlan& plan) override {
            ++reserved;
            if (!refusal.empty()) return refusal;
            for (int p = 0; p < kPorts; ++p)
                if (hasPort(plan.ports, p)) plan.setSerial(p, format("LN%018d", 500 + p));
            plan.serialBegin = "LN000000000000000600";
            return {};
        }
        std::string refusal;
        int reserved = 0;
    };
};

TEST_F(KeeperRun, TheDrivesGetWhatTheKeeperReservedAndNothingWhenItRefuses) {
    keepDrives(2);
    openAndScan();
    const std::string configBefore = readText("Config/KV5190DL_BiCS5_512GB.ini");
    Keeper keeper;
    HeadlessRequest req = loadRunRequest({});
    ASSERT_TRUE(req.ok) << req.error;
    req.request.config.SERIALBEGIN.clear(); // nothing shown: no warning

    // The first Start is refused by the keeper. Its text reaches the sink as one error line, no
    // run becomes active and the model counts no running ports.
    keeper.refusal = "the line's counter cannot be reached";
    run = std::make_unique<RunControl>(*station, view);
    run->setSerialKeeper(&keeper);
    EXPECT_FALSE(run->Start(req.request, messages, started));
    EXPECT_EQ(messagesText(), "E: the line's counter cannot be reached\n");
    EXPECT_FALSE(run->active());
    EXPECT_EQ(station->model().sets.RunningPorts, 0);

    // The same RunControl starts again with a willing keeper. started.serialBegin then reports the
    // keeper's begin rather than one derived from the configuration.
    keeper.refusal.clear();
    messages.all.clear();
    ASSERT_TRUE(run->Start(req.request, messages, started)) << messagesText();
    EXPECT_EQ(started.serialBegin, "LN000000000000000600");
    const FinishOutcome f = finishRun();
    ASSERT_EQ(f.ports.size(), 2u);
    EXPECT_EQ(f.ports[0].serial, "LN000000000000000500");
    EXPECT_EQ(f.ports[1].serial, "LN000000000000000501");
    EXPECT_EQ(sim().drive(1)->identity().serial, "LN000000000000000501");
    // There is one reserve call per Start, the refused one included.
    EXPECT_EQ(keeper.reserved, 2);
    EXPECT_EQ(readText("Config/KV5190DL_BiCS5_512GB.ini"), configBefore)
        << "the configuration's SERIALBEGIN is not the count here";
}

} // namespace
} // namespace mp::test
