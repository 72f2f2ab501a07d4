// The service table: started in row order by the init thread.
#include "orvanta.h"

#include <back_display/back_display.h>
#include <core/kova.h>
#include <front_display/front_display.h>
#include <power/power.h>
#include <storage/storage.h>

extern "C" {

// Entry of a service whose implementation this build does not carry yet.
static int32_t orvanta_service_unavailable(void* context) {
    (void)context;
    KovaThread* self = kova_thread_get_current();
    kova_log_print_format(KovaLogLevelWarn, self->name, "Service not available in this build");
    kova_delay_tick(KovaWaitForever);
    for(;;) kova_delay_tick(KovaWaitForever);
}

#define gui_srv orvanta_service_unavailable

int32_t update_executor_srv(void* arg);

const OrvantaInternalApplication ORVANTA_SERVICES[] = {
    {storage_srv, "StorageSrv", "storage", 8192, OrvantaInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, OrvantaInternalApplicationFlagDefault},
    {back_display_srv, "BackDisplaySrv", "back_display", 4096, OrvantaInternalApplicationFlagDefault},
    {front_display_srv, "FrontDisplaySrv", "front_display", 4096, OrvantaInternalApplicationFlagDefault},
    {gui_srv, "Gui", "gui", 8192, OrvantaInternalApplicationFlagDefault},
    {update_executor_srv, "UpdateExecutorSvc", "update_executor", 2048, OrvantaInternalApplicationFlagDefault},
};

const size_t ORVANTA_SERVICES_COUNT = 6;

}  // extern "C"
