// One station, one process: a second window is told who holds the station
// and ends, and an open window refuses mpcli and a command-line window on
// its station, as processes meet on a real station. A window that is killed
// leaves the station free.
#include "common/StationLock.h"
#include "SimWindowFixture.h"
#include "app/window/RunMainWindow.h"

#include <QApplication>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mp::test {
namespace {

// The fixture's folder ends with '/', and the refusal names the folder without it, so the last
// character is dropped.
std::string withoutSlash(std::string folder) {
    folder.pop_back();
    return folder;
}

TEST_F(WindowTest, ASecondWindowShowsWhoHoldsTheStationAndTakesNothing) {
    std::string refusal;
    // This process holds the lock as "mpcli run", so the refusal must name that label and this
    // process's id.
    std::optional<StationLock> holder = StationLock::acquire(dir.str(), "mpcli run", refusal);
    ASSERT_TRUE(holder && holder->held()) << refusal;

    EXPECT_FALSE(lockStationForWindow(false));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, MsgKind::Error);
    const std::string expected = "The station " + withoutSlash(dir.str()) +
                                 " is in use by mpcli run (process " + std::to_string(::getpid()) +
                                 ") since ";
    // Only the prefix is compared, because the time that follows "since" changes from run to run.
    EXPECT_EQ(messages[0].second.substr(0, expected.size()), expected) << messages[0].second;

    holder->release();
    // Once released, the window takes the lock, and the lock file's record begins with
    // program=mptool.
    const std::optional<StationLock> window = lockStationForWindow(false);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->held());
    std::string text;
    ASSERT_TRUE(readTextFile(dir.str() + std::string(StationLock::kFileName), text));
    EXPECT_EQ(text.substr(0, 15), "program=mptool\n") << text;
}

struct Ran {
    int exitCode = -1;
    std::string out, err;
};

// Runs the program through the shell with the home folder and the offscreen platform, reading
// stdout through the pipe and stderr from err.txt. The exit code is -1 if popen fails or the
// program did not exit normally.
Ran runProgram(const std::string& home, const std::string& program, const std::string& args) {
    const std::string errPath = home + "err.txt";
    const std::string cmd = "MPTOOL_HOME='" + home + "' QT_QPA_PLATFORM=offscreen '" + MPTOOL_BINARY_DIR +
                            "/bin/" + program + "' " + args + " 2>'" + errPath + "'";
    Ran r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int status = pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    readTextFile(errPath, r.err);
    return r;
}

// The serial column of every line of a run log.
std::vector<std::string> loggedSerials(const std::string& home) {
    std::vector<std::string> serials;
    namespace fs = std::filesystem;
    if (!fs::exists(home + "Log File")) return serials;
    for (const auto& f : fs::directory_iterator(home + "Log File")) {
        // The daily text logs; the run history's database sits beside them.
        if (f.path().extension() != ".txt") continue;
        std::string text;
        readTextFile(f.path().string(), text);
        std::istringstream lines(text);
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

TEST(StationLockProcesses, AnOpenWindowRefusesMpcliAndACommandLineWindowUntilItEnds) {
    TempDir home;
    copyStation(home.str());
    // The window, as an operator leaves it open.
    const std::string pidFile = home.str() + "window.pid";
    // Starts the window in the background and lets the shell write its pid to a file, so the test
    // can wait for it and later kill it.
    const std::string cmd = "cd / && MPTOOL_HOME='" + home.str() + "' QT_QPA_PLATFORM=offscreen '" +
                            MPTOOL_BINARY_DIR + "/bin/mptool' >/dev/null 2>&1 & echo $! >'" + pidFile + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string pidText;
    ASSERT_TRUE(waitFor([&] { return readTextFile(pidFile, pidText) && !pidText.empty(); }));
    const pid_t window = pid_t(std::atol(pidText.c_str()));
    ASSERT_GT(window, 0);
    const std::string lockFile = home.str() + std::string(StationLock::kFileName);
    const std::string held = "program=mptool\npid=" + std::to_string(window) + "\n";
    std::string record;
    // Waits, for up to 20 s, until the lock record begins with this window's program and pid, so
    // the checks below meet a held station.
    ASSERT_TRUE(waitFor([&] { return readTextFile(lockFile, record) && record.rfind(held, 0) == 0; }, 20000))
        << record;

    const std::string inUse = "The station " + withoutSlash(home.str()) + " is in use by mptool (process " +
                              std::to_string(window) + ")";
    const Ran cli = runProgram(home.str(), "mpcli", "run");
    // Both mpcli and a second window exit with code 2 and name the holder on stderr.
    EXPECT_EQ(cli.exitCode, 2) << cli.out << cli.err;
    EXPECT_NE(cli.err.find(inUse), std::string::npos) << cli.err;
    const Ran second = runProgram(home.str(), "mptool", "-autoinit");
    EXPECT_EQ(second.exitCode, 2) << second.err;
    EXPECT_NE(second.err.find(inUse), std::string::npos) << second.err;
    EXPECT_TRUE(loggedSerials(home.str()).empty()) << "nothing ran beside the window";

    // A window that dies leaves no stale lock behind.
    ASSERT_EQ(::kill(window, SIGKILL), 0);
    ASSERT_TRUE(waitFor(
        [&] {
            std::string why;
            return StationLock::acquire(home.str(), "test", why).has_value();
        },
        10000));
    const Ran after = runProgram(home.str(), "mpcli", "run --ports 1,2");
    EXPECT_EQ(after.exitCode, 0) << after.out << after.err;
    const std::vector<std::string> serials = loggedSerials(home.str());
    // Ports 1 and 2 give two log lines with distinct serials.
    EXPECT_EQ(serials.size(), 2u);
    EXPECT_EQ(std::set<std::string>(serials.begin(), serials.end()).size(), serials.size());
}

} // namespace
} // namespace mp::test
