#include "identity/SerialRules.h"

#include <gtest/gtest.h>

namespace mp {
namespace {

const LocalDate k7March2026{2026, 3, 7};

TEST(SerialLength, MaskFollowsLengthAndRangeFollowsMask) {
    const std::string mask20 = "AA##################";
    EXPECT_EQ(serialLengthForIndex(0), 4);
    EXPECT_EQ(serialLengthForIndex(16), 20);

    // 20 -> 6: mask, Begin and End are cut to six characters.
    const std::string mask6 = maskForSerialLength(mask20, 2);
    EXPECT_EQ(mask6, "AA####");
    SerialRange r = deriveSerialRange(mask6, "AA000000000000000998", "AA000000000000009999", {}, k7March2026);
    EXPECT_EQ(r.begin, "AA0000");
    EXPECT_EQ(r.end, "AA0000");

    // 6 -> 20: the new positions count, from '0' in Begin and '9' in End.
    const std::string back = maskForSerialLength(mask6, 16);
    EXPECT_EQ(back, "AA" + std::string(18, '#'));
    r = deriveSerialRange(back, r.begin, r.end, {}, k7March2026);
    EXPECT_EQ(r.begin, "AA" + std::string(18, '0'));
    EXPECT_EQ(r.end, "AA0000" + std::string(14, '9'));
}

TEST(SerialMask, EditRules) {
    EXPECT_EQ(serialMaskKey(' '), KeyAction::Reject);
    EXPECT_EQ(serialMaskKey('#'), KeyAction::Accept);
    EXPECT_EQ(serialMaskKey('Y'), KeyAction::Accept);
    EXPECT_EQ(maskOnExit("AB##", 8), "AB######");
    EXPECT_EQ(maskOnExit("AB######", 8), "AB######");
    EXPECT_EQ(maskOnExit("AB#######9", 8), "AB#######9");
}

TEST(SerialRange, DerivationCases) {
    struct Case {
        const char* mask;
        const char* begin;
        const char* end;
        bool autoDate;
        const char* start;
        const char* stop;
        const char* expBegin;
        const char* expEnd;
    };
    const Case cases[] = {
        // Counting positions keep digits; anything else becomes '0' / '9'.
        {"AA####", "AAX1", "AA12Y4", false, "1", "20", "AA0100", "AA1294"},
        {"AB##", "", "", false, "1", "20", "AB00", "AB99"},
        // Date letters are fixed text while Auto Date Mask is off.
        {"AAYYMMDD####", "", "", false, "3", "8", "AAYYMMDD0000", "AAYYMMDD9999"},
        {"AAYYMMDD####", "", "", true, "3", "8", "AA2603070000", "AA2603079999"},
        {"AAYYMMDD####", "", "", true, "1", "2", "AAYYMMDD0000", "AAYYMMDD9999"},
        {"AA-YYMMDD####", "", "", true, "1", "20", "AA-2603070000", "AA-2603079999"},
        {"aa-yymmdd", "", "", true, "1", "20", "aa-260307", "aa-260307"},
        // One year counter runs across '#'; a fixed character restarts it.
        {"YY##YY", "", "", true, "1", "20", "200026", "209926"},
        {"YY-YY", "", "", true, "1", "20", "26-26", "26-26"},
        // A run longer than the number fills with leading zeros.
        {"YYYYYY", "", "", true, "1", "20", "002026", "002026"},
        {"DDDD", "", "", true, "1", "20", "0007", "0007"},
        // Window partly over a run: only the letters inside are substituted.
        {"YYYY", "", "", true, "3", "4", "YY26", "YY26"},
        // Unreadable window edits read as 0: nothing is substituted.
        {"YYMM", "", "", true, "", "x", "YYMM", "YYMM"},
        {"", "AA000", "AA999", false, "1", "20", "", ""},
    };
    for (const auto& c : cases) {
        SerialRange r = deriveSerialRange(c.mask, c.begin, c.end, {c.autoDate, c.start, c.stop}, k7March2026);
        EXPECT_EQ(r.begin, c.expBegin) << c.mask << " window " << c.start << ".." << c.stop;
        EXPECT_EQ(r.end, c.expEnd) << c.mask << " window " << c.start << ".." << c.stop;
    }
}

TEST(SerialField, KeysAndExit) {
    EXPECT_EQ(serialFieldKey('7'), KeyAction::Accept);
    EXPECT_EQ(serialFieldKey(kKeyBackspace), KeyAction::Accept);
    EXPECT_EQ(serialFieldKey(kKeyEnter), KeyAction::RunExit);
    EXPECT_EQ(serialFieldKey('A'), KeyAction::Reject);
    EXPECT_EQ(serialFieldKey(' '), KeyAction::Reject);

    EXPECT_EQ(serialFieldOnExit("AA12", "AA########", 10), "AA12000000");
    EXPECT_EQ(serialFieldOnExit("AA12", "AA########", 6), "AA1200"); // mask longer than L
    EXPECT_EQ(serialFieldOnExit("AA1234567890", "AA####", 6), "AA1234567890");
}

TEST(SerialIncrement, Cases) {
    struct Case {
        const char* serial;
        const char* mask;
        const char* expected;
    };
    const Case cases[] = {
        {"AA9999", "AA####", "AA0000"},
        {"AA99", "AA##", "AA00"},
        {"12X45", "#####", "12X46"},
        {"12X99", "#####", "12X00"}, // the carry stops at the X
        {"AA00000099", "AA########", "AA00000100"},
        {"AF9", "###", "AG0"},
        {"F", "#", "G"},
        {"a9", "##", "a0"},
        {"AB12", "##", "AC12"},   // positions beyond the mask are fixed
        {"A1-9", "##-#", "A2-0"}, // the fixed position is stepped over
        {"A-19", "##-#", "A-10"}, // a non-counting character under "#" ends the walk
        {"", "###", ""},
    };
    for (const auto& c : cases) {
        std::string s = c.serial;
        incrementSerial(s, c.mask);
        EXPECT_EQ(s, c.expected) << c.serial << " / " << c.mask;
    }
}

TEST(SerialForm, AScannedSerialFitsTheMasksLengthAndCharacters) {
    const SerialForm plain{"AA######", false, "1", "20"};
    const SerialForm dated{"AAYYMM##", true, "3", "6"};
    const struct {
        const char* serial;
        const SerialForm* form;
        const char* problem; // empty: fits
    } cases[] = {
        {"AA000123", &plain, ""},
        {"x!", &plain, "2 characters, the mask has 8"},
        {"AA0001234", &plain, "9 characters, the mask has 8"},
        {"AA00012X", &plain, "character 8 must be a digit"},
        {"KA000123", &plain, "character 1 must be 'A'"},
        {"aa000123", &plain, "character 1 must be 'A'"},
        {"AA260399", &dated, ""},
        {"AAYYMM99", &dated, "character 3 must be a digit"},
        {"AA2603AB", &dated, "character 7 must be a digit"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serialFormProblem(c.serial, *c.form), c.problem) << c.serial;
    // Outside the date window, or with Auto Date Mask off, date letters are
    // fixed text; without a mask there is no form to fit.
    EXPECT_EQ(serialFormProblem("AAYYMM99", SerialForm{"AAYYMM##", false, "3", "6"}), "");
    EXPECT_EQ(serialFormProblem("AAYY0399", SerialForm{"AAYYMM##", true, "5", "6"}), "");
    EXPECT_EQ(serialFormProblem("anything", SerialForm{}), "");
}

TEST(SerialFields, CountersAndEnables) {
    EXPECT_EQ(lengthCounterText(""), "(0)");
    EXPECT_EQ(lengthCounterText("0123456789ABCDEF"), "(16)");

    SerialFieldEnables e = serialFieldEnables(false, true, true);
    EXPECT_FALSE(e.serialFields || e.dateWindow || e.msidPsid);
    e = serialFieldEnables(true, false, false);
    EXPECT_TRUE(e.serialFields);
    EXPECT_FALSE(e.dateWindow || e.msidPsid);
    e = serialFieldEnables(true, true, true);
    EXPECT_TRUE(e.serialFields && e.dateWindow && e.msidPsid);
}

} // namespace
} // namespace mp
