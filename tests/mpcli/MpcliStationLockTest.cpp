// Two `mpcli run` started on one station at the same moment: one runs, the
// other is refused at once with exit status 2 and the name of the holder,
// and no serial appears twice in the log or on the drives. Commands that
// take no station lock still work beside a run.
#include "common/IniFile.h"
#include "common/StationLock.h"
#include "tests/common/TempDir.h"
#include "tests/mpcli/CliRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

using mp::test::slurp;
namespace fs = std::filesystem;

bool exists(const std::string& path) {
    return fs::exists(path);
}

std::vector<std::string> valuesOf(const std::string& text, const std::string& key) {
    std::vector<std::string> out;
    const std::string mark = "\"" + key + "\":\"";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        const size_t from = at + mark.size();
        out.push_back(text.substr(from, text.find('"', from) - from));
    }
    return out;
}

std::vector<std::string> loggedSerials(const std::string& home) {
    std::vector<std::string> serials;
    if (!exists(home + "Log File")) return serials;
    for (const auto& f : fs::directory_iterator(home + "Log File")) {
        // The daily text logs; the run history's database sits beside them.
        if (f.path().extension() != ".txt") continue;
        std::istringstream lines(slurp(f.path().string()));
        std::string line;
        std::getline(lines, line); // the header
        while (std::getline(lines, line)) {
            std::vector<std::string> cols;
            std::istringstream fields(line);
            for (std::string c; std::getline(fields, c, '\t');)
                cols.push_back(c);
            if (cols.size() > 4) serials.push_back(cols[4].substr(0, cols[4].find(' ')));
        }
    }
    return serials;
}

bool unique(const std::vector<std::string>& v) {
    return std::set<std::string>(v.begin(), v.end()).size() == v.size();
}

TEST(MpcliStationLock, TwoRunsStartedTogetherOneRunsAndTheOtherIsRefused) {
    mp::test::TempDir home, logs;
    const std::string h = home.str(), l = logs.str();
    ASSERT_EQ(mp::test::runTool(h, "mkstation", "'" + h + "' --states rom,isp,mpisp,rom").exitCode, 0);
    {
        mp::IniFile rig(h + "Sim/Rig.ini");
        rig.writeString("Station", "TimeScalePercent", "0");
        ASSERT_TRUE(rig.save());
        // The run that gets the station waits at its hold point until the
        // other has been answered.
        mp::IniFile system(h + "System.ini");
        system.writeString("FUNCTION", "WaitMpIsp", "1");
        ASSERT_TRUE(system.save());
    }
    auto one = [&](const char* name, const char* ports) {
        return "('" + std::string(MPTOOL_BINARY_DIR) + "/bin/mpcli' run --ports " + ports + " >'" + l + name +
               ".out' 2>'" + l + name + ".err'; echo $? >'" + l + name + ".rc')";
    };
    const std::string both =
        "cd / && export MPTOOL_HOME='" + h + "'; " + one("a", "1,2") + " & " + one("b", "3,4") + " &";
    ASSERT_EQ(std::system(both.c_str()), 0);

    auto rc = [&](const char* name) { return slurp(l + name + ".rc"); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline && (rc("a").empty() || rc("b").empty())) {
        // Once one has its answer, the other may pass its hold points.
        if (!rc("a").empty() || !rc("b").empty()) fs::remove(h + "WaitMPISP.txt");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(rc("a").empty() || rc("b").empty()) << "the runs did not end";
    const bool aRan = rc("a") == "0\n";
    const std::string ran = aRan ? "a" : "b", refused = aRan ? "b" : "a";
    EXPECT_EQ(rc(ran.c_str()), "0\n") << slurp(l + ran + ".err");
    EXPECT_EQ(rc(refused.c_str()), "2\n") << slurp(l + refused + ".err");
    std::string folder = h;
    folder.pop_back();
    EXPECT_NE(slurp(l + refused + ".err")
                  .find("mpcli: The station " + folder + " is in use by mpcli run (process "),
              std::string::npos)
        << slurp(l + refused + ".err");
    EXPECT_EQ(slurp(l + refused + ".out"), "") << "the refused run touched nothing";

    const std::vector<std::string> logged = loggedSerials(h);
    EXPECT_EQ(logged.size(), 2u);
    EXPECT_TRUE(unique(logged));
    const mp::test::CliRun scan = mp::test::runTool(h, "mpcli", "scan --json");
    ASSERT_EQ(scan.exitCode, 0);
    // Drives still in ROM or MPISP answer with no serial.
    std::vector<std::string> onDrives;
    for (const std::string& s : valuesOf(scan.out, "serial"))
        if (!s.empty()) onDrives.push_back(s);
    EXPECT_TRUE(unique(onDrives)) << scan.out;
    for (const std::string& s : logged)
        EXPECT_EQ(std::count(onDrives.begin(), onDrives.end(), s), 1) << s << ": " << scan.out;
    mp::IniFile cfg(h + "Config/KV5190DL_BiCS5_512GB.ini");
    EXPECT_EQ(cfg.readString("TESTPROCEDURE", "SERIALBEGIN"), "KA000000000000000003");
}

TEST(MpcliStationLock, OnlyHelpTheLineControllerAndTheRecordQueriesWorkBesideTheHolder) {
    mp::test::TempDir home, runtime;
    ASSERT_EQ(mp::test::runTool(home.str(), "mkstation", "'" + home.str() + "'").exitCode, 0);
    std::string refusal;
    const std::optional<mp::StationLock> holder = mp::StationLock::acquire(home.str(), "mptool", refusal);
    ASSERT_TRUE(holder && holder->held()) << refusal;
    const struct {
        const char* args;
        int exitCode;
        bool refused; // with the holder named
    } cases[] = {
        {"help", 0, false},
        {"run --help", 0, false},                 // a command's own help reads the command line only
        {"linectl listen --timeout 1", 1, false}, // no tool listens: a client's own failure
        {"history", 0, false},
        {"yield --by port", 0, false},
        {"scan", 2, true},
        {"run", 2, true},
        {"power off", 2, true},
        {"parvex", 2, true},
        {"identify-ctrl --port 1", 2, true},
    };
    const std::string err = runtime.str() + "err.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const mp::test::CliRun r =
            mp::test::runTool(home.str(), "mpcli", c.args, err, "XDG_RUNTIME_DIR='" + runtime.str() + "' ");
        EXPECT_EQ(r.exitCode, c.exitCode) << slurp(err);
        EXPECT_EQ(slurp(err).find("is in use by mptool (process ") != std::string::npos, c.refused)
            << slurp(err);
    }
}

} // namespace
