// GPIO port clocks and shared interrupt lines: nothing to set up on the board model.
#include <hal/resources.h>

extern "C" void kova_hal_resources_init_early(void) {}

extern "C" void kova_hal_resources_deinit_early(void) {}
