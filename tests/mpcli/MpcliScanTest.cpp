// `mpcli scan` end to end: a simulated station with four drives, one in each
// firmware state, run through the built executable.
#include "tests/common/TempDir.h"
#include "tests/mpcli/CliRun.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

namespace {

using mp::test::CliRun;

// Each test goes through this wrapper, so a call names only the arguments; home is the folder
// whose Sim/Rig.ini the test wrote.
CliRun runMpcli(const std::string& home, const std::string& args) {
    return mp::test::runTool(home, "mpcli", args);
}

class MpcliScan : public ::testing::Test {
protected:
    void SetUp() override {
        // The ofstream below does not create folders, so Sim must exist first or the rig is never
        // written.
        std::filesystem::create_directories(home.str() + "Sim");
        // Four drives in the order D1 to D4, one per firmware state; the tests expect them on
        // ports 1 to 4 in that order.
        std::ofstream(home.str() + "Sim/Rig.ini") << "[Station]\nFixture=none\nDrives=D1,D2,D3,D4\n\n"
                                                     "[D1]\nState=rom\n\n[D2]\nState=mpisp\n\n"
                                                     "[D3]\nState=isp\n\n[D4]\nState=rdt\n";
    }
    mp::test::TempDir home;
};

TEST_F(MpcliScan, FourDrivesShowTheirFirmwareStates) {
    const CliRun r = runMpcli(home.str(), "scan --json");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // Listed in the Drives order, so modes[p] belongs to port p + 1.
    const char* modes[] = {"ROM", "MPISP", "ISP", "RDT"};
    for (int p = 0; p < 4; ++p) {
        // The anchor includes present:true, so only an occupied port's object can match, and the
        // searches below start from it.
        const std::string port = "{\"port\":" + std::to_string(p + 1) + ",\"present\":true";
        const size_t at = r.out.find(port);
        ASSERT_NE(at, std::string::npos) << p;
        EXPECT_NE(r.out.find("\"mode\":\"" + std::string(modes[p]) + "\"", at), std::string::npos) << p;
        EXPECT_NE(r.out.find("\"caption\":\"[Port" + std::to_string(p + 1) + "]FW Rev:", at),
                  std::string::npos);
    }
    // Ports 5 to 12 have no drive; each must appear as the exact empty object, with blank texts
    // and zero capacity.
    for (int p = 5; p <= 12; ++p) {
        EXPECT_NE(
            r.out.find("{\"port\":" + std::to_string(p) +
                       ",\"present\":false,\"button\":\"\",\"caption\":\"[Port" + std::to_string(p) +
                       "]\",\"mode\":\"\",\"status\":\"\",\"capacityBytes\":0,\"model\":\"\",\"serial\":\"\","
                       "\"firmware\":\"\"}"),
            std::string::npos)
            << p;
    }
    // The drive's identity, trimmed, beside the panel texts.
    EXPECT_NE(r.out.find("\"capacityBytes\":512110190592,\"model\":\"KV5190DL SIM SSD\",\"serial\":"
                         "\"SIM0000000000000001\",\"firmware\":\"SIM10001\"}"),
              std::string::npos)
        << r.out;
}

TEST_F(MpcliScan, TextOutputIsOneRowPerPort) {
    const CliRun r = runMpcli(home.str(), "scan");
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("PORT  MODE   CAPACITY  MODEL             SERIAL               FIRMWARE  STATUS\n"),
              std::string::npos)
        << r.out;
    // Capacity is shown in decimal units: 512110190592 bytes / 10^9 = 512.11, printed as 512.1 GB.
    EXPECT_NE(r.out.find("\n4     RDT    512.1 GB  KV5190DL SIM SSD  SIM0000000000000001  SIM10001  -\n"),
              std::string::npos)
        << r.out;
    // An empty port prints dashes in every column and No device as its status.
    EXPECT_NE(
        r.out.find("\n12    -      -         -                 -                    -         No device\n"),
        std::string::npos)
        << r.out;
}

// USB bridge mode: sockets on two tester hubs, one of them empty. The ports
// follow the sockets' USB location words (hub, port count, port), the second
// hub continuing after the first hub's four ports; a fixed-port file, once
// present, decides instead and leaves ports it does not name empty.
TEST_F(MpcliScan, BridgeSocketsTakeTheirPortsByLocation) {
    // Replaces the rig SetUp wrote: two hubs of four ports each, sockets placed by Hub and Port,
    // and D4 a socket with no card.
    std::ofstream(home.str() + "Sim/Rig.ini", std::ios::trunc)
        << "[Station]\nFixture=usb\nTesterHubs=2\nHubPorts=4\nSocketPortInfo=0\nDrives=D1,D2,D3,D4\n\n"
           "[D1]\nState=rom\nHub=0\nPort=2\n\n[D2]\nState=mpisp\nHub=1\nPort=1\n\n"
           "[D3]\nState=isp\nHub=0\nPort=4\n\n[D4]\nHub=0\nPort=1\nEmpty=1\n";
    // Turns bridge support on; the JSON is then expected to report usbBridgeMode as true.
    std::ofstream(home.str() + "System.ini") << "[FUNCTION]\r\nUsbBridgeSupport=1\r\n";

    // Returns port p's object up to but not including its first }, or an empty string when absent,
    // so the finds below fail instead of throwing.
    auto port = [](const std::string& out, int p) {
        const size_t at = out.find("{\"port\":" + std::to_string(p) + ",");
        return at == std::string::npos ? std::string() : out.substr(at, out.find('}', at) - at);
    };
    CliRun r = runMpcli(home.str(), "scan --json");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("\"usbBridgeMode\":true"), std::string::npos);
    // Port 1 is D4 at hub 0 port 1: a socket without a card still ends its button text with its
    // location word, but has blank FW Rev, MN and SN lines and mode No Card.
    EXPECT_NE(port(r.out, 1).find(
                  "Port:80020401\",\"caption\":\"[Port1]FW Rev:\\n\\rMN:\\n\\rSN:\",\"mode\":\"No Card\""),
              std::string::npos)
        << port(r.out, 1);
    EXPECT_NE(port(r.out, 2).find("\\n\\rDisk1:2MB\\n\\rPort:80020402\""), std::string::npos)
        << port(r.out, 2);
    EXPECT_NE(port(r.out, 2).find("\"mode\":\"ROM\""), std::string::npos);
    EXPECT_NE(port(r.out, 3).find("\"present\":false"), std::string::npos);
    EXPECT_NE(port(r.out, 4).find("Port:80020404\""), std::string::npos) << port(r.out, 4);
    // D2 is on hub 1 port 1; the second hub continues after the first hub's four ports, so it
    // lands on 4 + 1 = port 5.
    EXPECT_NE(port(r.out, 5).find("Port:81030401\""), std::string::npos) << port(r.out, 5);
    EXPECT_NE(port(r.out, 5).find("\"mode\":\"MPISP\""), std::string::npos);

    std::filesystem::create_directories(home.str() + "Sim/Host/C");
    // Entry 1 is blank, entry 2 carries D2's word with a 0x prefix, entry 5 D3's word without one,
    // and entry 7 a word no socket has.
    std::ofstream(home.str() + "Sim/Host/C/FixUsbPort.set")
        << "[INITIAL]\r\nPORTINDEX1=\r\nPORTINDEX2=0x81030401\r\nPORTINDEX5=80020404\r\nPORTINDEX7="
           "DEADBEEF\r\n";
    r = runMpcli(home.str(), "scan --json");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(port(r.out, 2).find("Port:81030401\""), std::string::npos) << port(r.out, 2);
    EXPECT_NE(port(r.out, 5).find("Port:80020404\""), std::string::npos) << port(r.out, 5);
    // Blank, unmatched and unnamed entries all leave their ports empty, even where the hub layout
    // had placed a socket.
    for (int p : {1, 3, 4, 6, 7, 12})
        EXPECT_NE(port(r.out, p).find("\"present\":false,\"button\":\"\""), std::string::npos) << p;
}

// No command, an unknown option and an unknown command are all usage errors.
TEST_F(MpcliScan, UsageErrorsExitWithTwo) {
    EXPECT_EQ(runMpcli(home.str(), "").exitCode, 2);
    EXPECT_EQ(runMpcli(home.str(), "scan --bogus").exitCode, 2);
    EXPECT_EQ(runMpcli(home.str(), "frobnicate").exitCode, 2);
}

} // namespace
