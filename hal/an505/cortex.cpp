// Resets of the processor core. QEMU started with -no-reboot ends at a system reset request.
#include <hal/cortex.h>

#include <stdint.h>

extern "C" void kova_hal_cortex_system_reset(void) {
    volatile uint32_t* const aircr = reinterpret_cast<volatile uint32_t*>(0xE000ED0Cu);
    asm volatile("dsb" ::: "memory");
    *aircr = (0x05FAu << 16) | (1u << 2);  // key, SYSRESETREQ
    asm volatile("dsb" ::: "memory");
    for (;;) asm volatile("nop");
}
