// `mpcli drives`: every drive discovery finds, KV5190DL or not, through the
// built executable on a simulated station.
#include "CliRun.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The rig has a single drive in isp state, and the JSON must show it found through the miniport
// path with the vendor command answered.
TEST(MpcliDrives, listsEveryDriveWithTheVendorCommandsAnswer) {
    mp::test::TempDir home;
    std::filesystem::create_directories(home.str() + "Sim");
    std::ofstream(home.str() + "Sim/Rig.ini") << "[Station]\nFixture=none\nDrives=D1\n\n[D1]\nState=isp\n";

    const auto json = mp::test::runTool(home.str(), "mpcli", "drives --json");
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_NE(json.out.find("\"path\":\"miniport\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"vendorCommand\":\"answered\""), std::string::npos) << json.out;
    // No listed drive may report a failed read.
    EXPECT_EQ(json.out.find("\"read\":false"), std::string::npos) << json.out;

    const auto smart = mp::test::runTool(home.str(), "mpcli", "drives --smart --json");
    EXPECT_EQ(smart.exitCode, 0);
    EXPECT_NE(smart.out.find("\"temperatureKelvin\":"), std::string::npos) << smart.out;

    // drives does not accept --port, so the argument is refused with usage status 2.
    EXPECT_EQ(mp::test::runTool(home.str(), "mpcli", "drives --port 1").exitCode, 2);
}

} // namespace
