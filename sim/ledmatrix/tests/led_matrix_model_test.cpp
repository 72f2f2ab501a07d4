// LED matrix model: the commands by LE length, and the protocol slips it reports.
#include <led_matrix_model.h>

#include <hal/displays.h>
#include <hal_host/board.h>
#include <hal_host/buses.h>
#include <system_run.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

// One 16-bit word on the two lines, LE high on its last `le` cycles.
std::vector<uint8_t> word(uint16_t value, int le) {
    // Packs four cycles per byte, most significant bit first, the layout octospi_bytes() unpacks.
    // word(0, 3) sets LE in cycles 13 to 15, so the last byte is 0x2A.
    std::vector<uint8_t> bytes(4, 0);
    for (int cycle = 0; cycle < 16; cycle++) {
        const int byte = cycle / 4, pair = 3 - cycle % 4;
        if ((value >> (15 - cycle)) & 1) bytes[byte] |= uint8_t(1 << (2 * pair));
        if (cycle >= 16 - le) bytes[byte] |= uint8_t(2 << (2 * pair));
    }
    return bytes;
}

// A register write: pre-active, then one word per chip with `command` on the last.
std::vector<uint8_t> reg_write(int command, uint16_t value, bool preactive = true) {
    std::vector<uint8_t> bytes = word(0, preactive ? 14 : 0);
    for (int chip = 0; chip < ledmatrix::kChips; chip++) {
        // Adding the chip number makes each word different, so a test can tell which chip a word
        // ended up in.
        const auto w = word(uint16_t(value + chip), chip == ledmatrix::kChips - 1 ? command : 0);
        bytes.insert(bytes.end(), w.begin(), w.end());
    }
    return bytes;
}

struct Result {
    uint32_t warnings;
    uint16_t cfg2_far;
    uint16_t cfg2_near;
    bool operating;
};

// Runs the bursts through a fresh model inside a system run. The pins must be in alternate
// function 10 first, or every powered burst would add a warning of its own.
Result feed(const std::vector<std::vector<uint8_t>>& bursts, bool powered = true) {
    board::configure({});
    ledmatrix::LedMatrixModel model;
    model.attach();
    auto result = test::run_system([&] {
        for (const GpioPin* pin : {&gpio_led_sdi, &gpio_led_le, &gpio_led_dclk}) {
            kova_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, 10);
        }
        if (powered) {
            kova_hal_display_power_pin_init();
            kova_hal_display_power_enable();
        }
        sim::HostScope host;
        for (const auto& burst : bursts) model.octospi_bytes(burst.data(), burst.size(), sim::now_us() * 1000, 50);
    });
    test::expect_finished(result);
    model.detach();
    // Readable after the run because detach() leaves the state alone; it is reset only when a run
    // starts.
    return {model.warnings(), model.config(0, 2), model.config(8, 2), model.operating()};
}

// The words of the second burst also pass through the chain, but LE length 12 does not store them,
// so the configuration from the first burst remains.
TEST(LedMatrixModel, ConfigurationReachesEveryChipInChainOrder) {
    const Result r = feed({reg_write(6, 0x7000), reg_write(12, 0)});
    EXPECT_EQ(r.cfg2_far, 0x7000);  // the first word shifted out ends in the far chip
    EXPECT_EQ(r.cfg2_near, 0x7008);
    EXPECT_TRUE(r.operating);
    EXPECT_EQ(r.warnings, 0u);
}

// Each case must give exactly one warning. The Vsync case arrives with no latches pending, so the
// mid-frame warning stays out, and with the supply off the burst is dropped before its pins or
// commands are looked at.
TEST(LedMatrixModel, ProtocolSlipsAreWarnings) {
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> bursts;
        bool powered;
    } cases[] = {
        {"configuration without pre-active", {reg_write(4, 1, false)}, true},
        {"LE held 16 cycles", {word(0, 16)}, true},
        {"Vsync with the scan stopped", {{0xA8}}, true},
        {"data while the supply is off", {reg_write(4, 1)}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(feed(c.bursts, c.powered).warnings, 1u) << c.name;
}

}  // namespace
