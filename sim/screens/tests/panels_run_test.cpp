// Both display services in one run, their panels recorded as a user would see them: the PNG of
// each panel, decoded, shows the frames handed to the services.
#include <back_display/back_display.h>
#include <front_display/front_display_i.h>

#include <charger_model.h>
#include <core/kova.h>
#include <hal/i2c.h>
#include <hal/init.h>
#include <hal/spi.h>
#include <hal_host/board.h>
#include <led_matrix_model.h>
#include <screens.h>
#include <ssd1320_model.h>
#include <storage_fixture.h>
#include <system_run.h>

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Runs both display services inside the simulator against models of the two panels, hands each one
// a test frame and checks the recorded PNG files pixel by pixel. The models pass their pictures
// through sinks to one shared recorder, so the recorder is opened before the run and finished
// after it, with an end time taken from the virtual clock. The PNG reader returns an empty image
// on failure, so the width check after each read stops the test before pixels are indexed.
screens::Image read_png(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    screens::Image out;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    image.format = PNG_FORMAT_RGB;
    out.width = int(image.width);
    out.height = int(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) out = {};
    return out;
}

// The app id is set between allocation and start, so the body already runs under it. The body gets
// a null context.
void start_service(const char* name, const char* appid, uint32_t stack, KovaThreadCallback body) {
    KovaThread* thread = kova_thread_alloc_service(name, stack, body, nullptr);
    kova_thread_set_appid(thread, appid);
    kova_thread_start(thread);
}

TEST(PanelsRun, PicturesOfBothPanelsShowTheFramesHandedOver) {
    storage_test::TempCard card;
    // Written before the run, so the file is on the card when storage and the front service start.
    card.write("ext/apps_data/front_display/config.json", "{\"brightness\": 100}");
    const fs::path shots = fs::path(card.path()) / "shots";
    board::configure({});
    charger::attach({});
    oled::Ssd1320Model back_panel;
    ledmatrix::LedMatrixModel front_panel;
    back_panel.attach();
    front_panel.attach();
    screens::Recorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.open(shots.string(), (fs::path(card.path()) / "run.gif").string(), error)) << error;
    // The sinks capture the recorder by reference, so it has to outlive the run that draws the
    // pictures.
    back_panel.set_picture_sink([&](uint64_t t, const uint8_t* grey) { recorder.back_picture(t, grey); });
    front_panel.set_picture_sink([&](uint64_t t, const uint8_t* rgb) { recorder.front_picture(t, rgb); });

    // Back: a grey ramp with a white frame; front: a red, green and blue third with a white border.
    std::vector<uint8_t> back(BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT);
    for (int y = 0; y < BACK_DISPLAY_HEIGHT; y++) {
        for (int x = 0; x < BACK_DISPLAY_WIDTH; x++) {
            const bool edge = x == 0 || y == 0 || x == BACK_DISPLAY_WIDTH - 1 || y == BACK_DISPLAY_HEIGHT - 1;
            // With a width of 160, column 80 gets 80 * 256 / 160 = 128, and the last column inside
            // the edge, 158, gets 252, so the ramp fits a byte.
            back[size_t(y) * BACK_DISPLAY_WIDTH + x] = edge ? 0xFF : uint8_t(x * 256 / BACK_DISPLAY_WIDTH);
        }
    }
    std::vector<uint8_t> front(FRONT_DISPLAY_FRAME_SIZE, 0);
    for (int y = 0; y < FRONT_DISPLAY_HEIGHT; y++) {
        for (int x = 0; x < FRONT_DISPLAY_WIDTH; x++) {
            uint8_t* p = &front[size_t(y * FRONT_DISPLAY_WIDTH + x) * 3];
            const bool edge = x == 0 || y == 0 || x == FRONT_DISPLAY_WIDTH - 1 || y == FRONT_DISPLAY_HEIGHT - 1;
            // Frame bytes run blue, green, red: columns 0-23 write p[2], 24-47 p[1] and 48-71
            // p[0]. Inside the border y runs from 1 to 14, so the levels go from 76 to 232.
            if (edge) p[0] = p[1] = p[2] = 255;
            else p[2 - x / 24] = uint8_t(64 + y * 12);  // red, green, blue thirds
        }
    }
    uint64_t end_us = 0;
    auto result = test::run_in_system([&] {
        kova_hal_init_early();
        kova_hal_spi_config_init();
        kova_hal_i2c_init();
        storage_test::start_storage(card.path());
        sim::SystemScope system;
        start_service("PowerSrv", "power_srv", 2048, power_srv_app);
        start_service("BackDisplaySrv", "back_display", 4096, back_display_srv);
        start_service("FrontDisplaySrv", "front_display", 4096, front_display_srv);
        auto* back_srv = static_cast<BackDisplaySrv*>(kova_record_open("back_display"));
        auto* front_srv = static_cast<FrontDisplaySrv*>(kova_record_open("front_display"));
        // The pause puts the test frames later in virtual time than the services' start. The
        // longer one after drawing gives the frames time to reach the panels before the end time
        // is read.
        kova_delay_ms(100);
        back_display_draw(back_srv, back.data());
        front_display_draw(front_srv, front.data());
        kova_delay_ms(200);
        end_us = sim::now_us();
    });
    test::expect_finished(result);
    ASSERT_TRUE(recorder.finish(end_us, error)) << error;
    EXPECT_EQ(back_panel.warnings(), 0u);
    EXPECT_EQ(front_panel.warnings(), 0u);

    std::vector<fs::path> back_files, front_files;
    for (const auto& entry : fs::directory_iterator(shots)) {
        (entry.path().string().find("-back") != std::string::npos ? back_files : front_files).push_back(entry.path());
    }
    // File names begin with a zero-padded time, so sorting by name is sorting by time and back()
    // is the latest picture.
    std::sort(back_files.begin(), back_files.end());
    std::sort(front_files.begin(), front_files.end());
    // One picture is the black panel at time 0; at least one more must come from the run.
    ASSERT_GE(back_files.size(), 2u);
    ASSERT_GE(front_files.size(), 2u);

    const screens::Image back_png = read_png(back_files.back());
    ASSERT_EQ(back_png.width, BACK_DISPLAY_WIDTH * 4);
    for (int y = 0; y < BACK_DISPLAY_HEIGHT; y++) {
        for (int x = 0; x < BACK_DISPLAY_WIDTH; x++) {
            // The panel shows 16 levels, so just the upper four bits count: 128 and 143 both
            // become level 8.
            const uint8_t level = back[size_t(y) * BACK_DISPLAY_WIDTH + x] >> 4;
            // The expected grey uses the table and contrast the model ended up with, so the check
            // holds whatever brightness the service set.
            const uint8_t want = oled::grey(level, back_panel.grey_table(), back_panel.contrast());
            // Samples one image pixel in from the cell's corner, clear of the dark gap: panel
            // pixel (10, 5) is read at (41, 21).
            const uint8_t got = back_png.rgb[(size_t(y * 4 + 1) * back_png.width + size_t(x * 4 + 1)) * 3];
            // Unlit pixels are skipped, since the picture may draw them slightly above black.
            if (want) {
                ASSERT_EQ(got, want) << x << "," << y;
            }
        }
    }
    const screens::Image front_png = read_png(front_files.back());
    ASSERT_EQ(front_png.width, FRONT_DISPLAY_WIDTH * 8);
    for (int y = 0; y < FRONT_DISPLAY_HEIGHT; y++) {
        for (int x = 0; x < FRONT_DISPLAY_WIDTH; x++) {
            const uint8_t* want = &front[size_t(y * FRONT_DISPLAY_WIDTH + x) * 3];
            // Samples the middle of the 8-pixel cell, where the round dot is: LED (2, 1) is read
            // at (20, 12).
            const uint8_t* got = &front_png.rgb[(size_t(y * 8 + 4) * front_png.width + size_t(x * 8 + 4)) * 3];
            for (int c = 0; c < 3; c++) {
                // The PNG is red first and the frame blue first, hence 2 - c. The lowest lit level
                // is 76, so the limit of 64 drops just the dark channels.
                if (want[2 - c] >= 64) {
                    ASSERT_NEAR(got[c], want[2 - c], 1) << x << "," << y << " colour " << c;
                }
            }
        }
    }
    // Copies the whole card folder, pictures and movie included. Without an overwrite option
    // fs::copy throws if a file is already there.
    if (const char* keep = std::getenv("ORVANTA_KEEP_SCREENS")) fs::copy(card.path(), keep, fs::copy_options::recursive);
    charger::detach();
    back_panel.detach();
    front_panel.detach();
    board::configure({});
}

}  // namespace
