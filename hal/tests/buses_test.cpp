// Peripheral clocks, pins with their external-interrupt lines, I2C1, SPI1 and the GPDMA table.
#include "hal_fixture.h"

#include <hal/audio.h>
#include <hal/bus.h>
#include <hal/cortex.h>
#include <hal/dma.h>
#include <hal/gpio.h>
#include <hal/i2c.h>
#include <hal/init.h>
#include <hal/resources.h>
#include <hal/spi.h>

#include <hal_host/buses.h>
#include <hal_host/i2c.h>
#include <hal_host/spi.h>

#include <core/kova.h>
#include <kernel/sim.h>

#include <functional>
#include <vector>

namespace {

using BusesTest = hal_test::BoardTest;

// Shared by all misuse cases, so a run that ends for some other reason does not count as a pass.
const char* const kCheck = "kova_check failed";

// Each body must end the run by a fatal check.
TEST_F(BusesTest, MisuseIsFatal) {
    static const GpioPin pa5 = {GPIOA, 1u << 5};
    static const GpioPin pb5 = {GPIOB, 1u << 5};
    // The mask selects pins 0 and 1 at once, while a GpioPin has to name exactly one pin.
    static const GpioPin two_bits = {GPIOA, 0x0003};
    static KovaHalI2cBusHandle other_i2c = {&kova_hal_i2c_bus_1, nullptr};
    static KovaHalSpiBusHandle other_spi = {};
    static uint8_t byte = 0;
    auto noop = [](void*) {};
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"enable twice", [] { kova_hal_bus_enable(KovaHalBusSPI2); kova_hal_bus_enable(KovaHalBusSPI2); }},
        {"disable while off", [] { kova_hal_bus_disable(KovaHalBusTIM5); }},
        {"reset while off", [] { kova_hal_bus_reset(KovaHalBusTIM8); }},
        {"unknown bus", [] { kova_hal_bus_enable(KovaHalBus(100)); }},
        {"second callback on a line", [noop] {
             kova_hal_gpio_add_int_callback(&pa5, noop, nullptr);
             kova_hal_gpio_add_int_callback(&pb5, noop, nullptr);
         }},
        {"pin mask of two bits", [] { kova_hal_gpio_init_simple(&two_bits, GpioModeInput); }},
        {"alternate function without number",
         [] { kova_hal_gpio_init(&pa5, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow); }},
        {"null callback", [] { kova_hal_gpio_add_int_callback(&pa5, nullptr, nullptr); }},
        {"i2c acquire of a held bus", [] {
             kova_hal_i2c_bus_1.current_handle = &other_i2c;  // as if another handle held it
             kova_hal_i2c_acquire(&kova_hal_i2c_handle_1);
         }},
        {"i2c release by a handle that does not hold it", [] { kova_hal_i2c_release(&kova_hal_i2c_handle_1); }},
        {"i2c transfer without the bus", [] { kova_hal_i2c_write_reg_8(&kova_hal_i2c_handle_1, 0xD6, 1, 2, 50); }},
        {"i2c zero time-out", [] {
             // The bus is acquired first so that the zero time-out is the only rule this case
             // breaks.
             kova_hal_i2c_acquire(&kova_hal_i2c_handle_1);
             kova_hal_i2c_tx(&kova_hal_i2c_handle_1, 0xD6, &byte, 1, 0);
         }},
        {"i2c register helper without handle", [] { kova_hal_i2c_read_reg_8(nullptr, 0xD6, 0, &byte, 50); }},
        {"spi acquire of null", [] { kova_hal_spi_acquire(nullptr); }},
        {"spi tx without buffer", [] {
             // The size is 1 and the bus is held, which leaves the null buffer as the only
             // mistake.
             kova_hal_spi_acquire(&kova_hal_spi_bus_handle_back_display);
             kova_hal_spi_bus_tx(&kova_hal_spi_bus_handle_back_display, nullptr, 1, 0);
         }},
        {"spi tx of 0 bytes", [] {
             // Here the buffer is valid and the bus is held, so the check has to come from the
             // size.
             kova_hal_spi_acquire(&kova_hal_spi_bus_handle_back_display);
             kova_hal_spi_bus_tx(&kova_hal_spi_bus_handle_back_display, &byte, 0, 0);
         }},
        {"spi release by another handle", [] {
             // Both handles share the bus, so the check must compare the handle itself and not
             // just the bus.
             other_spi.bus = &kova_hal_spi_bus_1;
             kova_hal_spi_acquire(&kova_hal_spi_bus_handle_back_display);
             kova_hal_spi_release(&other_spi);
         }},
        {"spi handle init of null", [] { kova_hal_spi_bus_handle_init(nullptr); }},
        {"interrupt id of a free channel", [] { kova_hal_dma_get_gpdma_interrupt_id(11); }},
        {"interrupt id of channel 16", [] { kova_hal_dma_get_gpdma_interrupt_id(16); }},
    };
    for (const auto& [name, body] : cases) {
        // A fatal check ends the whole simulated run, so each case gets its own run with its own
        // early initialisation.
        const test::RunResult result = test::run_system([&] {
            kova_hal_init_early();
            body();
        });
        // A non-fatal expectation lets the remaining cases run, and the case name in the message
        // tells which one failed.
        EXPECT_TRUE(test::crashed_with(result, kCheck)) << name << ": " << result.outcome.message;
    }
}

TEST_F(BusesTest, ClocksAtStartUpAndTheirChanges) {
    test::expect_finished(test::run_system([] {
        kova_hal_init_early();
        EXPECT_TRUE(kova_hal_bus_is_enabled(KovaHalBusGPDMA1));
        EXPECT_TRUE(kova_hal_bus_is_enabled(KovaHalBusLPDMA1));
        // These clocks must start off: enabling a clock that is already on is fatal, so one left
        // on here would break the first acquire of the I2C or SPI bus.
        for (KovaHalBus bus : {KovaHalBusI2C1, KovaHalBusSPI1, KovaHalBusUCPD1, KovaHalBusSPI2, KovaHalBusTIM5}) {
            EXPECT_FALSE(kova_hal_bus_is_enabled(bus)) << int(bus);
        }
        kova_hal_bus_enable(KovaHalBusUCPD1);
        kova_hal_bus_reset(KovaHalBusUCPD1);
        EXPECT_TRUE(kova_hal_bus_is_enabled(KovaHalBusUCPD1));
        kova_hal_bus_disable(KovaHalBusUCPD1);
        EXPECT_FALSE(kova_hal_bus_is_enabled(KovaHalBusUCPD1));
        // The count stands at two although the test asked for only one reset explicitly.
        EXPECT_EQ(board::bus_reset_count(KovaHalBusUCPD1), 2u);
        // This would end the run if the disable above had left the clock on.
        kova_hal_bus_enable(KovaHalBusUCPD1);  // enabled exactly once again
    }));
}

// Pin changes are scheduled at simulated times and handler calls counted, to show that only the
// selected edge on the routed port counts, that a masked edge is kept, and that removing a
// callback frees its line.
TEST_F(BusesTest, LineInterruptsFollowEdgesMasksAndSharing) {
    static const GpioPin pa5 = {GPIOA, 1u << 5};
    static const GpioPin pb5 = {GPIOB, 1u << 5};
    static const GpioPin pb6 = {GPIOB, 1u << 6};
    struct Seen {
        int calls = 0;
        uint32_t exception = 0;
    };
    static Seen seen;
    // Static storage outlives one execution of the test, so the counters are cleared for a
    // repeated one.
    seen = {};
    auto callback = [](void* context) {
        static_cast<Seen*>(context)->calls++;
        // Recording the exception number shows which interrupt vector the callback really ran in.
        static_cast<Seen*>(context)->exception = kova_hal_cortex_exception_number();
    };
    // Times are absolute simulated microseconds. The scheduled lambda runs after this helper has
    // returned, so it copies the pin pointer, which stays valid because the pins are static.
    auto drive_at = [](uint64_t at_us, const GpioPin* pin, board::Drive drive) {
        sim::HostScope host;
        sim::schedule_at(at_us, [pin, drive] { board::drive_pin(pin, drive); });
    };
    test::expect_finished(test::run_system([&] {
        // The pin starts high so that the first scheduled change is a real falling edge.
        board::drive_pin(&pb5, board::Drive::High);
        kova_hal_gpio_init(&pb5, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
        kova_hal_gpio_add_int_callback(&pb5, callback, &seen);
        kova_hal_gpio_init_simple(&pb6, GpioModeInterruptRise);
        kova_hal_gpio_add_int_callback(&pb6, [](void*) {}, nullptr);  // another line: accepted
        EXPECT_TRUE(kova_hal_gpio_read(&pb5));

        drive_at(1000, &pb5, board::Drive::Low);  // falling: selected
        drive_at(2000, &pb5, board::Drive::High);  // rising: not selected
        drive_at(3000, &pa5, board::Drive::Low);   // same number, other port: not routed
        // The wait has to run past the last of the three changes, at 3000 us, before the calls are
        // counted.
        kova_delay_tick(5);
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.exception, 16u + 11u + 5u);  // EXTI5

        kova_hal_gpio_disable_int_callback(&pb5);
        // The pin has been high since 2000 us, so this is a selected falling edge that arrives
        // while the line is masked.
        drive_at(6000, &pb5, board::Drive::Low);
        kova_delay_tick(2);
        EXPECT_EQ(seen.calls, 1);
        kova_hal_gpio_enable_int_callback(&pb5);  // the pending edge is served now
        kova_delay_tick(1);
        EXPECT_EQ(seen.calls, 2);

        kova_hal_gpio_remove_int_callback(&pb5);
        kova_hal_gpio_add_int_callback(&pa5, callback, &seen);  // the line is free again
    }));
    // The outside drive is set on the simulated board, so it is taken off here to keep it from
    // later tests.
    board::drive_pin(&pb5, board::Drive::Released);
    board::drive_pin(&pa5, board::Drive::Released);
}

TEST_F(BusesTest, PinLevelsFromOutputsPullsAndDrivers) {
    static const GpioPin pc3 = {GPIOC, 1u << 3};
    test::expect_finished(test::run_system([] {
        // Nothing drives the pin from outside yet, so the pull-up alone decides the level.
        kova_hal_gpio_init(&pc3, GpioModeInput, GpioPullUp, GpioSpeedLow);
        EXPECT_TRUE(kova_hal_gpio_read(&pc3));
        // An outside driver overrides the pull-up; it stays low for the push-pull check below.
        board::drive_pin(&pc3, board::Drive::Low);
        EXPECT_FALSE(kova_hal_gpio_read(&pc3));
        kova_hal_gpio_init_simple(&pc3, GpioModeOutputPushPull);
        kova_hal_gpio_write(&pc3, true);
        EXPECT_TRUE(kova_hal_gpio_read(&pc3));  // push-pull wins over the outside
        // Alternate-function modes need the extended call, since the plain one has no function
        // number to give and fails a check.
        kova_hal_gpio_init_ex(&pc3, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedHigh, 4);
        const board::PinConfig config = board::pin_config(&pc3);
        EXPECT_EQ(config.mode, GpioModeAltFunctionOpenDrain);
        EXPECT_EQ(config.alt_fn, 4);
        board::drive_pin(&pc3, board::Drive::Released);
    }));
}

TEST_F(BusesTest, AudioStartUpKeepsTheAmplifierOff) {
    test::expect_finished(test::run_system([] {
        kova_hal_audio_init();
        // The mode is checked along with the level because a pin that was never configured could
        // read low as well.
        EXPECT_EQ(board::pin_config(&gpio_audio_amp_enable).mode, GpioModeOutputPushPull);
        EXPECT_FALSE(kova_hal_gpio_read(&gpio_audio_amp_enable));
    }));
}

TEST_F(BusesTest, DmaChannelsFromElevenDown) {
    test::expect_finished(test::run_system([] {
        kova_hal_init_early();
        std::vector<uint32_t> got;
        // 99 is no channel number, so a successful call that forgot to store its result would show
        // up in the list.
        uint32_t channel = 99;
        while (kova_hal_dma_allocate_gpdma_channel(&channel)) got.push_back(channel);
        // The list must be complete before it is indexed. The assertion returns from this lambda
        // only, not from the whole test.
        ASSERT_EQ(got.size(), 12u);
        EXPECT_EQ(got[0], 11u);
        EXPECT_EQ(got[1], 10u);
        EXPECT_EQ(got[2], 9u);
        EXPECT_EQ(got.back(), 0u);
        EXPECT_EQ(kova_hal_dma_get_gpdma_interrupt_id(3), KovaHalInterruptIdGPDMA1Channel3);
        // A handler is installed before the channel is freed so that freeing has one to remove.
        kova_hal_interrupt_set_isr(kova_hal_dma_get_gpdma_interrupt_id(10), [](void*) {}, nullptr);
        kova_hal_dma_free_gpdma_channel(10);
        EXPECT_FALSE(board::gpdma_channel_status(10).allocated);
        // The other eleven channels are still taken, so the allocation can only give back channel
        // 10.
        ASSERT_TRUE(kova_hal_dma_allocate_gpdma_channel(&channel));
        EXPECT_EQ(channel, 10u);
        // The freed channel's handler is gone: installing one again is accepted.
        kova_hal_interrupt_set_isr(kova_hal_dma_get_gpdma_interrupt_id(10), [](void*) {}, nullptr);
        // Channel 10 has been allocated, freed and allocated again by now, hence at least three
        // resets.
        EXPECT_GE(board::gpdma_channel_status(10).resets, 3u);
    }));
}

// A register-file device that records what the bus carried.
class RegisterDevice : public board::I2cDevice {
  public:
    // A write start expects the register number next. A read start leaves the pointer where the
    // preceding write put it, which is what makes a register read work.
    bool start(bool read) override {
        reading_ = read;
        first_ = !read;
        transactions++;
        return true;
    }
    // The register number is recorded too, so expected lists begin with it. Writing 0x06, 0x01,
    // 0x2C sets the pointer to 6, then stores 0x01 in register 6 and 0x2C in register 7.
    bool write(uint8_t byte) override {
        written.push_back(byte);
        if (first_) pointer_ = byte;
        else regs[pointer_++] = byte;
        first_ = false;
        return true;
    }
    uint8_t read() override { return regs[pointer_++]; }

    std::vector<uint8_t> written;
    uint8_t regs[256] = {};
    int transactions = 0;

  private:
    bool reading_ = false;
    bool first_ = false;
    // Eight bits wrap from 255 to 0, so a transfer longer than the register file stays inside the
    // 256-byte array.
    uint8_t pointer_ = 0;
};

TEST_F(BusesTest, I2cTransfersTimesAndFailures) {
    RegisterDevice device;
    device.regs[0x48] = 0x19;
    // The device is attached by its 7-bit address, while the driver calls take it shifted left by
    // one: 0x6B becomes 0xD6.
    board::attach_i2c_device(0x6B, &device);
    test::expect_finished(test::run_system([&] {
        kova_hal_init_early();
        KovaHalI2cBusHandle* h = &kova_hal_i2c_handle_1;
        kova_hal_i2c_acquire(h);
        EXPECT_TRUE(kova_hal_bus_is_enabled(KovaHalBusI2C1));
        EXPECT_EQ(board::pin_config(&gpio_i2c1_scl).mode, GpioModeAltFunctionOpenDrain);
        EXPECT_EQ(board::pin_config(&gpio_i2c1_sda).alt_fn, 4);

        uint64_t t0 = sim::now_us();
        ASSERT_TRUE(kova_hal_i2c_write_reg_16(h, 0xD6, 0x06, 0x012C, 50));
        // The 16-bit value travels high byte first, after the register number.
        EXPECT_EQ(device.written, (std::vector<uint8_t>{0x06, 0x01, 0x2C}));
        // Start, 4 bytes of 9 clocks at about 440 kHz, stop.
        const uint64_t took = sim::now_us() - t0;
        // The address, the register number and two data bytes make 36 clocks, about 82 us at 440
        // kHz; the upper bound leaves room for start and stop.
        EXPECT_GE(took, 80u);
        EXPECT_LE(took, 100u);

        uint8_t value = 0;
        // The value starts at 0, so a read that reports success without storing anything fails the
        // next check.
        ASSERT_TRUE(kova_hal_i2c_read_reg_8(h, 0xD6, 0x48, &value, 50));
        EXPECT_EQ(value, 0x19);

        // Absent device: the address is not acknowledged, long before the time-out.
        t0 = sim::now_us();
        EXPECT_FALSE(kova_hal_i2c_read_reg_8(h, 0xA0, 0x00, &value, 50));
        // The bound is far below the 50 ms time-out, so a driver that merely waited for its
        // deadline would fail here.
        EXPECT_LT(sim::now_us() - t0, 100u);

        // More than 255 bytes go in pieces, every byte arrives.
        std::vector<uint8_t> big(600);
        // The pattern does not restart at a piece boundary: byte 255 holds 249, not 0, so a lost
        // or repeated piece changes the data.
        for (size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i * 7);
        // Earlier transfers are dropped from the record so that the comparison covers this one
        // alone.
        device.written.clear();
        ASSERT_TRUE(kova_hal_i2c_tx(h, 0xD6, big.data(), big.size(), 50));
        EXPECT_EQ(device.written, big);
        // 600 bytes split into 255 + 255 + 90, so the counter is reloaded twice after the first
        // piece.
        EXPECT_EQ(board::i2c_status().reloads, 2u);

        // A stuck bus: the transfer fails at its deadline.
        board::hold_i2c_bus(sim::now_us() + 1000000);
        t0 = sim::now_us();
        EXPECT_FALSE(kova_hal_i2c_write_reg_8(h, 0xD6, 0x10, 0, 20));
        // The hold lasts a second, so only the 20 ms time-out can end the transfer, and giving up
        // early would be as wrong as giving up late.
        EXPECT_NEAR(double(sim::now_us() - t0), 20000.0, 2.0);
        // The hold would otherwise still be in force for the rest of the run.
        board::hold_i2c_bus(0);

        kova_hal_i2c_release(h);
        EXPECT_FALSE(kova_hal_bus_is_enabled(KovaHalBusI2C1));
        kova_hal_i2c_acquire(h);  // the clock is enabled exactly once per acquire
        kova_hal_i2c_release(h);
    }));
    // The device lives on this function's stack, so the board must drop its pointer before the
    // function returns.
    board::attach_i2c_device(0x6B, nullptr);
}

TEST_F(BusesTest, I2cBusSerialisesTwoThreads) {
    RegisterDevice device;
    board::attach_i2c_device(0x6B, &device);
    test::expect_finished(test::run_system([&] {
        kova_hal_init_early();
        kova_hal_i2c_acquire(&kova_hal_i2c_handle_1);
        struct Ctx {
            bool done = false;
        } ctx;
        KovaThread* other = kova_thread_alloc_ex("Other", 2048, [](void* c) -> int32_t {
            kova_hal_i2c_acquire(&kova_hal_i2c_handle_1);  // waits for the first holder
            static_cast<Ctx*>(c)->done = true;
            kova_hal_i2c_release(&kova_hal_i2c_handle_1);
            return 0;
        }, &ctx);
        kova_thread_set_priority(other, KovaThreadPriority(20));
        kova_thread_start(other);
        // This gives the other thread time to reach its acquire and block there; done staying
        // false shows that it waited.
        kova_delay_tick(5);
        EXPECT_FALSE(ctx.done);
        kova_hal_i2c_release(&kova_hal_i2c_handle_1);
        // The release has to come before the join: the other thread needs the bus to finish, so
        // joining first would deadlock. The join also keeps ctx alive for as long as the thread
        // uses it.
        kova_thread_join(other);
        EXPECT_TRUE(ctx.done);
        kova_thread_free(other);
    }));
    board::attach_i2c_device(0x6B, nullptr);
}

class SpiRecorder : public board::SpiDevice {
  public:
    // The end time of the latest byte is kept so that the test can compare it with the moment the
    // transmit call returns.
    void receive(uint8_t byte, uint64_t end_us) override {
        bytes.push_back(byte);
        last_end_us = end_us;
    }
    std::vector<uint8_t> bytes;
    uint64_t last_end_us = 0;
};

TEST_F(BusesTest, SpiPresetChipSelectAndPacing) {
    SpiRecorder device;
    board::attach_spi1_device(&device);
    test::expect_finished(test::run_system([&] {
        kova_hal_init_early();
        // This has to precede the first check, which expects chip select to be configured and idle
        // high.
        kova_hal_spi_config_init();
        KovaHalSpiBusHandle* h = &kova_hal_spi_bus_handle_back_display;
        EXPECT_TRUE(kova_hal_gpio_read(&gpio_spi1_cs));
        kova_hal_spi_acquire(h);
        EXPECT_FALSE(kova_hal_gpio_read(&gpio_spi1_cs));
        board::SpiStatus status = board::spi1_status();
        EXPECT_TRUE(status.enabled);
        // The clock, polarity and phase come from the handle's preset, so they show that acquire
        // applied it.
        EXPECT_EQ(status.clock_hz, 10000000u);
        EXPECT_EQ(status.cpol, 1);
        EXPECT_EQ(status.cpha, 1);
        EXPECT_EQ(board::pin_config(&gpio_spi1_sck).alt_fn, 5);

        std::vector<uint8_t> frame(1000);
        for (size_t i = 0; i < frame.size(); i++) frame[i] = uint8_t(i);
        const uint64_t t0 = sim::now_us();
        // The time-out of 1 plays no part here, as the transmit call does not apply it.
        EXPECT_TRUE(kova_hal_spi_bus_tx(h, frame.data(), frame.size(), 1));
        EXPECT_EQ(sim::now_us() - t0, 800u);  // 8000 bits at 10 MHz
        // The call returns exactly when the last byte ends, so a release straight afterwards
        // cannot raise chip select in the middle of a byte.
        EXPECT_EQ(device.last_end_us, t0 + 800);
        EXPECT_EQ(device.bytes, frame);

        // Presets are taken only while the peripheral is disabled: once per acquire.
        EXPECT_EQ(board::spi1_status().presets_applied, 1u);
        kova_hal_spi_release(h);
        EXPECT_TRUE(kova_hal_gpio_read(&gpio_spi1_cs));
        EXPECT_FALSE(kova_hal_bus_is_enabled(KovaHalBusSPI1));
        kova_hal_spi_acquire(h);
        // The count runs on across acquires, so 2 means that the second acquire applied the preset
        // once more after the release had switched the clock off.
        EXPECT_EQ(board::spi1_status().presets_applied, 2u);
        kova_hal_spi_release(h);
    }));
    // The recorder is a local object too, so it is detached before it goes out of scope.
    board::attach_spi1_device(nullptr);
}

}  // namespace
