// Kernel tick source.
#include <hal/os.h>

#include <core/log.h>

extern "C" void kova_hal_os_init(void) {
    KOVA_LOG_I("KovaHalOs", "Init OK");
}

extern "C" void kova_hal_os_tick(void) {
    // The simulated kernel keeps its own 1 kHz tick in virtual time: nothing to forward.
}
