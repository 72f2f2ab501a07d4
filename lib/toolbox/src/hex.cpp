/*
 * Builds bytes from text in layers: a character becomes a nibble, two nibbles a byte, and a string
 * a run of bytes.
 */
#include <toolbox/hex.h>

#include <core/check.h>

extern "C" bool hex_char_to_hex_nibble(char c, uint8_t* nibble) {
    kova_check(nibble);
    if(c >= '0' && c <= '9') {
        *nibble = static_cast<uint8_t>(c - '0');
    } else if(c >= 'A' && c <= 'F') {
        *nibble = static_cast<uint8_t>(c - 'A' + 10);
    } else if(c >= 'a' && c <= 'f') {
        *nibble = static_cast<uint8_t>(c - 'a' + 10);
    } else {
        return false;
    }
    return true;
}

extern "C" bool hex_char_to_uint8(char hi, char low, uint8_t* value) {
    kova_check(value);
    uint8_t hi_nibble = 0;
    uint8_t low_nibble = 0;
    // Parsing into locals leaves `value` untouched when either digit fails; '3' and 'F' give 3 *
    // 16 + 15 = 63.
    if(!hex_char_to_hex_nibble(hi, &hi_nibble) || !hex_char_to_hex_nibble(low, &low_nibble)) return false;
    *value = static_cast<uint8_t>(hi_nibble * 16 + low_nibble);
    return true;
}

extern "C" bool hex_chars_to_uint8(const char* value_str, uint8_t* value) {
    kova_check(value_str && value);
    bool result = false;
    // Testing the first character first avoids reading past the terminator.
    while(value_str[0] != '\0' && value_str[1] != '\0') {
        result = hex_char_to_uint8(value_str[0], value_str[1], value);
        // Bytes stored by earlier pairs remain in the output.
        if(!result) break;
        value_str += 2;
        value++;
    }
    return result;
}
