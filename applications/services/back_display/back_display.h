#pragma once
// Back display service: whole L8 frames from the GUI, written to the SSD1320 in 4-bit grey at the
// controller's next frame-ready edge. Reached through the record "back_display".
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BACK_DISPLAY "back_display"
#define BACK_DISPLAY_WIDTH 160
#define BACK_DISPLAY_HEIGHT 80

typedef struct BackDisplaySrv BackDisplaySrv;

int32_t back_display_srv(void* arg);

// `data`: 160 x 80 bytes, one grey byte a pixel, rows top to bottom. Returns once converted: the
// caller may reuse the frame at once.
void back_display_draw(BackDisplaySrv* srv, const uint8_t* data);
size_t back_display_get_width(void);
size_t back_display_get_height(void);

#ifdef __cplusplus
}
#endif
