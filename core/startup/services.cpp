// The service table: started in row order by the init thread.
#include "orvanta.h"

#include <back_display/back_display.h>
#include <core/kova.h>
#include <front_display/front_display.h>
#include <gui/gui.h>
#include <power/power.h>
#include <storage/storage.h>

extern "C" {

// Has the KovaThreadCallback signature that the table needs: one void pointer in, int32_t out.
int32_t update_executor_srv(void* arg);

// Storage is started first and the update executor last. A const object has internal linkage by
// default in C++; the extern declarations in orvanta.h let orvanta.cpp link to these.
const OrvantaInternalApplication ORVANTA_SERVICES[] = {
    {storage_srv, "StorageSrv", "storage", 8192, OrvantaInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, OrvantaInternalApplicationFlagDefault},
    {back_display_srv, "BackDisplaySrv", "back_display", 4096, OrvantaInternalApplicationFlagDefault},
    {front_display_srv, "FrontDisplaySrv", "front_display", 4096, OrvantaInternalApplicationFlagDefault},
    {gui_srv, "Gui", "gui", 8192, OrvantaInternalApplicationFlagDefault},
    {update_executor_srv, "UpdateExecutorSvc", "update_executor", 2048, OrvantaInternalApplicationFlagDefault},
};

// Must equal the number of rows above: a larger value reads past the table, a smaller one leaves
// the last services unstarted.
const size_t ORVANTA_SERVICES_COUNT = 6;

}  // extern "C"
