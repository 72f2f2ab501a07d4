// Hardware start-up in its two phases. Steps of peripherals the board model does not have yet
// (clock tree, SD host, USB, the audio interface, MPU) are left out.
#include <hal/audio.h>
#include <hal/bus.h>
#include <hal/cortex.h>
#include <hal/dma.h>
#include <hal/flash.h>
#include <hal/i2c.h>
#include <hal/init.h>
#include <hal/interrupt.h>
#include <hal/nvm.h>
#include <hal/os.h>
#include <hal/random.h>
#include <hal/resources.h>
#include <hal/rtc.h>
#include <hal/serial_control.h>
#include <hal/spi.h>

extern "C" void kova_hal_init_early(void) {
    kova_hal_cortex_init_early();
    kova_hal_bus_init_early();
    kova_hal_dma_init_early();
    kova_hal_resources_init_early();
    kova_hal_os_init();
    kova_hal_spi_config_init_early();
    kova_hal_i2c_init_early();
    kova_hal_rtc_init_early();
    kova_hal_nvm_init_early();
}

extern "C" void kova_hal_init(void) {
    kova_hal_nvm_init();
    kova_hal_random_init();
    kova_hal_serial_control_init();
    kova_hal_rtc_init();
    kova_hal_interrupt_init();
    kova_hal_flash_init();
    kova_hal_spi_config_init();
    kova_hal_i2c_init();
    kova_hal_audio_init();
}

extern "C" void kova_hal_deinit_early(void) {
    kova_hal_rtc_deinit_early();
    kova_hal_i2c_deinit_early();
    kova_hal_resources_deinit_early();
    kova_hal_dma_deinit_early();
    kova_hal_bus_deinit_early();
}
