// `mpcli identify-ctrl|identify-ns|smart|flashmap|mpinfo|badinfo` through the
// built executable: the output forms and the exit statuses.
#include "CliRun.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using mp::test::CliRun;

// Splits on '\n'; getline yields no empty last piece after a trailing newline, so "a\nb\n" gives
// two lines.
std::vector<std::string> linesOf(const std::string& out) {
    std::vector<std::string> l;
    std::istringstream in(out);
    for (std::string s; std::getline(in, s);)
        l.push_back(s);
    return l;
}

// Writes Rig.ini by hand with two drives; the cases below treat port 1 as the rom drive and port 2
// as the isp drive.
class MpcliDiag : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(home.str() + "Sim");
        std::ofstream(home.str() + "Sim/Rig.ini") << "[Station]\nFixture=none\nDrives=D1,D2\n\n"
                                                     "[D1]\nState=rom\n\n[D2]\nState=isp\n";
    }
    // Standard output, and standard error in `err`.
    CliRun mpcli(const std::string& args, std::string* err = nullptr) {
        // One shared stderr.txt that each call overwrites; it is read back only when the caller
        // asks for it.
        const std::string errFile = home.str() + "stderr.txt";
        CliRun r = mp::test::runTool(home.str(), "mpcli", args, errFile);
        if (err) *err = mp::test::slurp(errFile);
        return r;
    }
    mp::test::TempDir home;
};

TEST_F(MpcliDiag, RowsRawDumpAndJson) {
    const CliRun rows = mpcli("identify-ctrl --port 2");
    ASSERT_EQ(rows.exitCode, 0);
    const auto lines = linesOf(rows.out);
    ASSERT_GT(lines.size(), 27u);
    EXPECT_EQ(lines[0].substr(0, lines[0].find('\t')), "Byte0-1: PCI Vendor ID(VID)");
    EXPECT_EQ(lines[2], "Byte4-23: Serial Number(SN)\tSIM0000000000000001 ");
    // A bit group's row has an empty item, as in the window's list.
    EXPECT_NE(rows.out.find("\n\tController supports Format NVM\n"), std::string::npos);
    // Every row has the form item<TAB>description, so each line holds exactly one tab, even when
    // the item is empty.
    for (const auto& l : lines)
        EXPECT_EQ(std::count(l.begin(), l.end(), '\t'), 1) << l;

    // --raw: the rows, then the 4096 bytes 16 a line.
    const auto raw = linesOf(mpcli("identify-ctrl --port 2 --raw").out);
    // 4096 bytes at 16 per line add 256 lines after the unchanged rows.
    ASSERT_EQ(raw.size(), lines.size() + 256);
    EXPECT_TRUE(std::equal(lines.begin(), lines.end(), raw.begin()));
    EXPECT_EQ(raw[lines.size()].substr(0, 5), "0000 ");
    // The last dump line starts at offset 0x0FF0 = 4080, which is 4096 − 16.
    EXPECT_EQ(raw.back().substr(0, 5), "0FF0 ");

    const CliRun json = mpcli("identify-ctrl --port 2 --json");
    ASSERT_EQ(json.exitCode, 0);
    EXPECT_EQ(json.out.rfind("{\"view\":\"identify-ctrl\",\"port\":2,\"rows\":[", 0), 0u) << json.out;
    EXPECT_NE(
        json.out.find("{\"item\":\"Byte4-23: Serial Number(SN)\",\"description\":\"SIM0000000000000001 \"}"),
        std::string::npos);
    const size_t hex = json.out.find("\"raw\":\"");
    ASSERT_NE(hex, std::string::npos);
    // The raw field holds each of the 4096 bytes as two hex digits, so 8192 characters sit between
    // its quotes.
    EXPECT_EQ(json.out.find('"', hex + 7) - (hex + 7), 8192u);

    // The flash map's memos, one row per line: the rig's 4 channels of 2
    // CEs each.
    const auto map = linesOf(mpcli("flashmap --port 2").out);
    // The map shows 4 channels × 4 CE rows = 16 lines; CE2 and CE3 of each channel print dashes
    // because the rig has only 2 CEs per channel.
    ASSERT_EQ(map.size(), 16u);
    EXPECT_EQ(map[0], "CHANNEL 0\tCE0  98 3C 98 B3 76 72");
    EXPECT_EQ(map[2], "CHANNEL 0\tCE2  -- -- -- -- -- --");
    EXPECT_EQ(map[13], "CHANNEL 3\tCE1  98 3C 98 B3 76 72");
    EXPECT_EQ(map[15], "CHANNEL 3\tCE3  -- -- -- -- -- --");
}

TEST_F(MpcliDiag, ExitStatuses) {
    struct Case {
        const char* args;
        int exit;
        const char* message; // on standard error
    };
    // Exit 1 means the command ran and failed; exit 2 means the arguments were refused.
    const Case cases[] = {
        {"smart --port 2", 0, ""},
        {"smart --port 1", 1, "Get Smart fail!!"},          // the boot ROM has no SMART log
        {"identify-ns --port 7", 1, "has no usable drive"}, // nothing at port 7
        {"badinfo --port 1", 1, "not in ISP firmware"},
        {"badinfo --port 2", 1, "Load MpIsp file fail!!"},
        {"identify-ctrl", 2, "needs --port"},
        {"identify-ctrl --port 13", 2, "from 1 to 12"},
        {"mpinfo --port 2 --hex", 2, "unknown option"},
    };
    for (const Case& c : cases) {
        std::string err;
        const CliRun r = mpcli(c.args, &err);
        EXPECT_EQ(r.exitCode, c.exit) << c.args << "\n" << err;
        // For the success case the message is "", and find("") returns 0, so only the exit status
        // is really checked.
        EXPECT_NE(err.find(c.message), std::string::npos) << c.args << "\n" << err;
        // A failing command must print nothing on standard output; everything goes to standard
        // error.
        if (c.exit != 0) {
            EXPECT_EQ(r.out, "") << c.args;
        }
    }
}

// The bad-block summary as the form shows it: the drive line once, then the
// memo's lines.
TEST(MpcliBadInfo, TheDriveLineOnceThenTheSummary) {
    // This test builds the station with mkstation instead of a hand-written Rig.ini.
    mp::test::TempDir home;
    ASSERT_EQ(mp::test::runTool(home.str(), "mkstation", "'" + home.str() + "' --states rom,isp").exitCode,
              0);
    const CliRun r = mp::test::runTool(home.str(), "mpcli", "badinfo --port 2");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const auto lines = linesOf(r.out);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0].rfind("Disk1:", 0), 0u) << lines[0];
    // The drive line must not end in a space.
    EXPECT_NE(lines[0].back(), ' ');
    EXPECT_EQ(lines[1], "----------  Total  -----------");
    EXPECT_EQ(lines[2], "       CH0   CH1   CH2   CH3");
    EXPECT_EQ(lines.back(), std::string(30, '-'));
    // The drive line appears only once, at the top, and never again among the memo's lines.
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].find("Disk1:"), std::string::npos) << lines[i];

    const CliRun json = mp::test::runTool(home.str(), "mpcli", "badinfo --port 2 --json");
    ASSERT_EQ(json.exitCode, 0);
    // The JSON "disk" field must match the first text line exactly, so both output forms share the
    // drive line.
    EXPECT_EQ(json.out.rfind("{\"view\":\"badinfo\",\"port\":2,\"disk\":\"" + lines[0] + "\",\"rows\":[", 0),
              0u)
        << json.out;
    EXPECT_NE(json.out.find("{\"item\":\"\",\"description\":\"----------  Total  -----------\"}"),
              std::string::npos);
}

} // namespace
