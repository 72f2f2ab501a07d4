#pragma once
// GPIO port clocks and the interrupt lines shared by the drivers.

#ifdef __cplusplus
extern "C" {
#endif

void kova_hal_resources_init_early(void);
void kova_hal_resources_deinit_early(void);

#ifdef __cplusplus
}
#endif
