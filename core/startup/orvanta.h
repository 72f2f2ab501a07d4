#pragma once
// Start-up of the image: the reset entry, the init thread and the service table.
#include <core/thread.h>
#include <hal/version.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    OrvantaInternalApplicationFlagDefault = 0,
    OrvantaInternalApplicationFlagInsomniaSafe = (1 << 0),
} OrvantaInternalApplicationFlag;

typedef struct {
    const KovaThreadCallback app;
    const char* name;
    const char* appid;
    const size_t stack_size;
    const OrvantaInternalApplicationFlag flags;
} OrvantaInternalApplication;

extern const OrvantaInternalApplication ORVANTA_SERVICES[];
extern const size_t ORVANTA_SERVICES_COUNT;

int32_t init_task(void* context);
void orvanta_init(void);
void orvanta_init_services(void);

// The device's reset entry `main`; the host build names it so that the simulator can call it.
#ifdef KOVA_HOST_BUILD
#define main orvanta_reset_entry
#endif
int main(void);

#ifdef __cplusplus
}
#endif
