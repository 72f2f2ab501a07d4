// Debug port: the debugger's access in low-power modes.
#include <hal/debug.h>

#include "board_state.h"

namespace {
// Per-run state: both setters call track_run_state before writing it, so that debug_run_start
// clears the flag again for the next run.
bool low_power_debug = false;
}

extern "C" void kova_hal_debug_enable(void) {
    board::detail::track_run_state();
    low_power_debug = true;
}

extern "C" void kova_hal_debug_disable(void) {
    board::detail::track_run_state();
    low_power_debug = false;
}

extern "C" bool kova_hal_debug_is_debugger_connected(void) {
    return false;
}

bool board::debug_port_enabled() {
    return low_power_debug;
}

void board::detail::debug_run_start() {
    low_power_debug = false;
}
