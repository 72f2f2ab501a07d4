// The start-up code on QEMU's mps2-an505: initialised and zero-filled static data, constructors,
// the FPU, the console on UART0, then the reset request that ends QEMU (-no-reboot).
#include <hal/cortex.h>

#include "an505.h"

#include <string.h>

namespace {

int initialised = 42;
int zeroed;

struct Constructed {
    Constructed() : value(7) {}
    int value;
};
Constructed constructed;

volatile float operand = 1.5f;

void say(const char* text) {
    an505_console_write(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

}  // namespace

int main(void) {
    an505_console_init(115200);
    say(initialised == 42 ? "data ok, " : "data WRONG, ");
    say(zeroed == 0 ? "bss ok, " : "bss WRONG, ");
    say(constructed.value == 7 ? "constructors ok, " : "constructors WRONG, ");
    say(operand * operand == 2.25f ? "fpu ok\r\n" : "fpu WRONG\r\n");
    kova_hal_cortex_system_reset();
}
