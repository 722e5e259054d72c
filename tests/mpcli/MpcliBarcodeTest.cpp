// `mpcli run --barcodes FILE`: the drives get the file's serials through the
// same barcode entry the window's scan fills; a station that asks for
// barcodes at every Start refuses a run without them.
#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "tests/common/TempDir.h"
#include "tests/mpcli/CliRun.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using mp::test::CliRun;

// Each test gets a fresh temporary station folder that mkstation fills with two drives (states rom
// and isp), then edits its INI files; both tests depend on AutoBarCode being on.
class MpcliBarcodes : public ::testing::Test {
protected:
    void SetUp() override {
        // An ASSERT in SetUp ends the test before its body when mkstation fails, so no test runs
        // against a half-built station.
        ASSERT_EQ(
            mp::test::runTool(home.str(), "mkstation", "'" + home.str() + "' --states rom,isp").exitCode, 0);
        edit("Sim/Rig.ini", "Station", "TimeScalePercent", "0");
        // Turning AutoBarCode on is what makes the second test's plain `run` refuse to start
        // without barcodes.
        edit("System.ini", "FUNCTION", "AutoBarCode", "1");
    }
    // Loads the file, changes one key and saves it back to the same path; a failing ASSERT here
    // only returns from the helper, but still marks the test failed.
    void edit(const std::string& rel, const std::string& section, const std::string& key,
              const std::string& value) {
        mp::IniFile ini(home.str() + rel);
        ini.writeString(section, key, value);
        ASSERT_TRUE(ini.saveAs(home.str() + rel));
    }
    // Standard error goes to err.txt in the station folder and is overwritten by each call, so
    // err() always shows the latest run's messages.
    CliRun run(const std::string& args) {
        return mp::test::runTool(home.str(), "mpcli", args, home.str() + "err.txt");
    }
    // Rewrites codes.txt on every call and returns its path for quoting into the arguments; EXPECT
    // is used because an ASSERT cannot sit in a function that returns a value.
    std::string barcodes(const std::string& text) {
        const std::string path = home.str() + "codes.txt";
        EXPECT_TRUE(mp::writeFileAtomic(path, text));
        return path;
    }
    std::string err() const { return mp::test::slurp(home.str() + "err.txt"); }
    mp::test::TempDir home;
};

// Each line is "port,serial", listed port 2 first; the table still prints rows in port order, and
// a later scan shows the serials stayed on the drives.
TEST_F(MpcliBarcodes, TheDrivesGetTheFilesSerialsAndTheTableItsSummary) {
    const CliRun r =
        run("run --barcodes '" + barcodes("2,KA000000000000000777\n1,KA000000000000000555\n") + "'");
    ASSERT_EQ(r.exitCode, 0) << r.out << err();
    EXPECT_NE(r.out.find("   1  KA000000000000000555  PASS"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   2  KA000000000000000777  PASS"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n2 passed, 0 failed\n")) << r.out;

    // Called directly rather than through run(), so its standard error goes to /dev/null and
    // err.txt is left alone.
    const CliRun scan = mp::test::runTool(home.str(), "mpcli", "scan");
    EXPECT_NE(scan.out.find("KA000000000000000555"), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("KA000000000000000777"), std::string::npos) << scan.out;
}

TEST_F(MpcliBarcodes, WithoutAFileOrWithARefusedCodeNothingRuns) {
    CliRun r = run("run");
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_NE(err().find("barcode set not finish"), std::string::npos) << err();

    // One code per line in port order; the second repeats the first.
    r = run("run --barcodes '" + barcodes("KA000000000000000555\nKA000000000000000555\n") + "'");
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_NE(err().find("line 2: SN refused: already scanned for Port1"), std::string::npos) << err();

    r = run("run --barcodes '" + home.str() + "missing.txt'");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(err().find("cannot read the barcode file"), std::string::npos) << err();

    // Only the exit status is checked: --repeat 2 together with --barcodes is a usage error (2).
    EXPECT_EQ(run("run --repeat 2 --barcodes '" + barcodes("KA000000000000000555\n") + "'").exitCode, 2);

    // Nothing ran: the drives keep their serials.
    const CliRun scan = mp::test::runTool(home.str(), "mpcli", "scan");
    EXPECT_EQ(scan.out.find("KA000000000000000555"), std::string::npos) << scan.out;
}

} // namespace
