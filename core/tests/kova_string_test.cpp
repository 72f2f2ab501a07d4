/*
 * Checks the compact printf-style formatter and the KovaString type built around it. Integer
 * formatting is compared with the C library over a large grid of format strings, while other
 * conversions, truncation and errors are compared with fixed text. The string tests pin down exact
 * capacities, editing, searching and comparison, including edits whose source is the string
 * itself. These call the code directly; the fatal cases at the end run inside a simulated system,
 * where a failed check can be observed as a crash.
 */
#include <core/kova.h>
#include <gtest/gtest.h>
#include <system_run.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace {

// Through a va_list, so that the compiler's format checking (which does not know %b) stays out.
std::string format(const char* format_text, ...) {
    // Longer results would be cut to 255 characters, so expected texts must stay below that.
    char buffer[256];
    va_list args;
    va_start(args, format_text);
    const int length = kova_vsnprintf(buffer, sizeof(buffer), format_text, args);
    va_end(args);
    // Turns a negative result into text, so that a rejected format can sit in the same table as
    // the others.
    if(length < 0) return "<error>";
    return std::string(buffer);
}

// Takes the same va_list route for a KovaString, and returns the raw result so that a test can
// look at its sign.
int string_printf(KovaString* s, const char* format_text, ...) {
    va_list args;
    va_start(args, format_text);
    const int result = kova_string_vprintf(s, format_text, args);
    va_end(args);
    return result;
}

// Formats one value with both the C library and the compact formatter.
template <typename T>
void expect_same_as_libc(const std::string& format, T value, int& mismatches) {
    char expected[128], actual[128];
    const int expected_length = snprintf(expected, sizeof(expected), format.c_str(), value);
    const int actual_length = kova_snprintf(actual, sizeof(actual), format.c_str(), value);
    // The increment is evaluated just for a mismatch, so the counter holds the full number while
    // no more than the first ten are printed. The grid makes over 100,000 comparisons, and one
    // broken flag could otherwise flood the log.
    if((expected_length != actual_length || std::string(expected) != actual) && ++mismatches <= 10) {
        ADD_FAILURE() << format << " of " << value << ": expected \"" << expected << "\", got \"" << actual
                      << "\"";
    }
}

TEST(Format, IntegersMatchTheCLibraryForEveryFlagWidthPrecisionAndLength) {
    const char* flags[] = {"", "-", "+", " ", "#", "0", "-0", "+0", "#0", " 0", "#-"};
    // The longest result without padding is 23 characters, such as 0x followed by 21 digits, so
    // width 24 pads every value.
    const char* widths[] = {"", "1", "9", "24"};
    const char* precisions[] = {"", ".0", ".3", ".21"};
    const char* lengths[] = {"hh", "h", "", "l", "ll", "j", "z", "t"};
    const char conversions[] = {'d', 'i', 'u', 'o', 'x', 'X'};
    const int64_t values[] = {0, 1, -1, 7, 255, 256, -129, 40000, -40000, INT_MAX, INT_MIN, INT64_MAX, INT64_MIN};

    int mismatches = 0;
    for(const char* flag : flags) {
        for(const char* width : widths) {
            for(const char* precision : precisions) {
                for(const char* length : lengths) {
                    for(char conversion : conversions) {
                        // The brackets make leading and trailing padding visible. Flag "-0", width
                        // "9", precision ".3", length "ll" and conversion 'd' give "[%-09.3lld]".
                        const std::string format = std::string("[%") + flag + width + precision + length + conversion + "]";
                        const std::string l = length;
                        for(int64_t v : values) {
                            if(l == "l") {
                                expect_same_as_libc(format, static_cast<long>(v), mismatches);
                            } else if(l == "ll") {
                                expect_same_as_libc(format, static_cast<long long>(v), mismatches);
                            } else if(l == "j") {
                                expect_same_as_libc(format, static_cast<intmax_t>(v), mismatches);
                            } else if(l == "z") {
                                expect_same_as_libc(format, static_cast<size_t>(v), mismatches);
                            } else if(l == "t") {
                                expect_same_as_libc(format, static_cast<ptrdiff_t>(v), mismatches);
                            } else {
                                // Covers "hh", "h" and no length. Narrow types are promoted to int
                                // in variable arguments, so the formatter has to narrow the value
                                // itself: 255 with %hhd prints -1.
                                expect_same_as_libc(format, static_cast<int>(v), mismatches);
                            }
                        }
                    }
                }
            }
        }
    }
    // Fails on the total, which also counts the mismatches that were not printed.
    EXPECT_EQ(mismatches, 0);
}

TEST(Format, OtherConversions) {
    const char* null_text = nullptr;
    // C libraries differ in what they print for %p or for a null %s, so these rows use fixed text.
    // A negative width passed through * left-aligns, so -4 with 5 gives "5   ", and a negative
    // precision counts as none. %hhu of 0x1ff keeps the low byte, 255. An unknown conversion and a
    // lone % are both errors.
    const std::pair<std::string, std::string> cases[] = {
        {format("%c|%3c|%-3c|", 'A', 'b', 'c'), "A|  b|c  |"},
        {format("%s|%.2s|%5s|%-5s|", "abc", "abc", "abc", "abc"), "abc|ab|  abc|abc  |"},
        {format("%.*s|%*s|%-*s|", 2, "abc", 4, "ab", 4, "ab"), "ab|  ab|ab  |"},
        {format("%*d|%*d|%.*d|%.*d", 4, 5, -4, 5, 3, 5, -1, 5), "   5|5   |005|5"},
        {format("%s", null_text), "(null)"},
        {format("%b|%#b|%08b|%b|%lb", 5u, 5u, 5u, 0u, 0x80000000ul), "101|0b101|00000101|0|10000000000000000000000000000000"},
        {format("%p|%p", reinterpret_cast<void*>(0x1234), static_cast<void*>(nullptr)), "0x1234|0x0"},
        {format("100%%|%d%%", 7), "100%|7%"},
        // After a wide argument the next narrow one is still read from its own slot.
        {format("%lx %d %llu %hhu %zu", 0x123456789abcul, -2, 1ull << 40, 0x1ff, SIZE_MAX),
         "123456789abc -2 1099511627776 255 18446744073709551615"},
        {format("%y"), "<error>"},
        {format("%"), "<error>"},
    };
    for(const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST(Format, TruncatesButReportsTheFullLength) {
    char buffer[5] = "zzzz";
    // "abcdef-12" has 9 characters; the 5-byte buffer keeps four of them and the terminator.
    EXPECT_EQ(kova_snprintf(buffer, sizeof(buffer), "%s-%d", "abcdef", 12), 9);
    EXPECT_STREQ(buffer, "abcd");
    // With size 0 nothing is written, so a null buffer is accepted and the call just measures.
    EXPECT_EQ(kova_snprintf(nullptr, 0, "%08x", 1u), 8);
    // A size of 1 leaves room for the terminator alone, which replaces the text from the first
    // call.
    EXPECT_EQ(kova_snprintf(buffer, 1, "abc"), 3);
    EXPECT_STREQ(buffer, "");
}

// A string holding `text`, released at the end of the test.
struct Str {
    KovaString* s;
    explicit Str(const char* text = "") : s(kova_string_alloc_set_str(text)) {}
    ~Str() { kova_string_free(s); }
    // Built from the stored size rather than up to the terminator, so a wrong size shows up in
    // comparisons.
    std::string text() const { return {kova_string_get_cstr(s), kova_string_size(s)}; }
    size_t capacity() const { return kova_string_capacity(s); }
};

TEST(String, GrowsByHalfAgainAndStoresShortTextInline) {
    Str a("abcdef");
    // Capacity includes the terminator: six characters plus one fill the inline store exactly, so
    // the next push has to move the text out.
    EXPECT_EQ(a.capacity(), 7u);
    kova_string_push_back(a.s, 'g');
    EXPECT_EQ(a.text(), "abcdefg");
    EXPECT_EQ(a.capacity(), 12u);  // 8 needed, 8 + 8/2

    Str b;
    kova_string_set_str(b.s, "0123456789");
    EXPECT_EQ(b.capacity(), 16u);  // 11 needed, 11 + 11/2
    kova_string_set_str(b.s, "x");
    EXPECT_EQ(b.capacity(), 16u) << "capacity never shrinks by itself";
    EXPECT_EQ(b.text(), "x");

    Str c;
    const std::string long_text(300, 'q');
    // Growth starts from the size needed, not from the old capacity of 7, which is why a single
    // step is enough. The return value is the text length without the terminator.
    EXPECT_EQ(kova_string_printf(c.s, "%s", long_text.c_str()), 300);
    EXPECT_EQ(c.text(), long_text);
    EXPECT_EQ(c.capacity(), 451u);  // one reallocation: 301 + 150
}

TEST(String, ReserveSetsTheCapacityAndCanMoveInline) {
    Str s("abc");
    // An explicit reserve is taken exactly, without the extra half that growth adds.
    kova_string_reserve(s.s, 100);
    EXPECT_EQ(s.capacity(), 100u);
    // "abc" needs 4 bytes, which fit inline, so the capacity falls back to the inline 7.
    kova_string_reserve(s.s, 0);
    EXPECT_EQ(s.capacity(), 7u);
    EXPECT_EQ(s.text(), "abc");

    Str l("0123456789abcdefghij");
    // 20 characters and a terminator need 21 bytes, so the request for 5 is raised to that and no
    // text is lost.
    kova_string_reserve(l.s, 5);
    EXPECT_EQ(l.capacity(), 21u);  // never below size + 1
    EXPECT_EQ(l.text(), "0123456789abcdefghij");

    // Unlike setting a shorter text, a reset gives the larger buffer up.
    kova_string_reset(l.s);
    EXPECT_EQ(l.capacity(), 7u);
    EXPECT_TRUE(kova_string_empty(l.s));
}

TEST(String, CutsTrimsAndReplaces) {
    struct Case {
        const char* text;
        std::function<void(KovaString*)> edit;
        const char* expected;
    };
    // kova_string_right drops the given number of leading characters, while kova_string_left keeps
    // that many and ignores a count past the end. Trim takes a set of characters and stops at the
    // first one outside it, so the inner slash of "a/b" stays. Some rows pass the string's own
    // text as the source; these break if the buffer is moved or overwritten before the source has
    // been read.
    const Case cases[] = {
        {"abcdef", [](KovaString* s) { kova_string_right(s, 2); }, "cdef"},
        {"abcdef", [](KovaString* s) { kova_string_right(s, 6); }, ""},
        {"abcdef", [](KovaString* s) { kova_string_left(s, 2); }, "ab"},
        {"abcdef", [](KovaString* s) { kova_string_left(s, 10); }, "abcdef"},
        {"  /a/b/ ", [](KovaString* s) { kova_string_trim(s, " /"); }, "a/b"},
        {" \t\r\n ", [](KovaString* s) { kova_string_trim(s, "  \n\r\t"); }, ""},
        {"/a/", [](KovaString* s) { kova_string_trim(s, "x"); }, "/a/"},
        {"abcdef", [](KovaString* s) { kova_string_replace_at(s, 1, 3, "X"); }, "aXef"},
        {"ab", [](KovaString* s) { kova_string_replace_at(s, 1, 0, "0123456789"); }, "a0123456789b"},
        {"abc", [](KovaString* s) { kova_string_replace_at(s, 3, 0, "d"); }, "abcd"},
        {"abc", [](KovaString* s) { kova_string_replace_at(s, 0, 3, ""); }, ""},
        {"abcdefgh", [](KovaString* s) { kova_string_set_strn(s, "xyz", 2); }, "xy"},
        {"abcdefgh", [](KovaString* s) { kova_string_cat(s, s); }, "abcdefghabcdefgh"},
        {"abcdefgh", [](KovaString* s) { kova_string_set_str(s, kova_string_get_cstr(s) + 5); }, "fgh"},
        {"abcdefgh", [](KovaString* s) { kova_string_replace_at(s, 0, 1, kova_string_get_cstr(s)); },
         "abcdefghbcdefgh"},
        {"a", [](KovaString* s) { EXPECT_EQ(kova_string_cat_printf(s, "-%d-%s", 42, "xyzzy"), 9); },
         "a-42-xyzzy"},
    };
    for(const Case& c : cases) {
        Str s(c.text);
        // The cat_printf row checks its return value in here: 9 is the length of the appended
        // "-42-xyzzy", not of the whole 10-character string.
        c.edit(s.s);
        EXPECT_EQ(s.text(), c.expected) << "from \"" << c.text << "\"";
        // Checked separately, because text() goes by size and would not notice a missing
        // terminator.
        EXPECT_EQ(kova_string_get_cstr(s.s)[kova_string_size(s.s)], '\0');
    }
}

TEST(String, Searches) {
    struct Case {
        size_t found;
        size_t expected;
    };
    Str hello("hello world");
    Str path("a/b/c");
    // The start position is inclusive, and an empty needle is found right there. Searching for
    // '\0' finds the terminator, at 11 in "hello world". For the reverse search the start is a
    // lower bound: the last slash of "a/b/c" is at 3, so starting from 0 finds it and starting
    // from 4 fails.
    const Case cases[] = {
        {kova_string_search_str(hello.s, "o", 0), 4},
        {kova_string_search_str(hello.s, "o", 5), 7},
        {kova_string_search_str(hello.s, "world", 6), 6},
        {kova_string_search_str(hello.s, "worlds", 0), KOVA_STRING_FAILURE},
        {kova_string_search_str(hello.s, "", 3), 3},
        {kova_string_search_char(hello.s, 'l', 4), 9},
        {kova_string_search_char(hello.s, 'z', 0), KOVA_STRING_FAILURE},
        {kova_string_search_char(hello.s, '\0', 0), 11},
        {kova_string_search_rchar(path.s, '/', 0), 3},
        {kova_string_search_rchar(path.s, '/', 4), KOVA_STRING_FAILURE},
        {kova_string_search_rchar(path.s, 'a', 0), 0},
        {kova_string_search_rchar(path.s, '\0', 5), 5},
        {kova_string_search_rchar(hello.s, '/', 0), KOVA_STRING_FAILURE},
    };
    for(size_t i = 0; i < std::size(cases); i++) EXPECT_EQ(cases[i].found, cases[i].expected) << "case " << i;
}

TEST(String, ComparesBytewise) {
    // The comparison may return any magnitude, so just its sign is checked.
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // A prefix sorts before the longer text. The \xff rows need bytes compared as unsigned; as
    // signed char, \xff would be -1 and sort before 'a'.
    const Case cases[] = {{"abc", "abd", -1}, {"abc", "abc", 0}, {"abcd", "abc", 1},
                          {"", "a", -1},      {"\xff", "a", 1},  {"a", "\xff", -1}};
    for(const Case& c : cases) {
        Str a(c.a), b(c.b);
        EXPECT_EQ(sign(kova_string_cmp(a.s, b.s)), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(kova_string_cmp_str(a.s, c.b)), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ(kova_string_equal(a.s, b.s), c.sign == 0);
    }

    Str s("hello");
    EXPECT_TRUE(kova_string_start_with_str(s.s, "he"));
    EXPECT_TRUE(kova_string_start_with_str(s.s, ""));
    EXPECT_FALSE(kova_string_start_with_str(s.s, "hello!"));
    EXPECT_TRUE(kova_string_end_with_str(s.s, "llo"));
    EXPECT_TRUE(kova_string_end_with_str(s.s, "hello"));
    // A suffix longer than the string must give false; 5 - 6 as an unsigned offset would wrap
    // around.
    EXPECT_FALSE(kova_string_end_with_str(s.s, "xhello"));
    // Index 4 is the last valid one; an index equal to the size is fatal.
    EXPECT_EQ(kova_string_get_char(s.s, 4), 'o');
}

TEST(String, FormattingErrorEmptiesTheString) {
    Str s("keep me");
    // The old text does not survive a failed format: the result is negative and the string is left
    // empty.
    EXPECT_LT(string_printf(s.s, "bad %y"), 0);
    EXPECT_EQ(s.text(), "");

    KovaString* made = kova_string_alloc_printf("%s:%u", "n", 7u);
    EXPECT_STREQ(kova_string_get_cstr(made), "n:7");
    kova_string_free(made);
}

TEST(StringFatal, OutOfRangeAndNullArgumentsCrash) {
    // Positions sit just past what is allowed. A search may start at the size but not after it, so
    // 3 is fatal for "ab". Replacing 2 characters at position 2 of "abc" would end at 4, past the
    // size of 3. The strings are not freed because the crash ends the run.
    const std::function<void()> cases[] = {
        [] { kova_string_get_char(kova_string_alloc_set_str("ab"), 2); },
        [] { kova_string_search_str(kova_string_alloc_set_str("ab"), "a", 3); },
        [] { kova_string_search_char(kova_string_alloc_set_str("ab"), 'a', 3); },
        [] { kova_string_search_rchar(kova_string_alloc_set_str("ab"), 'a', 3); },
        [] { kova_string_replace_at(kova_string_alloc_set_str("abc"), 2, 2, "x"); },
        [] { kova_string_size(nullptr); },
        [] { kova_string_cat_str(kova_string_alloc(), nullptr); },
    };
    for(size_t i = 0; i < std::size(cases); i++) {
        const auto result = test::run_in_system(cases[i]);
        EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << "case " << i << ": " << result.outcome.message;
    }
}

}  // namespace
