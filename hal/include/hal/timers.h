#pragma once
// TIM5 (the front display's scan-line timer) and TIM8 (its grey-scale clock). Timer clocks 160 MHz.
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { KovaHalTim5 = 0, KovaHalTim8 = 1 } KovaHalTim;

typedef struct {
    uint32_t prescaler;   // timer clocks per count
    uint32_t period;      // counts per period
    uint32_t repetition;  // periods per update minus one
    bool one_pulse;
    bool trigger_output_update;  // the update event is the trigger output
    int8_t slave_trigger_input;  // internal trigger input starting the counter, -1: none
} KovaHalTimConfig;

typedef enum { KovaHalTimOcPwm1 = 0, KovaHalTimOcToggle = 1 } KovaHalTimOcMode;
typedef enum {
    KovaHalTimOutputNone = 0,
    KovaHalTimOutputNormal = 1,
    KovaHalTimOutputComplementary = 2,
} KovaHalTimOutput;

typedef struct {
    uint8_t channel;  // 1-4
    KovaHalTimOcMode mode;
    uint32_t compare;
    bool inverted;
    bool preload;
    KovaHalTimOutput output;
} KovaHalTimChannelConfig;

void kova_hal_tim_configure(KovaHalTim tim, const KovaHalTimConfig* config);
void kova_hal_tim_channel_configure(KovaHalTim tim, const KovaHalTimChannelConfig* config);
// Starts counting (a timer with a slave trigger input waits for its trigger).
void kova_hal_tim_start(KovaHalTim tim);
void kova_hal_tim_stop(KovaHalTim tim);
bool kova_hal_tim_is_compare_flag(KovaHalTim tim, uint8_t channel);
void kova_hal_tim_clear_compare_flag(KovaHalTim tim, uint8_t channel);
void kova_hal_tim_set_compare_interrupt(KovaHalTim tim, uint8_t channel, bool enable);

#ifdef __cplusplus
}
#endif
