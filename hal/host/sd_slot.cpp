// Card detect of the SD slot: a card model attached to SDMMC1.
#include <hal/sd.h>
#include <hal_host/sdmmc.h>

extern "C" bool kova_hal_sd_card_in_slot(void) {
    return board::sd_card() != nullptr;
}
