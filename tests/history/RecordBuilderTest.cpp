// A port's record at the finish becomes its run record: the run kind, the
// verdict, the times, and of MSID/PSID only what the run log holds.
#include "history/TimeText.h"
#include "workflow/RunRecordBuilder.h"

#include <gtest/gtest.h>

namespace mp {
namespace {

// Describes a port that finished InitialCard successfully. The end time is 10:17:45.000 and the
// start is 10:15:02.250, which are 162750 ms apart. The third field of each time does not reach
// the record: the test expects msOfLocal of the other seven.
InitDiskPara finishedPort() {
    InitDiskPara p;
    p.PortIndex = 3;
    p.Mode = portmode::InitialCard;
    p.SerialNumber = "KA0042";
    p.Msid = "MSID0123456789AB";
    p.Psid = std::string(32, 'P');
    p.Ppid = "PPID-9";
    p.ResultCode = 0;
    p.FinalStatus = "Initial card Successful, Pretest Total FBlock Bad:2 ";
    p.StartTime = {2026, 3, 6, 7, 10, 15, 2, 250};
    p.EndTime = {2026, 3, 6, 7, 10, 17, 45, 0};
    return p;
}

// The final false leaves barcodes off, so by default the barcode fields stay empty.
RunRecordContext run() {
    return {"ST-1", "20260307-101502-0011223344556677", "Demo", std::string(64, 'a'), {{"ISP.bin", "ff"}},
            false};
}

// The padded serials in extras come back with their trailing spaces removed. MSID and PSID are
// dropped because MsidPsidEnabled is not set on the port.
TEST(RecordBuilder, AProductionPortAsTheRunLogSeesIt) {
    PortRecordExtras extras;
    extras.before = {"OLD                 ", "KV", "FW0", ""};
    extras.after = {"KA0042              ", "KV SSD", "FW1", "0011223344556677"};
    extras.steps = {{"DoPretest", 1, 2}};
    extras.pretestCode = 0;
    extras.badBlocks = 2;
    const history::RunRecord r = buildRunRecord(finishedPort(), run(), extras);
    EXPECT_EQ(r.recordId.size(), 32u);
    EXPECT_EQ(r.runKind, "production");
    EXPECT_EQ(r.port, 3);
    EXPECT_TRUE(r.pass);
    EXPECT_EQ(r.before.serial, "OLD");
    EXPECT_EQ(r.after.serial, "KA0042");
    EXPECT_TRUE(r.msid.empty() && r.psid.empty()) << "the run log holds no MSID/PSID without the setting";
    EXPECT_TRUE(r.barcodeSerial.empty());
    EXPECT_EQ(r.startMs, history::msOfLocal({2026, 3, 7, 10, 15, 2, 250}));
    // 10:17:45.000 minus 10:15:02.250 gives 2 min 42.750 s, which is 162750 ms.
    EXPECT_EQ(r.endMs - r.startMs, 162750);
    EXPECT_EQ(r.day, "2026-03-07");
    EXPECT_EQ(r.badBlocks, std::optional<int64_t>(2));
    EXPECT_EQ(r.steps.size(), 1u);
    // Building from the same inputs twice gives a different record id each time, so ids are not
    // derived from the port's content.
    EXPECT_NE(buildRunRecord(finishedPort(), run(), extras).recordId, r.recordId);
}

// Each case changes one input from the passing baseline. spareBlocks is present only for the SN
// changer mode.
TEST(RecordBuilder, VerdictKindAndIdentityFields) {
    struct Case {
        const char* what;
        void (*change)(InitDiskPara&, RunRecordContext&);
        bool pass;
        const char* kind;
    };
    const Case cases[] = {
        {"failed with a code", [](InitDiskPara& p, RunRecordContext&) { p.ResultCode = 0x1234; }, false,
         "production"},
        {"timed out", [](InitDiskPara& p, RunRecordContext&) { p.ResultCode = portresult::TimeOut; }, false,
         "production"},
        {"code 0 with an error left: never a pass",
         [](InitDiskPara& p, RunRecordContext&) { p.ErrorText = "Write MPInfo fail"; }, false, "production"},
        {"SN changer", [](InitDiskPara& p, RunRecordContext&) { p.Mode = portmode::SnChanger; }, true,
         "snchange"},
        {"read RDT", [](InitDiskPara& p, RunRecordContext&) { p.Mode = portmode::ReadRdt; }, true, "readrdt"},
        {"erase", [](InitDiskPara& p, RunRecordContext&) { p.Mode = portmode::EraseSystemBlock; }, true,
         "erase"},
        {"SPI", [](InitDiskPara& p, RunRecordContext&) { p.Mode = portmode::DownloadSpi; }, true, "spi"},
        {"dump", [](InitDiskPara& p, RunRecordContext&) { p.Mode = portmode::DumpSystemBlock; }, true,
         "dump"},
    };
    for (const Case& c : cases) {
        InitDiskPara p = finishedPort();
        RunRecordContext ctx = run();
        c.change(p, ctx);
        const history::RunRecord r = buildRunRecord(p, ctx, {});
        EXPECT_EQ(r.pass, c.pass) << c.what;
        EXPECT_EQ(r.runKind, c.kind) << c.what;
        EXPECT_EQ(r.spareBlocks.has_value(), p.Mode == portmode::SnChanger) << c.what;
    }
    // MSID/PSID are copied only when the port enables them. With barcodes on, the barcode serial
    // and PPID come from the port's SerialNumber and Ppid.
    InitDiskPara p = finishedPort();
    p.MsidPsidEnabled = 1;
    RunRecordContext ctx = run();
    ctx.barcodes = true;
    const history::RunRecord r = buildRunRecord(p, ctx, {});
    EXPECT_EQ(r.msid, p.Msid);
    EXPECT_EQ(r.psid, p.Psid);
    EXPECT_EQ(r.barcodeSerial, "KA0042");
    EXPECT_EQ(r.barcodePpid, "PPID-9");
    // When the port's FinalStatus is empty, the record falls back to the last status shown in the
    // extras.
    p.FinalStatus.clear();
    PortRecordExtras shown;
    shown.lastStatus = "Reading RDT Result finish";
    EXPECT_EQ(buildRunRecord(p, ctx, shown).finalStatus, "Reading RDT Result finish");
}

} // namespace
} // namespace mp
