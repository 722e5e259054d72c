// The station lock: one holder at a time, a refusal that names the holder,
// nothing left behind by a holder that was killed, and a lock file that
// cannot be turned against the files it would point to.
#include "common/StationLock.h"
#include "common/FileUtil.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace mp::test {
namespace {

// TempDir::str always ends with '/', but the refusal names the folder without it, so the expected
// text is built from the path with that last character dropped.
std::string folderText(const TempDir& dir) {
    std::string s = dir.str();
    s.pop_back();
    return s;
}

TEST(StationLock, OneHolderAtATimeAndTheRefusalNamesIt) {
    TempDir dir;
    std::string refusal;
    std::optional<StationLock> first = StationLock::acquire(dir.str(), "mpcli run", refusal);
    ASSERT_TRUE(first && first->held()) << refusal;

    std::optional<StationLock> second = StationLock::acquire(dir.str(), "mptool", refusal);
    EXPECT_FALSE(second);
    // The refusal must start with the folder, the first holder's program text and this test's own
    // pid, since the same process holds the first lock.
    const std::string expected = "The station " + folderText(dir) + " is in use by mpcli run (process " +
                                 std::to_string(::getpid()) + ") since ";
    EXPECT_EQ(refusal.substr(0, expected.size()), expected) << refusal;
    // The remainder must be exactly 19 characters, the length of a time written as YYYY-MM-DD
    // hh:mm:ss, with nothing after it.
    EXPECT_EQ(refusal.size(), expected.size() + 19) << "a time as YYYY-MM-DD hh:mm:ss: " << refusal;

    // Once released, the station can be taken again by the same process under another program
    // name.
    first->release();
    EXPECT_TRUE(StationLock::acquire(dir.str(), "mptool", refusal)) << refusal;
}

TEST(StationLock, AKilledHolderLeavesTheStationFree) {
    TempDir dir;
    int ready[2];
    // The pipe lets the parent wait until the child has tried the lock, so the refusal below is
    // never checked before the child holds it.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string refusal;
        std::optional<StationLock> lock = StationLock::acquire(dir.str(), "mptool -autoinit", refusal);
        const char ok = lock ? 1 : 0;
        (void)!::write(ready[1], &ok, 1);
        // The child stays alive holding the lock until the parent kills it.
        for (;;)
            ::pause();
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    std::string refusal;
    EXPECT_FALSE(StationLock::acquire(dir.str(), "mpcli run", refusal));
    EXPECT_NE(refusal.find("in use by mptool -autoinit (process " + std::to_string(child) + ")"),
              std::string::npos)
        << refusal;

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // The child died by SIGKILL without releasing anything, yet the lock can be taken again.
    EXPECT_TRUE(StationLock::acquire(dir.str(), "mpcli run", refusal)) << refusal;
}

TEST(StationLock, AMissingFolderIsLeftAloneAndALinkIsRefused) {
    TempDir dir;
    std::string refusal;
    const std::string missing = dir.str() + "Mistyped/";
    // A folder that does not exist yields a lock object that holds nothing, rather than a refusal,
    // and acquire creates no folder.
    std::optional<StationLock> none = StationLock::acquire(missing, "mpcli scan", refusal);
    ASSERT_TRUE(none) << refusal;
    EXPECT_FALSE(none->held());
    EXPECT_FALSE(std::filesystem::exists(missing));

    // A link planted in place of the lock file: the file it names is
    // neither truncated nor written.
    const std::string target = dir.str() + "precious.txt";
    ASSERT_TRUE(writeFileAtomic(target, std::string_view("keep me")));
    std::filesystem::create_symlink(target, dir.str() + std::string(StationLock::kFileName));
    // With a symbolic link where the lock file would be, acquire refuses instead of writing
    // through it.
    EXPECT_FALSE(StationLock::acquire(dir.str(), "mpcli run", refusal));
    EXPECT_NE(refusal.find("is a symbolic link"), std::string::npos) << refusal;
    std::string text;
    ASSERT_TRUE(readTextFile(target, text));
    EXPECT_EQ(text, "keep me");
}

TEST(StationLock, HolderRecords) {
    const auto h = parseStationHolder("program=mpcli run\npid=42\nsince=2026-03-07 14:05:09\n");
    ASSERT_TRUE(h);
    EXPECT_EQ(stationInUseText("/st", *h), "The station /st is in use by mpcli run (process 42) since "
                                           "2026-03-07 14:05:09");
    // Each of these lacks a usable holder: empty text, a pid of 0, no pid line, or no program
    // line.
    for (const char* text : {"", "program=x\npid=0\nsince=t\n", "program=x\nsince=t\n", "pid=3\nsince=t\n"})
        EXPECT_FALSE(parseStationHolder(text)) << text;
}

} // namespace
} // namespace mp::test
