/*
 * Writes test lines to the an505 console, which target_test_start must set up first, and counts
 * failed checks in one counter that target_test_end turns into the closing line before it resets
 * the system.
 */
#include "target_test.h"

#include <hal/cortex.h>

#include "an505.h"

#include <string.h>

namespace {

volatile uint32_t failures = 0;

}  // namespace

void target_test_start(void) {
    an505_console_init(115200);
}

void target_say(const char* text) {
    an505_console_write(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

void target_check(bool ok, const char* what) {
    if (!ok) failures = failures + 1;
    target_say(what);
    target_say(ok ? " ok\r\n" : " WRONG\r\n");
}

uint32_t target_failures(void) {
    return failures;
}

void target_test_end(const char* image) {
    target_say(image);
    if (failures == 0) {
        target_say(" done\r\n");
    } else {
        // Digits are written backwards from the terminator: 12 stores '2', then '1' before it.
        // Eleven bytes hold 4294967295 and the zero.
        char digits[11];
        char* at = digits + sizeof(digits) - 1;
        *at = 0;
        uint32_t n = failures;
        do {
            *--at = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        target_say(": ");
        target_say(at);
        target_say(" checks WRONG\r\n");
    }
    kova_hal_cortex_system_reset();
}
