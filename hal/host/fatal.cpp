// The crash path over the simulated processor: no registers to capture, the halt ends the run.
#include <hal/fatal.h>

#include <kernel/host_abort.h>
#include <kernel/sim.h>

#include <cstdio>

extern "C" {

bool kova_hal_fatal_can_report(void) {
    return sim::in_run();
}

void kova_hal_fatal_capture_registers(uint32_t registers[13]) {
    for (int i = 0; i < 13; i++) registers[i] = 0;
}

void kova_hal_fatal_halt(const char* message, bool debugger) {
    (void)debugger;
    sim::HostScope host;
    sim::end_run(sim::OutcomeKind::Crash, message);
}

bool kova_hal_fatal_in_system(void) {
    return kova_host_system_context() != 0;
}

void kova_hal_fatal_foreign_assert(const char* file, int line, const char* func, const char* expr) {
    fprintf(stderr, "%s:%d: %s%sAssertion `%s' failed.\n", file ? file : "", line, func ? func : "",
            func ? ": " : "", expr ? expr : "");
    kova_host_abort();
}

void kova_hal_fatal_foreign_abort(void) {
    kova_host_abort();
}

}  // extern "C"
