/*
 * Turns text into an integer, reporting failures as error codes. The exported function fixes the
 * permitted range and hands it to one general parser, which skips whitespace, takes a sign and a
 * base prefix, then gathers digits until a character does not fit the base. `out` and `end` are
 * written only on success.
 */
#include <toolbox/strint.h>

#include <core/check.h>

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Digit value of `c` in bases up to 36, or 0xFF for a character that is no digit.
uint8_t digit_value(char c) {
    if(c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if(c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 10);
    if(c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 10);
    return 0xFF;
}

// The general parser. Limits are magnitudes: `negative_limit` 0 forbids a minus sign.
StrintParseError strint_to_int64(const char* str, char** end, int64_t* out, uint64_t negative_limit,
                                 uint64_t positive_limit, uint8_t base) {
    kova_check(str);
    const char* p = str;
    while(is_space(*p)) p++;

    bool negative = false;
    if(*p == '+' || *p == '-') {
        negative = (*p == '-');
        p++;
        // A second sign is caught here; otherwise "+-5" would be reported as having no digits.
        if(*p == '+' || *p == '-') return StrintParseSignError;
        if(negative && negative_limit == 0) return StrintParseSignError;
    }

    uint8_t inferred_base = 10;
    if(p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        inferred_base = 16;
        p += 2;
    } else if(p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        inferred_base = 2;
        p += 2;
    } else if(p[0] == '0') {
        inferred_base = 8;
        p += 1;
    }
    // Base 0 lets the prefix decide: "0x1F" is read in base 16, "017" in base 8, "17" in base 10.
    if(base == 0) base = inferred_base;

    const uint64_t limit = negative ? negative_limit : positive_limit;
    uint64_t value = 0;
    bool any_digit = false;
    for(;; p++) {
        const uint8_t digit = digit_value(*p);
        if(digit >= base) break;
        // Both checks run before the arithmetic, so `value` cannot wrap. With limit 4294967295 and
        // base 10, 429496729 may still grow to 4294967290, after which a digit of 6 exceeds the 5
        // left.
        if(value > limit / base) return StrintParseOverflowError;
        value *= base;
        if(digit > limit - value) return StrintParseOverflowError;
        value += digit;
        any_digit = true;
    }
    // A lone '0' has been taken as the octal prefix: it is the number itself.
    if(!any_digit && inferred_base != 8) return StrintParseAbsentError;

    // Negating in unsigned arithmetic also covers a magnitude of 2^63, which int64_t cannot hold
    // as a positive number.
    if(out) *out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
    if(end) *end = const_cast<char*>(p);
    return StrintParseNoError;
}

}  // namespace

extern "C" StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    int64_t value = 0;
    const StrintParseError error = strint_to_int64(str, end, &value, 0, UINT32_MAX, base);
    if(error == StrintParseNoError && out) *out = static_cast<uint32_t>(value);
    return error;
}
