// The start-up code on QEMU's mps2-an505: initialised and zero-filled static data, constructors,
// the FPU, the console on UART0, then the reset request that ends QEMU (-no-reboot).
#include "target_test.h"

namespace {

int initialised = 42;
int zeroed;

struct Constructed {
    Constructed() : value(7) {}
    int value;
};
Constructed constructed;

volatile float operand = 1.5f;

}  // namespace

int main(void) {
    target_test_start();
    target_check(initialised == 42, "data");
    target_check(zeroed == 0, "bss");
    target_check(constructed.value == 7, "constructors");
    target_check(operand * operand == 2.25f, "fpu");
    target_test_end("boot smoke");
}
