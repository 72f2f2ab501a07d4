#pragma once
// Kernel tick source.

#ifdef __cplusplus
extern "C" {
#endif

void kova_hal_os_init(void);
// The system-tick interrupt: forwarded to the kernel once the scheduler runs.
void kova_hal_os_tick(void);

#ifdef __cplusplus
}
#endif
