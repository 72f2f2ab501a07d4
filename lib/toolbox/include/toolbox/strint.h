#pragma once
// Strict string-to-integer parsing with error codes.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,     // a second sign, or '-' for an unsigned target
    StrintParseAbsentError = 2,   // no digit where the number should start
    StrintParseOverflowError = 3, // the value does not fit the target
} StrintParseError;

// Leading white space, an optional sign, an optional prefix ("0x", "0b", "0" for octal), digits.
// `base` 0 takes the base from the prefix; a prefix is skipped whatever the base. On success `*out`
// and `*end` (each optional) receive the value and the position after the last digit; on failure
// they are left alone.
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);

#ifdef __cplusplus
}
#endif
