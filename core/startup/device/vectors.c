/* Reset and the vector table of the Cortex-M33: the main stack with its limit, the FPU, static
 * data and constructors, then `main`. */
#include <stdint.h>

extern uint32_t __data_load[], __data_start[], __data_end[], __bss_start[], __bss_end[];
extern uint32_t __main_stack_limit[], __main_stack_top[];
extern void (*__preinit_array_start[])(void);
extern void (*__preinit_array_end[])(void);
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);

int main(void);

/* The image is one module: destructors registered with __cxa_atexit name it by this handle (the
 * start files that usually define it are not linked). */
void* __dso_handle = &__dso_handle;
void Reset_Handler(void) __attribute__((naked, noreturn));
void reset_continue(void) __attribute__((noreturn, used));
void Default_Handler(void);

/* Exceptions the image does not handle (yet) stop here. */
void Default_Handler(void) {
    for (;;) __asm volatile("wfi");
}

#define WEAK_HANDLER(name) void name(void) __attribute__((weak, alias("Default_Handler")))
WEAK_HANDLER(NMI_Handler);
WEAK_HANDLER(HardFault_Handler);
WEAK_HANDLER(MemManage_Handler);
WEAK_HANDLER(BusFault_Handler);
WEAK_HANDLER(UsageFault_Handler);
WEAK_HANDLER(SecureFault_Handler);
WEAK_HANDLER(SVC_Handler);
WEAK_HANDLER(DebugMon_Handler);
WEAK_HANDLER(PendSV_Handler);
WEAK_HANDLER(SysTick_Handler);
WEAK_HANDLER(Irq_Handler);

typedef void (*Vector)(void);

/* The 16 system exceptions, then the board's interrupt lines (one dispatcher for now). */
#define IRQ_COUNT 96
__attribute__((section(".isr_vector"), used)) const Vector vector_table[16 + IRQ_COUNT] = {
    [0] = (Vector)__main_stack_top,
    [1] = Reset_Handler,
    [2] = NMI_Handler,
    [3] = HardFault_Handler,
    [4] = MemManage_Handler,
    [5] = BusFault_Handler,
    [6] = UsageFault_Handler,
    [7] = SecureFault_Handler,
    [11] = SVC_Handler,
    [12] = DebugMon_Handler,
    [14] = PendSV_Handler,
    [15] = SysTick_Handler,
    [16 ... 16 + IRQ_COUNT - 1] = Irq_Handler,
};

/* Runs on the main stack before anything else: no FPU instruction may come before the FPU is on. */
void Reset_Handler(void) {
    __asm volatile(
        "ldr r0, =__main_stack_limit\n"
        "msr msplim, r0\n"
        /* Coprocessors 10 and 11 (the FPU): full access. */
        "ldr r0, =0xE000ED88\n"
        "ldr r1, [r0]\n"
        "orr r1, r1, #(0xF << 20)\n"
        "str r1, [r0]\n"
        "dsb\n"
        "isb\n"
        "b reset_continue\n"
        ".ltorg\n");
}

void reset_continue(void) {
    for (uint32_t *from = __data_load, *to = __data_start; to < __data_end;) *to++ = *from++;
    for (uint32_t* p = __bss_start; p < __bss_end;) *p++ = 0;
    for (void (**f)(void) = __preinit_array_start; f < __preinit_array_end; f++) (*f)();
    for (void (**f)(void) = __init_array_start; f < __init_array_end; f++) (*f)();
    main();
    for (;;) __asm volatile("wfi");
}
