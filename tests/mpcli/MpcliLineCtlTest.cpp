// `mpcli linectl` against `mpcli run --remote` on a tester station, process
// to process over the link's socket: the run takes the serials linectl
// sends, skips the masked port, reports every finish tick and says when the
// power is off. And the serials files linectl refuses.
#include "common/IniFile.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

// The exit code stays -1 unless the process exits normally; out collects stdout only.
struct CliRun {
    int exitCode = -1;
    std::string out;
};

// The whole file is read as bytes; a missing file gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

class MpcliLineCtl : public ::testing::Test {
protected:
    void SetUp() override {
        // The runtime folder is made private before the tools use it as XDG_RUNTIME_DIR. The
        // vendor name set below appears in the socket's file name.
        ASSERT_EQ(::chmod(runtime.str().c_str(), 0700), 0);
        ASSERT_EQ(tool("mkstation", "'" + home.str() + "' --states rom,isp,isp --fixture pcie").exitCode, 0);
        edit("Sim/Rig.ini", "Station", "TimeScalePercent", "0");
        edit("System.ini", "INITIAL", "VendorName", "Borvitz");
    }
    void edit(const std::string& rel, const std::string& section, const std::string& key,
              const std::string& value) {
        mp::IniFile ini(home.str() + rel);
        ini.writeString(section, key, value);
        ASSERT_TRUE(ini.saveAs(home.str() + rel));
    }
    // Every command gets the same home and runtime folder, so the run and linectl meet at one
    // socket; both paths are quoted for the shell.
    std::string env() const {
        return "MPTOOL_HOME='" + home.str() + "' XDG_RUNTIME_DIR='" + runtime.str() + "' ";
    }
    std::string binary(const std::string& name) const {
        return "'" + std::string(MPTOOL_BINARY_DIR) + "/bin/" + name + "' ";
    }
    // stderr goes to one err.txt that each call overwrites. A failed popen or a death by signal
    // leaves exitCode at -1.
    CliRun tool(const std::string& name, const std::string& args) {
        const std::string cmd = env() + binary(name) + args + " 2>'" + logs.str() + "err.txt'";
        CliRun r;
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return r;
        std::array<char, 4096> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
            r.out.append(buf.data(), n);
        const int status = pclose(p);
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    std::string err() const { return slurp(logs.str() + "err.txt"); }
    std::string file(const std::string& name, const std::string& text) {
        const std::string path = logs.str() + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // The path is checked every 20 ms, about seconds * 50 times, and a last check gives the
    // result.
    static bool waitFor(const std::string& path, int seconds) {
        for (int i = 0; i < seconds * 50 && !exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return exists(path);
    }

    mp::test::TempDir home;
    mp::test::TempDir logs;    // mkstation wants an empty station folder
    mp::test::TempDir runtime; // the link's socket folder goes here
};

TEST_F(MpcliLineCtl, ARemoteStartRunsWithTheSentSerialsAndReportsUntilThePowerIsOff) {
    // The tool waits for the start in the background.
    const std::string runOut = logs.str() + "run.txt";
    const std::string runRc = logs.str() + "run.rc";
    // The & backgrounds the subshell, so system returns at once. run.rc is written only after the
    // run exits, which marks its end.
    const std::string cmd = "(" + env() + binary("mpcli") + "run --remote >'" + runOut + "' 2>'" +
                            logs.str() + "run.err'; echo $? >'" + runRc + "') &";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The socket appearing under runtime/mptool means the remote run is listening.
    ASSERT_TRUE(waitFor(runtime.str() + "mptool/Borvitz_MP_UI.sock", 20)) << slurp(logs.str() + "run.err");

    // Port 2 is masked; port 1 gets its EUI-64 from the line controller.
    const std::string serials =
        file("serials.txt", "LINE0000000000000001 0012AB0102030405\r\n-\nLINE0000000000000003\n");
    const CliRun r = tool("mpcli", "linectl start --remote --serials '" + serials + "' --timeout 120");
    EXPECT_EQ(r.exitCode, 0) << r.out << err();
    ASSERT_TRUE(waitFor(runRc, 60));
    const std::string run = slurp(runOut);
    EXPECT_EQ(slurp(runRc), "0\n") << run << slurp(logs.str() + "run.err");

    EXPECT_NE(run.find("   1  LINE0000000000000001  PASS"), std::string::npos) << run;
    EXPECT_NE(run.find("   3  LINE0000000000000003  PASS"), std::string::npos) << run;
    EXPECT_EQ(run.find("   2  "), std::string::npos) << "the masked port got no worker:\n" << run;

    // Status on every tick, port 2's bytes stay zero, and the end.
    const size_t first = r.out.find("message 3: port status (1024 bytes)\n");
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("message 3", first + 1), std::string::npos) << "more than one finish tick:\n"
                                                                     << r.out;
    EXPECT_EQ(r.out.find("  port  2:"), std::string::npos) << r.out;
    const size_t last = r.out.rfind("message 3");
    // After the last status message, ports 1 and 3 begin with 64 01, and 0x64 is step 100.
    EXPECT_NE(r.out.find("  port  1: 64 01", last), std::string::npos) << "port 1 ended at step 100:\n"
                                                                       << r.out;
    EXPECT_NE(r.out.find("  port  3: 64 01", last), std::string::npos) << r.out;
    const std::string end = "message 8: power is off\n";
    ASSERT_GE(r.out.size(), end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end) << r.out;
}

TEST_F(MpcliLineCtl, RefusesMalformedSerialsFilesAndAMissingTool) {
    struct Case {
        std::string text, reason;
    };
    // The cases are a 21-character serial, a 14-digit EUI-64 on port 2, a tab with non-hex digits,
    // a control byte and a 14th line. The literal is split so the hex escape stops after \x01.
    const Case cases[] = {
        {"KA0000000000000000001\n", "port 1: the serial number has more than 20 characters"},
        {"-\nKA01 0012AB01020304\n", "port 2: the EUI-64 must be 16 hex digits"},
        {"KA01\tZZ12AB0102030405\n", "port 1: the EUI-64 must be 16 hex digits"},
        {"KA\x01"
         "01\n",
         "port 1: the serial number holds a character that is not printable"},
        {std::string(13, '\n') + "KA13\n", "more than 12 port lines"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reason);
        const std::string path = file("bad.txt", k.text);
        EXPECT_EQ(tool("mpcli", "linectl start --serials '" + path + "'").exitCode, 1);
        EXPECT_NE(err().find(k.reason), std::string::npos) << err();
    }
    // Twelve ports and blank lines after them are fine; nothing listens.
    const std::string fine = file("fine.txt", std::string(12, '\n') + "\n\n");
    EXPECT_EQ(tool("mpcli", "linectl start --serials '" + fine + "'").exitCode, 1);
    EXPECT_NE(err().find("no tool listens for the line controller"), std::string::npos) << err();
}

} // namespace
