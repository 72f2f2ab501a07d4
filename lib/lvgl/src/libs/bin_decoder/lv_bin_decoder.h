/* Decoder of the library's binary image format: image descriptors in memory and ".bin" files (a
 * 12-byte header, the palette of indexed formats, then the rows). */
#ifndef LV_BIN_DECODER_H
#define LV_BIN_DECODER_H

#include "../../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void lv_bin_decoder_init(void);

#ifdef __cplusplus
}
#endif

#endif
