// Fatal checks: the crash report and the halt.
#include "core/check.h"

#include "core/log.h"
#include "core/memmgr.h"
#include "core/thread.h"

#include <hal/cortex.h>
#include <hal/debug.h>
#include <hal/fatal.h>
#include <hal/interrupt.h>
#include <kernel/kernel.h>

extern "C" {
volatile const char* __kova_check_message = nullptr;
uint32_t __kova_check_registers[13] = {};
}

namespace {

// Set while a report is being written: a check failing inside it (a crash handler, a log sink)
// halts at once instead of starting the report again.
volatile bool crash_in_progress = false;

const char* message_text(const char* message) {
    switch(reinterpret_cast<uintptr_t>(message)) {
    case 0:
        return "Fatal Error";
    case 1:
        return "kova_assert failed";
    case 2:
        return "kova_check failed";
    default:
        return message;
    }
}

void print_place(uint32_t exception_number) {
    if(exception_number != 0) {
        kova_log_puts("[ISR ");
        const char* name = kova_hal_interrupt_get_name(static_cast<uint8_t>(exception_number));
        if(name) {
            kova_log_puts(name);
        } else {
            kova_log_putu32(exception_number);
        }
        kova_log_puts("] ");
    } else if(KernTask task = kern_task_current(); task != nullptr) {
        kova_log_puts("[");
        kova_log_puts(kern_task_name(task));
        kova_log_puts("] ");
    } else {
        kova_log_puts("[main] ");
    }
}

void print_registers() {
    for(uint32_t i = 0; i < 12; i++) {
        kova_log_puts("\r\n\tr");
        kova_log_putu32(i);
        kova_log_puts(" : ");
        kova_log_puthex32(__kova_check_registers[i]);
    }
    kova_log_puts("\r\n\tlr : ");
    kova_log_puthex32(__kova_check_registers[12]);
}

void print_stack_watermark() {
    const KovaThreadId id = kova_thread_get_current_id();
    kova_log_puts("\r\n\tstack watermark: ");
    kova_log_putu32(id ? kova_thread_get_stack_space(id) : 0);
}

void print_heap() {
    kova_log_puts("\r\n\t     heap total: ");
    kova_log_putu32(static_cast<uint32_t>(xPortGetTotalHeapSize()));
    kova_log_puts("\r\n\t      heap free: ");
    kova_log_putu32(static_cast<uint32_t>(xPortGetFreeHeapSize()));
    kova_log_puts("\r\n\t heap watermark: ");
    kova_log_putu32(static_cast<uint32_t>(xPortGetMinimumEverFreeHeapSize()));
    kova_log_puts("\r\n\n");
}

}  // namespace

extern "C" void __kova_check_reset(void) {
    crash_in_progress = false;
    __kova_check_message = nullptr;
}

extern "C" [[noreturn]] void __kova_crash_implementation(const char* message) {
    if (!kova_hal_fatal_can_report()) {
        // Nowhere to report and nothing to halt (the system was called outside its run).
        __kova_check_message = message_text(message);
        __builtin_trap();
    }
    kern_disable_interrupts();
    if (crash_in_progress) kova_hal_fatal_halt(const_cast<const char*>(__kova_check_message), false);
    crash_in_progress = true;

    kova_hal_fatal_capture_registers(__kova_check_registers);
    const uint32_t exception_number = kova_hal_cortex_exception_number();
    const char* text = message_text(message);
    __kova_check_message = text;

    kova_log_puts("\r\n\033[0;31m[CRASH]");
    print_place(exception_number);
    kova_log_puts(text);
    print_registers();
    if(exception_number == 0) print_stack_watermark();
    print_heap();

    kova_crash_handler();

    const bool debugger = kova_hal_debug_is_debugger_connected();
    kova_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    kova_log_puts("\033[0m\r\n");
    kova_hal_debug_enable();

    kova_hal_fatal_halt(text, debugger);
}

extern "C" __attribute__((weak)) void kova_crash_handler(void) {
    kova_log_puts("No additional crash handler defined.\r\n");
}

extern "C" void kern_assert_failed(void) {
    kova_crash("FreeRTOS Assert");
}
