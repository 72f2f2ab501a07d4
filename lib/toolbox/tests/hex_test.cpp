/*
 * Checks the hex parsers at three levels: one character, a pair, and a whole string. The first two
 * are compared with expected_nibble over all possible inputs, while the string parser uses a table
 * of cases. Output filled with a marker value beforehand shows what a failed call left untouched.
 * Null pointers are tried in simulated runs, where the failing check can be observed as a crash.
 */
#include <gtest/gtest.h>
#include <system_run.h>
#include <toolbox/hex.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// Digit value of `c`, or -1.
int expected_nibble(char c) {
    const std::string lower = "0123456789abcdef";
    const std::string upper = "0123456789ABCDEF";
    if(c == '\0') return -1;
    // The position in the string is the digit's value: 'b' is at 11 here and 'B' at 11 in `upper`.
    if(lower.find(c) != std::string::npos) return static_cast<int>(lower.find(c));
    if(upper.find(c) != std::string::npos) return static_cast<int>(upper.find(c));
    return -1;
}

TEST(Hex, NibbleOfEveryCharacter) {
    for(int i = 0; i < 256; i++) {
        const char c = static_cast<char>(i);
        // 0xEE is larger than any nibble, so it can only remain if nothing was written. A rejected
        // character must leave it in place.
        uint8_t nibble = 0xEE;
        const bool ok = hex_char_to_hex_nibble(c, &nibble);
        const int expected = expected_nibble(c);
        EXPECT_EQ(ok, expected >= 0) << "char " << i;
        EXPECT_EQ(nibble, expected >= 0 ? expected : 0xEE) << "char " << i;
    }
}

TEST(Hex, ByteOfEveryCharacterPair) {
    for(int hi = 0; hi < 256; hi++) {
        for(int low = 0; low < 256; low++) {
            const int h = expected_nibble(static_cast<char>(hi));
            const int l = expected_nibble(static_cast<char>(low));
            uint8_t value = 0;
            const bool ok = hex_char_to_uint8(static_cast<char>(hi), static_cast<char>(low), &value);
            // ASSERT stops at the first wrong pair rather than reporting up to 65536 of them.
            ASSERT_EQ(ok, h >= 0 && l >= 0) << hi << " " << low;
            if(ok) {
                // For '7' and 'f' this is 7 * 16 + 15 = 127.
                ASSERT_EQ(value, h * 16 + l) << hi << " " << low;
            }
        }
    }
}

TEST(Hex, CharsToBytes) {
    struct Case {
        const char* text;
        bool result;
        std::vector<uint8_t> written;  // bytes expected at the front of the output
    };
    // Pairs are converted from the left until one fails or fewer than two characters remain.
    // Success needs at least one pair and no bad one, so "7" fails, while "a1B" succeeds with one
    // byte. Bytes written before a bad pair stay written.
    const Case cases[] = {
        {"a1B", true, {0xA1}},  // the single last character is ignored
        {"zz", false, {}},
        {"", false, {}},
        {"7", false, {}},
        {"00ff7F", true, {0x00, 0xFF, 0x7F}},
        {"a1zz", false, {0xA1}},  // stops at the failing pair
        {"a1zz42", false, {0xA1}},
        {"0g12", false, {}},
    };
    for(const auto& c : cases) {
        // Longer than any expected output, so writing too far also shows up as a changed marker.
        uint8_t out[8];
        std::fill(std::begin(out), std::end(out), 0xEE);
        EXPECT_EQ(hex_chars_to_uint8(c.text, out), c.result) << c.text;
        for(size_t i = 0; i < c.written.size(); i++) EXPECT_EQ(out[i], c.written[i]) << c.text << " byte " << i;
        for(size_t i = c.written.size(); i < std::size(out); i++) {
            EXPECT_EQ(out[i], 0xEE) << c.text << ": byte " << i << " must stay untouched";
        }
    }
}

TEST(HexFatal, NullArgumentsCrash) {
    const std::function<void()> cases[] = {
        [] { hex_char_to_hex_nibble('1', nullptr); },
        [] { hex_char_to_uint8('1', '2', nullptr); },
        [] {
            // Only supplies a valid address, so that the null text is the one bad argument.
            uint8_t value;
            hex_chars_to_uint8(nullptr, &value);
        },
        [] { hex_chars_to_uint8("12", nullptr); },
    };
    for(size_t i = 0; i < std::size(cases); i++) {
        // Each case needs its own run, because the failed check ends the run it happens in.
        const auto result = test::run_in_system(cases[i]);
        EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << "case " << i << ": " << result.outcome.message;
    }
}

}  // namespace
