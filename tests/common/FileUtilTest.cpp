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

// Appends as the run log does: through OutputFile, creating the file.
bool appendText(const std::string& path, std::string_view text) {
    OutputFile f(path, OutputFile::Mode::Append);
    const bool ok = f.write(text);
    return f.close() && ok;
}

// What the tool creates or appends to is never written through a symbolic
// link planted in its place, nor into a FIFO; a folder that is a link is
// written into as usual.
TEST(OutputFiles, RefuseALinkOrAFifoInPlaceOfTheFile) {
    test::TempDir dir;
    const std::string outside = dir.file("outside.txt");
    ASSERT_TRUE(writeFileAtomic(outside, "untouched"));
    fs::create_symlink(outside, dir.file("linked.txt"));
    fs::create_symlink(dir.file("nowhere.txt"), dir.file("dangling.txt"));
    ASSERT_EQ(::mkfifo(dir.file("fifo.txt").c_str(), 0600), 0);
    for (const char* name : {"linked.txt", "dangling.txt"}) {
        OutputFile f(dir.file(name), OutputFile::Mode::Append);
        EXPECT_FALSE(f) << name;
        EXPECT_EQ(f.error(), dir.file(name) + " is a symbolic link; the tool does not write through links");
        EXPECT_FALSE(appendText(dir.file(name), "line\n")) << name;
        EXPECT_FALSE(writeFile(dir.file(name), std::vector<uint8_t>{1})) << name;
    }
    OutputFile fifo(dir.file("fifo.txt"), OutputFile::Mode::Append);
    EXPECT_FALSE(fifo);
    std::string text;
    ASSERT_TRUE(readTextFile(outside, text));
    EXPECT_EQ(text, "untouched");
    EXPECT_FALSE(fs::exists(dir.file("nowhere.txt")));

    fs::create_directories(dir.file("share"));
    fs::create_directory_symlink(dir.file("share"), dir.file("Log File"));
    ASSERT_TRUE(appendText(dir.file("Log File/day.txt"), "a"));
    ASSERT_TRUE(appendText(dir.file("Log File/day.txt"), "b"));
    ASSERT_TRUE(readTextFile(dir.file("share/day.txt"), text));
    EXPECT_EQ(text, "ab");
}

// A whole-file write replaces a link at its path (and never writes through
// one planted under its temporary's name); a configuration's save writes
// where the link points and keeps the link.
TEST(AtomicWrite, ReplacesALinkOrWritesAtItsTarget) {
    test::TempDir dir;
    const std::string outside = dir.file("outside.txt");
    ASSERT_TRUE(writeFileAtomic(outside, "untouched"));
    fs::create_symlink(outside, dir.file("result.bin"));
    fs::create_symlink(outside, dir.file("result.bin.tmp~" + std::to_string(long(::getpid())) + ".0"));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(writeFileAtomic(dir.file("result.bin"), "result"));
    EXPECT_FALSE(fs::is_symlink(dir.file("result.bin")));
    std::string text;
    ASSERT_TRUE(readTextFile(outside, text));
    EXPECT_EQ(text, "untouched");

    fs::create_directories(dir.file("share"));
    ASSERT_TRUE(writeFileAtomic(dir.file("share/A.ini"), "[OLD]\n"));
    fs::create_directories(dir.file("Config"));
    fs::create_symlink("../share/A.ini", dir.file("Config/A.ini"));
    ASSERT_TRUE(writeFileAtomicAtLinkTarget(dir.file("Config/A.ini"), "[NEW]\n"));
    EXPECT_TRUE(fs::is_symlink(dir.file("Config/A.ini")));
    ASSERT_TRUE(readTextFile(dir.file("share/A.ini"), text));
    EXPECT_EQ(text, "[NEW]\n");
    fs::create_symlink(dir.file("share/gone.ini"), dir.file("Config/B.ini"));
    EXPECT_FALSE(writeFileAtomicAtLinkTarget(dir.file("Config/B.ini"), "[NEW]\n"));
    EXPECT_FALSE(fs::exists(dir.file("share/gone.ini")));
}

} // namespace
} // namespace mp
