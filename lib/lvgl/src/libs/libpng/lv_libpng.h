/* PNG decoder over libpng: files whose first bytes are the PNG signature, and image descriptors
 * whose data holds a PNG file. Decodes to ARGB8888. */
#ifndef LV_LIBPNG_H
#define LV_LIBPNG_H

#include "../../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Largest PNG file read, in bytes. */
#define LV_LIBPNG_MAX_FILE_BYTES (64u * 1024u)

void lv_libpng_init(void);
void lv_libpng_deinit(void);

#ifdef __cplusplus
}
#endif

#endif
