// Power service over the charger and battery model.
#include "power_i.h"

#include <charger_model.h>
#include <source_model.h>
#include <usb_section.h>
#include <system_run.h>

#include <core/kova.h>
#include <core/record.h>
#include <hal/bus.h>
#include <hal/dma.h>
#include <hal/i2c.h>
#include <kernel/sim.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

bool has(const std::string& console, const std::string& text) {
    return console.find(text) != std::string::npos;
}

// The search resumes one character after the last hit, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count(const std::string& console, const std::string& text) {
    size_t n = 0;
    for (size_t at = console.find(text); at != std::string::npos; at = console.find(text, at + 1)) n++;
    return n;
}

// What the early hardware start-up does for the power service.
void hal_start() {
    kova_hal_bus_init_early();
    kova_hal_dma_init_early();
    kova_hal_i2c_init_early();
}

// Runs the power service as the service table would and `body` beside it in a test thread.
test::RunResult run_power(const charger::Config& config, const std::function<void(Power*)>& body,
                          bool debug = false) {
    // The model is attached before the system starts, because the service already probes the
    // charger during its start-up.
    charger::attach(config);
    test::RunConfig run;
    run.debug_log = debug;
    test::RunResult result = test::run_system(
        [&] {
            // The charger sits on I2C, so the buses are brought up before the service thread
            // exists and can talk to it.
            hal_start();
            KovaThread* thread = kova_thread_alloc_ex("PowerSrv", 2048, power_srv_app, nullptr);
            kova_thread_start(thread);
            Power* power = static_cast<Power*>(kova_record_open(RECORD_POWER));
            body(power);
            kova_record_close(RECORD_POWER);
        },
        run);
    // Reached after a crash or a reset as well, since run_system reports those in its result.
    // Tests still read charger::state() after this call, so the model's state has to outlive the
    // detach.
    charger::detach();
    return result;
}

// Has to lie between the two contracts, at about 2017 ms and 2151 ms. A fault armed before the 5 V
// contract would hit that contract's write instead, and one armed after 2151 ms would miss the 9 V
// write.
constexpr uint64_t kNineVoltWriteAtMs = 2100;

// Schedules a change of the USB input at a virtual time.
void vbus_at(uint64_t at_ms, uint32_t mv) {
    sim::HostScope host;
    // The scheduler counts in microseconds: 2500 ms becomes 2500000. The lambda takes mv by value
    // because it runs long after vbus_at has returned.
    sim::schedule_at(at_ms * 1000, [mv] { charger::set_vbus(mv); });
}

// Calls the conversion directly, without service or charger model. The charging flag together with
// a positive current picks the charge tables, anything else the load tables, and the current
// blends the low table with the high one.
TEST(PowerChargeTest, PercentFromTheFourTables) {
    struct Case {
        float voltage;
        int32_t current;
        bool charging;
        uint8_t percent;
    };
    // Results are truncated, not rounded: 32.9 gives 32. The blend runs from 300 mA to 2500 mA, so
    // 1400 mA has a weight of (1400 - 300) / 2200 = 0.5, and 33.7 + 0.5 * (45 - 33.7) = 39.35
    // gives 39.
    const Case cases[] = {
        {3117, 300, false, 10},   // exactly an entry of vbat_load_low: the next segment starts there
        {2600, 300, false, 0},    // at the first entry
        {2500, -300, false, 0},   // below it
        {4200, 300, false, 100},  // at or above the last entry
        {4300, -2500, false, 100},
        {3500, 300, false, 32},   // 30 + 5 * (3500 - 3462) / (3528 - 3462) = 32.9
        {3511, 2500, false, 45},  // vbat_load_high alone at 2500 mA
        {3511, 1400, false, 39},  // halfway between 33.7 (low) and 45 (high)
        {3736, 300, true, 45},    // charging with current: vbat_charge_low
        {3736, -300, true, 52},   // charging flag but no positive current: vbat_load_low, 52.9
        {3845, 2500, true, 45},   // vbat_charge_high
    };
    for (const Case& c : cases) {
        // Cast to int so that a failure prints plain numbers and not characters, which is how
        // uint8_t would be shown.
        EXPECT_EQ(int(power_get_battery_charge(c.voltage, c.current, c.charging)), int(c.percent))
            << c.voltage << " mV " << c.current << " mA " << c.charging;
    }
}

// Drives the state machine by hand: the Power object is allocated but its loop never runs, so no
// periodic update can change the state between two steps. Neither the buses nor the charger model
// are set up here.
TEST(PowerStateTest, TransitionsWithHysteresisAndTheirEvents) {
    struct Step {
        float voltage;
        bool charging;
        PowerBatteryState state;
        std::vector<uint8_t> events;
    };
    // The order matters, because a step starts from the state the previous one left. Low is
    // entered below 3300 mV and left above 3500 mV, and Critical is left above 3300 mV. So 3300 mV
    // keeps both Normal and Critical as they are. Charging leads to Normal at any voltage tried
    // here, even 3000 mV. A change publishes the stop of the old state before the start of the new
    // one.
    const std::vector<Step> steps = {
        {3300, false, PowerBatteryStateNormal, {}},
        {3299, false, PowerBatteryStateLow, {PowerEventBatteryNormalStop, PowerEventBatteryLowStart}},
        {3500, false, PowerBatteryStateLow, {}},
        {3501, false, PowerBatteryStateNormal, {PowerEventBatteryLowStop, PowerEventBatteryNormalStart}},
        {3099, false, PowerBatteryStateCritical, {PowerEventBatteryNormalStop, PowerEventBatteryCriticalStart}},
        {3300, false, PowerBatteryStateCritical, {}},
        {3301, false, PowerBatteryStateLow, {PowerEventBatteryCriticalStop, PowerEventBatteryLowStart}},
        {3099, false, PowerBatteryStateCritical, {PowerEventBatteryLowStop, PowerEventBatteryCriticalStart}},
        {3000, true, PowerBatteryStateNormal, {PowerEventBatteryCriticalStop, PowerEventBatteryNormalStart}},
        {3000, true, PowerBatteryStateNormal, {}},
        {3501, false, PowerBatteryStateNormal, {}},
    };
    test::RunConfig config;
    config.debug_log = true;
    const test::RunResult result = test::run_system(
        [&] {
            Power* power = power_alloc();
            std::vector<uint8_t> events;
            // The events are compared right after the call that causes them, so this relies on the
            // subscriber running before the publishing call returns.
            kova_pubsub_subscribe(
                power->event_pubsub,
                [](const void* message, void* context) {
                    static_cast<std::vector<uint8_t>*>(context)->push_back(static_cast<const PowerEvent*>(message)->type);
                },
                &events);
            for (const Step& step : steps) {
                // Without this, a step that expects no events would see those of the step before
                // it.
                events.clear();
                power_process_battery_state(power, step.voltage, step.charging);
                EXPECT_EQ(power->battery_state, step.state) << step.voltage;
                EXPECT_EQ(events, step.events) << step.voltage;
            }
        },
        config);
    test::expect_finished(result);
    EXPECT_TRUE(has(result.console, "Battery state transition: Normal -> Low"));
    // Plugging in takes Critical straight to Normal without passing through Low.
    EXPECT_TRUE(has(result.console, "Battery state transition: Critical -> Normal"));
    // 7 is outside the enum: the name lookup must still return a printable string.
    EXPECT_STREQ(power_battery_state_name(PowerBatteryState(7)), "Unknown");
}

// Updates come once a second, so reading at about 1100 ms and 2100 ms sees the first and the
// second of them, each about 100 ms old.
TEST(PowerServiceTest, StartsChargesAndFiltersTheBatteryVoltage) {
    charger::Config config;
    const test::RunResult result = run_power(config, [](Power* power) {
        EXPECT_TRUE(power_is_battery_ready(power));
        EXPECT_TRUE(power_is_usb_connected(power));
        // Configured as the service leaves it: 500 mA input, 1500 mA charge, 4200 mV.
        EXPECT_EQ(charger::register_value(0x06) << 8 | charger::register_value(0x07), 50);
        // These settings are register pairs, high byte first, in steps of 10 mA or 10 mV: 150
        // stands for 1500 mA and 420 for 4200 mV.
        EXPECT_EQ(charger::register_value(0x03) << 8 | charger::register_value(0x04), 150);
        EXPECT_EQ(charger::register_value(0x01) << 8 | charger::register_value(0x02), 420);
        EXPECT_EQ(charger::register_value(0x28), 0xFE);

        kova_delay_ms(1100);  // first update: the raw reading
        PowerInfo first = {};
        power_get_info(power, &first);
        const double raw1 = charger::state().vbat_mv;
        EXPECT_NEAR(first.voltage_battery, raw1, 1.5);
        EXPECT_TRUE(first.is_charging);
        EXPECT_FALSE(first.is_full_charged);
        EXPECT_GT(first.current_battery, 0);
        EXPECT_NEAR(first.voltage_usb, 5000, 1);
        EXPECT_EQ(first.charge_ilim_usb, 500u);
        EXPECT_EQ(first.charge_ilim_battery, 1500u);
        // The top three bits of the second raw status byte hold the charge phase, hence the shift
        // by 5.
        EXPECT_EQ(first.debug[1] >> 5, Bq25798ChargerStatusChargeStatFast);

        kova_delay_ms(1000);  // second update: filtered
        PowerInfo second = {};
        power_get_info(power, &second);
        const double raw2 = charger::state().vbat_mv;
        // A new reading has a weight of one tenth: after 3700 mV a raw 3710 mV moves the filtered
        // value to 3701 mV. The first reading is taken unfiltered, otherwise the value would have
        // to climb from zero over many updates.
        EXPECT_NEAR(second.voltage_battery, 0.9 * first.voltage_battery + 0.1 * raw2, 1.5);
        // The percentage must follow from the filtered voltage in the same info, not from the raw
        // reading, so that both fields agree.
        EXPECT_EQ(second.charge, power_get_battery_charge(second.voltage_battery, second.current_battery, true));
    });
    test::expect_finished(result);
    for (const char* line : {"Configuring interrupt source", "Initializing charger", "ret: 1 pn: 3 rev: 1",
                             "Charger is ready", "Battery is present", "Running event loop", "Initializing USB PD"}) {
        EXPECT_TRUE(has(result.console, line)) << line << "\n" << result.console;
    }
    // Several updates see USB and a battery during this run, yet the sink may be started just
    // once.
    EXPECT_EQ(count(result.console, "Initializing USB PD"), 1u);
    EXPECT_EQ(charger::state().warnings, 0u);
}

TEST(PowerServiceTest, AbsentChargerAndAbsentBattery) {
    charger::Config absent;
    absent.present = false;
    charger::Config no_battery;
    no_battery.battery.present = false;
    // A missing charger and a missing battery look alike to callers: the battery is not ready,
    // nothing charges and USB PD stays off, while the service still reaches its event loop and
    // answers.
    for (const charger::Config& config : {absent, no_battery}) {
        const test::RunResult result = run_power(config, [](Power* power) {
            kova_delay_ms(3500);
            EXPECT_FALSE(power_is_battery_ready(power));
            PowerInfo info = {};
            power_get_info(power, &info);
            EXPECT_FALSE(info.is_charging);
        });
        test::expect_finished(result);
        EXPECT_TRUE(has(result.console, "Battery is not present"));
        EXPECT_TRUE(has(result.console, "Running event loop"));
        // One check for both runs: the line must appear when the charger is missing and must not
        // appear when just the battery is.
        EXPECT_EQ(has(result.console, "Charger is absent"), !config.present) << result.console;
        EXPECT_FALSE(has(result.console, "Initializing USB PD"));
    }
}

TEST(PowerServiceTest, SurvivesI2cGlitchesAndAStuckBus) {
    charger::Config config;
    // The first fault is armed at 2500 ms, between the updates at about 2 s and 3 s, so the one at
    // 3 s runs into it. The second is armed at 4500 ms, after the readings at 3 s have been
    // compared.
    config.i2c_faults = {{2500, 2, 0}, {4500, 0, 200}};
    config.battery.capacity_mah = 20;  // the voltage moves from one update to the next
    const test::RunResult result = run_power(config, [](Power* power) {
        kova_delay_ms(2100);
        PowerInfo before = {};
        power_get_info(power, &before);
        kova_delay_ms(1000);  // the update at 3 s fails: the values stay
        PowerInfo during = {};
        power_get_info(power, &during);
        // An exact comparison of floats is right here: a failed update must leave the stored value
        // untouched, and even one more filter step would change it.
        EXPECT_EQ(during.voltage_battery, before.voltage_battery);
        kova_delay_ms(3000);  // later updates succeed again
        PowerInfo after = {};
        power_get_info(power, &after);
        EXPECT_NE(after.voltage_battery, before.voltage_battery);
    });
    test::expect_finished(result);
    EXPECT_EQ(count(result.console, "Failed to read charger status, keeping the last values"), 2u) << result.console;
}

TEST(PowerServiceTest, UsbUnplugAndPlugThroughTheInterruptLine) {
    charger::Config config;
    // Static because the subscriber is a plain callback without captures and gets a null context.
    // It is cleared next, since it would keep its contents if the test ran again in the same
    // process.
    static std::vector<uint8_t> events;
    events.clear();
    const test::RunResult result = run_power(
        config,
        [](Power* power) {
            kova_pubsub_subscribe(
                power_get_pubsub(power),
                [](const void* message, void*) { events.push_back(static_cast<const PowerEvent*>(message)->type); },
                nullptr);
            // The cable is pulled at 2500 ms and plugged again at 5500 ms. The checks at about 2
            // s, 3 s and 6 s fall before, between and after the two changes.
            vbus_at(2500, 0);
            vbus_at(5500, 9000);
            kova_delay_ms(2000);
            EXPECT_TRUE(power_is_usb_connected(power));
            kova_delay_ms(1000);
            EXPECT_FALSE(power_is_usb_connected(power));
            // A limit the service set meanwhile is applied again on the next plug.
            power->input_current_limit = 2000;
            kova_delay_ms(3000);
            EXPECT_TRUE(power_is_usb_connected(power));
            // Writing the field from the test thread does not touch the chip by itself. The plug
            // does: 200 steps of 10 mA are the 2000 mA set above.
            EXPECT_EQ(charger::register_value(0x06) << 8 | charger::register_value(0x07), 200);
            // The USB voltage in the info comes from the periodic update, so the wait is longer
            // than one interval of 1000 ms.
            kova_delay_ms(1500);
            PowerInfo info = {};
            power_get_info(power, &info);
            EXPECT_NEAR(info.voltage_usb, 9000, 1);
        },
        true);
    test::expect_finished(result);
    EXPECT_EQ(count(result.console, "Charger Interrupt flags: "), 2u) << result.console;
    EXPECT_TRUE(has(result.console, "\tVbus present"));
    EXPECT_TRUE(has(result.console, "\tPower good"));
    // One event for the unplug and one for the plug. The cable is already in at the start, and
    // that first state adds nothing to this list.
    EXPECT_EQ(std::count(events.begin(), events.end(), PowerEventUsbConnectionStateUpdate), 2);
    EXPECT_GE(std::count(events.begin(), events.end(), PowerEventChargingStateUpdate), 2);
}

// The cell starts 30 mV above the Low threshold. At 600 mA a 20 mAh cell lasts 20 / 600 h = 120 s,
// so the wait is long enough to pass both thresholds.
TEST(PowerServiceTest, DischargeWithoutUsbReachesLowAndCritical) {
    charger::Config config;
    config.vbus_mv = 0;
    config.battery.voltage_mv = 3330;
    config.battery.capacity_mah = 20;
    config.battery.load_ma = 600;
    const test::RunResult result = run_power(
        config, [](Power*) { kova_delay_ms(120000); }, true);
    test::expect_finished(result);
    EXPECT_TRUE(has(result.console, "Battery state transition: Normal -> Low")) << result.console;
    EXPECT_TRUE(has(result.console, "Battery state transition: Low -> Critical"));
    EXPECT_FALSE(has(result.console, "Initializing USB PD"));
}

TEST(PowerServiceTest, ChargerPhasesAsTheCellFills) {
    struct Case {
        uint32_t voltage_mv;
        uint32_t capacity_mah;
        uint64_t wait_ms;
        charger::Phase phase;
    };
    // The starting voltage selects the phase. Termination needs the cell to fill up during the
    // run, so that case shrinks the capacity to 30 mAh and waits two minutes.
    const Case cases[] = {
        {2500, 2000, 1500, charger::Phase::PreCharge},
        {3600, 2000, 1500, charger::Phase::Fast},
        {4150, 2000, 1500, charger::Phase::Taper},
        {4150, 30, 120000, charger::Phase::Termination},
    };
    for (const Case& c : cases) {
        charger::Config config;
        config.battery.voltage_mv = c.voltage_mv;
        config.battery.capacity_mah = c.capacity_mah;
        config.battery.load_ma = 0;
        bool full = false;
        const test::RunResult result = run_power(config, [&](Power* power) {
            kova_delay_ms(uint32_t(c.wait_ms));
            EXPECT_EQ(charger::state().phase, c.phase) << charger::phase_name(charger::state().phase);
            PowerInfo info = {};
            power_get_info(power, &info);
            full = info.is_full_charged;
        });
        test::expect_finished(result);
        EXPECT_EQ(full, c.phase == charger::Phase::Termination) << c.voltage_mv;
        // USB is connected in all four cases, yet the sink is not started while a deeply
        // discharged cell is still in pre-charge.
        EXPECT_EQ(has(result.console, "Initializing USB PD"), c.phase != charger::Phase::PreCharge);
    }
}

// Builds the power thread by hand instead of using power_srv_app, because the subscriber has to be
// in place between power_alloc and power_run. The battery event of the start-up then calls it on
// the power thread itself, before the loop can empty the queue.
TEST(PowerServiceTest, ContractReportsNeverBlockThePowerThread) {
    charger::Config config;
    charger::attach(config);
    const test::RunResult result = test::run_system([] {
        hal_start();
        // Six reports from the power thread itself, at start-up before its loop runs: four fit
        // the queue, the rest must not block.
        KovaThread* thread = kova_thread_alloc_ex(
            "PowerSrv", 2048, [](void*) -> int32_t {
                Power* power = power_alloc();
                kova_pubsub_subscribe(
                    power->event_pubsub,
                    [](const void* message, void* context) {
                        if (static_cast<const PowerEvent*>(message)->type != PowerEventBatteryPresent) return;
                        for (uint32_t i = 0; i < 6; i++) {
                            // The queue holds four messages, so the reports of 1000 to 1300 mA
                            // fill it. The fifth is kept aside in the pending fields and the
                            // sixth, 1000 + 5 * 100 = 1500 mA, replaces it there. Waiting for room
                            // would hang the thread, as nobody else takes messages.
                            power_on_usb_pd_update(static_cast<Power*>(context), 5000, 1000 + 100 * i);
                        }
                    },
                    power);
                power_run(power);
                return 0;
            },
            nullptr);
        kova_thread_start(thread);
        Power* power = static_cast<Power*>(kova_record_open(RECORD_POWER));
        // Far shorter than the 1000 ms update interval, so the limit must arrive through the queue
        // and not through a tick.
        kova_delay_ms(100);
        // The last report decides the limit.
        EXPECT_EQ(power->input_current_limit, 1500u);
        EXPECT_EQ(charger::register_value(0x06) << 8 | charger::register_value(0x07), 150);
        // Another thread's report goes through the queue.
        power_on_usb_pd_update(power, 9000, 2000);
        kova_delay_ms(10);
        EXPECT_EQ(power->pd_info.voltage_set, 9000u);
        EXPECT_EQ(power->input_current_limit, 2000u);
        kova_record_close(RECORD_POWER);
    });
    charger::detach();
    test::expect_finished(result);
    // Six reports give five lines: four from the queue and one for the pending slot, where the
    // last report overwrote the one before it.
    EXPECT_EQ(count(result.console, "USB PD Mode: 5.000V"), 5u) << result.console;
    EXPECT_TRUE(has(result.console, "USB PD Mode: 9.000V 2.000A"));
    EXPECT_TRUE(has(result.console, "PD Capabilities: 0 (default "));
}

TEST(PowerServiceTest, NegotiatesFiveThenNineVoltsAndSetsTheInputLimit) {
    usbc::SourceModel source(usbc::default_timeline());
    source.attach();
    // Couples the two models: the voltage the source puts on VBUS becomes the charger's input.
    // That is why the charger starts at 0 mV below.
    usbc::vbus_observer = [](uint32_t mv) { charger::set_vbus(mv); };
    charger::Config config;
    config.vbus_mv = 0;  // VBUS comes from the source
    const test::RunResult result = run_power(config, [](Power* power) {
        kova_delay_ms(5000);
        PowerPdInfo pd = {};
        power_get_pd_info(power, &pd);
        EXPECT_EQ(pd.voltage_set, 9000u);
        EXPECT_EQ(pd.current_max, 2000u);
        EXPECT_EQ(pd.cap_number, 2);
        EXPECT_EQ(pd.cap_id, 2);
        EXPECT_EQ(pd.cc_line, 1);
        EXPECT_EQ(pd.passive_mode_current, 3000u);
        // cap_id counts from 1, like the numbers in the log, while the array counts from 0:
        // capability 2 is cap[1].
        EXPECT_EQ(pd.cap[1].voltage_max, 9000u);
        EXPECT_TRUE(pd.cap[1].is_fixed);
        EXPECT_EQ(charger::register_value(0x06) << 8 | charger::register_value(0x07), 200);
        EXPECT_EQ(charger::state().vbus_mv, 9000u);
        PowerInfo info = {};
        power_get_info(power, &info);
        EXPECT_EQ(info.charge_ilim_usb, 2000u);
    });
    // The observer is a global that outlives this test, so it is cleared before later tests set
    // the charger's input themselves.
    usbc::vbus_observer = nullptr;
    source.detach();
    test::expect_finished(result);
    const std::string& c = result.console;
    size_t at = 0;
    for (const char* line : {"Initializing USB PD", "USB PD Mode: 5.000V 3.000A", "PD Capabilities: 2 (default 3.000A)",
                             "[1] fixed 5.000V 3.000A", "[2] fixed 9.000V 2.000A", "USB PD Mode: 9.000V 2.000A"}) {
        // Each search starts at the previous hit, so the lines must appear in the listed order and
        // not merely somewhere in the console. A missing line ends the test, because npos is no
        // position to go on from.
        at = c.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << c;
    }
    // front() is evaluated only when the check fails, so it is not called on an empty list.
    EXPECT_TRUE(source.violations().empty()) << source.violations().front();
    EXPECT_EQ(charger::state().warnings, 0u);
}

// The contract's limit reaches the chip even when the charger refuses the write that carries it:
// the service writes it again at its next tick. Without that the chip would stay at the 5 V
// contract's 3000 mA on a 9 V 2 A contract.
TEST(PowerServiceTest, ARefusedInputLimitWriteIsMadeGoodAtTheNextTick) {
    usbc::SourceModel source(usbc::default_timeline());
    source.attach();
    usbc::vbus_observer = [](uint32_t mv) { charger::set_vbus(mv); };
    charger::Config config;
    config.vbus_mv = 0;
    // The 9 V report's write of register 0x06 (the 5 V contract comes at about 2017 ms, the 9 V one
    // at about 2151 ms).
    config.i2c_faults = {{kNineVoltWriteAtMs, 1, 0, 0x06}};
    auto limit = [] { return charger::register_value(0x06) << 8 | charger::register_value(0x07); };
    int after_report = 0, after_tick = 0;
    uint32_t warnings = 0;
    const test::RunResult result = run_power(config, [&](Power* power) {
        while (power->pd_info.voltage_set != 9000) kova_delay_ms(1);
        // Taken within about a millisecond of the contract showing up, long before the tick near 3
        // s, so it shows the chip between the refused write and the second attempt.
        after_report = limit();
        // One whole update interval, so a tick is bound to fall into it.
        kova_delay_ms(1000);
        after_tick = limit();
        warnings = charger::state().warnings;
        EXPECT_EQ(power->input_current_limit, 2000u);
        EXPECT_FALSE(power->input_current_limit_pending);
    });
    usbc::vbus_observer = nullptr;
    source.detach();
    test::expect_finished(result);
    EXPECT_EQ(after_report, 300) << result.console;  // the refused write: still 3000 mA
    EXPECT_EQ(after_tick, 200);
    EXPECT_TRUE(has(result.console, "Failed to set the input current limit to 2000 mA, trying again"));
    EXPECT_TRUE(has(result.console, "Input current limit 2000 mA set"));
    EXPECT_EQ(warnings, 0u);
}

// IINDPM starts at 100 mA: a contract of 0 mA gets the chip's smallest limit, not a register
// value the chip does not take.
TEST(PowerServiceTest, AZeroCurrentContractGetsTheSmallestInputLimit) {
    charger::Config config;
    // A value the register pair cannot give, so the check also fails if the body never ran.
    int limit = -1;
    uint32_t warnings = 0;
    const test::RunResult result = run_power(config, [&](Power* power) {
        power_on_usb_pd_update(power, 5000, 0);
        kova_delay_ms(10);
        limit = charger::register_value(0x06) << 8 | charger::register_value(0x07);
        warnings = charger::state().warnings;
        EXPECT_FALSE(power->input_current_limit_pending);
    });
    test::expect_finished(result);
    EXPECT_TRUE(has(result.console, "USB PD Mode: 5.000V 0.000A")) << result.console;
    // Register steps are 10 mA, so 10 is the smallest limit of 100 mA.
    EXPECT_EQ(limit, 10);
    EXPECT_EQ(warnings, 0u);
}

TEST(PowerServiceTest, MisuseIsFatal) {
    struct Case {
        const char* name;
        std::function<void(Power*)> body;
        const char* message;
    };
    const Case cases[] = {
        {"unknown message",
         [](Power* power) {
             PowerMessage message = {};
             message.type = PowerMessageType(42);
             // Goes past the public calls straight into the queue, as those cannot produce an
             // unknown type. The check fails on the power thread, and the delay gives it time to
             // take the message.
             kova_message_queue_put(power->message_queue, &message, KovaWaitForever);
             kova_delay_ms(10);
         },
         "kova_check failed"},
        {"input limit above 3300 mA",
         [](Power* power) { power_on_usb_pd_update(power, 5000, 3400); kova_delay_ms(10); }, "kova_check failed"},
        {"charge current above 5000 mA", [](Power* power) { power_set_charge_current(power, 5001); },
         "kova_check failed"},
        {"null info target", [](Power* power) { power_get_info(power, nullptr); }, "kova_check failed"},
    };
    for (const Case& c : cases) {
        // A crash ends the simulated system, so each case gets a run of its own.
        const test::RunResult result = run_power(charger::Config{}, c.body);
        EXPECT_TRUE(test::crashed_with(result, c.message)) << c.name << ": " << result.outcome.message;
    }
}

TEST(PowerServiceTest, RebootModes) {
    const test::RunResult normal = run_power(charger::Config{}, [](Power* power) { power_reboot(power, PowerRebootNormalU5); });
    EXPECT_EQ(normal.outcome.kind, sim::OutcomeKind::Reset);
    // The charger's system power reset restarts the board; without a charger nothing cuts power.
    const test::RunResult hardware =
        run_power(charger::Config{}, [](Power* power) { power_reboot(power, PowerRebootHardware); });
    EXPECT_EQ(hardware.outcome.kind, sim::OutcomeKind::Reset) << hardware.outcome.message;
    charger::Config absent;
    absent.present = false;
    // Here the request has no effect on the hardware, so the code after it is reached and ends in
    // a crash instead of returning to the caller.
    const test::RunResult stuck = run_power(absent, [](Power* power) { power_reboot(power, PowerRebootHardware); });
    EXPECT_TRUE(test::crashed_with(stuck, "Should never happen")) << stuck.outcome.message;
    const test::RunResult other = run_power(charger::Config{}, [](Power* power) {
        power_reboot(power, PowerRebootMode(9));  // nothing happens
        power_off(power);
        EXPECT_EQ(charger::register_value(0x11) & 0x07, 0x05);  // SDRV_DLY, SDRV_CTRL off
        power_charge_enable(power, false);
        // Bit 0x20 of this register is the charge enable. The next check asks the model too, to
        // show that the chip acted on the bit.
        EXPECT_EQ(charger::register_value(0x0F) & 0x20, 0);
        EXPECT_FALSE(charger::state().charge_enabled);
    });
    test::expect_finished(other);
}

}  // namespace
