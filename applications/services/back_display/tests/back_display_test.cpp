// Back display service over the SSD1320 model: what the panel shows after frames are handed over,
// brightness from the configuration, the frame-ready gating and the fatal cases.
#include <back_display/back_display_i.h>
#include <drivers/ssd1320.h>

#include <core/kova.h>
#include <hal/cortex.h>
#include <hal/init.h>
#include <hal/spi.h>
#include <hal_host/board.h>
#include <ssd1320_model.h>
#include <storage_fixture.h>
#include <system_run.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using Frame = std::vector<uint8_t>;
constexpr size_t kPixels = BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT;

// The 4-bit levels the panel shows for a frame.
Frame quantised(const Frame& frame) {
    Frame out(frame.size());
    for (size_t i = 0; i < frame.size(); i++) out[i] = uint8_t(frame[i] >> 4);
    return out;
}

// Every grey level at least once, in stripes of one level per 50 pixels.
Frame gradient() {
    Frame f(kPixels);
    // 12800 pixels / 50 makes exactly 256 stripes, and the last pixel, 12799, gets 255.
    for (size_t i = 0; i < kPixels; i++) f[i] = uint8_t(i / 50);
    return f;
}

// Four different levels, 15, 10, 5 and 1, so a mirrored or rotated picture cannot pass. The 0x1F
// must show as 1: the low bits are cut off, not rounded.
Frame corners() {
    Frame f(kPixels, 0);
    f[0] = 0xFF;
    f[BACK_DISPLAY_WIDTH - 1] = 0xA0;
    f[(BACK_DISPLAY_HEIGHT - 1) * BACK_DISPLAY_WIDTH] = 0x50;
    f[kPixels - 1] = 0x1F;
    return f;
}

// Squares of 8 x 8 pixels. 0xF0 becomes level 15 and 0x0F level 0, so a conversion that kept the
// wrong half of the byte would invert the board.
Frame checkerboard() {
    Frame f(kPixels);
    for (int y = 0; y < BACK_DISPLAY_HEIGHT; y++)
        for (int x = 0; x < BACK_DISPLAY_WIDTH; x++) f[y * BACK_DISPLAY_WIDTH + x] = ((x / 8 + y / 8) & 1) ? 0xF0 : 0x0F;
    return f;
}

// Gives each test a default board, an attached panel model and a temporary card. Tests either
// start the whole service and read the model after a delay, or allocate the service and call its
// event handler themselves.
class BackDisplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        board::configure({});
        model_.attach();
    }
    void TearDown() override {
        model_.detach();
        board::configure({});
    }

    // Starts the storage and the back display service as the service table does.
    BackDisplaySrv* start() {
        // The hardware layer, the SPI setup and the storage come first, because the service reads
        // its configuration and initialises the panel as soon as its thread runs.
        kova_hal_init_early();
        kova_hal_spi_config_init();
        storage_test::start_storage(card_.path());
        sim::SystemScope system;
        KovaThread* thread = kova_thread_alloc_service("BackDisplaySrv", 4096, back_display_srv, nullptr);
        // The id decides the folder for the service's data: its /data/config.json is found on the
        // card under ext/apps_data/back_display.
        kova_thread_set_appid(thread, "back_display");
        kova_thread_start(thread);
        // The service creates this record as the last step of its allocation, so the contrast is
        // already applied when the pointer comes back.
        return static_cast<BackDisplaySrv*>(kova_record_open(RECORD_BACK_DISPLAY));
    }

    Frame shown() {
        sim::HostScope host;
        return model_.levels();
    }

    // The picture the panel shows for these levels at its current grey-scale table and contrast.
    Frame looks(const Frame& levels) {
        sim::HostScope host;
        Frame out(levels.size());
        for (size_t i = 0; i < levels.size(); i++)
            out[i] = oled::grey(levels[i], model_.grey_table(), model_.contrast());
        return out;
    }

    storage_test::TempCard card_;
    oled::Ssd1320Model model_;
};

TEST(BackDisplayConvert, PacksTwoPixelsPerByteEvenPixelLow) {
    Frame frame(kPixels, 0);
    frame[0] = 0x12;
    frame[1] = 0x34;
    frame[kPixels - 2] = 0xFF;
    // Filled with 0xAA so that a byte the conversion failed to write is noticed; the zero expected
    // in packed[1] depends on it.
    std::vector<uint8_t> packed(BACK_DISPLAY_FRAME_SIZE, 0xAA);
    back_display_convert(packed.data(), frame.data());
    // 0x34 gives the high nibble 3 and 0x12 the low nibble 1.
    EXPECT_EQ(packed[0], 0x31);
    EXPECT_EQ(packed[1], 0x00);
    // The last pair is 0xFF and 0, and the even pixel lands in the low nibble, which also proves
    // that the loop reaches the final byte.
    EXPECT_EQ(packed[BACK_DISPLAY_FRAME_SIZE - 1], 0x0F);
}

TEST(BackDisplayBrightness, ContrastFromLightLevelAndOverride) {
    // One entry for each level from 0 to 11. Results are truncated: level 1 is about 9.46 and
    // gives 9. Level 11 is limited to 10, so the last two entries are equal.
    const uint8_t by_level[] = {7, 9, 12, 16, 21, 29, 38, 51, 67, 89, 118, 118};
    for (uint32_t level = 0; level < 12; level++) {
        EXPECT_EQ(back_display_contrast_from_light(level), by_level[level]) << "level " << level;
    }
    struct Case {
        int override_value;
        uint8_t contrast;
    } cases[] = {{255, 7}, {0, 1}, {50, 59}, {100, 118}, {101, 118}, {254, 118}};
    for (const Case& c : cases) {
        // A zeroed structure is enough, since the contrast calculation reads only the two fields
        // set below.
        BackDisplaySrv srv{};
        srv.sensor_contrast = back_display_contrast_from_light(0);
        srv.brightness_override = c.override_value;
        EXPECT_EQ(back_display_contrast(&srv), c.contrast) << "override " << c.override_value;
    }
}

// Covers the full path with the loop running: conversion, draw event, buffer swap, frame-ready
// interrupt and panel write.
TEST_F(BackDisplayTest, PanelShowsEachFrameQuantisedToFourBits) {
    const std::vector<Frame> frames = {gradient(), corners(), checkerboard(), Frame(kPixels, 0xFF), Frame(kPixels, 0)};
    std::vector<Frame> seen, pictures;
    auto result = test::run_in_system([&] {
        BackDisplaySrv* srv = start();
        EXPECT_EQ(shown(), Frame(kPixels, 0));  // RAM cleared at power-up
        for (const Frame& frame : frames) {
            {
                sim::SystemScope system;
                back_display_draw(srv, frame.data());
            }
            // back_display_draw returns before the panel is written, so this leaves time for the
            // loop to swap the buffers and for a frame-ready edge to arrive.
            kova_delay_ms(30);
            seen.push_back(shown());
            sim::HostScope host;
            pictures.push_back(model_.picture());
        }
    });
    test::expect_finished(result);
    // Must stop the test on a mismatch, because the loop below indexes both vectors by the number
    // of frames.
    ASSERT_EQ(seen.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++) {
        EXPECT_EQ(seen[i], quantised(frames[i])) << "frame " << i;
        EXPECT_EQ(pictures[i], looks(quantised(frames[i]))) << "frame " << i;
    }
    // The driver's grey-scale table at the default contrast: white stays white, level 8 gives a third of its light.
    EXPECT_EQ(pictures[3], Frame(kPixels, 255));
    EXPECT_EQ(oled::grey(8, model_.grey_table(), model_.contrast()), 156);
    EXPECT_EQ(model_.warnings(), 0u);
    EXPECT_EQ(model_.contrast(), 7);  // no configuration: the light level 0
    EXPECT_TRUE(model_.display_on());
    // The card started without a configuration and no save event was raised, so reading with a
    // default must have stored 255 in the file.
    EXPECT_NE(card_.read("ext/apps_data/back_display/config.json").find("255"), std::string::npos);
}

// 150 is limited to 100 and gives 118. A file that cannot be parsed leaves the automatic setting,
// and light level 0 then gives 7.
TEST_F(BackDisplayTest, ConfiguredBrightnessSetsTheContrast) {
    struct Case {
        const char* config;
        uint8_t contrast;
    } cases[] = {{"{\"brightness\": 0}", 1}, {"{\"brightness\": 50}", 59}, {"{\"brightness\": 150}", 118},
                 {"not json", 7}};
    for (const Case& c : cases) {
        // Written before the system starts, as the service reads the file only while it is being
        // allocated. Each case therefore runs a new system.
        card_.write("ext/apps_data/back_display/config.json", c.config);
        auto result = test::run_in_system([&] { start(); });
        test::expect_finished(result);
        EXPECT_EQ(model_.contrast(), c.contrast) << c.config;
    }
}

// The controller is set up from its table with the panel supply off, its RAM cleared, and only then
// the supply and the display switched on.
TEST_F(BackDisplayTest, PowerUpRunsTheTableThenClearsTheRamBeforeTheSupply) {
    auto result = test::run_in_system([&] { start(); });
    test::expect_finished(result);
    // clang-format off
    const std::vector<std::string> expected = {
        "AE",
        "D5 22",
        "A8 4F",
        "D3 78",
        "A2 00",
        "A1",
        "C0",
        "DA 32",
        "81 27",
        "BC 10",
        "D9 42",
        "DB 30",
        "AD 10",
        "D8 D5 F0 21",
        "BE 00 02 04 06 09 0D 11 15 19 1E 24 2A 31 38 3F",
        "20 00",
        "A4",
        "A6",
        "21 00 4F",
        "22 00 9F",
        "data 6400",
        "supply on",
        "AF",
    };
    // clang-format on
    EXPECT_EQ(model_.power_up(), expected);
    EXPECT_EQ(model_.warnings(), 0u);
}

// The service runs above the other services: while a thread of the services' priority keeps the
// processor busy, each frame still goes out right at the frame-ready edge, not at the next turn of
// that priority (up to a tick later, when the panel's refresh has already read the top rows).
TEST_F(BackDisplayTest, FramesGoOutAtFrameReadyWhileAServiceThreadIsBusy) {
    std::vector<uint64_t> delays;
    uint64_t writes = 0;
    auto result = test::run_in_system([&] {
        BackDisplaySrv* srv = start();
        kova_delay_ms(30);
        auto written = [&] {
            sim::HostScope host;
            return model_.frames_written();
        };
        const uint64_t before = written();
        sim::SystemScope system;
        for (int i = 0; i < 8; i++) {
            const Frame frame(kPixels, uint8_t(0x10 * (i + 1)));
            back_display_draw(srv, frame.data());
            kova_hal_cortex_delay_us(12 * 1000);  // busy past the next frame-ready edge
            sim::HostScope host;
            delays.push_back(model_.write_delay_us());
        }
        writes = written() - before;
    });
    test::expect_finished(result);
    EXPECT_EQ(writes, 8u);
    for (size_t i = 0; i < delays.size(); i++) EXPECT_LT(delays[i], 20u) << "frame " << i;
}

// The service's event handling driven by hand: the loop never runs, so only the calls below act.
TEST_F(BackDisplayTest, FramesAreWrittenOnlyAtFrameReady) {
    Frame a(kPixels, 0x30), b(kPixels, 0x60), c(kPixels, 0x90);
    auto result = test::run_in_system([&] {
        kova_hal_init_early();
        kova_hal_spi_config_init();
        storage_test::start_storage(card_.path());
        sim::SystemScope system;
        BackDisplaySrv* srv = back_display_alloc();
        auto writes = [&] {
            sim::HostScope host;
            return model_.frames_written();
        };
        // A baseline, so the counts below do not depend on what the panel initialisation wrote.
        const uint64_t at_start = writes();

        back_display_handle_events(BackDisplayEventTearing, srv);
        EXPECT_EQ(writes(), at_start);  // nothing handed over: nothing written

        back_display_draw(srv, a.data());
        // No draw event is handled between the two calls, so b overwrites a in the same draw
        // buffer and the single swap below hands over b.
        back_display_draw(srv, b.data());
        back_display_handle_events(BackDisplayEventDraw, srv);
        EXPECT_EQ(writes(), at_start);  // waits for frame-ready
        back_display_handle_events(BackDisplayEventTearing, srv);
        EXPECT_EQ(writes(), at_start + 1);
        EXPECT_EQ(shown(), quantised(b));
        back_display_handle_events(BackDisplayEventTearing, srv);
        EXPECT_EQ(writes(), at_start + 1);  // written once

        back_display_draw(srv, c.data());
        // Both bits in one call: the swap is handled first, so c is written without waiting for a
        // second edge.
        back_display_handle_events(BackDisplayEventDraw | BackDisplayEventTearing, srv);
        EXPECT_EQ(writes(), at_start + 2);
        EXPECT_EQ(shown(), quantised(c));

        srv->sleep_holders = 1;
        // The handler only looks at whether the holder count is zero, so one holder is enough to
        // put the panel to sleep.
        back_display_handle_events(BackDisplayEventUpdateSleep, srv);
        EXPECT_FALSE(model_.display_on());
        EXPECT_EQ(shown(), Frame(kPixels, 0));
        srv->sleep_holders = 0;
        back_display_handle_events(BackDisplayEventUpdateSleep, srv);
        // c has to come back without a new draw from a client.
        EXPECT_EQ(shown(), quantised(c));

        srv->brightness_override = 50;
        // One call handles both bits: the contrast becomes 50 * 117 / 100 + 1 = 59 and the
        // override itself, 50, is saved.
        back_display_handle_events(BackDisplayEventLightLevelUpdate | BackDisplayEventSaveConfig, srv);
        EXPECT_EQ(model_.contrast(), 59);
    });
    test::expect_finished(result);
    // The test task's own application folder holds the saved setting.
    bool saved = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(card_.host_path("ext/apps_data"))) {
        // The default 255 does not contain the text "50", so a match shows that the new value was
        // stored.
        if (entry.path().filename() == "config.json" &&
            card_.read(std::filesystem::relative(entry.path(), card_.path()).string()).find("50") != std::string::npos)
            saved = true;
    }
    EXPECT_TRUE(saved);
    EXPECT_EQ(model_.warnings(), 0u);
}

TEST_F(BackDisplayTest, MisuseIsFatal) {
    struct Case {
        const char* name;
        std::vector<uint8_t> table;
    } tables[] = {
        {"no end marker", {0, 0xAE, 1, 0x81, 0x10}},
        {"length 16", {16, 0xBE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}},
        {"parameters past the end", {3, 0xD8, 0xD5}},
    };
    for (const Case& c : tables) {
        // Each table gets a system of its own, because a failed check ends the run.
        auto result = test::run_system([&] {
            kova_hal_init_early();
            kova_hal_spi_config_init();
            ssd1320_run_table(c.table.data(), c.table.size());
        });
        EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << c.name << ": " << result.outcome.message;
    }
    Frame frame(kPixels, 0);
    auto null_service = test::run_system([&] { back_display_draw(nullptr, frame.data()); });
    EXPECT_TRUE(test::crashed_with(null_service, "kova_check failed"));
    auto null_frame = test::run_system([&] {
        // No mutex or buffer is needed here: the frame pointer is checked before either is
        // touched.
        BackDisplaySrv srv{};
        back_display_draw(&srv, nullptr);
    });
    EXPECT_TRUE(test::crashed_with(null_frame, "kova_check failed"));
    auto no_context = test::run_system([&] { back_display_tearing_callback(nullptr); });
    EXPECT_TRUE(test::crashed_with(no_context, "kova_check failed"));
}

}  // namespace
