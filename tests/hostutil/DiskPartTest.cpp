/*
 * Tests the diskpart helpers. FormatDisk and CleanDisk write a script into the program folder,
 * named after the port and the action, run diskpart elevated and hidden with /s on that script,
 * and remove the script afterwards. formatScript builds the script text from the disk number, file
 * system, label and drive letter, stripping characters from the label that could break the quoted
 * word or add lines. Further tests cover refused arguments, a script that cannot be written, and a
 * diskpart run that never ends.
 */
#include "HostUtilSupport.h"

#include "hostutil/DiskPart.h"
#include "platform/WinIoctl.h"

#include <gmock/gmock.h>

namespace mp::test {
namespace {

using ::testing::IsEmpty;

TEST_F(HostUtilTest, FormatScriptReachesDiskpartExactlyAndIsGoneAfterwards) {
    auto rig = station();
    // The arguments are disk 7, NTFS, label "Line5", port 4 and letter 'e'. The port number
    // chooses the script name and the disk number chooses the "Select disk" line.
    EXPECT_TRUE(FormatDisk(rig->os(), 7, kFileSystemNtfs, "Line5", 4, 'e'));

    auto runs = rig->os().launches();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].program, "diskpart");
    EXPECT_EQ(runs[0].verb, "runas");
    EXPECT_EQ(runs[0].show, 0);
    EXPECT_EQ(runs[0].parameters, "/s \"" + home + "Port4_format.txt\"");
    EXPECT_EQ(runs[0].input, "Select disk 7\r\nClean\r\nconvert mbr\r\ncreate partition primary\r\n"
                             "format quick fs=ntfs label=\"Line5\"\r\nassign letter=e\r\n");
    // The script is deleted once diskpart has finished, so the program folder is empty again.
    EXPECT_THAT(homeFiles(), IsEmpty());
    EXPECT_THAT(rig->os().openHandles(), IsEmpty());
}

TEST(DiskPartScript, FormatLineFollowsFileSystemLabelAndLetter) {
    struct Case {
        int fileSystem;
        std::string label;
        char letter;
        std::string tail; // the script from its format line on
    };
    // The uppercase 'F' in the first case still comes out as "letter=f". A FAT32 run with an empty
    // label writes no label clause at all.
    const Case cases[] = {
        {kFileSystemFat32, "", 'F', "format quick fs=fat32\r\nassign letter=f\r\n"},
        {kFileSystemExFat, "KVR Disk", 'g',
         "format quick fs=exfat label=\"KVR Disk\"\r\nassign letter=g\r\n"},
        // Quotes would end the quoted word early.
        {kFileSystemNtfs, "A\"B\"", 'h', "format quick fs=ntfs label=\"AB\"\r\nassign letter=h\r\n"},
        // A line break in the label must not smuggle a command into the script.
        {kFileSystemNtfs, "X\r\nselect disk 0\r\nclean", 'h',
         "format quick fs=ntfs label=\"Xselect disk 0clean\"\r\nassign letter=h\r\n"},
        {kFileSystemNtfs, std::string("A\0\tB", 4), 'h',
         "format quick fs=ntfs label=\"AB\"\r\nassign letter=h\r\n"},
        // No free letter: formatted, no assign line.
        {kFileSystemNtfs, "L", 0, "format quick fs=ntfs label=\"L\"\r\n"},
        {kFileSystemNtfs, "L", '\n', "format quick fs=ntfs label=\"L\"\r\n"},
    };
    // Every format script starts with these four lines for disk 2. Only the part from the format
    // line on varies between cases.
    const std::string head = "Select disk 2\r\nClean\r\nconvert mbr\r\ncreate partition primary\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto script = formatScript(2, c.fileSystem, c.label, c.letter);
        ASSERT_TRUE(script);
        EXPECT_EQ(*script, head + c.tail);
    }
}

TEST_F(HostUtilTest, DiskpartFormatsAndCleansTheSimulatedDisk) {
    auto rig = station();
    sim::SimStation& os = rig->os();
    // Disk 2 holds drive 1, which the rig defines without a volume, so it starts with no letter.
    ASSERT_EQ(os.volumeLetterOfDisk(2), 0);
    EXPECT_TRUE(FormatDisk(os, 2, kFileSystemExFat, "KVR Disk", 1, 'G'));
    EXPECT_EQ(os.volumeLetterOfDisk(2), 'G');
    // 'G' sits six letters after 'A', so the drive appears as bit 6 of the logical-drive mask.
    EXPECT_NE(os.logicalDrives() & (1u << 6), 0u);

    ASSERT_EQ(os.volumeLetterOfDisk(1), 'E');
    // Port 0 gives the script name Port0_clean.txt. A clean script holds only the select and clean
    // lines.
    EXPECT_TRUE(CleanDisk(os, 1, 0));
    EXPECT_EQ(os.volumeLetterOfDisk(1), 0);
    auto runs = os.launches();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].parameters, "/s \"" + home + "Port0_clean.txt\"");
    EXPECT_EQ(runs[1].input, "Select disk 1\r\nClean\r\n");
    EXPECT_EQ(runs[1].exitCode, 0u) << runs[1].output;
    EXPECT_THAT(homeFiles(), IsEmpty());
}

TEST_F(HostUtilTest, RefusedFormatWritesNothingAndStartsNothing) {
    auto rig = station();
    // File system 3, file system -1 and disk -1 are each refused before anything is written or
    // launched.
    EXPECT_FALSE(FormatDisk(rig->os(), 2, 3, "L", 4, 'e'));
    EXPECT_FALSE(FormatDisk(rig->os(), 2, -1, "L", 4, 'e'));
    EXPECT_FALSE(FormatDisk(rig->os(), -1, kFileSystemNtfs, "L", 4, 'e'));
    EXPECT_FALSE(CleanDisk(rig->os(), -1, 4));
    {
        // The scoped WriteFault makes writing the clean script fail, and the fault ends with the
        // block. Neither a script nor a launch may follow.
        WriteFault full(home + "Port4_clean.txt");
        EXPECT_FALSE(CleanDisk(rig->os(), 2, 4));
    }
    EXPECT_THAT(rig->os().launches(), IsEmpty());
    EXPECT_THAT(homeFiles(), IsEmpty());
}

TEST_F(HostUtilTest, HungDiskpartEndsTheWaitAfterTheTimeLimit) {
    // Each helper process runs for a whole day on the station clock, so only the time limit can
    // end the wait.
    auto rig = station(24 * 3600 * 1000); // diskpart that runs for a day
    const uint64_t before = rig->os().tickCount();
    EXPECT_FALSE(FormatDisk(rig->os(), 2, kFileSystemNtfs, "", 5, 'g'));
    const uint64_t waited = rig->os().tickCount() - before;
    // The wait must reach the time limit but stay under twice the limit, which shows it ended at
    // the limit rather than running on.
    EXPECT_GE(waited, kDiskPartTimeoutMs);
    EXPECT_LT(waited, 2ull * kDiskPartTimeoutMs);
    EXPECT_THAT(homeFiles(), IsEmpty());
    EXPECT_THAT(rig->os().openHandles(), IsEmpty());
}

} // namespace
} // namespace mp::test
