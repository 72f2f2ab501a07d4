// Hardware start-up in its two phases. Steps of peripherals the board model does not have yet
// (clock tree, buses, DMA, SPI, I2C, USB, SAI, MPU) are left out.
#include <hal/cortex.h>
#include <hal/flash.h>
#include <hal/init.h>
#include <hal/interrupt.h>
#include <hal/nvm.h>
#include <hal/os.h>
#include <hal/random.h>
#include <hal/resources.h>
#include <hal/rtc.h>
#include <hal/sd.h>
#include <hal/serial_control.h>

extern "C" void kova_hal_init_early(void) {
    kova_hal_cortex_init_early();
    kova_hal_resources_init_early();
    kova_hal_os_init();
    kova_hal_rtc_init_early();
    kova_hal_nvm_init_early();
}

extern "C" void kova_hal_init(void) {
    kova_hal_nvm_init();
    kova_hal_sdmmc_init(false);
    kova_hal_random_init();
    kova_hal_serial_control_init();
    kova_hal_rtc_init();
    kova_hal_interrupt_init();
    kova_hal_flash_init();
}

extern "C" void kova_hal_deinit_early(void) {
    kova_hal_rtc_deinit_early();
    kova_hal_resources_deinit_early();
}
