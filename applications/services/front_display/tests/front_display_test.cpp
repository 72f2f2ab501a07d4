// Front display: the driver's encodings, the warm-up count, and the service over the LED matrix
// model, whose picture is decoded from the wire traffic and the row scan.
#include <front_display/front_display_i.h>

#include <charger_model.h>
#include <core/kova.h>
#include <hal/displays.h>
#include <hal/i2c.h>
#include <hal/init.h>
#include <hal_host/board.h>
#include <hal_host/buses.h>
#include <led_matrix_model.h>
#include <storage_fixture.h>
#include <system_run.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace {

using Frame = std::vector<uint8_t>;  // blue, green, red per pixel

Frame solid(uint8_t b, uint8_t g, uint8_t r) {
    Frame f(FRONT_DISPLAY_FRAME_SIZE);
    for (size_t i = 0; i < FRONT_DISPLAY_PIXELS; i++) f[3 * i] = b, f[3 * i + 1] = g, f[3 * i + 2] = r;
    return f;
}

// All 256 levels on each colour: 1152 pixels carry levels i, 255 - i and (7 i) mod 256.
Frame gradient() {
    // 1152 pixels are four and a half runs of 256, so each ramp wraps. 7 is odd, so 7 i mod 256
    // also visits all 256 levels before it repeats.
    Frame f(FRONT_DISPLAY_FRAME_SIZE);
    for (size_t i = 0; i < FRONT_DISPLAY_PIXELS; i++) {
        f[3 * i] = uint8_t(i), f[3 * i + 1] = uint8_t(255 - i), f[3 * i + 2] = uint8_t(7 * i);
    }
    return f;
}

// Lone pixels on black, where a swapped row, column or colour shows up: each corner has its own
// colour, and (23, 7) and (24, 8) sit on either side of a boundary.
Frame corners() {
    Frame f(FRONT_DISPLAY_FRAME_SIZE, 0);
    auto set = [&](int x, int y, uint8_t b, uint8_t g, uint8_t r) {
        // Frames are stored row by row, three bytes a pixel: (23, 7) is pixel 7 * 72 + 23 = 527,
        // at byte 1581.
        uint8_t* p = &f[size_t(y * FRONT_DISPLAY_WIDTH + x) * 3];
        p[0] = b, p[1] = g, p[2] = r;
    };
    set(0, 0, 255, 0, 0);
    set(FRONT_DISPLAY_WIDTH - 1, 0, 0, 255, 0);
    set(0, FRONT_DISPLAY_HEIGHT - 1, 0, 0, 255);
    set(FRONT_DISPLAY_WIDTH - 1, FRONT_DISPLAY_HEIGHT - 1, 200, 150, 100);
    set(23, 7, 255, 255, 255);  // the edges of the thirds
    set(24, 8, 255, 255, 255);
    return f;
}

// The picture (red, green, blue) the matrix should show for `frame` at `brightness`.
Frame expected_picture(const Frame& frame, uint8_t brightness) {
    // The table comes from the driver itself, so this expectation covers the route of a frame to
    // the matrix; the table's own values are checked in BrightnessTable.
    uint16_t gamma[256];
    led_driver_build_gamma_lut(gamma, brightness);
    Frame out(frame.size());
    for (size_t i = 0; i < FRONT_DISPLAY_PIXELS; i++) {
        // Frames hold blue first and pictures red first, so colour c lands at 2 - c: the blue byte
        // at 3 i goes to 3 i + 2. pwm_to_colour turns the grey-scale value back into a level.
        for (int c = 0; c < 3; c++) out[3 * i + 2 - c] = ledmatrix::pwm_to_colour(gamma[frame[3 * i + c]]);
    }
    return out;
}

TEST(FrontDisplayEncoding, IndexTableIsAPermutationInChainOrder) {
    std::vector<uint16_t> lut(FRONT_DISPLAY_PIXELS);
    led_driver_build_index_lut(lut.data());
    // The chain starts in the bottom row: 1128 is 15 * 72 + 48, so row 15, column 48. Slots 1 and
    // 2 stay in that row, 24 columns further left each time (columns 24 and 0), one pixel for each
    // third of the width.
    EXPECT_EQ(lut[0], 1128);
    EXPECT_EQ(lut[1], 1104);
    EXPECT_EQ(lut[2], 1080);
    EXPECT_EQ(lut[3], 1056);  // slot 3: channel 1 of the same column, row 14
    // A set drops duplicates: 1152 distinct unsigned values with 1151 as the largest must be
    // exactly 0 to 1151, so no pixel is sent twice or left out.
    std::set<uint16_t> seen(lut.begin(), lut.end());
    EXPECT_EQ(seen.size(), size_t(FRONT_DISPLAY_PIXELS));
    EXPECT_EQ(*seen.rbegin(), FRONT_DISPLAY_PIXELS - 1);
}

TEST(FrontDisplayEncoding, WordsCommandsAndRegisterWrite) {
    uint8_t word[4];
    // Each data bit takes two wire bits, with the data in the lower one: bit 15 of 0x8001 becomes
    // bit 30 (0x40 in the first byte) and bit 0 stays bit 0. The upper bit of each pair is left
    // clear for a command.
    led_driver_encode_word(word, 0x8001);
    EXPECT_EQ(std::vector<uint8_t>(word, word + 4), (std::vector<uint8_t>{0x40, 0x00, 0x00, 0x01}));
    // The pointer is the end of the data, since a command marks the last cycles before it. The
    // data latch marks one cycle: 0x02 joins the data bit 0x01 already there and gives 0x03.
    led_driver_set_command(word + 4, LedDriverCmdDataLatch);
    EXPECT_EQ(word[3], 0x03);

    // Longer commands spill into the word before.
    uint8_t two[8] = {};
    // The value 18 marks 18 cycles: the last 16 fill the second word with 0xAA bytes, and the
    // other two end the first word as 0x0A.
    led_driver_set_command(two + 8, LedDriverCommand(18));
    EXPECT_EQ(std::vector<uint8_t>(two, two + 8),
              (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x0A, 0xAA, 0xAA, 0xAA, 0xAA}));

    const uint16_t data[3] = {0x1730, 0x1730, 0x1730};
    led_driver_build_reg(LedDriverCmdWriteCfg1, data);
    const uint8_t* buf = led_driver.spi_buf;
    // Pre-active: LE on the last 14 cycles of word 0.
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{0x0A, 0xAA, 0xAA, 0xAA}));
    uint8_t encoded[4];
    led_driver_encode_word(encoded, 0x1730);
    // 0x1730 spreads to 01 15 05 00. Words 1 to 8 must hold just that, and word 9 has the command
    // over its last byte: 01 15 05 AA.
    for (int w = 1; w < 10; w++) {
        std::vector<uint8_t> expect(encoded, encoded + 4);
        if (w == 9) expect[3] |= 0xAA;  // WriteCfg1: the last 4 cycles
        EXPECT_EQ(std::vector<uint8_t>(buf + 4 * w, buf + 4 * w + 4), expect) << "word " << w;
    }
}

TEST(FrontDisplayEncoding, BrightnessTable) {
    uint16_t full[256], quarter[256], zero[256], over[256];
    // The percentage scales the top of the curve: 25 gives 65535 * 0.25 = 16383.75, cut to 16383.
    // 200 is held to 100, so its table equals the full one.
    led_driver_build_gamma_lut(full, 100);
    led_driver_build_gamma_lut(quarter, 25);
    led_driver_build_gamma_lut(zero, 0);
    led_driver_build_gamma_lut(over, 200);
    EXPECT_EQ(full[0], 0);
    EXPECT_EQ(full[255], 65535);
    EXPECT_EQ(quarter[255], 16383);
    EXPECT_TRUE(std::all_of(zero, zero + 256, [](uint16_t v) { return v == 0; }));
    EXPECT_TRUE(std::equal(full, full + 256, over));
    EXPECT_TRUE(std::is_sorted(full, full + 256));
    // The curve is a power of 1 / 0.35, about 2.86: level 128, half of full scale, gets about 9146
    // of 65535, some 14 percent. The cast cuts the fraction off.
    EXPECT_EQ(full[128], uint16_t(65535.0f * std::pow(128.0f / 255.0f, 1.0f / 0.35f)));
}

TEST(FrontDisplayEncoding, BrightnessFromSettingAndLightLevel) {
    // Expected percentages for sensor levels 0 to 11. Levels 0 and 1 share the minimum of 25, and
    // level 11 gives the same 100 as level 10.
    const uint8_t by_level[] = {25, 25, 28, 31, 37, 43, 52, 61, 73, 85, 100, 100};
    FrontDisplaySrv srv{};
    srv.brightness_override = FRONT_DISPLAY_BRIGHTNESS_AUTO;
    for (uint32_t level = 0; level < 12; level++) {
        srv.sensor_level = level;
        EXPECT_EQ(front_display_brightness(&srv), by_level[level]) << "level " << level;
    }
    // A fixed setting wins over the sensor: 60 is returned both at the level that would give 25
    // and at the one that would give 100.
    srv.brightness_override = 60;
    for (uint32_t level : {0u, 10u}) {
        srv.sensor_level = level;
        EXPECT_EQ(front_display_brightness(&srv), 60);
    }
}

// A type no enumerator names (as a stray write into the queue would leave it) changes nothing but
// still releases its sender.
TEST(FrontDisplayMessages, UnknownTypeIsLoggedAndIgnored) {
    for (const uint32_t raw : {6u, 7u, 8u, 200u, 0xFFFFFFFFu}) {
        FrontDisplaySrv srv{};
        // The fields compared below start away from zero, so a handler that resets one of them is
        // caught.
        srv.enabled = true;
        srv.send_in_progress = true;
        srv.need_update = true;
        srv.brightness_override = 40;
        srv.sensor_level = 3;
        srv.last_frame[0] = 0x5A;
        uint32_t released = 0;
        auto result = test::run_system([&] {
            FrontDisplayMessage message = {};
            message.api_lock = kova_event_flag_alloc();
            // Copies the raw number in, because the enum has no name for these values; it relies
            // on the type field being at least four bytes wide.
            std::memcpy(&message.type, &raw, sizeof(raw));
            message.brightness = 99;
            front_display_handle_message(&srv, &message);
            released = kova_event_flag_wait(message.api_lock, FRONT_DISPLAY_API_LOCK_DONE, KovaFlagWaitAny, 0);
            kova_event_flag_free(message.api_lock);
        });
        test::expect_finished(result);
        EXPECT_EQ(released, FRONT_DISPLAY_API_LOCK_DONE) << raw;
        EXPECT_TRUE(srv.enabled && srv.send_in_progress && srv.need_update) << raw;
        EXPECT_EQ(srv.brightness_override, 40) << raw;
        EXPECT_EQ(srv.sensor_level, 3u) << raw;
        EXPECT_EQ(srv.last_frame[0], 0x5A) << raw;
        EXPECT_NE(result.console.find("Unknown message type " + std::to_string(raw)), std::string::npos) << raw;
    }
}

// Fixture for the tests that need the matrix. The board, charger and matrix models are in place
// before a test boots the system, and the picture is read from the model, not from the driver.
class FrontDisplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        board::configure({});
        charger::attach({});
        model_.attach();
    }
    // The board outlives a test, so the power line is released here too: a test that stopped early
    // could otherwise leave it low for the next one.
    void TearDown() override {
        model_.detach();
        charger::detach();
        board::drive_pin(&gpio_front_display_power, board::Drive::Released);
        board::configure({});
    }

    void start_board() {
        kova_hal_init_early();
        kova_hal_i2c_init();
    }

    // Storage, power and the front display service as the service table starts them.
    FrontDisplaySrv* start() {
        start_board();
        // Storage comes up first, because the display service takes its brightness setting from
        // the card.
        storage_test::start_storage(card_.path());
        sim::SystemScope system;
        KovaThread* power = kova_thread_alloc_service("PowerSrv", 2048, power_srv_app, nullptr);
        kova_thread_set_appid(power, "power_srv");
        kova_thread_start(power);
        KovaThread* thread = kova_thread_alloc_service("FrontDisplaySrv", 4096, front_display_srv, nullptr);
        kova_thread_set_appid(thread, "front_display");
        kova_thread_start(thread);
        return static_cast<FrontDisplaySrv*>(kova_record_open(RECORD_FRONT_DISPLAY));
    }

    Frame shown() {
        sim::HostScope host;
        return model_.picture();
    }
    uint64_t loaded() {
        sim::HostScope host;
        return model_.frames_loaded();
    }
    void draw(FrontDisplaySrv* srv, const Frame& frame) {
        sim::SystemScope system;
        front_display_draw(srv, frame.data());
    }
    // Puts a message straight into the service's queue. It carries no api_lock, so nobody is told
    // when it has been handled and the tests wait with a delay. The value is a percentage or a
    // sensor level, depending on the type.
    void post(FrontDisplaySrv* srv, FrontDisplayMessageType type, uint8_t value = 0) {
        sim::SystemScope system;
        FrontDisplayMessage message = {};
        message.type = type;
        message.brightness = value;
        ASSERT_EQ(kova_message_queue_put(srv->message_queue, &message, KovaWaitForever), KovaStatusOk);
    }

    storage_test::TempCard card_;
    ledmatrix::LedMatrixModel model_;
};

TEST_F(FrontDisplayTest, PictureMatchesEachFrameAtTheConfiguredBrightness) {
    // Must be on the card before start(). Without the file the service follows the sensor, whose
    // level 0 gives the 25 percent that the other tests expect.
    card_.write("ext/apps_data/front_display/config.json", "{\"brightness\": 100}");
    const std::vector<Frame> frames = {gradient(), corners(), solid(255, 255, 255), solid(0, 0, 0), solid(0, 0, 9)};
    std::vector<Frame> seen;
    auto result = test::run_in_system([&] {
        FrontDisplaySrv* srv = start();
        EXPECT_EQ(shown(), Frame(FRONT_DISPLAY_FRAME_SIZE, 0));  // black warm-up frames
        for (const Frame& frame : frames) {
            draw(srv, frame);
            kova_delay_ms(10);
            seen.push_back(shown());
        }
    });
    test::expect_finished(result);
    ASSERT_EQ(seen.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++) {
        EXPECT_EQ(seen[i], expected_picture(frames[i], 100)) << "frame " << i;
        // At full brightness the curve loses only the darkest levels.
        for (size_t p = 0; p < FRONT_DISPLAY_PIXELS; p++) {
            // This check does not use the driver's table, so an error shared by the driver and
            // expected_picture shows up here.
            for (int c = 0; c < 3; c++) {
                const int want = frames[i][3 * p + c];
                const int got = seen[i][3 * p + 2 - c];
                // From level 24 up the curve has steps to spare (24 gives 76, 25 gives 86), so the
                // level read back may be off by one at most. Darker levels are squeezed together
                // and are left out.
                if (want >= 24) {
                    ASSERT_LE(std::abs(want - got), 1) << "frame " << i << " pixel " << p;
                }
            }
        }
    }
    EXPECT_EQ(model_.warnings(), 0u);
    EXPECT_NE(result.console.find("Front Display Service started"), std::string::npos);
}

TEST_F(FrontDisplayTest, ChipsAreConfiguredAndWarmedUpBeforeTheFirstReport) {
    int reports = 0;
    uint32_t refresh_after_start = 0;
    auto result = test::run_system([&] {
        start_board();
        kova_hal_display_power_pin_init();
        kova_hal_display_power_enable();
        front_display_scan_init();
        front_display_driver_init(25);
        front_display_driver_set_update_callback([](void* count) { ++*static_cast<int*>(count); }, &reports);
        front_display_scan_start();
        front_display_driver_start();
        kova_delay_ms(10);
        refresh_after_start = led_driver.refresh_count;
        // The start-up refreshes must not be reported: a caller would take them for the end of a
        // frame it had not sent.
        EXPECT_EQ(reports, 0);
        const Frame white = solid(255, 255, 255);
        front_display_driver_send_frame(white.data());
        kova_delay_ms(10);
        EXPECT_EQ(reports, 1);
        front_display_driver_send_frame(white.data());
        kova_delay_ms(10);
        EXPECT_EQ(reports, 2);
        front_display_scan_deinit();
        front_display_driver_deinit();
    });
    test::expect_finished(result);
    // refresh_count was copied before the two sends, while the model's totals are read after the
    // run: 11 start-up refreshes and 2 white frames make the 13 loads.
    EXPECT_EQ(refresh_after_start, 11u);
    EXPECT_EQ(model_.vsyncs(), 10u);
    EXPECT_EQ(model_.frames_loaded(), 13u);
    const uint16_t red_green_blue_cfg2[3] = {0x7FFF, 0x73FF, 0x5FFF};
    for (int chip = 0; chip < ledmatrix::kChips; chip++) {
        EXPECT_EQ(model_.config(chip, 1), 0x1730);
        // The array is in red, green, blue order and the chips repeat blue, green, red: chip 0
        // takes index 2 (0x5FFF), chip 1 index 1, chip 2 index 0, and chip 3 starts again.
        EXPECT_EQ(model_.config(chip, 2), red_green_blue_cfg2[2 - chip % 3]) << "chip " << chip;
        EXPECT_EQ(model_.config(chip, 3), 0x41F7);
        EXPECT_EQ(model_.config(chip, 4), 0x4001);
    }
    EXPECT_EQ(model_.warnings(), 0u);
}

// The row scan as the board runs it: 24 lines of 18 us (432 us a scan cycle), each with a burst of
// 138 grey-scale clocks at 8 MHz that ends before the column latch at 17.6 us.
TEST_F(FrontDisplayTest, RowScanTiming) {
    board::RowScan scan;
    auto result = test::run_system([&] {
        start_board();
        kova_hal_display_power_pin_init();
        kova_hal_display_power_enable();
        front_display_scan_init();
        front_display_scan_start();
        kova_delay_ms(1);
        {
            sim::HostScope host;
            scan = board::row_scan();
        }
        front_display_scan_deinit();
    });
    test::expect_finished(result);
    ASSERT_TRUE(scan.running && scan.latch && scan.gclk);
    EXPECT_EQ(scan.line_ns, 18000u);
    EXPECT_EQ(scan.periods_per_line, 1u);
    EXPECT_EQ(scan.length, uint32_t(ledmatrix::kScanLines));
    EXPECT_EQ(scan.line_ns * scan.length, 432000u);
    // 138 clocks of 125 ns take 17250 ns, which is 350 ns less than the latch time of 17600. Three
    // more clocks would already be longer than that gap.
    EXPECT_EQ(scan.gclk_pulses, 138u);
    EXPECT_EQ(scan.gclk_period_ns, 125u);
    EXPECT_TRUE(scan.latch_in_line);
    EXPECT_EQ(scan.latch_rise_ns, 17600u);
    EXPECT_EQ(model_.warnings(), 0u);
}

TEST_F(FrontDisplayTest, OneTransferAtATimeCarriesTheNewestFrame) {
    const Frame a = solid(10, 20, 30), b = solid(40, 50, 60), c = solid(70, 80, 90), d = solid(100, 110, 120);
    auto result = test::run_in_system([&] {
        FrontDisplaySrv* srv = start();
        kova_delay_ms(10);
        const uint64_t before = loaded();
        draw(srv, a);  // starts a transfer
        draw(srv, b);  // three more during it
        draw(srv, c);
        draw(srv, d);
        kova_delay_ms(20);
        // Two loads for four draws: a went out at once, b and c were each replaced while it ran,
        // and d followed when it ended.
        EXPECT_EQ(loaded(), before + 2);
        EXPECT_EQ(shown(), expected_picture(d, 25));
        kova_delay_ms(50);
        EXPECT_EQ(loaded(), before + 2);  // idle after the last DrawEnd
        EXPECT_FALSE(srv->send_in_progress);
    });
    test::expect_finished(result);
    EXPECT_EQ(model_.warnings(), 0u);
}

TEST_F(FrontDisplayTest, PowerLineOffAndOnAndBrightnessMessages) {
    const Frame a = solid(255, 255, 255), b = solid(0, 128, 255);
    auto result = test::run_in_system([&] {
        FrontDisplaySrv* srv = start();
        draw(srv, a);
        kova_delay_ms(10);
        EXPECT_EQ(shown(), expected_picture(a, 25));

        // Another circuit pulls the line low: the display stops and goes dark.
        {
            sim::HostScope host;
            board::drive_pin(&gpio_front_display_power, board::Drive::Low);
        }
        kova_delay_ms(5);
        EXPECT_FALSE(srv->enabled);
        EXPECT_EQ(shown(), Frame(FRONT_DISPLAY_FRAME_SIZE, 0));
        draw(srv, b);  // kept for the next start
        kova_delay_ms(10);
        EXPECT_EQ(shown(), Frame(FRONT_DISPLAY_FRAME_SIZE, 0));
        {
            sim::HostScope host;
            board::drive_pin(&gpio_front_display_power, board::Drive::Released);
        }
        kova_delay_ms(300);
        EXPECT_TRUE(srv->enabled);
        EXPECT_EQ(shown(), expected_picture(b, 25));

        // "On" while running changes nothing.
        const uint32_t vsyncs = [&] {
            sim::HostScope host;
            return model_.vsyncs();
        }();
        post(srv, FrontDisplayMessageTypeOn);
        kova_delay_ms(100);
        EXPECT_EQ(model_.vsyncs(), vsyncs);

        // Level 10 means 100 percent in automatic mode. No frame is drawn here: the service must
        // send its stored frame again with the new table.
        post(srv, FrontDisplayMessageTypeLightSensor, 10);
        kova_delay_ms(10);
        EXPECT_EQ(shown(), expected_picture(b, 100));
        post(srv, FrontDisplayMessageTypeBrightness, 60);
        kova_delay_ms(10);
        EXPECT_EQ(shown(), expected_picture(b, 60));
    });
    test::expect_finished(result);
    EXPECT_NE(card_.read("ext/apps_data/front_display/config.json").find("60"), std::string::npos);
    EXPECT_EQ(model_.warnings(), 0u);
}

// The power line falls while a transfer runs: its completion never comes, and the next start must
// not wait for it.
TEST_F(FrontDisplayTest, OffDuringATransferThenOnShowsTheLastFrame) {
    const Frame a = solid(0, 200, 0), b = solid(90, 0, 180);
    auto result = test::run_in_system([&] {
        FrontDisplaySrv* srv = start();
        kova_delay_ms(10);
        draw(srv, a);
        // Read with no delay after the draw, to make sure that the line falls while the transfer
        // is still running.
        EXPECT_TRUE(srv->send_in_progress);
        {
            sim::HostScope host;
            board::drive_pin(&gpio_front_display_power, board::Drive::Low);
        }
        kova_delay_ms(5);
        EXPECT_FALSE(srv->enabled);
        // Switching off has to clear the flag itself. If it stayed set, later draws would be held
        // back for a completion that the stopped transfer cannot send.
        EXPECT_FALSE(srv->send_in_progress);
        {
            sim::HostScope host;
            board::drive_pin(&gpio_front_display_power, board::Drive::Released);
        }
        kova_delay_ms(300);
        EXPECT_TRUE(srv->enabled);
        EXPECT_EQ(shown(), expected_picture(a, 25));
        draw(srv, b);  // and transfers go on
        kova_delay_ms(10);
        EXPECT_EQ(shown(), expected_picture(b, 25));
        EXPECT_FALSE(srv->send_in_progress);
    });
    test::expect_finished(result);
    EXPECT_EQ(model_.warnings(), 0u);
}

// With the battery not ready the display stays dark; an "off" then has nothing to stop, and the
// next "on" starts the display with the frame drawn meanwhile.
TEST_F(FrontDisplayTest, BatteryNotReadyAtStartThenOffAndOn) {
    charger::Config no_battery;
    no_battery.battery.present = false;
    // Replaces the charger that SetUp attached, and must do so before the services start.
    charger::attach(no_battery);
    const Frame a = solid(30, 60, 255);
    auto result = test::run_in_system([&] {
        FrontDisplaySrv* srv = start();
        kova_delay_ms(10);
        EXPECT_FALSE(srv->enabled);
        draw(srv, a);
        kova_delay_ms(10);
        EXPECT_EQ(loaded(), 0u);
        EXPECT_EQ(shown(), Frame(FRONT_DISPLAY_FRAME_SIZE, 0));
        {
            sim::HostScope host;
            board::drive_pin(&gpio_front_display_power, board::Drive::Low);
        }
        kova_delay_ms(5);
        EXPECT_FALSE(srv->enabled);
        {
            sim::HostScope host;
            board::drive_pin(&gpio_front_display_power, board::Drive::Released);
        }
        kova_delay_ms(300);
        // The battery is still missing at this point: the release of the power line is enough to
        // start the display.
        EXPECT_TRUE(srv->enabled);
        EXPECT_EQ(shown(), expected_picture(a, 25));
    });
    test::expect_finished(result);
    EXPECT_EQ(model_.warnings(), 0u);
}

TEST_F(FrontDisplayTest, NullPointersAreFatal) {
    const Frame frame = solid(1, 2, 3);
    // Each call needs a run of its own, because a failed kova_check ends the run.
    auto null_service = test::run_system([&] { front_display_draw(nullptr, frame.data()); });
    EXPECT_TRUE(test::crashed_with(null_service, "kova_check failed"));
    auto null_frame = test::run_system([&] {
        FrontDisplaySrv srv{};
        front_display_draw(&srv, nullptr);
    });
    EXPECT_TRUE(test::crashed_with(null_frame, "kova_check failed"));
    auto null_context = test::run_system([&] { front_display_update_done_callback(nullptr); });
    EXPECT_TRUE(test::crashed_with(null_context, "kova_check failed"));
}

}  // namespace
