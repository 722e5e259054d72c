/*
 * Tests the rules for a decimal entry field. decimalLimits reads a "max,min" hint. decimalFieldKey
 * decides, from the hint, current text, selection and key, whether to accept a keystroke, reject
 * it, or run the exit step on Enter. decimalFieldExit turns the text left in the field into the
 * value stored on leaving it.
 */
#include "identity/DecimalField.h"

#include <gtest/gtest.h>

namespace mp {
namespace {

TEST(DecimalField, LimitsFromHint) {
    struct Case {
        const char* hint;
        int64_t max;
        int64_t min;
    };
    // "255" gives max 255 and min 0. A single "-5" sets both limits to -5. A part that cannot be
    // read counts as 0, so "20,x" gives max 20 and min 0.
    const Case cases[] = {
        {"20,1", 20, 1},         {"255", 255, 0},       {"-5", -5, -5}, {",7", 0, 0},  {",-3", 0, -3},
        {"-50,-100", -50, -100}, {"100,-20", 100, -20}, {"", 0, 0},     {"abc", 0, 0}, {"20,x", 20, 0},
    };
    for (const auto& c : cases) {
        DecimalLimits l = decimalLimits(c.hint);
        EXPECT_EQ(l.max, c.max) << c.hint;
        EXPECT_EQ(l.min, c.min) << c.hint;
    }
}

TEST(DecimalField, KeyPress) {
    struct Case {
        const char* hint;
        const char* text;
        size_t selStart;
        size_t selLength;
        char key;
        KeyAction expected;
    };
    // The key is put in at the selection start and replaces any selected text before the result is
    // judged. A leading '0' is accepted even though the minimum is 1.
    const Case cases[] = {
        {"20,1", "", 0, 0, '2', KeyAction::Accept},
        {"20,1", "2", 1, 0, '5', KeyAction::Reject}, // 25 is above 20
        {"20,1", "2", 1, 0, '0', KeyAction::Accept},
        {"20,1", "1", 0, 0, '3', KeyAction::Reject},  // typed in front: 31
        {"20,1", "19", 0, 2, '5', KeyAction::Accept}, // replaces the selection
        {"20,1", "", 0, 0, '0', KeyAction::Accept},
        {"20,1", "2", 1, 0, 'a', KeyAction::Reject},
        {"20,1", "2", 1, 0, '-', KeyAction::Reject},
        {"20,1", "25", 2, 0, kKeyBackspace, KeyAction::Accept},
        {"20,1", "2", 1, 0, kKeyEnter, KeyAction::RunExit},
        {"20,1", "2", 9, 9, '0', KeyAction::Accept}, // a stale selection is held to the text
        {"-50,-100", "", 0, 0, '-', KeyAction::Accept},
        {"-50,-100", "-", 1, 0, '-', KeyAction::Reject},
        {"-50,-100", "5", 1, 0, '-', KeyAction::Reject},
        {"-50,-100", "-5", 2, 0, '0', KeyAction::Accept},
        {"-50,-100", "-5", 2, 0, '1', KeyAction::Reject},
        {"-50,-100", "5", 1, 0, '0', KeyAction::Accept},
        {"-50,-100", "5", 1, 0, '1', KeyAction::Reject},
        {"0", "", 0, 0, '1', KeyAction::Reject},
        {"0", "", 0, 0, '0', KeyAction::Accept},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decimalFieldKey(c.hint, c.text, c.selStart, c.selLength, c.key), c.expected)
            << c.hint << " \"" << c.text << "\" + '" << c.key << "'";
    }
}

TEST(DecimalField, Exit) {
    struct Case {
        const char* hint;
        const char* text;
        const char* expected;
    };
    // Empty text, zero, a lone sign or junk gives the minimum, and leading zeros are dropped. "25"
    // is kept above max 20, while "-200" rises to min -100. Text too large for an int is capped at
    // 2147483647.
    const Case cases[] = {
        {"20,1", "", "1"},        {"20,1", "0", "1"},
        {"20,1", "-", "1"},       {"20,1", "+", "1"},
        {"20,1", "15", "15"},     {"20,1", "007", "7"},
        {"20,1", "x", "1"},       {"20,1", "25", "25"},
        {"255", "", "0"},         {"-50,-100", "-200", "-100"},
        {"-50,-100", "-7", "-7"}, {"20,1", "99999999999", "2147483647"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decimalFieldExit(c.hint, c.text), c.expected) << c.hint << " " << c.text;
}

} // namespace
} // namespace mp
