#pragma once
// Hardware random number generator.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Creates the generator's mutex and seeds the C library's generator with one hardware word.
void kova_hal_random_init(void);
uint32_t kova_hal_random_get(void);

#ifdef __cplusplus
}
#endif
