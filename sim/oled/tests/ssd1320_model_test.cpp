// SSD1320 model: protocol slips are counted and reported; the picture follows the grey-scale table
// and the contrast; the refresh rate follows the clock-divide setting.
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

// One chip-select period on the bus. How bytes are split over transfers matters, since a command
// whose parameters have not all arrived when the transfer ends counts as cut.
struct Transfer {
    bool data;  // data/command line
    std::vector<uint8_t> bytes;
};

// Plays the transfers through the HAL as firmware would, inside one system run. The model is
// attached before the run because its state starts afresh when a run begins; its counters and
// pictures are read after detach, so the caller must keep the model alive.
void run_transfers(oled::Ssd1320Model& model, const std::vector<Transfer>& transfers, bool supply) {
    board::configure({});
    model.attach();
    auto result = test::run_system([&] {
        kova_hal_init_early();
        kova_hal_spi_config_init();
        // The supply level is settled before the first transfer because the model judges
        // display-on and the drive settings by it.
        kova_hal_gpio_init(&gpio_display_supply, GpioModeOutputPushPull, GpioPullNo, GpioSpeedMedium);
        kova_hal_gpio_write(&gpio_display_supply, supply);
        kova_hal_gpio_init(&gpio_display_dc, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
        for (const Transfer& t : transfers) {
            // The data/command line is set before the bus is acquired, so it is stable for every
            // byte of the transfer.
            kova_hal_gpio_write(&gpio_display_dc, t.data);
            kova_hal_spi_acquire(&kova_hal_spi_bus_handle_back_display);
            kova_hal_spi_bus_tx(&kova_hal_spi_bus_handle_back_display, t.bytes.data(), t.bytes.size(), 100);
            kova_hal_spi_release(&kova_hal_spi_bus_handle_back_display);
        }
    });
    test::expect_finished(result);
    model.detach();
}

// A new model per call keeps one case's count out of the next.
uint32_t warnings_after(const std::vector<Transfer>& transfers, bool supply) {
    oled::Ssd1320Model model;
    run_transfers(model, transfers, supply);
    return model.warnings();
}

TEST(Ssd1320Model, ProtocolSlipsAreWarnings) {
    // Full window: columns 0 to 0x4F are 80 bytes of two pixels, 160 pixels across, and rows 0 to
    // 0x9F are all 160 RAM rows.
    const std::vector<uint8_t> window = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};
    // The count is exact, so a slip reported twice fails too. For example, D9 40 and D9 02 each
    // hold one zero nibble and give 2 warnings, while of D3 A0, A2 A0 and D3 9F only the first two
    // pass the last row, 0x9F.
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
        {"drive setting with the panel supply off", {{false, {0xD5, 0x22, 0xD9, 0x42}}}, false, 0},
        {"drive settings with the panel supply on", {{false, {0xD5, 0x22, 0xD9, 0x42}}}, true, 2},
        {"contrast and grey-scale table with the supply on", {{false, {0x81, 0x27, 0xBF}}}, true, 0},
        {"phase of 0 clocks", {{false, {0xD9, 0x40}}, {false, {0xD9, 0x02}}}, false, 2},
        {"offset and start line past the RAM", {{false, {0xD3, 0xA0, 0xA2, 0xA0, 0xD3, 0x9F}}}, false, 2},
        {"memory addressing mode 2", {{false, {0x20, 0x02}}}, false, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(warnings_after(c.transfers, c.supply), c.warnings) << c.name;
}

// The whole RAM holds 0xF8: after reset (segment remap 0) the panel's first pixel shows level 15
// and the second level 8. The settings change only the brightness of a level, never the level.
TEST(Ssd1320Model, GreyTableAndContrastSetTheBrightnessOfALevel) {
    // The command byte is followed by the entries of levels 1 to 15. Level 8 has 0x15 = 21 and the
    // largest entry is 0x3F = 63, so its light is 1/3, which sRGB encoding turns into 156.
    const std::vector<uint8_t> driver_table = {0xBE, 0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15,
                                               0x19, 0x1E, 0x24, 0x2A, 0x31, 0x38, 0x3F};
    // Level 8 has 40 against a largest entry of 80: half the light, encoded as 188.
    const std::vector<uint8_t> dim_top = {0xBE, 1, 2, 3, 4, 5, 6, 7, 40, 41, 42, 43, 44, 45, 46, 80};
    // With no largest entry to divide by, every level must come out black.
    std::vector<uint8_t> zero_table(16, 0x00);
    zero_table[0] = 0xBE;
    // Expected values are light times contrast share, sRGB-encoded. The linear table gives level 8
    // a light of 8/15, hence 193. Contrast 0 scales by 1/8, so level 15 drops to 99 and level 8,
    // at 1/15, to 73; contrast 3 scales by 4/8, giving 188 for level 15.
    struct Case {
        const char* name;
        std::vector<Transfer> settings;
        uint8_t level15, level8;
    } cases[] = {
        {"reset: linear table, contrast 0x7F", {}, 255, 193},
        {"driver's table", {{false, driver_table}}, 255, 156},
        {"table loaded, then the linear one", {{false, driver_table}, {false, {0xBF}}}, 255, 193},
        {"largest entry is full scale", {{false, dim_top}}, 255, 188},
        {"all-zero table", {{false, zero_table}}, 0, 0},
        {"contrast 0", {{false, {0x81, 0x00}}}, 99, 73},
        {"contrast 3", {{false, {0x81, 0x03}}}, 188, 141},
        {"contrast 7 and up are full scale", {{false, {0x81, 0x07}}}, 255, 193},
        {"contrast 255", {{false, {0x81, 0xFF}}}, 255, 193},
        {"driver's table at contrast 0", {{false, driver_table}, {false, {0x81, 0x00}}}, 99, 58},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> ram(oled::kRamRows * oled::kRamColumns, 0xF8);
        // The window comes first, since data without one would add a warning. The settings follow
        // the data, so they must act on pixels already in RAM.
        std::vector<Transfer> transfers = {{false, {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F}}, {true, ram}};
        transfers.insert(transfers.end(), c.settings.begin(), c.settings.end());
        transfers.push_back({false, {0xAF}});
        oled::Ssd1320Model model;
        run_transfers(model, transfers, true);
        EXPECT_EQ(model.warnings(), 0u) << c.name;
        EXPECT_EQ(model.levels()[0], 15) << c.name;
        EXPECT_EQ(model.levels()[1], 8) << c.name;
        EXPECT_EQ(model.picture()[0], c.level15) << c.name;
        EXPECT_EQ(model.picture()[1], c.level8) << c.name;
        // The third pixel is the high nibble of the second byte, so it repeats the first.
        EXPECT_EQ(model.picture()[2], c.level15) << c.name;
    }
}

TEST(Ssd1320Model, RefreshRateFollowsTheClockDivider) {
    oled::Ssd1320Model model;
    // 4480 clocks at 600 kHz, cut to 7466 us.
    EXPECT_EQ(model.refresh_period_us(), 1 * 28 * 160 * 1000000ull / 600000);  // after reset
    board::configure({});
    model.attach();
    uint32_t edges = 0;
    // The run neither drives the supply pin nor sends display-on, so the frame-ready line has to
    // pulse without them.
    auto result = test::run_system([&] {
        kova_hal_init_early();
        kova_hal_spi_config_init();
        kova_hal_gpio_init(&gpio_display_dc, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
        kova_hal_gpio_write(&gpio_display_dc, false);
        // Sets divider 3 and, with 0x4F + 1, 80 rows in place of 160.
        const uint8_t setup[] = {0xD5, 0x22, 0xA8, 0x4F};
        kova_hal_spi_acquire(&kova_hal_spi_bus_handle_back_display);
        kova_hal_spi_bus_tx(&kova_hal_spi_bus_handle_back_display, setup, sizeof(setup), 100);
        kova_hal_spi_release(&kova_hal_spi_bus_handle_back_display);
        // Counting starts after the setup transfer, so edges at the reset rate stay out of the
        // total.
        kova_hal_gpio_init(&gpio_display_frame, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
        kova_hal_gpio_add_int_callback(&gpio_display_frame, [](void* n) { ++*static_cast<uint32_t*>(n); }, &edges);
        kova_delay_ms(1000);
    });
    test::expect_finished(result);
    model.detach();
    EXPECT_EQ(model.refresh_period_us(), 3 * 28 * 80 * 1000000ull / 680000);  // 9882 us: 101 Hz
    // 1000 ms over 9.882 ms is about 101 periods; one edge either way allows for where the count
    // starts within a period.
    EXPECT_GE(edges, 100u);
    EXPECT_LE(edges, 102u);
}

}  // namespace
