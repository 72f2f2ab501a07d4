/*
 * Runs strint_to_uint32 over a table of inputs and compares the returned error, the parsed value
 * and the end position with the expected ones. Both outputs hold known markers before a call, so a
 * failed parse is also checked for leaving them alone. A second test passes null for one output or
 * for both.
 */
#include <gtest/gtest.h>
#include <toolbox/strint.h>

#include <cstdint>
#include <cstring>

namespace {

// No row expects this number as a result, so finding it after a failed parse shows that nothing
// was stored.
constexpr uint32_t kUntouched = 0xDEADBEEF;

struct Case {
    const char* text;
    uint8_t base;
    StrintParseError error;
    uint32_t value;     // on success
    // Counted in characters from the start of text, leading white space and sign included: "
    // 42abc" gives 3.
    size_t end_offset;  // on success
};

TEST(Strint, ParsesAndReportsErrors) {
    // The decimal limit rows sit right at 4294967295. For "4294967296", 429496729 * 10 =
    // 4294967290 still fits and adding 6 goes over; for "42949672950" the multiplication of
    // 4294967295 by 10 already does.
    const Case cases[] = {
        // Decimal, white space, end position.
        {" 42abc", 10, StrintParseNoError, 42, 3},
        {"\t\n\v\f\r 7", 0, StrintParseNoError, 7, 7},
        {"+5", 10, StrintParseNoError, 5, 2},
        {"4294967295", 10, StrintParseNoError, 0xFFFFFFFF, 10},
        {"123 456", 0, StrintParseNoError, 123, 3},
        // Prefixes and bases.
        {"0x1F", 0, StrintParseNoError, 31, 4},
        {"0X1f", 0, StrintParseNoError, 31, 4},
        {"0xFFFFFFFF", 0, StrintParseNoError, 0xFFFFFFFF, 10},
        {"0b101", 0, StrintParseNoError, 5, 5},
        {"0B1102", 0, StrintParseNoError, 6, 5},
        {"017", 0, StrintParseNoError, 15, 3},
        {"018", 0, StrintParseNoError, 1, 2},
        {"017", 10, StrintParseNoError, 17, 3},  // the leading zero is skipped as a prefix
        {"0x10", 10, StrintParseNoError, 10, 4}, // prefix skipped, digits read in the given base
        {"ff", 16, StrintParseNoError, 255, 2},
        {"zZ", 36, StrintParseNoError, 1295, 2},
        {"+0", 0, StrintParseNoError, 0, 2},
        // A lone zero is the number itself.
        {"0", 0, StrintParseNoError, 0, 1},
        {"0", 10, StrintParseNoError, 0, 1},
        {"08", 0, StrintParseNoError, 0, 1},
        {" 0;", 16, StrintParseNoError, 0, 2},
        // Absent digits.
        {"", 10, StrintParseAbsentError, 0, 0},
        {"   ", 10, StrintParseAbsentError, 0, 0},
        {"0x", 0, StrintParseAbsentError, 0, 0},
        {"0b2", 0, StrintParseAbsentError, 0, 0},
        {"abc", 10, StrintParseAbsentError, 0, 0},
        {"+", 10, StrintParseAbsentError, 0, 0},
        {"+ 1", 10, StrintParseAbsentError, 0, 0},
        // Signs.
        {"-1", 10, StrintParseSignError, 0, 0},
        {"-0", 0, StrintParseSignError, 0, 0},
        {"+-1", 10, StrintParseSignError, 0, 0},
        {"--1", 10, StrintParseSignError, 0, 0},
        {"++1", 10, StrintParseSignError, 0, 0},
        // Overflow: in the multiplication and in the addition of the last digit, and far beyond 64 bits.
        {"4294967296", 10, StrintParseOverflowError, 0, 0},
        {"4294967299", 10, StrintParseOverflowError, 0, 0},
        {"42949672950", 10, StrintParseOverflowError, 0, 0},
        {"0x100000000", 0, StrintParseOverflowError, 0, 0},
        {"99999999999999999999999999", 10, StrintParseOverflowError, 0, 0},
        {"0b111111111111111111111111111111111", 0, StrintParseOverflowError, 0, 0},
    };
    for(const auto& c : cases) {
        uint32_t value = kUntouched;
        char* end = nullptr;
        // An address outside the text, so an end pointer that still holds it was not set to a
        // position in the string.
        char* const no_end = reinterpret_cast<char*>(&value);
        end = no_end;
        // The unary plus promotes the uint8_t base to int, so a failure message shows a number and
        // not a character.
        EXPECT_EQ(strint_to_uint32(c.text, &end, &value, c.base), c.error) << '"' << c.text << "\" base " << +c.base;
        if(c.error == StrintParseNoError) {
            EXPECT_EQ(value, c.value) << '"' << c.text << "\" base " << +c.base;
            EXPECT_EQ(end, c.text + c.end_offset) << '"' << c.text << "\" base " << +c.base;
        } else {
            EXPECT_EQ(value, kUntouched) << '"' << c.text << "\": output must stay untouched";
            EXPECT_EQ(end, no_end) << '"' << c.text << "\": end must stay untouched";
        }
    }
}

TEST(Strint, OutputsAreOptional) {
    uint32_t value = 0;
    EXPECT_EQ(strint_to_uint32("12", nullptr, &value, 10), StrintParseNoError);
    EXPECT_EQ(value, 12u);
    char* end = nullptr;
    // Held in a variable because the end pointer is compared by address, and two equal literals
    // need not share one.
    const char* text = "34x";
    EXPECT_EQ(strint_to_uint32(text, &end, nullptr, 10), StrintParseNoError);
    EXPECT_EQ(end, text + 2);
    EXPECT_EQ(strint_to_uint32("56", nullptr, nullptr, 10), StrintParseNoError);
}

}  // namespace
