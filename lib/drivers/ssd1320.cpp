// SSD1320 driver: commands with the data/command line low, frame data with it high, each transfer
// holding the SPI bus.
#include "ssd1320.h"

#include <core/check.h>
#include <core/thread.h>
#include <hal/displays.h>
#include <hal/resources.h>
#include <hal/spi.h>

#include <string.h>

extern "C" {

// clang-format off
const uint8_t display_init_table_ssd1320[66] = {
    0, Cmd1320_DisplayOff,
    1, Cmd1320_DisplayClockDiv, 0x22,
    1, Cmd1320_MultiplexRatio, 0x4F,
    1, Cmd1320_DisplayOffset, 0x78,
    1, Cmd1320_DisplayStartLine, 0x00,
    0, Cmd1320_SegmentRemap1,
    0, Cmd1320_ComOutputScanDirNormal,
    1, Cmd1320_SegPinsHardwareConfig, 0x32,
    1, Cmd1320_ContrastControl, 0x27,
    1, Cmd1320_PrechargeVoltage, 0x10,
    1, Cmd1320_PhaseLength, 0x42,
    1, Cmd1320_VCOMHDeselectLevel, 0x30,
    1, Cmd1320_IREFSelect, 0x10,
    3, Cmd1320_DisplayEnhancement, 0xD5, 0xF0, 0x21,
    15, Cmd1320_GrayScaleTable, 0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24, 0x2A, 0x31, 0x38, 0x3F,
    1, Cmd1320_MemoryMode, 0x00,
    0, Cmd1320_DisplayModeNormal,
    0, Cmd1320_DisplayModeAllOff,
    SSD1320_TABLE_END,
};
// clang-format on

}  // extern "C"

namespace {

// Column address 0-79 (two pixels a byte), row address 0-159.
constexpr uint8_t kWindow[] = {Cmd1320_ColumnAddress, 0x00, 0x4F, Cmd1320_PageAddress, 0x00, 0x9F};

KovaHalSpiBusHandle* bus() {
    return &kova_hal_spi_bus_handle_back_display;
}

// Sends a command and its arguments in one transfer; the arguments also go out with the
// data/command line low.
void send_command(const uint8_t* data, size_t size) {
    kova_hal_gpio_write(&gpio_display_dc, false);
    kova_hal_spi_acquire(bus());
    kova_hal_spi_bus_tx(bus(), data, size, SSD1320_SPI_TIMEOUT);
    kova_hal_spi_release(bus());
}

// Opens the full window, then writes 200 blocks of 32 zero bytes, 6400 in all. The bus stays held
// from the window command to the last block, so no other bus user can cut in between.
void clear_ram() {
    static const uint8_t zeros[32] = {};
    kova_hal_spi_acquire(bus());
    kova_hal_gpio_write(&gpio_display_dc, false);
    kova_hal_spi_bus_tx(bus(), kWindow, sizeof(kWindow), SSD1320_SPI_TIMEOUT);
    kova_hal_gpio_write(&gpio_display_dc, true);
    for (int block = 0; block < SSD1320_FRAME_SIZE / 32; block++) {
        kova_hal_spi_bus_tx(bus(), zeros, sizeof(zeros), SSD1320_SPI_TIMEOUT);
    }
    kova_hal_spi_release(bus());
}

}  // namespace

extern "C" {

// Walks the table entry by entry. The bytes 1, 0x81, 0x27 send the two-byte command 0x81 0x27 and
// move the index on by three.
void ssd1320_run_table(const uint8_t* table, size_t size) {
    size_t index = 0;
    for (;;) {
        // Runs before each entry, so a table that lacks its end marker stops here instead of being
        // read past its end.
        kova_check(index < size);
        const uint8_t entry = table[index];
        if (entry == SSD1320_TABLE_END) return;
        if (entry == SSD1320_TABLE_PAUSE) {
            kova_check(index + 1 < size);
            kova_delay_ms(table[index + 1]);
            index += 2;
            continue;
        }
        // Fifteen arguments plus the command byte exactly fill command[16]; the grey-scale entry
        // uses all of it.
        kova_check(entry <= 15);
        // index + 1 + entry is the last byte the copy reads, so it has to lie inside the table.
        kova_check(index + 1 + entry < size);
        uint8_t command[16];
        memcpy(command, &table[index + 1], entry + 1u);
        send_command(command, entry + 1u);
        index += entry + 2u;
    }
}

void ssd1320_init(void) {
    kova_hal_gpio_init(&gpio_display_supply, GpioModeOutputPushPull, GpioPullNo, GpioSpeedMedium);
    kova_hal_gpio_write(&gpio_display_supply, false);
    // Set before the pin is made an output, so the line comes up at a known level.
    kova_hal_gpio_write(&gpio_display_dc, true);
    kova_hal_gpio_init(&gpio_display_dc, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
    kova_delay_ms(1);
    // The table begins with the display-off command, so the panel stays dark while its registers
    // and RAM are set up.
    ssd1320_run_table(display_init_table_ssd1320, sizeof(display_init_table_ssd1320));
    clear_ram();
    // The supply comes on only after the RAM is cleared, so leftover contents are not shown.
    kova_hal_gpio_write(&gpio_display_supply, true);
    kova_delay_ms(5);
    ssd1320_sleep_mode(false);
    kova_delay_ms(10);
}

void ssd1320_draw(const uint8_t* buf) {
    kova_check(buf);
    kova_hal_spi_acquire(bus());
    kova_hal_gpio_write(&gpio_display_dc, false);
    // Sent before each frame so that writing starts again at column 0, row 0, wherever the last
    // transfer ended.
    kova_hal_spi_bus_tx(bus(), kWindow, sizeof(kWindow), SSD1320_SPI_TIMEOUT);
    kova_hal_gpio_write(&gpio_display_dc, true);
    // Reads SSD1320_FRAME_SIZE bytes whatever the caller passed, so `buf` must hold a full frame.
    kova_hal_spi_bus_tx(bus(), buf, SSD1320_FRAME_SIZE, SSD1320_SPI_TIMEOUT);
    kova_hal_spi_release(bus());
}

void ssd1320_set_contrast(uint8_t contrast) {
    const uint8_t command[] = {Cmd1320_ContrastControl, contrast};
    send_command(command, sizeof(command));
}

// Only sends the on or off command; the supply line stays as ssd1320_init left it.
void ssd1320_sleep_mode(bool sleep) {
    const uint8_t command = sleep ? Cmd1320_DisplayOff : Cmd1320_DisplayOn;
    send_command(&command, 1);
}

}  // extern "C"
