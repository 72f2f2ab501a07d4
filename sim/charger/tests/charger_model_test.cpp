// The charger model as the driver meets it on I2C1.
#include "charger_model.h"

#include <drivers/bq25798.h>
#include <hal/bus.h>
#include <hal/gpio.h>
#include <hal/i2c.h>
#include <hal/resources.h>
#include <hal_host/buses.h>

#include <core/thread.h>
#include <kernel/sim.h>
#include <system_run.h>

#include <gtest/gtest.h>

namespace {

KovaHalI2cBusHandle* const bus = &kova_hal_i2c_handle_1;

void start_bus() {
    kova_hal_bus_init_early();
    kova_hal_i2c_init_early();
    kova_hal_i2c_acquire(bus);
}

uint8_t read8(uint8_t reg) {
    uint8_t value = 0;
    EXPECT_TRUE(kova_hal_i2c_read_reg_8(bus, BQ25798_I2C_ADDRESS, reg, &value, 50));
    return value;
}

TEST(ChargerModelTest, RefusesWhatTheChipWouldNotTake) {
    charger::attach({});
    test::expect_finished(test::run_system([] {
        start_bus();
        struct Case {
            uint8_t reg;
            uint8_t bytes[2];
            size_t size;
            uint32_t warnings;  // after the write
        };
        const Case cases[] = {
            {0x06, {0x00, 0x32}, 2, 0},  // 500 mA input limit: fine
            {0x06, {0x01, 0x54}, 2, 1},  // 3400 mA: out of range
            {0x03, {0x00, 0x02}, 2, 2},  // 20 mA charge current: out of range
            {0x01, {0x07, 0xD0}, 2, 3},  // 20000 mV charge voltage: out of range
            {0x1B, {0xFF}, 1, 4},        // status is read-only
            {0x50, {0x00}, 1, 6},        // no such register: the address and the byte
        };
        for (const Case& c : cases) {
            uint8_t data[3] = {c.reg, c.bytes[0], c.bytes[1]};
            kova_hal_i2c_tx(bus, BQ25798_I2C_ADDRESS, data, c.size + 1, 50);
            EXPECT_EQ(charger::state().warnings, c.warnings) << int(c.reg);
        }
        kova_hal_i2c_release(bus);
    }));
    charger::detach();
}

TEST(ChargerModelTest, ResetFlagsAndTheInterruptLine) {
    charger::Config config;
    config.vbus_mv = 0;
    charger::attach(config);
    static int edges = 0;
    edges = 0;
    test::expect_finished(test::run_system([] {
        start_bus();
        EXPECT_EQ(read8(0x48), 0x19);  // PN 3, DEV_REV 1
        kova_hal_i2c_write_reg_8(bus, BQ25798_I2C_ADDRESS, 0x0F, 0x00, 50);
        kova_hal_i2c_write_reg_8(bus, BQ25798_I2C_ADDRESS, 0x09, 0x40, 50);  // REG_RST
        EXPECT_EQ(read8(0x0F), 0xA2);
        EXPECT_EQ(read8(0x09), 0x05);
        EXPECT_EQ(read8(0x1D) & 0x01, 0x01);  // the battery is still seen

        kova_hal_gpio_init(&gpio_charger_int, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
        kova_hal_gpio_add_int_callback(&gpio_charger_int, [](void*) { edges++; }, nullptr);
        // Everything masked: a plug-in raises the flag but not the line.
        for (uint8_t reg = 0x28; reg <= 0x2B; reg++) kova_hal_i2c_write_reg_8(bus, BQ25798_I2C_ADDRESS, reg, 0xFF, 50);
        {
            sim::HostScope host;
            charger::set_vbus(5000);
        }
        kova_delay_ms(1);
        EXPECT_EQ(edges, 0);
        uint32_t flags = 0;
        EXPECT_TRUE(bq25798_get_charger_irq_flags(bus, &flags));
        EXPECT_TRUE(flags & Bq25798ChargerFlagVbusPresent);
        EXPECT_TRUE(bq25798_get_charger_irq_flags(bus, &flags));
        EXPECT_EQ(flags, 0u);  // cleared by the read
        // Only VBUS unmasked, as the service configures it: the unplug pulls INT low.
        kova_hal_i2c_write_reg_8(bus, BQ25798_I2C_ADDRESS, 0x28, 0xFE, 50);
        {
            sim::HostScope host;
            charger::set_vbus(0);
        }
        kova_delay_ms(1);
        EXPECT_EQ(edges, 1);
        EXPECT_TRUE(kova_hal_gpio_read(&gpio_charger_int));  // released after the pulse
        Bq25798ChargerStatus status = {};
        EXPECT_TRUE(bq25798_get_charger_status(bus, &status));
        EXPECT_FALSE(status.vbus_present);
        EXPECT_EQ(status.chg_stat, Bq25798ChargerStatusChargeStatNot);
        kova_hal_i2c_release(bus);
    }));
    EXPECT_EQ(charger::state().warnings, 0u);
    charger::detach();
}

}  // namespace
