// The SD slot of the board: the card is always in place.
#include <hal/sd.h>

extern "C" bool kova_hal_sd_card_in_slot(void) {
    return true;
}
