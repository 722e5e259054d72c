#include "common/FileUtil.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mp {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// The process id of a child that has already exited and been reaped.
long deadPid() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return long(child);
}

TEST(AtomicWrite, TemporaryNames) {
    struct Case {
        const char* name;
        bool ours;
        long pid;
    };
    const Case cases[] = {
        {"System.ini.tmp~4711.0", true, 4711},
        {"a.tmp~1.23", true, 1},
        {".tmp~12.3", false, 0},
        {"a.tmp~12", false, 0},
        {"a.tmp~12.", false, 0},
        {"a.tmp~x2.3", false, 0},
        {"a.tmp~12.3.bak", false, 0},
        {"a.tmp", false, 0},
        {"a.tmp~99999999999999999999.1", false, 0},
    };
    for (const Case& c : cases) {
        long pid = 0;
        EXPECT_EQ(isAtomicWriteTemporary(c.name, &pid), c.ours) << c.name;
        if (c.ours) EXPECT_EQ(pid, c.pid) << c.name;
    }
}

// A killed writer's temporaries go with the next save into the folder; a
// live process's temporary and files of other naming stay.
TEST(AtomicWrite, NextSaveRemovesOnlyStaleTemporariesOfOurNaming) {
    test::TempDir dir;
    const std::string stale = dir.file("Config.ini.tmp~" + std::to_string(deadPid()) + ".7");
    const std::string live = dir.file("Config.ini.tmp~" + std::to_string(long(::getppid())) + ".2");
    const std::string own = dir.file("Other.ini.tmp~" + std::to_string(long(::getpid())) + ".99999");
    const std::string foreign = dir.file("notes.tmp~draft.1");
    const std::string elsewhere = dir.file("sub/Config.ini.tmp~" + std::to_string(deadPid()) + ".1");
    fs::create_directories(dir.file("sub"));
    fs::create_directories(dir.file("Folder.tmp~" + std::to_string(deadPid()) + ".1"));
    const uint8_t partial[] = {'p'};
    for (const auto& f : {stale, live, own, foreign, elsewhere})
        ASSERT_TRUE(writeFile(f, partial));

    ASSERT_TRUE(writeFileAtomic(dir.file("Config.ini"), "[A]\n"));
    EXPECT_FALSE(fileExists(stale));
    for (const auto& f : {live, own, foreign, elsewhere})
        EXPECT_TRUE(fileExists(f)) << f;
    // A folder of that name is not ours to remove.
    size_t folders = 0;
    for (const auto& e : fs::directory_iterator(dir.str()))
        folders += e.is_directory() ? 1 : 0;
    EXPECT_EQ(folders, 2u);
}

// A secret is owner-only from the moment its temporary exists, through the
// rename, and also when it replaces a file others could read.
TEST(AtomicWrite, OwnerOnlyFromCreation) {
    test::TempDir dir;
    const std::string key = dir.file("keys/private.pem");
    ASSERT_TRUE(writeFileAtomic(key, "old, shared"));
    mode_t shared = modeOf(key);
    EXPECT_EQ(shared & 0600, 0600u);
    EXPECT_EQ(shared & 0133, 0u);

    mode_t seenWhileWriting = 0;
    setAtomicWriteFault([&](const std::string& target) {
        for (const auto& e : fs::directory_iterator(dir.file("keys")))
            if (isAtomicWriteTemporary(e.path().filename().string()))
                seenWhileWriting |= modeOf(e.path().string());
        return false;
    });
    ASSERT_TRUE(writeFileAtomic(key, "secret", FileAccess::OwnerOnly));
    setAtomicWriteFault({});
    EXPECT_EQ(seenWhileWriting, 0600u);
    EXPECT_EQ(modeOf(key), 0600u);

    ASSERT_TRUE(writeFileAtomic(key, "shared again"));
    EXPECT_EQ(modeOf(key), shared);
}

} // namespace
} // namespace mp
