// The drives as the next process meets them on a simulated station: a
// controller keeps what it runs until the station's power cycles, so a tool
// killed in the middle of a run leaves drives running MPISP, and the next
// run finishes them all without handing out a serial twice.
#include "common/IniFile.h"
#include "tests/common/TempDir.h"
#include "tests/mpcli/CliRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using mp::test::CliRun;
using mp::test::slurp;

class MpcliKeptState : public ::testing::Test {
public: // the cases' steps use them too
    void make(const std::string& args) {
        ASSERT_EQ(tool("mkstation", "'" + home.str() + "' " + args).exitCode, 0) << err();
        edit("Sim/Rig.ini", "Station", "TimeScalePercent", "0");
    }
    void edit(const std::string& rel, const std::string& section, const std::string& key,
              const std::string& value) {
        mp::IniFile ini(home.str() + rel);
        ini.writeString(section, key, value);
        ASSERT_TRUE(ini.saveAs(home.str() + rel));
    }
    std::string readKey(const std::string& rel, const std::string& section, const std::string& key) {
        return mp::IniFile(home.str() + rel).readString(section, key);
    }
    CliRun tool(const std::string& name, const std::string& args) {
        return mp::test::runTool(home.str(), name, args, logs.str() + "err.txt");
    }
    CliRun mpcli(const std::string& args) { return tool("mpcli", args); }
    std::string err() const { return slurp(logs.str() + "err.txt"); }

    // `mpcli run` in the background, its live view going to `out`.
    pid_t startRun(const std::string& out) {
        const std::string program = std::string(MPTOOL_BINARY_DIR) + "/bin/mpcli";
        const std::string env = "MPTOOL_HOME=" + home.str();
        pid_t pid = fork();
        if (pid == 0) {
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0) _exit(127);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::putenv(const_cast<char*>(env.c_str()));
            ::execl(program.c_str(), program.c_str(), "run", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }

    mp::test::TempDir home;
    mp::test::TempDir logs; // mkstation wants an empty station folder
};

std::string modeColumns(const std::string& scan) {
    std::string modes;
    std::regex row("\n(\\d+) +(ROM|MPISP|ISP|RDT) ");
    for (std::sregex_iterator it(scan.begin(), scan.end(), row), end; it != end; ++it)
        modes += (*it)[1].str() + ":" + (*it)[2].str() + " ";
    return modes;
}

std::vector<std::string> serialsIn(const std::string& text) {
    std::vector<std::string> out;
    std::regex serial("KA\\d{18}");
    for (std::sregex_iterator it(text.begin(), text.end(), serial), end; it != end; ++it)
        out.push_back(it->str());
    return out;
}

bool waitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A failed SPI download leaves the drive forced into ROM: every later
// process finds it there until the power cycles, whichever way it does.
TEST_F(MpcliKeptState, ADriveForcedIntoRomStaysThereUntilThePowerCycles) {
    struct Case {
        const char* what;
        const char* fixture;
        const char* spi;
        std::function<void(MpcliKeptState&)> powerCycle;
    } cases[] = {
        {"the station's mains", "none", "spi",
         [](MpcliKeptState& t) {
             const CliRun r = t.tool("mkstation", "--power-cycle '" + t.home.str() + "'");
             ASSERT_EQ(r.exitCode, 0) << t.err();
             EXPECT_NE(r.out.find("power-cycled: 1 drive(s)"), std::string::npos) << r.out;
         }},
        {"the tester's Power OFF and ON", "pcie", "spi --keep-power",
         [](MpcliKeptState& t) {
             ASSERT_EQ(t.mpcli("power off").exitCode, 0) << t.err();
             ASSERT_EQ(t.mpcli("power on").exitCode, 0) << t.err();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(home.str());
        std::filesystem::create_directories(home.str());
        make("--states isp --fixture " + std::string(c.fixture));
        std::filesystem::remove(home.str() + "firmware/SPI5190DL.bin");

        const CliRun spi = mpcli(c.spi);
        EXPECT_EQ(spi.exitCode, 1);
        EXPECT_NE(spi.out.find("SPI5190DL.bin not found"), std::string::npos) << spi.out;
        for (int process = 0; process < 2; ++process)
            EXPECT_EQ(modeColumns(mpcli("scan").out), "1:ROM ") << "process " << process;

        c.powerCycle(*this);
        const CliRun scan = mpcli("scan");
        EXPECT_EQ(modeColumns(scan.out), "1:ISP ") << scan.out;
        EXPECT_NE(scan.out.find("SIM00000000000000001"), std::string::npos) << scan.out;
    }
}

// Killed at a hold point, the run leaves its drives where they were: in
// MPISP, or with the killed run's serial already in their flash. The next
// run finishes every drive with serials of its own.
TEST_F(MpcliKeptState, ARunKilledMidwayIsRunAgainAndNoSerialIsUsedTwice) {
    struct Case {
        const char* hold;    // System.ini switch
        const char* file;    // the file the held workers wait on
        const char* reached; // the step every port has shown before the kill
        const char* modes;   // as a scan finds them after the kill; empty: not checked
    } cases[] = {
        {"WaitMpIsp", "WaitMPISP.txt", "15% Memory Initial", "1:MPISP 2:MPISP 3:MPISP "},
        // The reset is under way when the first port holds: the others may
        // still be in MPISP.
        {"WaitResetCPU", "WaitResetCPU.txt", "87% Reset Device", ""},
    };
    const std::string config = "Config/KV5190DL_BiCS5_512GB.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hold);
        std::filesystem::remove_all(home.str());
        std::filesystem::create_directories(home.str());
        make("--states rom,mpisp,isp");
        edit("System.ini", "FUNCTION", c.hold, "1");
        // The hold's waits pass on the station's clock at once; the run's
        // time limit must not end it before the kill.
        edit("System.ini", "INITIAL", "InitCardCmdTimeOut", "2000000000");
        const std::string firstSerial = readKey(config, "TESTPROCEDURE", "SERIALBEGIN");

        const std::string live = logs.str() + "live.txt";
        const pid_t run = startRun(live);
        ASSERT_GT(run, 0);
        const std::string holdFile = home.str() + c.file;
        const bool held = waitFor([&] {
            const std::string view = slurp(live);
            size_t ports = 0;
            for (size_t at = view.find(c.reached); at != std::string::npos; at = view.find(c.reached, at + 1))
                ++ports;
            return ports == 3 && std::filesystem::exists(holdFile);
        });
        // The mains of a station a tool is working on stay on.
        if (held) EXPECT_EQ(tool("mkstation", "--power-cycle '" + home.str() + "'").exitCode, 2) << err();
        ::kill(run, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(run, &status, 0), run);
        ASSERT_TRUE(held) << slurp(live);
        ASSERT_TRUE(WIFSIGNALED(status)) << "killed mid-run, not ended\n" << slurp(live);

        // What the killed run took: the serials from the first up to the
        // configuration's next one.
        const std::string nextSerial = readKey(config, "TESTPROCEDURE", "SERIALBEGIN");
        ASSERT_LT(firstSerial, nextSerial) << "the serials were taken before any drive got one";
        const CliRun afterKill = mpcli("scan");
        if (*c.modes) EXPECT_EQ(modeColumns(afterKill.out), c.modes) << afterKill.out;
        for (const std::string& s : serialsIn(afterKill.out)) {
            EXPECT_GE(s, firstSerial);
            EXPECT_LT(s, nextSerial);
        }

        edit("System.ini", "FUNCTION", c.hold, "0");
        std::filesystem::remove(holdFile);
        const CliRun again = mpcli("run --json");
        ASSERT_EQ(again.exitCode, 0) << again.out << err();
        EXPECT_NE(again.out.find("\"passed\":3,\"failed\":0"), std::string::npos) << again.out;

        std::string log;
        for (const auto& f : std::filesystem::directory_iterator(home.str() + "Log File"))
            if (f.path().extension() == ".txt")
                log += slurp(f.path().string()); // not the run history's database
        const std::vector<std::string> logged = serialsIn(log);
        const std::set<std::string> distinct(logged.begin(), logged.end());
        EXPECT_EQ(logged.size(), 3u) << log;
        EXPECT_EQ(distinct.size(), logged.size()) << log;
        for (const std::string& s : logged)
            EXPECT_GE(s, nextSerial) << "a serial the killed run handed out";
        const std::vector<std::string> onDrives = serialsIn(mpcli("scan").out);
        EXPECT_EQ(std::set<std::string>(onDrives.begin(), onDrives.end()), distinct);
        EXPECT_EQ(onDrives.size(), 3u);
    }
}

} // namespace
