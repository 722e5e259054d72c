// `mpcli run` end to end on a demo station: the production pass, its JSON
// summary and exit statuses, and the drives as a later process finds them.
#include "common/IniFile.h"
#include "tests/common/TempDir.h"
#include "tests/mpcli/CliRun.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using mp::test::CliRun;
using mp::test::slurp;

// Runs a tool of the build in the station folder; stderr goes to errPath.
CliRun run(const std::string& home, const std::string& tool, const std::string& args,
           const std::string& errPath = "/dev/null") {
    return mp::test::runTool(home, tool, args, errPath);
}

class MpcliRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(run(home.str(), "mkstation", "'" + home.str() + "' --states rom,isp").exitCode, 0);
        edit("Sim/Rig.ini", "Station", "TimeScalePercent", "0");
    }
    void edit(const std::string& rel, const std::string& section, const std::string& key,
              const std::string& value) {
        mp::IniFile ini(home.str() + rel);
        ini.writeString(section, key, value);
        ASSERT_TRUE(ini.saveAs(home.str() + rel));
    }
    mp::test::TempDir home;
    std::string err() const { return slurp(home.str() + "err.txt"); }
};

TEST_F(MpcliRun, ProgramsTheDrivesAndAnotherProcessSeesThemFinished) {
    const CliRun r = run(home.str(), "mpcli", "run --json", home.str() + "err.txt");
    ASSERT_EQ(r.exitCode, 0) << r.out << err();
    EXPECT_EQ(r.out.find("Port 1:"), std::string::npos) << "the live view goes to stderr with --json";
    EXPECT_NE(
        r.out.find("{\"ports\":[{\"port\":1,\"serial\":\"KA000000000000000001\",\"result\":\"PASS\","
                   "\"resultCode\":0,\"status\":\"Initial card Successful, Pretest Total FBlock Bad:12 \","
                   "\"start\":\""),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("],\"passed\":2,\"failed\":0}\n"), std::string::npos) << r.out;
    EXPECT_NE(err().find("Port 2: 100% Initial card Successful"), std::string::npos) << err();

    const CliRun scan = run(home.str(), "mpcli", "scan --json");
    ASSERT_EQ(scan.exitCode, 0);
    EXPECT_NE(scan.out.find("\"mode\":\"ISP\",\"status\":\"\",\"capacityBytes\":512110190592,\"model\":"
                            "\"KV5190DL 512GB NVMe SSD\",\"serial\":\"KA000000000000000002\""),
              std::string::npos)
        << scan.out;
}

TEST_F(MpcliRun, ExitStatusesSayPassedFailedOrRefused) {
    // A port list chooses the ports; a failing drive makes the run fail.
    edit("Sim/Rig.ini", "Drive1", "PretestCode", "0x0D01");
    CliRun r = run(home.str(), "mpcli", "run --ports 2");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("   2  KA000000000000000001  FAIL    0x00000D01  Pretest error (Error Code:0D01"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("\n   1  "), std::string::npos) << r.out;

    edit("Config/KV5190DL_BiCS5_512GB.ini", "TESTPROCEDURE", "FlashPartNum", "");
    r = run(home.str(), "mpcli", "run", home.str() + "err.txt");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(err().find("No flash seleted, Please select flash first !!"), std::string::npos) << err();

    EXPECT_EQ(run(home.str(), "mpcli", "run --ports 13").exitCode, 2);
    EXPECT_EQ(run(home.str(), "mpcli", "run --config Nope").exitCode, 2);
}

// The tool runs as root on a station: a link planted in place of the day's
// log or of a status file is never written through. The log line is
// refused with a message naming the link; the status file is replaced.
TEST_F(MpcliRun, LinksPlantedInPlaceOfItsFilesAreNotWrittenThrough) {
    namespace fs = std::filesystem;
    const std::string outside = home.str() + "outside.txt";
    std::FILE* made = std::fopen(outside.c_str(), "w");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    fs::create_directories(home.str() + "Log File");
    fs::create_directories(home.str() + "TestResult");
    std::vector<std::string> logs;
    // Today's file, and tomorrow's in case the run ends after midnight.
    for (int day = 0; day < 2; ++day) {
        const std::time_t t = std::time(nullptr) + day * 86400;
        std::tm tm{};
        localtime_r(&t, &tm);
        char name[32];
        std::snprintf(name, sizeof name, "%04d%02d%02d_000.txt", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday);
        logs.push_back(home.str() + "Log File/" + name);
        fs::create_symlink(outside, logs.back());
    }
    fs::create_symlink(outside, home.str() + "TestResult/Disk0_InitCardStatus.txt");

    const CliRun r = run(home.str(), "mpcli", "run", home.str() + "err.txt");
    EXPECT_EQ(r.exitCode, 0) << r.out << err();
    EXPECT_EQ(fs::file_size(outside), 0u);
    EXPECT_NE(err().find("mpcli: The run log could not be written: " + logs[0] +
                         " is a symbolic link; the tool does not write through links"),
              std::string::npos)
        << err();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(home.str() + "TestResult/Disk0_InitCardStatus.txt")));
}

} // namespace

namespace {

TEST_F(MpcliRun, ASerialChangeThatLeavesARequestedPortUnchangedFails) {
    // The first run builds the file set and leaves two finished drives.
    ASSERT_EQ(run(home.str(), "mpcli", "run").exitCode, 0);
    const std::string setting = home.str() + "Setting.Set";
    auto writeSetting = [&](const std::string& text) {
        FILE* f = std::fopen(setting.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    };
    writeSetting("[SNINDICATOR]\r\nENSNINDICATOR=1\r\nPHYSICALDRIVE1_SN=NEWSERIAL0001\r\n");
    CliRun r = run(home.str(), "mpcli", "snchange --ports 1,2", home.str() + "err.txt");
    EXPECT_EQ(r.exitCode, 1) << r.out << err();
    EXPECT_NE(r.out.find("   1  NEWSERIAL0001         PASS"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   2  -                     FAIL    0x0000FFFE  \"Setting.Set\" cannot change this "
                         "port: PHYSICALDRIVE2_SN is missing"),
              std::string::npos)
        << r.out;

    writeSetting("[SNINDICATOR]\r\nENSNINDICATOR=1\r\nPHYSICALDRIVE1_SN=NEWSERIAL0001\r\n"
                 "PHYSICALDRIVE2_SN=NEWSERIAL0002\r\n");
    r = run(home.str(), "mpcli", "snchange --ports 1,2", home.str() + "err.txt");
    EXPECT_EQ(r.exitCode, 0) << r.out << err();
}

} // namespace
