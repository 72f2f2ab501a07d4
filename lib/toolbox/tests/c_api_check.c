/* Compiled as C: the public headers must stay valid C. */
#include <toolbox/crc32.h>
#include <toolbox/hex.h>
#include <toolbox/lowpass.h>
#include <toolbox/path.h>
#include <toolbox/strint.h>

/* Returns 1 when every check passes. After the first failure && skips the remaining calls and the
   result is 0. */
int toolbox_c_api_check(void) {
    uint8_t byte = 0;
    uint32_t value = 0;
    char* end = NULL;
    int ok = crc32_calc_buffer(0, "123456789", 9) == 0xCBF43926u;
    ok = ok && hex_chars_to_uint8("7f", &byte) && byte == 0x7F;
    /* Base 0 lets the 0x prefix select hexadecimal, giving 16. */
    ok = ok && strint_to_uint32("0x10", &end, &value, 0) == StrintParseNoError && value == 16 && *end == '\0';
    ok = ok && dsp_low_pass(2.0f, 2.0f, 0.5f) == 2.0f;
    return ok;
}
