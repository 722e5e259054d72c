// `mpcli power on|off` and the power steps of `mpcli run` on tester
// stations, process after process: the fixture keeps its power between them
// as a real one does.
#include "common/IniFile.h"
#include "tests/common/TempDir.h"
#include "tests/mpcli/CliRun.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

using mp::test::CliRun;
using mp::test::slurp;

class MpcliPower : public ::testing::Test {
protected:
    // A station with a ROM and an ISP drive on the given fixture.
    void make(const std::string& fixture) {
        ASSERT_EQ(tool("mkstation", "'" + home.str() + "' --states rom,isp --fixture " + fixture).exitCode,
                  0);
        edit("Sim/Rig.ini", "Station", "TimeScalePercent", "0");
    }
    void edit(const std::string& rel, const std::string& section, const std::string& key,
              const std::string& value) {
        mp::IniFile ini(home.str() + rel);
        ini.writeString(section, key, value);
        ASSERT_TRUE(ini.saveAs(home.str() + rel));
    }
    // stderr goes to the logs folder, and each call overwrites the one err.txt that err() reads.
    CliRun tool(const std::string& name, const std::string& args) {
        return mp::test::runTool(home.str(), name, args, logs.str() + "err.txt");
    }
    CliRun mpcli(const std::string& args) { return tool("mpcli", args); }
    std::string err() const { return slurp(logs.str() + "err.txt"); }
    bool has(const std::string& text, const std::string& part) const {
        return text.find(part) != std::string::npos;
    }

    mp::test::TempDir home;
    mp::test::TempDir logs; // mkstation wants an empty station folder
};

TEST_F(MpcliPower, PowerOffAndOnLastFromOneProcessToTheNext) {
    make("pcie");
    // Each tester step is printed in order, and a later scan in a new process finds no devices, so
    // the off state outlived the process.
    CliRun r = mpcli("power off");
    ASSERT_EQ(r.exitCode, 0) << r.out << err();
    EXPECT_TRUE(has(r.out, "Wait Tester Disable\nWait Tester power off\nWait system detach device\n"
                           "Tester power off complete\nPower is off\n"))
        << r.out;
    EXPECT_TRUE(has(mpcli("scan").out, "Devices: 0\n"));

    // Power on lists both drives again, with port 2 still in ISP.
    r = mpcli("power on");
    ASSERT_EQ(r.exitCode, 0) << r.out << err();
    EXPECT_TRUE(has(r.out, "Wait Tester power on\nWait Tester enable\nWait system attach device\n"
                           "Tester power on complete\nDevices: 2\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "\n2     ISP  ")) << r.out;
}

TEST_F(MpcliPower, UsbSocketsShowNoCardWhileOffAndCountDownWhenOn) {
    make("usb");
    // USB sockets stay counted while the power is off, but each one shows No Card.
    ASSERT_EQ(mpcli("power off").exitCode, 0) << err();
    const CliRun scan = mpcli("scan");
    EXPECT_TRUE(has(scan.out, "Devices: 2 (USB bridge mode)\n")) << scan.out;
    EXPECT_TRUE(has(scan.out, "\n1     No Card ")) << scan.out;

    const CliRun on = mpcli("power on");
    ASSERT_EQ(on.exitCode, 0) << err();
    // Power on counts down from 10 to 1 before the devices are listed.
    EXPECT_TRUE(has(on.out, "Wait device Power On 10\nWait device Power On 9\n")) << on.out;
    EXPECT_TRUE(has(on.out, "Wait device Power On 1\nDevices: 2 (USB bridge mode)\n")) << on.out;
    EXPECT_TRUE(has(on.out, "\n2     ISP  ")) << on.out;
}

TEST_F(MpcliPower, ARunOnATesterEndsWithPowerOffUnlessKeptOn) {
    make("pcie");
    CliRun r = mpcli("run");
    ASSERT_EQ(r.exitCode, 0) << r.out << err();
    // The power-off steps come before the result table, and a later scan sees no devices.
    EXPECT_TRUE(has(r.out, "Tester power off complete\nPORT  SERIAL")) << r.out;
    EXPECT_TRUE(has(mpcli("scan").out, "Devices: 0\n"));

    // The first run left the power off, so it is turned back on; the final scan's two devices then
    // show that --keep-power left it on.
    ASSERT_EQ(mpcli("power on").exitCode, 0);
    r = mpcli("run --keep-power");
    ASSERT_EQ(r.exitCode, 0) << r.out << err();
    EXPECT_FALSE(has(r.out, "Tester power off")) << r.out;
    EXPECT_TRUE(has(mpcli("scan").out, "Devices: 2\n"));
}

TEST_F(MpcliPower, RepeatRunsAgainAfterPowerOnAndStopsAtARefusal) {
    make("pcie");
    CliRun r = mpcli("run --repeat 2");
    ASSERT_EQ(r.exitCode, 0) << r.out << err();
    const size_t second = r.out.find("Run 2 of 2\n");
    ASSERT_NE(second, std::string::npos) << r.out;
    EXPECT_TRUE(has(r.out, "Run 1 of 2\nPORT  SERIAL")) << r.out;
    EXPECT_TRUE(has(r.out.substr(0, second), "Tester power on complete\n")) << r.out;
    // Run 1 takes serials 01 and 02 and run 2 gives port 1 03, so port 2 ends with 04.
    EXPECT_TRUE(has(r.out.substr(second), "   2  KA000000000000000004  PASS ")) << r.out;

    // The third installer run (the power on before run 2) fails: the repeat
    // stops there with a refusal.
    edit("Sim/Rig.ini", "Station", "InstallerFault", "fail");
    edit("Sim/Rig.ini", "Station", "InstallerFaultAt", "3");
    ASSERT_EQ(mpcli("power on").exitCode, 0);
    r = mpcli("run --repeat 3");
    // The refusal exits 2 before Run 2 starts, and stderr names the failing installer call.
    EXPECT_EQ(r.exitCode, 2) << r.out << err();
    EXPECT_TRUE(has(r.out, "Run 1 of 3\n")) << r.out;
    EXPECT_FALSE(has(r.out, "Run 2 of 3\n")) << r.out;
    EXPECT_TRUE(has(err(), "The driver installer failed (rescan -sync): exit code 1")) << err();
}

TEST_F(MpcliPower, LabelsThatWouldBreakTheFormatScriptAreRefused) {
    make("none");
    // A newline, a double quote or an over-long label is refused with exit 2 before any run
    // starts; 'A&B' on port 2 alone is accepted.
    for (const char* label : {"'A\nB'", "'A\"B'", "'TooLongLabel'"}) {
        SCOPED_TRACE(label);
        const CliRun r = mpcli(std::string("run --label ") + label);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_FALSE(has(r.out, "PORT")) << "no run starts";
        EXPECT_TRUE(has(err(), "mpcli: The disk label ")) << err();
    }
    EXPECT_EQ(mpcli("run --label 'A&B' --ports 2").exitCode, 0) << err();
    // An unknown power argument exits 2.
    EXPECT_EQ(mpcli("power sideways").exitCode, 2);
}

} // namespace
