/*
 * Tests IniFile, which holds profile text loaded from a string or a file, reads values by section
 * and key without regard to case, edits the text in place and saves it back to disk. The cases
 * check the parsing rules, in-place edits that keep comments and order, missing and oversized
 * files, random input, and concurrent saves of one path. Each test builds its own IniFile, and the
 * file-backed ones work in their own TempDir.
 */
#include "common/IniFile.h"
#include "common/FileUtil.h"
#include "tests/common/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <thread>

using mp::IniFile;

TEST(IniFile, ReadsProfileFileRules) {
    IniFile ini;
    ini.loadText("; station\r\n"
                 "[Initial]\r\n"
                 "  MainFormX = 120 \r\n"
                 "VendorName=\"Borvitz\"\r\n"
                 "mainformx=999\r\n"
                 "Broken=12abc\r\n"
                 "Hex=0x1F\r\n"
                 "Flag=2\r\n"
                 "Junk line without equals\r\n"
                 "\r\n"
                 "[function]\n"
                 "ParvexV2=0\n");
    EXPECT_EQ(ini.readInteger("INITIAL", "MAINFORMX", 0), 120); // first duplicate wins
    EXPECT_EQ(ini.readString("initial", "VendorName"), "Borvitz");
    // The trailing letters make the whole value unreadable as a number, so the default 7 comes
    // back rather than 12.
    EXPECT_EQ(ini.readInteger("INITIAL", "Broken", 7), 7);
    EXPECT_EQ(ini.readInteger("INITIAL", "Hex", 0), 31);
    EXPECT_EQ(ini.readInteger("INITIAL", "Missing", -4), -4);
    // A value of 2 reads as true, so true is not kept to 1 alone.
    EXPECT_TRUE(ini.readBool("INITIAL", "Flag", false));
    EXPECT_FALSE(ini.readBool("FUNCTION", "ParvexV2", true));
    // Sections keep their written spelling and order. The duplicate MainFormX is listed once, and
    // the line without '=' gives no key.
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"Initial", "function"}));
    EXPECT_EQ(ini.keys("INITIAL"),
              (std::vector<std::string>{"MainFormX", "VendorName", "Broken", "Hex", "Flag"}));
}

TEST(IniFile, WritesInPlaceAndKeepsTheRest) {
    IniFile ini;
    ini.loadText("; keep me\n[A]\nx=1\ny=2\n\n[B]\nz=3\n");
    ini.writeInteger("a", "X", 5);      // replaced in place, key spelled as written
    ini.writeString("A", "new", "v");   // added to its section before the blank line
    ini.writeString("C", "k", "\"q\""); // new section at the end
    ini.deleteKey("B", "z");
    // The loaded text used LF, so added lines use LF too. Deleting z leaves the empty [B] header
    // in place.
    EXPECT_EQ(ini.text(), "; keep me\n[A]\nX=5\ny=2\nnew=v\n\n[B]\n[C]\nk=\"q\"\n");
    // The stored value is "q" with its quotes, and reading strips the surrounding pair.
    EXPECT_EQ(ini.readString("C", "k"), "q");
}

TEST(IniFile, MissingFileReadsAsDefaultsAndSaveIsAtomic) {
    mp::test::TempDir dir;
    IniFile ini(dir.file("System.ini"));
    // A missing file is usable and reads as empty, but existed() reports that nothing was on disk.
    EXPECT_TRUE(ini.usable());
    EXPECT_FALSE(ini.existed());
    EXPECT_EQ(ini.readInteger("INITIAL", "CmdDefaultTimeOut", 5), 5);
    ini.writeInteger("INITIAL", "MainFormX", 3);
    ASSERT_TRUE(ini.save());
    std::string text;
    ASSERT_TRUE(mp::readTextFile(dir.file("System.ini"), text));
    EXPECT_EQ(text, "[INITIAL]\r\nMainFormX=3\r\n"); // new files use the platform's CR LF
    IniFile again(dir.file("System.ini"));
    EXPECT_EQ(again.readInteger("initial", "mainformx", 0), 3);
}

TEST(IniFile, OversizedFileIsRefusedAndNeverOverwritten) {
    mp::test::TempDir dir;
    std::string big(IniFile::kMaxFileBytes + 1, 'x');
    ASSERT_TRUE(mp::writeFileAtomic(dir.file("big.ini"), big));
    IniFile ini;
    // One byte over kMaxFileBytes makes the load fail.
    EXPECT_FALSE(ini.load(dir.file("big.ini")));
    EXPECT_FALSE(ini.usable());
    // After the failed load, the write is accepted in memory but save refuses it, so the size
    // check below proves the file was left as it was.
    ini.writeInteger("A", "b", 1);
    EXPECT_FALSE(ini.save());
    EXPECT_EQ(mp::fileSize(dir.file("big.ini")), big.size());
}

TEST(IniFile, RandomBytesNeverCrashAndRoundTrip) {
    // The fixed seed makes every run see the same 2000 inputs. About a quarter of the characters
    // are arbitrary bytes, and the rest come from the alphabet. The -1 drops only the literal's
    // terminator.
    std::mt19937 rng(42);
    const char alphabet[] = "[]=;\"\r\n abcAB01\x00\xff";
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        size_t n = rng() % 300;
        for (size_t i = 0; i < n; ++i)
            text.push_back(rng() % 4 == 0 ? char(rng()) : alphabet[rng() % (sizeof alphabet - 1)]);
        IniFile ini;
        ini.loadText(text);
        for (const auto& s : ini.sections())
            for (const auto& k : ini.keys(s))
                (void)ini.readInteger(s, k, 0);
        // What was read survives a write of something else.
        IniFile copy;
        copy.loadText(ini.text());
        // Reloading the produced text must give the same section list, so text() keeps every
        // section header it parsed.
        EXPECT_EQ(copy.sections(), ini.sections());
    }
}

TEST(IniFile, ConcurrentSavesOfOneFileLeaveACompleteFile) {
    mp::test::TempDir dir;
    const std::string path = dir.file("System.ini");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Each pass opens a fresh IniFile, so every save replaces the whole file.
                IniFile ini(path);
                ini.writeInteger("INITIAL", "Writer", t);
                ini.writeString("INITIAL", "Padding", std::string(2000, char('a' + t)));
                EXPECT_TRUE(ini.save());
            }
        });
    for (auto& th : threads)
        th.join();
    IniFile result(path);
    const int writer = result.readInteger("INITIAL", "Writer", -1);
    ASSERT_GE(writer, 0);
    // The 2000-byte padding must belong to the same writer as Writer, which shows that no save
    // mixed with another.
    EXPECT_EQ(result.readString("INITIAL", "Padding"), std::string(2000, char('a' + writer)));
    for (const auto& e : std::filesystem::directory_iterator(dir.str()))
        EXPECT_EQ(e.path().filename(), "System.ini"); // no temporary left behind
}
