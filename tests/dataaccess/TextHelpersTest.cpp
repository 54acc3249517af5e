/*
 * Exercises the text helpers: trimming, comparing with ASCII-only case folding, decimal parsing
 * into a 32-bit int, and the flag check. Each integer case is checked two ways. ParseInteger
 * returns an empty optional for bad input. StrToInt throws EDatabaseError for it, with a message
 * quoting the trimmed text.
 */
#include "TextHelpers.h"
#include "DatabaseError.h"

#include <gtest/gtest.h>

namespace {

TEST(TextTest, TrimsBytesUpToBlankAndComparesWithoutRegardToAsciiCase) {
    // The explicit length 10 keeps the leading NUL byte in the input. Bytes up to blank go from
    // both ends, and trimming stops at \x7f, which lies above blank, so the inner \x1f stays.
    EXPECT_EQ(Trim(std::string("\0\t a b \x1f\x7f\n", 10)), "a b \x1f\x7f");
    EXPECT_EQ(Trim(" \r\n"), "");
    EXPECT_TRUE(SameText("DravoConnection", "dRAVOcONNECTION"));
    EXPECT_FALSE(SameText("Database", "Database "));
    EXPECT_FALSE(SameText("\xe1", "\xc1")); // only ASCII letters fold
}

struct IntegerCase {
    const char* text;
    std::optional<int> value;
};

class IntegerTest : public testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerTest, ConvertsDecimal32BitIntegers) {
    const IntegerCase& c = GetParam();
    EXPECT_EQ(ParseInteger(c.text), c.value);
    if (c.value) {
        EXPECT_EQ(StrToInt(c.text), *c.value);
        return;
    }
    try {
        StrToInt(c.text);
        FAIL() << "no error for " << c.text;
    } catch (const EDatabaseError& error) {
        // The message quotes the input after trimming, so "  three  " is reported as 'three'.
        EXPECT_EQ(error.what(), "'" + Trim(c.text) + "' is not a valid integer value");
    }
}

// -2147483647 - 1 gives the int minimum without writing a literal that does not fit in int.
INSTANTIATE_TEST_SUITE_P(
    Values, IntegerTest,
    testing::Values(IntegerCase{"3", 3}, IntegerCase{" -1 ", -1}, IntegerCase{"+20", 20},
                    IntegerCase{"007", 7}, IntegerCase{"2147483647", 2147483647},
                    IntegerCase{"-2147483648", -2147483647 - 1}, IntegerCase{"2147483648", {}},
                    IntegerCase{"-2147483649", {}}, IntegerCase{"99999999999", {}},
                    IntegerCase{"99999999999999999999999999", {}}, IntegerCase{"three", {}},
                    IntegerCase{"  three  ", {}}, IntegerCase{"", {}}, IntegerCase{"-", {}},
                    IntegerCase{"+", {}}, IntegerCase{"1 2", {}}, IntegerCase{"0x10", {}},
                    IntegerCase{"$10", {}}, IntegerCase{"1.0", {}}, IntegerCase{"--1", {}}));

TEST(FlagTest, OnlyTrueAfterTrimmingAndUpperCasing) {
    for (const char* on : {"TRUE", "True", " true\t", "tRuE"})
        EXPECT_TRUE(IsTrue(on)) << on;
    for (const char* off : {"", "False", "1", "yes", "T", "TRUE1", "TR UE"})
        EXPECT_FALSE(IsTrue(off)) << off;
}

} // namespace
