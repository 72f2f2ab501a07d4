// Critical sections: interrupts masked or the kernel's nesting critical section, by context.
#include "core/critical.h"

#include "core/thread.h"

#include <kernel/kernel.h>

// Picks a way to mask by context and records the choice. The interrupt test comes first because
// the kernel's task-level critical section is not meant for handlers.
extern "C" __KovaCriticalInfo __kova_critical_enter(void) {
    __KovaCriticalInfo info = {};
    info.from_isr = kova_kernel_is_irq_or_masked();
    info.kernel_running = kova_kernel_is_running();
    if(info.from_isr) {
        info.isrm = kern_mask_interrupts_from_isr();
    } else if(info.kernel_running) {
        kern_enter_critical();
    } else {
        kern_disable_interrupts();
    }
    return info;
}

extern "C" void __kova_critical_exit(__KovaCriticalInfo info) {
    // Follows the recorded context instead of asking again, since the masking done on entry could
    // change the answer.
    if(info.from_isr) {
        kern_unmask_interrupts_from_isr(info.isrm);
    } else if(info.kernel_running) {
        kern_exit_critical();
    } else {
        kern_enable_interrupts();
    }
}
