// Key input events carried from an input source through the GUI's layers to the widgets.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The uint8_t base keeps a key to one byte, which the size check on InputEvent depends on.
typedef enum : uint8_t {
    InputKeyUp = 0,
    InputKeyDown = 1,
    InputKeyRight = 2,
    InputKeyLeft = 3,
    InputKeyOk = 4,
    InputKeyBack = 5,
    InputKeyStart = 6,
    InputKeyBusy = 7,
    InputKeyCustom = 8,
    InputKeyOff = 9,
    InputKeyApps = 10,
    InputKeySettings = 11,
    InputKeyMAX = 12,
} InputKey;

typedef enum : uint8_t {
    InputTypePress = 0,
    InputTypeRelease = 1,
    InputTypeShort = 2,
    InputTypeLong = 3,
    InputTypeRepeat = 4,
    InputTypeMAX = 5,
} InputType;

typedef struct {
    InputKey key;
    InputType type;
    uint8_t sequence_source;
    uint32_t sequence_number;
} InputEvent;

// Three one-byte fields take offsets 0 to 2, one padding byte follows, and sequence_number sits at
// offset 4, so 4 + 4 = 8.
static_assert(sizeof(InputEvent) == 8, "InputEvent is 8 bytes");

#ifdef __cplusplus
}
#endif
