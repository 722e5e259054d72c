// The barcode entry as the scanner drives it, and what a run makes of its
// tables.
#include "workflow/BarcodeSession.h"
#include "tests/workflow/RunFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace mp::test {
namespace {

// The mask has bits 0, 3 and 5 set, so the session offers Port1, Port4 and Port6, matching the
// options checked below.
constexpr PortMask kPorts035 = 0x0029;

// One scanned code: the text, then Enter.
BarcodeInputOutcome scan(BarcodeSession& s, std::string_view code) {
    // The code's text travels with the Enter key, so one call stands for the scanner typing the
    // code and ending it.
    return s.key(BarcodeSession::kKeyEnter, code);
}

TEST(BarcodeSession, SerialsOnlyFillTheSelectedRowsInOrder) {
    BarcodeSession s({});
    s.begin(kPorts035);
    ASSERT_EQ(s.options(),
              (std::vector<std::string>{"[SN]", "Update SN Port1", "Update SN Port4", "Update SN Port6"}));
    // A port outside the mask gets a blank caption and takes no code.
    EXPECT_EQ(s.row(1).caption, " ");
    EXPECT_FALSE(scan(s, "SN-A").focusOk);
    s.key('X', {}); // any key between codes ends the Enter latch
    EXPECT_FALSE(scan(s, "SN-B").focusOk);
    s.key('X', {});
    EXPECT_FALSE(s.okEnabled());
    // focusOk turns true only with the code for the last selected port, Port6; OK becomes enabled
    // at the same point.
    EXPECT_TRUE(scan(s, "SN-C").focusOk);
    EXPECT_TRUE(s.okEnabled());
    s.key('X', {});
    // After all three selected rows are filled, a further code is not stored.
    EXPECT_FALSE(scan(s, "SN-D").stored) << "every port is filled: a further code is ignored";

    EXPECT_EQ(s.row(0).serial, "SN-A");
    EXPECT_EQ(s.row(3).serial, "SN-B");
    EXPECT_EQ(s.row(5).serial, "SN-C");
    EXPECT_EQ(s.row(5).caption, "Port6");
    ASSERT_TRUE(s.ok());
    const auto t = s.tables();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->serial[3], "SN-B");

    // A serial entry takes 21 bytes per port across 12 ports, which is 252 in all. The 251-byte
    // buffer is one byte short. The 0xEE fill lets the test check that the copy writes the
    // terminator.
    std::vector<uint8_t> small(251), whole(252, 0xEE);
    // A buffer that is too small gets the needed size back and stays untouched (all zero). A
    // buffer that is big enough gets 0 back.
    EXPECT_EQ(s.copySerialTable(small), 252u);
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(s.copySerialTable(whole), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&whole[3 * 21])), "SN-B");
    // Port 3's entry starts at 3 * 21. The byte after the four characters of "SN-B" is the zero
    // that ends the string.
    EXPECT_EQ(whole[3 * 21 + 4], 0);
    std::vector<uint8_t> ids(396);
    // The PSID table needs 396 bytes, 33 per port, so 395 bytes is refused with the needed size.
    EXPECT_EQ(s.copyPsidTable(std::span(ids).first(395)), 396u);
}

TEST(BarcodeSession, SerialPpidPsidPerPortAndTheScannersDoubleEnter) {
    BarcodeSession s({true, true, 32});
    EXPECT_EQ(s.header(), "[SN]/[PPID]/[PSID]");
    s.begin(0x0003);
    const std::string ppid0(32, 'P'), ppid1(32, 'Q');
    EXPECT_EQ(s.label(), "SN:");
    EXPECT_EQ(s.maxLength(), 20u);
    scan(s, "SN0");
    // The scanner sends Enter twice. The second Enter only clears the latch left by the first, so
    // its text is dropped and the field stays PPID.
    EXPECT_FALSE(scan(s, "ignored").stored) << "a second Enter only clears the latch";
    EXPECT_EQ(s.label(), "PPID:");
    EXPECT_EQ(s.maxLength(), 32u);
    EXPECT_EQ(scan(s, std::string(31, 'P')).errorBox, "PPID length have to be 32");
    EXPECT_EQ(s.label(), "PPID:") << "the PPID is asked for again";
    // A refused code still sets the latch, so the extra Enter must clear it before the next scan
    // counts.
    s.key(BarcodeSession::kKeyEnter, {}); // the latch of the refused code
    scan(s, ppid0);
    s.key(BarcodeSession::kKeyLineFeed, {});
    s.key('X', {});
    EXPECT_EQ(s.label(), "PSID:");
    scan(s, "PSID0");
    s.key('X', {});
    EXPECT_EQ(s.label(), "SN:");
    // After port 0's PSID, entry moves on to port 1's serial.
    EXPECT_EQ(s.currentPort(), 1);
    for (const std::string& code : {std::string("SN1"), ppid1, std::string("PSID1")}) {
        EXPECT_TRUE(scan(s, code).stored) << code;
        s.key('X', {});
    }
    EXPECT_TRUE(s.okEnabled());
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.tables()->ppid[0], ppid0);
    EXPECT_EQ(s.tables()->psid[1], "PSID1");
    EXPECT_EQ(s.row(0).serial, "SN0");
}

TEST(BarcodeSession, CodesThatWouldMisidentifyADriveAreRefusedInTheirRow) {
    struct Case {
        const char* what;
        BarcodeFieldSettings fields;
        std::vector<std::string> before; // accepted codes first
        std::string code;
        int row;
        const char* message;
        SerialForm form = {}; // the configuration's
    };
    const SerialForm form{"AA######", false, "1", "20"};
    // Each case sends its code to the row after the accepted codes in `before`. In the PSID
    // duplicate, A and PS fill port 0 and B is port 1's serial, so the repeated PS is refused in
    // row 1.
    const Case cases[] = {
        {"serial shorter than the configuration's form",
         {},
         {},
         "x!",
         0,
         "SN refused: 2 characters, the mask has 8",
         form},
        {"serial of another form",
         {},
         {"AA000001"},
         "KA000002",
         1,
         "SN refused: character 1 must be 'A'",
         form},
        {"over-long serial", {}, {}, std::string(21, 'S'), 0, "SN refused: 21 characters, at most 20 fit"},
        {"control character",
         {},
         {},
         "SN\x01"
         "1",
         0,
         "SN refused: it holds a control character"},
        {"DEL", {}, {}, "SN\x7F", 0, "SN refused: it holds a control character"},
        {"serial scanned twice", {}, {"DUP"}, "DUP", 1, "SN refused: already scanned for Port1"},
        {"PSID scanned twice",
         {false, true, 32},
         {"A", "PS", "B"},
         "PS",
         1,
         "PSID refused: already scanned for Port1"},
        {"over-long PSID",
         {false, true, 32},
         {"A"},
         std::string(33, 'x'),
         0,
         "PSID refused: 33 characters, at most 32 fit"},
    };
    for (const Case& c : cases) {
        // Each case uses a fresh session on ports 0 and 1, so nothing carries over between cases.
        BarcodeSession s(c.fields);
        s.begin(0x0003, c.form);
        for (const std::string& code : c.before) {
            ASSERT_TRUE(s.input(code).stored) << c.what;
        }
        const std::string labelBefore = s.label();
        EXPECT_FALSE(s.input(c.code).stored) << c.what;
        EXPECT_EQ(s.row(c.row).message, c.message) << c.what;
        EXPECT_EQ(s.label(), labelBefore) << c.what << ": the same field is asked for again";
        EXPECT_EQ(s.currentPort(), c.row) << c.what;
        EXPECT_FALSE(s.okEnabled()) << c.what;
        EXPECT_FALSE(s.ok()) << c.what << ": nothing half-filled is complete";
        EXPECT_FALSE(s.tables()) << c.what;
    }
    // A good code afterwards clears the row's message.
    BarcodeSession s({});
    s.begin(0x0001);
    // The 25-character serial is refused because at most 20 fit. This leaves a message in row 0
    // for the next code to clear.
    s.input(std::string(25, 'S'));
    EXPECT_TRUE(s.input("GOOD").stored);
    EXPECT_EQ(s.row(0).message, "");
    // A code of blanks only is not stored as a serial; it brings up the empty-barcode box instead.
    EXPECT_EQ(s.input("  ").errorBox, kMsgBarcodeEmpty);
}

TEST(BarcodeSession, AnOptionReentersOnePortAndAResetStartsOver) {
    BarcodeSession s({});
    s.begin(kPorts035);
    for (const char* code : {"A", "B", "C"})
        s.input(code);
    ASSERT_TRUE(s.okEnabled());
    // Index 0 is the "[SN]" header, so index 2 is Port4's update entry.
    s.selectOption(2); // "Update SN Port4"
    EXPECT_TRUE(s.input("B2").focusOk) << "OK is offered again after that port's last field";
    EXPECT_EQ(s.row(3).serial, "B2");
    EXPECT_EQ(s.row(0).serial, "A");
    s.selectOption(1);
    // After the update, "B2" belongs to Port4, so entering it for Port1 is refused as a duplicate.
    EXPECT_TRUE(s.input("B2").stored == false) << "still the code of another port";
    s.selectOption(2);
    EXPECT_TRUE(s.input("B2").stored) << "re-scanning a port's own code is no duplicate";
    ASSERT_TRUE(s.ok());

    // Calling begin again clears every row, so the earlier complete entry yields no tables.
    s.begin(kPorts035);
    EXPECT_FALSE(s.complete());
    EXPECT_FALSE(s.tables());
    EXPECT_EQ(s.row(3).serial, "");
    s.input("A");
    EXPECT_FALSE(s.ok()) << "OK before every port is filled gives no tables";

    BarcodeSession none({});
    // With an empty mask, the only option is the header, yet a code still fills row 0 and enables
    // OK.
    none.begin(0);
    EXPECT_EQ(none.options().size(), 1u);
    none.input("ZERO");
    EXPECT_EQ(none.row(0).serial, "ZERO");
    EXPECT_TRUE(none.okEnabled());
}

// Start with barcodes on the simulated station.
class BarcodeRun : public RunFixture {
public:
    RunRequest request() {
        HeadlessRequest req = loadRunRequest({});
        // A failed load is reported with its error, but the request is still returned to the
        // caller.
        EXPECT_TRUE(req.ok) << req.error;
        req.request.commandLine = false;
        req.request.options.NotPowerOFF = true;
        return req.request;
    }
};

TEST_F(BarcodeRun, StartTakesOnlyACompleteEntryForEveryStartedPort) {
    keepDrives(2);
    editSystem("FUNCTION", "AutoBarCode", "1");
    openAndScan();
    RunRequest r = request();
    ASSERT_TRUE(r.station.System.AutoBarCode);
    // Both drives are present and selected, so ports 0 and 1 each need a complete entry.
    ASSERT_EQ(station->model().sets.PresentPorts & station->model().sets.SelectedPorts, 0x0003);

    // The operator closes the window before every port is filled.
    BarcodeSession entry({});
    // startRun calls this callback for the entry. With only port 0 filled, ok() fails and tables()
    // returns nothing, so the start is refused.
    r.askBarcodes = [&] {
        entry.begin(station->model().sets.SelectedPorts);
        entry.input("BC0000000000000000A0");
        entry.ok();
        return entry.tables();
    };
    EXPECT_FALSE(startRun(r));
    EXPECT_EQ(messagesText(), "E: barcode set not finish\n");

    // An entry completed for port 0 alone does not serve port 1 too.
    messages.all.clear();
    // The switch is made both in the station file and in the request, because the run reads its
    // settings from the request.
    editSystem("FUNCTION", "AutoBarCode", "0");
    editSystem("FUNCTION", "EnableBarCode", "1");
    r.station.System.AutoBarCode = false;
    r.station.System.EnableBarCode = true;
    r.barcodes = BarcodeTables{};
    r.barcodes->serial[0] = "BC0000000000000000A0";
    EXPECT_FALSE(startRun(r));
    EXPECT_EQ(messagesText(), "E: barcode set not finish\n");

    messages.all.clear();
    // With a serial for every started port, the run takes the tables, and each port finishes with
    // the serial scanned for it.
    r.barcodes->serial[1] = "BC0000000000000000A1";
    ASSERT_TRUE(startRun(r)) << messagesText();
    EXPECT_TRUE(started.barcodesTaken);
    const FinishOutcome f = finishRun();
    ASSERT_EQ(f.ports.size(), 2u);
    EXPECT_EQ(f.ports[0].serial, "BC0000000000000000A0");
    EXPECT_EQ(f.ports[1].serial, "BC0000000000000000A1");
}

TEST_F(BarcodeRun, AStationForBarcodesNeverFallsBackToTheSerialRange) {
    keepDrives(1);
    editSystem("FUNCTION", "EnableBarCode", "1");
    openAndScan();
    // The entry was taken by the run before (the front end dropped it), or
    // none was ever completed: the range would give the drive a serial
    // nobody scanned.
    RunRequest r = request();
    EXPECT_FALSE(startRun(r));
    EXPECT_EQ(messagesText(), "E: barcode set not finish\n");
    EXPECT_FALSE(started.barcodesTaken);
    // The refused start leaves SERIALBEGIN untouched, so no serial was drawn from the range.
    IniFile cfg(path("Config/KV5190DL_BiCS5_512GB.ini"));
    EXPECT_EQ(cfg.readString("TESTPROCEDURE", "SERIALBEGIN"), "KA000000000000000001");
}

} // namespace
} // namespace mp::test
