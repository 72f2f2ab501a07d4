/*
 * Declares how drivers configure, read and write single pins and attach callbacks to their edges.
 * A pin is a port pointer plus a one-bit mask, and the same GpioPin is passed to each call that
 * touches it. Mode, pull, speed and alternate function are chosen at initialisation, while a
 * callback is registered, enabled, disabled and removed separately.
 */
#pragma once
// Pins and their 16 external-interrupt lines.
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A GPIO port's registers (opaque to callers).
typedef struct KovaHalGpioPort KovaHalGpioPort;
// The struct is incomplete here, so callers can pass these objects' addresses around but cannot
// copy them or reach their registers.
extern KovaHalGpioPort kova_hal_gpio_port_a, kova_hal_gpio_port_b, kova_hal_gpio_port_c, kova_hal_gpio_port_d,
    kova_hal_gpio_port_e, kova_hal_gpio_port_f, kova_hal_gpio_port_g, kova_hal_gpio_port_h, kova_hal_gpio_port_i,
    kova_hal_gpio_port_j;
#define GPIOA (&kova_hal_gpio_port_a)
#define GPIOB (&kova_hal_gpio_port_b)
#define GPIOC (&kova_hal_gpio_port_c)
#define GPIOD (&kova_hal_gpio_port_d)
#define GPIOE (&kova_hal_gpio_port_e)
#define GPIOF (&kova_hal_gpio_port_f)
#define GPIOG (&kova_hal_gpio_port_g)
#define GPIOH (&kova_hal_gpio_port_h)
#define GPIOI (&kova_hal_gpio_port_i)
#define GPIOJ (&kova_hal_gpio_port_j)

// The pin field is a mask, not an index: pin 5 is 1 << 5 = 0x0020, whereas the value 5 would
// select pins 0 and 2.
typedef struct {
    KovaHalGpioPort* port;
    uint16_t pin;  // one bit: 0x0001 (pin 0) to 0x8000 (pin 15)
} GpioPin;

typedef enum {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
    GpioModeAltFunctionPushPull = 3,
    GpioModeAltFunctionOpenDrain = 4,
    GpioModeAnalog = 5,
    GpioModeInterruptRise = 6,
    GpioModeInterruptFall = 7,
    GpioModeInterruptRiseFall = 8,
    GpioModeEventRise = 9,
    GpioModeEventFall = 10,
    GpioModeEventRiseFall = 11,
} GpioMode;

typedef enum {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef enum {
    GpioSpeedLow = 0,
    GpioSpeedMedium = 1,
    GpioSpeedHigh = 2,
    GpioSpeedVeryHigh = 3,
} GpioSpeed;

typedef uint8_t GpioAltFn;
// Lies just above the range 0 to 15 of STM32 alternate functions, so it cannot be confused with a
// real selection.
#define GpioAltFnUnused ((GpioAltFn)16)

typedef void (*GpioExtiCallback)(void* context);

typedef struct {
    GpioExtiCallback callback;
    void* context;
} GpioInterrupt;

// The only initialiser here that takes an alternate function, so the two alternate-function modes
// have to go through it.
void kova_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn);
// Fatal for the alternate-function modes.
void kova_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);
void kova_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode);

// Usable from interrupts.
void kova_hal_gpio_write(const GpioPin* gpio, bool state);
bool kova_hal_gpio_read(const GpioPin* gpio);

// One callback per pin number (pins of the same number share a line). Runs in interrupt context.
void kova_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx);
void kova_hal_gpio_enable_int_callback(const GpioPin* gpio);
void kova_hal_gpio_disable_int_callback(const GpioPin* gpio);
void kova_hal_gpio_remove_int_callback(const GpioPin* gpio);

#ifdef __cplusplus
}
#endif
