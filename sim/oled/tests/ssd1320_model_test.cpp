// SSD1320 model: protocol slips are counted and reported; the refresh rate follows the
// clock-divide setting.
#include <ssd1320_model.h>

#include <core/thread.h>
#include <hal/displays.h>
#include <hal/init.h>
#include <hal/resources.h>
#include <hal/spi.h>
#include <hal_host/board.h>
#include <system_run.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Transfer {
    bool data;  // data/command line
    std::vector<uint8_t> bytes;
};

uint32_t warnings_after(const std::vector<Transfer>& transfers, bool supply) {
    board::configure({});
    oled::Ssd1320Model model;
    model.attach();
    auto result = test::run_system([&] {
        kova_hal_init_early();
        kova_hal_spi_config_init();
        kova_hal_gpio_init(&gpio_display_supply, GpioModeOutputPushPull, GpioPullNo, GpioSpeedMedium);
        kova_hal_gpio_write(&gpio_display_supply, supply);
        kova_hal_gpio_init(&gpio_display_dc, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
        for (const Transfer& t : transfers) {
            kova_hal_gpio_write(&gpio_display_dc, t.data);
            kova_hal_spi_acquire(&kova_hal_spi_bus_handle_back_display);
            kova_hal_spi_bus_tx(&kova_hal_spi_bus_handle_back_display, t.bytes.data(), t.bytes.size(), 100);
            kova_hal_spi_release(&kova_hal_spi_bus_handle_back_display);
        }
    });
    test::expect_finished(result);
    model.detach();
    return model.warnings();
}

TEST(Ssd1320Model, ProtocolSlipsAreWarnings) {
    const std::vector<uint8_t> window = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};
    struct Case {
        const char* name;
        std::vector<Transfer> transfers;
        bool supply;
        uint32_t warnings;
    } cases[] = {
        {"window then data", {{false, window}, {true, {1, 2, 3}}}, true, 0},
        {"data before a window", {{true, {1, 2, 3}}}, true, 1},
        {"unknown command", {{false, {0x00}}}, true, 1},
        {"command cut by chip select", {{false, {0x81}}}, true, 1},
        {"display on without the panel supply", {{false, {0xAF}}}, false, 1},
        {"window out of range", {{false, {0x21, 0x10, 0x05}}}, true, 1},
        {"locked controller ignores data", {{false, {0xFD, 0x16}}, {true, {1, 2}}}, true, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(warnings_after(c.transfers, c.supply), c.warnings) << c.name;
}

TEST(Ssd1320Model, RefreshRateFollowsTheClockDivider) {
    oled::Ssd1320Model model;
    EXPECT_EQ(model.refresh_period_us(), 1 * 28 * 160 * 1000000ull / 600000);  // after reset
    board::configure({});
    model.attach();
    uint32_t edges = 0;
    auto result = test::run_system([&] {
        kova_hal_init_early();
        kova_hal_spi_config_init();
        kova_hal_gpio_init(&gpio_display_dc, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
        kova_hal_gpio_write(&gpio_display_dc, false);
        const uint8_t setup[] = {0xD5, 0x22, 0xA8, 0x4F};
        kova_hal_spi_acquire(&kova_hal_spi_bus_handle_back_display);
        kova_hal_spi_bus_tx(&kova_hal_spi_bus_handle_back_display, setup, sizeof(setup), 100);
        kova_hal_spi_release(&kova_hal_spi_bus_handle_back_display);
        kova_hal_gpio_init(&gpio_display_frame, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
        kova_hal_gpio_add_int_callback(&gpio_display_frame, [](void* n) { ++*static_cast<uint32_t*>(n); }, &edges);
        kova_delay_ms(1000);
    });
    test::expect_finished(result);
    model.detach();
    EXPECT_EQ(model.refresh_period_us(), 3 * 28 * 80 * 1000000ull / 680000);  // 9882 us: 101 Hz
    EXPECT_GE(edges, 100u);
    EXPECT_LE(edges, 102u);
}

}  // namespace
