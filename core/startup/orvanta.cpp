// From reset to running services.
#include "orvanta.h"

#include <core/kova.h>
#include <hal/fatal.h>
#include <hal/init.h>
#include <hal/nvm.h>
#include <hal/serial_control.h>

#define TAG "Orvanta"

// A null version is logged as missing and skipped, so start-up goes on without build info.
static void orvanta_print_version(const char* target, const Version* version) {
    if(!version) {
        kova_log_print_format(KovaLogLevelInfo, TAG, "No build info for %s", target);
        return;
    }
    kova_log_print_format(KovaLogLevelInfo, TAG,
                          "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit "
                          "Branch:\t\t%s",
                          target, version_get_version(version), version_get_builddate(version),
                          version_get_githash(version), version_get_gitbranchnum(version),
                          version_get_dirty_flag(version) ? " (dirty)" : "", version_get_gitbranch(version));
}

extern "C" {

// Creates and starts one thread per table row, in table order, so a service is started before the
// next row's thread exists. The handle is dropped after the start: nothing here joins or frees a
// service.
void orvanta_init_services(void) {
    kova_log_print_format(KovaLogLevelInfo, "SvcStartup", "Starting %d services", (int)ORVANTA_SERVICES_COUNT);
    for(size_t i = 0; i < ORVANTA_SERVICES_COUNT; i++) {
        const OrvantaInternalApplication* row = &ORVANTA_SERVICES[i];
        kova_log_print_format(KovaLogLevelDebug, "SvcStartup", "Starting service %s", row->name);
        KovaThread* thread = kova_thread_alloc_service(row->name, (uint32_t)row->stack_size, row->app, NULL);
        // Set before the start, so the thread already carries its app id when it first runs.
        kova_thread_set_appid(thread, row->appid);
        kova_thread_start(thread);
    }
}

void orvanta_init(void) {
    orvanta_print_version("Firmware", kova_hal_version_get_firmware_version());
    kova_log_print_format(KovaLogLevelInfo, TAG, "Boot mode %d", (int)kova_hal_nvm_get_boot_mode());
    orvanta_init_services();
    kova_log_print_format(KovaLogLevelInfo, TAG, "Startup complete");
}

// Body of the Init thread that main creates. The HAL comes up first because orvanta_init reads the
// boot mode through it, and the log port is configured before the first start-up messages are
// printed.
int32_t init_task(void* context) {
    (void)context;
    kova_hal_init();
    kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart6, 230400);
    orvanta_init();
    kova_background();
    return 0;
}

// Creates the Init thread before kova_run, with its priority set before it can be scheduled.
// kova_run is not expected to return; if it does, the crash below ends the system.
int main(void) {
    kova_init();
    kova_hal_init_early();
    KovaThread* init = kova_thread_alloc_ex("Init", 4096, init_task, NULL);
    kova_thread_set_priority(init, KovaThreadPriorityInit);
    kova_thread_start(init);
    kova_run();
    kova_crash("Kernel is Dead");
}

// Takes the place of the C library's abort, so an abort raised inside the system ends in
// kova_crash.
void abort(void) {
    // Code that is not the system's own (on the host) stops the process as usual.
    if (!kova_hal_fatal_in_system()) kova_hal_fatal_foreign_abort();
    kova_crash("AbortHandler");
}

}  // extern "C"
