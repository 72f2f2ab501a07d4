#pragma once
// Audio hardware start-up: the amplifier is kept off.

#ifdef __cplusplus
extern "C" {
#endif

void kova_hal_audio_init(void);

#ifdef __cplusplus
}
#endif
