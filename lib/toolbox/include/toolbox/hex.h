#pragma once
// Hexadecimal digit parsing.
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// '0'-'9', 'A'-'F', 'a'-'f' to 0-15; any other character returns false and leaves `nibble` alone.
bool hex_char_to_hex_nibble(char c, uint8_t* nibble);

// Two digits, high first, to one byte.
bool hex_char_to_uint8(char hi, char low, uint8_t* value);

// Consecutive digit pairs to consecutive bytes, until the string ends, a pair is incomplete (a single
// last digit is ignored) or a pair fails. Returns the result of the last pair; false for "".
// The caller guarantees room for strlen(value_str) / 2 bytes.
bool hex_chars_to_uint8(const char* value_str, uint8_t* value);

#ifdef __cplusplus
}
#endif
