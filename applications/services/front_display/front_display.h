#pragma once
// Front display service: whole RGB888 frames from the GUI for the LED matrix, one transfer at a
// time. Reached through the record "front_display".
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FRONT_DISPLAY "front_display"

typedef struct FrontDisplaySrv FrontDisplaySrv;

int32_t front_display_srv(void* p);

// `frame_buffer`: 72 x 16 pixels of blue, green, red bytes, rows top to bottom. Returns once the
// service has copied it.
void front_display_draw(FrontDisplaySrv* srv, const uint8_t* frame_buffer);

#ifdef __cplusplus
}
#endif
