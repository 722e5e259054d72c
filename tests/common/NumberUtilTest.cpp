/*
 * Tests the number helpers, which read a leading or whole integer in decimal or hex with digit
 * limits, and the little- and big-endian byte writers and readers.
 */
#include "common/NumberUtil.h"
#include "common/ByteOrder.h"

#include <gtest/gtest.h>

TEST(NumberUtil, LeadingDecimal) {
    struct Case {
        const char* text;
        size_t maxChars;
        std::optional<int64_t> want;
    } cases[] = {
        {"512GB", 0, 512},      {"  -12x", 0, -12},
        {"+7", 0, 7},           {"GB", 0, std::nullopt},
        {"", 0, std::nullopt},  {"123456", 3, 123},
        {"-", 0, std::nullopt}, {"99999999999999999999999", 0, INT64_MAX},
    };
    // The sign is optional and reading stops at the first non-digit. A maxChars of 0 sets no
    // limit, while 3 reads "123" from "123456". Overflow saturates to INT64_MAX.
    for (const auto& c : cases)
        EXPECT_EQ(mp::leadingDecimal(c.text, c.maxChars), c.want) << c.text;
}

TEST(NumberUtil, HexNumbers) {
    EXPECT_EQ(mp::hexNumber32("0x1A2b"), 0x1A2Bu);
    EXPECT_EQ(mp::hexNumber32("FFFFFFFFF"), 0xFFFFFFFFu); // at most 8 digits
    // The limit here is 4 digits, but reading stops at 'G', which gives 0x12.
    EXPECT_EQ(mp::hexNumber32("12G", 4), 0x12u);
    EXPECT_EQ(mp::hexNumber32("zz"), std::nullopt);
    EXPECT_EQ(mp::hexNumber64("0x0011223344556677"), 0x0011223344556677ull);
}

TEST(NumberUtil, WholeIntegers) {
    EXPECT_EQ(mp::parseInteger(" 42 "), 42);
    EXPECT_EQ(mp::parseInteger("-0x10"), -16);
    EXPECT_EQ(mp::parseInteger("$ff"), 255);
    // The space inside the text makes the whole-string parse fail, but surrounding spaces are
    // allowed.
    EXPECT_EQ(mp::parseInteger("4 2"), std::nullopt);
    EXPECT_EQ(mp::parseInteger(""), std::nullopt);
}

TEST(NumberUtil, ByteOrder) {
    uint8_t b[8] = {};
    mp::putLe32(b, 0x11223344);
    EXPECT_EQ(b[0], 0x44);
    EXPECT_EQ(mp::getLe32(b), 0x11223344u);
    mp::putBe32(b, 0x11223344);
    EXPECT_EQ(b[0], 0x11);
    EXPECT_EQ(mp::getBe32(b), 0x11223344u);
}
